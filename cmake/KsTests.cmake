# Test programs and how CTest runs them.
#
# ks_add_test_exe(name LIBS libs... DIRS dirs... [LABELS labels...]
#                 [SHARDS n] [OWN_PROCESS filter] [LONG_RUNS filter]
#                 [PLAIN_ONLY filter] [NO_UNITY sources...])
# builds one GoogleTest program from every source under DIRS (which must
# exist), linked with LIBS, the shared fixtures (tests/support/) and
# GoogleTest, and registers its tests with CTest under LABELS (default: the
# program's name without "_tests", so `ctest -L graphics` runs graphics_tests).
# The tests are listed from the built program when CTest starts
# (DISCOVERY_MODE PRE_TEST), so a tree whose KS_TEST_SHARDS changed lists
# them the new way at its next CTest run, without a new link.
# Every test runs with the build's bin/ folder as its working directory. The
# program's own sources compile at -O0 -g0, -O0 -g1 under the sanitizers
# (KS_TEST_CODE_OPTIONS below).
#
# How the tests are registered (KS_TEST_SHARDS):
#   OFF (the default): one CTest test per GoogleTest test, named Suite.Test
#       and listed from the built program, so `ctest -R Suite.Test` runs one.
#   ON: each program's tests in SHARDS groups (GoogleTest's own sharding:
#       every SHARDS-th test), each group one CTest test named
#       <program>.shard<k> that runs its tests in one process, one after the
#       other; the groups run in parallel. Both passes of scripts/test.sh use
#       it: a process's start (the drawing context's libraries, its shaders
#       compiled afresh; under the sanitizers also the leak check at exit)
#       takes longer than most tests. SHARDS (default 4) should grow with
#       the time the program's tests take. The tests OWN_PROCESS names (a
#       GoogleTest filter, "Suite.*:Other.Test") still run one process each,
#       as Suite.Test, and the groups leave them out: tests that set what a
#       process can set only once (the sound output OpenAL reads at its first
#       device) cannot share one. The tests LONG_RUNS names (those that
#       run the built game for many frames) also run one process each, with
#       four times the limit, so that no group holding several of them is
#       left running alone at the end of the pass.
#
# The order CTest starts tests in (ks_test_start_order below): CTest starts
# the tests it expects to take longest first, by the times it measured in
# this build folder's earlier runs (Testing/Temporary/CTestCostData.txt).
# A test it has no time for yet (every test of a new clone, as in CI) would
# start in list order after all the others, so a long one listed late (a
# mission's demo, the groups of slow drawing tests) could be left running
# alone at the end. Such tests get a COST from the tables in
# tests/CMakeLists.txt (ks_test_costs: seconds of a run on a core, a
# guess); the LONG_RUNS without an entry get kLongRunCost.
#
# The tests PLAIN_ONLY names (a GoogleTest filter) are not registered under
# the sanitizers (KS_SANITIZE): long runs of the built game whose code the
# sanitized pass already runs in its other tests, and which cost it far more
# than they add (tests/CMakeLists.txt says which and why).
option(KS_TEST_SHARDS "Run each test program's tests in a few groups, one process each" OFF)
set(KS_TEST_TIMEOUT 300 CACHE STRING "Seconds a test (or, with KS_TEST_SHARDS, a group of tests) may take")

include(GoogleTest)

# The tests' own code compiles at -O0 without debug information, whatever
# the build type optimises the libraries for: the optimiser spent two thirds
# of a test batch's compile on GoogleTest's assertions (an engine_tests
# batch: 41 s of CPU at -O1, 27 s at -O0; at -O2 -g about twice -O1), while
# the tests spend their time in the libraries, which keep the flags the game
# has, line tables included (the non-program tests of all four programs ran
# in 62 s of CPU with their own code at -O0, 56 s at -O1). A failure still
# names its file and line (GoogleTest's own). Line tables in the test code
# cost 10-15 % of its compile; the plain pass prints no backtrace that
# would use them (the sanitizer pass keeps them for its reports: unoptimised
# code there also hides no access from the checks). Debug builds keep theirs.
if(KS_SANITIZE)
  set(KS_TEST_CODE_OPTIONS "$<$<NOT:$<CONFIG:Debug>>:-O0;-g1>")
else()
  set(KS_TEST_CODE_OPTIONS "$<$<NOT:$<CONFIG:Debug>>:-O0;-g0>")
endif()

