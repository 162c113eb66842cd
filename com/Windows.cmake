# The Windows build of the COM server: Korvanix.dll with its resources, the
# stand-ins of the two IVI type libraries it imports, the registration tool of
# those, the tests, and the run of a client against the driver registered with
# the system's regsvr32 (ctest steps in order: the IVI type libraries, the
# driver's registration, the client, the unregistration, the client again;
# then the same through DllInstall).
enable_language(RC)

# ---- resource inputs, written from the tables the code reads ---------------------------------
# The generator runs on the build machine: it is compiled with the host's
# compiler, not the cross compiler.
find_program(KVX_HOST_CXX NAMES c++ g++ REQUIRED)
find_program(KVX_WIDL NAMES ${KVX_MINGW_PREFIX}-widl widl REQUIRED)
# stdole2.tlb, which the type libraries import (Wine's copy).
find_path(KVX_STDOLE2_DIR stdole2.tlb
  PATHS /usr/lib/x86_64-linux-gnu/wine/x86_64-windows /usr/lib/wine/x86_64-windows /usr/lib64/wine/x86_64-windows
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)

set(gen ${CMAKE_CURRENT_BINARY_DIR}/resources)
set(bin ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
file(MAKE_DIRECTORY ${gen})
set(generator ${CMAKE_CURRENT_BINARY_DIR}/make_windows_resources)
set(generator_source ${CMAKE_CURRENT_SOURCE_DIR}/server/make_windows_resources.cpp)
set(generator_inputs ${generator_source}
  ${CMAKE_SOURCE_DIR}/resources/identifiers.h ${CMAKE_SOURCE_DIR}/resources/interface_methods.h
  ${CMAKE_SOURCE_DIR}/resources/interface_rows.h ${CMAKE_SOURCE_DIR}/resources/message_table.h
  ${CMAKE_SOURCE_DIR}/resources/server_resources.h
  ${CMAKE_SOURCE_DIR}/resources/version.h ${KVX_GENERATED_INCLUDE_DIR}/resources/project_version.h
  ${CMAKE_SOURCE_DIR}/platform/types.h)
add_custom_command(OUTPUT ${generator}
  COMMAND ${KVX_HOST_CXX} -std=c++20 -O1 -Wall -Wextra -Werror -I${CMAKE_SOURCE_DIR} -I${KVX_GENERATED_INCLUDE_DIR}
    ${generator_source} -o ${generator}
  DEPENDS ${generator_inputs}
  COMMENT "Building the resource generator for the build machine")
set(generated base.idl IviDriverTypeLib.idl IviDriverTypeLib.rc IviFgenTypeLib.idl IviFgenTypeLib.rc Korvanix.idl
  Korvanix_class.txt Korvanix.rc Korvanix_AppID.rgs Korvanix.rgs)
list(TRANSFORM generated PREPEND ${gen}/)
add_custom_command(OUTPUT ${generated}
  COMMAND ${generator} ${gen}
  DEPENDS ${generator}
  COMMENT "Writing the IDL, registration scripts and resource scripts")

# kvx_type_library(NAME [OUTPUT FILE] [IMPORTS TARGET...]): FILE (default
# NAME.tlb) compiled by widl from NAME.idl; the libraries it imports (the
# targets) are found in the programs' folder.
function(kvx_type_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "OUTPUT" "IMPORTS")
  if(NOT arg_OUTPUT)
    set(arg_OUTPUT ${name}.tlb)
    set_source_files_properties(${gen}/${name}.rc PROPERTIES OBJECT_DEPENDS ${gen}/${name}.tlb)
  endif()
  add_custom_command(OUTPUT ${gen}/${arg_OUTPUT}
    COMMAND ${KVX_WIDL} -t -I ${gen} -L ${KVX_STDOLE2_DIR} -L ${bin} -o ${gen}/${arg_OUTPUT} ${gen}/${name}.idl
    DEPENDS ${generated} ${arg_IMPORTS}
    COMMENT "Compiling the type library ${name}")
endfunction()

# ---- the IVI type libraries the driver imports -----------------------------------------------
# On a real system the IVI shared components install them; here two
# resource-only libraries of the same names stand in for them.
function(kvx_ivi_type_library target name)
  kvx_type_library(${name} ${ARGN})
  add_library(${target} MODULE ${gen}/${name}.rc)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name} PREFIX "" LINKER_LANGUAGE C
    LIBRARY_OUTPUT_DIRECTORY ${bin})
endfunction()
kvx_ivi_type_library(kvx_ivi_driver_typelib IviDriverTypeLib)
kvx_ivi_type_library(kvx_ivi_fgen_typelib IviFgenTypeLib IMPORTS kvx_ivi_driver_typelib)

# Registers type libraries as the IVI shared components' installer does.
add_executable(kvx_register_typelibs server/register_typelibs.cpp)
set_target_properties(kvx_register_typelibs PROPERTIES OUTPUT_NAME register_typelibs)
target_link_libraries(kvx_register_typelibs PRIVATE kvx_platform)
target_link_options(kvx_register_typelibs PRIVATE -municode)

# ---- the driver library ----------------------------------------------------------------------
# KorvanixLib imports the IVI type libraries. widl would copy every interface
# the class implements into the library, so it compiles the library without
# its class, and complete_type_library (run under Wine, in a prefix of the
# build's own) writes Korvanix.tlb from that with the class added, each IVI
# interface a reference into its IVI library.
if(NOT KVX_WINE)
  message(FATAL_ERROR "The Windows build writes KorvanixLib under Wine (Debian: wine64)")
