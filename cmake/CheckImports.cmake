# Checks a Windows DLL or program by what its file holds, without running it:
# the machine type of its PE header is that of the processor MACHINE (x86_64
# or i686, as CMAKE_SYSTEM_PROCESSOR names it), and its import table (as
# OBJDUMP -p prints it) names no DLL but those that IMPORTS lists (compared
# without regard to case), so that it needs no runtime DLL of the compiler
# beside it.
#   cmake -DOBJDUMP=... -DLIBRARY=... -DMACHINE=... -DIMPORTS=a.dll;b.dll -P CheckImports.cmake
cmake_policy(SET CMP0057 NEW)

# The machine field follows the signature "PE\0\0", whose offset the DOS
# header holds at 0x3C: 0x8664 for x86-64, 0x014C for i386.
set(machine_x86_64 8664)
set(machine_i686 014c)
if(NOT DEFINED machine_${MACHINE})
  message(FATAL_ERROR "unknown processor ${MACHINE}")
endif()
# little_endian(OUT OFFSET SIZE): the little-endian number at OFFSET, in hex.
function(little_endian out offset size)
  file(READ ${LIBRARY} bytes OFFSET ${offset} LIMIT ${size} HEX)
  string(REGEX MATCHALL ".." bytes "${bytes}")
  list(REVERSE bytes)
  string(JOIN "" value ${bytes})
  set(${out} ${value} PARENT_SCOPE)
endfunction()
little_endian(header_offset 60 4)
math(EXPR header_offset "0x${header_offset}")
file(READ ${LIBRARY} signature OFFSET ${header_offset} LIMIT 4 HEX)
if(NOT signature STREQUAL "50450000")
  message(FATAL_ERROR "${LIBRARY}: not a PE file")
endif()
math(EXPR machine_offset "${header_offset} + 4")
little_endian(machine ${machine_offset} 2)
if(NOT machine STREQUAL machine_${MACHINE})
  message(FATAL_ERROR "${LIBRARY}: machine type ${machine}, not ${machine_${MACHINE}} (${MACHINE})")
endif()

execute_process(COMMAND ${OBJDUMP} -p ${LIBRARY} OUTPUT_VARIABLE headers RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" lines "${headers}")
string(TOLOWER "${IMPORTS}" allowed)
set(imported)
set(refused)
foreach(line IN LISTS lines)
  string(REPLACE "DLL Name: " "" name "${line}")
  string(STRIP "${name}" name)
  list(APPEND imported ${name})
  string(TOLOWER "${name}" lower)
  if(NOT lower IN_LIST allowed)
    list(APPEND refused ${name})
  endif()
endforeach()
if(refused)
  message(FATAL_ERROR "${LIBRARY} imports from ${refused}, which are none of ${IMPORTS}")
endif()
message(STATUS "${LIBRARY}: machine type ${machine} (${MACHINE}); imports from ${imported}")
