/*
 * Exercises the operations every driver inherits: initializing and closing, identity strings,
 * flags, resetting, self test, error query and coercion records. Most tests first initialize the
 * driver in simulation, so that no instrument is needed, and then call it in one of two ways:
 * directly on the driver object, or through Client, which goes by the interface entry points that
 * a real client uses. Failures are read from the thread's error object. Where the order of inner
 * calls matters, a trace file is started, and the records it holds afterwards are compared.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "framework/driver.h"
#include "framework/tests/test_driver.h"
#include "resources/identifiers.h"
#include "testing/messages.h"
#include "testing/test_support.h"
#include "trace/trace_context.h"

namespace {

using kvx::testing::CountingEntry;
using kvx::testing::LoggingPersonality;
using kvx::testing::kEnumValueNotSupported;
using kvx::testing::kInstrumentError;
using kvx::testing::kMethodNotSupported;
using kvx::testing::kNullPointer;
using kvx::testing::kPropertyNotSupported;
using kvx::testing::kSimulationCannotChange;

using kvx::Bstr;
using kvx::CDriver;
using kvx::WString;
using kvx::testing::CapturedError;
using kvx::testing::DriverTest;
using kvx::testing::TakeThreadError;
using kvx::testing::TestDriver;

constexpr char kInstrumentErrorText[] = "Korvanix: Instrument error detected.  Use ErrorQuery() to determine error(s).";

std::string Narrow(kvx::WStringView s) { return kvx::ToNarrow(s); }

// Adds to the base fixture's driver the shortcuts the tests share. The getter helpers call the
// driver object directly and so leave no trace records, which keeps them out of the lists that
// TracedCalls returns.
class InherentTest : public DriverTest {
protected:
    HRESULT Init(const OLECHAR* options)
    {
        // The two false arguments ask for neither an ID query nor a reset, so a test that wants a
        // reset calls for it itself.
        return driver->Initialize(Bstr(OLESTR("Res")), VARIANT_FALSE, VARIANT_FALSE, Bstr(options));
    }
    // A failed assertion leaves only this helper: the failure is recorded, but the calling test
    // runs on.
    void InitSimulated() { ASSERT_EQ(Init(OLESTR("Simulate=true")), S_OK); }

    // The pointer to member lets one helper serve all the string getters. The getter has to
    // succeed and give a non-null string, even for an empty value; the local Bstr frees it.
    std::string Text(HRESULT (CDriver::*getter)(BSTR*))
    {
        Bstr value;
        EXPECT_EQ(((*driver).*getter)(value.Out()), S_OK);
        EXPECT_NE(value.get(), nullptr);
        return Narrow(value.View());
    }
    bool Flag(HRESULT (CDriver::*getter)(VARIANT_BOOL*))
    {
        // Neither VARIANT_TRUE, which is -1, nor VARIANT_FALSE, which is 0, so a getter that
        // succeeds without writing its out value is caught below.
        VARIANT_BOOL value = 7;
        EXPECT_EQ(((*driver).*getter)(&value), S_OK);
        EXPECT_TRUE(value == VARIANT_TRUE || value == VARIANT_FALSE);
        return value == VARIANT_TRUE;
    }
    // Adds a cache entry to the driver; its invalidations count into the
    // returned counter.
    int& AddCacheEntry()
    {
        // Each counter has its own heap block, so the reference returned here stays valid when a
        // later call makes the vector grow.
        counters_.push_back(std::make_unique<int>(0));
        int& count = *counters_.back();
        // The number is the size after the new counter was added, giving entry1, entry2 and so on.
        // Distinct keys keep a second entry from replacing the first.
        driver->attributeCache_.SetAt(OLESTR("entry") + kvx::ToWide(std::to_string(counters_.size())),
                                      std::make_unique<CountingEntry>(count));
        return count;
    }

    // Starts a trace file of the driver, so that calls through its
    // interfaces leave records.
    void StartTrace()
    {
        kvx::CTraceContext& trace = *driver->GetTraceContext();
        trace.SetTrace(true);
        trace.SetTraceName(kvx::ToWide(traceDir_.file("calls.xml")));
        // Tracing is switched on and the file is named before it is started. As in InitSimulated,
        // a failure here ends the helper and not the test.
        ASSERT_EQ(trace.StartTraceFile(), S_OK);
    }
    // Closes the trace file; the calls it recorded, each as "<method>" or
    // "<method> <value of val>" when the call has an in-parameter val.
    std::vector<std::string> TracedCalls()
    {
        // Closing comes first, so that the records are complete on disk when the file is read.
        driver->GetTraceContext()->CloseTraceFile();
        // Binary mode keeps the line ends as written; the pattern below looks for a literal
        // carriage return and line feed, which text mode would change on Windows.
        std::ifstream in(traceDir_.file("calls.xml"), std::ios::binary);
        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        // Group 1 is the method name and group 3 the value of val. The parameter part is optional
        // and has to be on the line right after the method, so a call without val still matches
        // and group 3 stays unmatched.
        static const std::regex record(
            "<Method Name=\"([^\"]+)\"[^>]*>\r\n(\t+<Parameter Name=\"val\" Direction=\"In\" Value=\"([^\"]+)\")?");
        std::vector<std::string> calls;
        // The iterator keeps pointing into text and record, so both have to be named objects that
        // outlive the loop.
        for (auto it = std::sregex_iterator(text.begin(), text.end(), record); it != std::sregex_iterator(); ++it) {
            // A put_Cache record whose val is true becomes "put_Cache true"; a call without val
            // gives its name alone.
            calls.push_back((*it)[3].matched ? (*it)[1].str() + " " + (*it)[3].str() : (*it)[1].str());
        }
        return calls;
    }

private:
    std::vector<std::unique_ptr<int>> counters_;
    kvx::testing::TempDir traceDir_;
};

// ---- identity ---------------------------------------------------------------------

TEST_F(InherentTest, InitializedFollowsInitializeAndClose)
{
    // Asked before Initialize too: the getter must work on a driver that has not been initialized,
    // and Close must bring it back to false.
    EXPECT_FALSE(Flag(&CDriver::get_Initialized));
    InitSimulated();
    EXPECT_TRUE(Flag(&CDriver::get_Initialized));
    ASSERT_EQ(driver->Close(), S_OK);
    EXPECT_FALSE(Flag(&CDriver::get_Initialized));
}

// Manufacturer and firmware revision are fixed texts in simulation, but the model comes from the
// option string. The value of DriverSetup itself contains an equals sign, so the text after
// "DriverSetup=" has to be kept whole for Model=Rk2.57x to be found.
TEST_F(InherentTest, SimulatedInstrumentIdentity)
{
    ASSERT_EQ(Init(OLESTR("Simulate=true,DriverSetup=Model=Rk2.57x")), S_OK);
    EXPECT_EQ(Text(&CDriver::get_InstrumentManufacturer), "Keltrava GmbH");
    EXPECT_EQ(Text(&CDriver::get_InstrumentFirmwareRevision), "Sim1.0.2.0");
    EXPECT_EQ(Text(&CDriver::get_InstrumentModel), "Rk2.57x");
}

// The getters choose between the fixed texts and the stored members each time they are called, and
// the stored values survive a spell of simulation. The test writes the flag directly because
// put_Simulate refuses to switch simulation off after a simulated Initialize.
TEST_F(InherentTest, IdentityGettersReadSimulateWhenCalled)
{
    InitSimulated();
    driver->instrumentManufacturer_ = OLESTR("Acme");
    driver->instrumentFirmwareRevision_ = OLESTR("7.1");
    driver->flags_.simulate = false;
    EXPECT_EQ(Text(&CDriver::get_InstrumentManufacturer), "Acme");
    EXPECT_EQ(Text(&CDriver::get_InstrumentFirmwareRevision), "7.1");
    driver->flags_.simulate = true;
    EXPECT_EQ(Text(&CDriver::get_InstrumentManufacturer), "Keltrava GmbH");
    EXPECT_EQ(Text(&CDriver::get_InstrumentFirmwareRevision), "Sim1.0.2.0");
}

TEST_F(InherentTest, StringsEndAtTheirFirstNullCharacter)
{
    InitSimulated();
    const OLECHAR withNull[] = {OLESTR('a'), OLESTR('b'), OLESTR('\0'), OLESTR('c'), OLESTR('\0')};
    // The length 4 is given explicitly, so the string holds a, b, a null and c. Built from the
    // pointer alone it would already end at b, and the test would show nothing.
    driver->logicalName_ = WString(withNull, 4);
    driver->ioResourceDescriptor_ = WString(withNull, 4);
    driver->driverSetup_ = WString(withNull, 4);
    EXPECT_EQ(Text(&CDriver::get_LogicalName), "ab");
    EXPECT_EQ(Text(&CDriver::get_IoResourceDescriptor), "ab");
    EXPECT_EQ(Text(&CDriver::get_DriverSetup), "ab");
}

TEST_F(InherentTest, StringGettersFailWhenNoCopyCanBeMade)
{
    InitSimulated();
    // Switched on only after the driver is initialized, as the test needs that step to succeed.
    driver->failStringAllocation = true;
    // GetNextInterchangeWarning is not in the list because it is unsupported and fails with its
    // own code, whatever the allocation does.
    const std::pair<const char*, HRESULT (CDriver::*)(BSTR*)> getters[] = {
        {"get_LogicalName", &CDriver::get_LogicalName},
        {"get_IoResourceDescriptor", &CDriver::get_IoResourceDescriptor},
        {"get_DriverSetup", &CDriver::get_DriverSetup},
        {"get_InstrumentManufacturer", &CDriver::get_InstrumentManufacturer},
        {"get_InstrumentModel", &CDriver::get_InstrumentModel},
        {"get_InstrumentFirmwareRevision", &CDriver::get_InstrumentFirmwareRevision},
        {"GetNextCoercionRecord", &CDriver::GetNextCoercionRecord},
        {"get_Identifier", &CDriver::get_Identifier},
        {"get_Description", &CDriver::get_Description},
        {"get_Revision", &CDriver::get_Revision},
        {"get_Vendor", &CDriver::get_Vendor},
        {"get_GroupCapabilities", &CDriver::get_GroupCapabilities},
        {"get_SupportedInstrumentModels", &CDriver::get_SupportedInstrumentModels},
    };
    for (const auto& [name, getter] : getters) {
        SCOPED_TRACE(name);
        BSTR value = reinterpret_cast<BSTR>(&driver);  // any non-null value
        EXPECT_EQ(((*driver).*getter)(&value), E_OUTOFMEMORY);
        // The out value is cleared on failure as COM requires; a caller that frees it regardless
        // then frees null and not a stray pointer.
        EXPECT_EQ(value, nullptr);
    }
    // These two have a second out value and do not fit the getter signature, so they are checked
    // by hand. Only the string is looked at, not the number.
    LONG result = -1;
    BSTR message = nullptr;
    EXPECT_EQ(driver->SelfTest(&result, &message), E_OUTOFMEMORY);
    EXPECT_EQ(message, nullptr);
    LONG code = -1;
    EXPECT_EQ(driver->ErrorQuery(&code, &message), E_OUTOFMEMORY);
    EXPECT_EQ(message, nullptr);
}

// ---- null out pointers --------------------------------------------------------------

// The driver as a client sees it: each call runs through its entry point.
template <class Interface>
Interface& Client(TestDriver& driver)
{
    // Converts to the interface base, so the call that follows is looked up in the interface and
    // passes its entry point. A call on the TestDriver itself does not take that route.
    return driver;
}
using Driver = IIviDriver;
using Operation = IIviDriverOperation;
using Identity = IIviDriverIdentity;
using Utility = IIviDriverUtility;

// Every method with an out pointer must answer null with an error that names both the method and
// the parameter. Methods with two pointers appear twice, with one null at a time, so the parameter
// name in the text proves which pointer was checked.
TEST_F(InherentTest, NullOutPointersAreReportedWithTheMethodName)
{
    InitSimulated();
    struct Case {
        const char* method;
        const char* parameter;
        std::function<HRESULT(TestDriver&)> call;
    };
    const Case cases[] = {
        {"get_Initialized", "val", [](TestDriver& d) { return Client<Driver>(d).get_Initialized(nullptr); }},
        {"get_Identifier", "val", [](TestDriver& d) { return Client<Identity>(d).get_Identifier(nullptr); }},
        {"get_Description", "val", [](TestDriver& d) { return Client<Identity>(d).get_Description(nullptr); }},
        {"get_Revision", "val", [](TestDriver& d) { return Client<Identity>(d).get_Revision(nullptr); }},
        {"get_Vendor", "val", [](TestDriver& d) { return Client<Identity>(d).get_Vendor(nullptr); }},
        {"get_GroupCapabilities", "val",
         [](TestDriver& d) { return Client<Identity>(d).get_GroupCapabilities(nullptr); }},
        {"get_SupportedInstrumentModels", "val",
         [](TestDriver& d) { return Client<Identity>(d).get_SupportedInstrumentModels(nullptr); }},
        {"get_SpecificationMajorVersion", "val",
         [](TestDriver& d) { return Client<Identity>(d).get_SpecificationMajorVersion(nullptr); }},
        {"get_SpecificationMinorVersion", "val",
         [](TestDriver& d) { return Client<Identity>(d).get_SpecificationMinorVersion(nullptr); }},
        {"get_InstrumentManufacturer", "val",
         [](TestDriver& d) { return Client<Identity>(d).get_InstrumentManufacturer(nullptr); }},
        {"get_InstrumentModel", "val", [](TestDriver& d) { return Client<Identity>(d).get_InstrumentModel(nullptr); }},
        {"get_InstrumentFirmwareRevision", "val",
         [](TestDriver& d) { return Client<Identity>(d).get_InstrumentFirmwareRevision(nullptr); }},
        {"get_LogicalName", "val", [](TestDriver& d) { return Client<Operation>(d).get_LogicalName(nullptr); }},
        {"get_IoResourceDescriptor", "val",
         [](TestDriver& d) { return Client<Operation>(d).get_IoResourceDescriptor(nullptr); }},
        {"get_DriverSetup", "val", [](TestDriver& d) { return Client<Operation>(d).get_DriverSetup(nullptr); }},
        {"get_Cache", "val", [](TestDriver& d) { return Client<Operation>(d).get_Cache(nullptr); }},
        {"get_InterchangeCheck", "val",
         [](TestDriver& d) { return Client<Operation>(d).get_InterchangeCheck(nullptr); }},
        {"get_QueryInstrumentStatus", "val",
         [](TestDriver& d) { return Client<Operation>(d).get_QueryInstrumentStatus(nullptr); }},
        {"get_RangeCheck", "val", [](TestDriver& d) { return Client<Operation>(d).get_RangeCheck(nullptr); }},
        {"get_RecordCoercions", "val", [](TestDriver& d) { return Client<Operation>(d).get_RecordCoercions(nullptr); }},
        {"get_Simulate", "val", [](TestDriver& d) { return Client<Operation>(d).get_Simulate(nullptr); }},
        // No interface method leads to this one: it checks its out value itself.
        {"get_NativeCHandle", "val", [](TestDriver& d) { return d.get_NativeCHandle(nullptr); }},
        {"GetNextCoercionRecord", "val",
         [](TestDriver& d) { return Client<Operation>(d).GetNextCoercionRecord(nullptr); }},
        {"GetNextInterchangeWarning", "val",
         [](TestDriver& d) { return Client<Operation>(d).GetNextInterchangeWarning(nullptr); }},
        {"SelfTest", "TestMessage",
         [](TestDriver& d) {
             // A valid pointer for the other value makes the null message pointer the sole reason
             // for the failure.
             LONG result = 0;
             return Client<Utility>(d).SelfTest(&result, nullptr);
         }},
        {"SelfTest", "TestResult",
         [](TestDriver& d) {
             BSTR message = nullptr;
             return Client<Utility>(d).SelfTest(nullptr, &message);
         }},
        {"ErrorQuery", "ErrorMessage",
         [](TestDriver& d) {
             LONG code = 0;
             return Client<Utility>(d).ErrorQuery(&code, nullptr);
         }},
        {"ErrorQuery", "ErrorCode",
         [](TestDriver& d) {
             BSTR message = nullptr;
             return Client<Utility>(d).ErrorQuery(nullptr, &message);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method);
        EXPECT_EQ(c.call(*driver), kNullPointer);
        // The text is put together from the row; the first SelfTest row gives "Korvanix: Null
        // pointer passed for method SelfTest, parameter TestMessage."
        EXPECT_EQ(TakeThreadError().description, std::string("Korvanix: Null pointer passed for method ") + c.method +
                                                     ", parameter " + c.parameter + ".");
    }
}

// In simulation both operations would set their number to 0. That 77 is still there shows that the
// null message pointer is noticed before anything is written to the other out value.
TEST_F(InherentTest, NullMessagePointerEndsSelfTestAndErrorQuery)
{
    InitSimulated();
    LONG result = 77;
    EXPECT_EQ(Client<Utility>(*driver).SelfTest(&result, nullptr), kNullPointer);
    EXPECT_EQ(result, 77);
    LONG code = 77;
    EXPECT_EQ(Client<Utility>(*driver).ErrorQuery(&code, nullptr), kNullPointer);
    EXPECT_EQ(code, 77);
}

// ---- operations without a feature ------------------------------------------------

TEST_F(InherentTest, OperationsWithoutAFeature)
{
    // Being initialized rules out a missing connection as the cause; these calls fail because the
    // driver does not offer the operation.
    InitSimulated();
    struct Case {
        const char* name;
        std::function<HRESULT(TestDriver&)> call;
        HRESULT hr;
        // Only the beginning of the expected text: the loop adds the name and a period, so the
        // row's name is also the one the error has to mention.
        const char* text;
    };
    const char* method = "Korvanix: Does not support this class-compliant feature: method ";
    const Case cases[] = {
        {"LockObject", [](TestDriver& d) { return Client<Utility>(d).LockObject(); }, kMethodNotSupported, method},
        {"UnlockObject", [](TestDriver& d) { return Client<Utility>(d).UnlockObject(); }, kMethodNotSupported, method},
        {"ClearInterchangeWarnings", [](TestDriver& d) { return Client<Operation>(d).ClearInterchangeWarnings(); },
         kMethodNotSupported, method},
        {"ResetInterchangeCheck", [](TestDriver& d) { return Client<Operation>(d).ResetInterchangeCheck(); },
         kMethodNotSupported, method},
        // No interface method leads to these two.
        {"AttachToExistingCSession", [](TestDriver& d) { return d.AttachToExistingCSession(5); }, kMethodNotSupported,
         method},
        {"GetNextInterchangeWarning",
         [](TestDriver& d) {
             Bstr own(OLESTR("kept"));
             // The raw pointer is a second reference to a string that own still holds. The call
             // must overwrite it without freeing it, otherwise own would free the same string
             // again at the end of the lambda.
             BSTR warning = own.get();
             const HRESULT hr = Client<Operation>(d).GetNextInterchangeWarning(&warning);
             EXPECT_EQ(warning, nullptr);
             return hr;
         },
         kMethodNotSupported, method},
        {"get_NativeCHandle",
         [](TestDriver& d) {
             // Starts at a non-zero value to show that the handle is cleared although the call
             // fails.
             LONG handle = 42;
             const HRESULT hr = d.get_NativeCHandle(&handle);
             EXPECT_EQ(handle, 0);
             return hr;
         },
         kPropertyNotSupported, "Korvanix: Does not support this class-compliant feature: property "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(*driver), c.hr);
        EXPECT_EQ(TakeThreadError().description, std::string(c.text) + c.name + ".");
    }
}

// ---- flags -----------------------------------------------------------------------------

TEST_F(InherentTest, FreelySetFlagsReadBack)
{
    // Each flag is put to false before it is put to true, so a true read back comes from the put
    // under test and not from the default.
    InitSimulated();
    struct Case {
        const char* name;
        HRESULT (CDriver::*get)(VARIANT_BOOL*);
        HRESULT (CDriver::*put)(VARIANT_BOOL);
    };
    const Case cases[] = {
        {"Cache", &CDriver::get_Cache, &CDriver::put_Cache},
        {"QueryInstrumentStatus", &CDriver::get_QueryInstrumentStatus, &CDriver::put_QueryInstrumentStatus},
        {"RangeCheck", &CDriver::get_RangeCheck, &CDriver::put_RangeCheck},
        {"RecordCoercions", &CDriver::get_RecordCoercions, &CDriver::put_RecordCoercions},
        {"Simulate", &CDriver::get_Simulate, &CDriver::put_Simulate},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Any value other than 0 is true.
        for (VARIANT_BOOL on : {VARIANT_TRUE, static_cast<VARIANT_BOOL>(1)}) {
            // Simulate is the exception: after a simulated Initialize, putting false is refused
            // and the flag stays true. Wrapping the literal in std::string makes this a comparison
            // of text and not of pointers.
            ASSERT_EQ(((*driver).*c.put)(VARIANT_FALSE),
                      c.name == std::string("Simulate") ? kSimulationCannotChange : S_OK);
            // Drops the error that the refused put of Simulate leaves, so it is not pending during
            // the next calls.
            TakeThreadError();
            ASSERT_EQ(((*driver).*c.put)(on), S_OK);
            // Flag accepts only the two proper constants, so a put of 1 has to read back as
            // VARIANT_TRUE and not as 1.
            EXPECT_TRUE(Flag(c.get));
        }
    }
    // InterchangeCheck is kept out of the table because it can only be false; putting false is
    // therefore accepted as no change.
    EXPECT_FALSE(Flag(&CDriver::get_InterchangeCheck));
    EXPECT_EQ(driver->put_InterchangeCheck(VARIANT_FALSE), S_OK);
}

// The value is refused as unsupported instead of being ignored, and the refusal leaves the flag as
// it was.
TEST_F(InherentTest, InterchangeCheckCannotBeSwitchedOn)
{
    InitSimulated();
    EXPECT_EQ(Client<Operation>(*driver).put_InterchangeCheck(VARIANT_TRUE), kEnumValueNotSupported);
    EXPECT_EQ(TakeThreadError().description,
              "Korvanix: Does not support this class-compliant feature: (enumeration) value VARIANT_TRUE passed as "
              "the value for parameter val in method put_InterchangeCheck.");
    EXPECT_FALSE(Flag(&CDriver::get_InterchangeCheck));
}

// Only switching off is refused. Putting true again changes nothing and succeeds, which
// ResetWithDefaults relies on when it restores this flag in simulation.
TEST_F(InherentTest, SimulationStaysOnAfterAnInitializeWithSimulation)
{
    InitSimulated();
    EXPECT_EQ(driver->put_Simulate(VARIANT_FALSE), kSimulationCannotChange);
    EXPECT_EQ(TakeThreadError().description, "Korvanix: The simulation state cannot be changed.");
    EXPECT_TRUE(Flag(&CDriver::get_Simulate));
    EXPECT_EQ(driver->put_Simulate(VARIANT_TRUE), S_OK);
}

// What counts is how the driver was initialized and not the current flag: when false is put here,
// simulation is on just as in the test above, yet the put succeeds.
TEST_F(InherentTest, SimulationMayBeSwitchedAfterAnInitializeWithout)
{
    // An Initialize without simulation whose configuration was captured.
    ASSERT_EQ(driver->LoadConfiguration(OLESTR("R"), OLESTR("")), S_OK);
    EXPECT_EQ(driver->put_Simulate(VARIANT_TRUE), S_OK);
    EXPECT_TRUE(Flag(&CDriver::get_Simulate));
    EXPECT_EQ(driver->put_Simulate(VARIANT_FALSE), S_OK);
    EXPECT_FALSE(Flag(&CDriver::get_Simulate));
}

TEST_F(InherentTest, StatusQueryInSimulationSendsNothing)
{
    InitSimulated();  // no session: a write would fail
    // Success shows that no command was attempted, and the flag is stored all the same.
    EXPECT_EQ(driver->put_QueryInstrumentStatus(VARIANT_TRUE), S_OK);
    EXPECT_TRUE(Flag(&CDriver::get_QueryInstrumentStatus));
}

// Switching the cache on leaves the entries alone. Switching it off invalidates each once, so
// values cached earlier cannot reappear when the cache is switched on again.
TEST_F(InherentTest, CacheOffInvalidatesTheAttributes)
{
    InitSimulated();
    int& count = AddCacheEntry();
    EXPECT_EQ(driver->put_Cache(VARIANT_TRUE), S_OK);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(driver->put_Cache(VARIANT_FALSE), S_OK);
    EXPECT_EQ(count, 1);
}

TEST_F(InherentTest, InvalidateAllAttributesNeedsTheAttachedTree)
{
    InitSimulated();
    int& count = AddCacheEntry();
    EXPECT_EQ(driver->InvalidateAllAttributes(), S_OK);
    EXPECT_EQ(count, 1);
    ASSERT_EQ(driver->Close(), S_OK);
    // Close empties the cache; a new entry is not reached without a parent.
    int& after = AddCacheEntry();
    // Having no tree to walk is not an error: the call still succeeds, and the count of 0 is the
    // only sign that the entry was not reached.
    EXPECT_EQ(driver->InvalidateAllAttributes(), S_OK);
    EXPECT_EQ(after, 0);
}

// ---- Reset, ResetWithDefaults, Disable -----------------------------------------------

TEST_F(InherentTest, SimulatedResetRunsTheResetHookAndInvalidates)
{
    InitSimulated();
    int& count = AddCacheEntry();
    // Forgets whatever the hook recorded up to here, so the size of 1 below counts this Reset
    // alone.
    driver->resetHookContexts.clear();
    EXPECT_EQ(driver->Reset(), S_OK);
    EXPECT_EQ(driver->resetHookContexts.size(), 1u);
    EXPECT_EQ(count, 1);
}

// The hook's own code is not passed on: E_FAIL becomes the instrument error, for Reset and
// ResetWithDefaults alike.
TEST_F(InherentTest, FailingResetHookIsReported)
{
    InitSimulated();
    int& count = AddCacheEntry();
    driver->resetHookResult = E_FAIL;
    EXPECT_EQ(driver->Reset(), kInstrumentError);
    EXPECT_EQ(TakeThreadError().description, kInstrumentErrorText);
    // The cache is invalidated even though the hook failed, so values read before a reset that may
    // have been carried out in part are not served afterwards.
    EXPECT_EQ(count, 1);

    // Captured and current value are made to differ, so a restore that ran in spite of the failure
    // would show as the flag turning true.
    driver->capturedFlags_.rangeCheck = true;
    driver->flags_.rangeCheck = false;
    StartTrace();
    EXPECT_EQ(driver->ResetWithDefaults(), kInstrumentError);
    EXPECT_EQ(TakeThreadError().description, kInstrumentErrorText);
    // ResetWithDefaults is called on the driver directly and leaves no record itself. Any record
    // would therefore come from a setter, and none may run when the reset has failed.
    EXPECT_TRUE(TracedCalls().empty());
    EXPECT_FALSE(driver->flags_.rangeCheck);
}

// The flags go back to what Initialize captured, including the options given there:
// RecordCoercions is true afterwards because the option string asked for it. Four flags are first
// put to the opposite of their captured value, so each has something to restore.
TEST_F(InherentTest, ResetWithDefaultsRestoresTheCapturedFlagsThroughTheSetters)
{
    ASSERT_EQ(Init(OLESTR("Simulate=true,RecordCoercions=true")), S_OK);
    ASSERT_EQ(driver->put_RangeCheck(VARIANT_FALSE), S_OK);
    ASSERT_EQ(driver->put_Cache(VARIANT_FALSE), S_OK);
    ASSERT_EQ(driver->put_RecordCoercions(VARIANT_FALSE), S_OK);
    ASSERT_EQ(driver->put_QueryInstrumentStatus(VARIANT_TRUE), S_OK);
    StartTrace();

    // The setters run in a fixed order, from Cache to Simulate. The last one puts true, which the
    // simulated driver accepts as no change.
    EXPECT_EQ(driver->ResetWithDefaults(), S_OK);
    // Each setter is a call of its own through IIviDriverOperation.
    EXPECT_EQ(TracedCalls(), (std::vector<std::string>{"put_Cache true", "put_InterchangeCheck false",
                                                       "put_QueryInstrumentStatus false", "put_RangeCheck true",
                                                       "put_RecordCoercions true", "put_Simulate true"}));
    EXPECT_TRUE(Flag(&CDriver::get_Cache));
    EXPECT_TRUE(Flag(&CDriver::get_RangeCheck));
    EXPECT_TRUE(Flag(&CDriver::get_RecordCoercions));
    EXPECT_FALSE(Flag(&CDriver::get_QueryInstrumentStatus));
    // Each setter call pushes a call context of its own; all of them must be gone again when the
    // restore returns.
    EXPECT_TRUE(driver->CallContexts().Empty());
}

// InterchangeCheck is the second setter of the restore, so a captured true there makes it fail
// with one setter done and four still to come.
TEST_F(InherentTest, FailingRestoreStopsAtTheFailingSetterWithItsInterface)
{
    InitSimulated();
    // A captured value that its setter refuses.
    driver->capturedFlags_.interchangeCheck = true;
    // RangeCheck is currently true and comes after the failing setter. Capturing false for it
    // means that a restore which went on regardless would change the flag, which the check near
    // the end would notice.
    driver->capturedFlags_.rangeCheck = false;
    ASSERT_EQ(driver->put_Cache(VARIANT_FALSE), S_OK);
    StartTrace();

    EXPECT_EQ(driver->ResetWithDefaults(), kEnumValueNotSupported);
    const CapturedError error = TakeThreadError();
    // The error carries the interface the setter belongs to, since the setter's context was the
    // innermost one when the error was reported.
    EXPECT_EQ(error.guid, kvx::IID_IIviDriverOperation);
    EXPECT_NE(error.description.find("in method put_InterchangeCheck."), std::string::npos);
    // The refused call is in the trace as well: its record shows the attempt and not its success.
    EXPECT_EQ(TracedCalls(), (std::vector<std::string>{"put_Cache true", "put_InterchangeCheck true"}));
    // The setter before the failure took effect, those after it did not.
    EXPECT_TRUE(Flag(&CDriver::get_Cache));
    EXPECT_TRUE(Flag(&CDriver::get_RangeCheck));
    // The failing path has to pop its contexts too, otherwise later errors would name a call that
    // has already ended.
    EXPECT_TRUE(driver->CallContexts().Empty());
}

// In contrast to Reset, Disable in simulation runs no reset hook and keeps the cached values
// valid.
TEST_F(InherentTest, SimulatedDisableResetsNothingOfTheDriver)
{
    InitSimulated();
    int& count = AddCacheEntry();
    driver->resetHookContexts.clear();
    EXPECT_EQ(driver->Disable(), S_OK);
    EXPECT_TRUE(driver->resetHookContexts.empty());
    EXPECT_EQ(count, 0);
}

// Each operation is handed on to the personalities exactly once and under its own name:
// ResetWithDefaults logs no additional Reset, and neither of the resets logs
// InvalidateAllAttributes.
TEST_F(InherentTest, PersonalitiesFollowTheInherentOperations)
{
    InitSimulated();
    std::vector<std::string> log;
    LoggingPersonality personality(log);
    // The personality is a local object that the driver merely references, so the driver has to
    // let go of it before the test returns. Here Close does this, as the count of 0 and the zero
    // references at the end show.
    driver->personalities_.SetAt(OLESTR("p"), kvx::ComPtr<kvx::IPersonality>(&personality));
    EXPECT_EQ(driver->Reset(), S_OK);
    EXPECT_EQ(driver->ResetWithDefaults(), S_OK);
    EXPECT_EQ(driver->Disable(), S_OK);
    EXPECT_EQ(driver->InvalidateAllAttributes(), S_OK);
    EXPECT_EQ(driver->Close(), S_OK);
    const std::vector<std::string> expected = {"Reset", "ResetWithDefaults", "Disable", "InvalidateAllAttributes",
                                               "Close"};
    EXPECT_EQ(log, expected);
    EXPECT_EQ(driver->personalities_.Count(), 0u);
    EXPECT_EQ(personality.refs, 0u);
}

// A personality's failure code reaches the caller as it is, unlike that of the reset hook, which
// is turned into the instrument error.
TEST_F(InherentTest, FailingPersonalityResultIsReturned)
{
    InitSimulated();
    std::vector<std::string> log;
    LoggingPersonality personality(log);
    personality.result = E_ABORT;
    driver->personalities_.SetAt(OLESTR("p"), kvx::ComPtr<kvx::IPersonality>(&personality));
    EXPECT_EQ(driver->Reset(), E_ABORT);
    EXPECT_EQ(driver->InvalidateAllAttributes(), E_ABORT);
    // Close is not called here, so the reference is dropped by hand while the personality still
    // exists; the driver lives on in the fixture after this local is gone.
    driver->personalities_.RemoveAll();
}

// ---- SelfTest, ErrorQuery, coercion records ---------------------------------------------

TEST_F(InherentTest, SimulatedSelfTestPassesAndLeavesTheCallersStringAlone)
{
    InitSimulated();
    Bstr callers(OLESTR("the caller's"));
    LONG result = 9;
    // Puts a string the caller still owns into the out value. SelfTest must treat it as
    // uninitialized and overwrite it with a new string; freeing it would leave callers with a dead
    // pointer.
    BSTR message = callers.get();
    ASSERT_EQ(driver->SelfTest(&result, &message), S_OK);
    Bstr owned;
    // The new string belongs to the caller and is freed by this Bstr.
    owned.Attach(message);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Narrow(owned.View()), "Selftest passed");
    EXPECT_EQ(Narrow(callers.View()), "the caller's");
}

// The same ownership rule as for SelfTest holds here: the incoming pointer is overwritten and not
// freed, and the message returned is a new string for the caller to free.
TEST_F(InherentTest, SimulatedErrorQueryAnswersNoError)
{
    InitSimulated();
    Bstr callers(OLESTR("the caller's"));
    LONG code = 9;
    BSTR message = callers.get();
    ASSERT_EQ(driver->ErrorQuery(&code, &message), S_OK);
    Bstr owned;
    owned.Attach(message);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Narrow(owned.View()), "No error.");
    EXPECT_EQ(Narrow(callers.View()), "the caller's");
}

// An empty string is the normal answer when there is nothing to give, so a client can read records
// until it gets one. It has to be a real string of length 0; a null pointer would not do.
TEST_F(InherentTest, CoercionRecordIsAnEmptyStringUnlessOneWasRecorded)
{
    InitSimulated();
    for (VARIANT_BOOL record : {VARIANT_FALSE, VARIANT_TRUE}) {
        ASSERT_EQ(driver->put_RecordCoercions(record), S_OK);
        Bstr value;
        ASSERT_EQ(driver->GetNextCoercionRecord(value.Out()), S_OK);
        EXPECT_NE(value.get(), nullptr);
        EXPECT_EQ(value.Length(), 0u);
    }

    // The records are put into the store directly, so the test needs no operation that coerces a
    // value.
    driver->GetCoercionStore()->Add(OLESTR("first"));
    driver->GetCoercionStore()->Add(OLESTR("second"));
    // With recording off the getter gives an empty string without touching the store, so both
    // records are still there when recording is switched on again.
    ASSERT_EQ(driver->put_RecordCoercions(VARIANT_FALSE), S_OK);
    Bstr value;
    ASSERT_EQ(driver->GetNextCoercionRecord(value.Out()), S_OK);
    EXPECT_EQ(value.Length(), 0u);
    EXPECT_EQ(driver->GetCoercionStore()->Count(), 2u);

    ASSERT_EQ(driver->put_RecordCoercions(VARIANT_TRUE), S_OK);
    // Each call removes the oldest record: first, then second, and an empty string once the store
    // has run out.
    for (const char* expected : {"first", "second", ""}) {
        ASSERT_EQ(driver->GetNextCoercionRecord(value.Out()), S_OK);
        EXPECT_EQ(Narrow(value.View()), expected);
    }
}

}  // namespace
