# The check that every source and every header compiles on its own
# (KS_CHECK_ALONE=ON; scripts/check-alone.sh configures and builds it in
# build-check/). The unity batches of the ordinary build let a source lean on
# what a batch mate included; here each source an ordinary build puts in a
# batch is its own translation unit, and each header is included alone by a
# generated one. The sources the ordinary builds compile alone already (the
# tools and benchmarks, the sources ks_unity leaves out of its batches, and
# the first source of each batch, which nothing precedes there; the fuzz
# replay program's one unit of targets counts as a batch, fuzz/CMakeLists.txt)
# are not compiled twice, nor a header its own source includes first. Everything compiles syntax only
# (cmake/syntax-only.sh, through ccache; only GoogleTest's precompiled
# header is made in full, ks_alone_gtest_pch), links and archives only leave
# empty files, and nothing runs: no data is assembled and no test is
# registered. What fails is a missing include or a declaration a file takes
# from elsewhere.
set(KS_UNITY_BUILD OFF)
set(CMAKE_C_COMPILER_LAUNCHER ${CMAKE_SOURCE_DIR}/cmake/syntax-only.sh ${CMAKE_C_COMPILER_LAUNCHER})
set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_SOURCE_DIR}/cmake/syntax-only.sh ${CMAKE_CXX_COMPILER_LAUNCHER})
foreach(lang C CXX)
  set(CMAKE_${lang}_LINK_EXECUTABLE "${CMAKE_COMMAND} -E touch <TARGET>")
  set(CMAKE_${lang}_CREATE_STATIC_LIBRARY "${CMAKE_COMMAND} -E touch <TARGET>")
  set(CMAKE_${lang}_CREATE_SHARED_LIBRARY "${CMAKE_COMMAND} -E touch <TARGET>")
endforeach()

# ks_alone_first_include(src var [system_var]) sets var to the name a
# source's first line of code includes ("core/util/utils.h" of #include
# "core/util/utils.h", dots escaped for a regular expression), when only blank
# and // comment lines (and a header's #pragma once) come before it; else to
# nothing. system_var, if
# given, gets the name of a first line #include <name> the same way
# (unescaped).
function(ks_alone_first_include src var)
  set(${var} "" PARENT_SCOPE)
  if(ARGC GREATER 2)
    set(${ARGV2} "" PARENT_SCOPE)
  endif()
  file(STRINGS ${src} lines LIMIT_COUNT 60)
  foreach(line ${lines})
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^//" OR line MATCHES "^#[ \t]*pragma[ \t]+once$")
      continue()
    endif()
    if(line MATCHES "^#[ \t]*include[ \t]*\"([^\"]+)\"")
      string(REPLACE "." "\\." name "${CMAKE_MATCH_1}")
      set(${var} "${name}" PARENT_SCOPE)
    elseif(ARGC GREATER 2 AND line MATCHES "^#[ \t]*include[ \t]*<([^>]+)>")
      set(${ARGV2} "${CMAKE_MATCH_1}" PARENT_SCOPE)
    endif()
    return()
  endforeach()
endfunction()

