# Test programs and how CTest runs them.
#
# ks_add_test_exe(name LIBS libs... DIRS dirs... [LABELS labels...]
#                 [SHARDS n] [OWN_PROCESS filter] [LONG_RUNS filter]
#                 [GAME_RUNS filter] [PLAIN_ONLY filter] [NO_UNITY sources...])
# builds one GoogleTest program from every source under DIRS (which must
# exist), linked with LIBS, the shared fixtures (tests/support/) and
# GoogleTest, and registers its tests with CTest under LABELS (default: the
# program's name without "_tests", so `ctest -L graphics` runs graphics_tests).
# The tests are listed from the built program when CTest starts
# (DISCOVERY_MODE PRE_TEST), so a tree whose KS_TEST_SHARDS changed lists
# them the new way at its next CTest run, without a new link.
# Every test runs with the build's bin/ folder as its working directory. The
# program's own sources compile at -O0 -g0, -O0 -g1 under the sanitizers
# (KS_TEST_CODE_OPTIONS below); the sanitizer pass of scripts/test.sh links
# the plain pass's instead (KS_TEST_OBJECTS_FROM below).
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
# The tests GAME_RUNS names (a GoogleTest filter, among the LONG_RUNS) start
# the built game and check what it did: its messages, the files it wrote,
# its screenshots. In the sanitizer pass (a sanitizer build with
# KS_TEST_OBJECTS_FROM and KS_TEST_SHARDS, as scripts/test.sh runs it) their
# process is the plain build's test program, the same test code, told by
# KS_TEST_GAME_DIR to start this build's sanitized game from this build's
# bin/ (and to take the sample data beside it); the game, the subject of
# those tests, runs under the sanitizers as before. KS_TEST_SMALL_FRAMES
# has it draw the smallest frames there even where a test asks for a larger
# size to compare its screenshot with a reference or keep it for a person:
# the pictures are the plain pass's to check, and a larger frame only adds
# the GL driver's rasterizing, which the sanitizers do not check
# (tests/engine/win32/program_copy.h, FramesAtAskedSize). What runs
# unsanitized is the test's own process: a sanitized test program's start
# and its leak check at exit cost about half a second of CPU more than the
# plain one's (a sanitized parent took 0.7-1.0 s of CPU against 0.2-0.4 s),
# in each of some forty tests of each pass. The library code a few of those
# tests call themselves to read what the game wrote (the node files, the
# recorded sound, a pack they write for it) is checked under the sanitizers
# by those readers' own tests (tests/CMakeLists.txt names them).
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
# would use them (a sanitizer build that compiles test code, the fuzz
# replay program's or all of it without KS_TEST_OBJECTS_FROM below, keeps
# them for its reports: unoptimised code there also hides no access from the
# checks). Debug builds keep theirs.
if(KS_SANITIZE)
  set(KS_TEST_CODE_OPTIONS "$<$<NOT:$<CONFIG:Debug>>:-O0;-g1>")
else()
  set(KS_TEST_CODE_OPTIONS "$<$<NOT:$<CONFIG:Debug>>:-O0;-g0>")
endif()