endif()
kvx_type_library(Korvanix OUTPUT Korvanix_compiled.tlb IMPORTS kvx_ivi_driver_typelib kvx_ivi_fgen_typelib)
add_executable(kvx_complete_type_library server/complete_type_library.cpp)
set_target_properties(kvx_complete_type_library PROPERTIES OUTPUT_NAME complete_type_library)
target_link_libraries(kvx_complete_type_library PRIVATE kvx_platform)
target_link_options(kvx_complete_type_library PRIVATE -municode)
add_custom_command(OUTPUT ${gen}/Korvanix.tlb
  COMMAND ${CMAKE_COMMAND} -E env WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix-build WINEDEBUG=-all
    WINEDLLOVERRIDES=mscoree,mshtml= --unset=DISPLAY
    ${KVX_WINE} $<TARGET_FILE_NAME:kvx_complete_type_library> ${gen}/Korvanix_compiled.tlb ${gen}/Korvanix_class.txt
    ${gen}/Korvanix.tlb IviDriverTypeLib.dll IviFgenTypeLib.dll
  WORKING_DIRECTORY ${bin}
  DEPENDS ${gen}/Korvanix_compiled.tlb ${gen}/Korvanix_class.txt kvx_complete_type_library kvx_ivi_driver_typelib
    kvx_ivi_fgen_typelib
  COMMENT "Writing the type library KorvanixLib with its class")
set_source_files_properties(${gen}/Korvanix.rc PROPERTIES
  OBJECT_DEPENDS "${gen}/Korvanix.tlb;${gen}/Korvanix_AppID.rgs;${gen}/Korvanix.rgs")
add_library(kvx_korvanix MODULE server/exports.cpp server/Korvanix.def ${gen}/Korvanix.rc)
target_link_libraries(kvx_korvanix PRIVATE kvx_com)
set_target_properties(kvx_korvanix PROPERTIES OUTPUT_NAME Korvanix PREFIX "" LIBRARY_OUTPUT_DIRECTORY ${bin})

# ---- tests -----------------------------------------------------------------------------------
# The driver library exports exactly the five names of its .def file.
kvx_exports_test(com_exports kvx_korvanix DEF ${CMAKE_CURRENT_SOURCE_DIR}/server/Korvanix.def)

# The tests that read trace files back with libxml2 (not built for the
# target), those that create the driver through a registry of the test's
# own (Wine's ole32 reads past a redirected HKEY_CLASSES_ROOT), and those of
# virtual channel names (the configuration-server stand-in they come from is
# not built here) stay with the native build; the registration runs below take
# their place here.
kvx_tests(com_tests com kvx_com
  NOT_ON_WINDOWS entry_point_test.cpp korvanix_entry_test.cpp server_test.cpp virtual_name_test.cpp
  thread_stress_test.cpp)
target_link_libraries(com_tests PRIVATE kvx_project_version)
add_dependencies(com_tests kvx_korvanix)
target_compile_definitions(com_tests PRIVATE KVX_DRIVER_LIBRARY_PATH="$<TARGET_FILE:kvx_korvanix>")

# A client in a process of its own that knows only the ProgID and the IVI
# interfaces, run against the driver as regsvr32 registered it; it reads the
# registered type library too.
add_executable(korvanix_client_tests tests/client/client_test.cpp tests/client/registered_type_library_test.cpp)
target_link_libraries(korvanix_client_tests PRIVATE kvx_platform kvx_resources GTest::gtest)
kvx_link_test_main(korvanix_client_tests)
add_dependencies(korvanix_client_tests kvx_korvanix kvx_register_typelibs)

if(KVX_WINE)
  # kvx_driver_step(NAME AFTER COMMAND...): one step of the run in the
  # programs' folder, after the step AFTER.
  function(kvx_driver_step name after)
    add_test(NAME ${name} WORKING_DIRECTORY ${bin} COMMAND ${ARGN})
    set_tests_properties(${name} PROPERTIES DEPENDS ${after} FIXTURES_REQUIRED kvx_ivi
      ENVIRONMENT "KVX_TEST_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  endfunction()
  set(client korvanix_client_tests --gtest_brief=1)
  add_test(NAME com_register_ivi_typelibs WORKING_DIRECTORY ${bin}
    COMMAND kvx_register_typelibs IviDriverTypeLib.dll IviFgenTypeLib.dll)
  set_tests_properties(com_register_ivi_typelibs PROPERTIES FIXTURES_SETUP kvx_ivi)
  # regsvr32 (DllRegisterServer), the client, regsvr32 /u (DllUnregisterServer).
  kvx_driver_step(com_regsvr32 com_register_ivi_typelibs ${KVX_WINE} regsvr32 /s Korvanix.dll)
  kvx_driver_step(korvanix_client_tests com_regsvr32 ${client} --gtest_filter=-Unregistered*)
  kvx_driver_step(com_regsvr32_unregister korvanix_client_tests ${KVX_WINE} regsvr32 /u /s Korvanix.dll)
  kvx_driver_step(korvanix_client_tests_unregistered com_regsvr32_unregister ${client} --gtest_filter=Unregistered*)
  # The same through DllInstall (regsvr32 /n /i).
  kvx_driver_step(com_regsvr32_install korvanix_client_tests_unregistered ${KVX_WINE} regsvr32 /s /n /i Korvanix.dll)
  kvx_driver_step(korvanix_client_tests_installed com_regsvr32_install ${client} --gtest_filter=Client/RegisteredValue.*)
  kvx_driver_step(com_regsvr32_uninstall korvanix_client_tests_installed
    ${KVX_WINE} regsvr32 /u /s /n /i Korvanix.dll)
  kvx_driver_step(korvanix_client_tests_uninstalled com_regsvr32_uninstall ${client} --gtest_filter=Unregistered*)
endif()
