// The driver's inherent operations against an instrument: Initialize, Close
// and the utility operations over a session whose string and number
// operations are scripted.
#include <gtest/gtest.h>

#include <cstdarg>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "framework/driver.h"
#include "framework/tests/test_driver.h"
#include "io/tests/scripted_transport.h"
#include "resources/identifiers.h"
#include "testing/messages.h"
#include "testing/test_support.h"

namespace kvx::testing {
namespace {

// Compared as a whole string, so the two spaces after the first sentence matter.
constexpr char kInstrumentErrorText[] = "Korvanix: Instrument error detected.  Use ErrorQuery() to determine error(s).";

std::string N(WStringView s) { return ToNarrow(s); }

// A session whose string and number operations answer from a script and log
// what the driver asked, each line prefixed with the driver's call in
// progress ("[put_Cache] ...") when there is one. The checked operations run
// the instrument status check after a success, as the session class does.
class DriverSession : public ScriptedSession {
public:
    // The defaults let a test script a bare failure as {kIoError}, or a text reply without a
    // number.
    struct Reply {
        HRESULT hr = S_OK;
        std::string text;
        LONG number = 0;
    };

    // Replies by operation and command ("QueryNumber *TST?", "ReadStringUnchecked"),
    // used in order; without one the answer is S_OK, "" and 0.
    std::map<std::string, std::deque<Reply>> replies;
    std::vector<std::string> log;
    // A failure here makes Open return it after logging the attempt, without opening the
    // underlying session.
    HRESULT openResult = S_OK;
    // Source of the call name that prefixes log lines. While it is null, lines are logged without
    // a prefix.
    ICallContextProvider* calls = nullptr;

    // The key must match what the operation passes to Next: operation and command, without the
    // timeout, END or flush marks that appear in the log. A reply nobody asks for stays queued for
    // a later call.
    void Script(const std::string& key, Reply reply) { replies[key].push_back(std::move(reply)); }

    HRESULT Open(const WString& resourceName, IInstrErrorPoller* poller, IErrorReporter* reporter,
                 IEnumFormatter* formatter) override
    {
        // Logged before the scripted failure is considered, so a test can tell a failed open from
        // one that was never tried.
        Log("Open " + N(resourceName));
        if (FAILED(openResult)) {
            return openResult;
        }
        return ScriptedSession::Open(resourceName, poller, reporter, formatter);
    }
    HRESULT Close() override
    {
        Log("Close");
        return ScriptedSession::Close();
    }
    HRESULT DeviceClear() override
    {
        // Records the call and succeeds without reaching the base class, which is enough to see
        // that a failed poll clears the device.
        Log("DeviceClear");
        return S_OK;
    }

    using ScriptedSession::QueryString;
    HRESULT QueryString(const WString& command, WString* response, LONG timeout) override
    {
        Log("QueryString " + N(command) + " " + std::to_string(timeout));
        const Reply reply = Next("QueryString " + N(command));
        // A scripted failure returns before the response is written and before the status check,
        // so the caller's string is unchanged and no poll shows up in the log.
        if (FAILED(reply.hr)) {
            return reply.hr;
        }
        *response = ToWide(reply.text);
        return Checked(reply.hr);
    }

    using ScriptedSession::QueryNumber;
    HRESULT QueryNumber(const WString& command, LONG* value, bool flushToEnd, LONG timeout) override
    {
        // The flush flag appears as a word in the line, so tests also verify that the driver asked
        // for the rest of the reply to be discarded.
        Log("QueryNumber " + N(command) + (flushToEnd ? " flush " : " ") + std::to_string(timeout));
        const Reply reply = Next("QueryNumber " + N(command));
        if (FAILED(reply.hr)) {
            return reply.hr;
        }
        *value = reply.number;
        return Checked(reply.hr);
    }

    using ScriptedSession::WriteString;
    HRESULT WriteString(const OLECHAR* text, bool sendEnd, LONG timeout) override
    {
        Log("WriteString " + N(OleView(text)) + (sendEnd ? " end " : " ") + std::to_string(timeout));
        const Reply reply = Next("WriteString " + N(OleView(text)));
        // The status check follows a successful write and may replace its result. That is how an
        // accepted command can still come back as an instrument error.
        return FAILED(reply.hr) ? reply.hr : Checked(reply.hr);
    }

    using ScriptedSession::WriteStringUnchecked;
    HRESULT WriteStringUnchecked(const OLECHAR* text, bool sendEnd, LONG timeout) override
    {
        // No status check here. The driver's poll itself sends *ESR? through this operation, so a
        // check would start another poll from inside the first.
        Log("WriteStringUnchecked " + N(OleView(text)) + (sendEnd ? " end " : " ") + std::to_string(timeout));
        return Next("WriteStringUnchecked " + N(OleView(text))).hr;
    }

    using ScriptedSession::ReadStringUnchecked;
    HRESULT ReadStringUnchecked(WString* response, LONG timeout) override
    {
        Log("ReadStringUnchecked " + std::to_string(timeout));
        // The key names no command, so every unchecked read draws on one queue. Success codes
        // other than S_OK are returned as scripted, along with the text.
        const Reply reply = Next("ReadStringUnchecked");
        if (SUCCEEDED(reply.hr)) {
            *response = ToWide(reply.text);
        }
        return reply.hr;
    }