# ks_check_headers(target dirs...) compiles every header under the folders
# (*.h, recursively) on its own, with the target's include folders,
# definitions and options: one generated source per header that includes
# only it. Called again for the same target, it adds the new folders' headers
# (a header already checked is not checked twice). A header listed in a folder's .alone-skip file (one name a line,
# relative to that folder) is left out: one that is a part of another file
# rather than a header (a table included inside a function).
function(ks_check_headers target)
  if(NOT TARGET ${target})
    return()
  endif()
  set(headers)
  foreach(dir ${ARGN})
    if(NOT IS_DIRECTORY ${dir})
      continue()
    endif()
    file(GLOB_RECURSE found CONFIGURE_DEPENDS ${dir}/*.h)
    set(skip)
    if(EXISTS ${dir}/.alone-skip)
      file(STRINGS ${dir}/.alone-skip names REGEX "^[^#]")
      foreach(n ${names})
        list(APPEND skip ${dir}/${n})
      endforeach()
    endif()
    foreach(h ${found})
      if(NOT h IN_LIST skip)
        list(APPEND headers ${h})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES headers)
  # A header that a source under the same folders, compiled alone (here,
  # or as the first of an ordinary build's batch), includes on its first
  # line of code is checked by that compile already: it comes before
  # anything else there, under the same target's flags (a source with a
  # forced include or flags of its own does not count). It is not compiled
  # a second time. The name is looked up as GCC does, in the source's own
  # folder, then in the target's own include folders in order (those come
  # before the ones its libraries give); a header found elsewhere first, or
  # one of the other places, is still checked.
  get_property(checked GLOBAL PROPERTY KS_ALONE_CHECK_SOURCES)
  get_property(firsts GLOBAL PROPERTY KS_ALONE_FIRST_SOURCES)
  list(APPEND checked ${firsts})
  set(own_sources)
  foreach(src ${checked})
    foreach(dir ${ARGN})
      if(src MATCHES "^${dir}/")
        list(APPEND own_sources ${src})
        break()
      endif()
    endforeach()
  endforeach()
  get_target_property(incs ${target} INCLUDE_DIRECTORIES)
  if(NOT incs)
    set(incs)
  endif()
  get_target_property(topts ${target} COMPILE_OPTIONS)
  foreach(src ${own_sources})
    # Not where something else comes first or differs: a forced include
    # (-include, as the fuzz targets have), or flags of the source's own.
    set(own_flags)
    foreach(prop COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS INCLUDE_DIRECTORIES)
      get_source_file_property(value ${src} ${prop})
      if(value)
        set(own_flags ON)
      endif()
    endforeach()
    if(own_flags OR "${topts}" MATCHES "(^|;)-include")
      continue()
    endif()
    ks_alone_first_include(${src} first)
    if(NOT first)
      continue()
    endif()
    string(REPLACE "\\." "." first "${first}")
    ks_alone_find_quoted(${first} ${src} "${incs}" found)
    if(found)
      list(REMOVE_ITEM headers ${found})
    endif()
  endforeach()
  if(NOT headers)
    return()
  endif()
  # A header whose first line of code includes <gtest/gtest.h> is compiled
  # after that include, made the first line of its source: the header then
  # sees exactly what it sees alone (its own include of GoogleTest finds the
  # include guard set), and the source can read the test program's
  # precompiled GoogleTest (ks_alone_gtest_pch).
  set(srcs)
  foreach(h ${headers})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${h})
    set(src ${CMAKE_BINARY_DIR}/alone/${rel}.cpp)
    ks_alone_first_include(${h} quoted system)
    set(content "#include \"${h}\"\n")
    if(system STREQUAL "gtest/gtest.h")
      set(content "#include <gtest/gtest.h>\n${content}")
    endif()
    file(CONFIGURE OUTPUT ${src} CONTENT "${content}")
    list(APPEND srcs ${src})
  endforeach()
  # A second call for the same target adds to the first one's sources.
  if(TARGET ${target}_alone_headers)
    target_sources(${target}_alone_headers PRIVATE ${srcs})
    return()
  endif()
  add_library(${target}_alone_headers OBJECT ${srcs})
  # What a library's users get from it; for a program, what it links.
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    get_target_property(libs ${target} LINK_LIBRARIES)
    if(libs)
      target_link_libraries(${target}_alone_headers PRIVATE ${libs})
    endif()
    # Position independent as the program's own sources are (-fPIE, not a
    # library's -fPIC), so that they can read its precompiled GoogleTest.
    get_target_property(pic ${target} POSITION_INDEPENDENT_CODE)
    if(pic)
      set_target_properties(${target}_alone_headers PROPERTIES POSITION_INDEPENDENT_CODE OFF)
      target_compile_options(${target}_alone_headers PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
    endif()
  else()
    target_link_libraries(${target}_alone_headers PRIVATE ${target})
  endif()
  target_include_directories(${target}_alone_headers PRIVATE $<TARGET_PROPERTY:${target},INCLUDE_DIRECTORIES>)
  target_compile_definitions(${target}_alone_headers PRIVATE $<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>)
  target_compile_options(${target}_alone_headers PRIVATE $<TARGET_PROPERTY:${target},COMPILE_OPTIONS>)
endfunction()

# ks_alone_gtest_first(var files...) sets var to those of the files whose
# first line of code is #include <gtest/gtest.h> (ks_alone_first_include), in
# the order given.
function(ks_alone_gtest_first var)
  set(found)
  foreach(f ${ARGN})
    ks_alone_first_include(${f} quoted system)
    if(system STREQUAL "gtest/gtest.h")
      list(APPEND found ${f})
    endif()
  endforeach()
  set(${var} ${found} PARENT_SCOPE)
endfunction()

# ks_alone_find_quoted(name from incs var) sets var to the file GCC opens
# for #include "name" in the file from: one in from's folder, else in the
# first of the folders incs that has it (a target's own include folders, in
# order, which come before those its libraries give). Nothing when it is not
# there, or a folder given by a generator expression comes first (known only
# later): the caller then cannot be sure what GCC finds.
function(ks_alone_find_quoted name from incs var)
  set(${var} "" PARENT_SCOPE)
  get_filename_component(fromdir ${from} DIRECTORY)
  foreach(dir ${fromdir} ${incs})
    if(dir MATCHES "\\$<")
      return()
    endif()
    if(EXISTS ${dir}/${name})
      get_filename_component(found ${dir}/${name} ABSOLUTE)
      set(${var} ${found} PARENT_SCOPE)
      return()
    endif()
  endforeach()
endfunction()

# ks_alone_gtest_reached(src incs var) sets var to ON when GoogleTest is the
# first header of ours that the source src reads: its first lines of code
# (blank and // comment lines aside) are includes of system headers <...>
# other than GoogleTest, and then either #include <gtest/gtest.h> itself, or
# an #include "header" that starts a chain of headers each of whose first
# line of code includes the next, the last one <gtest/gtest.h>
# (ks_alone_first_include; names are looked up as GCC does, incs being the
# program's own include folders). Else to OFF: any other line first (a
# definition, a macro, an #if), a header not found for sure, or a chain that
# ends elsewhere or runs in a circle.
function(ks_alone_gtest_reached src incs var)
  set(${var} OFF PARENT_SCOPE)
  file(STRINGS ${src} lines LIMIT_COUNT 80)
  foreach(line ${lines})
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^//")
      continue()
    endif()
    if(line MATCHES "^#[ \t]*include[ \t]*<([^>]+)>")
      if(CMAKE_MATCH_1 STREQUAL "gtest/gtest.h")
        set(${var} ON PARENT_SCOPE)
        return()
      endif()
      continue()
    endif()
    if(NOT line MATCHES "^#[ \t]*include[ \t]*\"([^\"]+)\"")
      return()
    endif()
    ks_alone_find_quoted("${CMAKE_MATCH_1}" ${src} "${incs}" header)
    set(seen)
    while(header AND NOT header IN_LIST seen)
      list(APPEND seen ${header})
      ks_alone_first_include(${header} quoted system)
      if(system STREQUAL "gtest/gtest.h")
        set(${var} ON PARENT_SCOPE)
        return()
      endif()
      if(NOT quoted)
        return()
      endif()
      string(REPLACE "\\." "." quoted "${quoted}")
      ks_alone_find_quoted("${quoted}" ${header} "${incs}" header)
    endwhile()
    return()
  endforeach()
endfunction()

# ks_alone_gtest_pch(target): GoogleTest's header, precompiled for the
# sources of a test program that the check compiles and whose first line of
# code includes <gtest/gtest.h> (146 of them) or that reach it first through
# headers of ours after system headers only (39, ks_alone_gtest_reached), and
# for the checks of its headers that start so (20, ks_check_headers):
# parsing it alone costs about
# 1.4 s of CPU, reading it made a good part of that less (20 such compiles,
# one core: 43.3 s of CPU without, 34.5 s with). GCC takes a precompiled header
# only for an #include that comes before any code of the source, and only
# where the macros it depends on, the target options and -fPIC/-fPIE are
# those it was made with (else it reads the header itself, as before); it
# then stands for exactly what parsing the header would have given, so such
# a source is checked as it was, on its own includes. The header is made
# with the program's own compile flags (a target of its own that copies
# them) into a folder gtest/gtest.h.gch, where GCC looks for it before
# gtest/gtest.h when that folder's parent is on the include path: only the
# sources that read the header first get that path. Making it costs
# about 3.5 s, so only programs with at least 10 such sources get one
# (engine_tests, graphics_tests, platform_tests and rigidbody_tests today).
function(ks_alone_gtest_pch t)
  get_property(checked GLOBAL PROPERTY KS_ALONE_CHECK_SOURCES)
  get_target_property(srcs ${t} SOURCES)
  get_target_property(tdir ${t} SOURCE_DIR)
  set(paths)
  foreach(src ${srcs})
    get_filename_component(path ${src} ABSOLUTE BASE_DIR ${tdir})
    if(path IN_LIST checked AND path MATCHES "\\.(cpp|cc)$")
      list(APPEND paths ${path})
    endif()
  endforeach()
  ks_alone_gtest_first(users ${paths})
  # The sources that reach GoogleTest first through their own headers, after
  # system headers only (ks_alone_gtest_reached), read it from the same made
  # header, included ahead of their first line (-include): those system
  # headers then come after GoogleTest instead of before, and everything of
  # ours, the source's own code and its headers, sees the same declarations
  # and macros as before, in the same order. Every header of ours they read
  # is checked alone by a check of its own (ks_check_headers) or as the
  # first include of a source.
  get_target_property(incs ${t} INCLUDE_DIRECTORIES)
  if(NOT incs)
    set(incs)
  endif()
  set(lead_users)
  foreach(path ${paths})
    if(NOT path IN_LIST users)
      ks_alone_gtest_reached(${path} "${incs}" reached)
      if(reached)
        list(APPEND lead_users ${path})
      endif()
    endif()
  endforeach()
  # The program's headers whose check starts with GoogleTest (ks_check_headers).
  set(header_users)
  if(TARGET ${t}_alone_headers)
    get_target_property(hsrcs ${t}_alone_headers SOURCES)
    ks_alone_gtest_first(header_users ${hsrcs})
  endif()
  list(LENGTH users count)
  list(LENGTH lead_users lcount)
  list(LENGTH header_users hcount)
  math(EXPR count "${count} + ${lcount} + ${hcount}")
  if(count LESS 10)
    return()
  endif()
  # The object of a source under the build folder lies at the same relative
  # path under the target's CMakeFiles/<target>.dir/: the made header lands
  # in <dir>/gtest/gtest.h.gch/, a folder of precompiled headers GCC tries
  # in turn.
  set(name ${t}_alone_pch)
  set(rel alone-pch/${t})
  set(header ${CMAKE_BINARY_DIR}/${rel}/gtest/gtest.h.gch/gtest.cpp)
  file(CONFIGURE OUTPUT ${header} CONTENT "#include <gtest/gtest.h>\n")
  set_source_files_properties(${header} PROPERTIES COMPILE_OPTIONS -xc++-header)
  add_library(${name} OBJECT ${header})
  # The program's flags as its sources get them, with what its libraries
  # give (the properties read through the program are transitive).
  target_include_directories(${name} PRIVATE $<TARGET_PROPERTY:${t},INCLUDE_DIRECTORIES>)
  target_compile_definitions(${name} PRIVATE $<TARGET_PROPERTY:${t},COMPILE_DEFINITIONS>)
  target_compile_options(${name} PRIVATE $<TARGET_PROPERTY:${t},COMPILE_OPTIONS>)
  # A program's sources compile position independent for an executable.
  get_target_property(type ${t} TYPE)
  get_target_property(pic ${t} POSITION_INDEPENDENT_CODE)
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  if(pic AND type STREQUAL "EXECUTABLE")
    target_compile_options(${name} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
  elseif(pic)
    target_compile_options(${name} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIC})
  endif()
  # Beside it, a gtest/gtest.h that includes the installed one
  # (#include_next) as a system header: GCC opens it where the source
  # includes GoogleTest again (a fixture's header does), and there the made
  # header's include guard leaves the real one unread; where GCC cannot
  # take the made header, it reads the real one through it, as before.
  set(made ${CMAKE_BINARY_DIR}/CMakeFiles/${name}.dir/${rel})
  file(CONFIGURE OUTPUT ${made}/gtest/gtest.h
    CONTENT "#pragma GCC system_header\n#include_next <gtest/gtest.h>\n")
  # -fpch-deps: the dependency list of such a source names the made header
  # and the headers it was made of, so ccache (depend mode) and the build
  # see a change of GoogleTest there too.
  foreach(pair "${t};users" "${t}_alone_headers;header_users")
    list(GET pair 0 owner)
    list(GET pair 1 list)
    if(${list})
      set_source_files_properties(${${list}} TARGET_DIRECTORY ${owner} PROPERTIES
        COMPILE_OPTIONS "-I${made};-fpch-deps"
        OBJECT_DEPENDS ${made}/gtest/gtest.h.gch/gtest.cpp.o)
      add_dependencies(${owner} ${name})
    endif()
  endforeach()
  # -include as one word (GCC takes it joined): the list of options must not
  # hold a lone -include that CMake could fold with another.
  if(lead_users)
    set_source_files_properties(${lead_users} TARGET_DIRECTORY ${t} PROPERTIES
      COMPILE_OPTIONS "-I${made};-fpch-deps;-includegtest/gtest.h"
      OBJECT_DEPENDS ${made}/gtest/gtest.h.gch/gtest.cpp.o)
    add_dependencies(${t} ${name})
  endif()
endfunction()

# Once the whole tree is read: every source of every target that ks_unity did
# not list as one an ordinary build batches is left out (HEADER_FILE_ONLY),
# as the ordinary build compiles it on its own already.
function(ks_alone_skip_unbatched dir)
  get_property(checked GLOBAL PROPERTY KS_ALONE_CHECK_SOURCES)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(t ${targets})
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|OBJECT_LIBRARY)$" OR t MATCHES "_alone_(headers|pch)$")
      continue()
    endif()
    get_target_property(srcs ${t} SOURCES)
    get_target_property(tdir ${t} SOURCE_DIR)
    foreach(src ${srcs})
      if(NOT src MATCHES "\\.(cpp|cc|c)$")
        continue()
      endif()
      get_filename_component(path ${src} ABSOLUTE BASE_DIR ${tdir})
      if(NOT path IN_LIST checked)
        set_source_files_properties(${path} TARGET_DIRECTORY ${t} PROPERTIES HEADER_FILE_ONLY ON)
      endif()
    endforeach()
    ks_alone_gtest_pch(${t})
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub ${subdirs})
    ks_alone_skip_unbatched(${sub})
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL ks_alone_skip_unbatched ${CMAKE_SOURCE_DIR})
