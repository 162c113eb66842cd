// CDriver: the root node, owner of the inherent settings and identity; and
// _Driver<T>, which joins it with the COM object root of the driver class.
#pragma once

#include <atomic>
#include <limits>
#include <memory>
#include <vector>

#include "framework/class_info.h"
#include "framework/model_table.h"
#include "framework/node.h"
#include "ivicfg/ivicfg.h"
#include "platform/errorinfo.h"
#include "platform/lock.h"
#include "platform/owners.h"
#include "resources/interfaces.h"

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
    STDMETHOD(Activate)() = 0;
    STDMETHOD(Deactivate)() = 0;
    // The driver's inherent operations, passed on to the personality.
    STDMETHOD(Close)() = 0;
    STDMETHOD(Reset)() = 0;
    STDMETHOD(ResetWithDefaults)() = 0;
    STDMETHOD(Disable)() = 0;
    STDMETHOD(InvalidateAllAttributes)() = 0;

protected:
    ~IPersonality() = default;
};

struct IPersonalityHost : IUnknown {
    STDMETHOD(ActivatePersonality)(BSTR name) = 0;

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
    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override = 0;
    STDMETHOD_(ULONG, AddRef)() override = 0;
    STDMETHOD_(ULONG, Release)() override = 0;
    // The object's own interface map (for an aggregated object too: not the
    // controlling object's); a counted reference.
    virtual HRESULT InternalQueryInterface(REFIID riid, void** ppv) = 0;
    // One of the object's own interfaces from its interface map.
    template <class I>
    HRESULT OwnInterface(I** out)
    {
        return InternalQueryInterface(kIidOf<I>, reinterpret_cast<void**>(out));
    }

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
    // Whether the configuration store gave any virtual name.
    bool HasVirtualNames() const { return !virtualToPhysical_.Empty(); }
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
    STDMETHOD(ActivatePersonality)(BSTR name) override;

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

    // ---- the implementation operations of the inherent interfaces ------------
    // <interface>_<method> passes its arguments to the operation of the
    // method's name, which the sections below declare.
#define KVX_FRAMEWORK_IMPLEMENTATION(itf, method, initialisation, implementation, ...) \
    HRESULT itf##_##method(KVX_PARAMETERS(__VA_ARGS__)) { return method(KVX_ARGUMENTS(__VA_ARGS__)); }
    KVX_INHERENT_METHODS(KVX_FRAMEWORK_IMPLEMENTATION)
#undef KVX_FRAMEWORK_IMPLEMENTATION

    // The object's own IIviDriverOperation, IIviDriverIdentity and
    // IIviDriverUtility interfaces.
    HRESULT get_DriverOperation(IIviDriverOperation** value) { return OwnInterface(value); }
    HRESULT get_Identity(IIviDriverIdentity** value) { return OwnInterface(value); }
    HRESULT get_Utility(IIviDriverUtility** value) { return OwnInterface(value); }

    // ---- Initialize and Close (initialize.cpp) ----------------------------
    // Initialize's reset step calls Reset through the object's own
    // IIviDriverUtility interface, a call nested in the one in progress.
    virtual HRESULT Initialize(BSTR resourceName, VARIANT_BOOL idQuery, VARIANT_BOOL reset, BSTR optionString);
    virtual HRESULT Close();
    // The configuration step of Initialize: the flags' defaults, the
    // configuration store when one is installed, the option string, the
    // default simulation model, the captured flags. A failure of the
    // configuration store (opening, looking up or reading it) ends the step
    // at once: the default simulation model and the capture of the flags do
    // not run then.
    HRESULT LoadConfiguration(WStringView resourceName, WStringView optionString);
    // Opens the I/O session on the IoResourceDescriptor unless simulating.
    virtual HRESULT OpenInstrumentSession();
    // Asks the instrument for its identity unless simulating.
    virtual HRESULT QueryInstrumentIdentity();
    virtual HRESULT CloseInstrumentSession();
    // Attaches the node tree (the driver its own parent, the reset hook, the
    // initialize hooks).
    virtual HRESULT InitializeNodeTree();
    // The trace context's base name is the Identifier; the trace sinks are
    // created while Trace is on (none when they cannot be had); then a trace
    // file is started when the driver setup asked for one.
    virtual HRESULT InitializeTracing();

