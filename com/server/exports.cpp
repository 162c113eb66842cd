// The exports of the driver library: the COM server entry points and the
// library's resources (registration scripts and type library).
#include "com/module.h"
#include "platform/inproc_server.h"
#include "platform/resource.h"
#include "resources/server_resources.h"

namespace {

using namespace kvx::resources;

const kvx::ModuleResource kResources[] = {
    {OLESTR("TYPELIB"), 0, kTypeLibId, kResourceLanguage, kTypeLibrary, sizeof(kTypeLibrary) - 1},
    {OLESTR("REGISTRY"), 0, kAppIdScriptId, kResourceLanguage, kAppIdScript, sizeof(kAppIdScript) - 1},
    {OLESTR("REGISTRY"), 0, kClassScriptId, kResourceLanguage, kClassScript, sizeof(kClassScript) - 1},
};

}  // namespace

KVX_MODULE_RESOURCES(kResources)

BOOL WINAPI DllMain(HINSTANCE, DWORD fdwReason, LPVOID)
{
    if (fdwReason == DLL_PROCESS_ATTACH) {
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

HRESULT STDAPICALLTYPE DllInstall(BOOL bInstall, LPCWSTR)
{
    return kvx::com::Module().Install(bInstall, kvx::ThisModule());
}
