# Runs the reference generator into OUTPUT_DIR and fails when a file it wrote
# differs from the file of the same place in SOURCE_DIR.
#
#   cmake -DGENERATOR=<make_reference> -DSOURCE_DIR=<tree> -DOUTPUT_DIR=<folder> -P check_current.cmake
cmake_minimum_required(VERSION 3.20)

file(REMOVE_RECURSE "${OUTPUT_DIR}")
execute_process(COMMAND "${GENERATOR}" "${SOURCE_DIR}" "${OUTPUT_DIR}" RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "make_reference failed: ${result}")
endif()
file(GLOB_RECURSE written RELATIVE "${OUTPUT_DIR}" "${OUTPUT_DIR}/*")
if(NOT written)
  message(FATAL_ERROR "make_reference wrote nothing")
endif()
set(stale "")
foreach(file IN LISTS written)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files "${OUTPUT_DIR}/${file}" "${SOURCE_DIR}/${file}"
                  RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    list(APPEND stale "${file}")
  endif()
endforeach()
if(stale)
  list(JOIN stale ", " names)
  message(FATAL_ERROR "not as the tables give them: ${names} (diff against ${OUTPUT_DIR}; "
                      "cmake --build <build> --target update_reference rewrites them)")
endif()
message(STATUS "current: ${written}")
