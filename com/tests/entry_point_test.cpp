// The entry points of all 134 interface methods, over a driver whose every
// implementation operation only records that it was reached: the checks, the
// out values, the call contexts, the trace records, the vtable slots, the
// lock and the exception boundary.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "com/tests/failing_allocation.h"
#include "com/tests/method_rows.h"
#include "com/tests/trace_xml.h"
#include "framework/error_reporter.h"
#include "framework/interface_map.h"
#include "resources/message_table.h"
#include "testing/messages.h"
#include "testing/test_support.h"
#include "trace/trace_context.h"

namespace kvx::testing {
namespace {

// ---- the driver -----------------------------------------------------------------------------

class SpyDriver final : public _Driver<SpyDriver>, public _Forwarders<SpyDriver> {
public:
    // What an implementation operation found when it was reached.
    struct Arrival {
        const CCallContext* context;
        size_t depth;           // calls in progress
        bool outsEmpty;         // every out value was emptied
        bool errorObjectFound;  // the thread had an error object
    };

    // Chooses what Arrive throws: OutOfMemory gives std::bad_alloc, which the entry point turns
    // into E_OUTOFMEMORY, and Other gives std::runtime_error, which becomes E_UNEXPECTED.
    enum class Failure { None, OutOfMemory, Other };

    // Does by hand the steps a driver needs after its constructor: first the lock, then final
    // construction. If either fails, the unique_ptr destroys the driver and the caller gets null.
    // std::make_unique cannot be used, since the constructor is private.
    static std::unique_ptr<SpyDriver> Create()
    {
        auto driver = std::unique_ptr<SpyDriver>(new SpyDriver);
        if (FAILED(driver->CreateLock()) || FAILED(driver->FinalConstruct())) {
            return nullptr;
        }
        return driver;
    }
    ~SpyDriver() override
    {
        // OnFinalRelease runs while the reporter still exists, because the base can ask for it
        // through GetErrorReporter until then.
        OnFinalRelease();
        reporter_.reset();
    }

    STDMETHOD(QueryInterface)(REFIID riid, void** ppv) override { return QueryInterfaceMap(*this, riid, ppv); }
    STDMETHOD_(ULONG, AddRef)() override { return InternalAddRef(); }
    // The count is kept but nothing is deleted when it falls to zero; the unique_ptr of the
    // fixture owns the driver. Interface pointers taken in a test must be gone before TearDown
    // resets it, and as locals of the test body they are.
    STDMETHOD_(ULONG, Release)() override { return InternalRelease(); }
    HRESULT InternalQueryInterface(REFIID riid, void** ppv) override { return QueryInterfaceMap(*this, riid, ppv); }
    // The driver has several IUnknown bases, so a direct cast would be ambiguous. The way through
    // ISupportErrorInfo gives the same pointer as QueryInterface for IID_IUnknown.
    IUnknown* Unknown() { return static_cast<ISupportErrorInfo*>(this); }

    HRESULT OnInitialize() override { return S_OK; }
    HRESULT OnClose() override { return S_OK; }
    IIoSession* GetIoSession() override { return nullptr; }
    IErrorReporter* GetErrorReporter() override { return reporter_.get(); }
    const RepCapDescriptor* GetRepCapDescriptors() override
    {
        // The list is an array closed by an entry of nulls, so a single such entry is an empty
        // list. It is static because the caller gets its address.
        static constexpr RepCapDescriptor kEndMark = {nullptr, nullptr, nullptr};
        return &kEndMark;
    }

    // Sets the state directly, without Initialize and without an I/O session, so that the entry
    // points let calls through to the spy.
    void SetInitialized(bool initialized) { initialized_ = initialized; }

    // Every implementation operation.
#define KVX_SPY_OPERATION(itf, method, initialisation, implementation, ...) \
    HRESULT itf##_##method(KVX_PARAMETERS(__VA_ARGS__)) { return Arrive(__VA_OPT__(KVX_ARGUMENTS(__VA_ARGS__))); }
    // Expands to one operation per interface method, for example IIviDriver_Close, which does
    // nothing but hand its arguments to Arrive. For a method without parameters __VA_OPT__ drops
    // the argument list and Arrive() is called.
    KVX_ALL_METHODS(KVX_SPY_OPERATION)
#undef KVX_SPY_OPERATION

    std::vector<Arrival> arrivals;
    HRESULT answer = S_OK;
    Failure failure = Failure::None;
    // Runs inside the next implementation operation reached.
    std::function<void()> during;
    // Runs inside every implementation operation reached.
    std::function<void()> always;

protected:
    HRESULT OnDriverConstruct() override { return S_OK; }
    void OnDriverRelease() override {}

private:
    SpyDriver() = default;

    HRESULT FinalConstruct()
    {
        SetIdentity();
        // The reporter is made before OnFinalConstruct, so the base can already reach it through
        // GetErrorReporter while it builds its parts.
        reporter_ = std::make_unique<CKorvanixErrorReporter>(CLSID_Korvanix, this);
        return OnFinalConstruct();
    }

    // Inputs count as empty, so the check over a whole argument list looks at the out values
    // alone. Those are compared with a value-initialised object: a null BSTR or interface pointer,
    // 0, or VARIANT_FALSE. The pointer is followed without a test, which relies on the entry point
    // having refused null.
    template <class P>
    static bool IsEmpty(P value)
    {
        if constexpr (kIsOut<P>) {
            return *value == std::remove_pointer_t<P>{};
        } else {
            (void)value;
            return true;
        }
    }
    // Writes a recognisable result, such as 42 for a LONG, that a test can find again in the
    // trace. Inputs and other out types are left alone, so an interface pointer stays null. The
    // BSTR is newly allocated and passes to the caller.
    template <class P>
    static void Fill(P value)
    {
        if constexpr (std::is_same_v<P, BSTR*>) {
            *value = SysAllocString(OLESTR("spy"));
        } else if constexpr (std::is_same_v<P, LONG*>) {
            *value = 42;
        } else if constexpr (std::is_same_v<P, double*>) {
            *value = 4.5;
        } else if constexpr (std::is_same_v<P, VARIANT_BOOL*>) {
            *value = VARIANT_TRUE;
        } else {
            (void)value;
        }
    }

