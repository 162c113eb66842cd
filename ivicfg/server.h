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

// ---- the registration that every process finds ------------------------------------------
//
// The server installed as the IVI Configuration Server is on Windows: the
// store class registered in the registry as an in-process server
// (HKEY_CLASSES_ROOT\CLSID\{EBC90D48-10D2-4E40-AE35-C993E127B815}\InprocServer32
// naming the server library IviConfigServer.so, threading model "Both") and a
// store file as the master location. Every later process on that registry
// creates the store class through CoCreateInstance and reads that store.
// (A class registered in the process's class table above takes the
// registry's place in that process.)

// The class object of the store class, as the server library's
// DllGetClassObject answers it: CLASS_E_CLASSNOTAVAILABLE for another class.
HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** ppv);

struct Registration {
    WString serverLibrary;           // empty: the store class is not registered
    WString masterLocation;          // empty: none
    WString processDefaultLocation;  // empty: none; else the store that clients read
    // The store clients read: the process-default location, else the master one.
    const WString& StoreLocation() const
    {
        return processDefaultLocation.empty() ? masterLocation : processDefaultLocation;
    }
};

// Reads and checks the store file (a relative path is taken from the current
// folder), then registers serverLibrary for the store class and makes the
// file the master location; a process-default location, which clients would
// read in its place, is removed. The store's contents come into `store`.
// Failures, with the cause in `error` as a clause that names the file:
// IVICFG_E_UNREADABLE (the store file, as ReadStoreFile says; nothing is
// registered), or the registry's HRESULT ("the registry file ... is a
// directory").
HRESULT RegisterStore(WStringView serverLibrary, WStringView storePath, StoreData& store, WString& error);
// Removes the store class's registration and both locations; S_FALSE when
// none of them was there. A failure is the registry's, with the cause in
// `error`.
HRESULT UnregisterStore(WString& error);
// What the registry holds (empty fields for what is missing); a failure is
// the registry's, with the cause in `error`.
HRESULT ReadRegistration(Registration& registration, WString& error);

}  // namespace kvx::ivicfg
