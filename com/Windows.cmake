# The Windows build of the driver DLL: Korvanix.dll with its resources (the
# IVI-C functions join it in ivic/CMakeLists.txt), the stand-ins of the two IVI
# type libraries it imports, the registration tool of those, the tests, the
# checks of what the DLL holds, and the run of a client against the driver
# registered with the system's regsvr32 (ctest steps in order: the IVI type
# libraries, the driver's registration, the client, the unregistration, the
# client again; then the same through DllInstall).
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

# ---- programs run under Wine: completing KorvanixLib, checking it -----------------------------
# They read and write type libraries through oleaut32 under Wine, which runs
# 64-bit programs on the build machine: they are built for x86_64 in the
# 32-bit build too, with that processor's cross compiler (a 64-bit oleaut32
# reads and writes the type libraries of either system).
if(NOT KVX_WINE)
  message(FATAL_ERROR "The Windows build writes KorvanixLib under Wine (Debian: wine64)")
endif()
find_program(KVX_WINE_TOOL_CXX NAMES x86_64-w64-mingw32-g++-posix REQUIRED)
set(tools ${CMAKE_CURRENT_BINARY_DIR}/tools)
# kvx_wine_tool(NAME SOURCE): tools/NAME.exe, a console program of SOURCE
# alone (with wmain), for the programs of this build's own.
function(kvx_wine_tool name source)
  add_custom_command(OUTPUT ${tools}/${name}.exe
    COMMAND ${CMAKE_CXX_COMPILER_LAUNCHER} ${KVX_WINE_TOOL_CXX} -std=c++20 -O1 -Wall -Wextra -Wpedantic -Werror
      -municode -DUNICODE -D_UNICODE -DNOMINMAX -D_WIN32_WINNT=0x0A00 -I${CMAKE_SOURCE_DIR}
      -MMD -MF ${tools}/${name}.d -MT ${tools}/${name}.exe ${source} -o ${tools}/${name}.exe
      -static -lole32 -loleaut32 -luuid
    DEPFILE ${tools}/${name}.d
    DEPENDS ${source}
    COMMENT "Building ${name} for x86_64, to run under Wine")
endfunction()
file(MAKE_DIRECTORY ${tools})
kvx_wine_tool(complete_type_library ${CMAKE_CURRENT_SOURCE_DIR}/server/complete_type_library.cpp)
kvx_wine_tool(check_type_library ${CMAKE_CURRENT_SOURCE_DIR}/tests/product/check_type_library.cpp)

set(tool_files ${tools}/complete_type_library.exe ${tools}/check_type_library.exe)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  # IUnknown for the 32-bit type libraries' vtables (server/stdole2_win32.idl).
  add_custom_command(OUTPUT ${tools}/stdole2.tlb
    COMMAND ${KVX_WIDL} --win32 -t -I ${gen} -o ${tools}/stdole2.tlb ${CMAKE_CURRENT_SOURCE_DIR}/server/stdole2_win32.idl
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/server/stdole2_win32.idl ${generated}
    COMMENT "Compiling a 32-bit stdole2.tlb for the programs run under Wine")
  list(APPEND tool_files ${tools}/stdole2.tlb)
endif()

# The generated inputs and the programs, made before every target that uses
# them: the Makefile generators give each such target its own copy of their
# rules, which must then find them made instead of making them at once.
add_custom_target(kvx_windows_inputs DEPENDS ${generated} ${tool_files})

# ---- type libraries --------------------------------------------------------------------------
# Written for the target's system (SYS_WIN32 or SYS_WIN64).
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(KVX_TYPELIB_SYSTEM win32)
else()
  set(KVX_TYPELIB_SYSTEM win64)
endif()

