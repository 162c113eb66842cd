// Loading libraries at run time: LoadLibraryW, FreeLibrary, GetProcAddress,
// the handle and file name of a loaded module, and the calling thread's
// last-error code.
//
// Elsewhere than on Windows a module handle (HMODULE) is the handle of the
// system's dynamic loader; the handle of the program itself is
// GetModuleHandleW(nullptr). As on Windows:
// - LoadLibraryW of a library that is already loaded hands out the same
//   handle again with one more reference; FreeLibrary drops one; the library
//   is unloaded with its last reference.
// - When LoadLibraryW brings a library into the process, it calls the
//   library's own exported DllMain (if it has one) with DLL_PROCESS_ATTACH;
//   a FALSE answer unloads it again and LoadLibraryW fails with
//   ERROR_DLL_INIT_FAILED. Before the last FreeLibrary of such a library
//   unloads it, DllMain is called with DLL_PROCESS_DETACH. There are no
//   thread notifications. Libraries that came into the process otherwise (a
//   program's link-time dependencies) get no DllMain calls.
// - GetProcAddress finds only the module's own exports, not those of the
//   libraries it depends on.
// A relative path that contains a folder is taken from the current folder; a
// bare file name is looked for along the loader's search path.
#pragma once

#include "platform/types.h"

// Marks a function or object that a library exports whatever visibility it
// is built with (a declaration with the mark exports the later definition).
#ifdef _WIN32
#define KVX_EXPORT
#else
#define KVX_EXPORT __attribute__((visibility("default")))
#endif

#ifndef _WIN32

struct HINSTANCE__;
using HINSTANCE = HINSTANCE__*;
using HMODULE = HINSTANCE;
// A procedure of unknown type; cast it to the procedure's type before calling.
using FARPROC = void (*)();

#define MAX_PATH 260

#define DLL_PROCESS_DETACH 0
#define DLL_PROCESS_ATTACH 1
#define DLL_THREAD_ATTACH 2
#define DLL_THREAD_DETACH 3

#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004

#ifndef ERROR_INSUFFICIENT_BUFFER
#define ERROR_INSUFFICIENT_BUFFER 122L
#endif
#ifndef ERROR_MOD_NOT_FOUND
#define ERROR_MOD_NOT_FOUND 126L
#endif
#ifndef ERROR_PROC_NOT_FOUND
#define ERROR_PROC_NOT_FOUND 127L
#endif
#ifndef ERROR_BAD_EXE_FORMAT
#define ERROR_BAD_EXE_FORMAT 193L
#endif
#ifndef ERROR_DLL_INIT_FAILED
#define ERROR_DLL_INIT_FAILED 1114L
#endif

// The calling thread's last-error code (0 until a call sets it).
DWORD GetLastError();
void SetLastError(DWORD dwErrCode);

// Loads the library (or adds a reference to it). Null on failure, with the
// last error ERROR_MOD_NOT_FOUND (no such library), ERROR_BAD_EXE_FORMAT (the
// file is not a library of this system), ERROR_DLL_INIT_FAILED (DllMain
// refused) or ERROR_INVALID_PARAMETER (null or empty name).
HMODULE LoadLibraryW(LPCWSTR lpLibFileName);
// Drops one reference; FALSE with ERROR_INVALID_HANDLE for a null handle.
BOOL FreeLibrary(HMODULE hLibModule);
// The module's own export of that name; null with ERROR_PROC_NOT_FOUND.
// A null module is the program.
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
// The handle of a module already loaded, without a reference: null names the
// program; else null with ERROR_MOD_NOT_FOUND when it is not loaded.
HMODULE GetModuleHandleW(LPCWSTR lpModuleName);
// The same with flags: GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS takes
// lpModuleName as an address inside the module wanted;
// GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT hands out the handle without a
// reference (else FreeLibrary must drop the one added).
BOOL GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule);
// The full path of the module's file (null: the program). Returns the number
// of characters written without the terminator; a path that does not fit is
// cut to nSize - 1 characters and terminated, the call returns nSize and the
// last error is ERROR_INSUFFICIENT_BUFFER. The handle must be one of a module
// that is loaded.
DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize);

#endif  // _WIN32

namespace kvx {
namespace {  // each module gets its own copy: the address tells the module

[[maybe_unused]] const char kThisModuleAnchor = 0;

// The handle of the library or program whose code calls this (no reference
// is added).
[[maybe_unused]] HMODULE ThisModule()
{
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&kThisModuleAnchor), &module);
    return module;
}

}  // namespace
}  // namespace kvx
