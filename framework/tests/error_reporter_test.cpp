/*
 * Checks the texts, HRESULTs, GUIDs, help references and sources that the error reporter produces.
 * The usual round is a report on the reporter, then TakeThreadError, which hands over the error
 * object the report left on the thread and clears it. The reporter asks its provider for the
 * current call context, and tests control the answer by opening scopes on the provider's stack.
 * Because the error object is state shared by the whole thread, an error that is not taken stays
 * pending, and an I/O report would even pick it up as its text.
 */
#include "framework/error_reporter.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "resources/identifiers.h"
#include "resources/message_table.h"
#include "testing/test_support.h"

namespace kvx {
namespace {

using testing::TakeThreadError;

// The two differ in their first field alone, so the GUID of an error tells which of the two
// contexts was on top when it was reported.
constexpr IID kOuterIid = {0xAAAA0001, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};
constexpr IID kInnerIid = {0xBBBB0002, 0x1, 0x2, {1, 2, 3, 4, 5, 6, 7, 8}};

// Gives the reporter whatever the stack's Top gives, result code included, so the case without any
// context is decided by the stack and not here. The stack is public because the tests push onto it
// through CCallContextScope.
class StackProvider : public ICallContextProvider {
public:
    HRESULT GetCurrentCallContext(const CCallContext** context) override { return stack.Top(context); }
    CCallContextStack stack;
};

class ErrorReporterTest : public ::testing::Test {
protected:
    // The error object belongs to the thread and the tests of a run share that thread, so an error
    // left by an earlier test is dropped before it can be taken for one of this test.
    void SetUp() override { TakeThreadError(); }

