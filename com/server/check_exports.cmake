# Checks that a DLL exports exactly the names its module-definition file lists.
#   cmake -DOBJDUMP=<objdump> -DLIBRARY=<dll> -DDEF=<.def> -P check_exports.cmake
cmake_minimum_required(VERSION 3.20)
file(STRINGS ${DEF} lines)
set(expected "")
set(in_exports FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "^EXPORTS")
    set(in_exports TRUE)
  elseif(in_exports AND line MATCHES "^[ \t]+([A-Za-z_][A-Za-z0-9_]*)")
    list(APPEND expected ${CMAKE_MATCH_1})
  endif()
endforeach()

execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE dump RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} -p ${LIBRARY} failed")
endif()
# The export name table: "[   0] Name" lines after its heading, up to a blank line.
string(REGEX MATCH "\\[Ordinal/Name Pointer\\] Table\n(([^\n]+\n)*)" table "${dump}")
# (Each line becomes its name and a list separator: a "]" kept in a list
# element would join it with the next.)
string(REGEX REPLACE "[^\n]*\\] ([A-Za-z_][A-Za-z0-9_@]*)\n" "\\1;" names "${CMAKE_MATCH_1}")
list(FILTER names INCLUDE REGEX ".")

list(SORT expected)
list(SORT names)
if(NOT names STREQUAL expected)
  message(FATAL_ERROR "${LIBRARY} exports [${names}], its .def lists [${expected}]")
endif()
message(STATUS "${LIBRARY}: exports ${names}")
