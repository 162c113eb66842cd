# Writes the import library of a 32-bit DLL linked with --kill-at from the
# module-definition file ld wrote for it (--output-def), so that callers'
# decorated references (_Name@16) import the plain exported names (Name):
#   cmake -DDLLTOOL=... -DDEF=... -DDLL=name.dll -DIMPORT_LIBRARY=... -P StdcallImportLibrary.cmake
# ld writes "Name = Name@16 @3" for a function exported without its suffix,
# "Name @4" for one that has none and "... PRIVATE" for one kept out of the
# import library; dlltool -k (--kill-at) takes "Name@16".
file(STRINGS ${DEF} lines)
set(exports "LIBRARY \"${DLL}\"\nEXPORTS\n")
foreach(line IN LISTS lines)
  if(line MATCHES "PRIVATE")
    continue()
  elseif(line MATCHES "^[ \t]+[A-Za-z_][A-Za-z0-9_]* = ([A-Za-z_][A-Za-z0-9_]*@[0-9]+)")
    string(APPEND exports "    ${CMAKE_MATCH_1}\n")
  elseif(line MATCHES "^[ \t]+([A-Za-z_][A-Za-z0-9_]*)[ \t]+@")
    string(APPEND exports "    ${CMAKE_MATCH_1}\n")
  endif()
endforeach()
set(decorated ${DEF}.decorated)
file(WRITE ${decorated} "${exports}")
execute_process(COMMAND ${DLLTOOL} -k -d ${decorated} -D ${DLL} -l ${IMPORT_LIBRARY} RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${DLLTOOL} could not write ${IMPORT_LIBRARY}")
endif()