# Test code compiled once for both passes (KS_TEST_OBJECTS_FROM). The plain
# pass writes, for every test program and for the shared fixtures, the list
# of what it compiled (test-objects/<target>.txt in its build folder). A
# sanitizer build configured with KS_TEST_OBJECTS_FROM=<that plain build
# folder> (scripts/test.sh does) compiles no test code of its own: it links
# the plain pass's objects of each test program and its libks_test_support.a
# with its own instrumented libraries (all of ours, the game's code among
# them) into its test programs. Without the variable (a sanitizer build
# configured by hand) the tests compile here as in any build.
#
# Why that is sound:
# - The two compiles of a test source see the same declarations and layouts:
#   both define NDEBUG, both compile test code at -O0, and what the sanitizer
#   build adds (-fsanitize=address,undefined,float-cast-overflow,
#   -fno-omit-frame-pointer, KS_ASSERTS=1) changes no type, declaration or
#   inline function's signature in any header the tests include. KS_ASSERTS only switches the
#   libraries' check macros (KS_ASSERT, GX_ASSERT, RB_ASSERT, PF_ASSERT and
#   their *_CHECK_STATE), used in function bodies only; the *_ASSERTS_ON
#   flags are read by library sources alone. (Checked by preprocessing every
#   test batch both ways: the only differences are those macros' expansions
#   inside function bodies.) Neither pass defines _GLIBCXX_SANITIZE_VECTOR,
#   so the standard containers carry no sanitizer annotations either way.
# - Where library code and test code both use an inline function or a
#   template instance, the program keeps one copy, the first the linker
#   reads: the libraries are read first, whole (--whole-archive, before the
#   test objects), so the library code calls its own instrumented copies,
#   checked by KS_ASSERTS as well. Only the test code's own inline code
#   stays unchecked.
# - A test that asks whether it runs sanitized asks the probe
#   (tests/probe), compiled with each pass's library flags; the faults the
#   sanitizer test plants are the probe's, made by instrumented code.
# What the sanitizer pass gives up is the instrumentation of the test code
# itself: a test's own out-of-bounds access or undefined behaviour is no
# longer reported there (the plain objects are compiled without the
# sanitizers, and without line tables). The libraries, the game and the
# libraries' inline code are checked as before, and the whole process's heap
# is the sanitizer's (its interceptors): a library writing past a test's
# buffer is still caught, and a leak anywhere still reported. The fuzz replay
# program still compiles in each pass: its targets' own code reads the
# records the file readers made, and those reads are what catches a reader
# that reports more than it made (and it is one small unit).
#
# The plain objects must be up to date: at configure time the lists and every
# object on them must exist (scripts/test.sh builds the plain pass first) and
# the plain build must have globbed the same test sources as this one, and
# before its test programs link, the sanitizer build checks that the
# plain folder was configured since its CMake files last changed and asks
# its Ninja (dry run) whether any of them would be made again, and stops
# with a message naming the folder to build if so
# (cmake/KsPlainTestObjects.cmake). Its test programs relink
# whenever the plain objects change.
set(KS_TEST_OBJECTS_FROM "" CACHE PATH
  "A plain build folder (Ninja) whose compiled test code this sanitizer build links instead of compiling its own")
if(KS_TEST_OBJECTS_FROM AND NOT KS_CHECK_ALONE)
  if(NOT KS_SANITIZE)
    message(FATAL_ERROR "KS_TEST_OBJECTS_FROM is for a sanitizer build (KS_SANITIZE=ON): a plain build compiles its tests")
  endif()
  set(plain ${KS_TEST_OBJECTS_FROM})
  if(NOT EXISTS ${plain}/CMakeCache.txt)
    message(FATAL_ERROR "KS_TEST_OBJECTS_FROM: ${plain} is not a configured build folder: configure and build it first "
      "(scripts/build.sh ks_tests)")
  endif()
  load_cache(${plain} READ_WITH_PREFIX KS_PLAIN_ CMAKE_HOME_DIRECTORY CMAKE_GENERATOR CMAKE_MAKE_PROGRAM
    CMAKE_BUILD_TYPE CMAKE_CXX_COMPILER CMAKE_CXX_FLAGS KS_SANITIZE KS_FUZZ KS_ASSERTS)
  string(TOUPPER "${KS_PLAIN_CMAKE_BUILD_TYPE}" plain_config)
  load_cache(${plain} READ_WITH_PREFIX KS_PLAIN_ CMAKE_CXX_FLAGS_${plain_config})
  string(TOUPPER "${CMAKE_BUILD_TYPE}" own_config)
  # The compile options the two passes' test code must share (see above).
  set(why)
  if(NOT KS_PLAIN_CMAKE_HOME_DIRECTORY STREQUAL CMAKE_SOURCE_DIR)
    set(why "it is a build of ${KS_PLAIN_CMAKE_HOME_DIRECTORY}, not of ${CMAKE_SOURCE_DIR}")
  elseif(NOT KS_PLAIN_CMAKE_GENERATOR STREQUAL "Ninja")
    set(why "it is not made with Ninja (its dry run checks the objects are up to date)")
  elseif(KS_PLAIN_KS_SANITIZE OR KS_PLAIN_KS_FUZZ OR KS_PLAIN_KS_ASSERTS)
    set(why "it is not a plain build (KS_SANITIZE, KS_FUZZ or KS_ASSERTS is on there)")
  elseif(plain_config STREQUAL "DEBUG" OR own_config STREQUAL "DEBUG")
    set(why "a Debug build compiles test code with debug options and without NDEBUG")
  elseif(NOT " ${KS_PLAIN_CMAKE_CXX_FLAGS_${plain_config}} " MATCHES " -DNDEBUG "
         OR NOT " ${CMAKE_CXX_FLAGS_${own_config}} " MATCHES " -DNDEBUG ")
    set(why "both builds must define NDEBUG")
  elseif(NOT KS_PLAIN_CMAKE_CXX_COMPILER STREQUAL CMAKE_CXX_COMPILER
         OR NOT "${KS_PLAIN_CMAKE_CXX_FLAGS}" STREQUAL "${CMAKE_CXX_FLAGS}")
    set(why "its compiler or CMAKE_CXX_FLAGS differ from this build's")
  endif()
  if(why)
    message(FATAL_ERROR "KS_TEST_OBJECTS_FROM=${plain} cannot give this build its test objects: ${why}")
  endif()
  set(KS_PLAIN_OBJECT_LIST ${CMAKE_BINARY_DIR}/plain-test-objects.txt)
  file(WRITE ${KS_PLAIN_OBJECT_LIST} "")
  # Runs before every link of a test program: the plain objects are up to date.
  file(CREATE_LINK ${plain}/build.ninja ${CMAKE_BINARY_DIR}/plain-build.ninja SYMBOLIC)
  add_custom_target(ks_plain_test_objects_check
    COMMAND ${CMAKE_COMMAND} -DPLAIN=${plain} -DNINJA=${KS_PLAIN_CMAKE_MAKE_PROGRAM} -DLIST=${KS_PLAIN_OBJECT_LIST}
            -DALIAS=${CMAKE_BINARY_DIR}/plain-build.ninja -P ${CMAKE_CURRENT_LIST_DIR}/KsPlainTestObjects.cmake
    COMMENT "Checking the plain build's test objects in ${plain}" VERBATIM)
