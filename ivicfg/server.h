// The configuration server: registration of the store class, and the
// registry values that locate the store.
//
// The store class (CLSID_IviConfigStore) is created through CoCreateInstance
// once RegisterServer has put it into the process's class table; until then,
// and after UnregisterServer, creation fails with REGDB_E_CLASSNOTREG: the
// server is not installed.
//
// A store object starts empty; its clients deserialize it from a location,
// usually the process-default location and, when that is empty, the master
// location. Both come from the registry:
//   HKEY_CURRENT_USER\SOFTWARE\IVI Foundation\IviConfigurationServer,
//     value "ProcessDefaultLocation" (missing: empty)
//   HKEY_LOCAL_MACHINE\SOFTWARE\IVI Foundation\IviConfigurationServer,
//     value "MasterLocation" (missing: IVICFG_E_NO_LOCATION)
// A location is the path of a store file (store_data.h).
#pragma once

#include <utility>

#include "ivicfg/ivicfg.h"
#include "ivicfg/store_data.h"
#include "platform/text.h"

namespace kvx::ivicfg {

inline constexpr OLECHAR kServerKey[] = OLESTR("SOFTWARE\\IVI Foundation\\IviConfigurationServer");
inline constexpr OLECHAR kProcessDefaultLocationValue[] = OLESTR("ProcessDefaultLocation");
inline constexpr OLECHAR kMasterLocationValue[] = OLESTR("MasterLocation");

struct ServerOptions {
    // Failures of the store objects created while registered, by member:
    // "Create" (the class factory's CreateInstance), "Run" (OleRun),
    // "StoreInterface" (QueryInterface for IIviConfigStore answers
    // E_NOINTERFACE whatever result is given), "ProcessDefaultLocation",
    // "MasterLocation", "Deserialize", "Serialize", "GetDriverSession",
    // "DriverSessions", "SoftwareModules", "HardwareAssets" and their ".Count"
    // and ".Item". A store file's own <Fail> elements add to these.
    Failures failures;
};

// Registers the store class (replacing an earlier registration and its
// options) or removes it. UnregisterServer answers S_FALSE when the class was
// not registered. Objects created before stay usable.
HRESULT RegisterServer(ServerOptions options = {});
HRESULT UnregisterServer();

// Registers the server for the object's lifetime.
class ScopedServer {
public:
    explicit ScopedServer(ServerOptions options = {}) { RegisterServer(std::move(options)); }
    ~ScopedServer() { UnregisterServer(); }
    ScopedServer(const ScopedServer&) = delete;
    ScopedServer& operator=(const ScopedServer&) = delete;
};

// Write the two locations into the registry; an empty path removes the value.
// Win32 error codes (ERROR_SUCCESS).
LONG SetProcessDefaultLocation(WStringView path);
LONG SetMasterLocation(WStringView path);

}  // namespace kvx::ivicfg
