// The contents of a configuration store as plain data, and its file form.
//
// Programs and tests build a store here, write it to a file and point the
// server at the file (server.h); the server reads the file into the same data
// when a client deserializes it.
//
// File form (UTF-8 XML; every element may also hold <Fail> elements, below):
//
//   <IviConfigStore version="1">
//     <HardwareAsset name="Rack" ioResourceDescriptor="PXI0::CARDS"/>
//     <SoftwareModule name="Korvanix">
//       <PhysicalName name="Channel1" rcName="Channel"/>
//       <DataComponent name="Configurable Initial Settings" type="Structure">
//         <DataComponent name="Model" type="String" value="Rk2.57x"/>
//       </DataComponent>
//     </SoftwareModule>
//     <DriverSession name="MyFgen" hardwareAsset="Rack" softwareModule="Korvanix"
//                    simulate="true" driverSetup="Model=Rk2.57x">
//       <VirtualName name="Ch" mapTo="Channel">
//         <VirtualRange min="1" max="2" startingPhysicalIndex="1"/>
//       </VirtualName>
//     </DriverSession>
//   </IviConfigStore>
//
// Session flags are "true", "false", "1" or "0" (cache and rangeCheck default
// to true, the others to false). A data component's type is kept as written;
// its known names compare without regard to case and decide the value's form:
// Integer (32-bit decimal), Real (a decimal number), Boolean (as the flags),
// String and APIReference (text); Structure holds further data components; any
// other type keeps its value as text. Names of sessions, modules and assets
// are unique, and a session's hardwareAsset and softwareModule name one of the
// store's.
//
// <Fail member="Simulate" hresult="0x80004005" text="..."/> makes a call of the
// enclosing object fail with that result and the text as the error object's
// description (a text of its own when none is given): a test aid. Members are
// the names of the object's getters without "get_" ("Simulate", "Name",
// "Value", "VirtualNames", ...); a collection's calls are the getter's name
// and ".Count" or ".Item" ("VirtualNames.Item"); on the store element,
// "GetDriverSession", "DriverSessions", "SoftwareModules", ... .
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text.h"
#include "platform/types.h"

namespace kvx::ivicfg {

struct InjectedFailure {
    HRESULT hr = E_FAIL;
    WString text;  // the error object's description; empty: a text of the server's
};
// Member name to the failure of its calls.
using Failures = std::map<std::string, InjectedFailure>;

enum class ComponentKind { String, Integer, Real, Boolean, Structure, APIReference, Other };

struct DataComponent {
    WString name;
    WString type;                           // as the store gives it
    WString text;                           // String, APIReference and other types
    LONG integer = 0;                       // Integer
    double real = 0.0;                      // Real
    bool boolean = false;                   // Boolean
    std::vector<DataComponent> components;  // Structure
    Failures failures;

    // The kind that the type name gives (compared without regard to case).
    ComponentKind Kind() const;

    static DataComponent String(WString name, WString value);
    static DataComponent Integer(WString name, LONG value);
    static DataComponent Real(WString name, double value);
    static DataComponent Boolean(WString name, bool value);
    static DataComponent Structure(WString name, std::vector<DataComponent> components);
    static DataComponent APIReference(WString name, WString publishedApi);
    // A structure named "Configurable Initial Settings".
    static DataComponent InitialSettings(std::vector<DataComponent> components);
};

struct VirtualRange {
    LONG min = 0;
    LONG max = 0;
    LONG startingPhysicalIndex = 0;
    Failures failures;
};

struct VirtualName {
    WString name;
    WString mapTo;
    std::vector<VirtualRange> ranges;
    Failures failures;
};

struct PhysicalName {
    WString name;
    WString rcName;
    Failures failures;
};

struct HardwareAsset {
    WString name;
    WString ioResourceDescriptor;
    Failures failures;
};

struct SoftwareModule {
    WString name;
    std::vector<PhysicalName> physicalNames;
    std::vector<DataComponent> dataComponents;
    Failures failures;
};

struct DriverSession {
    WString name;
    WString hardwareAsset;   // the name of one of the store's assets; empty: none
    WString softwareModule;  // the name of one of the store's modules; empty: none
    bool cache = true;
    bool interchangeCheck = false;
    bool queryInstrStatus = false;
    bool rangeCheck = true;
    bool recordCoercions = false;
    bool simulate = false;
    WString driverSetup;
    std::vector<VirtualName> virtualNames;
    std::vector<DataComponent> dataComponents;
    Failures failures;
};

struct StoreData {
    std::vector<HardwareAsset> hardwareAssets;
    std::vector<SoftwareModule> softwareModules;
    std::vector<DriverSession> driverSessions;
    Failures failures;  // the store object's calls after loading

    const HardwareAsset* FindHardwareAsset(WStringView name) const;
    const SoftwareModule* FindSoftwareModule(WStringView name) const;
    const DriverSession* FindDriverSession(WStringView name) const;
};

// The driver sessions of a store, one line each: the session's name (the
// logical name), padded, and what it reaches: "simulated instrument" for a
// session that simulates, else its hardware asset's I/O resource descriptor
// and the asset's name, or "no hardware asset".
std::vector<std::string> LogicalNameLines(const StoreData& data);

// Checks the rules of the file form (unique names, references, fail results);
// false with a description of the first fault.
bool ValidateStore(const StoreData& data, WString& error);

// Read and write the file form. A failure gives IVICFG_E_UNREADABLE or
// IVICFG_E_UNWRITABLE with a description (file, line and fault) in error.
HRESULT ParseStore(std::string_view xml, StoreData& data, WString& error);
HRESULT ReadStoreFile(const std::string& path, StoreData& data, WString& error);
HRESULT FormatStore(const StoreData& data, std::string& xml, WString& error);
HRESULT WriteStoreFile(const StoreData& data, const std::string& path, WString& error);

}  // namespace kvx::ivicfg