# kvx_type_library(NAME FOLDER DIR IMPORTS DIR [OUTPUT FILE] [DEFINES ...]
# [DEPENDS ...]): DIR/FILE (default NAME.tlb) compiled by widl from NAME.idl
# with the DEFINES; the libraries it imports are those of the IMPORTS folder
# (which the DEPENDS, targets or files, make).
function(kvx_type_library name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "FOLDER;IMPORTS;OUTPUT" "DEFINES;DEPENDS")
  if(NOT arg_OUTPUT)
    set(arg_OUTPUT ${name}.tlb)
  endif()
  list(TRANSFORM arg_DEFINES PREPEND -D)
  add_custom_command(OUTPUT ${arg_FOLDER}/${arg_OUTPUT}
    COMMAND ${KVX_WIDL} --${KVX_TYPELIB_SYSTEM} -t ${arg_DEFINES} -I ${gen} -L ${KVX_STDOLE2_DIR} -L ${arg_IMPORTS}
      -o ${arg_FOLDER}/${arg_OUTPUT} ${gen}/${name}.idl
    DEPENDS ${generated} ${arg_DEPENDS}
    COMMENT "Compiling the type library ${name} (${arg_FOLDER}/${arg_OUTPUT})")
endfunction()

# kvx_ivi_type_library(TARGET NAME FOLDER DIR [DEFINES ...] [DEPENDS ...]):
# DIR/NAME.dll, a resource-only stand-in of an IVI type library, compiled
# with the DEFINES and importing the libraries of DIR; its type library and
# resource script are written into DIR unless it is the programs' folder.
function(kvx_ivi_type_library target name)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "FOLDER" "DEFINES;DEPENDS")
  set(scripts ${gen})
  if(NOT arg_FOLDER STREQUAL "${bin}")
    # The resource script names the type library beside it.
    set(scripts ${arg_FOLDER})
    add_custom_command(OUTPUT ${scripts}/${name}.rc COMMAND ${CMAKE_COMMAND} -E copy ${gen}/${name}.rc ${scripts}
      DEPENDS ${gen}/${name}.rc)
  endif()
  kvx_type_library(${name} FOLDER ${scripts} IMPORTS ${arg_FOLDER} DEFINES ${arg_DEFINES} DEPENDS ${arg_DEPENDS})
  set_source_files_properties(${scripts}/${name}.rc PROPERTIES OBJECT_DEPENDS ${scripts}/${name}.tlb)
  add_library(${target} MODULE ${scripts}/${name}.rc)
  add_dependencies(${target} kvx_windows_inputs)
  set_target_properties(${target} PROPERTIES OUTPUT_NAME ${name} PREFIX "" LINKER_LANGUAGE C
    LIBRARY_OUTPUT_DIRECTORY ${arg_FOLDER})
endfunction()

# KorvanixLib imports the IVI type libraries. widl would copy every interface
# the class implements into the library, so it compiles the library without
# its class, and complete_type_library (run under Wine, in a prefix of the
# build's own, with Wine's heap checks) writes it with the class added, each
# IVI interface a reference into its IVI library.
# kvx_korvanix_type_library(FOLDER IMPORTS DIR DEPENDS ...): FOLDER/Korvanix.tlb,
# importing the IVI type libraries of DIR (which the DEPENDS make). It
# refers to them under the identifiers those files carry: widl and
# oleaut32 read them from there.
function(kvx_korvanix_type_library folder)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "IMPORTS" "DEPENDS")
  kvx_type_library(Korvanix FOLDER ${folder} IMPORTS ${arg_IMPORTS} OUTPUT Korvanix_compiled.tlb
    DEPENDS ${arg_DEPENDS})
  add_custom_command(OUTPUT ${folder}/Korvanix.tlb
    COMMAND ${CMAKE_COMMAND} -DWINE=${KVX_WINE} -DWINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix-build
      -DLOG=${folder}/complete_type_library.log -P ${CMAKE_SOURCE_DIR}/cmake/RunUnderWine.cmake --
      ${tools}/complete_type_library.exe ${folder}/Korvanix_compiled.tlb ${gen}/Korvanix_class.txt
      ${folder}/Korvanix.tlb ${arg_IMPORTS}/IviDriverTypeLib.dll ${arg_IMPORTS}/IviFgenTypeLib.dll
    DEPENDS ${folder}/Korvanix_compiled.tlb ${gen}/Korvanix_class.txt ${tool_files}
      ${CMAKE_SOURCE_DIR}/cmake/RunUnderWine.cmake ${arg_DEPENDS}
    COMMENT "Writing the type library KorvanixLib with its class (${folder}/Korvanix.tlb)")
endfunction()

