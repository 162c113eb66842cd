/*
 * Drives the printer's block and raw formats, the header builder and the session's binary block
 * writers, comparing the exact bytes that come out. Printer cases run a format through a recording
 * buffer and check the result code together with whatever was written before a refusal. Session
 * cases go through a scripted transport, so they also see where the buffered bytes are flushed,
 * which write carries END and how a short send is reported. Both halves expect a definite block:
 * '#', one digit giving the number of length digits, the length in bytes, then the data.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "io/block_text.h"
#include "io/tests/recording_buffer.h"
#include "io/tests/scripted_transport.h"

namespace kvx::testing::block_writers_test {
namespace {

using namespace std::string_literals;

const SHORT kShorts[] = {1, 2, 3};
// 258 is 0x0102 and 772 is 0x0304, so most significant byte first gives 1 2 3 4 and little-endian
// storage gives 2 1 4 3. Each byte order therefore has its own distinct text.
const SHORT kRawShorts[] = {258, 772};
const LONG kLongs[] = {1, 2};
const double kDoubles[] = {1.0, -2.0};
// The values are 0x0a to 0x0e. The first equals a newline, so these cases also show that a newline
// inside the data is passed through like other bytes.
const BYTE kFive[] = {10, 11, 12, 13, 14};

// Expected text carries the s suffix where it holds NUL bytes, which would otherwise end the
// literal early. The length counts bytes, not elements: three shorts give "#16", two doubles
// "#216". 500000000 shorts would need 1000000000 bytes, a ten-digit length that one count digit
// cannot announce. For a SAFEARRAY a missing or zero count means the whole array and a larger
// count is cut to its size, while for a plain pointer zero writes "#10". Refused arguments write
// nothing, but literal text ahead of the failing item, such as "x", is already out.
INSTANTIATE_TEST_SUITE_P(
    Blocks, PrintTest,
    ::testing::Values(
        PrintCase{"ShortsBigEndian", [](Printer& p) { return p("%3hb", kShorts); }, S_OK, Bytes("#16\0\1\0\2\0\3"s)},
        PrintCase{"ShortsLittleEndian", LittleEndian([](Printer& p) { return p("%3hb", kShorts); }), S_OK,
                  Bytes("#16\1\0\2\0\3\0"s)},
        PrintCase{"LongsBigEndian", [](Printer& p) { return p("%2lb", kLongs); }, S_OK, Bytes("#18\0\0\0\1\0\0\0\2"s)},
        PrintCase{"DoublesStarCount", [](Printer& p) { return p("%*Zb", 2, kDoubles); }, S_OK,
                  Bytes("#216\x3f\xf0\0\0\0\0\0\0\xc0\0\0\0\0\0\0\0"s)},
        PrintCase{"FloatsLittleEndian", LittleEndian([](Printer& p) {
                      // 1.0f is 0x3f800000, so the little-endian bytes are 00 00 80 3f after a
                      // length of 4.
                      const float f[] = {1.0f};
                      return p("%1zb", f);
                  }),
                  S_OK, Bytes("#14\0\0\x80\x3f"s)},
        PrintCase{"Int64BigEndian",
                  [](Printer& p) {
                      const LONGLONG v[] = {0x0102030405060708};
                      return p("%1Ib", v);
                  },
                  S_OK, Bytes("#18\1\2\3\4\5\6\7\x8"s)},
        PrintCase{"ZeroCountWritesHeader", [](Printer& p) { return p("%0hb", kShorts); }, S_OK, Bytes("#10")},
        PrintCase{"NoCountNoArray", [](Printer& p) { return p("x%b", kFive); }, E_UNEXPECTED, Bytes("x")},
        PrintCase{
            "NullPointer", [](Printer& p) { return p("%2b", static_cast<const BYTE*>(nullptr)); }, E_INVALIDARG, {}},
        PrintCase{"NegativeStarCount", [](Printer& p) { return p("%*hb", -3, kShorts); }, E_INVALIDARG, {}},
        PrintCase{"TenDigitLengthRefused", [](Printer& p) { return p("%500000000hb", kShorts); }, E_INVALIDARG, {}},
        PrintCase{"CountBeyond32BitsRefused", [](Printer& p) { return p("%99999999999b", kFive); }, E_INVALIDARG, {}},
        PrintCase{"ByteArrayIndefinite",
                  WithArray(VT_UI1, 5, kFive, [](Printer& p, SAFEARRAY* a) { return p("%$SB", a); }), S_OK,
                  Bytes("#0\x0a\x0b\x0c\x0d\x0e\n")},
        PrintCase{"ArrayWithoutCount",
                  WithArray(VT_UI1, 4, kFive, [](Printer& p, SAFEARRAY* a) { return p("%$Sb", a); }), S_OK,
                  Bytes("#14\x0a\x0b\x0c\x0d")},
        PrintCase{"ArrayZeroCountIsAll",
                  WithArray(VT_UI1, 4, kFive, [](Printer& p, SAFEARRAY* a) { return p("%0$Sb", a); }), S_OK,
                  Bytes("#14\x0a\x0b\x0c\x0d")},
        PrintCase{"ArrayCountCut", WithArray(VT_UI1, 4, kFive, [](Printer& p, SAFEARRAY* a) { return p("%9$Sb", a); }),
                  S_OK, Bytes("#14\x0a\x0b\x0c\x0d")},
        PrintCase{"ArrayFewer", WithArray(VT_UI1, 4, kFive, [](Printer& p, SAFEARRAY* a) { return p("%2$Sb", a); }),
                  S_OK, Bytes("#12\x0a\x0b")},
        PrintCase{"ArrayOfShorts", WithArray(VT_I2, 3, kShorts, [](Printer& p, SAFEARRAY* a) { return p("%$Shb", a); }),
                  S_OK, Bytes("#16\0\1\0\2\0\3"s)},
        PrintCase{"ArrayOfLongsAsFloats",
                  LittleEndian(WithArray(VT_I4, 2, kLongs, [](Printer& p, SAFEARRAY* a) { return p("%$Szb", a); })),
                  S_OK, Bytes("#18\1\0\0\0\2\0\0\0"s)},
        PrintCase{"ArrayElementSizeMismatch",
                  WithArray(VT_UI1, 5, kFive, [](Printer& p, SAFEARRAY* a) { return p("%$Shb", a); }),
                  E_INVALIDARG,
                  {}},
        PrintCase{"ArrayOfDoublesForFloats",
                  WithArray(VT_R8, 2, kDoubles, [](Printer& p, SAFEARRAY* a) { return p("%$Szb", a); }),
                  E_INVALIDARG,
                  {}},
        PrintCase{"ArrayOfBstrs",
                  WithArray(VT_BSTR, 2, nullptr, [](Printer& p, SAFEARRAY* a) { return p("%$SIb", a); }),
                  E_INVALIDARG,
                  {}},
        PrintCase{"ArrayNotZeroBased",
                  WithArray(
                      VT_UI1, 2, kFive, [](Printer& p, SAFEARRAY* a) { return p("%$Sb", a); }, 1),
                  E_INVALIDARG,
                  {}},
        PrintCase{"ArrayTwoDimensional",
                  [](Printer& p) { return p("%$Slb", TestArray::TwoDimensional().get()); },
                  E_INVALIDARG,
                  {}},
        PrintCase{
            "NullArray", [](Printer& p) { return p("%$Sb", static_cast<SAFEARRAY*>(nullptr)); }, E_INVALIDARG, {}}),
    PrintCaseName);

// Raw output has no header and puts the most significant byte first even on a printer set to
// little endian; the option !ol asks for the bytes as stored. The l in "!oly" belongs to the
// option, so the elements remain bytes, and longs need a second l. A zero count on an array writes
// nothing here, whereas the block format takes zero as the whole array.
INSTANTIATE_TEST_SUITE_P(
    Raw, PrintTest,
    ::testing::Values(
        PrintCase{"ShortsMostSignificantFirst", LittleEndian([](Printer& p) { return p("%2hy", kRawShorts); }), S_OK,
                  Bytes("\1\2\3\4")},
        PrintCase{"ShortsAsStored", [](Printer& p) { return p("%2!olhy", kRawShorts); }, S_OK, Bytes("\2\1\4\3")},
        PrintCase{"OptionBigEndian", LittleEndian([](Printer& p) { return p("%2!obhy", kRawShorts); }), S_OK,
                  Bytes("\1\2\3\4")},
        PrintCase{"OptionLIsNoSize", [](Printer& p) { return p("%2!oly", kFive); }, S_OK, Bytes("\x0a\x0b")},
        PrintCase{"LongsAsStored", [](Printer& p) { return p("%2!olly", kLongs); }, S_OK, Bytes("\1\0\0\0\2\0\0\0"s)},
        PrintCase{"NoCount", [](Printer& p) { return p("%y", kFive); }, E_UNEXPECTED, {}},
        PrintCase{"WholeArray", WithArray(VT_I2, 2, kRawShorts, [](Printer& p, SAFEARRAY* a) { return p("%$Shy", a); }),
                  S_OK, Bytes("\1\2\3\4")},
        PrintCase{"ZeroCountWritesNothing",
                  WithArray(VT_I2, 2, kRawShorts, [](Printer& p, SAFEARRAY* a) { return p("[%0$Shy]", a); }), S_OK,
                  Bytes("[]")},
        PrintCase{"NegativeCount", [](Printer& p) { return p("%*y", -1, kFive); }, E_INVALIDARG, {}}),
    PrintCaseName);

TEST(BlockItems, DataTakenInPartIsUnexpected)
{
    Printer print;
    // The limit applies to each write: the three header bytes fit, then three of the six data
    // bytes are taken. A partial take must become an error, since the header has already promised
    // six bytes.
    print.buffer.takeAtMost = 3;
    EXPECT_EQ(E_UNEXPECTED, print("%3hb", kShorts));
    EXPECT_EQ(Bytes("#16\0\1\0"s), print.buffer.written);
}

TEST(BlockItems, FailedElementsLeaveNoClosingNewline)
{
    Printer print;
    // The single permitted write is spent on the "#0" header, so the elements fail. The newline
    // that closes an indefinite block must not follow, because it would make a broken block look
    // complete.
    print.buffer.writesBeforeFailure = 1;
    EXPECT_EQ(E_ABORT, print("%3hB", kShorts));
    EXPECT_EQ(Bytes("#0"), print.buffer.written);
}

TEST(BlockItems, LargeBlockCrossesChunks)
{
    // 5000 shorts make 10000 bytes, and that five-digit length gives the seven-character header
    // "#510000". Each value equals its index, so a byte lost or repeated between chunks would
    // shift the tail.
    std::vector<SHORT> values(5000);
    for (size_t i = 0; i < values.size(); ++i) {
        values[i] = static_cast<SHORT>(i);
    }
    Printer print;
    ASSERT_EQ(S_OK, print("%5000hb", values.data()));
    const std::string& bytes = print.buffer.written.bytes;
    ASSERT_EQ(7u + 10000u, bytes.size());
    EXPECT_EQ("#510000", bytes.substr(0, 7));
    // The last value is 4999, or 0x1387, and starts 9998 bytes after the header.
    EXPECT_EQ('\x13', bytes[7 + 2 * 4999]);
    EXPECT_EQ('\x87', bytes[7 + 2 * 4999 + 1]);
}

TEST(BlockItems, HeaderDigits)
{
    std::string header;
    ASSERT_EQ(S_OK, DefiniteBlockHeader(0, header));
    EXPECT_EQ("#10", header);
    // Nine digits is the most the single count digit can describe, so 999999999 is the largest
    // length accepted and one more is refused.
    ASSERT_EQ(S_OK, DefiniteBlockHeader(999999999, header));
    EXPECT_EQ("#9999999999", header);
    EXPECT_EQ(E_INVALIDARG, DefiniteBlockHeader(1000000000, header));
}

// ---- the session's block writers ----------------------------------------------

// A session whose byte writes can send less than they are given: the bytes
// after the first write (the header) past `sendLimit` are not sent.
class ShortSendingSession : public ScriptedSession {
public:
    using CIoSession::WriteBytesUnchecked;
    // A negative limit switches the shortening off.
    LONGLONG sendLimit = -1;
    // Running total over the data writes, so the limit holds for the block as a whole and not for
    // each call.
    LONGLONG dataSent = 0;
    // One sendEnd flag per call, in order. Its size also tells the override whether it is handling
    // the first write.
    std::vector<bool> ends;

    HRESULT WriteBytesUnchecked(const BYTE* data, LONG count, LONG* sent, bool sendEnd, LONG timeout) override
    {
        // Recorded before the size test below, so that the header write sees a size of 1 and
        // passes in full.
        ends.push_back(sendEnd);
        if (sendLimit < 0 || ends.size() == 1) {
            return CIoSession::WriteBytesUnchecked(data, count, sent, sendEnd, timeout);
        }
        // Clamped to what is left of the limit. With a limit of 4000, a write of 8000 bytes passes
        // 4000, and a further write would pass 0 instead of a negative count.
        const LONG allowed = static_cast<LONG>(std::max<LONGLONG>(0, std::min<LONGLONG>(count, sendLimit - dataSent)));
        dataSent += allowed;
        return CIoSession::WriteBytesUnchecked(data, allowed, sent, sendEnd, timeout);
    }
};

class SessionBlockTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        (void)TakeErrorText();
        ASSERT_EQ(S_OK, session.Open(OLESTR("TEST::INSTR"), &poller, &reporter, &formatter));
    }

    // The reporter takes the context's address, so the context is declared first. The session
    // comes last and is destroyed first, while the objects handed to Open still exist.
    ScriptedCallContext context;
    CKorvanixErrorReporter reporter{CLSID_Korvanix, &context};
    ScriptedPoller poller;
    ScriptedEnumFormatter formatter;
    ShortSendingSession session;
};

TEST_F(SessionBlockTest, BigEndianShortsEndTheMessage)
{
    EXPECT_EQ(S_OK, session.WriteBinaryBlockUnchecked(kShorts, 3, true, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ((std::vector<WriteRecord>{{"#16\0\1\0\2\0\3\n"s, true}}), session.writes);
    // The unchecked writer does not poll the instrument status, even after success.
    EXPECT_EQ(0, poller.calls);
}

TEST_F(SessionBlockTest, LittleEndianDoublesAsStored)
{
    session.SetInstrumentBigEndian(false);
    EXPECT_EQ(S_OK, session.WriteBinaryBlockUnchecked(kDoubles, 2, true, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ((std::vector<WriteRecord>{{"#216\0\0\0\0\0\0\xf0\x3f\0\0\0\0\0\0\0\xc0\n"s, true}}), session.writes);
}

TEST_F(SessionBlockTest, WithoutEndTheBlockWaits)
{
    // Without END the block stays in the write buffer. The later flush appends the newline and
    // sends everything as a single record, with the 0x0a in the data left untouched.
    EXPECT_EQ(S_OK, session.WriteBinaryBlockUnchecked(kFive, 5, false, IO_TIMEOUT_UNCHANGED));
    EXPECT_TRUE(session.writes.empty());
    EXPECT_EQ(S_OK, session.FlushWrite(true, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ((std::vector<WriteRecord>{{"#15\x0a\x0b\x0c\x0d\x0e\n", true}}), session.writes);
}

TEST_F(SessionBlockTest, EmptyBlockEndsTheMessageInBothByteOrders)
{
    for (bool bigEndian : {true, false}) {
        session.writes.clear();
        session.SetInstrumentBigEndian(bigEndian);
        EXPECT_EQ(S_OK, session.WriteBinaryBlockUnchecked(kLongs, 0, true, IO_TIMEOUT_UNCHANGED));
        EXPECT_EQ((std::vector<WriteRecord>{{"#10\n", true}}), session.writes) << bigEndian;
    }
}

TEST_F(SessionBlockTest, RefusesNegativeAndTenDigitCounts)
{
    EXPECT_EQ(E_INVALIDARG, session.WriteBinaryBlockUnchecked(kLongs, -1, true, IO_TIMEOUT_UNCHANGED));
    // 125000000 doubles are 1000000000 bytes, one too many for nine digits. The array holds just
    // two values, so the refusal has to come before any element is read.
    EXPECT_EQ(E_INVALIDARG, session.WriteBinaryBlockUnchecked(kDoubles, 125000000, true, IO_TIMEOUT_UNCHANGED));
    EXPECT_TRUE(session.writes.empty());
    EXPECT_TRUE(session.ends.empty());
}

TEST_F(SessionBlockTest, InstallsAndRestoresTheTimeout)
{
    // The timeout in force is read first, replaced for the write and then put back, here to 2000.
    EXPECT_EQ(S_OK, session.WriteBinaryBlockUnchecked(kShorts, 3, true, 5000));
    EXPECT_EQ((std::vector<std::string>{"Get", "Set(5000)", "Set(2000)"}), session.timeoutCalls);
}

TEST_F(SessionBlockTest, NotConnected)
{
    session.Close();
    EXPECT_EQ(kNotConnected, session.WriteBinaryBlockUnchecked(kShorts, 3, true, IO_TIMEOUT_UNCHANGED));
}

struct ShortSendCase {
    const char* name;
    bool bigEndian;
    LONGLONG limit;
    std::string detail;
};

// Lets GoogleTest show a case by its name instead of dumping the object's bytes.
void PrintTo(const ShortSendCase& c, std::ostream* os) { *os << c.name; }

class SessionShortSendTest : public SessionBlockTest, public ::testing::WithParamInterface<ShortSendCase> {};

TEST_P(SessionShortSendTest, ReportsTheBytesSent)
{
    const ShortSendCase& c = GetParam();
    // 1000 doubles make the 8000 data bytes quoted in the message. With a limit of 4003 the last
    // element is cut after three bytes, and the report counts the 500 whole elements, 4000 bytes.
    std::vector<double> values(1000, 1.0);
    session.SetInstrumentBigEndian(c.bigEndian);
    session.sendLimit = c.limit;
    EXPECT_EQ(kIoError, session.WriteBinaryBlockUnchecked(values.data(), 1000, true, IO_TIMEOUT_UNCHANGED));
    EXPECT_NE(WString::npos, TakeErrorText().find(ToWide(c.detail)));
}

INSTANTIATE_TEST_SUITE_P(
    Session, SessionShortSendTest,
    ::testing::Values(ShortSendCase{"OneDataWrite", false, 4000,
                                    "Binary block write only successfully sent 4000 of 8000 data bytes to the device."},
                      ShortSendCase{
                          "ElementSentInPart", true, 4003,
                          "Binary block write only successfully sent 4000 of 8000 data bytes to the device."}),
    [](const ::testing::TestParamInfo<ShortSendCase>& info) { return std::string(info.param.name); });

TEST_F(SessionBlockTest, BigEndianEndsOnlyWithTheLastPiece)
{
    // 3000 LONGs are 12000 bytes, written in big-endian order. END must accompany the last write
    // alone; set on an earlier one, it would tell the instrument that the message is over in the
    // middle of the block.
    std::vector<LONG> values(3000, 7);
    EXPECT_EQ(S_OK, session.WriteBinaryBlockUnchecked(values.data(), 3000, true, IO_TIMEOUT_UNCHANGED));
    ASSERT_FALSE(session.ends.empty());
    EXPECT_TRUE(session.ends.back());
    EXPECT_EQ(1, std::count(session.ends.begin(), session.ends.end(), true));
    EXPECT_EQ("#512000\0\0\0\x07"s, session.AllWritten().substr(0, 11));
    EXPECT_EQ(7u + 12000u + 1u, session.AllWritten().size());
}

TEST_F(SessionBlockTest, WriteBytesGoesThroughTheBuffer)
{
    LONG sent = 0;
    EXPECT_EQ(S_OK,
              session.WriteBytesUnchecked(reinterpret_cast<const BYTE*>("ab"), 2, &sent, true, IO_TIMEOUT_UNCHANGED));
    // The count covers the caller's two bytes and leaves out the newline added at the end of the
    // message.
    EXPECT_EQ(2, sent);
    EXPECT_EQ((std::vector<WriteRecord>{{"ab\n", true}}), session.writes);
}

}  // namespace
}  // namespace kvx::testing::block_writers_test
