# ks_glob_sources(VAR dir... [OPTIONAL dir...]) collects the C and C++ sources
# under the given folders; new files are picked up at the next build without
# editing lists. A folder listed before OPTIONAL must exist: a missing one
# stops the configure with an error naming it, so that a renamed or misspelt
# folder cannot quietly build without its sources. Folders after OPTIONAL may
# be missing (a part of the tree that is not written yet).
function(ks_glob_sources var)
  cmake_parse_arguments(G "" "" "OPTIONAL" ${ARGN})
  set(result)
  foreach(dir ${G_UNPARSED_ARGUMENTS})
    if(NOT IS_DIRECTORY ${dir})
      message(FATAL_ERROR "ks_glob_sources: the source folder ${dir} does not exist")
    endif()
  endforeach()
  foreach(dir ${G_UNPARSED_ARGUMENTS} ${G_OPTIONAL})
    if(IS_DIRECTORY ${dir})
      file(GLOB_RECURSE found CONFIGURE_DEPENDS
           ${dir}/*.cpp ${dir}/*.cc ${dir}/*.c)
      list(APPEND result ${found})
    endif()
  endforeach()
  set(${var} ${result} PARENT_SCOPE)
endfunction()

# ks_unity(target sources...) compiles the C++ sources of a target in batches
# when KS_UNITY_BUILD is on: each batch is one generated file that includes its
# sources, so the headers they share are parsed once per batch.
#
# A source's batch comes from a hash of its path, modulo a power of two chosen
# so batches hold KS_UNITY_BATCH to twice that many sources on average. Adding
# a source therefore never moves the others between batches, and when the
# count doubles every batch only splits in two: two sources that compiled apart
# never meet later. Names in anonymous namespaces must still be unique within a
# batch; a new source that meets a name it shares can rename it, or be listed
# under NO_UNITY where its target is declared and compile on its own.
#
# The batch files include their sources by a path relative to themselves, so
# two clones of the tree produce the same batch files and share the compiler
# cache.
function(ks_unity target)
  if(NOT KS_UNITY_BUILD AND NOT KS_CHECK_ALONE)
    return()
  endif()
  set(batchable)
  foreach(src ${ARGN})
    get_source_file_property(alone ${src} KS_NO_UNITY)
    if(NOT src MATCHES "\\.(cpp|cc)$" OR alone)
      continue()
    endif()
    # Sources that include the window system's or OpenGL's headers (or our
    # desktop backend's, which includes them) compile on their own: those
    # headers bring macros and names (None, Bool, Window) no batch mate expects.
    file(STRINGS ${src} system REGEX "^#include[ \t]*[<\"](([^\">]*/)?(X11|SDL2?|EGL|GL|GLES[0-9]*|epoxy)/|[^\">]*sdl_[^\">]*)")
    if(system)
      continue()
    endif()
    list(APPEND batchable ${src})
  endforeach()
  list(LENGTH batchable count)
  if(count LESS 2)
    return()
  endif()
  set(batches 1)
  math(EXPR next "${batches} * 2")
  math(EXPR perNext "${count} / ${next}")
  while(perNext GREATER_EQUAL KS_UNITY_BATCH)
    set(batches ${next})
    math(EXPR next "${batches} * 2")
    math(EXPR perNext "${count} / ${next}")
  endwhile()
  list(SORT batchable)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/${target}.unity)
  foreach(index RANGE 0 ${batches})
    set(content_${index} "")
  endforeach()
  set(firsts)
  set(others)
  foreach(src ${batchable})
    file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR} ${src})
    string(MD5 hash "${rel}")
    string(SUBSTRING "${hash}" 0 7 hash)
    math(EXPR index "0x${hash} % ${batches}")
    if(content_${index} STREQUAL "")
      list(APPEND firsts ${src})
    else()
      list(APPEND others ${src})
    endif()
    file(RELATIVE_PATH include ${dir} ${src})
    string(APPEND content_${index} "#include \"${include}\"\n")
  endforeach()
  # The compile-alone check (cmake/KsCheckAlone.cmake) compiles on their own
  # the sources an ordinary build compiles after another one in a batch. The
  # first source of each batch sees only what it includes there, as alone,
  # and so do the sources an ordinary build leaves out of the batches: the
  # check leaves both to the ordinary builds (with the same KS_UNITY_BATCH).
  if(KS_CHECK_ALONE)
    set_property(GLOBAL APPEND PROPERTY KS_ALONE_CHECK_SOURCES ${others})
    set_property(GLOBAL APPEND PROPERTY KS_ALONE_FIRST_SOURCES ${firsts})
    return()
  endif()
  math(EXPR last "${batches} - 1")
  foreach(index RANGE 0 ${last})
    if(NOT content_${index} STREQUAL "")
      file(CONFIGURE OUTPUT ${dir}/unity_${index}.cpp CONTENT "${content_${index}}" @ONLY)
      target_sources(${target} PRIVATE ${dir}/unity_${index}.cpp)
    endif()
  endforeach()
  set_source_files_properties(${batchable} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
endfunction()

# ks_no_unity(sources...) lets the given sources (paths relative to the
# calling folder) compile on their own in a unity build.
function(ks_no_unity)
  foreach(src ${ARGN})
    get_filename_component(path ${src} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    set_source_files_properties(${path} PROPERTIES KS_NO_UNITY ON)
  endforeach()
endfunction()

# ks_add_library(name PUBLIC_INCLUDES dirs... PRIVATE_INCLUDES dirs...
#                DIRS dirs... [OPTIONAL_DIRS dirs...] LIBS libs... [NO_UNITY sources...])
# builds a static library from every source under DIRS (which must exist) and
# under OPTIONAL_DIRS (which may not exist yet); an interface library while it
# has no source.
function(ks_add_library name)
  cmake_parse_arguments(A "" "" "PUBLIC_INCLUDES;PRIVATE_INCLUDES;DIRS;OPTIONAL_DIRS;LIBS;EXCLUDE;NO_UNITY" ${ARGN})
  ks_glob_sources(srcs ${A_DIRS} OPTIONAL ${A_OPTIONAL_DIRS})
  foreach(ex ${A_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "${ex}")
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    ks_no_unity(${A_NO_UNITY})
    ks_unity(${name} ${srcs})
    target_include_directories(${name} PUBLIC ${A_PUBLIC_INCLUDES} PRIVATE ${A_PRIVATE_INCLUDES})
    target_link_libraries(${name} PUBLIC ${A_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${A_PUBLIC_INCLUDES})
    target_link_libraries(${name} INTERFACE ${A_LIBS})
  endif()
  # With KS_CHECK_ALONE, every header of the library's folders compiles alone.
  ks_check_headers(${name} ${A_DIRS} ${A_OPTIONAL_DIRS} ${A_PUBLIC_INCLUDES} ${A_PRIVATE_INCLUDES})
endfunction()