    // Must be declared before the reporter, which gets its address: members are built in this
    // order and destroyed in reverse, so the provider outlives its user.
    StackProvider provider;
    CKorvanixErrorReporter reporter{CLSID_Korvanix, &provider};
    // Neither context is current until a test opens a scope with it. The last argument is the
    // method name that kCurrentMethod resolves to, here put_Enabled.
    CCallContext outer{kOuterIid, OLESTR("IIviFgenOutput"), OLESTR("put_Enabled")};
    CCallContext inner{kInnerIid, OLESTR("IIviDriverUtility"), OLESTR("Reset")};
};

// One expected row of the message table. Rows are found by id and not by position, since the ids
// have a gap at 46.
struct MessageCase {
    int id;
    // This can differ from the message's own code: reporting message 1 gives DISP_E_EXCEPTION,
    // just as ReportErrorText does for S_OK. Rows 37 to 41 have the top bit clear, so for them the
    // report returns a success code.
    HRESULT hr;  // what the report returns
    // True expects help context 3 and the file Korvanix.chm, false expects context 0 and no file.
    // It is true from row 42 on.
    bool help;
    // Rows with fewer than three places show only the first insertions: row 33 uses x and y, and z
    // goes unused.
    const char* text;  // with the insertions x, y and z
};

// clang-format off
const MessageCase kMessages[] = {
    {1, DISP_E_EXCEPTION, false, "Korvanix: Success."},
    {2, (HRESULT)0x80047000, false, "Korvanix: Unrecoverable failure."},
    {3, (HRESULT)0x80047001, false, "Korvanix: Instrument error detected.  Use ErrorQuery() to determine error(s)."},
    {4, (HRESULT)0x80047002, false, "Korvanix: Cannot open file."},
    {5, (HRESULT)0x80047003, false, "Korvanix: Error reading file."},
    {6, (HRESULT)0x80047004, false, "Korvanix: Error writing file."},
    {7, (HRESULT)0x8004700B, false, "Korvanix: The path name is invalid."},
    {8, (HRESULT)0x80047010, false, "Korvanix: Invalid value (x) for method y, parameter z."},
    {9, (HRESULT)0x80047011, false, "Korvanix: Does not support this class-compliant feature: method x."},
    {10, (HRESULT)0x80047012, false, "Korvanix: Does not support this class-compliant feature: property x."},
    {11, (HRESULT)0x80047013, false, "Korvanix: Does not support this class-compliant feature: (enumeration) value x passed as the value for parameter y in method z."},
    {12, (HRESULT)0x8004701D, false, "Korvanix: A connection to the instrument has not been established."},
    {13, (HRESULT)0x80047020, false, "Korvanix: Unknown channel name."},
    {14, (HRESULT)0x80047023, false, "Korvanix: Too many files are opened."},
    {15, (HRESULT)0x80047044, false, "Korvanix: A channel name is required."},
    {16, (HRESULT)0x80047049, false, "Korvanix: The option string is missing an option name."},
    {17, (HRESULT)0x8004704A, false, "Korvanix: The option string is missing an option value."},
    {18, (HRESULT)0x8004704B, false, "Korvanix: The x name in the option string is unknown."},
    {19, (HRESULT)0x8004704C, false, "Korvanix: The x value in the option string is unknown."},
    {20, (HRESULT)0x80047056, false, "Korvanix: Could not allocate necessary memory."},
    {21, (HRESULT)0x80047057, false, "Korvanix: Operation in progress."},
    {22, (HRESULT)0x80047058, false, "Korvanix: Null pointer passed for method x, parameter y."},
    {23, (HRESULT)0x80047059, false, "Korvanix: Unexpected response from the instrument."},
    {24, (HRESULT)0x8004705B, false, "Korvanix: File not found."},
    {25, (HRESULT)0x8004705C, false, "Korvanix: Invalid file format."},
    {26, (HRESULT)0x8004705D, false, "Korvanix: The instrument status is not available."},
    {27, (HRESULT)0x8004705E, false, "Korvanix: Instrument ID query failed."},
    {28, (HRESULT)0x8004705F, false, "Korvanix: Instrument reset failed."},
    {29, (HRESULT)0x80047060, false, "Korvanix: Unknown resource."},
    {30, (HRESULT)0x80047061, false, "Korvanix: The driver is already initialized."},
    {31, (HRESULT)0x80047062, false, "Korvanix: The simulation state cannot be changed."},
    {32, (HRESULT)0x80047063, false, "Korvanix: The number of levels in the selector is not valid for the x repeated capability."},
    {33, (HRESULT)0x80047064, false, "Korvanix: The range x is not valid for the repeated capability y."},
    {34, (HRESULT)0x80047065, false, "Korvanix: Unknown name in selector."},
    {35, (HRESULT)0x80047066, false, "Korvanix: The repeated capability selector is badly-formed."},
    {36, (HRESULT)0x80047067, false, "Korvanix: Unknown physical repeated capability selector."},
    {37, (HRESULT)0x00047065, false, "Korvanix: ID Query is not supported by this instrument."},
    {38, (HRESULT)0x00047066, false, "Korvanix: Reset is not supported by this instrument."},
    {39, (HRESULT)0x00047067, false, "Korvanix: Self test is not supported by this instrument."},
    {40, (HRESULT)0x00047068, false, "Korvanix: Error query is not supported by this instrument."},
    {41, (HRESULT)0x00047069, false, "Korvanix: Firmware revision query is not supported by this instrument."},
    {42, (HRESULT)0x80044214, true, "Korvanix: I/O error: x."},
    {43, (HRESULT)0x80044215, true, "Korvanix: I/O timeout error: x."},
    {44, (HRESULT)0x80044216, true, "Korvanix: Instrument model does not support this feature: x."},
    {45, (HRESULT)0x80044211, true, "Korvanix: Personality is not active."},
    {47, (HRESULT)0x80044212, true, "Korvanix: Personality is not installed."},
    {48, (HRESULT)0x80041001, true, "Korvanix: The trigger source is not set to software trigger."},
    {49, (HRESULT)0x80042004, true, "Korvanix: No Waveforms Available"},
    {50, (HRESULT)0x80042008, true, "Korvanix: Waveform In Use"},
    {51, (HRESULT)0x80042009, true, "Korvanix: No Sequences Available"},
    {52, (HRESULT)0x8004200D, true, "Korvanix: Sequence In Use"},
};
// clang-format on

TEST_F(ErrorReporterTest, EveryMessageHasItsTextHresultAndHelp)
{
    // The ids run from 1 to 52 without 46, which makes 51. Checking both tables means that a
    // message added to the resources without a row here fails the test instead of going unnoticed.
    ASSERT_EQ(std::size(kMessages), 51u);
    ASSERT_EQ(std::size(resources::kMessageTable), 51u);
    // With this scope open, each report in the loop has to carry kOuterIid.
    CCallContextScope scope(provider.stack, outer);
    for (const MessageCase& m : kMessages) {
        SCOPED_TRACE(m.id);
        EXPECT_EQ(reporter.ReportError(m.id, OLESTR("x"), OLESTR("y"), OLESTR("z")), m.hr);
        // Taking the error also clears it, so a row that sets no error fails on the next line
        // instead of passing with the text of the row before.
        const auto error = TakeThreadError();
        ASSERT_TRUE(error.present);
        EXPECT_EQ(error.description, m.text);
        EXPECT_EQ(error.guid, kOuterIid);
        EXPECT_EQ(error.helpContext, m.help ? 3u : 0u);
        EXPECT_EQ(error.helpFile, m.help ? "Korvanix.chm" : "");
    }
}

// The names the driver's code uses for messages lead to their rows.
TEST(MessageNames, LeadToTheirRows)
{
    using resources::MessageId;
    // A sample of names, not all of them. The ids 47 and 52 lie behind the gap at 46, where id and
    // position drift apart: id 45 is at index 44, but id 47 is at index 45. A lookup that mixed up
    // the two would fail there.
    const struct {
        MessageId name;
        int id;
    } kNamed[] = {
        {MessageId::Success, 1},
        {MessageId::InstrumentError, 3},
        {MessageId::NotConnected, 12},
        {MessageId::OutOfMemory, 20},
        {MessageId::NullPointer, 22},
        {MessageId::UnknownResource, 29},
        {MessageId::IdQueryNotSupported, 37},
        {MessageId::PersonalityNotInstalled, 47},
        {MessageId::SequenceInUse, 52},
    };
    for (const auto& n : kNamed) {
        SCOPED_TRACE(n.id);
        EXPECT_EQ(resources::FindMessage(n.name).id, n.id);
        // Stays null when no row has the id, which the assertion after the loop turns into a
        // failure before the pointer is used.
        const MessageCase* row = nullptr;
        for (const MessageCase& m : kMessages) {
            row = m.id == n.id ? &m : row;
        }
        ASSERT_NE(row, nullptr);
        // Message 1 is left out because its row holds what a report returns, DISP_E_EXCEPTION, and
        // not the code that belongs to the message.
        if (n.id != 1) {
            EXPECT_EQ(resources::HResultOf(n.name), row->hr);
        }
    }
}

// Uses the list form of the report, since the number of insertions varies from none to more than
// the template has places. Only the text is compared; the HRESULTs are covered by the table test.
TEST_F(ErrorReporterTest, InsertionsAreBoundedAndSinglePass)
{
    struct Case {
        int id;
        std::vector<WString> insertions;
        const char* text;
    };
    const Case cases[] = {
        // Fewer insertions than places: the missing ones are empty.
        {8, {}, "Korvanix: Invalid value () for method , parameter ."},
        {8, {OLESTR("1")}, "Korvanix: Invalid value (1) for method , parameter ."},
        // Inserted text is not scanned again.
        {8, {OLESTR("%2"), OLESTR("%3"), OLESTR("%1")}, "Korvanix: Invalid value (%2) for method %3, parameter %1."},
        {18, {OLESTR("100%")}, "Korvanix: The 100% name in the option string is unknown."},
        // Extra insertions are ignored.
        {13, {OLESTR("a"), OLESTR("b"), OLESTR("c"), OLESTR("d")}, "Korvanix: Unknown channel name."},
    };
    for (const Case& c : cases) {
        // The views only point into the strings of the case, which stay alive in the array for the
        // whole loop.
        std::vector<WStringView> views(c.insertions.begin(), c.insertions.end());
        reporter.ReportErrorV(c.id, views);
        EXPECT_EQ(TakeThreadError().description, c.text);
    }
}

// Formatting alone must leave the thread's error object untouched, unlike the Report methods.
// Trimming concerns the ends of the finished text: the two spaces after "detected." and the tab
// before the final period survive.
TEST_F(ErrorReporterTest, FormatMessageTextGivesTheTrimmedTextAndRaisesNothing)
{
    struct Case {
        int id;
        std::vector<WString> insertions;
        const char* text;
    };
    const Case cases[] = {
        {3, {}, "Korvanix: Instrument error detected.  Use ErrorQuery() to determine error(s)."},
        // White space inside the text, from the template or an insertion, stays.
        {8,
         {OLESTR(" a "), OLESTR("\r\nm"), OLESTR("p\t")},
         "Korvanix: Invalid value ( a ) for method \r\nm, parameter p\t."},
        {49, {}, "Korvanix: No Waveforms Available"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        std::vector<WStringView> views(c.insertions.begin(), c.insertions.end());
        // Starts with other content to show that the result replaces the string and is not
        // appended to it.
        WString text = OLESTR("stale");
        EXPECT_EQ(reporter.FormatMessageText(c.id, views, text), S_OK);
        EXPECT_EQ(ToNarrow(text), c.text);
        EXPECT_FALSE(TakeThreadError().present);
    }
}

TEST_F(ErrorReporterTest, DetailFollowsAfterCrLf)
{
    // An empty detail adds no line break either, so the text ends as it would without a detail.
    EXPECT_EQ(reporter.ReportErrorWithDetail(13, OLESTR("")), (HRESULT)0x80047020);
    EXPECT_EQ(TakeThreadError().description, "Korvanix: Unknown channel name.");
    reporter.ReportErrorWithDetail(13, OLESTR("d"));
    EXPECT_EQ(TakeThreadError().description, "Korvanix: Unknown channel name.\r\nd");
    // Gives message 29 with its argument as the detail, not as an insertion.
    reporter.ReportUnknownResource(OLESTR("Resource: /dev/vcrd9"));
    EXPECT_EQ(TakeThreadError().description, "Korvanix: Unknown resource.\r\nResource: /dev/vcrd9");
}

// Id 46 is the gap in the table. A report with it still leaves an error object, whose text names
// the id twice, in decimal and as 0x2E, and the caller gets DISP_E_EXCEPTION.
TEST_F(ErrorReporterTest, UnknownIdGivesInternalErrorText)
{
    EXPECT_EQ(reporter.ReportError(46), DISP_E_EXCEPTION);
    const auto error = TakeThreadError();
    ASSERT_TRUE(error.present);
    EXPECT_EQ(error.description,
              "Internal Error: Unable to retrieve and format error message from message table.\n"
              "Resource ID = 46\nLanguage ID = 0\n"
              "Reason = 'The system cannot find message text for message number 0x2E in the message file for "
              "Korvanix.'");
    // No scope is open in this test, so a null GUID is what any report here would carry.
    EXPECT_EQ(error.guid, GUID_NULL);
    EXPECT_EQ(error.helpContext, 0u);

    WString text = OLESTR("stale");
    // A failed format empties the output, so a caller that ignores the result does not go on with
    // old text.
    EXPECT_EQ(reporter.FormatMessageText(0, {}, text), DISP_E_EXCEPTION);
    EXPECT_TRUE(text.empty());
    // An unknown id makes SetErrorObject return E_UNEXPECTED, yet the error object is set with the
    // given text all the same.
    EXPECT_EQ(reporter.SetErrorObject(99, OLESTR("t")), E_UNEXPECTED);
    EXPECT_EQ(TakeThreadError().description, "t");
}

// Walks through no context, the outer one, the inner one nested in it, and the outer one again.
// The last step shows that leaving the inner scope brings back the context below it.
TEST_F(ErrorReporterTest, GuidIsInnermostCallContextAndNullWithoutOne)
{
    reporter.ReportInstrumentError();
    EXPECT_EQ(TakeThreadError().guid, GUID_NULL);
    CCallContextScope outerScope(provider.stack, outer);
    {
        CCallContextScope innerScope(provider.stack, inner);
        reporter.ReportInstrumentError();
        EXPECT_EQ(TakeThreadError().guid, kInnerIid);
    }
    reporter.ReportInstrumentError();
    EXPECT_EQ(TakeThreadError().guid, kOuterIid);
}

// The same reporter gives an empty source first and the ProgID after registration, so the name
// must be looked up for each report: one kept from construction or from the first report would
// still be empty.
TEST_F(ErrorReporterTest, SourceIsRegisteredProgId)
{
    testing::ScopedRegistry registry;
    reporter.ReportNotConnected();
    auto error = TakeThreadError();
    EXPECT_EQ(error.source, "");
    registry.RegisterProgId(CLSID_Korvanix, OLESTR("Korvanix.Korvanix.1"));
    reporter.ReportNotConnected();
    error = TakeThreadError();
    EXPECT_EQ(error.source, "Korvanix.Korvanix.1");
}

// Bit 31 of 0x00047065 is clear, so SUCCEEDED holds and a caller that tests only for failure goes
// on. The warning's text reaches it through the error object alone.
TEST_F(ErrorReporterTest, WarningReturnsSuccessAndStillSetsErrorObject)
{
    const HRESULT hr = reporter.ReportIdQueryNotSupported();
    EXPECT_EQ(hr, (HRESULT)0x00047065);
    EXPECT_TRUE(SUCCEEDED(hr));
    EXPECT_EQ(TakeThreadError().description, "Korvanix: ID Query is not supported by this instrument.");
}

// Covers the overloads for numbers, booleans and strings. Numbers are written with the given
// printf format, booleans as True or False, and strings as they are. The explicit LONG(0) fixes
// the overload, which a plain 0 would leave to the conversion rules.
TEST_F(ErrorReporterTest, InvalidValueForms)
{
    CCallContextScope scope(provider.stack, outer);
    struct Case {
        // The overloads differ in their arguments, so each call is wrapped in a lambda. It runs in
        // the loop below, while the scope is still open, which the kCurrentMethod cases need.
        std::function<HRESULT()> report;
        const char* text;
    };
    const Case cases[] = {
        {[&] { return reporter.ReportInvalidValue(OLESTR("Initialize"), OLESTR("ResourceName"), LONG(0), "%d"); },
         "Korvanix: Invalid value (0) for method Initialize, parameter ResourceName."},
        {[&] { return reporter.ReportInvalidValue(OLESTR("M"), OLESTR("P"), true); },
         "Korvanix: Invalid value (True) for method M, parameter P."},
        {[&] { return reporter.ReportInvalidValue(OLESTR("M"), OLESTR("P"), false); },
         "Korvanix: Invalid value (False) for method M, parameter P."},
        {[&] { return reporter.ReportInvalidValue(OLESTR("M"), OLESTR("P"), 0.1, "%.15g"); },
         "Korvanix: Invalid value (0.1) for method M, parameter P."},
        {[&] { return reporter.ReportInvalidValue(OLESTR("M"), OLESTR("P"), OLESTR("Channel9")); },
         "Korvanix: Invalid value (Channel9) for method M, parameter P."},
        {[&] { return reporter.ReportInvalidValue(kCurrentMethod, OLESTR("val"), LONG(-5), "%d"); },
         "Korvanix: Invalid value (-5) for method put_Enabled, parameter val."},
        {[&] { return reporter.ReportInvalidValue(kCurrentMethod, OLESTR("val"), WStringView(OLESTR("abc"))); },
         "Korvanix: Invalid value (abc) for method put_Enabled, parameter val."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.report(), (HRESULT)0x80047010);
        EXPECT_EQ(TakeThreadError().description, c.text);
    }
}

// A method given by name is used as it is, so "Close" appears although put_Enabled is current. The
// enumeration form takes method, value and parameter, but its text wants value, parameter and
// method: the arguments (current, 3, Mode) must come out as value 3, parameter Mode, method
// put_Enabled.
TEST_F(ErrorReporterTest, ContextFormsUseCurrentMethodName)
{
    CCallContextScope scope(provider.stack, outer);
    struct Case {
        std::function<HRESULT()> report;
        HRESULT hr;
        const char* text;
    };
    const Case cases[] = {
        {[&] { return reporter.ReportNullPointer(kCurrentMethod, OLESTR("pVal")); }, (HRESULT)0x80047058,
         "Korvanix: Null pointer passed for method put_Enabled, parameter pVal."},
        {[&] { return reporter.ReportNullPointer(OLESTR("Close"), OLESTR("x")); }, (HRESULT)0x80047058,
         "Korvanix: Null pointer passed for method Close, parameter x."},
        {[&] { return reporter.ReportMethodNotSupported(kCurrentMethod); }, (HRESULT)0x80047011,
         "Korvanix: Does not support this class-compliant feature: method put_Enabled."},
        {[&] { return reporter.ReportPropertyNotSupported(OLESTR("Burst")); }, (HRESULT)0x80047012,
         "Korvanix: Does not support this class-compliant feature: property Burst."},
        {[&] { return reporter.ReportEnumValueNotSupported(kCurrentMethod, OLESTR("3"), OLESTR("Mode")); },
         (HRESULT)0x80047013,
         "Korvanix: Does not support this class-compliant feature: (enumeration) value 3 passed as the value for "
         "parameter Mode in method put_Enabled."},
        {[&] { return reporter.ReportInvalidRange(OLESTR("1-9"), OLESTR("Channel")); }, (HRESULT)0x80047064,
         "Korvanix: The range 1-9 is not valid for the repeated capability Channel."},
        {[&] { return reporter.ReportModelNotSupported(OLESTR("AM")); }, (HRESULT)0x80044216,
         "Korvanix: Instrument model does not support this feature: AM."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.report(), c.hr);
        EXPECT_EQ(TakeThreadError().description, c.text);
    }
}

TEST_F(ErrorReporterTest, IoErrorTakesPendingDescription)
{
    // Nothing is pending, so the insertion is empty and the text reads "I/O error: ." The argument
    // is a detail and goes on its own line.
    reporter.ReportIoError(OLESTR("detail"));
    EXPECT_EQ(TakeThreadError().description, "Korvanix: I/O error: .\r\ndetail");

    // A pending error object becomes the insertion and is consumed.
    reporter.ReportErrorText(E_FAIL, OLESTR("device gone"));
    // The error set just above is deliberately not taken, so that this report finds it. Afterwards
    // a single take gives the new text, with "device gone" worked into it.
    reporter.ReportIoTimeout();
    EXPECT_EQ(TakeThreadError().description, "Korvanix: I/O timeout error: device gone.");
}

// The GUID is null although a scope is open, which sets this form apart from ReportError. S_OK is
// replaced by DISP_E_EXCEPTION, while a failure code such as E_INVALIDARG comes back unchanged.
TEST_F(ErrorReporterTest, ReportErrorTextUsesNullGuidAndNoHelp)
{
    CCallContextScope scope(provider.stack, outer);
    EXPECT_EQ(reporter.ReportErrorText(S_OK, OLESTR("text \u00e9")), DISP_E_EXCEPTION);
    auto error = TakeThreadError();
    // The captured description is UTF-8, in which the single character U+00E9 takes the two bytes
    // C3 A9.
    EXPECT_EQ(error.description, "text \xc3\xa9");
    EXPECT_EQ(error.guid, GUID_NULL);
    EXPECT_EQ(reporter.ReportErrorText(E_INVALIDARG, OLESTR("x")), E_INVALIDARG);
}

}  // namespace
}  // namespace kvx