# The IVI type libraries of the programs' folder: the stand-ins, or the IVI
# Foundation's named by KVX_IVI_TYPELIB_DIR. On a real system the IVI shared
# components install them; KorvanixLib refers to the IVI interfaces under the
# identity of the libraries the build imports, so a driver built against the
# IVI Foundation's libraries resolves on a PC with the IVI shared components.
set(KVX_IVI_TYPELIB_DIR "" CACHE PATH
  "Folder of the IVI shared components' IviDriverTypeLib.dll and IviFgenTypeLib.dll, imported in place of the stand-ins")
# The folder as a file that changes when the option does, so that a change
# replaces the libraries of the programs' folder and what is built from them.
set(ivi_choice ${gen}/ivi_typelib_dir.txt)
file(CONFIGURE OUTPUT ${ivi_choice} CONTENT "${KVX_IVI_TYPELIB_DIR}\n")
add_custom_target(kvx_ivi_typelibs)
add_dependencies(kvx_ivi_typelibs kvx_windows_inputs)
if(KVX_IVI_TYPELIB_DIR)
  set(ivi_depends ${ivi_choice})
  foreach(name IN ITEMS IviDriverTypeLib IviFgenTypeLib)
    if(NOT EXISTS ${KVX_IVI_TYPELIB_DIR}/${name}.dll)
      message(FATAL_ERROR "KVX_IVI_TYPELIB_DIR: no ${name}.dll in ${KVX_IVI_TYPELIB_DIR}")
    endif()
    add_custom_command(OUTPUT ${bin}/${name}.dll
      COMMAND ${CMAKE_COMMAND} -E copy ${KVX_IVI_TYPELIB_DIR}/${name}.dll ${bin}
      DEPENDS ${KVX_IVI_TYPELIB_DIR}/${name}.dll ${ivi_choice}
      COMMENT "Copying the IVI Foundation's ${name}.dll")
    list(APPEND ivi_depends ${bin}/${name}.dll)
  endforeach()
  add_custom_target(kvx_ivi_typelib_copies DEPENDS ${ivi_depends})
  add_dependencies(kvx_ivi_typelibs kvx_ivi_typelib_copies)
  message(STATUS "KorvanixLib imports the IVI type libraries of ${KVX_IVI_TYPELIB_DIR}")
else()
  kvx_ivi_type_library(kvx_ivi_driver_typelib IviDriverTypeLib FOLDER ${bin})
  kvx_ivi_type_library(kvx_ivi_fgen_typelib IviFgenTypeLib FOLDER ${bin} DEPENDS kvx_ivi_driver_typelib)
  set_target_properties(kvx_ivi_driver_typelib kvx_ivi_fgen_typelib PROPERTIES LINK_DEPENDS ${ivi_choice})
  set(ivi_depends kvx_ivi_driver_typelib kvx_ivi_fgen_typelib ${ivi_choice})
  add_dependencies(kvx_ivi_typelibs kvx_ivi_driver_typelib kvx_ivi_fgen_typelib)
endif()

# Registers type libraries as the IVI shared components' installer does.
add_executable(kvx_register_typelibs server/register_typelibs.cpp)
set_target_properties(kvx_register_typelibs PROPERTIES OUTPUT_NAME register_typelibs)
target_link_libraries(kvx_register_typelibs PRIVATE kvx_platform)
target_link_options(kvx_register_typelibs PRIVATE -municode)

# ---- the driver DLL --------------------------------------------------------------------------
# One DLL with both faces of the driver: the in-process COM server (the five
# exports of its .def file, the resources) and the IVI-C functions, which
# ivic/CMakeLists.txt adds. Its import library is lib/libKorvanix.dll.a.
kvx_korvanix_type_library(${gen} IMPORTS ${bin} DEPENDS ${ivi_depends})
set_source_files_properties(${gen}/Korvanix.rc PROPERTIES
  OBJECT_DEPENDS "${gen}/Korvanix.tlb;${gen}/Korvanix_AppID.rgs;${gen}/Korvanix.rgs")
