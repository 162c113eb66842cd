// CDriver: the root node, owner of the inherent settings and identity; and
// _Driver<T>, which joins it with the COM object root of the driver class.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "framework/model_table.h"
#include "framework/node.h"
#include "platform/errorinfo.h"
#include "platform/lock.h"
#include "platform/owners.h"

namespace kvx {

// The coercion records of the driver; nothing in this driver adds one.
class CCoercionStore {
public:
    explicit CCoercionStore(LONG capacity) : capacity_(capacity) {}
    LONG Capacity() const { return capacity_; }
    size_t Count() const { return records_.size(); }
    void Add(WString record) { records_.push_back(std::move(record)); }
    // Takes the oldest record; false when there is none.
    bool TakeFirst(WString& record);

private:
    std::vector<WString> records_;
    LONG capacity_;
};

// The driver's own identity and limits.
struct CIdentityRecord {
    struct PersonalityEntry {
        LONG values[4];
        WString name;
    };

    WString driverName;
    WString identifier;
    WString vendor;
    WString description;
    WString revision;
    WString groupCapabilities;
    WString supportedInstrumentModels;
    WString defaultSimulationModel;
    LONG specificationMinorVersion = 0;
    LONG specificationMajorVersion = 0;
    bool interchangeCheckSupported = false;
    bool capabilities[4] = {false, false, false, false};
    LONG selfTestTimeout = 30000;
    LONG disableTimeout = 30000;
    LONG resetTimeout = 30000;
    LONG coercionCapacity = 0;
    CConfigMap<PersonalityEntry> personalityRegistry;
};

// A personality installed on the driver; none is installed here.
struct IPersonality : IUnknown {
    virtual HRESULT Activate() = 0;
    virtual HRESULT Deactivate() = 0;

protected:
    ~IPersonality() = default;
};

struct IPersonalityHost : IUnknown {
    virtual HRESULT ActivatePersonality(BSTR name) = 0;

protected:
    ~IPersonalityHost() = default;
};

// Six inherent flags, in their order.
struct InherentFlags {
    bool cache = false;
    bool interchangeCheck = false;
    bool queryInstrumentStatus = false;
    bool rangeCheck = false;
    bool recordCoercions = false;
    bool simulate = false;
};

class CDriver : public CNode, public IPersonalityHost, public IEnumFormatter {
public:
    CDriver();
    ~CDriver() override;

    // IUnknown comes from the COM object wrapper of the driver class.
    HRESULT QueryInterface(REFIID riid, void** ppv) override = 0;
    ULONG AddRef() override = 0;
    ULONG Release() override = 0;

    HRESULT OnFinalConstruct() override;
    void OnFinalRelease() override;
    CDriver* GetDriver() override { return this; }

    CTraceContext* GetTraceContext() override { return traceContext_.get(); }
    WString GetDriverName() override;
    WString GetCurrentModel() override;
    WString GetIoResourceDescriptor() override { return ioResourceDescriptor_; }
    WString GetInitOption(WStringView name) override;
    WString GetDriverSetupOption(WStringView name) override;
    bool GetInitialSettingBool(WStringView name, bool& value) override;
    bool GetInitialSettingDouble(WStringView name, double& value) override;
    bool GetInitialSettingLong(WStringView name, LONG& value) override;
    bool GetInitialSettingString(WStringView name, WString& value) override;
    bool GetInitialSetting(WStringView name, VARIANT& value) override;
    WString VirtualToPhysicalName(WStringView name) override;
    WString PhysicalToVirtualName(WStringView name) override;
    WString QualifyPhysicalName(WStringView first, WStringView second) override;

    bool IsInitialized() override { return initialized_; }
    bool GetCache() override { return flags_.cache; }
    bool GetInterchangeCheck() override { return flags_.interchangeCheck; }
    bool GetQueryInstrumentStatus() override { return flags_.queryInstrumentStatus; }
    bool GetRangeCheck() override { return flags_.rangeCheck; }
    bool GetRecordCoercions() override { return flags_.recordCoercions; }
    bool GetSimulate() override { return flags_.simulate; }
    CCoercionStore* GetCoercionStore() override { return coercionStore_.get(); }

    // IInstrErrorPoller, ICallContextProvider, IPersonalityHost.
    HRESULT PollInstrumentStatus() override;
    HRESULT GetCurrentCallContext(const CCallContext** context) override;
    HRESULT ActivatePersonality(BSTR name) override;