    // The read format "%d,%$Ct": a LONG and a wide string object.
    using ScriptedSession::Queryf;
    HRESULT Queryf(const OLECHAR* writeFormat, const OLECHAR* readFormat, ...) override
    {
        Log("Queryf " + N(OleView(writeFormat)) + " " + N(OleView(readFormat)));
        va_list args;
        va_start(args, readFormat);
        // The arguments are taken in the order of the read format: first the LONG pointer, then
        // the string pointer. A driver call with other types or another order would break this
        // fake, since variadic arguments are not type checked.
        LONG* code = va_arg(args, LONG*);
        WString* text = va_arg(args, WString*);
        va_end(args);
        const Reply reply = Next("Queryf " + N(OleView(writeFormat)));
        if (FAILED(reply.hr)) {
            return reply.hr;
        }
        *code = reply.number;
        *text = ToWide(reply.text);
        return Checked(reply.hr);
    }

private:
    void Log(std::string line)
    {
        // The name is looked up at the moment of logging, so it belongs to the innermost driver
        // call in progress. With no current context the line stays bare, as for operations of
        // Initialize itself.
        const CCallContext* context = nullptr;
        if (calls && SUCCEEDED(calls->GetCurrentCallContext(&context)) && context) {
            line = "[" + N(context->MethodName()) + "] " + line;
        }
        log.push_back(std::move(line));
    }
    Reply Next(const std::string& key)
    {
        auto it = replies.find(key);
        if (it == replies.end() || it->second.empty()) {
            return Reply{};
        }
        // Copied before the pop, which destroys the queued element. Each reply is used once, so a
        // command scripted to fail succeeds when it is sent again.
        Reply reply = it->second.front();
        it->second.pop_front();
        return reply;
    }
    HRESULT Checked(HRESULT hr)
    {
        // A failed status check takes precedence; otherwise the operation keeps its own result,
        // including a success code other than S_OK.
        const HRESULT status = CheckInstrumentStatus();
        return FAILED(status) ? status : hr;
    }
};

using Lines = std::vector<std::string>;

class DriverSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Drops an error object left on this thread by an earlier test, which would otherwise be
        // mistaken for one set by the driver.
        TakeThreadError();
        driver = TestDriver::Create();
        ASSERT_NE(driver, nullptr);
        // Connects the two halves: the driver sends its I/O to the scripted session, and the
        // session asks the driver for the call name to log.
        driver->ioSession = &session;
        session.calls = driver.get();
    }

    HRESULT Init(const OLECHAR* resource, const OLECHAR* options, bool idQuery = false, bool reset = false)
    {
        return driver->Initialize(Bstr(resource), idQuery ? VARIANT_TRUE : VARIANT_FALSE,
                                  reset ? VARIANT_TRUE : VARIANT_FALSE, Bstr(options));
    }
    // Initialized on the instrument with the given identity; the log starts
    // empty afterwards.
    void InitOnInstrument(const OLECHAR* options = OLESTR(""),
                          const std::string& identity = "Keltrava GmbH,Rk2.52x,1,2")
    {
        // The scripted identity is consumed by Initialize, and clearing the log afterwards leaves
        // just the traffic of the operation under test.
        session.Script("QueryString *IDN?", {S_OK, identity});
        ASSERT_EQ(Init(OLESTR("GPIB0::9::INSTR"), options), S_OK);
        session.log.clear();
    }
    // Taking the error also removes it, so loops can check after a failing case that the next one
    // sets none.
    std::string ErrorText() { return TakeThreadError().description; }
    // Takes a pointer to a getter, so that the string properties share one check of the result and
    // one conversion.
    std::string Text(HRESULT (CDriver::*getter)(BSTR*))
    {
        Bstr value;
        EXPECT_EQ(((*driver).*getter)(value.Out()), S_OK);
        return N(value.View());
    }

    // Declared before the driver and so destroyed after it; the driver holds a plain pointer to
    // this session.
    DriverSession session;
    std::unique_ptr<TestDriver> driver;
};

// ---- Initialize on an instrument --------------------------------------------------------

TEST_F(DriverSessionTest, InitializeOpensTheSessionAndAsksForTheIdentity)
{
    session.Script("QueryString *IDN?", {S_OK, "Keltrava GmbH,Rk2.52x,SN-17,3.4"});
    ASSERT_EQ(Init(OLESTR("GPIB0::9::INSTR"), OLESTR("DriverSetup=Model=Rk6.57x"), true), S_OK);
    // One query serves both purposes: the model check requested by the caller uses the reply that
    // also fills the identity fields.
    EXPECT_EQ(session.log, (Lines{"Open GPIB0::9::INSTR", "QueryString *IDN? -2"}));
    EXPECT_TRUE(driver->IsInitialized());
    // The identity query overrides the configured model.
    EXPECT_EQ(Text(&CDriver::get_InstrumentModel), "Rk2.52x");
    EXPECT_EQ(Text(&CDriver::get_InstrumentManufacturer), "Keltrava GmbH");
    EXPECT_EQ(Text(&CDriver::get_InstrumentFirmwareRevision), "3.4");
    EXPECT_EQ(N(driver->GetInstrumentSerialNumber()), "SN-17");
    EXPECT_EQ(N(driver->identityReply_), "Keltrava GmbH,Rk2.52x,SN-17,3.4");
    // The reset hook runs once during Initialize even though no reset was requested.
    EXPECT_EQ(driver->resetHookContexts.size(), 1u);
}

