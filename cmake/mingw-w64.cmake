# Cross-building the Windows DLLs and programs with mingw-w64 (Debian:
# mingw-w64, mingw-w64-tools), for the processor that the toolchain file
# including this one names in KVX_MINGW_PROCESSOR (x86_64 or i686). The posix
# thread model, since the win32 one has no std::mutex or std::thread. The GCC
# runtime is linked statically, so the DLLs and programs need no MinGW DLL
# beside them.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR ${KVX_MINGW_PROCESSOR})

set(KVX_MINGW_PREFIX ${KVX_MINGW_PROCESSOR}-w64-mingw32)
set(CMAKE_C_COMPILER ${KVX_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KVX_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${KVX_MINGW_PREFIX}-windres)
set(CMAKE_AR ${KVX_MINGW_PREFIX}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${KVX_MINGW_PREFIX}-ranlib CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${KVX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs run under Wine (Debian: wine64; 32-bit programs need wine32 as
# well). The build's own tools run under it too (com/Windows.cmake).
find_program(KVX_WINE NAMES wine wine64)
if(KVX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KVX_WINE})
endif()

# Static runtime; a DLL without export list exports its own symbols only, not
# those of the static runtime libraries it holds.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static-libgcc -static-libstdc++ -static -Wl,--exclude-libs,libgcc.a:libgcc_eh.a:libstdc++.a:libpthread.a:libwinpthread.a")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${CMAKE_SHARED_LINKER_FLAGS_INIT}")