function(ks_add_test_exe name)
  cmake_parse_arguments(A "" "SHARDS;OWN_PROCESS;LONG_RUNS;PLAIN_ONLY" "LIBS;DIRS;NO_UNITY;LABELS" ${ARGN})
  ks_glob_sources(srcs ${A_DIRS})
  if(NOT srcs)
    return()
  endif()
  if(NOT A_LABELS)
    string(REGEX REPLACE "_tests$" "" A_LABELS ${name})
  endif()
  if(NOT A_SHARDS)
    set(A_SHARDS 4)
  endif()
  add_executable(${name} ${srcs})
  ks_no_unity(${A_NO_UNITY})
  ks_unity(${name} ${srcs})
  set_property(GLOBAL APPEND PROPERTY KS_TEST_PROGRAMS ${name})
  target_link_libraries(${name} PRIVATE ${A_LIBS} ks_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_options(${name} PRIVATE "${KS_TEST_CODE_OPTIONS}")
  # The check build (KS_CHECK_ALONE) compiles the headers alone and runs nothing.
  ks_check_headers(${name} ${A_DIRS})
  if(KS_CHECK_ALONE)
    return()
  endif()
  # GoogleTest filters: "positive[-negative]"; what the sanitized pass leaves out
  # joins every list's negative part.
  set(skip)
  if(KS_SANITIZE AND A_PLAIN_ONLY)
    set(skip "-${A_PLAIN_ONLY}")
  endif()
  if(KS_TEST_SHARDS)
    math(EXPR last "${A_SHARDS} - 1")
    # A group runs many tests: its limit only guards against a hang.
    math(EXPR timeout "${KS_TEST_TIMEOUT} * 12")
    set(filter)
    set(alone)
    if(A_OWN_PROCESS)
      set(alone "${A_OWN_PROCESS}")
      gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin DISCOVERY_TIMEOUT 60 DISCOVERY_MODE PRE_TEST
                           TEST_FILTER "${A_OWN_PROCESS}${skip}"
                           PROPERTIES TIMEOUT ${KS_TEST_TIMEOUT} LABELS "${A_LABELS}")
    endif()
    if(A_LONG_RUNS)
      if(alone)
        set(alone "${alone}:${A_LONG_RUNS}")
      else()
        set(alone "${A_LONG_RUNS}")
      endif()
      math(EXPR long_timeout "${KS_TEST_TIMEOUT} * 4")
      gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin DISCOVERY_TIMEOUT 60 DISCOVERY_MODE PRE_TEST
                           TEST_FILTER "${A_LONG_RUNS}${skip}" TEST_LIST ${name}_LONG_RUNS
                           PROPERTIES TIMEOUT ${long_timeout} LABELS "${A_LABELS}")
      set_property(GLOBAL APPEND PROPERTY KS_TEST_LONG_RUN_LISTS ${name}_LONG_RUNS)
    endif()
    if(alone AND skip)
      set(filter "--gtest_filter=-${alone}:${A_PLAIN_ONLY}")
    elseif(alone)
      set(filter "--gtest_filter=-${alone}")
    elseif(skip)
      set(filter "--gtest_filter=${skip}")
    endif()
    foreach(k RANGE 0 ${last})
      if(k LESS 10)
        set(k2 0${k})
      else()
        set(k2 ${k})
      endif()
      add_test(NAME ${name}.shard${k2} COMMAND ${name} ${filter}
               WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
      set_tests_properties(${name}.shard${k2} PROPERTIES
        LABELS "${A_LABELS}" TIMEOUT ${timeout}
        ENVIRONMENT "GTEST_TOTAL_SHARDS=${A_SHARDS};GTEST_SHARD_INDEX=${k}")
    endforeach()
  else()
    if(skip)
      set(skip TEST_FILTER "${skip}")
    endif()
    gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin DISCOVERY_TIMEOUT 60 DISCOVERY_MODE PRE_TEST
                         ${skip} PROPERTIES TIMEOUT ${KS_TEST_TIMEOUT} LABELS "${A_LABELS}")
  endif()
endfunction()

# Start-order hints: "<CTest test name>=<seconds>" for tests that take long
# (see the top of this file).
function(ks_test_costs)
  set_property(GLOBAL APPEND PROPERTY KS_TEST_COSTS ${ARGN})
endfunction()

# Writes the CTest script that gives the hinted tests (and the LONG_RUNS) a
# COST when this build folder has no measured time for them. It must run
# after every test is listed: CTest reads a folder's included scripts before
# its own tests, so it is called from a folder added after the test programs'
# (tests/order/), whose script CTest reads last.
function(ks_test_start_order)
  get_property(costs GLOBAL PROPERTY KS_TEST_COSTS)
  get_property(lists GLOBAL PROPERTY KS_TEST_LONG_RUN_LISTS)
  set(script "${CMAKE_CURRENT_BINARY_DIR}/ks_test_start_order.cmake")
  file(WRITE "${script}" "# Written by cmake/KsTests.cmake (ks_test_start_order).
cmake_policy(PUSH)
cmake_policy(SET CMP0057 NEW)
set(kLongRunCost 3)
# The tests CTest has a time for (a test whose name holds a space, as a
# parameterised one's does, is never found in that file: it always takes
# its hint).
set(measured)
if(EXISTS \"${CMAKE_BINARY_DIR}/Testing/Temporary/CTestCostData.txt\")
  file(STRINGS \"${CMAKE_BINARY_DIR}/Testing/Temporary/CTestCostData.txt\" lines REGEX \"^[^ ]+ [1-9][0-9]* \")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE \" .*\" \"\" test \"\${line}\")
    list(APPEND measured \"\${test}\")
  endforeach()
endif()
# The hints by name (without what follows a space).
set(hinted)
foreach(hint ${costs})
  string(FIND \"\${hint}\" \"=\" at REVERSE)
  string(SUBSTRING \"\${hint}\" 0 \${at} test)
  math(EXPR at \"\${at} + 1\")
  string(SUBSTRING \"\${hint}\" \${at} -1 \"cost_\${test}\")
  list(APPEND hinted \"\${test}\")
endforeach()
set(tests \${hinted})
foreach(list ${lists})
  list(APPEND tests \${\${list}})
endforeach()
foreach(test IN LISTS tests)
  string(REGEX REPLACE \" .*\" \"\" key \"\${test}\")
  if(NOT \"\${test}\" IN_LIST measured)
    if(DEFINED \"cost_\${key}\")
      set_tests_properties(\"\${test}\" PROPERTIES COST \${cost_\${key}})
    else()
      set_tests_properties(\"\${test}\" PROPERTIES COST \${kLongRunCost})
    endif()
  endif()
endforeach()
cmake_policy(POP)
")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()
