/*
 * Checks an instrument I/O buffer against a scripted transport: framing of messages on the read
 * side, blocks, terminators and END on the write side, and failures of transport and allocation. A
 * test queues transport answers in session.reads, acts on the buffer, then compares the delivered
 * bytes and status with what the session recorded in readCounts, readToBstrCalls, writes and
 * flagCalls. The session's records accumulate during a test, so counts cover its earlier steps too
 * unless a step clears them. TakeErrorText empties the reported text, which lets later steps check
 * that nothing new was reported.
 */
#include "io/instr_buffer.h"

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "io/tests/scripted_transport.h"
#include "platform/safearray.h"

namespace kvx::testing::instr_buffer_test {
namespace {

// The length is explicit, so zero bytes inside the data survive. A negative n would become a huge
// size_t, which is why ReadBytes clamps its count first.
std::string Bytes(const BYTE* p, LONG n) { return std::string(reinterpret_cast<const char*>(p), size_t(n)); }
const BYTE* B(const char* s) { return reinterpret_cast<const BYTE*>(s); }

// Tests that set nothing else rely on the starting state of the base fixture's buffer: a line feed
// as read and write terminator and a capacity of 4096 bytes on both sides.
class BufferTest : public ScriptedSessionTest {
protected:
    // Replaces whatever is left of an earlier script, so a second call in one test starts a new
    // sequence of answers. Bytes already in the buffer and the session's recorded calls stay as
    // they are.
    void Script(std::vector<ReadChunk> chunks) { session.reads.assign(chunks.begin(), chunks.end()); }
    // Read of count bytes; returns the bytes delivered.
    std::string ReadBytes(LONG count, HRESULT& status, bool discardRest = false)
    {
        // The extra byte keeps data() a real pointer when count is 0, since a null buffer is an
        // error of its own. The 0xEE filler makes a count that is too large show up as wrong
        // bytes.
        std::vector<BYTE> data(size_t(count) + 1, 0xEE);
        // Starts at a value no read may report, so a Read that forgets to set the count fails the
        // check below. The clamp to 0 then keeps Bytes from getting a negative length.
        LONG actual = -1;
        status = Buffer().Read(data.data(), count, &actual, discardRest);
        EXPECT_GE(actual, 0);
        return Bytes(data.data(), std::max<LONG>(actual, 0));
    }
    void SetReadTerminator(const std::string& t)
    {
        // A failed ASSERT leaves just this helper; the calling test goes on with the old
        // terminator.
        ASSERT_EQ(S_OK, Buffer().SetReadTerminator(t.data(), LONG(t.size())));
    }
};

// ---- message framing --------------------------------------------------------

struct ReadStep {
    // One Read call: count is what the caller asks for, the other two are what it must get.
    // S_IO_MORE_DATA as status means that a part of the same message is still to come, S_OK that
    // the message is used up.
    LONG count;
    std::string bytes;
    HRESULT status;
};

// A chunk pairs bytes with the transport's status: S_OK ends the message there, S_IO_MORE_DATA
// leaves it open. The steps run one after the other on the same buffer, so a step starts with what
// the previous one left unread.
struct FramingCase {
    const char* name;
    std::string terminator;
    LONG readCapacity;  // 0: the default
    std::vector<ReadChunk> chunks;
    std::vector<ReadStep> steps;
    // Total over all steps. It shows whether a step was served from bytes already buffered or went
    // to the transport again.
    size_t transportReads;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the name in place of a
// dump of the object's bytes.
void PrintTo(const FramingCase& c, std::ostream* os) { *os << c.name; }

class FramingTest : public BufferTest, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(FramingTest, DeliversTheMessageBytes)
{
    const FramingCase& c = GetParam();
    SetReadTerminator(c.terminator);
    if (c.readCapacity > 0) {
        // Side 0 is the read side. The capacity limits how many bytes one refill can bring, not
        // how long a message may be.
        ASSERT_EQ(S_OK, Buffer().SetBufferSize(0, c.readCapacity));
    }
    Script(c.chunks);
    for (size_t i = 0; i < c.steps.size(); ++i) {
        SCOPED_TRACE(i);
        // A value no case expects, so a status that is never assigned cannot pass.
        HRESULT status = E_UNEXPECTED;
        EXPECT_EQ(c.steps[i].bytes, ReadBytes(c.steps[i].count, status));
        EXPECT_EQ(c.steps[i].status, status);
    }
    EXPECT_EQ(c.transportReads, session.readCounts.size());
    // Refills must ask for the session's own timeout and not bring one of their own.
    for (LONG t : session.readTimeouts) {
        EXPECT_EQ(IO_TIMEOUT_UNCHANGED, t);
    }
}

// In a chunk it says that the transport has more of this message, in a step that the caller has
// not yet had all of it. It is a success code, so SUCCEEDED alone does not tell an open message
// from a finished one.
const HRESULT M = S_IO_MORE_DATA;

// A terminator is hidden only where the message ends, so "a\n" with more data to come is data.
// With "\r\n", the chunk "ab\r" delivers "ab" and holds the "\r" back: a closing "\n" completes
// the terminator and hides both, while "x" turns it into data and gives "ab\rx". A block of one
// byte has no room to hold it back, so "a\r\n" comes out whole. With a capacity of 4, "abcdef\n"
// needs two refills, "abcd" and "ef\n".
INSTANTIATE_TEST_SUITE_P(
    Buffer, FramingTest,
    ::testing::Values(
        FramingCase{"TerminatorInTheSameChunkIsHidden", "\n", 0, {{"ab\n", S_OK}}, {{10, "ab", S_OK}}, 1},
        FramingCase{"TerminatorAloneInTheNextChunkIsHidden", "\n", 0, {{"ab", M}, {"\n", S_OK}}, {{10, "ab", S_OK}}, 2},
        FramingCase{
            "ShortReadLeavesTheRestWithoutTransport", "\n", 0, {{"abcd", S_OK}}, {{2, "ab", M}, {10, "cd", S_OK}}, 1},
        FramingCase{"CountZeroOnAFreshBuffer", "\n", 0, {}, {{0, "", S_OK}}, 0},
        FramingCase{"CountZeroWhileBytesAreVisible", "\n", 0, {{"abcd", S_OK}}, {{2, "ab", M}, {0, "", M}}, 1},
        FramingCase{"CountZeroWhileTheMessageIsOpen", "\n", 0, {{"ab", M}}, {{2, "ab", M}, {0, "", M}}, 1},
        FramingCase{"EachReadTakesOneMessage",
                    "\n",
                    0,
                    {{"ab\n", S_OK}, {"cd\n", S_OK}},
                    {{10, "ab", S_OK}, {10, "cd", S_OK}},
                    2},
        FramingCase{"EmptyMessage", "\n", 0, {{"", S_OK}}, {{10, "", S_OK}}, 1},
        FramingCase{"OnlyTheTerminator", "\n", 0, {{"\n", S_OK}}, {{10, "", S_OK}}, 1},
        FramingCase{"MessageLongerThanTheCapacity", "\n", 4, {{"abcdef\n", S_OK}}, {{10, "abcdef", S_OK}}, 2},
        FramingCase{"TerminatorInsideAnOpenMessageIsData", "\n", 0, {{"a\n", M}, {"b", S_OK}}, {{10, "a\nb", S_OK}}, 2},
        FramingCase{"EmptyTerminatorHidesNothing", "", 0, {{"ab\n", S_OK}}, {{10, "ab\n", S_OK}}, 1},
        FramingCase{"TwoByteTerminator", "\r\n", 0, {{"ab\r\n", S_OK}}, {{10, "ab", S_OK}}, 1},
        FramingCase{
            "TwoByteTerminatorSplitAcrossRefills", "\r\n", 0, {{"ab\r", M}, {"\n", S_OK}}, {{10, "ab", S_OK}}, 2},
        FramingCase{"TwoByteTerminatorSplitAcrossReads",
                    "\r\n",
                    0,
                    {{"ab\r", M}, {"\n", S_OK}},
                    {{2, "ab", M}, {10, "", S_OK}},
                    2},
        FramingCase{
            "ThreeByteTerminatorInThreeRefills", "END", 0, {{"xyE", M}, {"N", M}, {"D", S_OK}}, {{10, "xy", S_OK}}, 3},
        FramingCase{
            "StartOfATerminatorFollowedByDataIsData", "\r\n", 0, {{"ab\r", M}, {"x", S_OK}}, {{10, "ab\rx", S_OK}}, 2},
        FramingCase{
            "StartOfATerminatorEndingTheMessageIsData", "\r\n", 0, {{"ab\r", M}, {"", S_OK}}, {{10, "ab\r", S_OK}}, 2},
        FramingCase{"ABlockOfOneByteCannotKeepTheStart",
                    "\r\n",
                    1,
                    {{"a", M}, {"\r", M}, {"\n", S_OK}},
                    {{10, "a\r\n", S_OK}},
                    3},
        FramingCase{"TransportFailure", "\n", 0, {{"", E_FAIL}}, {{10, "", E_FAIL}}, 1},
        FramingCase{"FailureAfterPartOfTheMessage", "\n", 0, {{"ab", M}, {"", E_ABORT}}, {{10, "ab", E_ABORT}}, 2}),
    [](const ::testing::TestParamInfo<FramingCase>& info) { return std::string(info.param.name); });

TEST_F(BufferTest, ReadWithNullBufferReportsTheParameter)
{
    // The cast selects the byte overload; a bare nullptr would fit the character overload just as
    // well.
    EXPECT_EQ(kNullPointer, Buffer().Read(static_cast<BYTE*>(nullptr), 1, nullptr, false));
    EXPECT_EQ(NullPointerText("pBuf"), TakeErrorText());
    EXPECT_TRUE(session.readCounts.empty());
}

// The first read takes "ab" and drops the buffered "cd". The message is still open, so two
// draining calls fetch "efgh" and "ij". The status is S_OK and not S_IO_MORE_DATA because nothing
// of the message is left, and "next" starts a message of its own.
TEST_F(BufferTest, ReadWithDiscardRestDropsTheRestOfTheMessage)
{
    Script({{"abcd", M}, {"efgh", M}, {"ij", S_OK}, {"next\n", S_OK}});
    HRESULT status = E_UNEXPECTED;
    EXPECT_EQ("ab", ReadBytes(2, status, true));
    EXPECT_EQ(S_OK, status);
    EXPECT_EQ(2, session.readToBstrCalls);
    EXPECT_EQ("next", ReadBytes(10, status));
    EXPECT_EQ(S_OK, status);
}

// S_OK comes back both with the last character and with no character at all, so the status cannot
// tell the two apart. What can is the caller's variable, which stays untouched when nothing was
// delivered.
TEST_F(BufferTest, ReadCharDeliversNothingAtTheEndOfTheMessage)
{
    Script({{"a\n", S_OK}});
    char c = 'x';
    EXPECT_EQ(S_OK, Buffer().ReadChar(&c));
    EXPECT_EQ('a', c);
    // An empty message: the refill ends it without a byte, so 'x' must survive.
    Script({{"", S_OK}});
    c = 'x';
    EXPECT_EQ(S_OK, Buffer().ReadChar(&c));
    EXPECT_EQ('x', c);
}

TEST_F(BufferTest, TheCharacterOverloadReadsLikeTheByteOne)
{
    Script({{"abc\n", S_OK}});
    // The zeros end the text after two characters, so the comparison below does not depend on Read
    // adding one.
    char text[4] = {};
    LONG actual = 0;
    EXPECT_EQ(M, Buffer().Read(text, 2, &actual, false));
    EXPECT_EQ(2, actual);
    EXPECT_EQ(std::string("ab"), std::string(text));
}

// A transport that keeps answering "more data" without a byte.
TEST_F(BufferTest, EndlessEmptyMoreDataAnswersBecomeATimeout)
{
    // This is what the session answers once the script has run out; with no script, that is from
    // the first read on.
    session.endOfScript = S_IO_MORE_DATA;
    BYTE data[8];
    HRESULT hr = S_IO_MORE_DATA;
    int reads = 0;
    // The factor of 10 is a way out: a buffer that never gave up would fail the checks below
    // instead of hanging the test.
    while (hr == S_IO_MORE_DATA && reads < 10 * CInstrBuffer::kMaxEmptyAnswers) {
        hr = Buffer().Read(data, 8, nullptr, false);
        ++reads;
    }
    EXPECT_EQ(kIoTimeout, hr);
    // How many empty answers one Read swallows is left open. What is fixed is the total of
    // transport reads, which must be exactly the limit.
    EXPECT_LE(reads, CInstrBuffer::kMaxEmptyAnswers);
    EXPECT_EQ(size_t(CInstrBuffer::kMaxEmptyAnswers), session.readCounts.size());
    // The text spells out 100, so a change of kMaxEmptyAnswers has to be made here as well.
    EXPECT_EQ(OLESTR("Korvanix: I/O timeout error: .\r\nThe device answered 100 times in a row that more data was ")
                  OLESTR("pending without sending any."),
              TakeErrorText());
}

// With the limit at 100, the script holds 300 empty answers, but a byte follows after every 50.
// The longest run is therefore 50 and no read may fail, although the total is three times the
// limit.
TEST_F(BufferTest, EmptyAnswersCountOnlyInARow)
{
    for (int i = 0; i < 3 * CInstrBuffer::kMaxEmptyAnswers; ++i) {
        session.reads.push_back({"", M});
        if (i % 50 == 49) {
            session.reads.push_back({"x", M});
        }
    }
    BYTE data[8];
    while (!session.reads.empty()) {
        ASSERT_TRUE(SUCCEEDED(Buffer().Read(data, 8, nullptr, false)));
    }
}

// A run of empty answers is ended by any other answer, a transport failure
// included; the count does not carry over it.
struct EmptyRunCase {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing. It
    // makes one read of up to 8 bytes through the method under test.
    HRESULT (*read)(CInstrBuffer& buffer);
};

void PrintTo(const EmptyRunCase& c, std::ostream* os) { *os << c.name; }

class EmptyRunTest : public BufferTest, public ::testing::WithParamInterface<EmptyRunCase> {};

// If the count carried over the failure, the first empty answer of the second series would be the
// hundredth and the read would end in a timeout instead of S_OK.
TEST_P(EmptyRunTest, ATransportFailureEndsTheRun)
{
    // 99 empty answers, a failure, 99 empty answers, the end of the message.
    for (HRESULT last : {E_ABORT, S_OK}) {
        // Counting from 1 gives 99 answers, one short of the limit.
        for (int i = 1; i < CInstrBuffer::kMaxEmptyAnswers; ++i) {
            session.reads.push_back({"", M});
        }
        session.reads.push_back({last == S_OK ? "x" : "", last});
    }
    for (HRESULT expected : {E_ABORT, S_OK}) {
        HRESULT hr = M;
        // The check for an empty script ends the loop even if the method never returns anything
        // but more data; the comparison after it then fails.
        while (hr == M && !session.reads.empty()) {
            hr = GetParam().read(Buffer());
        }
        EXPECT_EQ(expected, hr);
    }
    EXPECT_TRUE(session.reads.empty());
    // A timeout would have left its text here.
    EXPECT_EQ(OLESTR(""), TakeErrorText());
}

INSTANTIATE_TEST_SUITE_P(Buffer, EmptyRunTest,
                         ::testing::Values(EmptyRunCase{"Read",
                                                        [](CInstrBuffer& b) {
                                                            BYTE data[8];
                                                            return b.Read(data, 8, nullptr, false);
                                                        }},
                                           EmptyRunCase{"ReadRaw",
                                                        [](CInstrBuffer& b) {
                                                            BYTE data[8];
                                                            return b.ReadRaw(data, 8, nullptr, false);
                                                        }}),
                         [](const auto& info) { return std::string(info.param.name); });

// Draining goes through a different transport call than Read but has the same limit: exactly 100
// calls, then a timeout. The unread "b" must be gone even so, or it would be delivered in front of
// "new".
TEST_F(BufferTest, EndlessEmptyMoreDataWhileDiscardingBecomesATimeout)
{
    Script({{"ab", M}});
    BYTE data[1];
    ASSERT_EQ(M, Buffer().Read(data, 1, nullptr, false));
    session.endOfScript = S_IO_MORE_DATA;
    EXPECT_EQ(kIoTimeout, Buffer().DiscardInput());
    EXPECT_EQ(CInstrBuffer::kMaxEmptyAnswers, session.readToBstrCalls);
    // The read side is empty afterwards and the next read asks for a new message.
    session.endOfScript = S_OK;
    Script({{"new\n", S_OK}});
    HRESULT status = E_UNEXPECTED;
    EXPECT_EQ("new", ReadBytes(10, status));
}

TEST_F(BufferTest, RefillThatLeavesTheCountUntouchedDeliversNothing)
{
    // The session now returns without writing its byte count. The buffer has to start that count
    // at zero itself, or a leftover number would pass for received bytes.
    session.readLeavesCount = true;
    Script({{"", S_OK}});
    HRESULT status = E_UNEXPECTED;
    EXPECT_EQ("", ReadBytes(10, status));
    EXPECT_EQ(S_OK, status);
}

// ---- push-back --------------------------------------------------------------

TEST_F(BufferTest, PushBackBeforeAnyTakeFails)
{
    // The refusal uses the code kOutOfMemory although no allocation failed; the text gives the
    // real reason.
    EXPECT_EQ(kOutOfMemory, Buffer().PushBack());
    EXPECT_EQ(OutOfMemoryText("Can't push character back into read buffer.  Buffer has not been read from."),
              TakeErrorText());
}

// A refill replaces the contents of the block, so the "ab" taken before it can no longer be given
// back. What counts is bytes taken since the last refill, not bytes taken at any time.
TEST_F(BufferTest, PushBackRightAfterARefillFails)
{
    Script({{"ab\n", S_OK}, {"\n", S_OK}});
    HRESULT status = E_UNEXPECTED;
    ASSERT_EQ("ab", ReadBytes(10, status));
    // The refill brings only a hidden terminator: nothing has been taken since.
    ASSERT_EQ("", ReadBytes(10, status));
    EXPECT_EQ(kOutOfMemory, Buffer().PushBack());
    EXPECT_EQ(OutOfMemoryText("Can't push character back into read buffer.  Buffer has not been read from."),
              TakeErrorText());
}

// Two characters are taken and two given back, one per call, so the next read gets "abc" from the
// start. The single transport read shows that they came out of the block and were not fetched
// again.
TEST_F(BufferTest, PushBackGivesTheLastByteBack)
{
    Script({{"abc\n", S_OK}});
    char c = 0;
    ASSERT_EQ(M, Buffer().ReadChar(&c));
    ASSERT_EQ(M, Buffer().ReadChar(&c));
    ASSERT_EQ(S_OK, Buffer().PushBack());
    ASSERT_EQ(S_OK, Buffer().PushBack());
    HRESULT status = E_UNEXPECTED;
    EXPECT_EQ("abc", ReadBytes(10, status));
    EXPECT_EQ(S_OK, status);
    EXPECT_EQ(1u, session.readCounts.size());
}

// Taking "ab" already ends the message with S_OK, since just the hidden "\n" is left. PushBack
// must therefore return to before the "b" and not stop at the terminator, and it must leave the
// terminator hidden so that the next read ends with S_OK again.
TEST_F(BufferTest, PushBackAfterTheHiddenTerminatorGivesBackTheByteTaken)
{
    Script({{"ab\n", S_OK}});
    HRESULT status = E_UNEXPECTED;
    ASSERT_EQ("ab", ReadBytes(2, status));
    ASSERT_EQ(S_OK, status);
    ASSERT_EQ(S_OK, Buffer().PushBack());
    EXPECT_EQ("b", ReadBytes(10, status));
    EXPECT_EQ(S_OK, status);
    // Twice in a row: both bytes come back, the terminator stays hidden.
    ASSERT_EQ(S_OK, Buffer().PushBack());
    ASSERT_EQ(S_OK, Buffer().PushBack());
    EXPECT_EQ("ab", ReadBytes(10, status));
    EXPECT_EQ(S_OK, status);
    EXPECT_EQ(1u, session.readCounts.size());
}

// A read terminator changed while a message is buffered applies from the next
// refill: the bytes already visible stay data, even when the new terminator
// matches what is left after a take. The counts stay consistent, so later
// reads and raw reads deliver exactly the bytes of the message.
struct TerminatorChangeCase {
    const char* name;
    std::string before;
    std::string after;
    std::string message;
    std::string rest;  // what a read of 10 gets after "a" and "b"
};

void PrintTo(const TerminatorChangeCase& c, std::ostream* os) { *os << c.name; }

class TerminatorChangeTest : public BufferTest, public ::testing::WithParamInterface<TerminatorChangeCase> {
protected:
    // The order matters: reading "a" triggers the refill and so fixes what is hidden under the old
    // terminator. The change comes next, and "b" is then served from the same block under the new
    // one.
    void ReadUpToTheRest()
    {
        const TerminatorChangeCase& c = GetParam();
        SetReadTerminator(c.before);
        // The second message ends with neither terminator of either case, so it must arrive whole.
        // Counts left wrong by the change would show there.
        Script({{c.message, S_OK}, {"xy", S_OK}});
        HRESULT status = E_UNEXPECTED;
        ASSERT_EQ("a", ReadBytes(1, status));
        SetReadTerminator(c.after);
        ASSERT_EQ("b", ReadBytes(1, status));
        EXPECT_EQ(M, status);
    }
};

TEST_P(TerminatorChangeTest, ReadsKeepTheVisibleBytes)
{
    ReadUpToTheRest();
    HRESULT status = E_UNEXPECTED;
    EXPECT_EQ(GetParam().rest, ReadBytes(10, status));
    EXPECT_EQ(S_OK, status);
    EXPECT_EQ("xy", ReadBytes(10, status));
    EXPECT_EQ(S_OK, status);
}

// The bytes go in one place behind the start, and '#' guards both ends. For unread "c\n", 4 bytes
// are asked for in a buffer of 6, and exactly positions 1 and 2 may change.
TEST_P(TerminatorChangeTest, RawReadsGetTheUnreadBytesAndStayInTheirBuffer)
{
    ReadUpToTheRest();
    // Skips the "a" and "b" already read. The hidden terminator stays part of the expectation
    // because raw reads deliver it.
    const std::string unread = GetParam().message.substr(2);
    std::vector<BYTE> data(unread.size() + 4, '#');
    LONG actual = 0;
    EXPECT_EQ(S_OK, Buffer().ReadRaw(data.data() + 1, LONG(unread.size() + 2), &actual, false));
    EXPECT_EQ(LONG(unread.size()), actual);
    EXPECT_EQ("#" + unread + "###", Bytes(data.data(), LONG(data.size())));
    // The next message is left whole for the next read.
    EXPECT_EQ(S_OK, Buffer().ReadRaw(data.data(), 2, &actual, false));
    EXPECT_EQ(2, actual);
    EXPECT_EQ("xy", Bytes(data.data(), 2));
}

// Added: with no terminator at the refill, all of "ab\n" is visible, so "\n" is still data after
// the change. Lengthened: the refill hid just "\n"; what is left after "ab" equals the new
// terminator "c\n", yet "c" must be delivered and only the "\n" stays hidden.
INSTANTIATE_TEST_SUITE_P(Buffer, TerminatorChangeTest,
                         ::testing::Values(TerminatorChangeCase{"Added", "", "\n", "ab\n", "\n"},
                                           TerminatorChangeCase{"Lengthened", "\n", "c\n", "abc\n", "c"}),
                         [](const ::testing::TestParamInfo<TerminatorChangeCase>& info) {
                             return std::string(info.param.name);
                         });

// ---- raw reads --------------------------------------------------------------

TEST_F(BufferTest, ReadRawDeliversTheHiddenTerminator)
{
    Script({{"ab\n", S_OK}});
    HRESULT status = E_UNEXPECTED;
    ASSERT_EQ("a", ReadBytes(1, status));
    BYTE data[2] = {};
    LONG actual = 0;
    EXPECT_EQ(S_OK, Buffer().ReadRaw(data, 2, &actual, false));
    EXPECT_EQ(2, actual);
    EXPECT_EQ("b\n", Bytes(data, 2));
    EXPECT_EQ(1u, session.readCounts.size());
    // The termination character is switched off and on again although both bytes came from the
    // buffer and no second transport read took place.
    EXPECT_EQ((std::vector<std::string>{"TermChar(0)", "TermChar(1)"}), session.flagCalls);
}

// Two of the five bytes come from the block and the other three straight from the transport, hence
// the request sizes 4096 for the refill and 3 for the rest. The status returned is the one the
// transport gave for that last part.
TEST_F(BufferTest, ReadRawGoesToTheTransportForTheRestAndKeepsItsStatus)
{
    Script({{"ab\n", M}, {"xyz", M}});
    HRESULT status = E_UNEXPECTED;
    ASSERT_EQ("a", ReadBytes(1, status));
    BYTE data[5] = {};
    LONG actual = 0;
    EXPECT_EQ(S_IO_MORE_DATA, Buffer().ReadRaw(data, 5, &actual, false));
    EXPECT_EQ(5, actual);
    EXPECT_EQ("b\nxyz", Bytes(data, 5));
    EXPECT_EQ((std::vector<LONG>{4096, 3}), session.readCounts);
    EXPECT_EQ(IO_TIMEOUT_UNCHANGED, session.readTimeouts.back());
    EXPECT_TRUE(session.termCharEnabled);
}

// A raw read never reaches past the end of the message it took bytes of: the
// transport's next bytes are the instrument's next message. Only a raw read
// that finds nothing of the current message left reads the next one.
struct RawEndCase {
    const char* name;
    std::vector<ReadChunk> chunks;
    // 0 leaves out the Read, so the raw read meets a buffer that has never been filled.
    LONG first;  // bytes read with Read before the raw read
    LONG count;  // bytes the raw read asks for
    HRESULT status;
    std::string raw;   // what the raw read delivered
    std::string next;  // what a read of 10 gets afterwards
};

void PrintTo(const RawEndCase& c, std::ostream* os) { *os << c.name; }

class RawReadAtTheEndTest : public BufferTest, public ::testing::WithParamInterface<RawEndCase> {};

TEST_P(RawReadAtTheEndTest, StopsAtTheEndOfTheMessage)
{
    const RawEndCase& c = GetParam();
    Script(c.chunks);
    HRESULT status = E_UNEXPECTED;
    if (c.first > 0) {
        ASSERT_EQ(c.first, LONG(ReadBytes(c.first, status).size()));
    }
    // One byte more than asked for, so there is a guard even when the raw read fills its whole
    // count.
    std::vector<BYTE> data(static_cast<size_t>(c.count) + 1, '#');
    LONG actual = -1;
    EXPECT_EQ(c.status, Buffer().ReadRaw(data.data(), c.count, &actual, false));
    EXPECT_EQ(c.raw, Bytes(data.data(), actual));
    // The byte just behind the reported count must be untouched: nothing was written that was not
    // counted.
    EXPECT_EQ('#', data[static_cast<size_t>(actual)]);
    EXPECT_EQ(c.next, ReadBytes(10, status));
}

// RestOfAnEndedMessage: after "a", a raw read of 8 gets "b\n" and stops, although "next\n" is
// waiting. AnOpenMessageGoesOn: "b" comes from the block and "cd" from the transport, because the
// message had not ended. PartOfTheRest: "bc" leaves "d" buffered, so the status is more data
// although the transport had already ended the message. NothingLeftReadsTheNextMessage: "ab" is
// used up, so the three bytes "nex" belong to the next message and "t" remains.
const RawEndCase kRawEndCases[] = {
    {"RestOfAnEndedMessage", {{"ab\n", S_OK}, {"next\n", S_OK}}, 1, 8, S_OK, "b\n", "next"},
    {"RestOfAnEndedMessageWithoutTerminator", {{"abcd", S_OK}, {"next", S_OK}}, 2, 4, S_OK, "cd", "next"},
    {"ExactlyTheRest", {{"abcd", S_OK}, {"next", S_OK}}, 2, 2, S_OK, "cd", "next"},
    {"PartOfTheRest", {{"abcd", S_OK}, {"next", S_OK}}, 1, 2, M, "bc", "d"},
    {"AnOpenMessageGoesOn", {{"ab", M}, {"cd", S_OK}, {"next", S_OK}}, 1, 8, S_OK, "bcd", "next"},
    {"NothingLeftReadsTheNextMessage", {{"ab", S_OK}, {"next", S_OK}}, 2, 3, M, "nex", "t"},
    {"AFreshBufferReadsTheNextMessage", {{"next", S_OK}, {"more", S_OK}}, 0, 8, S_OK, "next", "more"},
};

INSTANTIATE_TEST_SUITE_P(Buffer, RawReadAtTheEndTest, ::testing::ValuesIn(kRawEndCases),
                         [](const ::testing::TestParamInfo<RawEndCase>& info) { return std::string(info.param.name); });

TEST_F(BufferTest, ReadRawReportsZeroWhenTheTransportMovesNothing)
{
    session.readLeavesCount = true;
    BYTE data[4] = {};
    // A value the raw read has to overwrite with 0 even though the transport reports no count.
    LONG actual = 99;
    EXPECT_EQ(S_OK, Buffer().ReadRaw(data, 4, &actual, false));
    EXPECT_EQ(0, actual);
}

// The last byte delivered is "z", which went past the block directly to the caller. Stepping back
// in the block would return the older "\n" instead, so the push-back is refused.
TEST_F(BufferTest, AfterARawReadFromTheTransportPushBackHasNothingToGiveBack)
{
    Script({{"ab\n", M}, {"xyz", S_OK}, {"next\n", S_OK}});
    HRESULT status = E_UNEXPECTED;
    ASSERT_EQ("a", ReadBytes(1, status));
    BYTE data[5] = {};
    ASSERT_EQ(S_OK, Buffer().ReadRaw(data, 5, nullptr, false));
    ASSERT_EQ("b\nxyz", Bytes(data, 5));

    EXPECT_EQ(kOutOfMemory, Buffer().PushBack());
    EXPECT_EQ(OutOfMemoryText("Can't push character back into read buffer.  Buffer has not been read from."),
              TakeErrorText());
    EXPECT_EQ("next", ReadBytes(10, status));
    EXPECT_EQ(S_OK, status);
}

TEST_F(BufferTest, ReadRawLeavesTheTerminationCharacterAloneWhenItIsOff)
{
    // The state is asked for first. If the termination character is off, ReadRaw must make no
    // switch at all, or it would leave on what its caller had turned off.
    session.termCharEnabled = false;
    Script({{"abc", S_OK}});
    BYTE data[3] = {};
    EXPECT_EQ(S_OK, Buffer().ReadRaw(data, 3, nullptr, false));
    EXPECT_TRUE(session.flagCalls.empty());
}

TEST_F(BufferTest, ReadRawFailures)
{
    BYTE data[3] = {};
    EXPECT_EQ(kNullPointer, Buffer().ReadRaw(nullptr, 3, nullptr, false));
    EXPECT_EQ(NullPointerText("pBuf"), TakeErrorText());

    // Asking for the state fails first, then switching it off. Both statuses come back unchanged
    // and before any byte is read, as the empty readCounts below confirms.
    session.getTermCharStatus = E_ACCESSDENIED;
    EXPECT_EQ(E_ACCESSDENIED, Buffer().ReadRaw(data, 3, nullptr, false));
    session.getTermCharStatus = S_OK;

    session.setTermCharStatus = E_HANDLE;
    EXPECT_EQ(E_HANDLE, Buffer().ReadRaw(data, 3, nullptr, false));
    session.setTermCharStatus = S_OK;
    EXPECT_TRUE(session.readCounts.empty());

    // A transport failure is returned, nothing is discarded, the
    // termination character is switched on again.
    Script({{"", E_ABORT}});
    // Forgets the switch attempts of the failures above, so that the list below holds this call
    // alone.
    session.flagCalls.clear();
    EXPECT_EQ(E_ABORT, Buffer().ReadRaw(data, 3, nullptr, true));
    EXPECT_EQ(0, session.readToBstrCalls);
    EXPECT_EQ((std::vector<std::string>{"TermChar(0)", "TermChar(1)"}), session.flagCalls);
}

// A failure does not take back delivered bytes: "b\n" from the block and "xy" from the transport
// make 4, reported together with E_ABORT.
TEST_F(BufferTest, ReadRawCountsTheBytesDeliveredAlsoWhenTheTransportFails)
{
    Script({{"ab\n", M}, {"xy", E_ABORT}});
    HRESULT status = E_UNEXPECTED;
    ASSERT_EQ("a", ReadBytes(1, status));
    BYTE data[6] = {};
    LONG actual = -1;
    EXPECT_EQ(E_ABORT, Buffer().ReadRaw(data, 6, &actual, false));
    EXPECT_EQ(4, actual);
    EXPECT_EQ("b\nxy", Bytes(data, 4));

    // A transport that fails without a count: only the buffered bytes.
    Script({{"cd\n", M}, {"", E_ABORT}});
    ASSERT_EQ("c", ReadBytes(1, status));
    // Set only now, because the refill that delivers "c" needs its count. The raw read then counts
    // "d\n" from the block and nothing from the transport.
    session.readLeavesCount = true;
    actual = -1;
    EXPECT_EQ(E_ABORT, Buffer().ReadRaw(data, 6, &actual, false));
    EXPECT_EQ(2, actual);
}

// On an empty buffer the raw read asks the transport for just the two bytes wanted, so "cd" stays
// with the session. Draining takes one call for "cd" and one for "rest", and then the message is
// over.
TEST_F(BufferTest, ReadRawWithDiscardRestDropsTheRestOfTheMessage)
{
    Script({{"abcd", M}, {"rest", S_OK}, {"next\n", S_OK}});
    BYTE data[2] = {};
    LONG actual = 0;
    EXPECT_EQ(S_OK, Buffer().ReadRaw(data, 2, &actual, true));
    EXPECT_EQ("ab", Bytes(data, 2));
    EXPECT_EQ(2, session.readToBstrCalls);
    HRESULT status = E_UNEXPECTED;
    EXPECT_EQ("next", ReadBytes(10, status));
}

// ---- BSTR and SAFEARRAY reads -----------------------------------------------

TEST_F(BufferTest, ReadBstrHoldsTheBytesAsTheyAre)
{
    Script({{"ab\n", S_OK}});
    BSTR text = nullptr;
    EXPECT_EQ(S_OK, Buffer().ReadBstr(&text, 10, false));
    ASSERT_NE(nullptr, text);
    EXPECT_EQ(2u, SysStringByteLen(text));
    // The bytes are stored without conversion. SysStringLen counts two-byte characters, so the two
    // bytes "ab" make one; callers have to use SysStringByteLen for the size.
    EXPECT_EQ(1u, SysStringLen(text));
    EXPECT_EQ("ab", std::string(reinterpret_cast<const char*>(text), 2));
    // The caller owns the string. The other tests leave this to the Bstr wrapper.
    SysFreeString(text);
}

TEST_F(BufferTest, ReadBstrPassesMoreDataOn)
{
    Script({{"abcd", S_OK}});
    Bstr text;
    EXPECT_EQ(S_IO_MORE_DATA, Buffer().ReadBstr(text.Out(), 2, false));
    EXPECT_EQ(2u, SysStringByteLen(text));
}

TEST_F(BufferTest, ReadBstrFailures)
{
    EXPECT_EQ(kNullPointer, Buffer().ReadBstr(nullptr, 2, false));
    EXPECT_EQ(NullPointerText("pbstrBuf"), TakeErrorText());

    Script({{"", E_ABORT}});
    // Any non-null value would do; it is never followed. It proves that the method sets the result
    // to null on failure, so a caller can free it without a check.
    BSTR text = reinterpret_cast<BSTR>(&text);
    EXPECT_EQ(E_ABORT, Buffer().ReadBstr(&text, 2, false));
    EXPECT_EQ(nullptr, text);
}

// Ten elements are asked for and three bytes arrive, so the upper bound has to come down to 2. The
// hidden terminator does not count.
TEST_F(BufferTest, ReadSafeArrayShrinksToTheBytesRead)
{
    Script({{"abc\n", S_OK}});
    SafeArrayPtr psa;
    ASSERT_EQ(S_OK, Buffer().ReadSafeArray(psa.Out(), 10, false));
    ASSERT_TRUE(psa);
    LONG upper = -1;
    ASSERT_EQ(S_OK, SafeArrayGetUBound(psa.get(), 1, &upper));
    EXPECT_EQ(2, upper);
    VARTYPE vt = VT_EMPTY;
    SafeArrayGetVartype(psa.get(), &vt);
    EXPECT_EQ(VT_UI1, vt);
    EXPECT_EQ("abc", Bytes(static_cast<const BYTE*>(psa.get()->pvData), 3));
}

// Unlike ReadBstr, this returns S_OK with "cd" still unread. A caller can take an array of the
// full requested size as the hint that more may follow.
TEST_F(BufferTest, ReadSafeArrayDoesNotPassMoreDataOn)
{
    Script({{"abcd", S_OK}});
    SafeArrayPtr psa;
    EXPECT_EQ(S_OK, Buffer().ReadSafeArray(psa.Out(), 2, false));
    ASSERT_TRUE(psa);
    EXPECT_EQ(2u, psa.get()->rgsabound[0].cElements);
}

TEST_F(BufferTest, ReadSafeArrayFailures)
{
    EXPECT_EQ(kNullPointer, Buffer().ReadSafeArray(nullptr, 2, false));
    EXPECT_EQ(NullPointerText("ppsaBuf"), TakeErrorText());

    Script({{"", E_ABORT}});
    // As with the string, a non-null start value shows that a failed read clears the result.
    SAFEARRAY* psa = reinterpret_cast<SAFEARRAY*>(&psa);
    EXPECT_EQ(E_ABORT, Buffer().ReadSafeArray(&psa, 2, false));
    EXPECT_EQ(nullptr, psa);
}

// ---- writes -----------------------------------------------------------------

TEST_F(BufferTest, WriteWithEndAppendsTheTerminator)
{
    LONG sent = 0;
    EXPECT_EQ(S_OK, Buffer().Write(B("abc"), 3, &sent, true));
    // Counts the caller's bytes; the terminator added behind them is not included.
    EXPECT_EQ(3, sent);
    EXPECT_EQ((std::vector<WriteRecord>{{"abc\n", true}}), session.writes);
    EXPECT_EQ((std::vector<LONG>{IO_TIMEOUT_UNCHANGED}), session.writeTimeouts);
    EXPECT_TRUE(session.flagCalls.empty());
}

TEST_F(BufferTest, WriteWithoutEndWaitsForAFlush)
{
    EXPECT_EQ(S_OK, Buffer().Write(B("abc"), 3, nullptr, false));
    EXPECT_TRUE(session.writes.empty());
    EXPECT_EQ(S_OK, Buffer().Flush(false));
    EXPECT_EQ((std::vector<WriteRecord>{{"abc", false}}), session.writes);
    // A flush without END must keep the transport from marking the last byte, so sending END is
    // switched off around the write and restored afterwards.
    EXPECT_EQ((std::vector<std::string>{"SendEnd(0)", "SendEnd(1)"}), session.flagCalls);
}

TEST_F(BufferTest, FlushWithoutEndLeavesADisabledSendEndAlone)
{
    // With END already off there is nothing to switch, and switching it on afterwards would change
    // the session's setting.
    session.sendEndEnabled = false;
    ASSERT_EQ(S_OK, Buffer().Write(B("abc"), 3, nullptr, false));
    EXPECT_EQ(S_OK, Buffer().Flush(false));
    EXPECT_TRUE(session.flagCalls.empty());
    EXPECT_EQ(1u, session.writes.size());
}

// No message has been started, so even the flush with END sends neither a terminator nor an empty
// write. FilledBufferTest has the opposite case, where bytes went out earlier and the message is
// still open.
TEST_F(BufferTest, FlushOfAnEmptyBufferSendsNothing)
{
    EXPECT_EQ(S_OK, Buffer().Flush(true));
    EXPECT_EQ(S_OK, Buffer().Flush(false));
    EXPECT_TRUE(session.writes.empty());
    EXPECT_TRUE(session.flagCalls.empty());
}

// The end of the pending bytes is compared with the terminator before it is added, so the device
// sees "ab\n" and not "ab\n\n".
TEST_F(BufferTest, PendingBytesEndingWithTheTerminatorGetNoSecondOne)
{
    EXPECT_EQ(S_OK, Buffer().Write(B("ab\n"), 3, nullptr, true));
    EXPECT_EQ((std::vector<WriteRecord>{{"ab\n", true}}), session.writes);
}

// A message whose bytes fill the write buffer goes out in blocks without END
// (END switched off around each); asked for END it is still ended: the END
// flush that finds nothing pending sends the terminator with END, or, when the
// bytes sent ended with the terminator or the terminator is empty, an empty
// write with END. A later END flush finds the message ended and sends nothing.
struct FilledBufferCase {
    const char* name;
    std::string terminator;
    std::string bytes;
    bool sendEnd;  // of the write; else a Flush(true) follows
    std::vector<WriteRecord> writes;
};

void PrintTo(const FilledBufferCase& c, std::ostream* os) { *os << c.name; }

class FilledBufferTest : public BufferTest, public ::testing::WithParamInterface<FilledBufferCase> {};

TEST_P(FilledBufferTest, IsStillEndedWhenEndIsAskedFor)
{
    const FilledBufferCase& c = GetParam();
    ASSERT_EQ(S_OK, Buffer().SetWriteTerminator(c.terminator.data(), LONG(c.terminator.size())));
    // Side 1 is the write side. Four bytes make the data of every case fill whole blocks, which
    // leaves nothing pending when END is asked for.
    ASSERT_EQ(S_OK, Buffer().SetBufferSize(1, 4));
    LONG sent = 0;
    EXPECT_EQ(S_OK, Buffer().Write(B(c.bytes.data()), LONG(c.bytes.size()), &sent, c.sendEnd));
    // The terminator or empty write that follows the blocks is not part of the count.
    EXPECT_EQ(LONG(c.bytes.size()), sent);
    if (!c.sendEnd) {
        EXPECT_EQ(S_OK, Buffer().Flush(true));
    }
    EXPECT_EQ(c.writes, session.writes);
    // A second request for END must change nothing; the recorded writes stay the same.
    EXPECT_EQ(S_OK, Buffer().Flush(true));
    EXPECT_EQ(c.writes, session.writes);
    for (LONG t : session.writeTimeouts) {
        EXPECT_EQ(IO_TIMEOUT_UNCHANGED, t);
    }
}

// TwoBlocks: "abcdefgh" goes out as "abcd" and "efgh", both without END, and "\n" follows with it.
// BytesEndingWithTheTerminator: "abc\n" fills the block and leaves without END; its terminator is
// already with the device, so END travels on an empty write.
INSTANTIATE_TEST_SUITE_P(
    Buffer, FilledBufferTest,
    ::testing::Values(
        FilledBufferCase{"WriteWithEnd", "\n", "abcd", true, {{"abcd", false}, {"\n", true}}},
        FilledBufferCase{"FlushWithEndLater", "\n", "abcd", false, {{"abcd", false}, {"\n", true}}},
        FilledBufferCase{"TwoBlocks", "\n", "abcdefgh", true, {{"abcd", false}, {"efgh", false}, {"\n", true}}},
        FilledBufferCase{"TwoByteTerminator", "\r\n", "abcd", true, {{"abcd", false}, {"\r\n", true}}},
        FilledBufferCase{"BytesEndingWithTheTerminator", "\n", "abc\n", true, {{"abc\n", false}, {"", true}}},
        FilledBufferCase{"EmptyTerminator", "", "abcd", true, {{"abcd", false}, {"", true}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(BufferTest, AnEndWriteOfTheTerminatorThatFallsShortIsReported)
{
    ASSERT_EQ(S_OK, Buffer().SetBufferSize(1, 4));
    ASSERT_EQ(S_OK, Buffer().Write(B("abcd"), 4, nullptr, false));
    session.sentMode = SentMode::Limited;
    session.sentLimit = 0;
    // The block "abcd" has already gone out, so this flush sends nothing but the terminator. The
    // session accepts none of it, hence "0 of 1" in the text.
    EXPECT_EQ(kIoError, Buffer().Flush(true));
    EXPECT_EQ(OLESTR("Korvanix: I/O error: .\r\nFlush of formatted I/O write buffer only successfully sent 0 of ")
                  OLESTR("1 bytes to the device."),
              TakeErrorText());
    session.sentMode = SentMode::All;
    EXPECT_EQ(S_OK, Buffer().Flush(true));
    // The two records are the block and the short attempt itself.
    EXPECT_EQ(2u, session.writes.size()) << "the message counts as ended";
}

// Ten bytes with a capacity of 4: two full blocks leave without END, then "ij" goes out with the
// terminator and END. The count covers all three writes but not the terminator.
TEST_F(BufferTest, AWriteBeyondTheCapacityIsSentInBlocks)
{
    ASSERT_EQ(S_OK, Buffer().SetBufferSize(1, 4));
    LONG sent = 0;
    EXPECT_EQ(S_OK, Buffer().Write(B("abcdefghij"), 10, &sent, true));
    EXPECT_EQ(10, sent);
    EXPECT_EQ((std::vector<WriteRecord>{{"abcd", false}, {"efgh", false}, {"ij\n", true}}), session.writes);
}

TEST_F(BufferTest, AShortWriteIsReportedAndDropsTheRest)
{
    struct Case {
        SentMode mode;
        const char* text;
    };
    // The write is "abc\n", 4 bytes. Limited accepts one of them; Untouched leaves the sent count
    // unwritten, which has to be reported as 0 and not as a leftover number.
    for (const Case& c : {Case{SentMode::Limited, "1 of 4"}, Case{SentMode::Untouched, "0 of 4"}}) {
        session.sentMode = c.mode;
        session.sentLimit = 1;
        LONG sent = -1;
        EXPECT_EQ(kIoError, Buffer().Write(B("abc"), 3, &sent, true));
        // On failure the caller's count is not written, so it must not be read without checking
        // the status.
        EXPECT_EQ(-1, sent);
        EXPECT_EQ(OLESTR("Korvanix: I/O error: .\r\nFlush of formatted I/O write buffer only successfully sent ") +
                      W(c.text) + OLESTR(" bytes to the device."),
                  TakeErrorText());
        session.writes.clear();
        // After a short write the remaining bytes are dropped and the message counts as ended.
        // Sending them later would give the device a fragment.
        EXPECT_EQ(S_OK, Buffer().Flush(true));
        EXPECT_TRUE(session.writes.empty());
    }
}

// Differs from a short write: when the transport itself fails, the bytes stay pending for another
// flush. The retry sends "ab\n" with a single terminator although END was asked for twice.
TEST_F(BufferTest, AFailedTransportWriteKeepsThePendingBytes)
{
    session.writeStatus = E_ABORT;
    EXPECT_EQ(E_ABORT, Buffer().Write(B("ab"), 2, nullptr, true));
    session.writeStatus = S_OK;
    EXPECT_EQ(S_OK, Buffer().Flush(true));
    EXPECT_EQ((std::vector<WriteRecord>{{"ab\n", true}}), session.writes);
}

// The first four of six bytes fill the block and its flush fails, so the write stops before "ef"
// is taken. "abcd" stays pending, and the next flush with END sends it with the terminator. Those
// are 5 bytes in one write, because the terminator has room beyond the capacity of 4.
TEST_F(BufferTest, AFailedBlockFlushEndsTheWriteWithoutEndingTheMessage)
{
    ASSERT_EQ(S_OK, Buffer().SetBufferSize(1, 4));
    session.failingWrites = 1;
    LONG sent = -1;
    EXPECT_EQ(E_FAIL, Buffer().Write(B("abcdef"), 6, &sent, true));
    EXPECT_EQ(-1, sent);
    EXPECT_TRUE(session.writes.empty());
    // The full block waits for the next flush.
    EXPECT_EQ(S_OK, Buffer().Flush(true));
    EXPECT_EQ((std::vector<WriteRecord>{{"abcd\n", true}}), session.writes);
}

TEST_F(BufferTest, SendEndSwitchFailures)
{
    // These two bytes stay pending through both failures below. The state is asked for before
    // anything is switched, so the first failure leaves no entry in flagCalls.
    ASSERT_EQ(S_OK, Buffer().Write(B("ab"), 2, nullptr, false));
    session.getSendEndStatus = E_HANDLE;
    EXPECT_EQ(E_HANDLE, Buffer().Flush(false));
    EXPECT_TRUE(session.writes.empty());
    session.getSendEndStatus = S_OK;

    // Switching off fails: nothing is written and it is switched on again.
    session.setSendEndStatus = E_ACCESSDENIED;
    EXPECT_EQ(E_ACCESSDENIED, Buffer().Flush(false));
    EXPECT_TRUE(session.writes.empty());
    EXPECT_EQ((std::vector<std::string>{"SendEnd(0)", "SendEnd(1)"}), session.flagCalls);
}

TEST_F(BufferTest, CharTextAndBstrWrites)
{
    EXPECT_EQ(S_OK, Buffer().WriteChar('x', false));
    LONG sent = 0;
    EXPECT_EQ(S_OK, Buffer().WriteText("yz", &sent, false));
    EXPECT_EQ(2, sent);
    // Null text counts as empty: success, zero bytes, and what is already pending is left alone.
    EXPECT_EQ(S_OK, Buffer().WriteText(nullptr, &sent, false));
    EXPECT_EQ(0, sent);
    Bstr text(OLESTR("\u00e9!"));
    EXPECT_EQ(S_OK, Buffer().WriteBstr(text, &sent, true));
    // The string is converted to the ANSI code page, where the accented letter takes one byte or
    // two. The count returned is in converted bytes, not in characters of the string.
    const std::string ansi = AnsiText("\xE9!", "\xC3\xA9!");
    EXPECT_EQ(static_cast<LONG>(ansi.size()), sent);
    EXPECT_EQ((std::vector<WriteRecord>{{"xyz" + ansi + "\n", true}}), session.writes);
}

// Refused before anything is added to the message, so no terminator goes out either although END
// was asked for.
TEST_F(BufferTest, WriteWithNullBufferReportsTheParameter)
{
    EXPECT_EQ(kNullPointer, Buffer().Write(nullptr, 2, nullptr, true));
    EXPECT_EQ(NullPointerText("pBuf"), TakeErrorText());
    EXPECT_TRUE(session.writes.empty());
}

// ---- SAFEARRAY writes and checks ----------------------------------------------

SAFEARRAY* MakeVector(VARTYPE vt, LONG lowerBound, ULONG count) { return SafeArrayCreateVector(vt, lowerBound, count); }

SAFEARRAY* MakeMatrix()
{
    // Each pair is element count and lower bound. Both dimensions are zero-based and the elements
    // are bytes, so the number of dimensions is the one thing wrong with this array.
    SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
    return SafeArrayCreate(VT_UI1, 2, bounds);
}

// The returned pointer owns the array. Tests pass get() on, which stays valid as long as their own
// pointer lives.
SafeArrayPtr MakeBytes(const std::string& s)
{
    SafeArrayPtr psa(MakeVector(VT_UI1, 0, ULONG(s.size())));
    std::memcpy(psa.get()->pvData, s.data(), s.size());
    return psa;
}

TEST_F(BufferTest, WriteSafeArraySendsCountBytes)
{
    const SafeArrayPtr psa = MakeBytes("abcd");
    LONG sent = 0;
    EXPECT_EQ(S_OK, Buffer().WriteSafeArray(psa.get(), 3, &sent, true));
    EXPECT_EQ(3, sent);
    EXPECT_EQ((std::vector<WriteRecord>{{"abc\n", true}}), session.writes);
    // A lock taken to reach the data must be released again, since SafeArrayDestroy refuses a
    // locked array.
    EXPECT_EQ(0u, psa.get()->cLocks);
}

TEST_F(BufferTest, WriteSafeArrayRefusesACountOutsideTheArray)
{
    const SafeArrayPtr psa = MakeBytes("abcd");
    // One more than the four elements, and a negative count. The single write recorded at the end
    // shows that neither refusal left bytes pending.
    for (LONG count : {5, -1}) {
        EXPECT_EQ(kInvalidValue, Buffer().WriteSafeArray(psa.get(), count, nullptr, true));
        EXPECT_EQ(InvalidValueText(std::to_string(count), "TestMethod", "count"), TakeErrorText());
    }
    EXPECT_EQ(S_OK, Buffer().WriteSafeArray(psa.get(), 4, nullptr, true));
    EXPECT_EQ((std::vector<WriteRecord>{{"abcd\n", true}}), session.writes);
}

// A byte array of 2^31 elements: its upper bound plus one is beyond the
// 32-bit range, and every count up to it is allowed. The descriptor of a
// four-byte array claims the size; only four bytes are read.
TEST_F(BufferTest, WriteSafeArrayAcceptsCountsOfAnArrayOfTwoGigabytes)
{
    const SafeArrayPtr psa = MakeBytes("abcd");
    // The upper bound becomes 2147483647, the largest LONG. Adding one to it in 32 bits would give
    // a negative size and refuse even a count of 4.
    psa.get()->rgsabound[0].cElements = 0x80000000u;
    LONG sent = 0;
    EXPECT_EQ(S_OK, Buffer().WriteSafeArray(psa.get(), 4, &sent, true));
    EXPECT_EQ(4, sent);
    EXPECT_EQ(kInvalidValue, Buffer().WriteSafeArray(psa.get(), -1, nullptr, true));
    EXPECT_EQ(InvalidValueText("-1", "TestMethod", "count"), TakeErrorText());
    // Put back before the array is destroyed, so the descriptor matches its storage again.
    psa.get()->rgsabound[0].cElements = 4;
    EXPECT_EQ((std::vector<WriteRecord>{{"abcd\n", true}}), session.writes);
    EXPECT_EQ(0u, psa.get()->cLocks);
}

TEST_F(BufferTest, WriteSafeArrayChecksTheArray)
{
    // One-dimensional and zero-based, with 16-bit elements: only the type is wrong.
    const SafeArrayPtr psa(MakeVector(VT_I2, 0, 2));
    EXPECT_EQ(kInvalidValue, Buffer().WriteSafeArray(psa.get(), 2, nullptr, true));
    EXPECT_EQ(InvalidValueText("SAFEARRAY was not of the expected type.", "psa", "<Unknown Value>"), TakeErrorText());
    EXPECT_TRUE(session.writes.empty());
}

struct CheckCase {
    const char* name;
    // Builds a new array for each run; the test takes ownership of it. A function is used so that
    // the table itself holds no arrays.
    std::function<SAFEARRAY*()> make;
    // VT_NULL stands for any element type.
    VARTYPE expected;
    HRESULT withReporter;
    std::string text;  // the value of message 8, or the parameter of message 22
    // Without a reporter the same problem comes back as a plain COM code, E_POINTER or
    // E_INVALIDARG, and no text is recorded.
    HRESULT withoutReporter;
};

void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class CheckSafeArrayTest : public ScriptedSessionTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CheckSafeArrayTest, ReportsTheFirstProblem)
{
    const CheckCase& c = GetParam();
    // Frees the array at the end of the test whatever the check says; a null array is fine here
    // too.
    const SafeArrayPtr owned(c.make());
    SAFEARRAY* psa = owned.get();
    EXPECT_EQ(c.withReporter, CheckSafeArrayArgument(&reporter, psa, c.expected));
    if (c.withReporter == kNullPointer) {
        EXPECT_EQ(NullPointerText(c.text), TakeErrorText());
    } else if (c.withReporter == kInvalidValue) {
        EXPECT_EQ(InvalidValueText(c.text, "psa", "<Unknown Value>"), TakeErrorText());
    } else {
        EXPECT_EQ(OLESTR(""), TakeErrorText());
    }
    // The text was emptied by the branch above, so anything found now would come from this second
    // call.
    EXPECT_EQ(c.withoutReporter, CheckSafeArrayArgument(nullptr, psa, c.expected));
    EXPECT_EQ(OLESTR(""), TakeErrorText());
}

// The two VT_NULL rows mark the limits of that value: a vector of doubles passes, but the matrix
// is still refused, because only the element type is waived and not the shape.
INSTANTIATE_TEST_SUITE_P(
    Buffer, CheckSafeArrayTest,
    ::testing::Values(CheckCase{"Null", [] { return nullptr; }, VT_UI1, kNullPointer, "SAFEARRAY is NULL.", E_POINTER},
                      CheckCase{"TwoDimensions", MakeMatrix, VT_UI1, kInvalidValue, "SAFEARRAY is not one-dimensional.",
                                E_INVALIDARG},
                      CheckCase{"TwoDimensionsAnyType", MakeMatrix, VT_NULL, kInvalidValue,
                                "SAFEARRAY is not one-dimensional.", E_INVALIDARG},
                      CheckCase{"LowerBoundOne", [] { return MakeVector(VT_UI1, 1, 2); }, VT_UI1, kInvalidValue,
                                "SAFEARRAY is not zero-based.", E_INVALIDARG},
                      CheckCase{"WrongType", [] { return MakeVector(VT_I2, 0, 2); }, VT_UI1, kInvalidValue,
                                "SAFEARRAY was not of the expected type.", E_INVALIDARG},
                      CheckCase{"AnyType", [] { return MakeVector(VT_R8, 0, 2); }, VT_NULL, S_OK, "", S_OK},
                      CheckCase{"ExpectedType", [] { return MakeVector(VT_UI1, 0, 2); }, VT_UI1, S_OK, "", S_OK}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

// ---- discarding and sizes ---------------------------------------------------

TEST_F(BufferTest, DiscardInputAfterTheEndOfTheMessageLeavesTheTransportAlone)
{
    // The transport has ended this message, so "cd" only has to be dropped from the block.
    // Draining at this point would swallow the instrument's next message.
    Script({{"abcd", S_OK}});
    HRESULT status = E_UNEXPECTED;
    ASSERT_EQ("ab", ReadBytes(2, status));
    EXPECT_EQ(S_OK, Buffer().DiscardInput());
    EXPECT_EQ(0, session.readToBstrCalls);
    // The rest of the message is gone.
    Script({{"next\n", S_OK}});
    EXPECT_EQ("next", ReadBytes(10, status));
}

// The buffered "b" is dropped and the open message is read to its end, with one call for "cd" and
// one for "ef".
TEST_F(BufferTest, DiscardInputDrainsAnOpenMessage)
{
    Script({{"ab", M}, {"cd", M}, {"ef", S_OK}});
    HRESULT status = E_UNEXPECTED;
    ASSERT_EQ("a", ReadBytes(1, status));
    EXPECT_EQ(S_OK, Buffer().DiscardInput());
    EXPECT_EQ(2, session.readToBstrCalls);
    EXPECT_EQ(IO_TIMEOUT_UNCHANGED, session.readTimeouts.back());
}

// The failure is returned, but "b" must not survive it, or it would be put in front of "next".
TEST_F(BufferTest, DiscardInputReturnsATransportFailureAndStillEmptiesTheBuffer)
{
    Script({{"ab", M}, {"", E_ABORT}, {"next\n", S_OK}});
    HRESULT status = E_UNEXPECTED;
    ASSERT_EQ("a", ReadBytes(1, status));
    EXPECT_EQ(E_ABORT, Buffer().DiscardInput());
    EXPECT_EQ("next", ReadBytes(10, status));
}

TEST_F(BufferTest, SetBufferSizeSides)
{
    struct Case {
        LONG which;
        LONG read;
        LONG write;
    };
    // 0 selects the read side, 1 the write side and 2 both. Other values change nothing and still
    // succeed. Open gives each case a buffer with both capacities back at 4096.
    for (const Case& c :
         {Case{0, 16, 4096}, Case{1, 4096, 16}, Case{2, 16, 16}, Case{3, 4096, 4096}, Case{-1, 4096, 4096}}) {
        SCOPED_TRACE(c.which);
        ASSERT_EQ(S_OK, Open());
        EXPECT_EQ(S_OK, Buffer().SetBufferSize(c.which, 16));
        LONG read = 0;
        LONG write = 0;
        EXPECT_EQ(S_OK, Buffer().GetReadCapacity(&read));
        EXPECT_EQ(S_OK, Buffer().GetWriteCapacity(&write));
        EXPECT_EQ(c.read, read);
        EXPECT_EQ(c.write, write);
    }
    // A null result pointer gives a bare E_POINTER here.
    EXPECT_EQ(E_POINTER, Buffer().GetReadCapacity(nullptr));
    EXPECT_EQ(E_POINTER, Buffer().GetWriteCapacity(nullptr));
}

TEST_F(BufferTest, SetBufferSizeRefusesSizesBelowOne)
{
    // The size is checked before either side is changed, so a refused call leaves both blocks in
    // use.
    for (LONG size : {0, -4}) {
        EXPECT_EQ(E_INVALIDARG, Buffer().SetBufferSize(2, size));
    }
    LONG write = 0;
    Buffer().GetWriteCapacity(&write);
    EXPECT_EQ(4096, write);
    // Any other side is still nothing to do.
    EXPECT_EQ(S_OK, Buffer().SetBufferSize(5, 0));
}

TEST_F(BufferTest, SetBufferSizeSendsPendingOutputWithEnd)
{
    ASSERT_EQ(S_OK, Buffer().Write(B("ab"), 2, nullptr, false));
    // Resizing the write side ends the message that is pending: terminator and END go out with it.
    // A caller in the middle of a message cannot continue it afterwards.
    EXPECT_EQ(S_OK, Buffer().SetBufferSize(1, 8));
    EXPECT_EQ((std::vector<WriteRecord>{{"ab\n", true}}), session.writes);
}

TEST_F(BufferTest, SetBufferSizeDropsUnreadInput)
{
    Script({{"abcd", S_OK}, {"next\n", S_OK}});
    HRESULT status = E_UNEXPECTED;
    ASSERT_EQ("ab", ReadBytes(2, status));
    // Resizing the read side throws "cd" away. The message had already ended at the transport, so
    // the next read starts with "next".
    EXPECT_EQ(S_OK, Buffer().SetBufferSize(0, 8));
    EXPECT_EQ("next", ReadBytes(10, status));
}

TEST_F(BufferTest, ByteOrderFlag)
{
    // Big-endian is the setting a new buffer starts with.
    EXPECT_TRUE(Buffer().GetBigEndian());
    Buffer().SetBigEndian(false);
    EXPECT_FALSE(Buffer().GetBigEndian());
}

// ---- allocation failures ----------------------------------------------------

class AllocationTest : public BufferTest {
protected:
    void SetUp() override
    {
        BufferTest::SetUp();
        // A second buffer on the same session and reporter as Buffer(), but with its storage from
        // the scripted allocator. Tests here act on this one, so the session's records are theirs
        // alone.
        own = std::make_unique<CInstrBuffer>(&session, &reporter, "\n", 1, "\n", 1, &allocator);
    }
    std::string ReadOwn(LONG count, HRESULT& status)
    {
        std::vector<BYTE> data(size_t(count) + 1);
        LONG actual = 0;
        status = own->Read(data.data(), count, &actual, false);
        return Bytes(data.data(), actual);
    }

    // Declared before own, so it is destroyed after it and is still there when the buffer gives
    // its storage back.
    ScriptedAllocator allocator;
    std::unique_ptr<CInstrBuffer> own;
};

TEST_F(AllocationTest, AFailedWriteCapacityChangeKeepsTheOldBlock)
{
    // From the next request on, allocations fail until Heal is called.
    allocator.FailFromNext();
    EXPECT_EQ(kOutOfMemory, own->SetBufferSize(1, 8));
    EXPECT_EQ(OutOfMemoryText("Couldn't allocate formatted I/O write buffer with a capacity of 8 bytes."),
              TakeErrorText());
    allocator.Heal();
    LONG write = 0;
    own->GetWriteCapacity(&write);
    EXPECT_EQ(4096, write);
    // One byte more than the old capacity: the first write carries 4096 bytes and the second "x"
    // with the terminator. That shows the old block is still in use at its full size.
    const std::string big(4097, 'x');
    EXPECT_EQ(S_OK, own->Write(B(big.c_str()), 4097, nullptr, true));
    ASSERT_EQ(2u, session.writes.size());
    EXPECT_EQ(4096u, session.writes[0].bytes.size());
    EXPECT_EQ("x\n", session.writes[1].bytes);
}

TEST_F(AllocationTest, AFailedReadCapacityChangeKeepsTheOldBlock)
{
    allocator.FailFromNext();
    EXPECT_EQ(kOutOfMemory, own->SetBufferSize(0, 8));
    EXPECT_EQ(OutOfMemoryText("Couldn't allocate formatted I/O read buffer with a capacity of 8 bytes."),
              TakeErrorText());
    allocator.Heal();
    LONG read = 0;
    own->GetReadCapacity(&read);
    EXPECT_EQ(4096, read);
    Script({{"abc\n", S_OK}});
    HRESULT status = E_UNEXPECTED;
    EXPECT_EQ("abc", ReadOwn(10, status));
    // The refill asks for the old capacity, not for the 8 bytes that could not be had.
    EXPECT_EQ((std::vector<LONG>{4096}), session.readCounts);
}

TEST_F(AllocationTest, AFailedWriteTerminatorChangeKeepsTheOldTerminator)
{
    ASSERT_EQ(S_OK, own->Write(B("ab"), 2, nullptr, false));
    allocator.FailFromNext();
    // The block has to hold the terminator behind the data, so a longer one needs a new block. If
    // that fails, the old terminator and the pending "ab" must both stay, as the flush below
    // shows.
    EXPECT_EQ(kOutOfMemory, own->SetWriteTerminator("\r\n", 2));
    EXPECT_EQ(OutOfMemoryText("Couldn't allocate formatted I/O write buffer with a capacity of 4096 bytes."),
              TakeErrorText());
    allocator.Heal();
    EXPECT_EQ(S_OK, own->Flush(true));
    EXPECT_EQ((std::vector<WriteRecord>{{"ab\n", true}}), session.writes);
}

TEST_F(AllocationTest, AWriteTerminatorChangeKeepsThePendingBytes)
{
    ASSERT_EQ(S_OK, own->SetBufferSize(1, 4));
    ASSERT_EQ(S_OK, own->Write(B("abc"), 3, nullptr, false));
    // Three pending bytes and four of terminator make 7, more than the capacity of 4. The new
    // block must therefore hold capacity plus terminator, and the pending bytes have to be copied
    // into it.
    ASSERT_EQ(S_OK, own->SetWriteTerminator("\r\n\r\n", 4));
    EXPECT_EQ(S_OK, own->Flush(true));
    // A full block (its flush failed) still has room for the longer terminator.
    session.failingWrites = 1;
    // Now the block is completely full, and the flush below needs 8 bytes in a single write.
    EXPECT_EQ(E_FAIL, own->Write(B("wxyz"), 4, nullptr, false));
    EXPECT_EQ(S_OK, own->Flush(true));
    EXPECT_EQ((std::vector<WriteRecord>{{"abc\r\n\r\n", true}, {"wxyz\r\n\r\n", true}}), session.writes);
}

TEST_F(AllocationTest, ReadBstrTemporaryFailure)
{
    // The temporary storage is requested before the transport is read, so a failure here costs no
    // bytes of the message.
    allocator.FailFromNext();
    BSTR text = reinterpret_cast<BSTR>(&text);
    EXPECT_EQ(kOutOfMemory, own->ReadBstr(&text, 4, false));
    EXPECT_EQ(nullptr, text);
    EXPECT_EQ(OutOfMemoryText("Could not allocate BSTR memory for Read."), TakeErrorText());
    EXPECT_TRUE(session.readCounts.empty());
}

// A constructor cannot return a status, so the failure shows in the reporter and in a capacity of
// 0. Read and Write then refuse with the size they lack, while Flush and DiscardInput succeed
// because there is nothing to send or drop.
TEST_F(AllocationTest, ASideWithoutStorageIsReportedAndNeverTouched)
{
    allocator.FailFromNext();
    CInstrBuffer empty(&session, &reporter, "\n", 1, "\n", 1, &allocator);
    EXPECT_EQ(OutOfMemoryText("Couldn't allocate formatted I/O write buffer with a capacity of 4096 bytes."),
              TakeErrorText());
    LONG capacity = -1;
    empty.GetReadCapacity(&capacity);
    EXPECT_EQ(0, capacity);

    BYTE data[4];
    EXPECT_EQ(kOutOfMemory, empty.Read(data, 4, nullptr, false));
    EXPECT_EQ(OutOfMemoryText("Couldn't allocate formatted I/O read buffer with a capacity of 4096 bytes."),
              TakeErrorText());
    EXPECT_EQ(kOutOfMemory, empty.Write(B("ab"), 2, nullptr, true));
    EXPECT_EQ(OutOfMemoryText("Couldn't allocate formatted I/O write buffer with a capacity of 4096 bytes."),
              TakeErrorText());
    EXPECT_EQ(S_OK, empty.Flush(true));
    EXPECT_EQ(S_OK, empty.DiscardInput());
    // The terminator is kept even without a block to put it in: the write after the recovery ends
    // with "\r\n".
    EXPECT_EQ(S_OK, empty.SetWriteTerminator("\r\n", 2));
    EXPECT_TRUE(session.readCounts.empty());
    EXPECT_TRUE(session.writes.empty());

    // Storage can still be had later.
    allocator.Heal();
    // Sizing both sides is what brings the storage back, after which the buffer works as usual.
    EXPECT_EQ(S_OK, empty.SetBufferSize(2, 16));
    EXPECT_EQ(S_OK, empty.Write(B("ab"), 2, nullptr, true));
    EXPECT_EQ((std::vector<WriteRecord>{{"ab\r\n", true}}), session.writes);
}

}  // namespace
}  // namespace kvx::testing::instr_buffer_test
