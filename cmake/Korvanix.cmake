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

# kvx_tests(NAME DIR [LIBS ...]): one GoogleTest executable of DIR/tests/*.cpp.
function(kvx_tests name dir)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/${dir}/tests/*.cpp)
  if(srcs)
    add_executable(${name} ${srcs})
    target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gmock GTest::gtest_main)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
      PROPERTIES ENVIRONMENT "KVX_TEST_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  endif()
endfunction()
