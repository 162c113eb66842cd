/*
 * Answers questions about the driver from state held in the root node: its identity record, the
 * option, setting and name maps, and the installed personalities. Most look-ups pass their key
 * through ToLower first, so the code that fills those maps has to store lower-case keys. The typed
 * setting getters build on GetInitialSetting, which copies the stored variant out and leaves the
 * map unchanged. Construction creates the trace context at once, but the coercion store only after
 * the driver class's construction hook has run.
 */
#include "framework/driver.h"

#include "resources/identifiers.h"
#include "resources/interface_methods.h"
#include "resources/version.h"
#include "trace/trace_context.h"

namespace kvx {

namespace {

// The class-information interfaces and those of the interface list.
#define KVX_ERROR_INFO_INTERFACE(name, base) &IID_##name,
constexpr const IID* kErrorInfoInterfaces[] = {&IID_IProvideClassInfo, &IID_IProvideClassInfo2,
                                               KVX_INTERFACES(KVX_ERROR_INFO_INTERFACE)};
#undef KVX_ERROR_INFO_INTERFACE

}  // namespace

bool SupportsErrorInfo(REFIID riid)
{
    for (const IID* iid : kErrorInfoInterfaces) {
        // GUIDs are compared by value, since the caller's reference need not point at the object
        // listed in the table.
        if (*iid == riid) {
            return true;
        }
    }
    return false;
}

// The argument keeps its old value when there is no record to take.
bool CCoercionStore::TakeFirst(WString& record)
{
    if (records_.empty()) {
        return false;
    }
    record = std::move(records_.front());
    // The front string has already been moved from; erasing it shifts the remaining records down,
    // which keeps them in order of age.
    records_.erase(records_.begin());
    return true;
}

CDriver::CDriver() : traceContext_(std::make_unique<CTraceContext>()) {}

CDriver::~CDriver()
{
    // This order differs from the implicit one, which would destroy personalities_ first as the
    // last member declared. GetTraceContext and GetCoercionStore therefore already give null while
    // the personalities are released.
    coercionStore_.reset();
    traceContext_.reset();
    personalities_.RemoveAll();
}

void CDriver::SetIdentity()
{
    identity_.driverName = OLESTR("Korvanix");
    identity_.identifier = OLESTR("Korvanix");
    identity_.vendor = resources::kVersion.companyName;
    identity_.description = resources::kVersion.fileDescription;
    identity_.revision = resources::kVersion.fileVersion;
    identity_.groupCapabilities = OLESTR("IviFgenBase,IviFgenStdFunc,IviFgenArbWfm");
    // The supported models are the model table's, in its order.
    identity_.supportedInstrumentModels.clear();
    for (const WString& model : GetModelFamilyTable().Models()) {
        // The comma goes before every model but the first, so models A and B give "A,B". Clearing
        // the text beforehand keeps a second call from appending to the first list.
        if (!identity_.supportedInstrumentModels.empty()) {
            identity_.supportedInstrumentModels += OLESTR(',');
        }
        identity_.supportedInstrumentModels += model;
    }
    identity_.defaultSimulationModel = OLESTR("Qv2.52xx Series");
    for (bool& c : identity_.capabilities) {
        c = true;
    }
    identity_.specificationMajorVersion = 3;
    identity_.specificationMinorVersion = 0;
    identity_.interchangeCheckSupported = false;
    identity_.selfTestTimeout = 2000;
    identity_.disableTimeout = 2000;
    identity_.resetTimeout = 2000;
    identity_.coercionCapacity = 1000;
}

HRESULT CDriver::OnFinalConstruct()
{
    const HRESULT hr = OnDriverConstruct();
    // Created after the hook, so that a capacity the hook puts into the identity record is used.
    // The store is created even when the hook fails, and the hook's result is still what the
    // caller gets.
    coercionStore_ = std::make_unique<CCoercionStore>(identity_.coercionCapacity);
    return hr;
}

void CDriver::OnFinalRelease()
{
    OnDriverRelease();
    ReleaseParentAndSite();
}

WString CDriver::GetDriverName()
{
    static const WString name(OLESTR("Korvanix"));
    return name;
}

// The model stays hidden until initialized_ is set, even if instrumentModel_ already has a value.
WString CDriver::GetCurrentModel() { return initialized_ ? instrumentModel_ : WString(); }

WString CDriver::GetInitOption(WStringView name)
{
    const WString* value = initOptions_.Lookup(ToLower(name));
    // A missing option and one stored with an empty value look the same to the caller.
    return value ? *value : WString();
}

WString CDriver::GetDriverSetupOption(WStringView name)
{
    const WString* value = driverSetupOptions_.Lookup(ToLower(name));
    return value ? *value : WString();
}

bool CDriver::GetInitialSetting(WStringView name, VARIANT& value)
{
    const Variant* setting = initialSettings_.Lookup(ToLower(name));
    if (!setting) {
        return false;
    }
    return SUCCEEDED(CopyVariant(&value, *setting->ptr()));
}

namespace {

// Reads a setting converted to vt; false when missing or not convertible.
bool ConvertedSetting(CDriver& driver, WStringView name, VARTYPE vt, Variant& out)
{
    if (!driver.GetInitialSetting(name, out.get())) {
        return false;
    }
    // The conversion is done in place, which VariantChangeType permits. A setting stored as the
    // string "12" and asked for as VT_I4 comes out as the number 12.
    return SUCCEEDED(VariantChangeType(out.ptr(), out.ptr(), 0, vt));
}

}  // namespace

bool CDriver::GetInitialSettingBool(WStringView name, bool& value)
{
    Variant v;
    if (!ConvertedSetting(*this, name, VT_BOOL, v)) {
        return false;
    }
    // VARIANT_TRUE is -1, so the test is against zero and not against 1.
    value = v.get().boolVal != 0;
    return true;
}

bool CDriver::GetInitialSettingDouble(WStringView name, double& value)
{
    Variant v;
    if (!ConvertedSetting(*this, name, VT_R8, v)) {
        return false;
    }
    value = v.get().dblVal;
    return true;
}

bool CDriver::GetInitialSettingLong(WStringView name, LONG& value)
{
    Variant v;
    if (!ConvertedSetting(*this, name, VT_I4, v)) {
        return false;
    }
    value = v.get().lVal;
    return true;
}

bool CDriver::GetInitialSettingString(WStringView name, WString& value)
{
    Variant v;
    // Unlike the other typed getters, this one converts nothing: a setting stored as a number
    // gives false.
    if (!GetInitialSetting(name, v.get()) || v.vt() != VT_BSTR) {
        return false;
    }
    // Taking the length from SysStringLen keeps embedded null characters, and a null BSTR counts
    // as zero characters.
    value = WString(OleView(v.get().bstrVal).data(), SysStringLen(v.get().bstrVal));
    return true;
}

WString CDriver::VirtualToPhysicalName(WStringView name)
{
    const WString* mapped = virtualToPhysical_.Empty() ? nullptr : virtualToPhysical_.Lookup(ToLower(name));
    WString result = mapped ? *mapped : WString(name);
    // The prefix is cut from mapped and unmapped names alike. For "Mod!!CH1" the mark is found at
    // 3, five characters are erased and "CH1" remains.
    const size_t bang = result.find(OLESTR("!!"));
    if (bang != WString::npos) {
        result.erase(0, bang + 2);
    }
    return result;
}

WString CDriver::PhysicalToVirtualName(WStringView name)
{
    const WString* mapped = physicalToVirtual_.Lookup(ToLower(name));
    // A name without a mapping comes back as given, in its original case.
    return mapped ? *mapped : WString(name);
}

WString CDriver::QualifyPhysicalName(WStringView first, WStringView second)
{
    WString key(first);
    key += OLESTR("!!");
    key += second;
    // With "Mod" and "CH1" the key is "Mod!!CH1"; it is returned if the module has that name,
    // otherwise plain "CH1". The key is passed as composed, without ToLower.
    return modulePhysicalNames_.Lookup(key) ? key : WString(second);
}

HRESULT CDriver::GetCurrentCallContext(const CCallContext** context)
{
    if (!context) {
        return E_POINTER;
    }
    return callContexts_.Top(context);
}

STDMETHODIMP CDriver::ActivatePersonality(BSTR name)
{
    const WString key = ToLower(OleView(name));
    ComPtr<IPersonality>* personality = personalities_.Lookup(key);
    // The name must be in the registry and also have a non-null installed object; either one alone
    // is reported as not installed.
    if (!identity_.personalityRegistry.Lookup(key) || !personality || !*personality) {
        return GetErrorReporter()->ReportPersonalityNotInstalled();
    }
    // The chosen personality is activated before the others are deactivated, so a failed Activate
    // leaves the others untouched.
    HRESULT hr = (*personality)->Activate();
    personalities_.ForEach([&](const WString& other, const ComPtr<IPersonality>& p) {
        // Once a call has failed no further Deactivate is made, and that first failure is what the
        // method returns.
        if (FAILED(hr)) {
            return false;
        }
        if (other != key && p) {
            hr = p->Deactivate();
        }
        return true;
    });
    return hr;
}

// These getters read the identity record at the time of the call, so the texts are empty until
// SetIdentity has filled it.
HRESULT CDriver::get_Description(BSTR* value) { return StringOut(identity_.description, value); }
HRESULT CDriver::get_Revision(BSTR* value) { return StringOut(identity_.revision, value); }
HRESULT CDriver::get_Vendor(BSTR* value) { return StringOut(identity_.vendor, value); }
HRESULT CDriver::get_Identifier(BSTR* value) { return StringOut(identity_.identifier, value); }
HRESULT CDriver::get_GroupCapabilities(BSTR* value) { return StringOut(identity_.groupCapabilities, value); }
HRESULT CDriver::get_SupportedInstrumentModels(BSTR* value)
{
    return StringOut(identity_.supportedInstrumentModels, value);
}

HRESULT CDriver::get_SpecificationMajorVersion(LONG* value)
{
    *value = identity_.specificationMajorVersion;
    return S_OK;
}

HRESULT CDriver::get_SpecificationMinorVersion(LONG* value)
{
    *value = identity_.specificationMinorVersion;
    return S_OK;
}

}  // namespace kvx
