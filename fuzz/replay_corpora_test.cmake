# What the replay program says, on the targets of fuzz_replay_check
# (replay_check_targets.cpp: "reads", "passes_over", "broken", "dies",
# "talks", "header", "careless"): --corpora runs each named target on the
# folder of its own name and says so per target; a seed that does not reach
# its target's reader, a seed that makes the target write to standard error,
# a target whose setup fails, a target that dies and a target that random
# bytes reach although its reader does not take every byte string fail the
# run (exit 1) and are said, while the other targets still run; a name it
# does not know, a target without a folder or without seeds, and a missing
# folder argument are errors that run nothing (exit 2).
#   cmake -DREPLAY=<fuzz_replay_check> -DWORK=<scratch folder> -P replay_corpora_test.cmake
file(REMOVE_RECURSE ${WORK})
execute_process(COMMAND ${REPLAY} --list OUTPUT_VARIABLE listed RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR NOT listed STREQUAL "reads\npasses_over\nbroken\ndies\ntalks\nheader\ncareless\n")
  message(FATAL_ERROR "--list gave ${rc}: [${listed}]")
endif()

function(replay expected_rc expected_out)
  execute_process(COMMAND ${REPLAY} ${ARGN} OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL ${expected_rc} OR NOT out STREQUAL "${expected_out}")
    message(FATAL_ERROR "fuzz_replay ${ARGN} gave ${rc} (not ${expected_rc}):\n[${out}]\nnot\n[${expected_out}]\n${err}")
  endif()
  set(err "${err}" PARENT_SCOPE)
endfunction()

# Two seeds for the first, one in a sub-folder; one for the second.
file(WRITE ${WORK}/reads/a "x")
file(WRITE ${WORK}/reads/deeper/b "yz")
file(WRITE ${WORK}/passes_over/c "read me")
file(WRITE ${WORK}/broken/d "x")
file(WRITE ${WORK}/dies/e "ok")
replay(0 "reads: 3 passed, 0 failed\npasses_over: 2 passed, 0 failed\n" --corpora ${WORK} reads passes_over)

# A seed the target passes over fails, and the next target still runs.
file(WRITE ${WORK}/passes_over/skipped "!not read")
replay(1 "passes_over: ${WORK}/passes_over/skipped did not reach the reader\npasses_over: 2 passed, 1 failed\nreads: 3 passed, 0 failed\n"
       --corpora ${WORK} passes_over reads)
# So does a file named on the command line.
replay(1 "passes_over: ${WORK}/passes_over/skipped did not reach the reader\npasses_over: 1 passed, 1 failed\n"
       passes_over ${WORK}/passes_over/skipped)

# A setup that fails fails every input, and the next target's own setup runs.
replay(1 "broken: setup failed: the check's device\nbroken: 0 passed, 2 failed\nreads: 3 passed, 0 failed\n"
       --corpora ${WORK} broken reads)

# A target that dies is said; the targets after it run.
file(WRITE ${WORK}/dies/f "die")
replay(1 "dies: died on signal 6\nreads: 3 passed, 0 failed\n" --corpora ${WORK} dies reads)

# A seed that makes the target write to standard error fails; what it wrote
# is passed on.
file(WRITE ${WORK}/talks/g "quiet")
replay(0 "talks: 2 passed, 0 failed\n" --corpora ${WORK} talks)
file(WRITE ${WORK}/talks/h "talk")
replay(1 "talks: ${WORK}/talks/h wrote to standard error\ntalks: 2 passed, 1 failed\n" --corpora ${WORK} talks)
if(NOT err STREQUAL "a message for every such input\n")
  message(FATAL_ERROR "what the target wrote is not passed on: [${err}]")
endif()

# A target that takes only inputs with its header passes its seeds and
# keeps the 16 random inputs out; one that marks every input read, though
# its reader does not take every byte string, fails on each random input.
file(WRITE ${WORK}/header/i "KS1")
file(WRITE ${WORK}/header/j "KS22")
replay(0 "header: 19 passed, 0 failed\n" --corpora ${WORK} header)
file(WRITE ${WORK}/careless/k "x")
set(sizes 1 2 4 8 12 16 24 40 64 100 256 512 1000 2048 4096 8192)
set(said "")
set(index 0)
foreach(n ${sizes})
  string(APPEND said "careless: random input ${index} (${n} bytes) reached the reader\n")
  math(EXPR index "${index} + 1")
endforeach()
replay(1 "${said}careless: 2 passed, 16 failed\nheader: 19 passed, 0 failed\n" --corpora ${WORK} careless header)

# Errors: exit 2, and no target has run.
foreach(bad "no_such_target" "reads;no_such_target")
  replay(2 "" --corpora ${WORK} ${bad})
  if(NOT err MATCHES "no target named no_such_target")
    message(FATAL_ERROR "an unknown name (${bad}): [${err}]")
  endif()
endforeach()
file(REMOVE_RECURSE ${WORK}/passes_over)
replay(2 "" --corpora ${WORK} reads passes_over)
if(NOT err MATCHES "neither a file nor a folder")
  message(FATAL_ERROR "a target without a folder: [${err}]")
endif()
file(MAKE_DIRECTORY ${WORK}/passes_over)
replay(2 "" --corpora ${WORK} reads passes_over)
if(NOT err MATCHES "passes_over has no seeds in")
  message(FATAL_ERROR "a target without seeds: [${err}]")
endif()
replay(2 "" --corpora ${WORK})
if(NOT err MATCHES "usage")
  message(FATAL_ERROR "no target named: [${err}]")
endif()
file(REMOVE_RECURSE ${WORK})
