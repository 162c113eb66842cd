// In-process servers: the exports that a server library defines, and the
// servers that the registry names.
//
// A class whose HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32 default value
// names a library is served by that library: CoCreateInstance and
// CoGetClassObject (cocreate.h) load it with LoadLibraryW and call its
// DllGetClassObject. The library stays loaded until CoFreeUnusedLibraries or
// CoFreeUnusedLibrariesEx unloads it (cocreate.h: after two S_OK answers of
// its DllCanUnloadNow separated by the unload delay; a library without
// DllCanUnloadNow stays loaded).
#pragma once

#include "platform/libloader.h"
#include "platform/types.h"

#ifndef _WIN32

#define CO_E_ERRORINDLL _HRESULT_TYPEDEF_(0x800401F9L)

using LPFNGETCLASSOBJECT = HRESULT(STDAPICALLTYPE*)(REFCLSID, REFIID, LPVOID*);
using LPFNCANUNLOADNOW = HRESULT(STDAPICALLTYPE*)();

// The exports of a server library; each server defines those it offers.
extern "C" {
KVX_EXPORT BOOL WINAPI DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved);
KVX_EXPORT HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
KVX_EXPORT HRESULT STDAPICALLTYPE DllCanUnloadNow();
KVX_EXPORT HRESULT STDAPICALLTYPE DllRegisterServer();
KVX_EXPORT HRESULT STDAPICALLTYPE DllUnregisterServer();
KVX_EXPORT HRESULT STDAPICALLTYPE DllInstall(BOOL bInstall, LPCWSTR pszCmdLine);
}

namespace kvx::com {

// The class object of the class's registered in-process server, asked for
// riid (*ppv null on failure): REGDB_E_CLASSNOTREG when the registry names no
// server library; HRESULT_FROM_WIN32 of LoadLibraryW's error when the library
// cannot be loaded; CO_E_ERRORINDLL when it has no DllGetClassObject; else
// the result of its DllGetClassObject.
HRESULT GetRegisteredClassObject(REFCLSID clsid, REFIID riid, void** ppv);

}  // namespace kvx::com

#else

#include <olectl.h>

// The system headers declare the other exports of a server library.
extern "C" HRESULT STDAPICALLTYPE DllInstall(BOOL bInstall, LPCWSTR pszCmdLine);

#endif  // _WIN32