endif()

# ks_plain_test_objects(var target sources...) sets var to what the plain
# build (KS_TEST_OBJECTS_FROM) compiled for the target: its objects, or its
# archive. The plain build must have been configured with the same sources
# (this build globs them too, and configures again when one is added or
# removed).
function(ks_plain_test_objects var target)
  set(list ${KS_TEST_OBJECTS_FROM}/test-objects/${target}.txt)
  set(sources ${KS_TEST_OBJECTS_FROM}/test-objects/${target}.sources)
  if(NOT EXISTS ${list} OR NOT EXISTS ${sources})
    message(FATAL_ERROR "KS_TEST_OBJECTS_FROM: ${list} is missing: build ${KS_TEST_OBJECTS_FROM} first "
      "(scripts/build.sh ks_tests)")
  endif()
  # New lists (the plain build configured again) configure this build again.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${list} ${sources})
  file(STRINGS ${sources} plain_sources)
  if(NOT "${plain_sources}" STREQUAL "${ARGN}")
    message(FATAL_ERROR "KS_TEST_OBJECTS_FROM: ${KS_TEST_OBJECTS_FROM} was configured with other sources of "
      "${target} than this tree has: build it first (scripts/build.sh ks_tests)")
  endif()
  file(STRINGS ${list} files)
  if(NOT files)
    message(FATAL_ERROR "KS_TEST_OBJECTS_FROM: ${list} lists nothing")
  endif()
  foreach(f ${files})
    if(NOT EXISTS ${f})
      message(FATAL_ERROR "KS_TEST_OBJECTS_FROM: ${f} is missing: build ${KS_TEST_OBJECTS_FROM} first "
        "(scripts/build.sh ks_tests)")
    endif()
    file(APPEND ${KS_PLAIN_OBJECT_LIST} "${f}\n")
  endforeach()
  set(${var} ${files} PARENT_SCOPE)
endfunction()

# ks_list_test_objects(target expression sources...): the plain pass's lists
# of what it compiled for a target, and from which sources (see above).
function(ks_list_test_objects target expression)
  if(NOT KS_CHECK_ALONE AND NOT KS_SANITIZE AND NOT KS_FUZZ)
    file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/test-objects/${target}.txt CONTENT "$<JOIN:${expression},\n>\n")
    string(REPLACE ";" "\n" sources "${ARGN}")
    file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/test-objects/${target}.sources CONTENT "${sources}\n" @ONLY)
  endif()
endfunction()

# ks_our_static_libs(var targets...) sets var to the static libraries built
# here that the targets link, directly or through others.
function(ks_our_static_libs var)
  set(result)
  set(seen)
  set(todo ${ARGN})
  while(todo)
    list(POP_FRONT todo t)
    if(t MATCHES "^\\$<LINK_ONLY:(.*)>$")
      set(t ${CMAKE_MATCH_1})
    endif()
    if(NOT TARGET ${t} OR t IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(imported ${t} IMPORTED)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "STATIC_LIBRARY" AND NOT imported)
      list(APPEND result ${t})
      get_target_property(deps ${t} LINK_LIBRARIES)
      if(deps)
        list(APPEND todo ${deps})
      endif()
    endif()
    get_target_property(deps ${t} INTERFACE_LINK_LIBRARIES)
    if(deps)
      list(APPEND todo ${deps})
    endif()
  endwhile()
  set(${var} ${result} PARENT_SCOPE)
