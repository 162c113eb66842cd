/*
 * Checks how a test driver is initialized and closed, with simulation taking the place of an
 * instrument in most tests. Together the tests pin down the order inside Initialize: argument and
 * state checks, loading of the configuration, start of tracing, opening of the session, then the
 * node tree with its reset hook followed by the initialize hook. A failure at one step is
 * recognised by what later steps left undone, so the hook counters, the recorded reset contexts
 * and the trace file matter as much as the returned HRESULT. Several tests reuse one driver on
 * purpose, because what survives a failure or a Close is part of the behaviour under test.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "framework/driver.h"
#include "framework/tests/test_driver.h"
#include "resources/identifiers.h"
#include "testing/messages.h"
#include "testing/test_support.h"
#include "testing/unmade_trace_files.h"
#include "trace/call_context.h"
#include "trace/trace_context.h"

namespace {

using kvx::testing::kAlreadyInitialized;
using kvx::testing::kIdQueryFailed;
using kvx::testing::kInstrumentError;
using kvx::testing::kInvalidValue;
using kvx::testing::kNotConnected;
using kvx::testing::kResetFailed;
using kvx::testing::kUnknownOptionValue;

using kvx::Bstr;
using kvx::CCallContext;
using kvx::CCallContextScope;
using kvx::InherentFlags;
using kvx::TraceState;
using kvx::WString;
using kvx::testing::DriverTest;
using kvx::testing::TakeThreadError;
using kvx::testing::TestDriver;

// Expected when simulation is on and neither the driver setup nor an earlier Initialize of the
// same object gave a model.
constexpr char kDefaultSimulationModel[] = "Qv2.52xx Series";

using kvx::ToNarrow;

// The text of a BSTR getter of the driver.
std::string Text(TestDriver& driver, HRESULT (kvx::CDriver::*getter)(BSTR*))
{
    Bstr value;
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. After a failing getter the text of whatever the Bstr holds is still
    // returned, so a second mismatch may follow in the caller.
    EXPECT_EQ((driver.*getter)(value.Out()), S_OK);
    return kvx::ToNarrow(value.View());
}

// Six positional bools, so swapped arguments compile without a complaint; the order is that of the
// assignments below. Flags(true, false, false, true, false, true) means cache, range check and
// simulation on and the rest off, which is what the option string "Simulate=true" alone must give.
InherentFlags Flags(bool cache, bool interchange, bool status, bool range, bool coercions, bool simulate)
{
    InherentFlags f;
    f.cache = cache;
    f.interchangeCheck = interchange;
    f.queryInstrumentStatus = status;
    f.rangeCheck = range;
    f.recordCoercions = coercions;
    f.simulate = simulate;
    return f;
}

// Compares field by field so that a failure names the flag that differs. A flag added to
// InherentFlags goes unchecked until it gets a line here.
void ExpectFlags(const InherentFlags& actual, const InherentFlags& expected, const char* what)
{
    // Tells the two flag sets of a driver apart in the output, since flags_ and capturedFlags_ go
    // through the same lines.
    SCOPED_TRACE(what);
    EXPECT_EQ(actual.cache, expected.cache);
    EXPECT_EQ(actual.interchangeCheck, expected.interchangeCheck);
    EXPECT_EQ(actual.queryInstrumentStatus, expected.queryInstrumentStatus);
    EXPECT_EQ(actual.rangeCheck, expected.rangeCheck);
    EXPECT_EQ(actual.recordCoercions, expected.recordCoercions);
    EXPECT_EQ(actual.simulate, expected.simulate);
}

// Adds string conversion and error reading to the driver that DriverTest supplies. The short Init
// form works on that driver, the static one on a driver the test made itself.
class InitializeTest : public DriverTest {
protected:
    HRESULT Init(WString resource, WString options, bool idQuery = false, bool reset = false)
    {
        return Init(*driver, resource, options, idQuery, reset);
    }
    // Takes the driver as an argument for tests that need a fresh object. The two Bstr locals own
    // the strings until Initialize has returned. The bools become VARIANT_TRUE or VARIANT_FALSE
    // exactly, so tests that need a null argument or another VARIANT_BOOL value call Initialize
    // directly.
    static HRESULT Init(TestDriver& d, WString resource, WString options, bool idQuery = false, bool reset = false)
    {
        Bstr name(resource);
        Bstr optionString(options);
        return d.Initialize(name, idQuery ? VARIANT_TRUE : VARIANT_FALSE, reset ? VARIANT_TRUE : VARIANT_FALSE,
                            optionString);
    }
    // Reads the error left on the current thread, so it belongs directly after the failing call. A
    // test that also needs the guid takes the whole CapturedError once instead of calling this.
    std::string ErrorText() { return TakeThreadError().description; }

    kvx::testing::ScopedRegistry registry;
    kvx::testing::TempDir dir;
};

// ---- argument and state checks ------------------------------------------------------

TEST_F(InitializeTest, NullResourceNameIsRefusedFirst)
{
    // Remembered so the test can show that the refused call did not touch the stored
    // configuration.
    const WString before = driver->optionString_;
    EXPECT_EQ(driver->Initialize(nullptr, VARIANT_FALSE, VARIANT_FALSE, nullptr), kInvalidValue);
    EXPECT_EQ(ErrorText(), "Korvanix: Invalid value (0) for method Initialize, parameter ResourceName.");
    EXPECT_FALSE(driver->IsInitialized());
    EXPECT_EQ(driver->optionString_, before);
    // An empty list means the reset hook did not run, so Initialize ended before the node tree was
    // attached.
    EXPECT_TRUE(driver->resetHookContexts.empty());

    // Before the already-initialized check too.
    ASSERT_EQ(Init(OLESTR("R"), OLESTR("Simulate=true")), S_OK);
    // Two reasons for refusal hold now, the null name and the initialized driver. Getting
    // kInvalidValue instead of kAlreadyInitialized shows which check comes first.
    EXPECT_EQ(driver->Initialize(nullptr, VARIANT_FALSE, VARIANT_FALSE, nullptr), kInvalidValue);
    EXPECT_EQ(ErrorText(), "Korvanix: Invalid value (0) for method Initialize, parameter ResourceName.");
    EXPECT_TRUE(driver->IsInitialized());
}

TEST_F(InitializeTest, EmptyResourceNameAndNullOptionStringGoOn)
{
    Bstr empty(OLESTR(""));
    // Guards the test itself: were the pointer null, the call below would meet the refusal of a
    // null name instead of going on with an empty one.
    ASSERT_NE(empty.get(), nullptr);
    // No option string: no simulation, and no session to open.
    EXPECT_EQ(driver->Initialize(empty, VARIANT_FALSE, VARIANT_FALSE, nullptr), kNotConnected);
    // The configuration was loaded before the call failed, and the null option string was stored
    // as an empty one.
    EXPECT_EQ(driver->ioResourceDescriptor_, OLESTR(""));
    EXPECT_EQ(driver->optionString_, OLESTR(""));
    EXPECT_FALSE(driver->IsInitialized());

    // The same empty name succeeds under simulation, so the failure above came from the missing
    // session and not from the name.
    EXPECT_EQ(Init(OLESTR(""), OLESTR("Simulate=true")), S_OK);
    EXPECT_TRUE(driver->IsInitialized());
}

TEST_F(InitializeTest, SecondInitializeIsRefusedAndKeepsTheFirst)
{
    ASSERT_EQ(Init(OLESTR("First"), OLESTR("Simulate=true,DriverSetup=Model=Rk2.52x")), S_OK);
    // Name and range check differ from the first call. "First" and a range check that is still on
    // therefore show that the refusal came before the configuration was loaded again.
    EXPECT_EQ(Init(OLESTR("Second"), OLESTR("Simulate=true,RangeCheck=false")), kAlreadyInitialized);
    EXPECT_EQ(ErrorText(), "Korvanix: The driver is already initialized.");
    EXPECT_TRUE(driver->IsInitialized());
    EXPECT_EQ(driver->ioResourceDescriptor_, OLESTR("First"));
    EXPECT_TRUE(driver->flags_.rangeCheck);
    EXPECT_EQ(driver->instrumentModel_, OLESTR("Rk2.52x"));
}

TEST_F(InitializeTest, WithoutSimulationAndWithoutSessionNothingConnects)
{
    // Nothing in the empty option string turns simulation on, so Initialize goes on to the session
    // step and fails there, before the reset hook.
    EXPECT_EQ(Init(OLESTR("GPIB0::1::INSTR"), OLESTR("")), kNotConnected);
    EXPECT_EQ(ErrorText(), "Korvanix: A connection to the instrument has not been established.");
    EXPECT_FALSE(driver->IsInitialized());
    EXPECT_TRUE(driver->resetHookContexts.empty());
}

// ---- configuration ----------------------------------------------------------------

TEST_F(InitializeTest, SimulationWithoutAConfigurationStore)
{
    ASSERT_EQ(Init(OLESTR("MyResource"), OLESTR("Simulate=true")), S_OK);
    EXPECT_TRUE(driver->IsInitialized());
    // The name passed in serves directly as the resource descriptor, and the logical name stays
    // empty.
    EXPECT_EQ(Text(*driver, &kvx::CDriver::get_IoResourceDescriptor), "MyResource");
    EXPECT_EQ(Text(*driver, &kvx::CDriver::get_LogicalName), "");
    EXPECT_EQ(Text(*driver, &kvx::CDriver::get_InstrumentModel), kDefaultSimulationModel);
    EXPECT_EQ(ToNarrow(driver->GetCurrentModel()), kDefaultSimulationModel);
    EXPECT_EQ(driver->optionString_, OLESTR("Simulate=true"));
    EXPECT_FALSE(driver->idQueryArgument_);
    EXPECT_FALSE(driver->resetArgument_);
    EXPECT_TRUE(driver->identityReply_.empty());
}

TEST_F(InitializeTest, ArgumentsAreStored)
{
    // The value 1 is neither VARIANT_FALSE (0) nor VARIANT_TRUE (-1), so storing the result of a
    // comparison with VARIANT_TRUE would give false here. The temporary Bstr objects live until
    // the end of the full expression and so outlast the call.
    ASSERT_EQ(driver->Initialize(Bstr(OLESTR("R")), VARIANT_TRUE, static_cast<VARIANT_BOOL>(1),
                                 Bstr(OLESTR("Simulate=1"))),
              S_OK);
    EXPECT_TRUE(driver->idQueryArgument_);
    EXPECT_TRUE(driver->resetArgument_);
}

TEST_F(InitializeTest, OptionStringSetsTheFlagsAndTheCapturedFlags)
{
    struct Case {
        const OLECHAR* options;
        InherentFlags expected;
    };
    // Cache and range check start on, the other flags off. The second row turns both off and
    // leaves simulation alone set. The third shows that a lower-case option name, the value
    // VI_TRUE and a blank after the comma are accepted. The last states a default explicitly and
    // so matches the first.
    const Case cases[] = {
        {OLESTR("Simulate=true"), Flags(true, false, false, true, false, true)},
        {OLESTR("Simulate=1,Cache=false,RangeCheck=0"), Flags(false, false, false, false, false, true)},
        {OLESTR("simulate=VI_TRUE, QueryInstrStatus=true, RecordCoercions=1"),
         Flags(true, false, true, true, true, true)},
        {OLESTR("Simulate=true,InterchangeCheck=false"), Flags(true, false, false, true, false, true)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(ToNarrow(c.options));
        // A new driver for each row, because a second Initialize on an open one would be refused.
        auto d = TestDriver::Create();
        ASSERT_EQ(Init(*d, OLESTR("R"), c.options), S_OK);
        ExpectFlags(d->flags_, c.expected, "flags");
        ExpectFlags(d->capturedFlags_, c.expected, "captured");
    }
}

TEST_F(InitializeTest, EachInitializeStartsFromTheDefaultFlags)
{
    // Moves three flags away from their defaults. If they carried over, the last Initialize would
    // give Flags(false, false, false, false, true, true) instead of the defaults plus simulation.
    ASSERT_EQ(Init(OLESTR("R"), OLESTR("Simulate=true,Cache=false,RangeCheck=false,RecordCoercions=true")), S_OK);
    ASSERT_EQ(driver->Close(), S_OK);
    ASSERT_EQ(Init(OLESTR("R"), OLESTR("Simulate=true")), S_OK);
    ExpectFlags(driver->flags_, Flags(true, false, false, true, false, true), "flags");
    ExpectFlags(driver->capturedFlags_, Flags(true, false, false, true, false, true), "captured");
}

TEST_F(InitializeTest, FailingOptionStringLeavesTheDriverUninitialized)
{
    // The unknown value is repeated in the error text, and the failure comes before both the reset
    // hook and the initialize hook.
    EXPECT_EQ(Init(OLESTR("R"), OLESTR("Simulate=yes")), kUnknownOptionValue);
    EXPECT_EQ(ErrorText(), "Korvanix: The yes value in the option string is unknown.");
    EXPECT_FALSE(driver->IsInitialized());
    EXPECT_TRUE(driver->resetHookContexts.empty());
    EXPECT_EQ(driver->initializeHookCalls, 0);
    // The configuration was read up to the failure.
    EXPECT_EQ(driver->ioResourceDescriptor_, OLESTR("R"));
}

TEST_F(InitializeTest, ModelPrecedenceAcrossInitializeAndClose)
{
    // The driver setup's model, in simulation, compared with the table.
    ASSERT_EQ(Init(OLESTR("R"), OLESTR("Simulate=true,DriverSetup=Model=Rk6.57x"), true), S_OK);
    EXPECT_EQ(Text(*driver, &kvx::CDriver::get_InstrumentModel), "Rk6.57x");
    ASSERT_EQ(driver->Close(), S_OK);
    // Close empties the current model but not instrumentModel_. That remaining value is what the
    // next Initialize falls back on.
    EXPECT_EQ(driver->GetCurrentModel(), OLESTR(""));
    EXPECT_EQ(driver->instrumentModel_, OLESTR("Rk6.57x"));

    // No source of a model: the earlier one stays, not the default.
    ASSERT_EQ(Init(OLESTR("R"), OLESTR("Simulate=true")), S_OK);
    EXPECT_EQ(Text(*driver, &kvx::CDriver::get_InstrumentModel), "Rk6.57x");
    ASSERT_EQ(driver->Close(), S_OK);

    // A new driver setup's model replaces it.
    ASSERT_EQ(Init(OLESTR("R"), OLESTR("Simulate=true,DriverSetup=Model=Rk2.57x")), S_OK);
    EXPECT_EQ(Text(*driver, &kvx::CDriver::get_InstrumentModel), "Rk2.57x");

    // A fresh object gets the default simulation model.
    auto fresh = TestDriver::Create();
    // IdQuery is on here as well, so the default simulation model has to pass the comparison with
    // the table.
    ASSERT_EQ(Init(*fresh, OLESTR("R"), OLESTR("Simulate=true"), true), S_OK);
    EXPECT_EQ(Text(*fresh, &kvx::CDriver::get_InstrumentModel), kDefaultSimulationModel);
}

TEST_F(InitializeTest, IdQueryRefusesAModelOutsideTheTableWithoutAskingTheInstrument)
{
    EXPECT_EQ(Init(OLESTR("R"), OLESTR("Simulate=true,DriverSetup=Model=Xq9.99"), true), kIdQueryFailed);
    EXPECT_EQ(ErrorText(), "Korvanix: Instrument ID query failed.\r\nUnrecognized model: Xq9.99.");
    EXPECT_FALSE(driver->IsInitialized());
    // The model is stored before it is compared, so it stays in the driver after the refusal.
    // IsInitialized, not the model, tells whether the call succeeded.
    EXPECT_EQ(driver->instrumentModel_, OLESTR("Xq9.99"));
    EXPECT_TRUE(driver->resetHookContexts.empty());

    // Without IdQuery the model is not compared.
    EXPECT_EQ(Init(OLESTR("R"), OLESTR("Simulate=true,DriverSetup=Model=Xq9.99"), false), S_OK);
    EXPECT_EQ(Text(*driver, &kvx::CDriver::get_InstrumentModel), "Xq9.99");
}

TEST_F(InitializeTest, InterchangeCheckIsRefusedBeforeTracingAndTheSession)
{
    const std::string traceFile = dir.file("refused.xml");
    // Asks for a trace file as well, so that the absence of the file can prove the refusal came
    // before tracing started.
    const WString options = OLESTR("Simulate=true,InterchangeCheck=true,DriverSetup=Trace=true,TraceName=") +
                            kvx::ToWide(traceFile);
    EXPECT_EQ(Init(OLESTR("R"), options), kUnknownOptionValue);
    // The message says "True" although the option was written "true", so here the text does not
    // echo the option string as the one for "yes" does.
    EXPECT_EQ(ErrorText(),
              "Korvanix: The True value in the option string is unknown.\r\n"
              "Interchange checking is not supported by the driver.");
    EXPECT_FALSE(driver->IsInitialized());
    // Opening for reading does not create a file, so a bad stream means that none was made.
    EXPECT_FALSE(std::ifstream(traceFile).good());
    EXPECT_FALSE(driver->GetTraceContext()->IsFileOpen());
    EXPECT_TRUE(driver->resetHookContexts.empty());
    // The configuration stays loaded.
    EXPECT_TRUE(driver->capturedFlags_.interchangeCheck);
}

TEST_F(InitializeTest, DriverSetupOfAnEarlierInitializeIsNotKept)
{
    // DriverSetup takes the rest of the option string, comma included. Within it "NumPhases:3"
    // yields the value 3, so a colon separates name and value just as the equals sign does for
    // Model.
    ASSERT_EQ(Init(OLESTR("R"), OLESTR("Simulate=true,DriverSetup=Model=Rk2.52x, NumPhases:3")), S_OK);
    EXPECT_EQ(Text(*driver, &kvx::CDriver::get_DriverSetup), "Model=Rk2.52x, NumPhases:3");
    EXPECT_EQ(driver->GetDriverSetupOption(OLESTR("NumPhases")), OLESTR("3"));
    ASSERT_EQ(driver->Close(), S_OK);
    ASSERT_EQ(Init(OLESTR("R"), OLESTR("Simulate=true")), S_OK);
    EXPECT_EQ(Text(*driver, &kvx::CDriver::get_DriverSetup), "");
    EXPECT_EQ(driver->GetDriverSetupOption(OLESTR("NumPhases")), OLESTR(""));
    // The model taken from the earlier setup outlives the setup itself, in line with the
    // precedence test.
    EXPECT_EQ(driver->instrumentModel_, OLESTR("Rk2.52x"));
}

TEST_F(InitializeTest, LoadConfigurationEmptiesTheMapsAndStrings)
{
    // Fills the members directly with leftovers and then calls LoadConfiguration alone, so nothing
    // else in Initialize can be what empties them.
    driver->logicalName_ = OLESTR("old");
    driver->ioResourceDescriptor_ = OLESTR("old");
    driver->initialSettings_.SetAt(OLESTR("gain"), kvx::Variant());
    driver->virtualToPhysical_.SetAt(OLESTR("v"), OLESTR("p"));
    driver->physicalToVirtual_.SetAt(OLESTR("p"), OLESTR("v"));
    driver->modulePhysicalNames_.SetAt(OLESTR("m"), OLESTR("n"));
    driver->initOptions_.SetAt(OLESTR("foo"), OLESTR("1"));
    ASSERT_EQ(driver->LoadConfiguration(OLESTR("New"), OLESTR("Bar=2")), S_OK);
    EXPECT_EQ(driver->logicalName_, OLESTR(""));
    EXPECT_EQ(driver->ioResourceDescriptor_, OLESTR("New"));
    EXPECT_EQ(driver->initialSettings_.Count(), 0u);
    EXPECT_EQ(driver->virtualToPhysical_.Count(), 0u);
    EXPECT_EQ(driver->physicalToVirtual_.Count(), 0u);
    EXPECT_EQ(driver->GetInitOption(OLESTR("foo")), OLESTR(""));
    // Set as "Bar" and found as "bar", so the lookup ignores case; "foo" from before the load is
    // gone.
    EXPECT_EQ(driver->GetInitOption(OLESTR("bar")), OLESTR("2"));
    // The module physical names are never emptied.
    EXPECT_EQ(driver->modulePhysicalNames_.Count(), 1u);
    // Without simulation the model stays empty.
    EXPECT_EQ(driver->instrumentModel_, OLESTR(""));
}

// ---- node tree and nested reset -------------------------------------------------

TEST_F(InitializeTest, AttachesTheNodeTree)
{
    ASSERT_EQ(Init(OLESTR("R"), OLESTR("Simulate=true")), S_OK);
    EXPECT_TRUE(driver->IsRoot());
    // One reset happens on attaching even though the Reset argument is false. Its context is null
    // because this test entered no call context before calling Initialize.
    ASSERT_EQ(driver->resetHookContexts.size(), 1u);
    EXPECT_EQ(driver->resetHookContexts[0], nullptr);
    EXPECT_EQ(driver->initializeHookCalls, 1);
}

TEST_F(InitializeTest, FailingNodeTreeEndsInitialize)
{
    driver->initializeHookResult = E_ACCESSDENIED;
    // The initialize hook's own HRESULT comes back unchanged, unlike a failure of the reset hook,
    // which is translated.
    EXPECT_EQ(Init(OLESTR("R"), OLESTR("Simulate=true")), E_ACCESSDENIED);
    EXPECT_FALSE(driver->IsInitialized());
    driver->initializeHookResult = S_OK;
    // The failed attempt must leave nothing attached or marked that would block a second one on
    // the same object.
    EXPECT_EQ(Init(OLESTR("R"), OLESTR("Simulate=true")), S_OK);
}

TEST_F(InitializeTest, FailingResetHookIsReportedAsInstrumentError)
{
    driver->resetHookResult = E_FAIL;
    EXPECT_EQ(Init(OLESTR("R"), OLESTR("Simulate=true")), kInstrumentError);
    EXPECT_EQ(ErrorText(), "Korvanix: Instrument error detected.  Use ErrorQuery() to determine error(s).");
    EXPECT_FALSE(driver->IsInitialized());
    // The reset on attaching runs before the initialize hook, so its failure keeps that hook from
    // being called.
    EXPECT_EQ(driver->initializeHookCalls, 0);
}

TEST_F(InitializeTest, ResetArgumentCallsResetThroughTheUtilityInterface)
{
    // Static, and later compared by address: the hook records a pointer to the context, not its
    // contents.
    static const CCallContext initializeContext(kvx::IID_IIviDriver, OLESTR("IIviDriver"), OLESTR("Initialize"));
    {
        CCallContextScope scope(driver->CallContexts(), initializeContext);
        ASSERT_EQ(Init(OLESTR("R"), OLESTR("Simulate=true"), false, true), S_OK);
        // Only the context entered here remains, so the nested Reset has removed its own again.
        EXPECT_EQ(driver->CallContexts().Size(), 1u);
    }
    // The attach's reset ran in Initialize's call, the Reset's in its own.
    ASSERT_EQ(driver->resetHookContexts.size(), 2u);
    EXPECT_EQ(driver->resetHookContexts[0], &initializeContext);
    const CCallContext* nested = driver->resetHookContexts[1];
    ASSERT_NE(nested, nullptr);
    EXPECT_EQ(nested->InterfaceId(), kvx::IID_IIviDriverUtility);
    EXPECT_EQ(ToNarrow(nested->InterfaceName()), "IIviDriverUtility");
    EXPECT_EQ(ToNarrow(nested->MethodName()), "Reset");
    // Same address, not just equal names: the nested call went through the entry point of the
    // utility interface's Reset and not straight to the hook.
    EXPECT_EQ(nested, &kvx::EntryPoint<kvx::methods::IIviDriverUtility_Reset>::Context());
    EXPECT_TRUE(driver->CallContexts().Empty());
}

TEST_F(InitializeTest, FailedResetIsReportedAsResetFailure)
{
    static const CCallContext initializeContext(kvx::IID_IIviDriver, OLESTR("IIviDriver"), OLESTR("Initialize"));
    // The attach's reset succeeds, the nested Reset's fails.
    driver->resetHookResults = {S_OK, E_FAIL};
    {
        CCallContextScope scope(driver->CallContexts(), initializeContext);
        EXPECT_EQ(Init(OLESTR("R"), OLESTR("Simulate=true"), false, true), kResetFailed);
    }
    const kvx::testing::CapturedError error = TakeThreadError();
    EXPECT_EQ(error.description, "Korvanix: Instrument reset failed.");
    // The nested Reset belongs to IIviDriverUtility, yet the error must name the interface the
    // caller used, which is why Initialize's context is entered above.
    EXPECT_EQ(error.guid, kvx::IID_IIviDriver);
    EXPECT_FALSE(driver->IsInitialized());
    EXPECT_EQ(driver->resetHookContexts.size(), 2u);
}

// ---- tracing ---------------------------------------------------------------------

class InitializeTraceTest : public InitializeTest {
protected:
    // Simulation is included so that a failure in these tests does not come from a missing
    // session. The tests that need other conditions build their option string themselves.
    WString TracingOptions(const std::string& name)
    {
        return OLESTR("Simulate=true,DriverSetup=Trace=true,TraceName=") + kvx::ToWide(dir.file(name));
    }
    std::string FileText(const std::string& name)
    {
        // A file that cannot be opened yields an empty string, so a search for an element in it
        // fails as it should. Binary mode keeps the bytes as written.
        std::ifstream in(dir.file(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
};

TEST_F(InitializeTraceTest, TracingTakesTheIdentifierAsBaseName)
{
    ASSERT_EQ(Init(OLESTR("R"), OLESTR("Simulate=true")), S_OK);
    // The base name is set even when no trace file was asked for.
    EXPECT_EQ(driver->GetTraceContext()->GetBaseName(), OLESTR("Korvanix"));
    EXPECT_FALSE(driver->GetTraceContext()->IsFileOpen());
}

TEST_F(InitializeTraceTest, FailedInitializeEndsTheFileItStarted)
{
    // The initialize hook runs after tracing has started, so this failure leaves an open file that
    // Initialize itself has to end.
    driver->initializeHookResult = E_FAIL;
    ASSERT_EQ(Init(OLESTR("R"), TracingOptions("first.xml")), E_FAIL);
    // The reference is used again after the second Initialize, which relies on the driver keeping
    // the same trace context object.
    kvx::CTraceContext& trace = *driver->GetTraceContext();
    EXPECT_FALSE(trace.IsFileOpen());
    EXPECT_EQ(trace.GetState(), TraceState::Closed);
    const std::string text = FileText("first.xml");
    // The empty element shows that the file was completed without a record in it, not merely
    // abandoned.
    EXPECT_NE(text.find("<TraceRecords/>"), std::string::npos) << text;

    // The next Initialize can trace again.
    driver->initializeHookResult = S_OK;
    ASSERT_EQ(Init(OLESTR("R"), TracingOptions("second.xml")), S_OK);
    EXPECT_TRUE(trace.IsFileOpen());
    EXPECT_EQ(trace.GetState(), TraceState::Writing);
}

TEST_F(InitializeTraceTest, FailedSessionOpenEndsTheFileItStarted)
{
    // Tracing on, no simulation and no session: the open fails after the
    // file started.
    const WString options = OLESTR("DriverSetup=Trace=true,TraceName=") + kvx::ToWide(dir.file("open.xml"));
    ASSERT_EQ(Init(OLESTR("R"), options), kNotConnected);
    EXPECT_FALSE(driver->GetTraceContext()->IsFileOpen());
    EXPECT_NE(FileText("open.xml").find("<TraceRecords/>"), std::string::npos);
}

TEST_F(InitializeTraceTest, TracingThatCannotStartEndsInitializeBeforeTheSession)
{
    // The trace file's folder does not exist.
    const WString options = OLESTR("Simulate=true,DriverSetup=Trace=true,TraceName=") +
                            kvx::ToWide(dir.file("missing/folder/t.xml"));
    // Reset is requested too, so the empty list of contexts below rules out both the reset on
    // attaching and the one the argument asks for.
    const HRESULT hr = Init(OLESTR("R"), options, false, true);
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    EXPECT_FALSE(driver->IsInitialized());
    EXPECT_FALSE(driver->GetTraceContext()->IsFileOpen());
    // Nothing after the tracing step ran; the configuration stays loaded.
    EXPECT_TRUE(driver->resetHookContexts.empty());
    EXPECT_EQ(driver->initializeHookCalls, 0);
    EXPECT_EQ(driver->ioResourceDescriptor_, OLESTR("R"));
    EXPECT_TRUE(driver->capturedFlags_.simulate);

    // With a folder that exists the same object traces.
    (void)TakeThreadError();
    // The error of the failed attempt has been taken off the thread just before, so it cannot be
    // mistaken for one from this call.
    ASSERT_EQ(Init(OLESTR("R"), TracingOptions("after.xml")), S_OK);
    EXPECT_TRUE(driver->GetTraceContext()->IsFileOpen());
}

// A trace file that cannot be made: the system's failure is Initialize's
// result, and the error object names the file and the system's reason.
class TraceFileFailureTest : public InitializeTraceTest,
                             public ::testing::WithParamInterface<kvx::testing::UnmadeTraceFile> {};

TEST_P(TraceFileFailureTest, InitializeNamesTheFileAndTheReason)
{
    const kvx::testing::UnmadeTraceFile& row = GetParam();
    // Prepare must run before Initialize, since it readies the directory for the row's failure and
    // returns the trace name to pass on.
    const WString options = OLESTR("Simulate=true,DriverSetup=Trace=true,TraceName=") + kvx::ToWide(row.Prepare(dir));
    // Entered so that the error can carry the interface of the call, which the guid check below
    // depends on.
    static const CCallContext initializeContext(kvx::IID_IIviDriver, OLESTR("IIviDriver"), OLESTR("Initialize"));
    {
        CCallContextScope scope(driver->CallContexts(), initializeContext);
        EXPECT_EQ(Init(OLESTR("R"), options), row.hr);
    }
    const kvx::testing::CapturedError error = TakeThreadError();
    ASSERT_TRUE(error.present);
    EXPECT_EQ(error.description, row.ErrorText(dir));
    EXPECT_EQ(error.guid, kvx::IID_IIviDriver);
    EXPECT_FALSE(driver->IsInitialized());
    EXPECT_FALSE(driver->GetTraceContext()->IsFileOpen());
    // The trace context remembers the file it could not make, although no file is open.
    EXPECT_EQ(driver->GetTraceContext()->GetFailedFileName(), kvx::ToWide(dir.file(row.fileName)));
}

// A row added to kUnmadeTraceFiles becomes a test of its own, named by UnmadeTraceFileName.
INSTANTIATE_TEST_SUITE_P(Files, TraceFileFailureTest, ::testing::ValuesIn(kvx::testing::kUnmadeTraceFiles),
                         kvx::testing::UnmadeTraceFileName);

TEST_F(InitializeTraceTest, DirectCloseEndsTheFileAndAClosingCallLeavesItToTheRecord)
{
    ASSERT_EQ(Init(OLESTR("R"), TracingOptions("direct.xml")), S_OK);
    kvx::CTraceContext& trace = *driver->GetTraceContext();
    ASSERT_TRUE(trace.IsFileOpen());
    // No call context is entered, so Close ends the file at once.
    ASSERT_EQ(driver->Close(), S_OK);
    EXPECT_FALSE(trace.IsFileOpen());
    EXPECT_NE(FileText("direct.xml").find("<TraceRecords/>"), std::string::npos);

    ASSERT_EQ(Init(OLESTR("R"), TracingOptions("called.xml")), S_OK);
    static const CCallContext closeContext(kvx::IID_IIviDriver, OLESTR("IIviDriver"), OLESTR("Close"));
    {
        // With the context of a running call present, Close only marks the file as pending, which
        // leaves it open for the record of that call.
        CCallContextScope scope(driver->CallContexts(), closeContext);
        ASSERT_EQ(driver->Close(), S_OK);
    }
    // Checked after the scope has ended, so leaving the context does not end the file either.
    EXPECT_TRUE(trace.IsFileOpen());
    EXPECT_TRUE(trace.GetClosePending());
}

// ---- Close -----------------------------------------------------------------------

TEST_F(InitializeTest, CloseOnlyWhileInitialized)
{
    EXPECT_EQ(driver->Close(), kNotConnected);
    EXPECT_EQ(ErrorText(), "Korvanix: A connection to the instrument has not been established.");
    ASSERT_EQ(Init(OLESTR("R"), OLESTR("Simulate=true")), S_OK);
    EXPECT_EQ(driver->Close(), S_OK);
    EXPECT_EQ(driver->Close(), kNotConnected);
    EXPECT_EQ(ErrorText(), "Korvanix: A connection to the instrument has not been established.");
    // Three calls but one hook run: the refused ones before Initialize and after the first Close
    // do not reach it.
    EXPECT_EQ(driver->closeHookCalls, 1);
}

TEST_F(InitializeTest, CloseKeepsTheConfigurationAndDetachesTheTree)
{
    // RangeCheck=false and the model differ from the defaults, so finding them after Close shows
    // that they were kept and not reset.
    ASSERT_EQ(Init(OLESTR("Res"), OLESTR("Simulate=true,RangeCheck=false,DriverSetup=Model=Rk2.52x")), S_OK);
    ASSERT_EQ(driver->Close(), S_OK);
    EXPECT_FALSE(driver->IsInitialized());
    EXPECT_EQ(driver->GetParent(), nullptr);
    EXPECT_FALSE(driver->flags_.rangeCheck);
    EXPECT_FALSE(driver->capturedFlags_.rangeCheck);
    EXPECT_EQ(driver->ioResourceDescriptor_, OLESTR("Res"));
    EXPECT_EQ(driver->driverSetup_, OLESTR("Model=Rk2.52x"));
    EXPECT_EQ(driver->instrumentModel_, OLESTR("Rk2.52x"));
    // The current model is the exception: it goes with the connection, while the configured one
    // above stays.
    EXPECT_EQ(driver->GetCurrentModel(), OLESTR(""));
    // Initialize may follow.
    EXPECT_EQ(Init(OLESTR("Res"), OLESTR("Simulate=true")), S_OK);
}

TEST_F(InitializeTest, FailingCloseHookIsReturnedButTheDriverIsClosed)
{
    ASSERT_EQ(Init(OLESTR("R"), OLESTR("Simulate=true")), S_OK);
    driver->closeHookResult = E_ABORT;
    // The hook's failure is passed on but does not stop the closing, so a failed HRESULT from
    // Close does not mean the driver is still open.
    EXPECT_EQ(driver->Close(), E_ABORT);
    EXPECT_FALSE(driver->IsInitialized());
    EXPECT_EQ(driver->GetParent(), nullptr);
}

}  // namespace
