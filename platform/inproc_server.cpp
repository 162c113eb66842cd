// Server libraries named by the registry, loaded on demand and unloaded when
// they can be.
#include "platform/inproc_server.h"

#ifndef _WIN32

#include <chrono>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/cocreate.h"
#include "platform/combase.h"
#include "platform/registry.h"

namespace {

using SteadyClock = std::chrono::steady_clock;

// The delay of CoFreeUnusedLibraries and of INFINITE, as on Windows.
constexpr DWORD kDefaultUnloadDelay = 10 * 60 * 1000;

// A server library loaded for a class; one reference held.
struct Server {
    HMODULE module;
    LPFNCANUNLOADNOW canUnloadNow;  // null: never unloaded
    // Set while the library is a candidate for unloading: it may go once it
    // answers S_OK again at or after this time.
    std::optional<SteadyClock::time_point> unloadableFrom;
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
    for (Server& server : Servers()) {
        if (server.module == module) {
            FreeLibrary(module);            // already held
            server.unloadableFrom.reset();  // in use again
            *hr = S_OK;
            return module;
        }
    }
    Servers().push_back(Server{module, reinterpret_cast<LPFNCANUNLOADNOW>(GetProcAddress(module, "DllCanUnloadNow")),
                               std::nullopt});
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

void CoFreeUnusedLibraries() { CoFreeUnusedLibrariesEx(INFINITE, 0); }

void CoFreeUnusedLibrariesEx(DWORD dwUnloadDelay, DWORD)
{
    const DWORD delay = dwUnloadDelay == INFINITE                        ? kDefaultUnloadDelay
                        : dwUnloadDelay < kvx::com::kShortestUnloadDelay ? kvx::com::kShortestUnloadDelay
                                                                         : dwUnloadDelay;
    std::lock_guard lock(ServersLock());
    const SteadyClock::time_point now = SteadyClock::now();
    auto& servers = Servers();
    for (size_t i = 0; i < servers.size();) {
        Server& server = servers[i];
        if (!server.canUnloadNow || server.canUnloadNow() != S_OK) {
            server.unloadableFrom.reset();
            ++i;
        } else if (!server.unloadableFrom) {
            server.unloadableFrom = now + std::chrono::milliseconds(delay);
            ++i;
        } else if (now < *server.unloadableFrom) {
            ++i;
        } else {
            const HMODULE module = server.module;
            servers.erase(servers.begin() + static_cast<std::ptrdiff_t>(i));
            FreeLibrary(module);
        }
    }
}

#endif  // _WIN32