    // The common body of the operations. It records the arrival first, then runs the test's work,
    // then throws or fills the out values. A call that ends in an exception is therefore still
    // recorded, and its out values stay as the entry point emptied them.
    template <class... P>
    HRESULT Arrive(P... arguments)
    {
        const CCallContext* context = nullptr;
        (void)GetCurrentCallContext(&context);
        ComPtr<IErrorInfo> errorObject;
        // GetErrorInfo also takes the error object off the thread, so each arrival reports only
        // what was there when it was reached.
        const bool errorObjectFound = GetErrorInfo(0, errorObject.Out()) == S_OK;
        arrivals.push_back({context, CallContexts().Size(), (IsEmpty(arguments) && ...), errorObjectFound});
        if (during) {
            // The work is moved out and the member cleared before it runs. A nested call made by
            // the work arrives here too, and would otherwise start the same work again without
            // end.
            std::function<void()> work = std::move(during);
            during = nullptr;
            work();
        }
        if (always) {
            // Not cleared, unlike during, and run by nested calls as well, so it must not call
            // back into the driver without a limit.
            always();
        }
        if (failure == Failure::OutOfMemory) {
            throw std::bad_alloc();
        }
        if (failure == Failure::Other) {
            throw std::runtime_error("implementation failed");
        }
        (Fill(arguments), ...);
        return answer;
    }

    std::unique_ptr<CKorvanixErrorReporter> reporter_;
};

// Sets an error object on the thread, as an earlier call might have left it.
void SetStaleErrorObject()
{
    // The ASSERT lines leave only this helper when they fail, not the calling test, which then
    // goes on without the stale error object.
    ComPtr<ICreateErrorInfo> create;
    ASSERT_EQ(CreateErrorInfo(create.Out()), S_OK);
    create->SetDescription(const_cast<LPOLESTR>(OLESTR("stale")));
    ComPtr<IErrorInfo> info;
    ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, info.OutVoid()), S_OK);
    SetErrorInfo(0, info.get());
}

class EntryPointTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The error object belongs to the thread and outlives a test, so what an earlier test left
        // is taken off before the driver is made, and again after it is gone.
        TakeThreadError();
        driver = SpyDriver::Create();
        ASSERT_NE(driver, nullptr);
    }
    void TearDown() override
    {
        // The driver goes first, while the registry and the folder of its trace file still exist.
        driver.reset();
        TakeThreadError();
    }

    // Starts a trace file of the driver.
    void StartTrace()
    {
        CTraceContext& trace = *driver->GetTraceContext();
        trace.SetTrace(true);
        // The name is set before StartTraceFile, so the file is created in the test's own folder.
        trace.SetTraceName(ToWide(File()));
        ASSERT_EQ(trace.StartTraceFile(), S_OK);
    }
    std::string File() const { return dir_.file("trace.xml"); }
    // Closes the trace file; its Method records.
    std::vector<XmlElement> TracedMethods()
    {
        // The file is closed before it is read, since an XML document parses only once its root
        // element has ended.
        driver->GetTraceContext()->CloseTraceFile();
        std::optional<XmlElement> root = ParseXmlFile(File());
        EXPECT_TRUE(root.has_value()) << "the trace file does not parse";
        std::vector<XmlElement> methods;
        if (root) {
            // Only the direct children of the root are collected. The record of a nested call
            // stands inside the record of its outer call and is not counted here.
            for (const XmlElement* method : root->Children("Method")) {
                methods.push_back(*method);
            }
        }
        return methods;
    }

    // TearDown must reset this member. Left to the order of destruction it would go last, after
    // dir_ and registry_.
    std::unique_ptr<SpyDriver> driver;
    ScopedRegistry registry_;
    TempDir dir_;
};

// ---- the table ---------------------------------------------------------------------------------

TEST_F(EntryPointTest, TableHoldsEveryMethodOnceInItsDeclaringInterface)
{
    const auto& rows = AllMethodRows();
    EXPECT_EQ(rows.size(), 134u);
    std::map<std::string, size_t> perInterface;
    std::set<std::string> names;
    for (const MethodRow& row : rows) {
        ++perInterface[row.interfaceName];
        // insert reports false for a name already in the set, so a method listed twice fails here
        // even if the total is right.
        EXPECT_TRUE(names.insert(row.Name()).second) << row.Name();
    }
    const std::map<std::string, size_t> expected = {
        {"IKorvanix", 1},
        {"IIviDriver", 6},
        {"IIviDriverOperation", 20},
        {"IIviDriverIdentity", 8},
        {"IIviComponentIdentity", 3},
        {"IIviDriverUtility", 7},
        {"IKorvanixChannel", 2},
        {"IIviFgenOutput", 12},
        {"IIviFgenTrigger", 7},
        {"IIviFgenStandardWaveform", 13},
        {"IIviFgenArbitrary", 9},
        {"IIviFgenArbitrarySequence", 7},
        {"IIviFgenArbitraryWaveform", 9},
        {"IIviFgenAM", 11},
        {"IIviFgenFM", 11},
        {"IIviFgen", 8},
    };
    EXPECT_EQ(perInterface, expected);
}

