# Run by a sanitizer build that links the plain pass's test code
# (KS_TEST_OBJECTS_FROM, cmake/KsTests.cmake) before its test programs link.
# Stops the build when any of the plain objects or archives it links (listed
# in LIST, one a line) is missing or out of date in the plain build folder
# PLAIN, so that a test program never links test code older than its
# sources, its headers or its flags:
# - the plain folder's build.ninja is older than a file it was made from (a
#   CMakeLists.txt or cmake/ script changed: its compile lines may be
#   stale), and
# - a dry run of its Ninja (NINJA) says one of the listed files would be
#   made again. The dry run reads the folder's build.ninja through another
#   name (ALIAS, a link to it): under its own name Ninja would first rerun
#   CMake there, which a dry run cannot do.
file(STRINGS ${LIST} files)
set(rel)
foreach(f ${files})
  if(NOT EXISTS ${f})
    message(FATAL_ERROR "${f} is missing: build the plain pass first (cmake --build ${PLAIN} --target ks_tests, "
      "or scripts/build.sh ks_tests); this build links its test code")
  endif()
  file(RELATIVE_PATH r ${PLAIN} ${f})
  cmake_path(SET r NORMALIZE "${r}")
  list(APPEND rel ${r})
endforeach()
set(stale "")
# What build.ninja was made from (the inputs after "input:").
execute_process(COMMAND ${NINJA} -C ${PLAIN} -t query build.ninja
  RESULT_VARIABLE rc OUTPUT_VARIABLE query ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "Cannot read ${PLAIN}/build.ninja: ${err}")
endif()
string(REPLACE "\n" ";" query "${query}")
set(inputs)
set(in_inputs OFF)
foreach(line ${query})
  if(line MATCHES "^  input:")
    set(in_inputs ON)
  elseif(line MATCHES "^  [a-z]")
    set(in_inputs OFF)
  elseif(in_inputs AND line MATCHES "^    (\\|\\|? )?(.+)$")
    list(APPEND inputs ${CMAKE_MATCH_2})
  endif()
endforeach()
foreach(input ${inputs})
  if(NOT IS_ABSOLUTE ${input})
    set(input ${PLAIN}/${input})
  endif()
  if(EXISTS ${input} AND ${input} IS_NEWER_THAN ${PLAIN}/build.ninja
     AND NOT ${PLAIN}/build.ninja IS_NEWER_THAN ${input})
    string(APPEND stale "  ${input} changed since ${PLAIN} was configured\n")
  endif()
endforeach()
execute_process(COMMAND ${NINJA} -C ${PLAIN} -f ${ALIAS} -n -d explain ${rel}
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  string(APPEND stale "  its Ninja's dry run failed:\n${out}${err}")
endif()
string(REPLACE "\n" ";" explained "${err}")
foreach(line ${explained})
  if(NOT line MATCHES "^ninja explain: ")
    continue()
  endif()
  # The file a line is about comes before what it is compared with.
  string(REGEX REPLACE " (older than|is older than) .*$" "" subject "${line}")
  foreach(r ${rel})
    string(FIND "${subject} " " ${r} " at)
    if(NOT at EQUAL -1)
      string(APPEND stale "  ${line}\n")
      break()
    endif()
  endforeach()
endforeach()
if(stale)
  message(FATAL_ERROR "The plain pass's test code in ${PLAIN} is out of date: build it first (cmake --build "
    "${PLAIN} --target ks_tests, or scripts/build.sh ks_tests); this build links it.\n${stale}")
endif()