    // ---- IIviDriverUtility (inherent.cpp) ---------------------------------
    virtual HRESULT get_Initialized(VARIANT_BOOL* value);
    virtual HRESULT Disable();
    // The framework's own; the driver class replaces it.
    virtual HRESULT ErrorQuery(LONG* errorCode, BSTR* errorMessage);
    virtual HRESULT LockObject();
    virtual HRESULT Reset();
    virtual HRESULT ResetWithDefaults();
    virtual HRESULT SelfTest(LONG* testResult, BSTR* testMessage);
    virtual HRESULT UnlockObject();

    // ---- identity and operation properties (inherent.cpp) -----------------
    virtual HRESULT get_InstrumentFirmwareRevision(BSTR* value);
    virtual HRESULT get_InstrumentManufacturer(BSTR* value);
    virtual HRESULT get_InstrumentModel(BSTR* value);
    virtual HRESULT get_LogicalName(BSTR* value);
    virtual HRESULT get_IoResourceDescriptor(BSTR* value);
    virtual HRESULT get_Cache(VARIANT_BOOL* value);
    virtual HRESULT put_Cache(VARIANT_BOOL value);
    virtual HRESULT get_InterchangeCheck(VARIANT_BOOL* value);
    virtual HRESULT put_InterchangeCheck(VARIANT_BOOL value);
    virtual HRESULT get_QueryInstrumentStatus(VARIANT_BOOL* value);
    virtual HRESULT put_QueryInstrumentStatus(VARIANT_BOOL value);
    virtual HRESULT get_RangeCheck(VARIANT_BOOL* value);
    virtual HRESULT put_RangeCheck(VARIANT_BOOL value);
    virtual HRESULT get_RecordCoercions(VARIANT_BOOL* value);
    virtual HRESULT put_RecordCoercions(VARIANT_BOOL value);
    virtual HRESULT get_Simulate(VARIANT_BOOL* value);
    virtual HRESULT put_Simulate(VARIANT_BOOL value);
    virtual HRESULT get_DriverSetup(BSTR* value);

    // ---- IIviDriverOperation methods and the features not supported --------
    virtual HRESULT InvalidateAllAttributes();
    virtual HRESULT ClearInterchangeWarnings();
    virtual HRESULT GetNextInterchangeWarning(BSTR* warning);
    virtual HRESULT ResetInterchangeCheck();
    virtual HRESULT GetNextCoercionRecord(BSTR* record);
    virtual HRESULT AttachToExistingCSession(LONG session);
    virtual HRESULT get_NativeCHandle(LONG* value);

    // Puts the six flags back to their values after the last Initialize,
    // each through the object's own IIviDriverOperation setter (calls
    // nested in the one in progress).
    virtual HRESULT RestoreInitialInherentSettings();