TEST_F(EntryPointTest, TwentyTwoMethodsAnswerBeforeInitialize)
{
    std::set<std::string> unchecked;
    for (const MethodRow& row : AllMethodRows()) {
        // The flag is compared by name and not only by number, so exchanging one unchecked method
        // for another is noticed. A change to the set also touches the count of 22 in
        // NotInitialisedRefusesTheCheckedMethods.
        if (!row.checkInitialized) {
            unchecked.insert(row.Name());
        }
    }
    const std::set<std::string> expected = {
        "IKorvanix.get_Output",
        "IIviDriver.Initialize",
        "IIviDriver.get_DriverOperation",
        "IIviDriver.get_Identity",
        "IIviDriver.get_Utility",
        "IIviDriver.get_Initialized",
        "IIviDriverIdentity.get_Identifier",
        "IIviDriverIdentity.get_SupportedInstrumentModels",
        "IIviDriverIdentity.get_SpecificationMajorVersion",
        "IIviDriverIdentity.get_SpecificationMinorVersion",
        "IIviDriverIdentity.get_GroupCapabilities",
        "IIviComponentIdentity.get_Description",
        "IIviComponentIdentity.get_Revision",
        "IIviComponentIdentity.get_Vendor",
        "IIviFgenArbitrary.get_Sequence",
        "IIviFgenArbitrary.get_Waveform",
        "IIviFgen.get_Output",
        "IIviFgen.get_Trigger",
        "IIviFgen.get_StandardWaveform",
        "IIviFgen.get_Arbitrary",
        "IIviFgen.get_AM",
        "IIviFgen.get_FM",
    };
    EXPECT_EQ(unchecked, expected);
}

TEST_F(EntryPointTest, OnlySelfTestAndErrorQueryHaveTwoOutValues)
{
    for (const MethodRow& row : AllMethodRows()) {
        SCOPED_TRACE(row.Name());
        // These two methods are the exception to the rule below that a lone out value is called
        // "val" and comes last; their out values have names of their own.
        const bool two = row.Name() == "IIviDriverUtility.SelfTest" || row.Name() == "IIviDriverUtility.ErrorQuery";
        if (two) {
            EXPECT_EQ(row.OutCount(), 2u);
            continue;
        }
        EXPECT_LE(row.OutCount(), 1u);
        if (row.methodName.starts_with("get_")) {
            EXPECT_EQ(row.OutCount(), 1u);
        }
        // A single out value is the method's result, "val"; it comes last.
        if (row.OutCount() == 1) {
            EXPECT_TRUE(row.out.back());
            EXPECT_EQ(row.recordNames.back(), "val");
        }
        // Six is reached by IIviFgenStandardWaveform.Configure: the channel name, the waveform and
        // four numbers.
        EXPECT_LE(row.recordNames.size(), 6u);
    }
}

// ---- refused calls ------------------------------------------------------------------------------

TEST_F(EntryPointTest, NotInitialisedRefusesTheCheckedMethods)
{
    StartTrace();
    CallArguments arguments;
    size_t reached = 0;
    for (const MethodRow& row : AllMethodRows()) {
        SCOPED_TRACE(row.Name());
        // The arguments are reset before each call, because AllUntouched can only speak about the
        // call just made if no earlier one has written to them.
        arguments.Reset();
        driver->arrivals.clear();
        const HRESULT hr = row.invoke(driver->Unknown(), arguments);
        if (row.checkInitialized) {
            EXPECT_EQ(hr, kNotConnected);
            // Taking the error also clears the thread, so the next refusal is judged by its own
            // report.
            const CapturedError error = TakeThreadError();
            EXPECT_EQ(error.description, "Korvanix: A connection to the instrument has not been established.");
            EXPECT_EQ(error.guid, *row.iid);
            EXPECT_TRUE(driver->arrivals.empty());
            EXPECT_TRUE(arguments.AllUntouched());
        } else {
            EXPECT_EQ(hr, S_OK);
            ASSERT_EQ(driver->arrivals.size(), 1u);
            ++reached;
        }
        EXPECT_TRUE(driver->CallContexts().Empty());
    }
    // Of the 134 calls, 112 are refused and 22 arrive.
    EXPECT_EQ(reached, 22u);
    // Only the calls that reached their implementation are traced.
    EXPECT_EQ(TracedMethods().size(), 22u);
}

TEST_F(EntryPointTest, NullOutPointerIsRefusedNamingMethodAndParameter)
{
    // The driver counts as connected, so a refusal in this test cannot come from the connection
    // check.
    driver->SetInitialized(true);
    StartTrace();
    CallArguments arguments;
    size_t refusals = 0;
    for (const MethodRow& row : AllMethodRows()) {
        // One call per out parameter, with only that pointer null. SelfTest and ErrorQuery are
        // therefore called twice, and the other pointer of each is a good one.
        for (size_t i = 0; i < row.out.size(); ++i) {
            if (!row.out[i]) {
                continue;
            }
            SCOPED_TRACE(row.Name() + " " + row.recordNames[i]);
            arguments.Reset();
            arguments.nullIndex = static_cast<int>(i);
            driver->arrivals.clear();
            EXPECT_EQ(row.invoke(driver->Unknown(), arguments), kNullPointer);
            const CapturedError error = TakeThreadError();
            EXPECT_EQ(error.description, "Korvanix: Null pointer passed for method " + row.methodName + ", parameter " +
                                             row.recordNames[i] + ".");
            EXPECT_EQ(error.guid, *row.iid);
            EXPECT_TRUE(driver->arrivals.empty());
            // The pointers are checked before any out value is emptied: when one of two is null,
            // the value behind the other must not have been written.
            EXPECT_TRUE(arguments.AllUntouched());
            EXPECT_TRUE(driver->CallContexts().Empty());
            ++refusals;
        }
    }
    // The two methods with two out values give 4 refusals and the 77 methods with one give 77,
    // together 81.
    EXPECT_EQ(refusals, 81u);
    EXPECT_TRUE(TracedMethods().empty());
}

