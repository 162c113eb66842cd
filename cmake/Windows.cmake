# The Windows configuration of the build, cross-compiled with mingw-w64 and run
# under Wine (scripts/windows.sh drives it):
# - GoogleTest is built from its sources (Debian: googletest, /usr/src/googletest);
# - RE2 is found under KVX_RE2_ROOT (built for the target by scripts/windows.sh);
# - the stand-ins of the system's COM, OLE and registry libraries are not
#   built: the system headers and ole32, oleaut32 and advapi32 serve instead;
# - each test executable is one ctest, run once under the emulator (a Wine
#   process costs a fraction of a second, too much for one per test).
set(KVX_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources")
set(KVX_RE2_ROOT "" CACHE PATH "RE2 built for the target (include/ and lib/)")
if(KVX_RE2_ROOT)
  list(APPEND CMAKE_FIND_ROOT_PATH ${KVX_RE2_ROOT})
endif()

# GoogleTest keeps its own warning flags, not the project's -Werror set.
get_directory_property(kvx_saved_options COMPILE_OPTIONS)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "")
set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(${KVX_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
set_directory_properties(PROPERTIES COMPILE_OPTIONS "${kvx_saved_options}")

# The system's COM runtime, for every library and program.
link_libraries(ole32 oleaut32 advapi32 uuid)
# UNICODE names (CreateFileW, ...) and no min/max macros from windows.h.
add_compile_definitions(UNICODE _UNICODE NOMINMAX _WIN32_WINNT=0x0A00)

# Programs and DLLs side by side, so that each program finds the DLLs it imports.
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# Tests that do not pass under Wine yet, left out of the Windows run only (the
# native run keeps them all), with the reason. kvx_add_gtest reads this table.
set(KVX_WINE_PENDING
  # The stand-ins' own behaviour where Wine's kernel32 and text conversions
  # answer differently (sizes asked for, page-granular regions), and the C
  # runtime's reading of TZ rules.
  "platform_tests|ClockTest.FormatsLocalTime:Text.MultiByteToWideCharSizes:Text.WideCharToMultiByteSizes:VirtualMemory.BlocksArePageAlignedZeroFilledAndWritable:VirtualMemory.RefusesOtherForms"
  # Expected paths are written with '/'; Windows paths use '\'. The two sink
  # tests: the component-category manager, as above.
  "trace_tests|TraceTest.DefaultNameUsesTheBaseNameAndTheStartTime:TraceTest.FindsTheStyleSheetFolder:TraceTest.MakesDefaultFileNamesFromTheLocalTime:TraceTest.MakesStyleSheetPaths:TraceTest.MakesTraceFileNames:TraceTest.ResolvesAndReferencesTheStyleSheet:TraceTest.StyleSheetFolderWithoutRootIsRelative:TraceTest.StyleSheetReferenceIsEscaped:TraceTest.StyleSheetRootOfAnotherTypeCountsAsMissing:TraceSinkTest.ClassesAreFetchedInBatchesAndEachMadeOnce:TraceSinkTest.SinkThatReplacesTheSinksDuringItsCallLeavesTheOthersCalled"
  # Wine's ole32 (ProgIDFromCLSID, the component-category manager) reads
  # HKEY_CLASSES_ROOT past the test's redirected key.
  # The driver's trace-sink tests register their sink class in the redirected
  # key too.
  "framework_tests|ErrorReporterTest.SourceIsRegisteredProgId:TraceSinksTest.*:Failures/UnreachableSinksTest.*"
  # _putenv_s with an empty value removes the variable: on Windows it cannot
  # be set and empty.
  "vcrd_tests|Environment/NoCardSetTest.OneSentenceNamesTheVariableTheFileAndTheCause/Empty"
  # The C runtime prints a NaN without its sign.
  "io_tests|Numbers/RangeTest.ReportsWhatDoesNotFit/ShortNaN"
  # Counts pieces skipped after a failure, which depends on thread timing.
  "generator_tests|WorkerPoolTest.TheFirstExceptionIsRethrownAfterThePiecesEnd")

# kvx_stdcall_exports(TARGET): a DLL that exports __stdcall functions (the
# calling convention of COM and IVI-C on 32-bit Windows, whose symbols carry
# the size of their arguments: _Korvanix_init@16) exports them under their
# plain names, as the system's DLLs and IVI-C drivers do, and its import
# library still resolves the decorated names that callers compiled from the
# declarations refer to. ld strips the suffixes from the export table
# (--kill-at), but from its import library as well; so the import library is
# written again by dlltool, from the decorated names of the module-definition
# file ld writes (cmake/StdcallImportLibrary.cmake). 64-bit Windows has one
# calling convention and no suffixes: nothing to do there.
function(kvx_stdcall_exports target)
  if(NOT CMAKE_SIZEOF_VOID_P EQUAL 4)
    return()
  endif()
  find_program(KVX_DLLTOOL NAMES ${KVX_MINGW_PREFIX}-dlltool REQUIRED)
  set(def ${CMAKE_CURRENT_BINARY_DIR}/${target}_exports.def)
  target_link_options(${target} PRIVATE -Wl,--kill-at,--enable-stdcall-fixup,--output-def,${def})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DDLLTOOL=${KVX_DLLTOOL} -DDEF=${def} -DDLL=$<TARGET_FILE_NAME:${target}>
      -DIMPORT_LIBRARY=$<TARGET_LINKER_FILE:${target}> -P ${CMAKE_SOURCE_DIR}/cmake/StdcallImportLibrary.cmake
    VERBATIM)
endfunction()
