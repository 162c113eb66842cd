# Compiles the two client programs of README.md with README's own compile and
# link lines, as a user does: in a fresh folder outside the sources, with
# KORVANIX_SOURCE and KORVANIX_BUILD naming the sources and the build tree.
#
#   cmake -DREADME=<README.md> -DSOURCE_DIR=<sources> -DBUILD_DIR=<build tree> -DWORK_DIR=<folder>
#         [-DCOMPILERS=<folder with cc and c++ first on PATH>] -P readme_clients.cmake
#
# A program is a fenced block of language c or cpp whose first line is a
# comment naming its file ("/* my_client.c: ..." or "// my_com_client.cpp: ...");
# the compile lines are the fenced sh block that names KORVANIX_BUILD. The
# lines run with sh in WORK_DIR and must say nothing (no warning) and make
# every program.
cmake_minimum_required(VERSION 3.20)

file(READ "${README}" text)
set(programs "")
set(compile_lines "")
set(rest "${text}")
while(TRUE)
  string(FIND "${rest}" "\n```" open)
  if(open EQUAL -1)
    break()
  endif()
  math(EXPR after "${open} + 4")
  string(SUBSTRING "${rest}" ${after} -1 rest)
  string(FIND "${rest}" "\n" end_of_line)
  string(SUBSTRING "${rest}" 0 ${end_of_line} language)
  math(EXPR after "${end_of_line} + 1")
  string(SUBSTRING "${rest}" ${after} -1 rest)
  string(FIND "${rest}" "```" close)
  if(close EQUAL -1)
    message(FATAL_ERROR "README.md: a fenced block of language '${language}' is not closed")
  endif()
  string(SUBSTRING "${rest}" 0 ${close} block)
  math(EXPR after "${close} + 3")
  string(SUBSTRING "${rest}" ${after} -1 rest)
  if(language STREQUAL "c" OR language STREQUAL "cpp")
    if(NOT block MATCHES "^(/\\*|//) ([A-Za-z0-9_]+\\.(c|cpp)):")
      message(FATAL_ERROR "README.md: a ${language} block does not begin with a comment naming its file")
    endif()
    set(name "${CMAKE_MATCH_2}")
    list(APPEND programs "${name}")
    set(program_${name} "${block}")
  elseif(language STREQUAL "sh" AND block MATCHES "KORVANIX_BUILD")
    if(NOT compile_lines STREQUAL "")
      message(FATAL_ERROR "README.md: more than one sh block names KORVANIX_BUILD")
    endif()
    set(compile_lines "${block}")
  endif()
endwhile()
list(LENGTH programs count)
if(NOT count EQUAL 2 OR compile_lines STREQUAL "")
  message(FATAL_ERROR "README.md: expected two client programs and their compile lines, found ${count} program(s) "
                      "(${programs}) and ${compile_lines}")
endif()

file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
foreach(name IN LISTS programs)
  file(WRITE "${WORK_DIR}/${name}" "${program_${name}}")
endforeach()
file(WRITE "${WORK_DIR}/compile.sh" "${compile_lines}")

set(ENV{KORVANIX_SOURCE} "${SOURCE_DIR}")
set(ENV{KORVANIX_BUILD} "${BUILD_DIR}")
if(COMPILERS)
  set(ENV{PATH} "${COMPILERS}:$ENV{PATH}")
endif()
message(STATUS "in ${WORK_DIR}:\n${compile_lines}")
execute_process(COMMAND sh -e compile.sh WORKING_DIRECTORY "${WORK_DIR}" RESULT_VARIABLE result
                OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "README's compile lines failed (${result}):\n${output}")
endif()
if(NOT output STREQUAL "")
  message(FATAL_ERROR "README's compile lines said something:\n${output}")
endif()
foreach(name IN LISTS programs)
  string(REGEX REPLACE "\\.(c|cpp)$" "" program "${name}")
  if(NOT EXISTS "${WORK_DIR}/${program}")
    message(FATAL_ERROR "README's compile lines made no ${program} from ${name}")
  endif()
endforeach()
message(STATUS "compiled: ${programs}")