TEST_F(EntryPointTest, FirstNullOutPointerIsTheOneNamed)
{
    driver->SetInitialized(true);
    ComPtr<IIviDriverUtility> utility;
    ASSERT_EQ(driver->QueryInterface(IID_IIviDriverUtility, utility.OutVoid()), S_OK);
    // Both pointers are null, and the report names TestResult, the first in parameter order. The
    // ErrorQuery call below has a good first pointer, so there the second is named.
    EXPECT_EQ(utility->SelfTest(nullptr, nullptr), kNullPointer);
    EXPECT_EQ(TakeThreadError().description,
              "Korvanix: Null pointer passed for method SelfTest, parameter TestResult.");
    LONG code = 99;
    EXPECT_EQ(utility->ErrorQuery(&code, nullptr), kNullPointer);
    EXPECT_EQ(TakeThreadError().description,
              "Korvanix: Null pointer passed for method ErrorQuery, parameter ErrorMessage.");
    // The value behind the pointer that was given stays as the caller left it.
    EXPECT_EQ(code, 99);
}

// ---- calls that reach their implementation ---------------------------------------------------

TEST_F(EntryPointTest, ImplementationRunsInItsOwnCallWithEmptiedOutValues)
{
    driver->SetInitialized(true);
    CallArguments arguments;
    // A plain success, a success code other than S_OK, a failure from the driver's message table
    // and a failure written as a number: the entry point must return each as it came.
    for (const HRESULT answer : {S_OK, S_FALSE, resources::HResultOf(resources::MessageId::IdQueryNotSupported),
                                 static_cast<HRESULT>(0x80042004)}) {
        driver->answer = answer;
        for (const MethodRow& row : AllMethodRows()) {
            SCOPED_TRACE(row.Name());
            arguments.Reset();
            driver->arrivals.clear();
            // Set anew for each call, since the entry point clears it and the spy takes whatever
            // is left.
            SetStaleErrorObject();
            EXPECT_EQ(row.invoke(driver->Unknown(), arguments), answer);
            ASSERT_EQ(driver->arrivals.size(), 1u);
            const SpyDriver::Arrival& arrival = driver->arrivals[0];
            // The addresses are compared, so the call must run under the very context object of
            // its row and not just under one with the same names.
            EXPECT_EQ(arrival.context, row.context);
            EXPECT_EQ(arrival.context->InterfaceId(), *row.iid);
            EXPECT_EQ(ToNarrow(arrival.context->InterfaceName()), row.interfaceName);
            EXPECT_EQ(ToNarrow(arrival.context->MethodName()), row.methodName);
            EXPECT_EQ(ToNarrow(arrival.context->DisplayName()), row.DisplayName());
            // Depth 1 means that the call's own context is already on the stack while the
            // implementation runs, and nothing else is.
            EXPECT_EQ(arrival.depth, 1u);
            EXPECT_TRUE(arrival.outsEmpty);
            // The stale error object was cleared before the implementation ran.
            EXPECT_FALSE(arrival.errorObjectFound);
            EXPECT_TRUE(driver->CallContexts().Empty());
        }
    }
}

TEST_F(EntryPointTest, InheritedMethodsReachTheDeclaringInterfacesEntryPoint)
{
    driver->SetInitialized(true);
    // The rows of the declaring interfaces serve as reference: whichever interface a call comes in
    // through, it must run under the context found here.
    const MethodRow* close = FindMethodRow("IIviDriver", "Close");
    const MethodRow* vendor = FindMethodRow("IIviComponentIdentity", "get_Vendor");
    ASSERT_TRUE(close && vendor);
    ComPtr<IKorvanix> korvanix;
    ComPtr<IIviFgen> fgen;
    ComPtr<IIviDriverIdentity> identity;
    ASSERT_EQ(driver->QueryInterface(IID_IKorvanix, korvanix.OutVoid()), S_OK);
    ASSERT_EQ(driver->QueryInterface(IID_IIviFgen, fgen.OutVoid()), S_OK);
    ASSERT_EQ(driver->QueryInterface(IID_IIviDriverIdentity, identity.OutVoid()), S_OK);
    // IKorvanix and IIviFgen both inherit from IIviDriver, each with vtable slots of its own for
    // Close. Both slots must lead to the one entry point of IIviDriver.
    EXPECT_EQ(korvanix->Close(), S_OK);
    EXPECT_EQ(fgen->Close(), S_OK);
    Bstr text;
    EXPECT_EQ(identity->get_Vendor(text.Out()), S_OK);
    ASSERT_EQ(driver->arrivals.size(), 3u);
    EXPECT_EQ(driver->arrivals[0].context, close->context);
    EXPECT_EQ(driver->arrivals[1].context, close->context);
    EXPECT_EQ(driver->arrivals[2].context, vendor->context);

    // A refusal names the declaring interface too.
    driver->SetInitialized(false);
    EXPECT_EQ(fgen->Close(), kNotConnected);
    // The error carries IID_IIviDriver although the call came through IIviFgen, because the
    // context belongs to the interface that declares Close.
    EXPECT_EQ(TakeThreadError().guid, IID_IIviDriver);
}

// Each interface's methods in vtable order after QueryInterface, AddRef and
// Release, an inherited method under the interface that declares it.
struct VtableCase {
    const IID* iid;
    const char* name;
    std::vector<std::string> methods;
};