    // ---- IVI Configuration Store (config_store.cpp) --------------------------
    // An installed store that cannot be opened or read, and a look-up that
    // fails for another reason than "not found", report message 2 with the
    // store's text as the detail. Failures while reading what was found are
    // returned as the store gave them, with the store's error object.
    //
    // Creates, runs and deserializes the store (process-default location,
    // else the master location): S_OK with the store; S_FALSE with none when
    // the configuration server is not installed.
    HRESULT OpenConfigStore(ComPtr<ivicfg::IIviConfigStore>& store);
    // The driver session of that name; S_OK with a null session when the
    // store has none. E_INVALIDARG for a null store or name.
    HRESULT GetDriverSession(ivicfg::IIviConfigStore* store, BSTR name, ComPtr<ivicfg::IIviDriverSession>& session);
    // The software module of that name; S_OK with a null module when the
    // store has none.
    HRESULT GetSoftwareModule(ivicfg::IIviConfigStore* store, WStringView name,
                              ComPtr<ivicfg::IIviSoftwareModule>& module);
    // The store path of LoadConfiguration: the driver session of the resource
    // name, else the driver's software module (message 2 when neither).
    HRESULT LoadStoreConfiguration(ivicfg::IIviConfigStore* store, WStringView resourceName, WStringView optionString);
    // Virtual names, resource descriptor, flags and driver setup of a session.
    HRESULT LoadDriverConfiguration(ivicfg::IIviDriverSession* session);
    // The virtual-to-physical maps; ranges expand to numbered names.
    HRESULT LoadVirtualNames(ivicfg::IIviDriverSession* session);
    // The "Configurable Initial Settings" structure of a session or module
    // (none: S_OK), or of the structure itself; then ApplyModelSetting.
    HRESULT LoadConfigurableInitialSettings(ivicfg::IIviDriverSession* session);
    HRESULT LoadConfigurableInitialSettings(ivicfg::IIviSoftwareModule* module);
    HRESULT LoadConfigurableInitialSettings(ivicfg::IIviStructure* settings);
    HRESULT LoadModulePhysicalNames(ivicfg::IIviSoftwareModule* module);
    // The "model" initial setting, when it is a string, becomes the model.
    HRESULT ApplyModelSetting();

protected:
    // Message 2 with the thread's error object's text (the store's) as detail.
    // Marks the configuration step as ended by the store.
    HRESULT ReportConfigStoreFailure(HRESULT hr);
    // The result of a call into the configuration store, passed on; a failure
    // marks the configuration step as ended by the store.
    HRESULT FromStore(HRESULT hr);
    HRESULT LoadInitialSettingsOf(ivicfg::IIviDataComponentCollection* components);
    // A new BSTR of text; null when memory runs out.
    virtual BSTR AllocateString(WStringView text);
    // The I/O session, or message 12 (not connected) when there is none.
    HRESULT RequireIoSession(IIoSession*& session);
    // Initialize after the session is open: identity, model check, node
    // tree, reset.
    HRESULT ConnectInstrument();
    // Message 29 for a resource name that is neither a resource descriptor
    // nor a logical name of the store (or when there is no store).
    HRESULT ReportUnresolvedName(WStringView name);
    // A getter's out value (the entry point has refused a null one).
    HRESULT StringOut(WStringView text, BSTR* out);
    HRESULT FlagOut(bool flag, VARIANT_BOOL* out);
    // Runs operation on each installed personality while result is not a
    // failure; result is returned when none runs.
    HRESULT PassToPersonalities(HRESULT result, HRESULT (STDMETHODCALLTYPE IPersonality::*operation)());
    // Sends the instrument reset with the time-out given.
    HRESULT SendReset(LONG timeout);
    // A failure of the I/O session on its way to the caller: the driver class
    // reports what its session leaves unreported, with the detail when it
    // reports. This default passes hr on.
    virtual HRESULT ReportSessionFailure(HRESULT hr, WStringView detail = {})
    {
        (void)detail;
        return hr;
    }
    // Why the I/O session's last Open or identity query failed, in the words
    // of what the session reaches; empty when it gave no reason. Initialize
    // adds it to its report, since ErrorQuery cannot follow a failed
    // Initialize.
    virtual WString SessionFailureReason() { return {}; }
    // The instrument reset unless simulating, the reset walk and the
    // invalidate walk; message 3 when the reset hook failed after a
    // successful instrument reset.
    HRESULT ResetSteps();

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
    // Set when a call into the configuration store failed during the
    // configuration step in progress.
    bool configStoreFailed_ = false;
    // Where the configuration step in progress read the store from; empty
    // when no configuration server is installed.
    WString configStoreLocation_;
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

// The COM object root of the driver class T: reference count, the object's
// recursive lock, ISupportErrorInfo and IProvideClassInfo2.
template <class T>
class _Driver : public CDriver, public ISupportErrorInfo, public IProvideClassInfo2 {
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
    // Before the object is destroyed: the count goes far below zero, so that
    // an AddRef/Release pair during destruction cannot reach zero again.
    void InternalFinalReleaseGuard() { refCount_ = -(std::numeric_limits<LONG>::max() / 2); }

    STDMETHOD(InterfaceSupportsErrorInfo)(REFIID riid) override { return SupportsErrorInfo(riid) ? S_OK : S_FALSE; }

    // IProvideClassInfo2: the class's type information from its type library.
    STDMETHOD(GetClassInfo)(ITypeInfo** ppTI) override { return GetDriverClassInfo(ppTI); }
    STDMETHOD(GetGUID)(DWORD dwGuidKind, GUID* pGUID) override { return GetDriverClassGuid(dwGuidKind, pGUID); }

protected:
    std::atomic<LONG> refCount_{0};
    CRITICAL_SECTION lock_{};
    bool lockCreated_ = false;
};

}  // namespace kvx
