# ks_glob_sources(VAR dir...) collects the C and C++ sources under the given
# folders; new files are picked up at the next build without editing lists.
function(ks_glob_sources var)
  set(result)
  foreach(dir ${ARGN})
    file(GLOB_RECURSE found CONFIGURE_DEPENDS
         ${dir}/*.cpp ${dir}/*.cc ${dir}/*.c)
    list(APPEND result ${found})
  endforeach()
  set(${var} ${result} PARENT_SCOPE)
endfunction()

# ks_add_test_exe(name LIBS libs... DIRS dirs...) builds one GoogleTest program
# from every source under DIRS and registers its tests with CTest.
function(ks_add_test_exe name)
  cmake_parse_arguments(A "" "" "LIBS;DIRS" ${ARGN})
  ks_glob_sources(srcs ${A_DIRS})
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${A_LIBS} ks_test_support GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name} WORKING_DIRECTORY ${CMAKE_BINARY_DIR}/bin
                       DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# ks_add_library(name PUBLIC_INCLUDES dirs... PRIVATE_INCLUDES dirs...
#                DIRS dirs... LIBS libs...) builds a static library from
# every source under DIRS (an interface library while it has none yet).
function(ks_add_library name)
  cmake_parse_arguments(A "" "" "PUBLIC_INCLUDES;PRIVATE_INCLUDES;DIRS;LIBS;EXCLUDE" ${ARGN})
  ks_glob_sources(srcs ${A_DIRS})
  foreach(ex ${A_EXCLUDE})
    list(FILTER srcs EXCLUDE REGEX "${ex}")
  endforeach()
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${A_PUBLIC_INCLUDES} PRIVATE ${A_PRIVATE_INCLUDES})
    target_link_libraries(${name} PUBLIC ${A_LIBS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${A_PUBLIC_INCLUDES})
    target_link_libraries(${name} INTERFACE ${A_LIBS})
  endif()
endfunction()