// The position in the list is the slot: Initialize is at index 3 and so in slot 6. The names must
// stay in declaration order, and sorting them would break the slot test.
const std::vector<std::string> kDriverMethods = {
    "IIviDriver.get_DriverOperation", "IIviDriver.get_Identity",    "IIviDriver.get_Utility",
    "IIviDriver.Initialize",          "IIviDriver.get_Initialized", "IIviDriver.Close",
};
const std::vector<std::string> kComponentMethods = {
    "IIviComponentIdentity.get_Description", "IIviComponentIdentity.get_Revision", "IIviComponentIdentity.get_Vendor"};

// Puts the inherited methods first, as a derived interface's vtable does. Joining kDriverMethods
// with get_Output of IKorvanix gives seven names, with get_Output at index 6 and so in slot 9.
// base is a copy, so the shared list does not grow.
std::vector<std::string> Join(std::vector<std::string> base, const std::string& itf,
                              const std::vector<std::string>& own)
{
    for (const std::string& method : own) {
        base.push_back(itf + "." + method);
    }
    return base;
}

std::vector<VtableCase> VtableCases()
{
    return {
        {&IID_IKorvanix, "IKorvanix", Join(kDriverMethods, "IKorvanix", {"get_Output"})},
        {&IID_IIviDriver, "IIviDriver", kDriverMethods},
        {&IID_IIviDriverOperation, "IIviDriverOperation",
         Join({}, "IIviDriverOperation",
              {"get_LogicalName",
               "get_IoResourceDescriptor",
               "get_Cache",
               "put_Cache",
               "get_InterchangeCheck",
               "put_InterchangeCheck",
               "get_QueryInstrumentStatus",
               "put_QueryInstrumentStatus",
               "get_RangeCheck",
               "put_RangeCheck",
               "get_RecordCoercions",
               "put_RecordCoercions",
               "get_Simulate",
               "put_Simulate",
               "get_DriverSetup",
               "InvalidateAllAttributes",
               "ClearInterchangeWarnings",
               "GetNextInterchangeWarning",
               "ResetInterchangeCheck",
               "GetNextCoercionRecord"})},
        {&IID_IIviDriverIdentity, "IIviDriverIdentity",
         Join(kComponentMethods, "IIviDriverIdentity",
              {"get_InstrumentManufacturer", "get_InstrumentModel", "get_InstrumentFirmwareRevision", "get_Identifier",
               "get_SupportedInstrumentModels", "get_SpecificationMajorVersion", "get_SpecificationMinorVersion",
               "get_GroupCapabilities"})},
        {&IID_IIviComponentIdentity, "IIviComponentIdentity", kComponentMethods},
        {&IID_IIviDriverUtility, "IIviDriverUtility",
         Join({}, "IIviDriverUtility",
              {"Reset", "ResetWithDefaults", "Disable", "SelfTest", "ErrorQuery", "LockObject", "UnlockObject"})},
        {&IID_IKorvanixChannel, "IKorvanixChannel", Join({}, "IKorvanixChannel", {"get_Count", "get_Name"})},
        {&IID_IIviFgenOutput, "IIviFgenOutput",
         Join({}, "IIviFgenOutput",
              {"put_Enabled", "get_Enabled", "put_Impedance", "get_Impedance", "put_OutputMode", "get_OutputMode",
               "put_OperationMode", "get_OperationMode", "put_ReferenceClockSource", "get_ReferenceClockSource",
               "get_Count", "get_Name"})},
        {&IID_IIviFgenTrigger, "IIviFgenTrigger",
         Join({}, "IIviFgenTrigger",
              {"SendSoftwareTrigger", "put_BurstCount", "get_BurstCount", "put_InternalRate", "get_InternalRate",
               "put_Source", "get_Source"})},
        {&IID_IIviFgenStandardWaveform, "IIviFgenStandardWaveform",
         Join({}, "IIviFgenStandardWaveform",
              {"Configure", "put_DutyCycleHigh", "get_DutyCycleHigh", "put_Amplitude", "get_Amplitude", "put_DCOffset",
               "get_DCOffset", "put_Frequency", "get_Frequency", "put_StartPhase", "get_StartPhase", "put_Waveform",
               "get_Waveform"})},
        {&IID_IIviFgenArbitrary, "IIviFgenArbitrary",
         Join({}, "IIviFgenArbitrary",
              {"ClearMemory", "put_Gain", "get_Gain", "put_Offset", "get_Offset", "put_SampleRate", "get_SampleRate",
               "get_Sequence", "get_Waveform"})},
        {&IID_IIviFgenArbitrarySequence, "IIviFgenArbitrarySequence",
         Join({}, "IIviFgenArbitrarySequence",
              {"Configure", "Clear", "Create", "get_LengthMax", "get_LengthMin", "get_LoopCountMax",
               "get_NumberSequencesMax"})},
        {&IID_IIviFgenArbitraryWaveform, "IIviFgenArbitraryWaveform",
         Join({}, "IIviFgenArbitraryWaveform",
              {"Configure", "Clear", "Create", "put_Frequency", "get_Frequency", "get_NumberWaveformsMax",
               "get_Quantum", "get_SizeMax", "get_SizeMin"})},
        {&IID_IIviFgenAM, "IIviFgenAM",
         Join({}, "IIviFgenAM",
              {"ConfigureInternal", "put_Enabled", "get_Enabled", "put_Source", "get_Source", "put_InternalDepth",
               "get_InternalDepth", "put_InternalFrequency", "get_InternalFrequency", "put_InternalWaveform",
               "get_InternalWaveform"})},
        {&IID_IIviFgenFM, "IIviFgenFM",
         Join({}, "IIviFgenFM",
              {"ConfigureInternal", "put_Enabled", "get_Enabled", "put_Source", "get_Source", "put_InternalDeviation",
               "get_InternalDeviation", "put_InternalFrequency", "get_InternalFrequency", "put_InternalWaveform",
               "get_InternalWaveform"})},
        {&IID_IIviFgen, "IIviFgen",
         Join(kDriverMethods, "IIviFgen",
              {"InitiateGeneration", "AbortGeneration", "get_Output", "get_Trigger", "get_StandardWaveform",
               "get_Arbitrary", "get_AM", "get_FM"})},
    };
}

