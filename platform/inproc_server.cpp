// Server libraries named by the registry, loaded on demand and unloaded when
// they can be.
#include "platform/inproc_server.h"

#ifndef _WIN32

#include <mutex>
#include <vector>

#include "platform/cocreate.h"
#include "platform/combase.h"
#include "platform/registry.h"

namespace {

// A server library loaded for a class; one reference held.
struct Server {
    HMODULE module;
    LPFNCANUNLOADNOW canUnloadNow;  // null: never unloaded
};

// Held while a server is loaded and asked for a class object, and while
// CoFreeUnusedLibraries asks and unloads, so that no class object is taken
// from a library between its S_OK and its unloading. Recursive: a server may
// create other classes while it is asked.
std::recursive_mutex& ServersLock()
{
    static std::recursive_mutex lock;
    return lock;
}

std::vector<Server>& Servers()
{
    static std::vector<Server> servers;
    return servers;
}

// The server library loaded for the path (loading it when needed); null with
// the reason in *hr.
HMODULE LoadServer(const kvx::WString& path, HRESULT* hr)
{
    HMODULE module = LoadLibraryW(path.c_str());
    if (!module) {
        *hr = HRESULT_FROM_WIN32(GetLastError());
        return nullptr;
    }
    for (const Server& server : Servers()) {
        if (server.module == module) {
            FreeLibrary(module);  // already held
            *hr = S_OK;
            return module;
        }
    }
    Servers().push_back(
        Server{module, reinterpret_cast<LPFNCANUNLOADNOW>(GetProcAddress(module, "DllCanUnloadNow"))});
    *hr = S_OK;
    return module;
}

}  // namespace

namespace kvx::com {

HRESULT GetRegisteredClassObject(REFCLSID clsid, REFIID riid, void** ppv)
{
    if (!ppv) {
        return E_POINTER;
    }
    *ppv = nullptr;
    const WString key = OLESTR("CLSID\\") + GuidText(clsid) + OLESTR("\\InprocServer32");
    WString path;
    if (registry::QueryString(HKEY_CLASSES_ROOT, key.c_str(), nullptr, &path) != ERROR_SUCCESS || path.empty()) {
        return REGDB_E_CLASSNOTREG;
    }
    std::lock_guard lock(ServersLock());
    HRESULT hr = S_OK;
    HMODULE module = LoadServer(path, &hr);
    if (!module) {
        return hr;
    }
    const auto getClassObject = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(module, "DllGetClassObject"));
    if (!getClassObject) {
        return CO_E_ERRORINDLL;
    }
    hr = getClassObject(clsid, riid, ppv);
    if (FAILED(hr)) {
        *ppv = nullptr;
    }
    return hr;
}

}  // namespace kvx::com

void CoFreeUnusedLibraries()
{
    std::lock_guard lock(ServersLock());
    auto& servers = Servers();
    for (size_t i = 0; i < servers.size();) {
        const Server server = servers[i];
        if (server.canUnloadNow && server.canUnloadNow() == S_OK) {
            servers.erase(servers.begin() + static_cast<std::ptrdiff_t>(i));
            FreeLibrary(server.module);
        } else {
            ++i;
        }
    }
}

void CoFreeUnusedLibrariesEx(DWORD, DWORD) { CoFreeUnusedLibraries(); }

#endif  // _WIN32
