# Runs a program of the build under Wine, in the prefix WINEPREFIX and without
# a display, with Wine's heap checks on, and fails when the program fails or
# Wine reports a heap error. Its output and Wine's go to LOG and, on failure,
# to the build's output.
#   cmake -DWINE=wine -DWINEPREFIX=dir -DLOG=file -P RunUnderWine.cmake -- program arguments...
# The checks: the debug channel heap (warn+heap: every heap call's arguments
# validated, each error reported), the prefix's heap flags (freed blocks
# filled and checked, block tails checked: a use of freed memory reads the
# fill, not what was there) and no BSTR cache (OANOCACHE: oleaut32 frees what
# it hands out as BSTRs, the descriptions of ITypeInfo among them, when they
# are released, instead of keeping it for reuse).
set(command)
set(after_separator FALSE)
math(EXPR last "${CMAKE_ARGC} - 1")
foreach(i RANGE ${last})
  if(after_separator)
    list(APPEND command "${CMAKE_ARGV${i}}")
  elseif(CMAKE_ARGV${i} STREQUAL "--")
    set(after_separator TRUE)
  endif()
endforeach()
if(NOT command)
  message(FATAL_ERROR "usage: cmake -DWINE=... -DWINEPREFIX=... -DLOG=... -P RunUnderWine.cmake -- program arguments...")
endif()
set(wine ${CMAKE_COMMAND} -E env WINEPREFIX=${WINEPREFIX} WINEDLLOVERRIDES=mscoree,mshtml= --unset=DISPLAY)
# The output goes to a file, not a pipe: the Wine server and services that
# the first program in a prefix starts keep running after it and would hold
# a pipe open.

# The heap flags, once per prefix (the first Wine program creates it):
# FLG_HEAP_ENABLE_TAIL_CHECK, FLG_HEAP_ENABLE_FREE_CHECK and
# FLG_HEAP_VALIDATE_PARAMETERS.
set(flags 00000070)
set(registry ${WINEPREFIX}/system.reg)
set(set_flags TRUE)
if(EXISTS ${registry})
  file(STRINGS ${registry} set REGEX "^\"GlobalFlag\"=dword:${flags}$")
  if(set)
    set(set_flags FALSE)
  endif()
endif()
if(set_flags)
  execute_process(
    COMMAND ${wine} WINEDEBUG=-all ${WINE} reg add "HKLM\\System\\CurrentControlSet\\Control\\Session Manager"
      /v GlobalFlag /t REG_DWORD /d 0x${flags} /f
    OUTPUT_FILE ${LOG} ERROR_FILE ${LOG} RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    file(READ ${LOG} output)
    message(FATAL_ERROR "${output}\ncannot set the heap flags of the Wine prefix ${WINEPREFIX}")
  endif()
endif()

execute_process(COMMAND ${wine} WINEDEBUG=warn+heap OANOCACHE=1 ${WINE} ${command}
  OUTPUT_FILE ${LOG} ERROR_FILE ${LOG} RESULT_VARIABLE result)
file(READ ${LOG} output)
list(GET command 0 program)
get_filename_component(program ${program} NAME)
if(output MATCHES "(err|warn):heap")
  message(FATAL_ERROR "${output}\n${program}: Wine reports a heap error (above; ${LOG})")
elseif(NOT result EQUAL 0)
  message(FATAL_ERROR "${output}\n${program} failed (${result}; ${LOG})")
endif()