#if !defined(_WIN32) || defined(_WIN64)
// Calls each method by slot number instead of by name, so a method declared in the wrong place is
// found even though calls by name would still work. It is not built for 32-bit Windows.
TEST_F(EntryPointTest, EveryVtableSlotLandsOnItsOwnEntryPoint)
{
    driver->SetInitialized(true);
    CallArguments arguments;
    size_t slots = 0;
    for (const VtableCase& c : VtableCases()) {
        ComPtr<IUnknown> itf;
        ASSERT_EQ(driver->QueryInterface(*c.iid, itf.OutVoid()), S_OK) << c.name;
        for (size_t k = 0; k < c.methods.size(); ++k) {
            SCOPED_TRACE(std::string(c.name) + " slot " + std::to_string(3 + k) + " " + c.methods[k]);
            // The table joins interface and method with a full stop: "IIviDriver.Close" is looked
            // up as interface IIviDriver and method Close.
            const size_t dot = c.methods[k].find('.');
            const MethodRow* row = FindMethodRow(c.methods[k].substr(0, dot), c.methods[k].substr(dot + 1));
            ASSERT_NE(row, nullptr);
            arguments.Reset();
            driver->arrivals.clear();
            // Slots 0 to 2 are the IUnknown methods, so index k is slot 3 + k; Close of
            // IIviDriver, at index 5, is slot 8. itf must be the pointer for exactly this
            // interface, since each has a vtable layout of its own.
            EXPECT_EQ(row->callSlot(itf.get(), 3 + k, arguments), S_OK);
            ASSERT_EQ(driver->arrivals.size(), 1u);
            EXPECT_EQ(driver->arrivals[0].context, row->context);
            ++slots;
        }
    }
    // 134 methods, the inherited ones once more per interface that inherits them.
    EXPECT_EQ(slots, 149u);
}
#endif

TEST_F(EntryPointTest, InterfaceMapAnswersTheSixteenInterfacesWithOneIdentity)
{
    ComPtr<IUnknown> unknown;
    ASSERT_EQ(driver->QueryInterface(IID_IUnknown, unknown.OutVoid()), S_OK);
    for (const VtableCase& c : VtableCases()) {
        ComPtr<IUnknown> itf;
        ASSERT_EQ(driver->QueryInterface(*c.iid, itf.OutVoid()), S_OK) << c.name;
        ComPtr<IUnknown> back;
        ASSERT_EQ(itf->QueryInterface(IID_IUnknown, back.OutVoid()), S_OK);
        // COM requires the same IUnknown pointer from whichever interface it is asked; clients
        // compare it to tell whether two pointers mean one object.
        EXPECT_EQ(back.get(), unknown.get()) << c.name;
    }
    // Returns a bare address whose reference is already released. That is enough for comparing,
    // and the fixture keeps the driver alive.
    auto part = [&](const IID& iid) {
        ComPtr<IUnknown> itf;
        EXPECT_EQ(driver->QueryInterface(iid, itf.OutVoid()), S_OK);
        return static_cast<void*>(itf.get());
    };
    // A base interface shares the part of the interface derived from it, so asking for either
    // gives the same address.
    EXPECT_EQ(part(IID_IIviDriver), part(IID_IKorvanix));
    EXPECT_EQ(part(IID_IIviComponentIdentity), part(IID_IIviDriverIdentity));
    EXPECT_EQ(part(IID_ISupportErrorInfo), static_cast<void*>(unknown.get()));
    EXPECT_NE(part(IID_IPersonalityHost), nullptr);
    ComPtr<IUnknown> none;
    EXPECT_EQ(driver->QueryInterface(IID_IErrorInfo, none.OutVoid()), E_NOINTERFACE);
    EXPECT_EQ(none.get(), nullptr);
}

// ---- trace records --------------------------------------------------------------------------

TEST_F(EntryPointTest, EveryMethodIsRecordedUnderItsDeclaringInterface)
{
    driver->SetInitialized(true);
    StartTrace();
    CallArguments arguments;
    for (const MethodRow& row : AllMethodRows()) {
        arguments.Reset();
        EXPECT_EQ(row.invoke(driver->Unknown(), arguments), S_OK) << row.Name();
    }
    const std::vector<XmlElement> methods = TracedMethods();
    ASSERT_EQ(methods.size(), 134u);
    for (size_t i = 0; i < methods.size(); ++i) {
        // The calls were made in table order and each left one record at the top level, so record
        // i belongs to row i.
        const MethodRow& row = AllMethodRows()[i];
        SCOPED_TRACE(row.Name());
        const XmlElement& method = methods[i];
        EXPECT_EQ(method["Name"], row.methodName);
        EXPECT_EQ(method["Interface"], row.interfaceName);
        // The inputs at the start, the outputs after the call, each in
        // parameter order.
        std::vector<std::string> expected;
        // Two passes over the parameters build the expected order: first the inputs, then the
        // outputs. For IIviFgenArbitrarySequence.Create that is two "In" entries followed by "val
        // Out".
        for (bool output : {false, true}) {
            for (size_t p = 0; p < row.recordNames.size(); ++p) {
                if (row.out[p] == output) {
                    expected.push_back(row.recordNames[p] + (output ? " Out" : " In"));
                }
            }
        }
        std::vector<std::string> recorded;
        for (const XmlElement* parameter : method.Children("Parameter")) {
            recorded.push_back((*parameter)["Name"] + " " + (*parameter)["Direction"]);
        }
        EXPECT_EQ(recorded, expected);
        ASSERT_EQ(method.Children("HRESULT").size(), 1u);
        EXPECT_EQ((*method.Children("HRESULT")[0])["Value"], "0x00000000");
        EXPECT_EQ(method.Children("Execution").size(), 1u);
    }
}