endfunction()

# Links every static library of ours that each test program made of plain
# objects links, whole, before those objects (see above).
function(ks_whole_libraries_first)
  get_property(programs GLOBAL PROPERTY KS_PLAIN_OBJECT_PROGRAMS)
  foreach(name ${programs})
    get_target_property(direct ${name} LINK_LIBRARIES)
    ks_our_static_libs(libs ${direct})
    set(whole)
    foreach(lib ${libs})
      list(APPEND whole "$<TARGET_FILE:${lib}>")
    endforeach()
    target_link_options(${name} PRIVATE "LINKER:--whole-archive" ${whole} "LINKER:--no-whole-archive")
  endforeach()
endfunction()

function(ks_add_test_exe name)
  cmake_parse_arguments(A "" "SHARDS;OWN_PROCESS;LONG_RUNS;GAME_RUNS;PLAIN_ONLY" "LIBS;DIRS;NO_UNITY;LABELS" ${ARGN})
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
  if(KS_TEST_OBJECTS_FROM AND NOT KS_CHECK_ALONE)
    # The plain pass's objects, after all of our libraries read whole: the
    # libraries' copies of shared inline code are the ones kept (see above).
    ks_plain_test_objects(objects ${name} ${srcs})
    add_executable(${name} ${objects})
    add_dependencies(${name} ks_plain_test_objects_check)
    # Once every folder has added what it links (tools/ adds its libraries
    # to the engine's tests later).
    get_property(deferred GLOBAL PROPERTY KS_WHOLE_LIBRARIES_DEFERRED)
    if(NOT deferred)
      set_property(GLOBAL PROPERTY KS_WHOLE_LIBRARIES_DEFERRED ON)
      cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL ks_whole_libraries_first)
    endif()
    set_property(GLOBAL APPEND PROPERTY KS_PLAIN_OBJECT_PROGRAMS ${name})
  else()
    add_executable(${name} ${srcs})
    ks_no_unity(${A_NO_UNITY})
    # In this function's scope only: the test programs' batch size.
    set(KS_UNITY_BATCH ${KS_UNITY_TEST_BATCH})
    ks_unity(${name} ${srcs})
    target_compile_options(${name} PRIVATE "${KS_TEST_CODE_OPTIONS}")
    ks_list_test_objects(${name} "$<TARGET_OBJECTS:${name}>" ${srcs})
  endif()
  set_property(GLOBAL APPEND PROPERTY KS_TEST_PROGRAMS ${name})
  target_link_libraries(${name} PRIVATE ${A_LIBS} ks_test_support GTest::gtest GTest::gmock GTest::gtest_main)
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
      if(KS_TEST_OBJECTS_FROM AND A_GAME_RUNS)
        # The game runs in the plain build's test program (see the top).
        set(parent ${name}_plain_parent)
        add_executable(${parent} IMPORTED)
        set_target_properties(${parent} PROPERTIES IMPORTED_LOCATION ${KS_TEST_OBJECTS_FROM}/bin/${name})
        gtest_discover_tests(${parent} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin DISCOVERY_TIMEOUT 60
                             DISCOVERY_MODE PRE_TEST TEST_FILTER "${A_GAME_RUNS}${skip}" TEST_LIST ${name}_GAME_RUNS
                             PROPERTIES TIMEOUT ${long_timeout} LABELS "${A_LABELS}"
                                        ENVIRONMENT "KS_TEST_GAME_DIR=${CMAKE_BINARY_DIR}/bin"
                                        ENVIRONMENT_MODIFICATION "KS_TEST_SMALL_FRAMES=set:1")
        set_property(GLOBAL APPEND PROPERTY KS_TEST_LONG_RUN_LISTS ${name}_GAME_RUNS)
        if(skip)
          set(long_skip "${skip}:${A_GAME_RUNS}")
        else()
          set(long_skip "-${A_GAME_RUNS}")
        endif()
      else()
        set(long_skip "${skip}")
      endif()
      gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin DISCOVERY_TIMEOUT 60 DISCOVERY_MODE PRE_TEST
                           TEST_FILTER "${A_LONG_RUNS}${long_skip}" TEST_LIST ${name}_LONG_RUNS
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