// A run of commas counts as one separator, so an empty field disappears and later ones move up:
// "A,,B" gives model B and no serial number. Leading commas are skipped and fields after the
// fourth are ignored. Blanks and a trailing newline remain part of their field.
TEST_F(DriverSessionTest, IdentityReplyIsSplitAtRunsOfCommas)
{
    struct Case {
        const char* reply;
        const char* manufacturer;
        const char* model;
        const char* serial;
        const char* firmware;
    };
    const Case cases[] = {
        {"A,B,C,D", "A", "B", "C", "D"},
        {"A,,B", "A", "B", "", ""},
        {",,A,B,C,D", "A", "B", "C", "D"},
        {"A, B,C ,D", "A", " B", "C ", "D"},
        {"A,B,C,D,E,F", "A", "B", "C", "D"},
        {"A,B,C,D,", "A", "B", "C", "D"},
        {"A,B,C,D\n", "A", "B", "C", "D\n"},
        {"A", "A", "", "", ""},
        {"", "", "", "", ""},
        {",,,", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        session.Script("QueryString *IDN?", {S_OK, c.reply});
        ASSERT_EQ(Init(OLESTR("GPIB0::9::INSTR"), OLESTR("")), S_OK);
        EXPECT_EQ(N(driver->instrumentManufacturer_), c.manufacturer);
        // Fields absent from a reply must come out empty. The same driver runs through the whole
        // table, so a value left from the previous case would show up here.
        EXPECT_EQ(N(driver->instrumentModel_), c.model);
        EXPECT_EQ(N(driver->instrumentSerialNumber_), c.serial);
        EXPECT_EQ(N(driver->instrumentFirmwareRevision_), c.firmware);
        EXPECT_EQ(N(driver->identityReply_), c.reply);
        // Closed on every pass so that the next Initialize starts from an uninitialized driver.
        ASSERT_EQ(driver->Close(), S_OK);
    }
}

TEST_F(DriverSessionTest, UnknownResourceNamesTheDescriptor)
{
    // The driver adds the resource descriptor to this error. No Close is logged, because the
    // session never opened.
    session.openResult = kUnknownResource;
    EXPECT_EQ(Init(OLESTR("GPIB0::9::INSTR"), OLESTR("")), kUnknownResource);
    EXPECT_EQ(ErrorText(), "Korvanix: Unknown resource.\r\nResource descriptor = GPIB0::9::INSTR.");
    EXPECT_FALSE(driver->IsInitialized());
    EXPECT_EQ(session.log, (Lines{"Open GPIB0::9::INSTR"}));
}

TEST_F(DriverSessionTest, OtherOpenFailuresPassUnchanged)
{
    session.openResult = E_ACCESSDENIED;
    EXPECT_EQ(Init(OLESTR("GPIB0::9::INSTR"), OLESTR("")), E_ACCESSDENIED);
    // The code passes through as it is, and the driver attaches no error text of its own.
    EXPECT_FALSE(TakeThreadError().present);
    EXPECT_FALSE(driver->IsInitialized());
}

TEST_F(DriverSessionTest, FailingIdentityQueryClosesTheSession)
{
    // Set beforehand so that the test can tell a model left alone from one overwritten with an
    // empty string.
    driver->instrumentModel_ = OLESTR("Rk2.52x");
    session.Script("QueryString *IDN?", {kIoError});
    EXPECT_EQ(Init(OLESTR("GPIB0::9::INSTR"), OLESTR("")), kIoError);
    // The session had opened before the query failed, so Initialize has to close it again.
    EXPECT_EQ(session.log, (Lines{"Open GPIB0::9::INSTR", "QueryString *IDN? -2", "Close"}));
    EXPECT_FALSE(driver->IsInitialized());
    // Nothing of the failed query is stored.
    EXPECT_EQ(N(driver->instrumentModel_), "Rk2.52x");
    EXPECT_TRUE(driver->resetHookContexts.empty());
}

TEST_F(DriverSessionTest, UnsupportedQueriedModelFailsTheIdQuery)
{
    session.Script("QueryString *IDN?", {S_OK, "Other Inc,XZ-100,5,1.0"});
    EXPECT_EQ(Init(OLESTR("GPIB0::9::INSTR"), OLESTR(""), true), kIdQueryFailed);
    EXPECT_EQ(ErrorText(), "Korvanix: Instrument ID query failed.\r\nUnrecognized model: XZ-100.");
    EXPECT_EQ(session.log, (Lines{"Open GPIB0::9::INSTR", "QueryString *IDN? -2", "Close"}));
    EXPECT_FALSE(driver->IsInitialized());
    // The identity is stored before the model is checked, so the rejected values remain readable.
    // A failed query, by contrast, stores nothing.
    EXPECT_EQ(N(driver->instrumentManufacturer_), "Other Inc");
    EXPECT_EQ(N(driver->instrumentModel_), "XZ-100");
}

TEST_F(DriverSessionTest, ResetArgumentResetsTheInstrumentInANestedCall)
{
    // An unusual value, to show that the reset uses the configured timeout and not a default.
    driver->Identity().resetTimeout = 1111;
    session.Script("QueryString *IDN?", {S_OK, "Keltrava GmbH,Rk2.52x,1,2"});
    ASSERT_EQ(Init(OLESTR("GPIB0::9::INSTR"), OLESTR(""), false, true), S_OK);
    // The reset runs as a call of its own inside Initialize, hence the [Reset] prefix that the
    // open and the identity query lack.
    EXPECT_EQ(session.log,
              (Lines{"Open GPIB0::9::INSTR", "QueryString *IDN? -2", "[Reset] QueryNumber *RST;*OPC? flush 1111"}));
    EXPECT_TRUE(driver->IsInitialized());
    // One run of the hook belongs to every Initialize and the second to the requested reset.
    EXPECT_EQ(driver->resetHookContexts.size(), 2u);
    EXPECT_TRUE(driver->CallContexts().Empty());
}

TEST_F(DriverSessionTest, FailingInstrumentResetFailsInitialize)
{
    session.Script("QueryString *IDN?", {S_OK, "Keltrava GmbH,Rk2.52x,1,2"});
    session.Script("QueryNumber *RST;*OPC?", {kIoTimeout});
    // Initialize replaces the I/O error with its own reset failure, whereas a direct call to Reset
    // returns the I/O error unchanged.
    EXPECT_EQ(Init(OLESTR("GPIB0::9::INSTR"), OLESTR(""), false, true), kResetFailed);
    EXPECT_EQ(ErrorText(), "Korvanix: Instrument reset failed.");
    EXPECT_EQ(session.log, (Lines{"Open GPIB0::9::INSTR", "QueryString *IDN? -2",
                                  "[Reset] QueryNumber *RST;*OPC? flush 2000", "Close"}));
    EXPECT_FALSE(driver->IsInitialized());
    // The driver's state was reset all the same.
    EXPECT_EQ(driver->resetHookContexts.size(), 2u);
}

TEST_F(DriverSessionTest, FailingNodeTreeAttachClosesTheSession)
{
    // A failing initialize hook passes its code through without an error text, while a failing
    // reset hook is turned into the general instrument error. Either way the session is closed
    // again.
    struct Case {
        const char* what;
        HRESULT initializeHook;
        HRESULT resetHook;
        HRESULT expected;
        const char* error;  // the error object's text, null: none of the driver's
    };
    const Case cases[] = {
        {"initialize hook", E_ACCESSDENIED, S_OK, E_ACCESSDENIED, nullptr},
        {"reset hook", S_OK, E_FAIL, kInstrumentError, kInstrumentErrorText},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        session.log.clear();
        // Both results are assigned on every pass, so the failure set for one case does not leak
        // into the next.
        driver->initializeHookResult = c.initializeHook;
        driver->resetHookResult = c.resetHook;
        session.Script("QueryString *IDN?", {S_OK, "Keltrava GmbH,Rk2.52x,1,2"});
        EXPECT_EQ(Init(OLESTR("GPIB0::9::INSTR"), OLESTR("")), c.expected);
        EXPECT_EQ(session.log, (Lines{"Open GPIB0::9::INSTR", "QueryString *IDN? -2", "Close"}));
        EXPECT_FALSE(driver->IsInitialized());
        const CapturedError error = TakeThreadError();
        if (c.error) {
            EXPECT_EQ(error.description, c.error);
        } else {
            EXPECT_FALSE(error.present);
        }
    }
}

TEST_F(DriverSessionTest, TracingThatCannotStartOpensNoSession)
{
    TempDir dir;
    // The trace file's folder does not exist, so tracing cannot start. Initialize has to fail at
    // that point, before the resource is opened.
    const WString options = OLESTR("DriverSetup=Trace=true,TraceName=") + ToWide(dir.file("missing/folder/t.xml"));
    EXPECT_TRUE(FAILED(driver->Initialize(Bstr(OLESTR("GPIB0::9::INSTR")), VARIANT_TRUE, VARIANT_TRUE, Bstr(options))));
    // The streamed front() is evaluated only when the expectation fails, and then the log has an
    // entry, so an empty log is never read.
    EXPECT_TRUE(session.log.empty()) << session.log.front();
    EXPECT_FALSE(driver->IsInitialized());
    TakeThreadError();
}

TEST_F(DriverSessionTest, ModelOfTheIdentityQueryOutlivesCloseIntoASimulatedInitialize)
{
    // The manufacturer is deliberately not the simulated one, so that the later checks can tell
    // stored identity from simulated answers.
    InitOnInstrument(OLESTR(""), "Acme,Rk6.52x,SN-4,2.1");
    ASSERT_EQ(driver->Close(), S_OK);
    session.log.clear();

    // No model anywhere in the configuration: the one found before stays,
    // not the default simulation model, and the simulated model is checked.
    ASSERT_EQ(Init(OLESTR("GPIB0::9::INSTR"), OLESTR("Simulate=true"), true), S_OK);
    EXPECT_TRUE(session.log.empty()) << session.log.front();
    // The model comes from the stored identity, while the simulated manufacturer and firmware
    // revision replace the stored ones in the getters below.
    EXPECT_EQ(Text(&CDriver::get_InstrumentModel), "Rk6.52x");
    EXPECT_EQ(Text(&CDriver::get_InstrumentManufacturer), "Keltrava GmbH");
    EXPECT_EQ(Text(&CDriver::get_InstrumentFirmwareRevision), "Sim1.0.2.0");
    // The simulated Initialize asks nothing, so the identity stays as read.
    EXPECT_EQ(N(driver->identityReply_), "Acme,Rk6.52x,SN-4,2.1");
    EXPECT_EQ(N(driver->GetInstrumentSerialNumber()), "SN-4");
    ASSERT_EQ(driver->Close(), S_OK);

    // A later Initialize on the instrument asks again and overwrites it.
    InitOnInstrument(OLESTR("DriverSetup=Model=Rk2.57x"), "Keltrava GmbH,Qv2.52xx Series,9,1");
    // The queried model wins over the one named in the options, even if it is written as a series
    // name.
    EXPECT_EQ(Text(&CDriver::get_InstrumentModel), "Qv2.52xx Series");
}

TEST_F(DriverSessionTest, ReleasingAnInitializedDriverWithoutCloseClosesNothing)
{
    InitOnInstrument();
    // Destroying the driver does not close the session; a client that wants the connection closed
    // has to call Close.
    driver.reset();
    EXPECT_TRUE(session.log.empty()) << session.log.front();
}

TEST_F(DriverSessionTest, CloseClosesTheSession)
{
    InitOnInstrument();
    ASSERT_EQ(driver->Close(), S_OK);
    EXPECT_EQ(session.log, (Lines{"Close"}));
    // A second Close is refused by the driver before it reaches the session, so the log keeps its
    // single line.
    EXPECT_NE(driver->Close(), S_OK);
    EXPECT_EQ(session.log, (Lines{"Close"}));
}

// ---- Reset, Disable, SelfTest ------------------------------------------------------

TEST_F(DriverSessionTest, ResetSendsTheResetWithItsTimeOut)
{
    InitOnInstrument();
    driver->Identity().resetTimeout = 1111;
    // Initialize has already run the hook once, so the list is emptied to count the runs of Reset
    // alone.
    driver->resetHookContexts.clear();
    ASSERT_EQ(driver->Reset(), S_OK);
    EXPECT_EQ(session.log, (Lines{"QueryNumber *RST;*OPC? flush 1111"}));
    EXPECT_EQ(driver->resetHookContexts.size(), 1u);
}

TEST_F(DriverSessionTest, FailingInstrumentResetStillResetsTheDriverState)
{
    InitOnInstrument();
    driver->resetHookContexts.clear();
    session.Script("QueryNumber *RST;*OPC?", {kIoError});
    EXPECT_EQ(driver->Reset(), kIoError);
    EXPECT_EQ(driver->resetHookContexts.size(), 1u);

    // ResetWithDefaults then skips the restore.
    session.Script("QueryNumber *RST;*OPC?", {kIoError});
    // Moved away from the captured value, so a restore would be visible. It must still differ
    // after the failed call.
    driver->flags_.rangeCheck = !driver->capturedFlags_.rangeCheck;
    EXPECT_EQ(driver->ResetWithDefaults(), kIoError);
    EXPECT_NE(driver->flags_.rangeCheck, driver->capturedFlags_.rangeCheck);
    // One run from the plain Reset above and one from ResetWithDefaults: the hook runs even when
    // the instrument refuses.
    EXPECT_EQ(driver->resetHookContexts.size(), 2u);
}

TEST_F(DriverSessionTest, FailingResetHookAfterASuccessfulInstrumentReset)
{
    InitOnInstrument();
    // Set after the initialization, which runs the same hook and would fail as well.
    driver->resetHookResult = E_FAIL;
    EXPECT_EQ(driver->Reset(), kInstrumentError);
    EXPECT_EQ(ErrorText(), kInstrumentErrorText);
    // A failing instrument reset keeps its own result.
    session.Script("QueryNumber *RST;*OPC?", {kIoError});
    EXPECT_EQ(driver->Reset(), kIoError);
}

TEST_F(DriverSessionTest, FailingInstrumentResetInvalidatesButSkipsThePersonalities)
{
    InitOnInstrument();
    // Receives the count of invalidated cache entries, which shows whether an operation dropped
    // cached values although its command failed.
    int invalidated = 0;
    driver->attributeCache_.SetAt(OLESTR("entry"), std::make_unique<CountingEntry>(invalidated));
    std::vector<std::string> personalityLog;
    LoggingPersonality personality(personalityLog);
    driver->personalities_.SetAt(OLESTR("p"), ComPtr<IPersonality>(&personality));

    // The invalidation count applies to the failing call. Reset and ResetWithDefaults invalidate
    // the cache regardless of the instrument's answer; Disable leaves it alone.
    struct Case {
        const char* what;
        HRESULT (CDriver::*operation)();
        const char* command;  // the failing command
        int invalidations;
    };
    const Case cases[] = {
        {"Reset", &CDriver::Reset, "QueryNumber *RST;*OPC?", 1},
        {"ResetWithDefaults", &CDriver::ResetWithDefaults, "QueryNumber *RST;*OPC?", 1},
        {"Disable", &CDriver::Disable, "QueryNumber *RST;*OPC?", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        invalidated = 0;
        personalityLog.clear();
        // A single failure is queued, so the first call below fails and the second finds no reply
        // and succeeds. Only then does the personality hear of the operation.
        session.Script(c.command, {kIoError});
        EXPECT_EQ(((*driver).*c.operation)(), kIoError);
        EXPECT_EQ(invalidated, c.invalidations);
        EXPECT_TRUE(personalityLog.empty());

        // Succeeding, the operation is passed on to the personality.
        EXPECT_EQ(((*driver).*c.operation)(), S_OK);
        EXPECT_EQ(personalityLog, (std::vector<std::string>{c.what}));
    }
    // The personality is a local object and the driver outlives it, so the driver's reference has
    // to be released before this function returns.
    driver->personalities_.RemoveAll();
}

TEST_F(DriverSessionTest, ResetWithDefaultsRestoresThroughTheSetters)
{
    InitOnInstrument(OLESTR("QueryInstrStatus=true"));
    // Turned off so that the restore has something to change: Initialize captured the option as
    // on. It also explains why the reset itself is not followed by a poll, while the restored
    // setting's *CLS is.
    ASSERT_EQ(driver->put_QueryInstrumentStatus(VARIANT_FALSE), S_OK);
    session.log.clear();
    ASSERT_EQ(driver->ResetWithDefaults(), S_OK);
    // The restored status query clears the instrument's status, then polls.
    EXPECT_EQ(session.log, (Lines{
                               "QueryNumber *RST;*OPC? flush 2000",
                               "[put_QueryInstrumentStatus] WriteString *CLS end -2",
                               "[put_QueryInstrumentStatus] WriteStringUnchecked *ESR? end -2",
                               "[put_QueryInstrumentStatus] ReadStringUnchecked -2",
                           }));
    EXPECT_TRUE(driver->GetQueryInstrumentStatus());
}

TEST_F(DriverSessionTest, DisableResetsOnlyTheInstrument)
{
    InitOnInstrument();
    // Disable sends the same command as Reset but with its own timeout, and it leaves the driver's
    // state alone, so the reset hook does not run.
    driver->Identity().disableTimeout = 2222;
    driver->resetHookContexts.clear();
    ASSERT_EQ(driver->Disable(), S_OK);
    EXPECT_EQ(session.log, (Lines{"QueryNumber *RST;*OPC? flush 2222"}));
    EXPECT_TRUE(driver->resetHookContexts.empty());

    session.Script("QueryNumber *RST;*OPC?", {kIoTimeout});
    EXPECT_EQ(driver->Disable(), kIoTimeout);
}

TEST_F(DriverSessionTest, SimulationSendsNothing)
{
    InitOnInstrument();
    // Simulation is switched on after a real Initialize, so a session is open and any command that
    // slipped through would be logged.
    ASSERT_EQ(driver->put_Simulate(VARIANT_TRUE), S_OK);
    LONG result = -1;
    Bstr message;
    EXPECT_EQ(driver->Reset(), S_OK);
    EXPECT_EQ(driver->Disable(), S_OK);
    EXPECT_EQ(driver->SelfTest(&result, message.Out()), S_OK);
    EXPECT_EQ(N(message.View()), "Selftest passed");
    EXPECT_EQ(driver->put_QueryInstrumentStatus(VARIANT_TRUE), S_OK);
    // The restore ends with Simulate as Initialize left it: off.
    EXPECT_EQ(driver->ResetWithDefaults(), S_OK);
    EXPECT_TRUE(session.log.empty()) << session.log.front();
    EXPECT_FALSE(driver->GetSimulate());
    EXPECT_FALSE(driver->GetQueryInstrumentStatus());
}

TEST_F(DriverSessionTest, SimulationSwitchedOnLaterAnswersTheSimulatedIdentity)
{
    // The getters first answer with the queried identity. Once simulation is on, manufacturer and
    // firmware revision become the simulated ones, but the model remains the one read from the
    // instrument.
    InitOnInstrument(OLESTR(""), "Acme,Rk2.52x,7,9.9");
    EXPECT_EQ(Text(&CDriver::get_InstrumentManufacturer), "Acme");
    EXPECT_EQ(Text(&CDriver::get_InstrumentFirmwareRevision), "9.9");
    ASSERT_EQ(driver->put_Simulate(VARIANT_TRUE), S_OK);
    EXPECT_EQ(Text(&CDriver::get_InstrumentManufacturer), "Keltrava GmbH");
    EXPECT_EQ(Text(&CDriver::get_InstrumentFirmwareRevision), "Sim1.0.2.0");
    EXPECT_EQ(Text(&CDriver::get_InstrumentModel), "Rk2.52x");
}

TEST_F(DriverSessionTest, SelfTestAnswers)
{
    InitOnInstrument();
    driver->Identity().selfTestTimeout = 3333;
    // Zero means passed and every other tested number failed, including a negative one. A failed
    // test is still a successful call; the outcome is in the result. An I/O failure gives result 0
    // and no message.
    struct Case {
        DriverSession::Reply reply;
        HRESULT hr;
        LONG result;
        const char* message;  // null: no message
    };
    const Case cases[] = {
        {{S_OK, "", 0}, S_OK, 0, "Selftest passed"},
        {{S_OK, "", 5}, S_OK, 5, "Selftest failed"},
        {{S_OK, "", -1}, S_OK, -1, "Selftest failed"},
        {{kIoTimeout}, kIoTimeout, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.result);
        session.log.clear();
        session.Script("QueryNumber *TST?", c.reply);
        // Starts at a value no case expects, so an output that was left unset would be noticed.
        LONG result = 99;
        Bstr message;
        EXPECT_EQ(driver->SelfTest(&result, message.Out()), c.hr);
        EXPECT_EQ(session.log, (Lines{"QueryNumber *TST? flush 3333"}));
        EXPECT_EQ(result, c.result);
        if (c.message) {
            EXPECT_EQ(N(message.View()), c.message);
        } else {
            EXPECT_EQ(message.get(), nullptr);
        }
    }
}

// ---- ErrorQuery ------------------------------------------------------------------------

TEST_F(DriverSessionTest, ErrorQueryReadsTheErrorQueueWithoutPolling)
{
    // The status query is on, and the scripted Queryf runs the status check after success. The log
    // must still hold just the one line, so the driver has to suspend polling for this call and
    // turn it back on afterwards.
    InitOnInstrument(OLESTR("QueryInstrStatus=true"));
    session.Script("Queryf :SYST:ERR?", {S_OK, " \"Undefined header\" \r\n", -113});
    LONG code = 0;
    Bstr message;
    ASSERT_EQ(driver->ErrorQuery(&code, message.Out()), S_OK);
    EXPECT_EQ(code, -113);
    EXPECT_EQ(N(message.View()), "Undefined header");
    EXPECT_EQ(session.log, (Lines{"Queryf :SYST:ERR? %d,%$Ct"}));
    EXPECT_TRUE(driver->GetQueryInstrumentStatus());
}

TEST_F(DriverSessionTest, ErrorQueryTrimsQuotesAndBlanks)
{
    InitOnInstrument();
    // Blanks and quotes are stripped from both ends in any mixture, not as one matching pair:
    // doubled quotes go entirely, and so do blanks directly inside the quotes. A reply made up of
    // quotes alone becomes empty.
    const std::pair<const char*, const char*> cases[] = {
        {"\"No error\"", "No error"},
        {"  \"\"quoted twice\"\"  ", "quoted twice"},
        {"\" inner blanks \"", "inner blanks"},
        {"plain", "plain"},
        {"\"\"", ""},
        {"", ""},
    };
    for (const auto& [reply, expected] : cases) {
        SCOPED_TRACE(reply);
        session.Script("Queryf :SYST:ERR?", {S_OK, reply, 0});
        LONG code = 0;
        Bstr message;
        ASSERT_EQ(driver->ErrorQuery(&code, message.Out()), S_OK);
        EXPECT_EQ(N(message.View()), expected);
    }
}

TEST_F(DriverSessionTest, FailedErrorQueryIsAnUnexpectedResponse)
{
    InitOnInstrument(OLESTR("QueryInstrStatus=true"));
    session.Script("Queryf :SYST:ERR?", {kIoTimeout});
    // A value other than zero, to show that the code is cleared on failure. The I/O error is
    // replaced by the unexpected response error.
    LONG code = 5;
    Bstr message;
    EXPECT_EQ(driver->ErrorQuery(&code, message.Out()), kUnexpectedResponse);
    EXPECT_EQ(ErrorText(), "Korvanix: Unexpected response from the instrument.");
    EXPECT_EQ(code, 0);
    EXPECT_EQ(message.get(), nullptr);
    // The suspended polling has to come back on the failure path too, otherwise one failed query
    // would silently disable later checks.
    EXPECT_TRUE(driver->GetQueryInstrumentStatus());
}

// ---- status poll --------------------------------------------------------------------------

TEST_F(DriverSessionTest, StatusPollChecksTheErrorBitsOfTheEventRegister)
{
    // The poll fails when the register has a bit of 4, 8, 16 or 32 set, a mask of 60. 193 is 128 +
    // 64 + 1 and passes; 17 is 16 + 1 and fails. A leading sign or blank is accepted, -1 has every
    // bit set, and "20,1" fails through its leading 20 = 16 + 4. Text without a number passes.
    InitOnInstrument(OLESTR("QueryInstrStatus=true"));
    struct Case {
        const char* reply;
        bool fails;
    };
    const Case cases[] = {
        {"0", false}, {"1", false},   {"64", false}, {"128", false}, {"193", false}, {"4", true},
        {"8", true},  {"16", true},   {"32", true},  {"60", true},   {"+16", true},  {" 17\n", true},
        {"-1", true}, {"abc", false}, {"", false},   {"3x", false},  {"20,1", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        session.log.clear();
        session.Script("ReadStringUnchecked", {S_OK, c.reply});
        const HRESULT hr = driver->PollInstrumentStatus();
        EXPECT_EQ(session.log, (Lines{"WriteStringUnchecked *ESR? end -2", "ReadStringUnchecked -2"}));
        if (c.fails) {
            EXPECT_EQ(hr, kInstrumentError);
            EXPECT_EQ(ErrorText(), kInstrumentErrorText);
        } else {
            EXPECT_EQ(hr, S_OK);
            EXPECT_FALSE(TakeThreadError().present);
        }
    }
}

TEST_F(DriverSessionTest, StatusPollReturnsTheReadsResult)
{
    InitOnInstrument(OLESTR("QueryInstrStatus=true"));
    // A success code other than S_OK, with no error bit in the text, comes back unchanged from the
    // poll.
    session.Script("ReadStringUnchecked", {S_IO_MORE_DATA, "0"});
    EXPECT_EQ(driver->PollInstrumentStatus(), S_IO_MORE_DATA);
}

TEST_F(DriverSessionTest, StatusPollTurnsIoFailuresIntoInstrumentErrors)
{
    InitOnInstrument(OLESTR("QueryInstrStatus=true"));
    // When the write fails there is nothing to read, so the poll goes straight to the device
    // clear. A failed read is followed by the same clear, and both are reported as the general
    // instrument error.
    session.Script("WriteStringUnchecked *ESR?", {kIoError});
    EXPECT_EQ(driver->PollInstrumentStatus(), kInstrumentError);
    EXPECT_EQ(ErrorText(), kInstrumentErrorText);
    EXPECT_EQ(session.log, (Lines{"WriteStringUnchecked *ESR? end -2", "DeviceClear"}));

    session.log.clear();
    session.Script("ReadStringUnchecked", {kIoTimeout});
    EXPECT_EQ(driver->PollInstrumentStatus(), kInstrumentError);
    EXPECT_EQ(ErrorText(), kInstrumentErrorText);
    EXPECT_EQ(session.log, (Lines{"WriteStringUnchecked *ESR? end -2", "ReadStringUnchecked -2", "DeviceClear"}));
}

TEST_F(DriverSessionTest, StatusPollIsOffWithoutQueryInstrumentStatus)
{
    // The option is absent here, so the poll succeeds without sending anything.
    InitOnInstrument();
    EXPECT_EQ(driver->PollInstrumentStatus(), S_OK);
    EXPECT_TRUE(session.log.empty());
}

TEST_F(DriverSessionTest, StatusQueryOnClearsTheStatusAndThePollCanFailTheWrite)
{
    InitOnInstrument();
    // The flag is already on when the write's status check runs, so switching the query on polls
    // at once, after *CLS has cleared the old status.
    ASSERT_EQ(driver->put_QueryInstrumentStatus(VARIANT_TRUE), S_OK);
    EXPECT_EQ(session.log,
              (Lines{"WriteString *CLS end -2", "WriteStringUnchecked *ESR? end -2", "ReadStringUnchecked -2"}));

    // A checked operation whose poll finds an error bit fails.
    session.log.clear();
    session.Script("ReadStringUnchecked", {S_OK, "16"});
    // The poll fails the setter, yet the flag stays on: the error concerns the instrument and does
    // not undo the setting.
    EXPECT_EQ(driver->put_QueryInstrumentStatus(VARIANT_TRUE), kInstrumentError);
    EXPECT_EQ(ErrorText(), kInstrumentErrorText);
    EXPECT_TRUE(driver->GetQueryInstrumentStatus());

    // A failing write is returned; off sends nothing.
    session.log.clear();
    session.Script("WriteString *CLS", {kIoError});
    EXPECT_EQ(driver->put_QueryInstrumentStatus(VARIANT_TRUE), kIoError);
    ASSERT_EQ(driver->put_QueryInstrumentStatus(VARIANT_FALSE), S_OK);
    // A single line covers both calls: the failed write is not followed by a poll, and switching
    // off sends nothing.
    EXPECT_EQ(session.log, (Lines{"WriteString *CLS end -2"}));
    EXPECT_FALSE(driver->GetQueryInstrumentStatus());
}

TEST_F(DriverSessionTest, CheckedIdentityQueryPollsWhenTheOptionSaysSo)
{
    session.Script("QueryString *IDN?", {S_OK, "Keltrava GmbH,Rk2.52x,1,2"});
    // The option already applies to the identity query, so bit 32 in the status fails Initialize
    // even though the identity arrived, and the session is closed again.
    session.Script("ReadStringUnchecked", {S_OK, "32"});
    EXPECT_EQ(Init(OLESTR("GPIB0::9::INSTR"), OLESTR("QueryInstrStatus=true")), kInstrumentError);
    EXPECT_EQ(session.log, (Lines{"Open GPIB0::9::INSTR", "QueryString *IDN? -2", "WriteStringUnchecked *ESR? end -2",
                                  "ReadStringUnchecked -2", "Close"}));
    EXPECT_FALSE(driver->IsInitialized());
}

}  // namespace
}  // namespace kvx::testing