TEST_F(EntryPointTest, RecordTypesFollowTheParameterTypes)
{
    driver->SetInitialized(true);
    StartTrace();
    CallArguments arguments;
    for (const char* name : {"Configure", "Create"}) {
        // The name is compared as a std::string, since comparing two const char pointers would
        // compare addresses. Both methods exist in several interfaces, so the interface is chosen
        // along with the name.
        const MethodRow* row =
            FindMethodRow(name == std::string("Configure") ? "IIviFgenStandardWaveform" : "IIviFgenArbitrarySequence",
                          name);
        ASSERT_NE(row, nullptr);
        arguments.Reset();
        EXPECT_EQ(row->invoke(driver->Unknown(), arguments), S_OK);
    }
    const std::vector<XmlElement> methods = TracedMethods();
    ASSERT_EQ(methods.size(), 2u);
    auto types = [](const XmlElement& method) {
        std::vector<std::string> found;
        for (const XmlElement* parameter : method.Children("Parameter")) {
            found.push_back((*parameter)["Value"] + " " + (*parameter)["DataType"]);
        }
        return found;
    };
    // The channel name and the ones are the values CallArguments supplies. The waveform is
    // recorded as Int32, which is how an enumeration appears in the trace.
    EXPECT_EQ(types(methods[0]),
              (std::vector<std::string>{"Channel1 String", "1 Int32", "1 Double", "1 Double", "1 Double", "1 Double"}));
    // Arrays hold no value; the handle is recorded as the implementation left it.
    EXPECT_EQ(types(methods[1]), (std::vector<std::string>{"<none> Double[]", "<none> Double[]", "42 Int32"}));
}

// ---- failures inside the call ------------------------------------------------------------------

TEST_F(EntryPointTest, ExceptionsBecomeResultsAfterTheRecordIsClosed)
{
    driver->SetInitialized(true);
    StartTrace();
    ComPtr<IIviDriverUtility> utility;
    ASSERT_EQ(driver->QueryInterface(IID_IIviDriverUtility, utility.OutVoid()), S_OK);
    driver->failure = SpyDriver::Failure::OutOfMemory;
    // std::bad_alloc keeps a result of its own, while other exceptions become E_UNEXPECTED. No
    // exception may cross a COM interface, since the caller need not be C++.
    EXPECT_EQ(utility->Reset(), E_OUTOFMEMORY);
    driver->failure = SpyDriver::Failure::Other;
    EXPECT_EQ(utility->Disable(), E_UNEXPECTED);
    EXPECT_TRUE(driver->CallContexts().Empty());

    // The lock is free: another thread gets through.
    driver->failure = SpyDriver::Failure::None;
    HRESULT fromThread = E_FAIL;
    // The check needs a second thread: the lock lets its own thread in again, so a lock left
    // behind by the failed calls would not hold up this one. If it were still held, the test would
    // hang in join.
    std::thread([&] { fromThread = utility->Reset(); }).join();
    EXPECT_EQ(fromThread, S_OK);

    const std::vector<XmlElement> methods = TracedMethods();
    // Two failed calls and the one from the other thread. The records of the failed calls are
    // complete and carry the results the callers got, 0x8007000E for E_OUTOFMEMORY and 0x8000FFFF
    // for E_UNEXPECTED.
    ASSERT_EQ(methods.size(), 3u);
    EXPECT_EQ((*methods[0].Children("HRESULT")[0])["Value"], "0x8007000E");
    EXPECT_EQ((*methods[1].Children("HRESULT")[0])["Value"], "0x8000FFFF");
}

// The trace records of a call hold strings of up to 31 characters without an
// allocation of their own, and writing them allocates nothing once the first
// call has set up what calls share: a call made while every allocation would
// fail is traced whole.
TEST_F(EntryPointTest, TracedCallWithShortStringsAllocatesNothing)
{
    driver->SetInitialized(true);
    StartTrace();
    ComPtr<IIviFgenOutput> output;
    ASSERT_EQ(driver->QueryInterface(IID_IIviFgenOutput, output.OutVoid()), S_OK);
    Bstr channel(OLESTR("Channel1"));
    ASSERT_EQ(output->put_Enabled(channel, VARIANT_TRUE), S_OK);  // the first call builds what calls share
    // clear keeps the vector's capacity, so the single push_back in Arrive needs no memory during
    // the call under test.
    driver->arrivals.clear();

    // From here no allocation succeeds; -1 below switches the failures off again before the trace
    // is parsed, which does allocate.
    FailAllocationAfter(0);
    EXPECT_EQ(output->put_Enabled(channel, VARIANT_FALSE), S_OK);
    FailAllocationAfter(-1);
    EXPECT_EQ(driver->arrivals.size(), 1u);

    const std::vector<XmlElement> methods = TracedMethods();
    ASSERT_EQ(methods.size(), 2u);
    EXPECT_EQ((*methods[1].Children("Parameter")[0])["Value"], "Channel1");
    EXPECT_EQ((*methods[1].Children("Parameter")[1])["Value"], "false");
    // The Execution element shows that the record was written to its end and not broken off for
    // want of memory.
    EXPECT_EQ(methods[1].Children("Execution").size(), 1u);
}

