# kvx_library(NAME DIR [SHARED] [DEPS ...]): a library of DIR/*.cpp, static
# unless SHARED is given. Shared libraries hold the state that must exist once
# per process (the platform's thread error object, class table and registry)
# or that the driver and its clients load separately.
function(kvx_library name dir)
  cmake_parse_arguments(PARSE_ARGV 2 arg "SHARED" "" "")
  set(deps ${arg_UNPARSED_ARGUMENTS})
  set(kind STATIC)
  if(arg_SHARED)
    set(kind SHARED)
  endif()
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/*.cpp)
  if(srcs)
    add_library(${name} ${kind} ${srcs})
    target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${deps})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${deps})
  endif()
endfunction()

# kvx_tests(NAME DIR [LIBS ...] [NOT_ON_WINDOWS FILES ...]): one GoogleTest
# executable of DIR/tests/*.cpp. NOT_ON_WINDOWS names test files (in DIR/tests)
# that exercise the stand-ins themselves and are left out of the Windows build.
function(kvx_tests name dir)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "" "NOT_ON_WINDOWS")
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/tests/*.cpp)
  if(WIN32)
    foreach(file IN LISTS arg_NOT_ON_WINDOWS)
      list(REMOVE_ITEM srcs ${CMAKE_SOURCE_DIR}/${dir}/tests/${file})
    endforeach()
  endif()
  if(srcs)
    add_executable(${name} ${srcs})
    set_target_properties(${name} PROPERTIES UNITY_BUILD ${KVX_UNITY_TESTS})
    target_link_libraries(${name} PRIVATE ${arg_UNPARSED_ARGUMENTS} GTest::gtest GTest::gmock)
    kvx_test_headers(${name})
    kvx_regex_warning(${srcs})
    kvx_own_allocation(${srcs})
    kvx_link_test_main(${name})
    kvx_add_gtest(${name})
  endif()
endfunction()

# kvx_test_headers(TARGET): GoogleTest, GoogleMock and the standard headers
# most test files include, parsed once per test program into a precompiled
# header rather than once per file (KVX_PRECOMPILE_TEST_HEADERS, on by default).
function(kvx_test_headers target)
  if(KVX_PRECOMPILE_TEST_HEADERS)
    target_precompile_headers(${target} PRIVATE
      <gtest/gtest.h> <gmock/gmock.h>
      <algorithm> <atomic> <cstdint> <cstdlib> <cstring> <filesystem> <fstream> <functional> <map> <memory>
      <optional> <set> <string> <thread> <utility> <vector>)
  endif()
endfunction()

# kvx_regex_warning(FILES...): GCC 12 takes a std::function inside <regex>'s
# compiled automaton for possibly uninitialised when it inlines it with the
# sanitizers at -O2; the warning is false and comes from the library's header,
# so it is off for the test files that include <regex>, and only for them.
function(kvx_regex_warning)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    return()
  endif()
  foreach(file IN LISTS ARGN)
    file(STRINGS ${file} regex REGEX "^#include <regex>")
    if(regex)
      set_source_files_properties(${file} PROPERTIES COMPILE_OPTIONS -Wno-maybe-uninitialized)
    endif()
  endforeach()
endfunction()

# kvx_own_allocation(FILES...): a test file that replaces the global operator
# new and delete compiles on its own, outside the unity batches: inlined into
# the other files of a batch, its delete meets the library's new, and GCC warns
# of a mismatch that the program, where one pair replaces the other, never has.
function(kvx_own_allocation)
  foreach(file IN LISTS ARGN)
    file(STRINGS ${file} replaced REGEX "^void operator delete")
    if(replaced)
      set_source_files_properties(${file} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
    endif()
  endforeach()
endfunction()

# kvx_link_test_main(TARGET): GoogleTest's main; on Windows one that
# initialises COM first (testing/com_test_main.cpp).
function(kvx_link_test_main target)
  if(WIN32)
    target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/testing/com_test_main.cpp)
    target_link_libraries(${target} PRIVATE kvx_platform GTest::gtest)
  else()
    target_link_libraries(${target} PRIVATE GTest::gtest_main)
  endif()
endfunction()

# kvx_add_gtest(TARGET): the ctests of a GoogleTest executable: one per test
# where programs run natively, the whole executable once under an emulator
# (less the tests that KVX_WINE_PENDING lists for it) or with
# KVX_TEST_PER_PROGRAM. Each carries the program's name as its label (ctest -L).
function(kvx_add_gtest target)
  if(CMAKE_CROSSCOMPILING OR KVX_TEST_PER_PROGRAM)
    set(filter "")
    foreach(row IN LISTS KVX_WINE_PENDING)
      if(row MATCHES "^${target}[|](.*)$")
        set(filter "--gtest_filter=-${CMAKE_MATCH_1}")
      endif()
    endforeach()
    add_test(NAME ${target} COMMAND ${target} --gtest_brief=1 ${filter})
    set_tests_properties(${target} PROPERTIES ENVIRONMENT "KVX_TEST_SOURCE_DIR=${CMAKE_SOURCE_DIR}"
      LABELS ${target})
  else()
    gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "KVX_TEST_SOURCE_DIR=${CMAKE_SOURCE_DIR}" LABELS ${target})
  endif()
endfunction()

# kvx_exports_test(NAME LIBRARY [DEF file] [MACRO HEADERS... [COUNT n]]): a
# ctest that the shared library exports exactly the names the
# module-definition file lists and the functions the headers declare with the
# export macro, and that there are COUNT of the latter
# (cmake/CheckExports.cmake).
function(kvx_exports_test name library)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "COUNT;DEF" "")
  set(options)
  if(WIN32)
    list(APPEND options -DOBJDUMP=${CMAKE_OBJDUMP})
  endif()
  if(DEFINED arg_COUNT)
    list(APPEND options -DCOUNT=${arg_COUNT})
  endif()
  if(DEFINED arg_DEF)
    list(APPEND options -DDEF=${arg_DEF})
  endif()
  if(arg_UNPARSED_ARGUMENTS)
    list(POP_FRONT arg_UNPARSED_ARGUMENTS macro)
    string(JOIN "$<SEMICOLON>" headers ${arg_UNPARSED_ARGUMENTS})
    list(APPEND options "-DHEADERS=${headers}" -DMACRO=${macro})
  endif()
  add_test(NAME ${name}
    COMMAND ${CMAKE_COMMAND} -DLIBRARY=$<TARGET_FILE:${library}> ${options}
            -P ${CMAKE_SOURCE_DIR}/cmake/CheckExports.cmake)
endfunction()
