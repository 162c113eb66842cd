/*
 * Runs a scripted session through its public calls and checks the results, together with logs of
 * the time-out, read, write and poller calls they caused. Each rule that holds for many calls has
 * a case table: a row carries a name, a callable that makes the call and the expected log, and one
 * parameterised test body runs every row. Single tests cover Open, Close, terminations and storage
 * failures. The usual path is to script reads or a status, make one call on the fixture's session,
 * then compare the logs and the time-out, which is 2000 on an open session. Bytes put into the
 * buffer reach the write log only when a flush, a full buffer or the end of a message sends them.
 */
#include "io/session.h"

#include <functional>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "io/tests/scripted_transport.h"
#include "testing/messages.h"

namespace kvx::testing {
namespace {

// Views the characters as bytes without copying them. The terminating NUL is left out only because
// callers pass the count themselves, as in B("ab") with 2.
const BYTE* B(const char* s) { return reinterpret_cast<const BYTE*>(s); }

using Calls = std::vector<std::string>;

// A first value of a variadic query is never taken for a time-out.
static_assert(!std::is_convertible_v<int, IoTimeout>);

TEST(IoValues, SharedValues)
{
    // The values are spelled out as literals, so changing a constant breaks this test even if
    // every user of the constant is rebuilt to match.
    EXPECT_EQ(0x00040102, S_IO_MORE_DATA);
    // The severity bit is clear, so SUCCEEDED cannot tell a message with more to come from a
    // finished one; the tests therefore compare with S_OK or S_IO_MORE_DATA exactly.
    EXPECT_TRUE(SUCCEEDED(S_IO_MORE_DATA));
    // The marker sits just below -1, which is itself a time-out that can be installed.
    EXPECT_EQ(-2, IO_TIMEOUT_UNCHANGED);
    EXPECT_EQ(0, IoElementByte);
    EXPECT_EQ(1, IoElementShort);
    EXPECT_EQ(2, IoElementLong);
    // The numbering skips 3, so these values cannot be produced by counting up from IoElementByte.
    EXPECT_EQ(4, IoElementFloat);
    EXPECT_EQ(5, IoElementDouble);
    EXPECT_EQ(6, IoElementBstr);
}

// ---- time-out rule ----------------------------------------------------------

struct TimeoutCase {
    const char* name;
    // Passed to FlushWrite as it stands; -2 and anything lower must leave the session's time-out
    // alone.
    LONG timeout;
    // How the scripted session answers when asked for its current time-out: it gives the value,
    // fails, or succeeds without writing one.
    GetTimeoutMode mode;
    // What installing a time-out returns. A failure here must not fail the operation itself.
    HRESULT setStatus;
    // The exact log of time-out calls in order; empty means the time-out was neither read nor set.
    Calls calls;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name on a failure instead
// of the raw bytes of the struct.
void PrintTo(const TimeoutCase& c, std::ostream* os) { *os << c.name; }

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one the session fixture already has.
class TimeoutTest : public ScriptedSessionTest, public ::testing::WithParamInterface<TimeoutCase> {};

// Buffers two bytes, flushes them under the row's time-out and expects success in every row.
// Trouble with the time-out itself, as in GetFails or SetFails, must not stop the bytes from going
// out.
TEST_P(TimeoutTest, InstallsAndRestoresAroundTheOperation)
{
    const TimeoutCase& c = GetParam();
    session.getTimeoutMode = c.mode;
    session.setTimeoutStatus = c.setStatus;
    // The last argument is false, so the message is not ended and "ab" stays in the buffer until
    // the flush.
    ASSERT_EQ(S_OK, Buffer().Write(B("ab"), 2, nullptr, false));
    EXPECT_EQ(S_OK, session.FlushWrite(true, c.timeout));
    EXPECT_EQ(c.calls, session.timeoutCalls);
    // 2000 is the value before the flush, so this holds both for rows that restore it and for rows
    // that never touch it.
    EXPECT_EQ(2000, session.timeout);
    // The flush with true ends the message: the write terminator is added to "ab" and the record
    // carries the END flag.
    EXPECT_EQ((std::vector<WriteRecord>{{"ab\n", true}}), session.writes);
}

// The same rows with a failing transport. The log has to match the successful run exactly, and the
// write's own error must come back rather than a status from restoring the time-out.
TEST_P(TimeoutTest, RestoresAlsoWhenTheOperationFails)
{
    const TimeoutCase& c = GetParam();
    session.getTimeoutMode = c.mode;
    session.setTimeoutStatus = c.setStatus;
    ASSERT_EQ(S_OK, Buffer().Write(B("ab"), 2, nullptr, false));
    // Set only after the bytes are buffered, so that the failure falls inside the flush, where the
    // time-out is installed.
    session.writeStatus = E_ABORT;
    EXPECT_EQ(E_ABORT, session.FlushWrite(true, c.timeout));
    EXPECT_EQ(c.calls, session.timeoutCalls);
    EXPECT_EQ(2000, session.timeout);
}

// A new time-out is installed only when the old one is known: if Get fails or writes nothing,
// there is nothing to restore, so no Set follows. If Set fails, the old value is still set again,
// since a failed call may have changed something. With 5000 the full log is Get, Set(5000),
// Set(2000).
INSTANTIATE_TEST_SUITE_P(
    Session, TimeoutTest,
    ::testing::Values(
        TimeoutCase{"Unchanged", -2, GetTimeoutMode::WritesValue, S_OK, {}},
        TimeoutCase{"BelowUnchanged", -5, GetTimeoutMode::WritesValue, S_OK, {}},
        TimeoutCase{"Infinite", -1, GetTimeoutMode::WritesValue, S_OK, {"Get", "Set(-1)", "Set(2000)"}},
        TimeoutCase{"Zero", 0, GetTimeoutMode::WritesValue, S_OK, {"Get", "Set(0)", "Set(2000)"}},
        TimeoutCase{"Positive", 5000, GetTimeoutMode::WritesValue, S_OK, {"Get", "Set(5000)", "Set(2000)"}},
        TimeoutCase{"GetFails", 5000, GetTimeoutMode::Fails, S_OK, {"Get"}},
        TimeoutCase{"GetWritesNothing", 5000, GetTimeoutMode::WritesNothing, S_OK, {"Get"}},
        TimeoutCase{"SetFails", 5000, GetTimeoutMode::WritesValue, E_FAIL, {"Get", "Set(5000)", "Set(2000)"}}),
    [](const ::testing::TestParamInfo<TimeoutCase>& info) { return std::string(info.param.name); });

// Leaves the scope by an exception, the one exit that a restore written at the end of a function
// would miss.
TEST_F(ScriptedSessionTest, TimeoutScopeRestoresOnEveryPath)
{
    bool thrown = false;
    try {
        IoTimeoutScope scope(session, 750);
        EXPECT_EQ(750, session.timeout);
        // Unwinding destroys the scope before the handler runs, so the old value is back by the
        // time the log is checked.
        throw 1;
    } catch (int) {
        // Proves that the handler was reached; without it the later checks could pass on a normal
        // exit from the block.
        thrown = true;
    }
    EXPECT_TRUE(thrown);
    EXPECT_EQ((Calls{"Get", "Set(750)", "Set(2000)"}), session.timeoutCalls);
    EXPECT_EQ(2000, session.timeout);
}

// Flushing input can take several transport reads, and one time-out has to span them all instead
// of being installed for each.
TEST_F(ScriptedSessionTest, FlushReadRunsUnderTheTimeout)
{
    session.reads = {{"ab", S_IO_MORE_DATA}, {"cd", S_IO_MORE_DATA}, {"ef", S_OK}};
    BYTE data[1];
    // Takes one byte of "ab" and leaves the message unfinished, which gives the flush something to
    // drop.
    ASSERT_EQ(S_IO_MORE_DATA, Buffer().Read(data, 1, nullptr, false));
    EXPECT_EQ(S_OK, session.FlushRead(300));
    // "ab" was fetched by the read above, so the flush fetches "cd" and then "ef", and stops there
    // because "ef" comes with S_OK.
    EXPECT_EQ(2, session.readToBstrCalls);
    EXPECT_EQ((Calls{"Get", "Set(300)", "Set(2000)"}), session.timeoutCalls);
}

// ---- not-connected rule -----------------------------------------------------

struct NotConnectedCase {
    const char* name;
    // Makes one call on the session it is given, so the same row serves both the closed session
    // and the one that was never opened.
    std::function<HRESULT(ScriptedSession&)> call;
};

void PrintTo(const NotConnectedCase& c, std::ostream* os) { *os << c.name; }

// The V forms take a pointer to a va_list, which only a variadic function can build, hence this
// wrapper and its siblings. The time-out is the last named parameter and so the one va_start
// needs; whatever follows it becomes the format's arguments.
HRESULT VPrintfOf(ScriptedSession& s, LONG timeout, ...)
{
    va_list args;
    va_start(args, timeout);
    // The status is held in a local because va_end has to run before the function returns.
    const HRESULT hr = s.VPrintf(OLESTR("%d"), &args, timeout);
    va_end(args);
    return hr;
}

// Goes to VScanfUnchecked; VScanf is reached through VScanfCheckedOf instead. Pointers to the
// targets are passed after the time-out.
HRESULT VScanfOf(ScriptedSession& s, LONG timeout, ...)
{
    va_list args;
    va_start(args, timeout);
    const HRESULT hr = s.VScanfUnchecked(OLESTR("%d"), &args, timeout);
    va_end(args);
    return hr;
}

// One argument list serves both formats: the values to write come first, then the pointers to read
// into, as in (s, 5000, 1, &g_value).
HRESULT VQueryfOf(ScriptedSession& s, LONG timeout, ...)
{
    va_list args;
    va_start(args, timeout);
    const HRESULT hr = s.VQueryf(OLESTR("%d"), OLESTR("%d"), &args, timeout);
    va_end(args);
    return hr;
}

HRESULT VPrintfUncheckedOf(ScriptedSession& s, LONG timeout, ...)
{
    va_list args;
    va_start(args, timeout);
    const HRESULT hr = s.VPrintfUnchecked(OLESTR("%d"), &args, timeout);
    va_end(args);
    return hr;
}

HRESULT VScanfCheckedOf(ScriptedSession& s, LONG timeout, ...)
{
    va_list args;
    va_start(args, timeout);
    const HRESULT hr = s.VScanf(OLESTR("%d"), &args, timeout);
    va_end(args);
    return hr;
}

HRESULT VQueryfUncheckedOf(ScriptedSession& s, LONG timeout, ...)
{
    va_list args;
    va_start(args, timeout);
    const HRESULT hr = s.VQueryfUnchecked(OLESTR("%d"), OLESTR("%d"), &args, timeout);
    va_end(args);
    return hr;
}

// Has static storage so that lambdas without captures can pass its address. The rows share it, and
// no test here relies on what it holds.
LONG g_value = 0;
// The rows pass 4 as the count along with this array, so the size and those counts have to change
// together.
BYTE g_bytes[4];

class NotConnectedTest : public ScriptedSessionTest, public ::testing::WithParamInterface<NotConnectedCase> {};

// The connection check has to come first in every operation: a closed session gives the error and
// its text, and no time-out, transport or poller call may be logged.
TEST_P(NotConnectedTest, ClosedSessionReportsMessage12AndDoesNothingElse)
{
    ASSERT_EQ(S_OK, session.Close());
    EXPECT_EQ(kNotConnected, GetParam().call(session));
    // The text still arrives after Close, so closing does not cut the session off from the
    // reporter it was opened with.
    EXPECT_EQ(kNotConnectedText, TakeErrorText());
    EXPECT_TRUE(session.timeoutCalls.empty());
    EXPECT_TRUE(session.readCounts.empty());
    EXPECT_TRUE(session.writes.empty());
    EXPECT_EQ(0, session.otherCalls);
    EXPECT_EQ(0, poller.calls);
}

// Without an Open the session has never been given a reporter. The status is the same as for a
// closed session, but no text can appear in the fixture's reporter.
TEST_P(NotConnectedTest, NeverOpenedSessionGivesMessage12WithoutAReporter)
{
    ScriptedSession fresh;
    EXPECT_EQ(kNotConnected, GetParam().call(fresh));
    EXPECT_EQ(OLESTR(""), TakeErrorText());
    EXPECT_TRUE(fresh.timeoutCalls.empty());
    EXPECT_EQ(0, fresh.otherCalls);
}

// Rows that take a time-out pass 5000 rather than the unchanged marker. An operation that
// installed it before checking the connection would then show up in timeoutCalls. A new session
// operation that needs a connection belongs in this list.
INSTANTIATE_TEST_SUITE_P(
    Session, NotConnectedTest,
    ::testing::Values(
        NotConnectedCase{"SetBufferSize", [](ScriptedSession& s) { return s.SetBufferSize(2, 64); }},
        NotConnectedCase{"GetReadBufferSize", [](ScriptedSession& s) { return s.GetReadBufferSize(&g_value); }},
        NotConnectedCase{"GetWriteBufferSize", [](ScriptedSession& s) { return s.GetWriteBufferSize(&g_value); }},
        NotConnectedCase{"FlushWrite", [](ScriptedSession& s) { return s.FlushWrite(true, 5000); }},
        NotConnectedCase{"FlushRead", [](ScriptedSession& s) { return s.FlushRead(5000); }},
        NotConnectedCase{"CheckInstrumentStatus", [](ScriptedSession& s) { return s.CheckInstrumentStatus(); }},
        NotConnectedCase{"Printf", [](ScriptedSession& s) { return s.Printf(OLESTR("%d"), 1); }},
        NotConnectedCase{"PrintfUnchecked", [](ScriptedSession& s) { return s.PrintfUnchecked(OLESTR("%d"), 1); }},
        NotConnectedCase{"VPrintf", [](ScriptedSession& s) { return VPrintfOf(s, 5000, 1); }},
        NotConnectedCase{"VPrintfUnchecked", [](ScriptedSession& s) { return VPrintfUncheckedOf(s, 5000, 1); }},
        NotConnectedCase{"VScanf", [](ScriptedSession& s) { return VScanfCheckedOf(s, 5000, &g_value); }},
        NotConnectedCase{"Scanf", [](ScriptedSession& s) { return s.Scanf(OLESTR("%d"), &g_value); }},
        NotConnectedCase{"ScanfUnchecked", [](ScriptedSession& s) { return s.ScanfUnchecked(OLESTR("%d"), &g_value); }},
        NotConnectedCase{"ScanfTimeout",
                         [](ScriptedSession& s) { return s.Scanf(OLESTR("%d"), IoTimeout(5000), &g_value); }},
        NotConnectedCase{"ScanfUncheckedTimeout",
                         [](ScriptedSession& s) { return s.ScanfUnchecked(OLESTR("%d"), IoTimeout(5000), &g_value); }},
        NotConnectedCase{"VScanfUnchecked", [](ScriptedSession& s) { return VScanfOf(s, 5000, &g_value); }},
        NotConnectedCase{"Queryf", [](ScriptedSession& s) { return s.Queryf(OLESTR("%d"), OLESTR("%d"), 1, &g_value); }},
        NotConnectedCase{"QueryfUnchecked",
                         [](ScriptedSession& s) { return s.QueryfUnchecked(OLESTR("%d"), OLESTR("%d"), 1, &g_value); }},
        NotConnectedCase{"QueryfTimeout",
                         [](ScriptedSession& s) { return s.Queryf(OLESTR("%d"), OLESTR("%d"), IoTimeout(5000), 1, &g_value); }},
        NotConnectedCase{"QueryfUncheckedTimeout",
                         [](ScriptedSession& s) {
                             return s.QueryfUnchecked(OLESTR("%d"), OLESTR("%d"), IoTimeout(5000), 1, &g_value);
                         }},
        NotConnectedCase{"VQueryf", [](ScriptedSession& s) { return VQueryfOf(s, 5000, 1, &g_value); }},
        NotConnectedCase{"VQueryfUnchecked",
                         [](ScriptedSession& s) { return VQueryfUncheckedOf(s, 5000, 1, &g_value); }},
        NotConnectedCase{"ReadChecked",
                         [](ScriptedSession& s) { return s.ReadChecked(g_bytes, 4, &g_value, 5000); }},
        NotConnectedCase{"WriteChecked",
                         [](ScriptedSession& s) { return s.WriteChecked(g_bytes, 4, &g_value, 5000); }},
        NotConnectedCase{"ReadToBstrChecked",
                         [](ScriptedSession& s) {
                             // A plain BSTR is enough here, because the row runs only on
                             // unconnected sessions, where no read takes place and no string comes
                             // back to be freed.
                             BSTR text = nullptr;
                             return s.ReadToBstrChecked(&text, 10, 5000);
                         }},
        NotConnectedCase{"ReadToTextChecked",
                         [](ScriptedSession& s) {
                             char text[4];
                             return s.ReadToTextChecked(text, 4, 5000);
                         }},
        NotConnectedCase{"ReadToFileChecked",
                         [](ScriptedSession& s) { return s.ReadToFileChecked(OLESTR("f"), 4, 5000); }},
        NotConnectedCase{"WriteFromFileChecked",
                         [](ScriptedSession& s) { return s.WriteFromFileChecked(OLESTR("f"), 4, &g_value, 5000); }},
        NotConnectedCase{"WriteBstrChecked",
                         [](ScriptedSession& s) { return s.WriteBstrChecked(nullptr, &g_value, 5000); }},
        NotConnectedCase{"WriteTextChecked",
                         [](ScriptedSession& s) { return s.WriteTextChecked("x", &g_value, 5000); }}),
    [](const ::testing::TestParamInfo<NotConnectedCase>& info) { return std::string(info.param.name); });

// ---- time-outs of the formatted operations ---------------------------------

// Each formatted operation installs its time-out once around all its steps
// (the steps inside pass IO_TIMEOUT_UNCHANGED on) and restores it, whatever
// the engines answer; the forms without a time-out leave it alone.
struct FormattedTimeoutCase {
    const char* name;
    std::function<HRESULT(ScriptedSession&)> call;
    // kOnce for a form that installs 5000, empty for one that must leave the time-out alone.
    Calls calls;
};

void PrintTo(const FormattedTimeoutCase& c, std::ostream* os) { *os << c.name; }

class FormattedTimeoutTest : public ScriptedSessionTest, public ::testing::WithParamInterface<FormattedTimeoutCase> {};

// The status is thrown away on purpose: no replies are scripted, and the time-out has to be
// restored whether the call succeeds or fails.
TEST_P(FormattedTimeoutTest, InstallsTheTimeoutOnceAndRestoresIt)
{
    (void)GetParam().call(session);
    EXPECT_EQ(GetParam().calls, session.timeoutCalls);
    EXPECT_EQ(2000, session.timeout);
}

// One Get and two Sets in all. If an inner step, such as the write half of a query, installed the
// time-out again, the log would grow and the comparison fail.
const Calls kOnce = {"Get", "Set(5000)", "Set(2000)"};

// The plain forms appear beside the timed ones to show that their first value is not mistaken for
// a time-out: Queryf(..., 1, &g_value) must log nothing. Wrapping a number in IoTimeout does not
// change the lower limit either, so IoTimeout(-7) is ignored just as -2 is.
INSTANTIATE_TEST_SUITE_P(
    Session, FormattedTimeoutTest,
    ::testing::Values(
        FormattedTimeoutCase{"VPrintfUnchecked", [](ScriptedSession& s) { return VPrintfUncheckedOf(s, 5000, 1); },
                             kOnce},
        FormattedTimeoutCase{"VScanfUnchecked", [](ScriptedSession& s) { return VScanfOf(s, 5000, &g_value); }, kOnce},
        FormattedTimeoutCase{
            "ScanfTimeout", [](ScriptedSession& s) { return s.Scanf(OLESTR("%d"), IoTimeout(5000), &g_value); }, kOnce},
        FormattedTimeoutCase{
            "ScanfUncheckedTimeout",
            [](ScriptedSession& s) { return s.ScanfUnchecked(OLESTR("%d"), IoTimeout(5000), &g_value); }, kOnce},
        FormattedTimeoutCase{
            "QueryfTimeout",
            [](ScriptedSession& s) { return s.Queryf(OLESTR("%d"), OLESTR("%d"), IoTimeout(5000), 1, &g_value); },
            kOnce},
        FormattedTimeoutCase{"QueryfUncheckedTimeout",
                             [](ScriptedSession& s) {
                                 return s.QueryfUnchecked(OLESTR("%d"), OLESTR("%d"), IoTimeout(5000), 1, &g_value);
                             },
                             kOnce},
        FormattedTimeoutCase{"VQueryf", [](ScriptedSession& s) { return VQueryfOf(s, 5000, 1, &g_value); }, kOnce},
        FormattedTimeoutCase{"VQueryfUnchecked",
                             [](ScriptedSession& s) { return VQueryfUncheckedOf(s, 5000, 1, &g_value); }, kOnce},
        FormattedTimeoutCase{"VPrintfUncheckedUnchanged",
                             [](ScriptedSession& s) { return VPrintfUncheckedOf(s, IO_TIMEOUT_UNCHANGED, 1); },
                             {}},
        FormattedTimeoutCase{"ScanfTimeoutBelowUnchanged",
                             [](ScriptedSession& s) { return s.Scanf(OLESTR("%d"), IoTimeout(-7), &g_value); },
                             {}},
        FormattedTimeoutCase{"Printf", [](ScriptedSession& s) { return s.Printf(OLESTR("%d"), 1); }, {}},
        FormattedTimeoutCase{
            "PrintfUnchecked", [](ScriptedSession& s) { return s.PrintfUnchecked(OLESTR("%d"), 1); }, {}},
        FormattedTimeoutCase{"Scanf", [](ScriptedSession& s) { return s.Scanf(OLESTR("%d"), &g_value); }, {}},
        FormattedTimeoutCase{
            "ScanfUnchecked", [](ScriptedSession& s) { return s.ScanfUnchecked(OLESTR("%d"), &g_value); }, {}},
        FormattedTimeoutCase{
            "Queryf", [](ScriptedSession& s) { return s.Queryf(OLESTR("%d"), OLESTR("%d"), 1, &g_value); }, {}},
        FormattedTimeoutCase{
            "QueryfUnchecked",
            [](ScriptedSession& s) { return s.QueryfUnchecked(OLESTR("%d"), OLESTR("%d"), 1, &g_value); },
            {}}),
    [](const ::testing::TestParamInfo<FormattedTimeoutCase>& info) { return std::string(info.param.name); });

// A formatted query first drops the rest of an old message, under the
// query's own time-out.
struct QueryDrainCase {
    const char* name;
    std::function<HRESULT(ScriptedSession&)> call;
    // The time-out the session holds while the drain runs, as opposed to the argument handed to
    // the read.
    LONG timeoutInEffect;
};

void PrintTo(const QueryDrainCase& c, std::ostream* os) { *os << c.name; }

class QueryDrainTest : public ScriptedSessionTest, public ::testing::WithParamInterface<QueryDrainCase> {};

// Leaves an old message half read, runs a query and looks at the second transport read, which must
// be the drain.
TEST_P(QueryDrainTest, DiscardsOldInputUnderItsTimeout)
{
    session.reads = {{"old", S_IO_MORE_DATA}, {"rest", S_OK}};
    BYTE data[1];
    // Fetches "old" but takes only one byte, so "ld" stays in the buffer and "rest" is still
    // waiting in the transport.
    ASSERT_EQ(S_IO_MORE_DATA, Buffer().Read(data, 1, nullptr, false));
    (void)GetParam().call(session);
    // "rest" comes with S_OK, so a single read finishes the old message.
    EXPECT_EQ(1, session.readToBstrCalls);
    // The refill of the old message, then the drain.
    ASSERT_GE(session.timeoutsInEffect.size(), 2u);
    // The refill happened before the query, so it ran under the session's own 2000. The size is
    // asserted first because indexing past the end of the vector is undefined.
    EXPECT_EQ(2000, session.timeoutsInEffect[0]);
    EXPECT_EQ(GetParam().timeoutInEffect, session.timeoutsInEffect[1]);
    // The drain passes the unchanged marker on, which shows that its time-out comes from the value
    // the query installed and not from its own argument.
    EXPECT_EQ(IO_TIMEOUT_UNCHANGED, session.readTimeouts[1]);
    EXPECT_EQ(2000, session.timeout);
}

// 0 and -1 are real time-outs and must be in effect during the drain. Queryf without one drains
// under the session's 2000.
INSTANTIATE_TEST_SUITE_P(
    Session, QueryDrainTest,
    ::testing::Values(
        QueryDrainCase{"Queryf", [](ScriptedSession& s) { return s.Queryf(OLESTR("%d"), OLESTR("%d"), 1, &g_value); },
                       2000},
        QueryDrainCase{
            "QueryfTimeout",
            [](ScriptedSession& s) { return s.Queryf(OLESTR("%d"), OLESTR("%d"), IoTimeout(5000), 1, &g_value); },
            5000},
        QueryDrainCase{"QueryfUncheckedTimeout",
                       [](ScriptedSession& s) {
                           return s.QueryfUnchecked(OLESTR("%d"), OLESTR("%d"), IoTimeout(5000), 1, &g_value);
                       },
                       5000},
        QueryDrainCase{"VQueryf", [](ScriptedSession& s) { return VQueryfOf(s, 0, 1, &g_value); }, 0},
        QueryDrainCase{"VQueryfUnchecked", [](ScriptedSession& s) { return VQueryfUncheckedOf(s, -1, 1, &g_value); },
                       -1}),
    [](const ::testing::TestParamInfo<QueryDrainCase>& info) { return std::string(info.param.name); });

// ---- Open and Close ---------------------------------------------------------

struct NullOpenCase {
    const char* name;
    // In this field and the next two, true passes the fixture's object and false passes null.
    bool poller;
    bool reporter;
    bool formatter;
};

void PrintTo(const NullOpenCase& c, std::ostream* os) { *os << c.name; }

class NullOpenTest : public ScriptedSessionTest, public ::testing::WithParamInterface<NullOpenCase> {};

// Open has to check all its pointers before it gives up anything. The pending bytes, the buffer
// object and the old poller are each tested for having survived.
TEST_P(NullOpenTest, KeepsTheOpenSessionAndItsBuffer)
{
    const NullOpenCase& c = GetParam();
    // Kept for comparison by address: a new buffer with equal settings would still mean that the
    // old one had been dropped.
    CInstrBuffer* before = session.Buffer();
    ASSERT_EQ(S_OK, Buffer().Write(B("ab"), 2, nullptr, false));
    EXPECT_EQ(E_POINTER, session.Open(OLESTR("X"), c.poller ? &poller : nullptr, c.reporter ? &reporter : nullptr,
                                      c.formatter ? &formatter : nullptr));
    // A null argument is answered by the status alone, even in the rows where a reporter is
    // passed.
    EXPECT_EQ(OLESTR(""), TakeErrorText());
    EXPECT_EQ(before, session.Buffer());
    // The pending bytes and the old poller are still there.
    EXPECT_EQ(S_OK, session.FlushWrite(true, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ((std::vector<WriteRecord>{{"ab\n", true}}), session.writes);
    EXPECT_EQ(S_OK, session.CheckInstrumentStatus());
    EXPECT_EQ(1, poller.calls);
}

// The same failure on a session without a buffer must not leave a half-opened one behind.
TEST_P(NullOpenTest, LeavesAClosedSessionClosed)
{
    const NullOpenCase& c = GetParam();
    ScriptedSession fresh;
    EXPECT_EQ(E_POINTER, fresh.Open(OLESTR("X"), c.poller ? &poller : nullptr, c.reporter ? &reporter : nullptr,
                                    c.formatter ? &formatter : nullptr));
    EXPECT_EQ(nullptr, fresh.Buffer());
}

// Each pointer is null alone in one row, so a check that forgets one of them is caught; the last
// row has them all null.
INSTANTIATE_TEST_SUITE_P(
    Session, NullOpenTest,
    ::testing::Values(NullOpenCase{"Poller", false, true, true}, NullOpenCase{"Reporter", true, false, true},
                      NullOpenCase{"Formatter", true, true, false}, NullOpenCase{"All", false, false, false}),
    [](const ::testing::TestParamInfo<NullOpenCase>& info) { return std::string(info.param.name); });

// Close drops output that was not flushed instead of sending it, and a second Close is a success
// with nothing to do.
TEST_F(ScriptedSessionTest, CloseTwiceSucceedsAndDropsPendingBytes)
{
    ASSERT_EQ(S_OK, Buffer().Write(B("ab"), 2, nullptr, false));
    EXPECT_EQ(S_OK, session.Close());
    EXPECT_EQ(nullptr, session.Buffer());
    EXPECT_EQ(S_OK, session.Close());
    EXPECT_TRUE(session.writes.empty());
    EXPECT_EQ(kNotConnected, session.CheckInstrumentStatus());
    EXPECT_EQ(kNotConnectedText, TakeErrorText());
    EXPECT_EQ(0, poller.calls);
}

// Opens a session that is already open. Everything that belonged to the old buffer is set to
// something unusual first, so any setting or byte carried over would be seen.
TEST_F(ScriptedSessionTest, OpenAgainStartsAFreshBuffer)
{
    ASSERT_EQ(S_OK, session.SetBufferSize(2, 64));
    session.SetInstrumentBigEndian(false);
    ASSERT_EQ(S_OK, Buffer().Write(B("old"), 3, nullptr, false));
    session.reads = {{"abcd", S_OK}, {"new\n", S_OK}};
    BYTE data[2];
    // Two of the four bytes are taken, so "cd" stays unread and the status is S_IO_MORE_DATA,
    // although the transport itself answered S_OK.
    ASSERT_EQ(S_IO_MORE_DATA, Buffer().Read(data, 2, nullptr, false));

    // No Close comes first: Open has to replace the live buffer by itself.
    ASSERT_EQ(S_OK, Open());
    LONG read = 0;
    LONG write = 0;
    EXPECT_EQ(S_OK, session.GetReadBufferSize(&read));
    EXPECT_EQ(S_OK, session.GetWriteBufferSize(&write));
    // 4096 is the size a new buffer starts with, against the 64 set above.
    EXPECT_EQ(4096, read);
    EXPECT_EQ(4096, write);
    EXPECT_TRUE(session.GetInstrumentBigEndian());
    // Pending output and unread input of the old buffer are gone.
    EXPECT_EQ(S_OK, session.FlushWrite(true, IO_TIMEOUT_UNCHANGED));
    // Nothing is pending in the new buffer, so even a flush that ends the message sends nothing,
    // not so much as a lone terminator.
    EXPECT_TRUE(session.writes.empty());
    char text[8] = {};
    LONG actual = 0;
    EXPECT_EQ(S_OK, Buffer().Read(text, 8, &actual, false));
    // Had "cd" survived, it would come first here. The line feed is missing because the read
    // termination is stripped.
    EXPECT_EQ(std::string("new"), std::string(text, size_t(actual)));
}

// Kind 0 sets the read buffer and kind 1 the write buffer; the two different sizes would expose a
// mix-up.
TEST_F(ScriptedSessionTest, BufferSizesGoToTheBuffer)
{
    EXPECT_EQ(S_OK, session.SetBufferSize(0, 100));
    EXPECT_EQ(S_OK, session.SetBufferSize(1, 200));
    LONG read = 0;
    LONG write = 0;
    EXPECT_EQ(S_OK, session.GetReadBufferSize(&read));
    EXPECT_EQ(S_OK, session.GetWriteBufferSize(&write));
    EXPECT_EQ(100, read);
    EXPECT_EQ(200, write);
    EXPECT_EQ(E_POINTER, session.GetReadBufferSize(nullptr));
    EXPECT_EQ(E_POINTER, session.GetWriteBufferSize(nullptr));
    // A size of zero is refused, even for a kind that is valid.
    EXPECT_EQ(E_INVALIDARG, session.SetBufferSize(1, 0));
}

// A formatted write whose text exactly fills the write buffer still ends the
// message: the block goes out without END, then the write terminator with END.
TEST_F(ScriptedSessionTest, AFormattedWriteThatFillsTheBufferIsStillEnded)
{
    // The capacity equals the two characters that 42 formats to, so the buffer fills exactly as
    // the last character goes in.
    ASSERT_EQ(S_OK, session.SetBufferSize(1, 2));
    EXPECT_EQ(S_OK, session.Printf(OLESTR("%d"), 42));
    EXPECT_EQ((std::vector<WriteRecord>{{"42", false}, {"\n", true}}), session.writes);
}

TEST_F(ScriptedSessionTest, ByteOrder)
{
    EXPECT_TRUE(session.GetInstrumentBigEndian());
    session.SetInstrumentBigEndian(false);
    EXPECT_FALSE(session.GetInstrumentBigEndian());
    // The setting is read from the buffer as well, to show that the session passes it on and does
    // not just remember it.
    EXPECT_FALSE(Buffer().GetBigEndian());
    ASSERT_EQ(S_OK, session.Close());
    // Closed: the value an Open starts with; setting it does nothing.
    session.SetInstrumentBigEndian(false);
    EXPECT_TRUE(session.GetInstrumentBigEndian());
}

// ---- terminations -----------------------------------------------------------

TEST_F(ScriptedSessionTest, TerminationsStartAsLineFeeds)
{
    // Both terminations can be read before any Open, so the session holds them itself and does not
    // ask a buffer.
    ScriptedSession fresh;
    EXPECT_EQ(OLESTR("\n"), fresh.GetReadTermination());
    EXPECT_EQ(OLESTR("\n"), fresh.GetWriteTermination());
}

TEST_F(ScriptedSessionTest, TerminationsSetWhileClosedReachTheNextBuffer)
{
    ASSERT_EQ(S_OK, session.Close());
    // An empty read termination turns stripping off, so the line feed in "ab\n" below is returned
    // as data and three characters come back.
    session.SetReadTermination(OLESTR(""));
    session.SetWriteTermination(OLESTR("\r\n"));
    EXPECT_EQ(OLESTR(""), session.GetReadTermination());
    EXPECT_EQ(OLESTR("\r\n"), session.GetWriteTermination());
    ASSERT_EQ(S_OK, Open());

    session.reads = {{"ab\n", S_OK}};
    char text[8] = {};
    LONG actual = 0;
    EXPECT_EQ(S_OK, Buffer().Read(text, 8, &actual, false));
    EXPECT_EQ(std::string("ab\n"), std::string(text, size_t(actual)));
    // The last argument is true here, so the write ends the message and sends it at once, with no
    // separate flush.
    EXPECT_EQ(S_OK, Buffer().Write(B("cd"), 2, nullptr, true));
    EXPECT_EQ((std::vector<WriteRecord>{{"cd\r\n", true}}), session.writes);
}

TEST_F(ScriptedSessionTest, TerminationsSetWhileOpenReachTheBuffer)
{
    session.SetReadTermination(OLESTR("\r\n"));
    // A character outside ASCII shows that the wide terminator is converted to bytes on its way to
    // the buffer. The two forms offered to AnsiText below are the single byte A7 and the UTF-8
    // pair C2 A7.
    session.SetWriteTermination(OLESTR("\u00a7"));
    EXPECT_EQ(OLESTR("\r\n"), session.GetReadTermination());
    EXPECT_EQ(OLESTR("\u00a7"), session.GetWriteTermination());

    session.reads = {{"ab\r\n", S_OK}};
    char text[8] = {};
    LONG actual = 0;
    EXPECT_EQ(S_OK, Buffer().Read(text, 8, &actual, false));
    EXPECT_EQ(std::string("ab"), std::string(text, size_t(actual)));
    EXPECT_EQ(S_OK, Buffer().Write(B("cd"), 2, nullptr, true));
    EXPECT_EQ((std::vector<WriteRecord>{{"cd" + AnsiText("\xA7", "\xC2\xA7"), true}}), session.writes);
}

TEST_F(ScriptedSessionTest, AFailedWriteTerminationIsReportedAndTheBufferKeepsItsTerminator)
{
    ScriptedAllocator allocator;
    // Installed before the Open that follows, so that the new buffer takes its storage from this
    // allocator.
    session.SetBlockAllocator(&allocator);
    ASSERT_EQ(S_OK, Open());
    ASSERT_EQ(S_OK, Buffer().Write(B("ab"), 2, nullptr, false));
    // Failures begin only after "ab" is stored, so it is the change of terminator that runs out of
    // memory and not the write.
    allocator.FailFromNext();
    session.SetWriteTermination(OLESTR("\r\n"));
    // SetWriteTermination hands back no status, so the reporter is the only place where the
    // failure can be seen.
    EXPECT_EQ(OutOfMemoryText("Couldn't allocate formatted I/O write buffer with a capacity of 4096 bytes."),
              TakeErrorText());
    allocator.Heal();
    EXPECT_EQ(S_OK, session.FlushWrite(true, IO_TIMEOUT_UNCHANGED));
    // Neither the pending bytes nor the old line feed were lost in the failed change.
    EXPECT_EQ((std::vector<WriteRecord>{{"ab\n", true}}), session.writes);
    // The allocator is a local of this test and the session outlives it, so the buffer has to be
    // given up while the allocator still exists.
    ASSERT_EQ(S_OK, session.Close());
}

TEST_F(ScriptedSessionTest, OpenSucceedsWhenTheBufferGetsNoStorage)
{
    ScriptedAllocator allocator;
    session.SetBlockAllocator(&allocator);
    // Set before the Open, so the buffer's very first request for storage already fails.
    allocator.FailFromNext();
    EXPECT_EQ(S_OK, Open());
    // The buffer reported its own failures; the session is open.
    EXPECT_EQ(OutOfMemoryText("Couldn't allocate formatted I/O write buffer with a capacity of 4096 bytes."),
              TakeErrorText());
    // The buffer object exists although it has no storage, which is why the calls below answer
    // with their own status and not with kNotConnected.
    ASSERT_NE(nullptr, session.Buffer());
    EXPECT_EQ(S_OK, session.CheckInstrumentStatus());
    // Nothing is pending, so a flush needs no storage and succeeds; the write after it does need
    // some and reports kOutOfMemory.
    EXPECT_EQ(S_OK, session.FlushWrite(true, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(kOutOfMemory, Buffer().Write(B("ab"), 2, nullptr, true));
    EXPECT_TRUE(session.writes.empty());

    // Storage can be had later through the buffer sizes.
    allocator.Heal();
    EXPECT_EQ(S_OK, session.SetBufferSize(2, 64));
    EXPECT_EQ(S_OK, Buffer().Write(B("ab"), 2, nullptr, true));
    EXPECT_EQ((std::vector<WriteRecord>{{"ab\n", true}}), session.writes);
    ASSERT_EQ(S_OK, session.Close());
}

// ---- status check and checked transport forms -------------------------------

TEST_F(ScriptedSessionTest, CheckInstrumentStatusAsksThePoller)
{
    // The poller's status has to come back unchanged, including an error.
    poller.status = kInstrumentError;
    EXPECT_EQ(kInstrumentError, session.CheckInstrumentStatus());
    EXPECT_EQ(1, poller.calls);
}

struct CheckedCase {
    const char* name;
    std::function<HRESULT(ScriptedSession&)> call;
    // Makes later transport calls of this kind end with the given status. The way to do it differs
    // by call: a scripted read, writeStatus or otherStatus.
    std::function<void(ScriptedSession&, HRESULT)> fail;
};

void PrintTo(const CheckedCase& c, std::ostream* os) { *os << c.name; }

class CheckedTransportTest : public ScriptedSessionTest, public ::testing::WithParamInterface<CheckedCase> {};

// The poller is asked only after a successful transfer, and then its answer becomes the result.
// After a failed one the transfer's own error is returned and the instrument is left alone.
TEST_P(CheckedTransportTest, ChecksTheStatusAfterSuccessOnly)
{
    const CheckedCase& c = GetParam();
    // S_FALSE is a success code that no transfer here is scripted to give, so seeing it proves
    // that the result came from the poller.
    poller.status = S_FALSE;
    EXPECT_EQ(S_FALSE, c.call(session));
    EXPECT_EQ(1, poller.calls);

    c.fail(session, E_ABORT);
    EXPECT_EQ(E_ABORT, c.call(session));
    // The count is still the one from the first call, so the failed transfer did not ask the
    // poller.
    EXPECT_EQ(1, poller.calls);
}

// Shared by the rows whose transport call takes its result from otherStatus rather than from the
// read script or writeStatus.
void FailOther(ScriptedSession& s, HRESULT hr) { s.otherStatus = hr; }

INSTANTIATE_TEST_SUITE_P(
    Session, CheckedTransportTest,
    ::testing::Values(
        CheckedCase{"Read", [](ScriptedSession& s) { return s.ReadChecked(g_bytes, 4, &g_value, 100); },
                    [](ScriptedSession& s, HRESULT hr) {
                        // Assigning replaces the whole script, so the next read finds this one
                        // entry: no bytes and the failure status.
                        s.reads = {{"", hr}};
                    }},
        CheckedCase{"Write", [](ScriptedSession& s) { return s.WriteChecked(g_bytes, 4, &g_value, 100); },
                    [](ScriptedSession& s, HRESULT hr) { s.writeStatus = hr; }},
        CheckedCase{"ReadToBstr",
                    [](ScriptedSession& s) {
                        // An owning wrapper is used because this row also runs on an open session,
                        // where a string may come back and has to be freed.
                        Bstr text;
                        return s.ReadToBstrChecked(text.Out(), 10, 100);
                    },
                    [](ScriptedSession& s, HRESULT hr) {
                        s.reads = {{"", hr}};
                    }},
        CheckedCase{"ReadToText",
                    [](ScriptedSession& s) {
                        char text[4];
                        return s.ReadToTextChecked(text, 4, 100);
                    },
                    FailOther},
        CheckedCase{"ReadToFile", [](ScriptedSession& s) { return s.ReadToFileChecked(OLESTR("f"), 4, 100); },
                    FailOther},
        CheckedCase{"WriteFromFile",
                    [](ScriptedSession& s) { return s.WriteFromFileChecked(OLESTR("f"), 4, &g_value, 100); },
                    FailOther},
        CheckedCase{"WriteBstr", [](ScriptedSession& s) { return s.WriteBstrChecked(nullptr, &g_value, 100); },
                    FailOther},
        CheckedCase{"WriteText", [](ScriptedSession& s) { return s.WriteTextChecked("x", &g_value, 100); }, FailOther}),
    [](const ::testing::TestParamInfo<CheckedCase>& info) { return std::string(info.param.name); });

// The values 123 and 456 differ from each other and from 2000, so each can be traced to its own
// call. The checked forms hand the time-out to the transport as an argument, unlike the formatted
// operations above.
TEST_F(ScriptedSessionTest, CheckedTransportFormsPassTheirArgumentsOn)
{
    session.reads = {{"abc", S_OK}};
    BYTE data[4] = {};
    LONG actual = 0;
    EXPECT_EQ(S_OK, session.ReadChecked(data, 4, &actual, 123));
    // The count is what arrived, three bytes, and not the four that were asked for.
    EXPECT_EQ(3, actual);
    EXPECT_EQ((std::vector<LONG>{4}), session.readCounts);
    EXPECT_EQ((std::vector<LONG>{123}), session.readTimeouts);
    LONG sent = 0;
    EXPECT_EQ(S_OK, session.WriteChecked(B("xy"), 2, &sent, 456));
    EXPECT_EQ(2, sent);
    EXPECT_EQ((std::vector<LONG>{456}), session.writeTimeouts);
    // These forms go past the buffer: "xy" leaves at once with END and without a write terminator.
    EXPECT_EQ((std::vector<WriteRecord>{{"xy", true}}), session.writes);
}

}  // namespace
}  // namespace kvx::testing
