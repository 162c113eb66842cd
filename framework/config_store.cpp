// Loading the driver's configuration from the IVI Configuration Store.
//
// Only a configuration server that is not installed means "no store". An
// installed store that cannot be opened or read, and a look-up (driver
// session, software module, initial settings) that fails for another reason
// than "not found", are reported as message 2 with the store's own text as
// the detail: a session that asks for simulation must not end up opening the
// instrument because its store could not be read. Failures while reading an
// object that was found pass through with the store's HRESULT and the error
// object the store left.
#include <cinttypes>
#include <cstdint>
#include <cstdio>

#include "framework/driver.h"
#include "framework/error_reporter.h"
#include "framework/model_table.h"
#include "ivicfg/ivicfg.h"
#include "platform/cocreate.h"
#include "platform/errorinfo.h"

namespace kvx {

using ivicfg::IIviConfigStore;
using ivicfg::IIviDataComponent;
using ivicfg::IIviDataComponentCollection;
using ivicfg::IIviDriverSession;
using ivicfg::IIviSoftwareModule;
using ivicfg::IIviStructure;

namespace {

constexpr OLECHAR kInitialSettingsName[] = OLESTR("Configurable Initial Settings");
constexpr OLECHAR kModuleNotLoaded[] = OLESTR("Software module could not be loaded from the IVI Configuration Store.");
constexpr OLECHAR kModelSetting[] = OLESTR("model");

// The answer of object creation when the configuration server is not installed.
constexpr HRESULT kServerNotInstalled = REGDB_E_CLASSNOTREG;

// The most names that the virtual-name ranges of one session may expand to.
constexpr std::int64_t kMaxVirtualNames = 65536;

// ---- store calls ------------------------------------------------------------------

Variant PositionIndex(VARTYPE vt, LONG position)
{
    // Callers count positions from 1. They index a structure's data components with VT_INT, but
    // virtual names, ranges and physical names with VT_I4.
    Variant index;
    index.get().vt = vt;
    if (vt == VT_INT) {
        index.get().intVal = position;
    } else {
        index.get().lVal = position;
    }
    return index;
}

Variant NameIndex(WStringView name)
{
    Variant index;
    // The type is set only once the string exists, so a failed allocation does not produce a
    // VT_BSTR index with a null string.
    index.get().bstrVal = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
    if (index.get().bstrVal) {
        index.get().vt = VT_BSTR;
    }
    return index;
}

// The thread's error object, taken: its description trimmed, empty when none.
WString TakeErrorText() { return TrimWideSpace(TakePendingErrorDescription()); }

// Clears the thread's error object after an expected failure, so that a later report does not pick
// up its text as the detail.
void DiscardErrorObject() { SetErrorInfo(0, nullptr); }

// A text for a store failure that left no text of its own.
WString FailureText(HRESULT hr)
{
    char text[80];
    std::snprintf(text, sizeof(text), "The IVI Configuration Store failed with 0x%08" PRIX32 ".",
                  static_cast<std::uint32_t>(hr));
    return ToWide(text);
}

// One look-up by name or position: "not found" gives S_OK and a null item.
template <class T>
HRESULT LookUp(ivicfg::IIviCollection<T>* collection, const Variant& index, ComPtr<T>& item)
{
    const HRESULT hr = collection->get_Item(index.get(), item.Out());
    // Absence is an answer here, not an error: the caller tests item for null and sees a failed
    // HRESULT only for other causes.
    if (hr == ivicfg::IVICFG_E_NOT_FOUND) {
        item.Reset();
        DiscardErrorObject();
        return S_OK;
    }
    return hr;
}

// Reads a component's typed value through the interface Itf.
template <class Itf, class Value>
HRESULT ReadTyped(IIviDataComponent* component, Value& value)
{
    // A component that names a type but lacks the matching interface fails here, and that failure
    // ends the loading of the settings.
    ComPtr<Itf> typed;
    KVX_RETURN_IF_FAILED(component->QueryInterface(kIidOf<Itf>, typed.OutVoid()));
    return typed->get_Value(&value);
}

HRESULT ReadStringSetting(IIviDataComponent* component, Variant& setting)
{
    Bstr value;
    KVX_RETURN_IF_FAILED(ReadTyped<ivicfg::IIviString>(component, *value.Out()));
    setting.get().vt = VT_BSTR;
    // A null BSTR from the store is held as an allocated empty string. Detach hands the string
    // over to the variant, so value no longer frees it.
    setting.get().bstrVal = value.get() ? value.Detach() : SysAllocString(OLESTR(""));
    return S_OK;
}

HRESULT ReadIntegerSetting(IIviDataComponent* component, Variant& setting)
{
    LONG value = 0;
    KVX_RETURN_IF_FAILED(ReadTyped<ivicfg::IIviInteger>(component, value));
    setting.get().vt = VT_I4;
    setting.get().lVal = value;
    return S_OK;
}

HRESULT ReadRealSetting(IIviDataComponent* component, Variant& setting)
{
    DOUBLE value = 0;
    KVX_RETURN_IF_FAILED(ReadTyped<ivicfg::IIviReal>(component, value));
    setting.get().vt = VT_R8;
    setting.get().dblVal = value;
    return S_OK;
}

// Booleans are held as VT_I2 -1 or 0.
HRESULT ReadBooleanSetting(IIviDataComponent* component, Variant& setting)
{
    VARIANT_BOOL value = VARIANT_FALSE;
    KVX_RETURN_IF_FAILED(ReadTyped<ivicfg::IIviBoolean>(component, value));
    setting.get().vt = VT_I2;
    setting.get().iVal = value ? SHORT{-1} : SHORT{0};
    return S_OK;
}

// The types of configurable initial settings and how each is stored; a type
// without a reader, or one missing here, is skipped.
struct SettingType {
    // Compared without regard to case.
    const OLECHAR* name;
    // Null for a type that is known but not loaded; LoadConfigurableInitialSettings tests this
    // before calling.
    HRESULT (*read)(IIviDataComponent* component, Variant& setting);
};
constexpr SettingType kSettingTypes[] = {
    {OLESTR("String"), ReadStringSetting},   {OLESTR("Integer"), ReadIntegerSetting}, {OLESTR("Real"), ReadRealSetting},
    {OLESTR("Boolean"), ReadBooleanSetting}, {OLESTR("Structure"), nullptr},          {OLESTR("APIReference"), nullptr},
};

const SettingType* FindSettingType(WStringView typeName)
{
    for (const SettingType& type : kSettingTypes) {
        if (EqualsNoCase(typeName, type.name)) {
            return &type;
        }
    }
    return nullptr;
}

// "%s%d" of name and number.
WString Numbered(WStringView name, std::int64_t number)
{
    char digits[24];
    // The longest 64-bit number, with its sign, takes 20 characters and a terminator, so 24 are
    // enough.
    std::snprintf(digits, sizeof(digits), "%" PRId64, number);
    return WString(name) + ToWide(digits);
}

// The session's six flags in their order.
struct SessionFlag {
    // Pairs a getter of the store's session with the member it fills, so LoadDriverConfiguration
    // can read the flags in one loop.
    HRESULT (STDMETHODCALLTYPE IIviDriverSession::*get)(VARIANT_BOOL*);
    bool InherentFlags::*flag;
};
constexpr SessionFlag kSessionFlags[] = {
    {&IIviDriverSession::get_Cache, &InherentFlags::cache},
    {&IIviDriverSession::get_InterchangeCheck, &InherentFlags::interchangeCheck},
    {&IIviDriverSession::get_QueryInstrStatus, &InherentFlags::queryInstrumentStatus},
    {&IIviDriverSession::get_RangeCheck, &InherentFlags::rangeCheck},
    {&IIviDriverSession::get_RecordCoercions, &InherentFlags::recordCoercions},
    {&IIviDriverSession::get_Simulate, &InherentFlags::simulate},
};

}  // namespace

// Wraps store calls whose failure passes through unchanged. It only records in configStoreFailed_
// that the store was the cause; a success leaves an earlier mark in place, and the error object is
// not touched.
HRESULT CDriver::FromStore(HRESULT hr)
{
    if (FAILED(hr)) {
        configStoreFailed_ = true;
    }
    return hr;
}

// The counterpart of FromStore for failures that are reported as a message. The caller gets the
// reporter's HRESULT, not hr; hr shows up only in the fallback text, used when the store left no
// description or a blank one.
HRESULT CDriver::ReportConfigStoreFailure(HRESULT hr)
{
    configStoreFailed_ = true;
    WString detail = TakeErrorText();
    if (detail.empty()) {
        detail = FailureText(hr);
    }
    return GetErrorReporter()->ReportUnrecoverableFailure(detail);
}

// S_OK gives a store that has been read, S_FALSE means that no configuration server is installed
// and leaves store null, and a failure has already been reported. Callers must tell S_FALSE from
// S_OK, since both pass a SUCCEEDED test.
HRESULT CDriver::OpenConfigStore(ComPtr<IIviConfigStore>& store)
{
    store.Reset();
    configStoreLocation_.clear();
    // An error object left by earlier work on this thread would otherwise be reported as the
    // store's own text.
    DiscardErrorObject();
    ComPtr<IUnknown> object;
    HRESULT hr = CoCreateInstance(ivicfg::CLSID_IviConfigStore, nullptr, CLSCTX_ALL, IID_IUnknown, object.OutVoid());
    if (hr == kServerNotInstalled) {
        DiscardErrorObject();
        return S_FALSE;
    }
    if (SUCCEEDED(hr)) {
        // Puts the object into the running state before its store interface is asked for. From
        // here on each step runs only if the one before succeeded, so hr keeps the first failure.
        hr = OleRun(object.get());
    }
    if (SUCCEEDED(hr)) {
        hr = object->QueryInterface(ivicfg::IID_IIviConfigStore, store.OutVoid());
    }
    Bstr location;
    if (SUCCEEDED(hr)) {
        hr = store->get_ProcessDefaultLocation(location.Out());
    }
    // The process default location takes precedence; the master location is used only when the
    // former is empty.
    if (SUCCEEDED(hr) && location.Empty()) {
        hr = store->get_MasterLocation(location.Out());
    }
    if (SUCCEEDED(hr)) {
        hr = store->Deserialize(location);
    }
    if (FAILED(hr)) {
        // The interface may already have been obtained when Deserialize fails, so it is dropped:
        // the caller must not get a store whose content was not read.
        store.Reset();
        return ReportConfigStoreFailure(hr);
    }
    // Set only after a successful read; it was cleared at the start, so after a failure it is
    // empty rather than left from an earlier store.
    configStoreLocation_ = location.Str();
    return S_OK;
}

// S_OK with a null session means that the store has no session of this name.
// LoadStoreConfiguration relies on this to treat the name as a resource descriptor instead. Null
// arguments give E_INVALIDARG without a report.
HRESULT CDriver::GetDriverSession(IIviConfigStore* store, BSTR name, ComPtr<IIviDriverSession>& session)
{
    session.Reset();
    if (!store || !name) {
        return E_INVALIDARG;
    }
    const HRESULT hr = store->GetDriverSession(name, session.Out());
    if (hr == ivicfg::IVICFG_E_NOT_FOUND) {
        session.Reset();
        DiscardErrorObject();
        return S_OK;
    }
    return FAILED(hr) ? ReportConfigStoreFailure(hr) : S_OK;
}

HRESULT CDriver::GetSoftwareModule(IIviConfigStore* store, WStringView name, ComPtr<IIviSoftwareModule>& module)
{
    module.Reset();
    if (!store) {
        return E_INVALIDARG;
    }
    ComPtr<ivicfg::IIviSoftwareModuleCollection> modules;
    HRESULT hr = store->get_SoftwareModules(modules.Out());
    if (SUCCEEDED(hr)) {
        // As in GetDriverSession, a missing module is S_OK with a null pointer; failing to get the
        // collection at all is reported like a failed look-up.
        hr = LookUp(modules.get(), NameIndex(name), module);
    }
    return FAILED(hr) ? ReportConfigStoreFailure(hr) : S_OK;
}

// The name is tried first as a driver session. If there is one, the name is kept as the logical
// name and the configuration comes from the session. Otherwise it is the resource descriptor
// itself, and the initial settings come from the software module named after the driver. On both
// paths the option string is processed after the stored settings, so what it sets is applied last.
HRESULT CDriver::LoadStoreConfiguration(IIviConfigStore* store, WStringView resourceName, WStringView optionString)
{
    const Bstr name(resourceName);
    if (!name.get()) {
        return E_OUTOFMEMORY;
    }
    ComPtr<IIviDriverSession> session;
    KVX_RETURN_IF_FAILED(GetDriverSession(store, name, session));
    ComPtr<IIviSoftwareModule> module;
    if (session) {
        logicalName_ = WString(resourceName);
        KVX_RETURN_IF_FAILED(LoadDriverConfiguration(session.get()));
        KVX_RETURN_IF_FAILED(LoadConfigurableInitialSettings(session.get()));
        KVX_RETURN_IF_FAILED(ProcessOptionString(optionString));
        KVX_RETURN_IF_FAILED(FromStore(session->get_SoftwareModule(module.Out())));
        // A session without a software module is accepted and just loads no physical names.
        return module ? LoadModulePhysicalNames(module.get()) : S_OK;
    }
    ioResourceDescriptor_ = WString(resourceName);
    KVX_RETURN_IF_FAILED(GetSoftwareModule(store, identity_.driverName, module));
    // Without a session the module is the only source of settings, so here its absence is an
    // error.
    if (!module) {
        return GetErrorReporter()->ReportUnrecoverableFailure(kModuleNotLoaded);
    }
    KVX_RETURN_IF_FAILED(LoadConfigurableInitialSettings(module.get()));
    KVX_RETURN_IF_FAILED(ProcessOptionString(optionString));
    return LoadModulePhysicalNames(module.get());
}

HRESULT CDriver::LoadDriverConfiguration(IIviDriverSession* session)
{
    if (!session) {
        return ReportInvalidValue(OLESTR("LoadDriverConfiguration"), OLESTR("pDriverSession"), LONG{0});
    }
    KVX_RETURN_IF_FAILED(LoadVirtualNames(session));

    // Cleared first, so a session without a hardware asset ends with an empty descriptor, not an
    // earlier one.
    ioResourceDescriptor_.clear();
    ComPtr<ivicfg::IIviHardwareAsset> asset;
    KVX_RETURN_IF_FAILED(FromStore(session->get_HardwareAsset(asset.Out())));
    if (asset) {
        Bstr descriptor;
        KVX_RETURN_IF_FAILED(FromStore(asset->get_IOResourceDescriptor(descriptor.Out())));
        ioResourceDescriptor_ = descriptor.Str();
    }

    // A failed getter ends the load at once; flags read before it keep their new values.
    for (const SessionFlag& f : kSessionFlags) {
        VARIANT_BOOL value = VARIANT_FALSE;
        KVX_RETURN_IF_FAILED(FromStore((session->*f.get)(&value)));
        flags_.*f.flag = value != VARIANT_FALSE;
    }

    Bstr driverSetup;
    KVX_RETURN_IF_FAILED(FromStore(session->get_DriverSetup(driverSetup.Out())));
    return ProcessDriverSetup(driverSetup.View());
}

// Fills two maps in opposite directions. Keys are lower case for look-ups, while values keep the
// store's spelling. If two virtual names map to one physical name, both stay in
// virtualToPhysical_, but physicalToVirtual_ holds only the later one.
HRESULT CDriver::LoadVirtualNames(IIviDriverSession* session)
{
    if (!session) {
        return ReportInvalidValue(OLESTR("LoadVirtualNames"), OLESTR("pDriverSession"), LONG{0});
    }
    virtualToPhysical_.RemoveAll();
    physicalToVirtual_.RemoveAll();
    ComPtr<ivicfg::IIviVirtualNameCollection> names;
    KVX_RETURN_IF_FAILED(FromStore(session->get_VirtualNames(names.Out())));
    LONG count = 0;
    KVX_RETURN_IF_FAILED(FromStore(names->get_Count(&count)));
    // Counts across all virtual names of the session, so many small ranges meet the same limit as
    // one large range.
    std::int64_t expanded = 0;
    for (LONG i = 1; i <= count; ++i) {
        ComPtr<ivicfg::IIviVirtualName> virtualName;
        KVX_RETURN_IF_FAILED(FromStore(names->get_Item(PositionIndex(VT_I4, i).get(), virtualName.Out())));
        Bstr name;
        Bstr mapTo;
        ComPtr<ivicfg::IIviVirtualRangeCollection> ranges;
        KVX_RETURN_IF_FAILED(FromStore(virtualName->get_Name(name.Out())));
        KVX_RETURN_IF_FAILED(FromStore(virtualName->get_MapTo(mapTo.Out())));
        KVX_RETURN_IF_FAILED(FromStore(virtualName->get_VirtualRanges(ranges.Out())));
        LONG rangeCount = 0;
        KVX_RETURN_IF_FAILED(FromStore(ranges->get_Count(&rangeCount)));
        // A name without ranges stands for itself and maps to mapTo with no number added. Such
        // names do not count towards the limit.
        if (rangeCount <= 0) {
            virtualToPhysical_.SetAt(ToLower(name.View()), mapTo.Str());
            physicalToVirtual_.SetAt(ToLower(mapTo.View()), name.Str());
            continue;
        }
        for (LONG r = 1; r <= rangeCount; ++r) {
            ComPtr<ivicfg::IIviVirtualRange> range;
            KVX_RETURN_IF_FAILED(FromStore(ranges->get_Item(PositionIndex(VT_I4, r).get(), range.Out())));
            // The bounds are read once; the counters are wide enough that no
            // pair of 32-bit bounds can overflow them.
            LONG min = 0;
            LONG max = 0;
            LONG start = 0;
            KVX_RETURN_IF_FAILED(FromStore(range->get_Min(&min)));
            KVX_RETURN_IF_FAILED(FromStore(range->get_Max(&max)));
            KVX_RETURN_IF_FAILED(FromStore(range->get_StartingPhysicalIndex(&start)));
            // Both ends belong to the range: 1 to 4 has size 4. A reversed range, such as 5 to 2,
            // has size 0 and adds no names.
            const std::int64_t size = max < min ? 0 : std::int64_t{max} - min + 1;
            // Tested before the range is expanded, so an oversized range costs no memory. Reaching
            // the limit exactly is allowed: with 65530 names expanded, a range of 6 passes and one
            // of 7 fails.
            if (size > kMaxVirtualNames - expanded) {
                return GetErrorReporter()->ReportUnrecoverableFailure(
                    OLESTR("The virtual name \"") + name.Str() +
                    OLESTR("\" of the IVI Configuration Store has a range from ") + Numbered(OLESTR(""), min) +
                    OLESTR(" to ") + Numbered(OLESTR(""), max) + OLESTR("; a session's virtual names may expand to ") +
                    Numbered(OLESTR(""), kMaxVirtualNames) + OLESTR(" names at most."));
            }
            expanded += size;
            for (std::int64_t k = min; k <= max; ++k) {
                const WString virtualText = Numbered(name.View(), k);
                // The physical number runs along from start. For name "Ch", mapTo "Out", range 1
                // to 2 and start 5, Ch1 maps to Out5 and Ch2 to Out6, stored under "ch1" and
                // "ch2", and the reverse under "out5" and "out6".
                const WString physicalText = Numbered(mapTo.View(), std::int64_t{start} + (k - min));
                virtualToPhysical_.SetAt(ToLower(virtualText), physicalText);
                physicalToVirtual_.SetAt(ToLower(physicalText), virtualText);
            }
        }
    }
    return S_OK;
}

HRESULT CDriver::LoadConfigurableInitialSettings(IIviDriverSession* session)
{
    if (!session) {
        return ReportInvalidValue(OLESTR("LoadConfigurableInitialSettings"), OLESTR("spDriverSession"), LONG{0});
    }
    ComPtr<IIviDataComponentCollection> components;
    const HRESULT hr = session->get_DataComponents(components.Out());
    // A failure to get the collection is reported as a message, because it belongs to the look-up;
    // failures inside a structure that was found pass through FromStore.
    return FAILED(hr) ? ReportConfigStoreFailure(hr) : LoadInitialSettingsOf(components.get());
}

HRESULT CDriver::LoadConfigurableInitialSettings(IIviSoftwareModule* module)
{
    if (!module) {
        return ReportInvalidValue(OLESTR("LoadConfigurableInitialSettings"), OLESTR("spSoftwareModule"), LONG{0});
    }
    ComPtr<IIviDataComponentCollection> components;
    const HRESULT hr = module->get_DataComponents(components.Out());
    return FAILED(hr) ? ReportConfigStoreFailure(hr) : LoadInitialSettingsOf(components.get());
}

HRESULT CDriver::LoadInitialSettingsOf(IIviDataComponentCollection* components)
{
    ComPtr<IIviDataComponent> component;
    // A null collection is treated like one without the entry: component stays null and the
    // settings are skipped.
    const HRESULT hr = components ? LookUp(components, NameIndex(kInitialSettingsName), component) : S_OK;
    if (FAILED(hr)) {
        return ReportConfigStoreFailure(hr);
    }
    // A component that is no structure counts as absent.
    ComPtr<IIviStructure> settings;
    if (!component || FAILED(component->QueryInterface(ivicfg::IID_IIviStructure, settings.OutVoid())) || !settings) {
        return S_OK;
    }
    return LoadConfigurableInitialSettings(settings.get());
}

// Reads the structure's components one by one and stops at the first failure, leaving the settings
// stored so far in initialSettings_. The map is not cleared here, so entries from an earlier load
// remain unless a new one has the same key.
HRESULT CDriver::LoadConfigurableInitialSettings(IIviStructure* settings)
{
    if (!settings) {
        return ReportInvalidValue(OLESTR("LoadConfigurableInitialSettings"), OLESTR("spConfigSettings"), LONG{0});
    }
    ComPtr<IIviDataComponentCollection> components;
    KVX_RETURN_IF_FAILED(FromStore(settings->get_DataComponents(components.Out())));
    LONG count = 0;
    KVX_RETURN_IF_FAILED(FromStore(components->get_Count(&count)));
    for (LONG i = 1; i <= count; ++i) {
        ComPtr<IIviDataComponent> component;
        KVX_RETURN_IF_FAILED(FromStore(components->get_Item(PositionIndex(VT_INT, i).get(), component.Out())));
        Bstr name;
        Bstr typeName;
        KVX_RETURN_IF_FAILED(FromStore(component->get_Name(name.Out())));
        KVX_RETURN_IF_FAILED(FromStore(component->get_Type(typeName.Out())));
        const SettingType* type = FindSettingType(typeName.View());
        // Skips types that are unknown or have no reader, so an unsupported component does not
        // keep the others from loading.
        if (!type || !type->read) {
            continue;
        }
        Variant value;
        KVX_RETURN_IF_FAILED(FromStore(type->read(component.get(), value)));
        // Trimming and lower case make one key of different spellings: " Model " is stored as
        // "model", the spelling of kModelSetting. When two components give the same key, the later
        // value stands.
        initialSettings_.SetAt(ToLower(TrimWideSpace(name.View())), value);
    }
    // Must follow the loop, since the model may be any of the components.
    return ApplyModelSetting();
}

// Adds the module's physical names to modulePhysicalNames_, each with its RCName. Unlike the
// virtual name maps, the keys keep the store's case, and the map is not emptied first.
HRESULT CDriver::LoadModulePhysicalNames(IIviSoftwareModule* module)
{
    if (!module) {
        return ReportInvalidValue(OLESTR("LoadModulePhysicalNames"), OLESTR("spSoftwareModule"), LONG{0});
    }
    ComPtr<ivicfg::IIviPhysicalNameCollection> names;
    KVX_RETURN_IF_FAILED(FromStore(module->get_PhysicalNames(names.Out())));
    LONG count = 0;
    KVX_RETURN_IF_FAILED(FromStore(names->get_Count(&count)));
    for (LONG i = 1; i <= count; ++i) {
        ComPtr<ivicfg::IIviPhysicalName> entry;
        KVX_RETURN_IF_FAILED(FromStore(names->get_Item(PositionIndex(VT_I4, i).get(), entry.Out())));
        Bstr name;
        Bstr rcName;
        KVX_RETURN_IF_FAILED(FromStore(entry->get_Name(name.Out())));
        KVX_RETURN_IF_FAILED(FromStore(entry->get_RCName(rcName.Out())));
        modulePhysicalNames_.SetAt(name.View(), rcName.Str());
    }
    return S_OK;
}

HRESULT CDriver::ApplyModelSetting()
{
    WString model;
    // Without a model setting that can be read as a string, instrumentModel_ keeps its value; that
    // is no error, so the result is S_OK either way.
    if (GetInitialSettingString(kModelSetting, model)) {
        instrumentModel_ = std::move(model);
    }
    return S_OK;
}

}  // namespace kvx
