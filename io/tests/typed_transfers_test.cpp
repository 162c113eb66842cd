// The session's typed transfers without a format: number and string writes,
// number, string and byte reads, queries, each checked and unchecked.
#include <cfloat>
#include <climits>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "io/tests/read_fixture.h"
#include "platform/safearray.h"
#include "testing/messages.h"

namespace kvx::testing {
namespace {

using namespace std::string_literals;

// Adds nothing to its base; it gives the plain tests a suite name apart from the two table-driven
// suites below.
class TypedTest : public ReadEngineTest {};

// ---- number writes -------------------------------------------------------------

struct NumberWriteRow {
    // Becomes the last part of the test's name, so it must be unique within the table and hold
    // just letters and digits.
    const char* name;
    // Type-erased, so that rows for BYTE, SHORT, LONG, float and double fit in one array.
    std::function<HRESULT(CIoSession&, bool checked, bool sendEnd)> write;
    // The number's text without the newline; the tests append it where an end was sent.
    std::string text;
};

// T is deduced from the argument, so the spelling of the literal in a row picks the overload under
// test: BYTE{200} goes to the BYTE form, 1.5f to float and 1.5 to double.
template <class T>
std::function<HRESULT(CIoSession&, bool, bool)> WriteOf(T value)
{
    // The value is captured by copy because the function object lives on in the static table after
    // the parameter is gone.
    return [value](CIoSession& s, bool checked, bool sendEnd) {
        return checked ? s.WriteNumber(value, sendEnd, IO_TIMEOUT_UNCHANGED)
                       : s.WriteNumberUnchecked(value, sendEnd, IO_TIMEOUT_UNCHANGED);
    };
}

// Reals come out in fixed notation without an exponent, even 1e20. They have six decimals when
// those suffice, as in 1.5 to "1.500000", and more when the value would be lost otherwise: 1e-7
// becomes "0.0000001" and 0.1234567 keeps its seventh digit.
const NumberWriteRow kNumberWrites[] = {
    {"Byte200", WriteOf(BYTE{200}), "200"},
    {"ByteMax", WriteOf(BYTE{255}), "255"},
    {"ShortNegative", WriteOf(SHORT{-5}), "-5"},
    {"ShortMin", WriteOf(SHORT{SHRT_MIN}), "-32768"},
    {"LongMin", WriteOf(LONG{INT32_MIN}), "-2147483648"},
    {"FloatOneAndAHalf", WriteOf(1.5f), "1.500000"},
    {"FloatHalf", WriteOf(0.5f), "0.500000"},
    {"FloatTenth", WriteOf(0.1f), "0.100000"},
    {"FloatTiny", WriteOf(1e-7f), "0.0000001"},
    {"FloatSevenDigits", WriteOf(0.1234567f), "0.1234567"},
    {"DoubleHuge", WriteOf(1e20), "100000000000000000000.000000"},
    {"DoubleNegative", WriteOf(-2.25), "-2.250000"},
    {"DoubleTiny", WriteOf(1e-7), "0.0000001"},
    {"DoubleSevenDigits", WriteOf(0.1234567), "0.1234567"},
    {"DoubleZero", WriteOf(0.0), "0.000000"},
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name in failure messages
// instead of its raw bytes.
void PrintTo(const NumberWriteRow& row, std::ostream* os) { *os << row.name; }

class NumberWriteTest : public ScriptedSessionTest, public ::testing::WithParamInterface<NumberWriteRow> {};

TEST_P(NumberWriteTest, CheckedWithEndSendsTheTextAndChecksOnce)
{
    EXPECT_EQ(S_OK, GetParam().write(session, true, true));
    // Text and newline arrive as one record with the end flag set, not as two writes.
    EXPECT_EQ((std::vector<WriteRecord>{{GetParam().text + "\n", true}}), session.writes);
    EXPECT_EQ(1, poller.calls);
}

TEST_P(NumberWriteTest, WithoutEndTheTextWaitsUnchecked)
{
    // Both forms must behave alike here: without an end even the checked form does not poll.
    for (bool checked : {false, true}) {
        // The flush at the end of the previous round left a record, which would hide an early send
        // in this one.
        session.writes.clear();
        EXPECT_EQ(S_OK, GetParam().write(session, checked, false));
        EXPECT_TRUE(session.writes.empty());
        // The number was only buffered; this flush adds the newline and sends it.
        EXPECT_EQ(S_OK, session.FlushWrite(true, IO_TIMEOUT_UNCHANGED));
        EXPECT_EQ((std::vector<WriteRecord>{{GetParam().text + "\n", true}}), session.writes);
    }
    // Read after both rounds, so it also shows that FlushWrite itself does not poll.
    EXPECT_EQ(0, poller.calls);
}

TEST_P(NumberWriteTest, UncheckedWithEndDoesNotCheck)
{
    EXPECT_EQ(S_OK, GetParam().write(session, false, true));
    EXPECT_EQ(0, poller.calls);
}

INSTANTIATE_TEST_SUITE_P(Numbers, NumberWriteTest, ::testing::ValuesIn(kNumberWrites),
                         [](const auto& info) { return std::string(info.param.name); });

// Every float and double text reads back as the value written.
TEST_F(TypedTest, RealTextsReadBackAsTheSameValue)
{
    // Sends one value and returns its text. Clearing the records first makes writes[0] belong to
    // this value, and the last byte dropped is the newline that the end added.
    const auto written = [&](auto value) {
        session.writes.clear();
        EXPECT_EQ(S_OK, session.WriteNumberUnchecked(value, true, IO_TIMEOUT_UNCHANGED));
        std::string text = session.writes.empty() ? std::string() : session.writes[0].bytes;
        text.pop_back();
        return text;
    };
    // Picked for the edges: 16777216 is 2^24, from where neighbouring floats lie 2 apart, and
    // -1.17549e-38 lies just below FLT_MIN in magnitude and is therefore subnormal.
    const float floats[] = {1e-7f, 3.3e-5f, 0.1234567f, 16777216.f, FLT_MIN, FLT_MAX, -1.17549e-38f, 1.f / 3};
    for (float value : floats) {
        const std::string text = written(value);
        // The text is parsed as a double and then narrowed, since it needs just enough digits to
        // find the same float again, not the float's exact value.
        EXPECT_EQ(value, static_cast<float>(std::strtod(text.c_str(), nullptr))) << text;
    }
    const double doubles[] = {1e-7, 2.5e-300, 0.1, 1.0 / 3, DBL_MAX, -DBL_MIN, 123456.789012345};
    for (double value : doubles) {
        const std::string text = written(value);
        EXPECT_EQ(value, std::strtod(text.c_str(), nullptr)) << text;
    }
    // Through the session's own number read.
    for (float value : {1e-7f, 0.1234567f, 1.f / 3}) {
        // The text is produced by a write before the script is set, then played back as the reply.
        // It has no newline, so the S_OK entry alone ends the message.
        Script({{written(value), S_OK}});
        float back = 0;
        EXPECT_EQ(S_OK, session.ReadNumberUnchecked(&back, true, IO_TIMEOUT_UNCHANGED));
        EXPECT_EQ(value, back);
    }
}

TEST_F(TypedTest, CommandNumberHasNoBlankAndChecksOnce)
{
    EXPECT_EQ(S_OK, session.WriteCommandNumber(OLESTR("VOLT "), LONG{5}, true, IO_TIMEOUT_UNCHANGED));
    // The blank comes from the command text itself; the call inserts none, which is why "FREQ"
    // below gives "FREQ2.500000".
    EXPECT_EQ("VOLT 5\n", session.AllWritten());
    // AllWritten joins the records, so command and number may leave in several writes; what counts
    // is that the last one carries the end.
    EXPECT_EQ(true, session.writes.back().end);
    EXPECT_EQ(1, poller.calls);
    session.writes.clear();
    EXPECT_EQ(S_OK, session.WriteCommandNumber(OLESTR("FREQ"), 2.5, true, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ("FREQ2.500000\n", session.AllWritten());
}

TEST_F(TypedTest, UncheckedCommandNumberWithoutEndLeavesBothTexts)
{
    EXPECT_EQ(S_OK, session.WriteCommandNumberUnchecked(OLESTR("AMPL "), BYTE{7}, false, IO_TIMEOUT_UNCHANGED));
    EXPECT_TRUE(session.writes.empty());
    EXPECT_EQ(S_OK, session.FlushWrite(true, IO_TIMEOUT_UNCHANGED));
    // One record for both texts shows that command and number had waited together in the buffer.
    EXPECT_EQ((std::vector<WriteRecord>{{"AMPL 7\n", true}}), session.writes);
    EXPECT_EQ(0, poller.calls);
}

TEST_F(TypedTest, WriteInstallsAndRestoresTheTimeout)
{
    EXPECT_EQ(S_OK, session.WriteNumber(LONG{1}, true, 500));
    // The session starts at 2000. The old value is read before 500 is set, because it has to be
    // put back after the transfer.
    EXPECT_EQ((std::vector<std::string>{"Get", "Set(500)", "Set(2000)"}), session.timeoutCalls);
    EXPECT_EQ((std::vector<LONG>{2000}), std::vector<LONG>{session.timeout});
}

// ---- string writes -----------------------------------------------------------------

TEST_F(TypedTest, StringFormsWriteTheSameBytes)
{
    // Three argument types for the same text: a const OLECHAR pointer, a BSTR and a WString, each
    // reaching its own overload.
    Bstr bstr(OLESTR("*RST"));
    const WString object = OLESTR("*RST");
    EXPECT_EQ(S_OK, session.WriteString(OLESTR("*RST"), true, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(S_OK, session.WriteString(bstr.get(), true, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(S_OK, session.WriteString(object, true, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ((std::vector<WriteRecord>(3, WriteRecord{"*RST\n", true})), session.writes);
    EXPECT_EQ(3, poller.calls);
}

TEST_F(TypedTest, StringCheckOnlyWithEnd)
{
    // A checked write without an end leaves an incomplete command in the buffer, so there is
    // nothing to check yet.
    EXPECT_EQ(S_OK, session.WriteString(OLESTR("A"), false, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(0, poller.calls);
    // The end sends the "A" still waiting along with "B", and the unchecked form does not poll for
    // it.
    EXPECT_EQ(S_OK, session.WriteStringUnchecked(OLESTR("B"), true, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(0, poller.calls);
    EXPECT_EQ((std::vector<WriteRecord>{{"AB\n", true}}), session.writes);
}

TEST_F(TypedTest, NonAsciiStringGoesOutAndComesBackInTheAnsiCodePage)
{
    // The same three characters in two encodings: three bytes in Windows-1252, seven (2 + 2 + 3)
    // in UTF-8. The expectation thus holds for either code page.
    const std::string ansi = AnsiText("\xC4\xDF\x80", "\xC3\x84\xC3\x9F\xE2\x82\xAC");
    EXPECT_EQ(S_OK, session.WriteString(OLESTR("NAME \u00C4\u00DF\u20AC"), true, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ((std::vector<WriteRecord>{{"NAME " + ansi + "\n", true}}), session.writes);
    // Replays the bytes that were just sent, so reading must undo the conversion done by writing;
    // the newline is not part of the text returned.
    Script({{ansi + "\n", S_OK}});
    WString text;
    EXPECT_EQ(S_OK, session.ReadString(&text, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(WString(OLESTR("\u00C4\u00DF\u20AC")), text);
}

TEST_F(TypedTest, NullBstrIsTheEmptyTextAndHonoursEnd)
{
    // By COM convention a null BSTR is an empty string, so this succeeds and adds nothing to the
    // buffer.
    EXPECT_EQ(S_OK, session.WriteStringUnchecked(BSTR{nullptr}, false, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(S_OK, session.WriteStringUnchecked(OLESTR("OUTP"), false, IO_TIMEOUT_UNCHANGED));
    EXPECT_TRUE(session.writes.empty());
    // The empty text still carries its end: it completes the waiting "OUTP", sends it and triggers
    // the check.
    EXPECT_EQ(S_OK, session.WriteString(BSTR{nullptr}, true, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ((std::vector<WriteRecord>{{"OUTP\n", true}}), session.writes);
    EXPECT_EQ(1, poller.calls);
}

TEST_F(TypedTest, NullTextPointerIsRefused)
{
    // The cast picks the plain pointer overload, where null is an error, unlike the null BSTR
    // accepted above.
    EXPECT_EQ(kNullPointer, session.WriteString(static_cast<const OLECHAR*>(nullptr), true, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(NullPointerText("pszText"), TakeErrorText());
    EXPECT_EQ(kNullPointer,
              session.WriteStringUnchecked(static_cast<const OLECHAR*>(nullptr), true, IO_TIMEOUT_UNCHANGED));
    EXPECT_TRUE(session.writes.empty());
    EXPECT_EQ(0, poller.calls);
}

// ---- number reads ----------------------------------------------------------------------

struct NumberReadRow {
    const char* name;
    // Given without the newline, which the test appends.
    std::string reply;
    // Reads into a destination that holds 77 and answers the value stored
    // as a double.
    std::function<HRESULT(CIoSession&, double&)> read;
    HRESULT hr;
    double value;  // 77 when the destination must stay unchanged
};

// T cannot be deduced here, so each row names it. The result is widened to double to fit one
// signature, which is exact for the types in the table.
template <class T>
std::function<HRESULT(CIoSession&, double&)> ReadInto()
{
    return [](CIoSession& s, double& out) {
        // 77 fits all the destination types, BYTE included, so finding it afterwards means that
        // nothing was stored.
        T value = static_cast<T>(77);
        const HRESULT hr = s.ReadNumber(&value, true, IO_TIMEOUT_UNCHANGED);
        // Copied out on failure too, since the failing rows compare the untouched 77.
        out = static_cast<double>(value);
        return hr;
    };
}

// The range is tested before the fraction is cut: 254.9 is stored as 254, but 255.9 is refused
// although it would truncate to 255. A reply without any number gives E_UNEXPECTED, which keeps it
// apart from one out of range.
const NumberReadRow kNumberReads[] = {
    {"ByteTruncates", "254.9", ReadInto<BYTE>(), S_OK, 254},
    {"ByteFractionAboveMaxFails", "255.9", ReadInto<BYTE>(), kIoError, 77},
    {"ByteBeyondFails", "256", ReadInto<BYTE>(), kIoError, 77},
    {"ByteNegativeFails", "-1", ReadInto<BYTE>(), kIoError, 77},
    {"ShortTruncatesTowardZero", "-5.7", ReadInto<SHORT>(), S_OK, -5},
    {"ShortBeyondFails", "32768", ReadInto<SHORT>(), kIoError, 77},
    {"LongSmallest", "-2147483648", ReadInto<LONG>(), S_OK, -2147483648.0},
    {"LongBeyondFails", "2147483648", ReadInto<LONG>(), kIoError, 77},
    {"LongExponent", "+1.5E3", ReadInto<LONG>(), S_OK, 1500},
    {"FloatRounds", "0.5", ReadInto<float>(), S_OK, 0.5},
    {"FloatBeyondFails", "1e39", ReadInto<float>(), kIoError, 77},
    {"DoubleHasNoCheck", "1e300", ReadInto<double>(), S_OK, 1e300},
    {"LeadingBlanks", "  42", ReadInto<LONG>(), S_OK, 42},
    {"NoNumber", "abc", ReadInto<LONG>(), E_UNEXPECTED, 77},
};

void PrintTo(const NumberReadRow& row, std::ostream* os) { *os << row.name; }

class NumberReadTest : public ReadEngineTest, public ::testing::WithParamInterface<NumberReadRow> {};

TEST_P(NumberReadTest, StoresOrRefuses)
{
    Script({{GetParam().reply + "\n", S_OK}});
    // Starts at 0, not 77, so an unchanged destination is told apart from a read that never
    // reported back.
    double stored = 0;
    EXPECT_EQ(GetParam().hr, GetParam().read(session, stored));
    EXPECT_EQ(GetParam().value, stored);
    // A failed conversion ends the call before the check, even though a flush was asked for.
    EXPECT_EQ(SUCCEEDED(GetParam().hr) ? 1 : 0, poller.calls);
}

INSTANTIATE_TEST_SUITE_P(Numbers, NumberReadTest, ::testing::ValuesIn(kNumberReads),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TypedTest, RangeFailureReportsMessage42)
{
    Script({{"255.9", S_OK}});
    BYTE value = 3;
    // Unchecked refers to the status poll; the range of the value is tested in this form as well.
    EXPECT_EQ(kIoError, session.ReadNumberUnchecked(&value, false, IO_TIMEOUT_UNCHANGED));
    EXPECT_NE(WString::npos, TakeErrorText().find(OLESTR("I/O")));
    EXPECT_EQ(3, value);
}

TEST_F(TypedTest, NullNumberPointerIsRefused)
{
    // A reply is ready, so a read that went ahead in spite of the null pointer would show up in
    // readCounts.
    Script({{"1", S_OK}});
    EXPECT_EQ(kNullPointer, session.ReadNumber(static_cast<LONG*>(nullptr), true, IO_TIMEOUT_UNCHANGED));
    // The pointer is tested before the command goes out; otherwise the device would be left with a
    // reply that nobody collects.
    EXPECT_EQ(kNullPointer, session.QueryNumber(OLESTR("X?"), static_cast<double*>(nullptr), true, 100));
    EXPECT_TRUE(session.writes.empty());
    EXPECT_TRUE(session.readCounts.empty());
}

TEST_F(TypedTest, QueryNumberWithoutFlushLeavesTheRestUnchecked)
{
    Script({{"12,34", S_OK}});
    LONG value = 0;
    // The false concerns the rest of the reply. The command is still sent with its end, but the
    // check is left out because ",34" is unread.
    EXPECT_EQ(S_OK, session.QueryNumber(OLESTR("MEAS?"), &value, false, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(12, value);
    EXPECT_EQ(0, poller.calls);
    EXPECT_EQ((std::vector<WriteRecord>{{"MEAS?\n", true}}), session.writes);
    EXPECT_EQ(",34", Rest());
}

TEST_F(TypedTest, QueryNumberWithFlushDiscardsAndChecks)
{
    // The first message covers two entries and ends at the S_OK of ",56"; the flush must discard
    // up to there and leave "next" alone.
    Script({{"12,34", M}, {",56", S_OK}, {"next", S_OK}});
    LONG value = 0;
    EXPECT_EQ(S_OK, session.QueryNumber(OLESTR("MEAS?"), &value, true, 300));
    EXPECT_EQ(12, value);
    EXPECT_EQ(1, poller.calls);
    EXPECT_EQ((std::vector<LONG>{300, 300}), session.timeoutsInEffect);
    EXPECT_EQ("next", Rest());
}

TEST_F(TypedTest, QueryNumberUncheckedNeverChecks)
{
    Script({{"7", S_OK}});
    float value = 0;
    // Flush is set, the case in which the checked form would poll.
    EXPECT_EQ(S_OK, session.QueryNumberUnchecked(OLESTR("X?"), &value, true, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(7.f, value);
    EXPECT_EQ(0, poller.calls);
}

// ---- string reads ---------------------------------------------------------------------------

TEST_F(TypedTest, ReadStringJoinsPiecesOfTheReadCapacity)
{
    ASSERT_EQ(S_OK, session.SetBufferSize(0, 16));
    const std::string reply(100, 'x');
    // 101 bytes through a capacity of 16 need seven pieces, six of 16 and one of 5. The text is
    // joined from them, and the check comes once, after the last.
    Script({{reply + "\n", S_OK}});
    WString text;
    EXPECT_EQ(S_OK, session.ReadString(&text, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(W(reply), text);
    EXPECT_EQ(1, poller.calls);
}

TEST_F(TypedTest, ReadStringConvertsACharacterSplitBetweenPieces)
{
    ASSERT_EQ(S_OK, session.SetBufferSize(0, 16));
    // In UTF-8 "\xc3\xa9" (e acute) spans bytes 15 and 16, the first two
    // pieces.
    const std::string reply = std::string(15, 'a') + AnsiText("\xe9", "\xc3\xa9") + "b";
    Script({{reply, S_OK}});
    WString text;
    EXPECT_EQ(S_OK, session.ReadStringUnchecked(&text, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(WString(OLESTR("aaaaaaaaaaaaaaa\u00e9b")), text);
    // 15 + 1 + 1 characters: the halves of the split character must not be converted separately.
    EXPECT_EQ(17u, text.size());
}

TEST_F(TypedTest, ReadStringOfAnEmptyMessage)
{
    Script({{"", S_OK}});
    Bstr text;
    EXPECT_EQ(S_OK, session.ReadString(text.Out(), IO_TIMEOUT_UNCHANGED));
    // An empty message is a success with an empty text, and it is checked like others.
    EXPECT_EQ(WString(), text.Str());
    EXPECT_EQ(1, poller.calls);
}

TEST_F(TypedTest, ReadStringBstrFormAndItsNullPointer)
{
    Script({{"Keltrava,1\n", S_OK}});
    Bstr text;
    EXPECT_EQ(S_OK, session.ReadStringUnchecked(text.Out(), IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(WString(OLESTR("Keltrava,1")), text.Str());
    EXPECT_EQ(kNullPointer, session.ReadString(static_cast<BSTR*>(nullptr), IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(NullPointerText("pbstrResult"), TakeErrorText());
}

TEST_F(TypedTest, FailedStringReadKeepsWhatArrivedAndLeavesTheBstrNull)
{
    // The capacity equals the length of "part", so the first piece is full and a second read is
    // needed, which then fails.
    ASSERT_EQ(S_OK, session.SetBufferSize(0, 4));
    session.reads.push_back({"part", M});
    // The status given once the scripted reads are used up.
    session.endOfScript = E_FAIL;
    WString text;
    EXPECT_EQ(E_FAIL, session.ReadStringUnchecked(&text, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(WString(OLESTR("part")), text);
    (void)Buffer().DiscardInput();
    session.reads.push_back({"part", M});
    BSTR bstr = SysAllocString(OLESTR("old"));
    // The result pointer is output only: the call overwrites the old value without freeing it, so
    // a second pointer is kept to release it.
    BSTR kept = bstr;
    EXPECT_EQ(E_FAIL, session.ReadString(&bstr, IO_TIMEOUT_UNCHANGED));
    // Unlike the WString form, the BSTR form hands out no partial text.
    EXPECT_EQ(nullptr, bstr);
    SysFreeString(kept);
    EXPECT_EQ(0, poller.calls);
}

TEST_F(TypedTest, QueryStringWritesWithEndAndAlwaysChecks)
{
    Script({{"ok\n", S_OK}});
    WString text;
    EXPECT_EQ(S_OK, session.QueryString(OLESTR("*OPT?"), &text, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(WString(OLESTR("ok")), text);
    EXPECT_EQ((std::vector<WriteRecord>{{"*OPT?\n", true}}), session.writes);
    EXPECT_EQ(1, poller.calls);
    Script({{"ok\n", S_OK}});
    Bstr bstr;
    EXPECT_EQ(S_OK, session.QueryStringUnchecked(OLESTR("*OPT?"), bstr.Out(), IO_TIMEOUT_UNCHANGED));
    // Still the one check made by the first query.
    EXPECT_EQ(1, poller.calls);
}

// ---- bytes ----------------------------------------------------------------------------------------

TEST_F(TypedTest, ByteChecks)
{
    Script({{"abc", S_OK}});
    BYTE b = 0;
    // The status of the read itself is passed on, with "bc" still unread.
    EXPECT_EQ(M, session.ReadByteUnchecked(&b, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ('a', b);
    EXPECT_EQ(0, poller.calls);
    // The checked form checks after every byte, also with more of the
    // message pending, and answers the check's status.
    EXPECT_EQ(S_OK, session.ReadByte(&b, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ('b', b);
    EXPECT_EQ(1, poller.calls);
    EXPECT_EQ(S_OK, session.ReadByte(&b, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(2, poller.calls);
    // Writing a byte is checked only with an end, whereas reading one is checked each time.
    EXPECT_EQ(S_OK, session.WriteByte('z', false, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(2, poller.calls);
    EXPECT_EQ(S_OK, session.WriteByte('y', true, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(3, poller.calls);
    EXPECT_EQ((std::vector<WriteRecord>{{"zy\n", true}}), session.writes);
}

TEST_F(TypedTest, ReadBytesChecksOnlyWithFlush)
{
    Script({{"abcdef", S_OK}});
    BYTE data[4] = {};
    LONG actual = 0;
    EXPECT_EQ(M, session.ReadBytes(data, 3, &actual, false, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(3, actual);
    EXPECT_EQ(0, poller.calls);
    Script({{"abcdef", M}, {"gh", S_OK}});
    // Besides the three bytes asked for, the flush consumes "def" and the whole "gh" entry, so no
    // scripted read remains.
    EXPECT_EQ(S_OK, session.ReadBytes(data, 3, &actual, true, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(1, poller.calls);
    EXPECT_TRUE(session.reads.empty());
    Script({{"ab", S_OK}});
    // A message shorter than the count is no error; the actual count tells how much of the array
    // is filled.
    EXPECT_EQ(S_OK, session.ReadBytes(data, 4, &actual, false, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(2, actual);
}

TEST_F(TypedTest, SafeArrayByteForms)
{
    Script({{"xyz", S_OK}});
    SafeArrayPtr read;
    // The 10 is an upper limit. The array is sized to the three bytes that arrived, hence the
    // upper bound of 2.
    EXPECT_EQ(S_OK, session.ReadBytes(read.Out(), 10, true, IO_TIMEOUT_UNCHANGED));
    ASSERT_TRUE(read);
    LONG upper = -1;
    SafeArrayGetUBound(read.get(), 1, &upper);
    EXPECT_EQ(2, upper);
    EXPECT_EQ(1, poller.calls);
    LONG sent = 0;
    EXPECT_EQ(S_OK, session.WriteBytes(read.get(), 3, &sent, true, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(3, sent);
    EXPECT_EQ((std::vector<WriteRecord>{{"xyz\n", true}}), session.writes);
    EXPECT_EQ(2, poller.calls);
    // The count pointer may be null, and fewer bytes than the array holds may be sent.
    EXPECT_EQ(S_OK, session.WriteBytesUnchecked(read.get(), 2, nullptr, true, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(2, poller.calls);
}

// ---- not connected ------------------------------------------------------------------------------

TEST_F(TypedTest, ClosedSessionReportsNotConnected)
{
    // The pointers below are valid and end or flush is set where the call has one, so the closed
    // session is the reason for the status and for the missing check.
    session.Close();
    LONG value = 0;
    WString text;
    BYTE b = 0;
    EXPECT_EQ(kNotConnected, session.WriteNumber(LONG{1}, true, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(kNotConnected, session.WriteString(OLESTR("A"), true, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(kNotConnected, session.ReadNumber(&value, true, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(kNotConnected, session.ReadString(&text, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(kNotConnected, session.QueryNumber(OLESTR("X?"), &value, true, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(kNotConnected, session.ReadByte(&b, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(kNotConnected, session.WriteByte(1, true, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(0, poller.calls);
}

}  // namespace
}  // namespace kvx::testing
