# fuzz_replay --corpora runs each named target on the folder of its own name
# and says so per target; a name it does not know, a target without a folder
# and a missing folder argument are errors that run nothing.
#   cmake -DREPLAY=<fuzz_replay> -DWORK=<scratch folder> -P replay_corpora_test.cmake
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${REPLAY} --list OUTPUT_VARIABLE listed RESULT_VARIABLE rc)
string(REGEX MATCHALL "[^\n]+" names "${listed}")
list(LENGTH names count)
if(NOT rc EQUAL 0 OR count LESS 2)
  message(FATAL_ERROR "--list gave ${rc} and ${count} names")
endif()
list(GET names 0 first)
list(GET names 1 second)
# Two seeds for the first, one in a sub-folder; none for the second.
file(WRITE ${WORK}/${first}/a "x")
file(WRITE ${WORK}/${first}/deeper/b "yz")
file(MAKE_DIRECTORY ${WORK}/${second})
execute_process(COMMAND ${REPLAY} --corpora ${WORK} ${first} ${second}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "two targets' corpora failed (${rc}): ${out}${err}")
endif()
if(NOT out STREQUAL "${first}: 3 passed, 0 failed\n${second}: 1 passed, 0 failed\n")
  message(FATAL_ERROR "unexpected report: [${out}]")
endif()
# Errors: exit 2, and no target has run.
foreach(bad "no_such_target" "${first};no_such_target")
  execute_process(COMMAND ${REPLAY} --corpora ${WORK} ${bad}
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 2 OR NOT out STREQUAL "" OR NOT err MATCHES "no target named no_such_target")
    message(FATAL_ERROR "an unknown name (${bad}) gave ${rc}: [${out}] [${err}]")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK}/${second})
execute_process(COMMAND ${REPLAY} --corpora ${WORK} ${second}
                OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 2 OR NOT err MATCHES "neither a file nor a folder")
  message(FATAL_ERROR "a target without a folder gave ${rc}: [${out}] [${err}]")
endif()
execute_process(COMMAND ${REPLAY} --corpora ${WORK} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 2 OR NOT err MATCHES "usage")
  message(FATAL_ERROR "no target named gave ${rc}: [${err}]")
endif()
file(REMOVE_RECURSE ${WORK})
