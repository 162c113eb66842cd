// The session's read operations: Scanf and Queryf through the read engine,
// the block reads with their header, seek and flush, and the string list;
// and round trips of what Printf writes through a loopback.
#include <algorithm>
#include <climits>
#include <cmath>

#include "io/block_readers.h"
#include "io/tests/read_fixture.h"
#include "testing/messages.h"

namespace kvx::testing::read_session_test {
namespace {

// Drives the session's read operations against scripted replies and checks the status, the stored
// values, the number of polls and extra reads, and what is left for the next read. Single tests
// cover Scanf and Queryf, round trips send Printf output back through Loop, and two tables run the
// block and string list reads row by row. A count preset to 99 shows that a refused call did not
// store one. This text is what the block tests expect as error text when no header is found.
constexpr OLECHAR kHeaderNotFound[] =
    OLESTR("Korvanix: Unexpected response from the instrument.\r\nBinary block header not found.");

// The size is passed because the data contains NUL bytes. Built from the pointer alone, a string
// starting with \x00 would be empty.
std::string Bytes(const char* data, size_t size) { return std::string(data, size); }

class ReadSessionTest : public ReadEngineTest {
protected:
    // Each message written with END comes back as one reply.
    void Loop()
    {
        // A write without END becomes a chunk with more to come, so a message sent in several
        // writes is read back as one. The record is cleared afterwards, or a second round in the
        // same test would get the first message again.
        for (const WriteRecord& w : session.writes) {
            session.reads.push_back({w.bytes, w.end ? S_OK : M});
        }
        session.writes.clear();
    }
};

// ---- Scanf, ScanfUnchecked, Queryf ---------------------------------------------

TEST_F(ReadSessionTest, ScanfDiscardsTheRestAndChecks)
{
    Script({{"12 34 56", M}, {" 78", S_OK}});
    LONG value = 0;
    EXPECT_EQ(S_OK, session.Scanf(OLESTR("%d"), &value));
    EXPECT_EQ(12, value);
    // A Scanf that succeeds polls the instrument once. The message was still open after the first
    // chunk, so dropping the rest took one further read, which emptied the queue.
    EXPECT_EQ(1, poller.calls);
    EXPECT_EQ(1, session.readToBstrCalls);  // the rest of the message went
    EXPECT_TRUE(session.reads.empty());
}

TEST_F(ReadSessionTest, ScanfUncheckedLeavesTheRest)
{
    Script({{"12 34", S_OK}});
    LONG value = 0;
    // " 34" is still unread, which shows as the more-data status. The second call skips the blank,
    // uses up the message and returns S_OK.
    EXPECT_EQ(M, session.ScanfUnchecked(OLESTR("%d"), &value));
    EXPECT_EQ(12, value);
    EXPECT_EQ(0, poller.calls);
    EXPECT_EQ(S_OK, session.ScanfUnchecked(OLESTR("%d"), &value));
    EXPECT_EQ(34, value);
}

TEST_F(ReadSessionTest, ScanfFailureSkipsTheFlushAndTheCheck)
{
    Script({{"x", M}, {"y", S_OK}});
    LONG value = 0;
    // "x" is no number. The rest is dropped and the instrument polled only after a successful
    // read, so both counters stay at 0.
    EXPECT_EQ(E_UNEXPECTED, session.Scanf(OLESTR("%d"), &value));
    EXPECT_EQ(0, poller.calls);
    EXPECT_EQ(0, session.readToBstrCalls);
}

TEST_F(ReadSessionTest, ScanfWithATimeOutRestoresIt)
{
    Script({{"7", S_OK}});
    LONG value = 0;
    EXPECT_EQ(S_OK, session.Scanf(OLESTR("%d"), IoTimeout(500), &value));
    EXPECT_EQ(7, value);
    // The one read ran under 500, and the session's own value of 2000 is back afterwards.
    EXPECT_EQ((std::vector<LONG>{500}), session.timeoutsInEffect);
    EXPECT_EQ(2000, session.timeout);
}

TEST_F(ReadSessionTest, ScanfWhenClosedReportsNotConnected)
{
    session.Close();
    LONG value = 0;
    EXPECT_EQ(kNotConnected, session.Scanf(OLESTR("%d"), &value));
}

TEST_F(ReadSessionTest, QueryfReadsTheDestinationAfterTheValues)
{
    Script({{"-17,4", S_OK}});
    LONG value = 0;
    LONG second = 0;
    // Both formats share one argument list. The write format takes the 3 by value, and the read
    // format goes on with the two pointers after it. The instrument is polled once for the whole
    // query, not once per half.
    EXPECT_EQ(S_OK, session.Queryf(OLESTR("VAL? %d\n"), OLESTR("%d,%d"), 3, &value, &second));
    EXPECT_EQ("VAL? 3\n", session.AllWritten());
    EXPECT_EQ(-17, value);
    EXPECT_EQ(4, second);
    EXPECT_EQ(1, poller.calls);
}

// ---- round trips through a loopback --------------------------------------------

TEST_F(ReadSessionTest, IntegersRoundTrip)
{
    for (LONG value : std::initializer_list<LONG>{0, -5, 2147483647, INT_MIN}) {
        ASSERT_EQ(S_OK, session.Printf(OLESTR("%d"), value));
        Loop();
        // Starts at 1, which is not among the values, so a destination that was never written
        // fails the comparison.
        LONG back = 1;
        EXPECT_EQ(S_OK, session.Scanf(OLESTR("%d"), &back));
        EXPECT_EQ(value, back);
    }
}

TEST_F(ReadSessionTest, HexAndRegistersRoundTrip)
{
    // Negative values travel as their 32-bit pattern: -1 is FFFFFFFF, and reading it must give -1
    // again instead of an overflow.
    for (LONG value : std::initializer_list<LONG>{0, 255, -1, INT_MIN, static_cast<LONG>(0xDEADBEEFu)}) {
        ASSERT_EQ(S_OK, session.Printf(OLESTR("%x;%@Hd"), value, value));
        Loop();
        LONG plain = 1;
        LONG form = 1;
        EXPECT_EQ(S_OK, session.Scanf(OLESTR("%x;%@Hd"), &plain, &form));
        EXPECT_EQ(value, plain);
        EXPECT_EQ(value, form);
    }
    ASSERT_EQ(S_OK, session.Printf(OLESTR("%Ix %@Qo %@Bd"), LONGLONG{-2}, 8, 5));
    Loop();
    LONGLONG wide = 0;
    LONG octal = 0;
    LONG binary = 0;
    // The octal value is written with o but read with d. The form decides the base: 8 is sent with
    // the digits 10 and must come back as 8, not as ten. Here %Ix carries 64 bits, so -2 keeps its
    // upper half.
    EXPECT_EQ(S_OK, session.Scanf(OLESTR("%Ix %@Qd %@Bd"), &wide, &octal, &binary));
    EXPECT_EQ(-2, wide);
    EXPECT_EQ(8, octal);
    EXPECT_EQ(5, binary);
}

TEST_F(ReadSessionTest, ShortsRoundTripInEveryNumberForm)
{
    // Negative values go out as 32 bits of two's complement and come back.
    const SHORT values[4] = {-1, SHRT_MIN, SHRT_MAX, 300};
    for (SHORT value : values) {
        ASSERT_EQ(S_OK, session.Printf(OLESTR("%@Hhd;%@Qhd;%@Bhd"), value, value, value));
        Loop();
        SHORT hex = 1;
        SHORT octal = 1;
        SHORT binary = 1;
        // -1 arrives as FFFFFFFF and SHRT_MIN as FFFF8000. Both exceed 16 bits as plain numbers,
        // yet they must be accepted and narrowed to the same SHORT.
        EXPECT_EQ(S_OK, session.Scanf(OLESTR("%@Hhd;%@Qhd;%@Bhd"), &hex, &octal, &binary));
        EXPECT_EQ(value, hex);
        EXPECT_EQ(value, octal);
        EXPECT_EQ(value, binary);
    }
    // The same form applied to four elements of an array, separated by commas.
    ASSERT_EQ(S_OK, session.Printf(OLESTR("%@H,4hd"), values));
    Loop();
    SHORT back[4] = {};
    EXPECT_EQ(S_OK, session.Scanf(OLESTR("%@H,4hd"), back));
    EXPECT_TRUE(std::equal(std::begin(values), std::end(values), back));
}

TEST_F(ReadSessionTest, RealsAndNumberFormsRoundTrip)
{
    for (double value : {0.0, -1.5, 1e-300, 6.02214076e23, 123456.789}) {
        // Seventeen digits after the point of an exponent form are enough to restore a double
        // exactly, so the first and second values are compared for equality. The third has six
        // decimals, so 1e-300 comes back as 0 and needs the tolerance.
        ASSERT_EQ(S_OK, session.Printf(OLESTR("%.17e,%@3.17f,%@2.6f"), value, value, value));
        Loop();
        double e = 1;
        double nr3 = 1;
        double nr2 = 1;
        EXPECT_EQ(S_OK, session.Scanf(OLESTR("%le,%@3lf,%@2lf"), &e, &nr3, &nr2));
        EXPECT_EQ(value, e);
        EXPECT_EQ(value, nr3);
        EXPECT_NEAR(value, nr2, 1e-6);
    }
    ASSERT_EQ(S_OK, session.Printf(OLESTR("%f"), 0.25));
    Loop();
    float single = 0;
    EXPECT_EQ(S_OK, session.Scanf(OLESTR("%f"), &single));
    // 0.25 is exact in binary, so even a float can be compared without a tolerance.
    EXPECT_EQ(0.25f, single);
}

TEST_F(ReadSessionTest, BlocksRoundTripInBothByteOrders)
{
    const SHORT shorts[3] = {1, -2, 30000};
    const double doubles[2] = {1.5, -2.25};
    for (bool bigEndian : {true, false}) {
        // Writing and reading use the same setting, so this shows that the two directions agree.
        // The order of the bytes themselves is pinned by the tests with literal data.
        session.SetInstrumentBigEndian(bigEndian);
        ASSERT_EQ(S_OK, session.Printf(OLESTR("%*hb;%*Zb"), 3, shorts, 2, doubles));
        Loop();
        SHORT shortsBack[3] = {};
        double doublesBack[2] = {};
        // With # the count is passed by pointer: it holds the room in the array before the call
        // and the number of elements read after it.
        LONG shortCount = 3;
        LONG doubleCount = 2;
        EXPECT_EQ(S_OK, session.Scanf(OLESTR("%#hb;%#Zb"), &shortCount, shortsBack, &doubleCount, doublesBack));
        EXPECT_EQ(3, shortCount);
        EXPECT_EQ(2, doubleCount);
        EXPECT_TRUE(std::equal(std::begin(shorts), std::end(shorts), shortsBack));
        EXPECT_TRUE(std::equal(std::begin(doubles), std::end(doubles), doublesBack));
    }
}

TEST_F(ReadSessionTest, ListsRoundTrip)
{
    const LONG longs[4] = {1, -2, 3, 2147483647};
    const double doubles[3] = {0.5, -1e-5, 2.0};
    ASSERT_EQ(S_OK, session.Printf(OLESTR("%,4d;%(;)3lf"), longs, doubles));
    Loop();
    LONG longsBack[4] = {};
    SAFEARRAY* doublesBack = nullptr;
    LONG count = 4;
    // The semicolon both separates the doubles and stands between the two lists, so the first list
    // has to stop at its count of 4. The doubles have no count and go into a new SAFEARRAY, which
    // the test destroys.
    EXPECT_EQ(S_OK, session.Scanf(OLESTR("%,#d;%(;)$Slf"), &count, longsBack, &doublesBack));
    EXPECT_EQ(4, count);
    EXPECT_TRUE(std::equal(std::begin(longs), std::end(longs), longsBack));
    EXPECT_EQ("R8[0.5,-1e-05,2]", DescribeArray(doublesBack));
    SafeArrayDestroy(doublesBack);
}

// ---- block reads ------------------------------------------------------------------

struct BlockCase {
    const char* name;
    std::vector<ReadChunk> chunks;
    // Skips bytes up to the "#" of the header. Without it the first byte must be the "#".
    bool seek;
    bool flush;
    // Room in the destination, in elements and not in bytes.
    LONG count;
    HRESULT status;
    // 99 where the read fails before it stores a count.
    LONG actual;
    const char* values;  // the shorts read
    // Extra reads made by the flush. It is 1 only where the chunk with the body left the message
    // open; otherwise the rest was already buffered.
    size_t readToBstrCalls;
    // Also shows how far a refused header was consumed: "xyz#14ABCD" loses only the x, while
    // "#2x4ABCD" loses the two bytes announced as length digits as well.
    const char* rest;  // what the next read sees
};

// GoogleTest calls this to print a parameter, so a failure shows the name of the row instead of
// its raw bytes.
void PrintTo(const BlockCase& c, std::ostream* os) { *os << c.name; }

// Three big-endian shorts: 1, 2 and 3. Must stay above the table, which uses it while being
// initialised.
const std::string kSix = Bytes("\x00\x01\x00\x02\x00\x03", 6);

// A header is "#", the number of length digits, then the length in bytes: "#14" announces four
// bytes, "#16" six. The session starts out big-endian, so the bytes AB (0x41, 0x42) read as
// 0x4142, which is 16706. A body shorter than announced is no error: "#14AB" gives one short and
// S_OK. In "#16ABCDEFzz" with room for one element, CDEFzz stays unread and the status says so,
// unless a flush is asked for.
const BlockCase kBlockCases[] = {
    {"SeekDropsLeadingBytes", {{"xyz#14" + kSix.substr(0, 4), S_OK}}, true, false, 4, S_OK, 2, "[1,2]", 0, ""},
    {"WithoutSeekTheHeaderIsMissing",
     {{"xyz#14ABCD", S_OK}},
     false,
     false,
     4,
     kUnexpectedResponse,
     99,
     "[]",
     0,
     "yz#14ABCD"},
    {"FlushDropsTheRestOfTheBlock",
     {{"#16" + kSix + "\n", S_OK}, {"next", S_OK}},
     false,
     true,
     2,
     S_OK,
     2,
     "[1,2]",
     0,
     "next"},
    {"FlushOfAnOpenMessage",
     {{"#16" + kSix, M}, {"\n", S_OK}, {"next", S_OK}},
     false,
     true,
     1,
     S_OK,
     1,
     "[1]",
     1,
     "next"},
    {"NoFlushLeavesTheRest", {{"#16ABCDEFzz", S_OK}}, false, false, 1, M, 1, "[16706]", 0, "CDEFzz"},
    {"LengthDigitNotADigit", {{"#2x4ABCD", S_OK}}, false, false, 2, kUnexpectedResponse, 99, "[]", 0, "ABCD"},
    {"IndefiniteHeaderRefused", {{"#0ABCD", S_OK}}, false, false, 2, kUnexpectedResponse, 99, "[]", 0, "ABCD"},
    {"HashAtTheEnd", {{"#", S_OK}}, false, false, 2, kUnexpectedResponse, 99, "[]", 0, ""},
    {"SeekEndsWithTheMessage", {{"xyz", S_OK}}, true, false, 2, kUnexpectedResponse, 99, "[]", 0, ""},
    {"HeaderCut", {{"#3", M}, {"12", S_OK}}, false, false, 2, kUnexpectedResponse, 99, "[]", 0, ""},
    {"ZeroLength", {{"#10", S_OK}}, false, false, 2, S_OK, 0, "[]", 0, ""},
    {"BodyCutByTheMessageEnd", {{"#14AB", S_OK}, {"next", S_OK}}, false, false, 4, S_OK, 1, "[16706]", 0, "next"},
    {"MessageEndedWithTheHeader", {{"#14", S_OK}, {"next", S_OK}}, false, true, 4, S_OK, 0, "[]", 0, "next"},
    {"FlushOfABodyCutByTheMessageEnd",
     {{"#14AB", S_OK}, {"next", S_OK}},
     false,
     true,
     4,
     S_OK,
     1,
     "[16706]",
     0,
     "next"},
};

class BlockReadTest : public ReadSessionTest, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(BlockReadTest, ReadsHeaderAndBody)
{
    const BlockCase& c = GetParam();
    Script(c.chunks);
    // Eight slots filled with markers, so Describe prints just the elements that the read stored.
    Destination shorts("ha");
    LONG actual = 99;
    const HRESULT hr =
        session.ReadBinaryBlockUnchecked(shorts.shorts, c.count, &actual, c.seek, c.flush, IO_TIMEOUT_UNCHANGED);
    EXPECT_EQ(c.status, hr);
    EXPECT_EQ(c.actual, actual);
    EXPECT_EQ(c.values, shorts.Describe());
    EXPECT_EQ(c.readToBstrCalls, static_cast<size_t>(session.readToBstrCalls));
    if (hr == kUnexpectedResponse) {
        EXPECT_EQ(WString(kHeaderNotFound), TakeErrorText());
    }
    // Comes last because it reads from the session itself and would disturb the counters and the
    // input checked above.
    EXPECT_EQ(c.rest, Rest());
}

// The row names become test names, so they must be unique and consist of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Session, BlockReadTest, ::testing::ValuesIn(kBlockCases),
                         [](const ::testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.name); });