add_library(kvx_korvanix SHARED server/exports.cpp server/Korvanix.def ${gen}/Korvanix.rc)
add_dependencies(kvx_korvanix kvx_windows_inputs)
target_link_libraries(kvx_korvanix PRIVATE kvx_com)
set_target_properties(kvx_korvanix PROPERTIES OUTPUT_NAME Korvanix PREFIX ""
  RUNTIME_OUTPUT_DIRECTORY ${bin} ARCHIVE_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib)
kvx_stdcall_exports(kvx_korvanix)

# ---- checks of what the driver DLL holds -----------------------------------------------------
# They read the files and run only the 64-bit checker under Wine, so that they
# serve the 32-bit build, whose programs this machine cannot run, as well
# (ctest label windows_product; scripts/windows.sh --32 runs these alone).
# The exports are checked in ivic/CMakeLists.txt, which adds the functions.
set(system_dlls KERNEL32.dll msvcrt.dll ole32.dll OLEAUT32.dll ADVAPI32.dll)
# kvx_product_test(NAME COMMAND...): a check of the product.
function(kvx_product_test name)
  add_test(NAME ${name} COMMAND ${ARGN})
  set_tests_properties(${name} PROPERTIES LABELS windows_product)
endfunction()
# The DLL is built for the target's processor and imports only from the
# system, the IviCShared stand-in and the card library.
string(JOIN "$<SEMICOLON>" imports ${system_dlls} $<TARGET_FILE_NAME:kvx_ivicshared>
  $<TARGET_FILE_NAME:kvx_vcrd>)
kvx_product_test(korvanix_dll_imports ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DLIBRARY=$<TARGET_FILE:kvx_korvanix>
  -DMACHINE=${CMAKE_SYSTEM_PROCESSOR} "-DIMPORTS=${imports}" -P ${CMAKE_SOURCE_DIR}/cmake/CheckImports.cmake)
# Its type library: KorvanixLib for the target's system, the class with its
# interfaces in order, each IVI interface a reference into the IVI libraries
# of the programs' folder, the vtables and the own interfaces' parameters as
# the method tables say.
kvx_product_test(korvanix_type_library ${KVX_WINE} ${tools}/check_type_library.exe $<TARGET_FILE:kvx_korvanix>
  ${KVX_TYPELIB_SYSTEM} ${bin}/IviDriverTypeLib.dll ${bin}/IviFgenTypeLib.dll)

# KorvanixLib refers to the IVI libraries under the identifiers of the files
# it imports, not those of the stand-ins: built against stand-ins of other
# identifiers (in identity/), it refers to those.
set(identity ${CMAKE_CURRENT_BINARY_DIR}/identity)
kvx_ivi_type_library(kvx_identity_driver_typelib IviDriverTypeLib FOLDER ${identity}
  DEFINES IVIDRIVERLIB_LIBID=3A1C0E55-8B27-4F6D-9E40-D2B5A7C61F08)
kvx_ivi_type_library(kvx_identity_fgen_typelib IviFgenTypeLib FOLDER ${identity}
  DEFINES IVIFGENLIB_LIBID=C47D92A0-15E3-4B8C-A6F1-3E09B85D2C74 DEPENDS kvx_identity_driver_typelib)
kvx_korvanix_type_library(${identity} IMPORTS ${identity} DEPENDS kvx_identity_driver_typelib
  kvx_identity_fgen_typelib)
add_custom_target(kvx_identity_type_library ALL DEPENDS ${identity}/Korvanix.tlb)
add_dependencies(kvx_identity_type_library kvx_windows_inputs)
kvx_product_test(korvanix_type_library_identity ${KVX_WINE} ${tools}/check_type_library.exe
  ${identity}/Korvanix.tlb ${KVX_TYPELIB_SYSTEM} ${identity}/IviDriverTypeLib.dll ${identity}/IviFgenTypeLib.dll)

# The product and what checks it, without the test programs: the DLLs, the
# IVI type libraries beside them, the C example and the COM client test
# program (built against the import libraries, run only in the 64-bit build)
# and the checks' inputs (scripts/windows.sh --32 builds this alone).
add_custom_target(windows_product)
add_dependencies(windows_product kvx_korvanix kvx_ivi_typelibs kvx_identity_type_library korvanix_c_example
  korvanix_client_tests)

# ---- tests -----------------------------------------------------------------------------------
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
