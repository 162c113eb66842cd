// The exports of the driver library: the COM server entry points. Its
// resources are in resources.cpp.
#include "com/module.h"
#include "platform/inproc_server.h"

// Forwards the COM entry points to the one Module() object, passing this library's own handle
// where registration needs its path and resources.
BOOL WINAPI DllMain(HINSTANCE, DWORD fdwReason, LPVOID)
{
    if (fdwReason == DLL_PROCESS_ATTACH) {
        // FALSE on process attach makes the load fail, so callers never reach the other exports
        // without the module lock.
        return kvx::com::Module().Initialized() ? TRUE : FALSE;
    }
    return TRUE;
}

HRESULT STDAPICALLTYPE DllCanUnloadNow() { return kvx::com::Module().CanUnloadNow(); }

HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv)
{
    return kvx::com::Module().GetClassObject(rclsid, riid, ppv);
}

HRESULT STDAPICALLTYPE DllRegisterServer() { return kvx::com::Module().RegisterServer(kvx::ThisModule()); }

HRESULT STDAPICALLTYPE DllUnregisterServer() { return kvx::com::Module().UnregisterServer(kvx::ThisModule()); }

// The command-line string is ignored; bInstall alone picks registration or unregistration.
HRESULT STDAPICALLTYPE DllInstall(BOOL bInstall, LPCWSTR)
{
    return kvx::com::Module().Install(bInstall, kvx::ThisModule());
}