TEST_F(ReadSessionTest, BlockReadsFollowTheSessionsByteOrder)
{
    session.SetInstrumentBigEndian(false);
    // Little-endian floats: 00 00 C0 3F is 0x3FC00000, or 1.5, and 00 00 20 40 is 0x40200000, or
    // 2.5.
    Script({{"#18" + Bytes("\x00\x00\xC0\x3F\x00\x00\x20\x40", 8), S_OK}});
    float values[2] = {};
    LONG actual = 0;
    EXPECT_EQ(S_OK, session.ReadBinaryBlockUnchecked(values, 2, &actual, false, false, 5));
    EXPECT_EQ(1.5f, values[0]);
    EXPECT_EQ(2.5f, values[1]);
    // A time-out given with the call is set around the read, and the previous value is put back
    // afterwards.
    EXPECT_EQ((std::vector<std::string>{"Get", "Set(5)", "Set(2000)"}), session.timeoutCalls);
}

TEST_F(ReadSessionTest, FlushAfterABlockDropsATwoByteTerminator)
{
    session.SetReadTermination(OLESTR("\r\n"));
    Script({{"#14ABCD\r\n", S_OK}, {"next", S_OK}});
    BYTE values[4] = {};
    LONG actual = 0;
    EXPECT_EQ(S_OK, session.ReadBinaryBlockUnchecked(values, 4, &actual, false, true, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(4, actual);
    // The flush must take both terminator bytes. A leftover \n would show up in front of "next".
    EXPECT_EQ("next", Rest());
}

TEST_F(ReadSessionTest, BlockIntoANewSafeArray)
{
    // The variable is an out parameter: the array it held is the caller's.
    SafeArrayPtr held(SafeArrayCreateVector(VT_R8, 0, 9));
    // A second pointer to an array that held still owns. The read must overwrite it without
    // destroying the old array, or held would free that array again.
    SAFEARRAY* array = held.get();
    // Five bytes make two shorts and one byte over, hence the more-data status.
    Script({{"#15" + kSix.substr(0, 5), S_OK}});
    // The odd byte stays unread.
    EXPECT_EQ(M, session.ReadBinaryBlockUnchecked(&array, IoElementShort, false, false, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ("I2[1,2]", DescribeArray(array));
    SafeArrayDestroy(array);
}

TEST_F(ReadSessionTest, BlockIntoANewSafeArrayRefusesOtherTypes)
{
    SafeArrayPtr held(SafeArrayCreateVector(VT_R8, 0, 9));
    SAFEARRAY* array = held.get();
    Script({{"#15ABCDE", S_OK}});
    // 3 is no accepted element type. The out pointer is set to null even though the call is
    // refused, so the caller doesn't mistake its old array for a result.
    EXPECT_EQ(kInvalidValue, session.ReadBinaryBlockUnchecked(&array, static_cast<IoElementType>(3), false, false,
                                                              IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(nullptr, array);
    EXPECT_EQ(InvalidValueText("3", "TestMethod", "eType"), TakeErrorText());
    EXPECT_EQ(kNullPointer,
              session.ReadBinaryBlockUnchecked(nullptr, IoElementByte, false, false, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(NullPointerText("ppsaData"), TakeErrorText());
    // Both calls were refused on their arguments alone, before a read was made.
    EXPECT_TRUE(session.readCounts.empty());
}

TEST_F(ReadSessionTest, BlockNamingHugeLengthGrowsWithTheData)
{
    SAFEARRAY* array = nullptr;
    // Nine length digits announce 999,999,999 bytes, but only six arrive. The array must end up
    // sized by the data, with three elements, and the early end of the message is no error.
    Script({{"#9999999999" + kSix, S_OK}});
    EXPECT_EQ(S_OK, session.ReadBinaryBlockUnchecked(&array, IoElementShort, false, true, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ("I2[1,2,3]", DescribeArray(array));
    SafeArrayDestroy(array);
}

// ---- the string list ----------------------------------------------------------

struct StringListCase {
    const char* name;
    std::vector<ReadChunk> chunks;
    // The separator characters, as a set: " ," names both the blank and the comma.
    const char* separators;
    LONG count;
    HRESULT status;
    LONG actual;
    // As Describe prints four BSTR slots, with "-" for a slot that is still null.
    const char* values;
};

void PrintTo(const StringListCase& c, std::ostream* os) { *os << c.name; }

// Repeated commas are skipped, so "a,,b" gives two elements, but with a blank among the separators
// "x  y z" ends after x. A termination character at the end is cut from the last element: "a,b\n"
// gives b. A count of 0 succeeds and stores 0, while a negative one is refused and leaves the 99.
const StringListCase kStringLists[] = {
    {"AllElements", {{"A,B,C", S_OK}}, ",", 5, S_OK, 3, "[A,B,C,-]"},
    {"CountReached", {{"A,B,C", S_OK}}, ",", 2, S_OK, 2, "[A,B,-,-]"},
    {"BlankAndCommaTakeOne", {{"1.5, 2.5", S_OK}}, " ,", 4, S_OK, 1, "[1.5,-,-,-]"},
    {"BlankThenOtherEndsTheList", {{"x  y z", S_OK}}, " ", 4, S_OK, 1, "[x,-,-,-]"},
    {"EmptyTokensSkipped", {{"a,,b", S_OK}}, ",", 4, S_OK, 2, "[a,b,-,-]"},
    {"TerminationCutFromTheLast", {{"a,b\n", M}, {"", S_OK}}, ",", 4, S_OK, 2, "[a,b,-,-]"},
    {"CountZero", {{"a,b", S_OK}}, ",", 0, S_OK, 0, "[-,-,-,-]"},
    {"NegativeCountRefused", {{"a,b", S_OK}}, ",", -1, E_INVALIDARG, 99, "[-,-,-,-]"},
};

class StringListTest : public ReadSessionTest, public ::testing::WithParamInterface<StringListCase> {};

TEST_P(StringListTest, ReadsTokensIntoBstrs)
{
    const StringListCase& c = GetParam();
    Script(c.chunks);
    Destination values("Ba");
    LONG actual = 99;
    EXPECT_EQ(c.status,
              session.ReadListUnchecked(values.bstrs, c.count, &actual, ToWide(c.separators), IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(c.actual, actual);
    EXPECT_EQ(c.values, values.Describe());
}

INSTANTIATE_TEST_SUITE_P(Session, StringListTest, ::testing::ValuesIn(kStringLists),
                         [](const ::testing::TestParamInfo<StringListCase>& info) {
                             return std::string(info.param.name);
                         });

TEST_F(ReadSessionTest, StringListReplacesTheElementsItFills)
{
    Destination values("Ba");
    // The first slot already holds a string, which the read must replace. The three slots it
    // doesn't reach stay null, and the destructor frees whatever the slots hold at the end.
    values.bstrs[0] = SysAllocString(OLESTR("old"));
    Script({{"new", S_OK}});
    LONG actual = 0;
    EXPECT_EQ(S_OK, session.ReadListUnchecked(values.bstrs, 4, &actual, OLESTR(","), IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ("[new,-,-,-]", values.Describe());
}

// ---- pieces shared by the readers ------------------------------------------------

TEST(BlockLength, EveryDigitMustBeADigit)
{
    // Leading zeros are allowed, so "0012" is 12. Signs and blanks are refused at any position,
    // although common number parsers would accept "+12" or stop after the 1 of "1-2".
    LONG length = -1;
    EXPECT_TRUE(ParseBlockLength("0012", 4, length));
    EXPECT_EQ(12, length);
    EXPECT_FALSE(ParseBlockLength("1-2", 3, length));
    EXPECT_FALSE(ParseBlockLength("+12", 3, length));
    EXPECT_FALSE(ParseBlockLength("1 2", 3, length));
}

}  // namespace
}  // namespace kvx::testing::read_session_test