    // IEnumFormatter: enumeration texts for the current model.
    HRESULT FormatEnumValue(WStringView enumName, LONG value, WString& text) override;
    HRESULT ParseEnumValue(WStringView enumName, WStringView text, SHORT& value) override;
    LONG GetMaxEnumTextLength(WStringView enumName) override;

    // The option string and driver-setup string of Initialize (options.cpp).
    HRESULT ProcessOptionString(WStringView optionString);
    HRESULT ProcessDriverSetup(WStringView driverSetup);
    // Finds the name=value pairs of text (trimmed) and adds them to pairs;
    // a later pair of the same name replaces the value. Always S_OK.
    static HRESULT ParseNameValuePairs(WStringView text, CConfigMap<WString>& pairs);
    HRESULT ProcessInitOption(WStringView name, WStringView value);
    HRESULT ProcessDriverSetupOption(WStringView name, WStringView value);

    CCallContextStack& CallContexts() { return callContexts_; }

    // Identity properties.
    HRESULT get_Description(BSTR* value);
    HRESULT get_Revision(BSTR* value);
    HRESULT get_Vendor(BSTR* value);
    HRESULT get_GroupCapabilities(BSTR* value);
    HRESULT get_Identifier(BSTR* value);
    HRESULT get_SupportedInstrumentModels(BSTR* value);
    HRESULT get_SpecificationMajorVersion(LONG* value);
    HRESULT get_SpecificationMinorVersion(LONG* value);

    WString GetInstrumentSerialNumber() const { return instrumentSerialNumber_; }
    void SetQueryInstrumentStatus(bool value) { flags_.queryInstrumentStatus = value; }
    bool GetResetArgument() const { return resetArgument_; }
    bool GetIdQueryArgument() const { return idQueryArgument_; }

    const CIdentityRecord& Identity() const { return identity_; }
    CIdentityRecord& Identity() { return identity_; }

protected:
    // Hooks of the driver class around final construction and release.
    virtual HRESULT OnDriverConstruct() = 0;
    virtual void OnDriverRelease() = 0;

    // Fills the identity record with the driver's values.
    void SetIdentity();

    InherentFlags flags_;
    InherentFlags capturedFlags_;
    bool resetArgument_ = false;
    bool idQueryArgument_ = false;
    bool initialized_ = false;
    WString optionString_;
    WString logicalName_;
    WString ioResourceDescriptor_;
    WString driverSetup_;
    WString instrumentManufacturer_;
    WString instrumentModel_;
    WString instrumentSerialNumber_;
    WString instrumentFirmwareRevision_;
    WString identityReply_;
    CConfigMap<WString> initOptions_;
    CConfigMap<WString> driverSetupOptions_;
    CConfigMap<Variant> initialSettings_;
    CConfigMap<WString> virtualToPhysical_;
    CConfigMap<WString> physicalToVirtual_;
    CConfigMap<WString> modulePhysicalNames_;
    CIdentityRecord identity_;
    std::unique_ptr<CCoercionStore> coercionStore_;
    std::unique_ptr<CTraceContext> traceContext_;
    CCallContextStack callContexts_;
    CConfigMap<ComPtr<IPersonality>> personalities_;
};

// The interfaces for which the driver's errors carry error objects.
bool SupportsErrorInfo(REFIID riid);

// The COM object root of the driver class T: reference count and the
// object's recursive lock.
template <class T>
class _Driver : public CDriver, public ISupportErrorInfo {
public:
    _Driver() = default;
    ~_Driver() override
    {
        if (lockCreated_) {
            DeleteCriticalSection(&lock_);
        }
    }

    // Creates the object's lock; the creator calls it before FinalConstruct.
    HRESULT CreateLock()
    {
        if (!InitializeCriticalSectionAndSpinCount(&lock_, 0)) {
            return E_OUTOFMEMORY;
        }
        lockCreated_ = true;
        return S_OK;
    }
    CRITICAL_SECTION& ObjectLock() { return lock_; }
    void Lock() { EnterCriticalSection(&lock_); }
    void Unlock() { LeaveCriticalSection(&lock_); }

    ULONG InternalAddRef() { return static_cast<ULONG>(++refCount_); }
    ULONG InternalRelease() { return static_cast<ULONG>(--refCount_); }

    HRESULT InterfaceSupportsErrorInfo(REFIID riid) override { return SupportsErrorInfo(riid) ? S_OK : S_FALSE; }

protected:
    std::atomic<LONG> refCount_{0};
    CRITICAL_SECTION lock_{};
    bool lockCreated_ = false;
};

}  // namespace kvx