TEST_F(EntryPointTest, CallWithoutATraceFileAllocatesNothing)
{
    driver->SetInitialized(true);
    ComPtr<IIviFgenOutput> output;
    ASSERT_EQ(driver->QueryInterface(IID_IIviFgenOutput, output.OutVoid()), S_OK);
    Bstr channel(OLESTR("Channel1"));
    ASSERT_EQ(output->put_Enabled(channel, VARIANT_TRUE), S_OK);  // the first call builds what calls share
    // The vector already holds one arrival and may be full. Without the reserve, recording the
    // second would allocate and fail the call for a reason that lies in the spy.
    driver->arrivals.reserve(16);

    // Any allocation would fail the call with E_OUTOFMEMORY.
    FailAllocationAfter(0);
    // The result is kept and compared only after allocation works again, so a failed check can
    // still be reported.
    const HRESULT hr = output->put_Enabled(channel, VARIANT_FALSE);
    FailAllocationAfter(-1);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(driver->arrivals.size(), 2u);
}

// ---- concurrency -------------------------------------------------------------------------------

TEST_F(EntryPointTest, CallsFromTwoThreadsRunOneAtATime)
{
    driver->SetInitialized(true);
    ComPtr<IIviFgenOutput> output;
    ASSERT_EQ(driver->QueryInterface(IID_IIviFgenOutput, output.OutVoid()), S_OK);
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    // inside counts the threads now in an implementation operation. Going above 1 means that the
    // driver's lock let two in together, and the yield gives the other thread a chance to show it.
    driver->always = [&] {
        if (++inside > 1) {
            ++overlaps;
        }
        std::this_thread::yield();
        --inside;
    };
    auto run = [&] {
        for (int i = 0; i < 200; ++i) {
            LONG count = 0;
            EXPECT_EQ(output->get_Count(&count), S_OK);
        }
    };
    std::thread first(run);
    std::thread second(run);
    first.join();
    second.join();
    EXPECT_EQ(overlaps.load(), 0);
    // 2 threads with 200 calls each. arrivals has no lock of its own and relies on the driver's,
    // so a lost entry would also point to calls that overlapped.
    EXPECT_EQ(driver->arrivals.size(), 400u);
    EXPECT_TRUE(driver->CallContexts().Empty());
}

TEST_F(EntryPointTest, NestedCallThroughTheObjectsOwnInterfaceEntersAgain)
{
    driver->SetInitialized(true);
    StartTrace();
    ComPtr<IIviDriverUtility> utility;
    ASSERT_EQ(driver->QueryInterface(IID_IIviDriverUtility, utility.OutVoid()), S_OK);
    // Runs inside ResetWithDefaults, with the driver's lock held. The nested put_Cache comes in
    // through the interface like a client's call and must take the same lock a second time on this
    // thread.
    driver->during = [&] {
        ComPtr<IIviDriverOperation> operation;
        ASSERT_EQ(driver->OwnInterface(operation.Out()), S_OK);
        // The outer call has already cleared the thread, so a new error object is set here for the
        // nested entry point to clear.
        SetStaleErrorObject();
        EXPECT_EQ(operation->put_Cache(VARIANT_TRUE), S_OK);
    };
    EXPECT_EQ(utility->ResetWithDefaults(), S_OK);
    ASSERT_EQ(driver->arrivals.size(), 2u);
    // Arrive records the outer call before it runs the work, so the outer call is entry 0 at depth
    // 1 and the nested one is entry 1 at depth 2.
    EXPECT_EQ(driver->arrivals[0].depth, 1u);
    EXPECT_EQ(driver->arrivals[1].depth, 2u);
    EXPECT_EQ(ToNarrow(driver->arrivals[1].context->MethodName()), "put_Cache");
    // The nested entry point clears the thread's error object again.
    EXPECT_FALSE(driver->arrivals[1].errorObjectFound);
    EXPECT_TRUE(driver->CallContexts().Empty());

    const std::vector<XmlElement> methods = TracedMethods();
    // Only the outer call stands at the top level; the nested record is found among its children.
    ASSERT_EQ(methods.size(), 1u);
    ASSERT_EQ(methods[0].Children("Method").size(), 1u);
    EXPECT_EQ((*methods[0].Children("Method")[0])["Name"], "put_Cache");
    // The nested record stands before the outer call's result.
    EXPECT_EQ(methods[0].children[0].name, "Method");
    EXPECT_EQ(methods[0].children[1].name, "HRESULT");
}

// ---- signatures ----------------------------------------------------------------------------------

struct SignatureProbe {
    // Declared but not defined: only the types of these members are used. Each of the other three
    // differs from Exact in one respect, so each assertion below tests one reason for a mismatch.
    HRESULT Exact(BSTR, LONG*);
    HRESULT OtherParameter(BSTR, double*);
    void OtherResult(BSTR, LONG*);
    HRESULT Fewer(BSTR);
};

// The match asks for an HRESULT result and exactly the listed parameter types, which ties an
// implementation operation to its interface method at compile time. LONG* and double* do not
// match, and neither does a shorter list.
static_assert(MatchesInterfaceMethod<decltype(&SignatureProbe::Exact), BSTR, LONG*>::value);
static_assert(!MatchesInterfaceMethod<decltype(&SignatureProbe::OtherParameter), BSTR, LONG*>::value);
static_assert(!MatchesInterfaceMethod<decltype(&SignatureProbe::OtherResult), BSTR, LONG*>::value);
static_assert(!MatchesInterfaceMethod<decltype(&SignatureProbe::Fewer), BSTR, LONG*>::value);

}  // namespace
}  // namespace kvx::testing
