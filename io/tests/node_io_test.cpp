// The node's instrument I/O: the prefix command writers and the convenience
// forms, over a scripted session.
#include <string>
#include <vector>

#include "framework/tests/test_driver.h"
#include "io/tests/read_fixture.h"
#include "platform/safearray.h"
#include "testing/messages.h"
#include "testing/test_support.h"

namespace kvx::testing {
namespace {

using namespace std::string_literals;

// A scripted session whose status byte is chosen by the test, so that the driver's widening of it
// can be checked with a negative value.
class NodeSession : public ScriptedSession {
public:
    SHORT statusByte = 0;
    HRESULT ReadStatusByte(SHORT* value) override
    {
        *value = statusByte;
        return S_OK;
    }
};

// Joins a driver to a scripted session: what the driver sends is collected in session.writes, and
// what it reads comes from session.reads. Tests set the command with Prefix and the replies with
// Script, then call the driver and compare.
class NodeIoTest : public ::testing::Test {
protected:
    // A fatal failure in here keeps the test body from running, so tests may use driver without
    // checking it.
    void SetUp() override
    {
        (void)TakeErrorText();
        driver = TestDriver::Create();
        ASSERT_NE(nullptr, driver);
        ASSERT_EQ(S_OK, session.Open(OLESTR("TEST::INSTR"), &poller, &reporter, &formatter));
        // Without this pointer the driver's I/O calls return kNotConnected.
        driver->ioSession = &session;
    }
    // Sets the replies for the next calls. A chunk with S_OK ends its message; one with M is
    // continued by the chunk after it.
    void Script(std::vector<ReadChunk> chunks)
    {
        (void)session.Buffer()->DiscardInput();
        // Assigning drops chunks that an earlier script left unread, as the discard above does for
        // bytes already buffered. Without both, old input would come before the new reply. The
        // recorded writes are kept.
        session.reads.assign(chunks.begin(), chunks.end());
    }
    void Prefix(const OLECHAR* prefix, const OLECHAR* response = OLESTR(""))
    {
        driver->commandPrefixes_ = {prefix};
        // QueryfPrefix reads its response by this string; the other prefix calls in these tests do
        // without it.
        driver->secondStrings_ = {response};
    }

    // The order of these members matters. They are destroyed in reverse: the driver first, then
    // the session it points to, then the formatter, poller and reporter that the session was
    // opened with, and last the context that the reporter uses.
    ScriptedCallContext context;
    CKorvanixErrorReporter reporter{CLSID_Korvanix, &context};
    ScriptedPoller poller;
    TestEnumFormatter formatter;
    NodeSession session;
    std::unique_ptr<TestDriver> driver;
};

// ---- prefix writers and queries ----------------------------------------------------

TEST_F(NodeIoTest, PrefixWriters)
{
    // The %d is a directive for the two Printf forms but plain text for WritePrefix, which sends
    // it unchanged.
    Prefix(OLESTR("VOLT %d"));
    // The leading 0 is not a value for the format: the 5 fills %d and the command is VOLT 5. The
    // newline is added by the call.
    EXPECT_EQ(S_OK, driver->PrintfPrefix(0, 5));
    EXPECT_EQ(S_OK, driver->PrintfPrefixUnchecked(0, 6));
    EXPECT_EQ((std::vector<WriteRecord>{{"VOLT 5\n", true}, {"VOLT 6\n", true}}), session.writes);
    session.writes.clear();
    EXPECT_EQ(S_OK, driver->WritePrefix());
    EXPECT_EQ(S_OK, driver->WritePrefixUnchecked());
    EXPECT_EQ((std::vector<WriteRecord>{{"VOLT %d\n", true}, {"VOLT %d\n", true}}), session.writes);
}

TEST_F(NodeIoTest, WithoutPrefixesThePrefixIsEmpty)
{
    EXPECT_EQ(S_OK, driver->PrintfUnchecked(OLESTR("A"), 0));
    EXPECT_EQ(S_OK, driver->WriteString(WString(OLESTR("B")), false, IO_TIMEOUT_UNCHANGED));
    // An empty prefix writes nothing, not even a newline, so three calls leave two records.
    EXPECT_EQ(S_OK, driver->WritePrefix());
    EXPECT_EQ((std::vector<WriteRecord>{{"A\n", true}, {"B\n", true}}), session.writes);
}

TEST_F(NodeIoTest, QueryfPrefixWritesTheValuesAndReadsTheResponseFormat)
{
    Prefix(OLESTR("FREQ? %d"), OLESTR("%lf"));
    Script({{"1.5\n", S_OK}});
    double value = 0;
    // One argument list serves both halves: the 2 fills the %d of the command, then &value takes
    // the %lf of the response. The 300 before them is the timeout.
    EXPECT_EQ(S_OK, driver->QueryfPrefix(300, 2, &value));
    EXPECT_EQ(1.5, value);
    EXPECT_EQ((std::vector<WriteRecord>{{"FREQ? 2\n", true}}), session.writes);
    EXPECT_EQ((std::vector<LONG>{300}), session.timeoutsInEffect);
}

TEST_F(NodeIoTest, PrefixQueries)
{
    Prefix(OLESTR("COUN?"));
    // The number ends at the comma, so the count is 12 although more digits follow in this chunk
    // and the next.
    Script({{"12,3", M}, {"4", S_OK}, {"next", S_OK}});
    LONG count = 0;
    EXPECT_EQ(S_OK, driver->QueryPrefixNumber(&count, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(12, count);
    Script({{"txt\n", S_OK}});
    Bstr text;
    EXPECT_EQ(S_OK, driver->QueryPrefixString(text.Out(), IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(WString(OLESTR("txt")), text.Str());
    EXPECT_EQ((std::vector<WriteRecord>{{"COUN?\n", true}, {"COUN?\n", true}}), session.writes);
}

struct BooleanRow {
    const char* name;
    std::string reply;
    HRESULT hr;
    // Holds for failing rows too: there the query is expected to store 0 and not leave the
    // caller's value alone.
    SHORT value;
};

// The number and the name together give the value, with blanks around them ignored: "1, ON"
// becomes -1, the VARIANT_BOOL value for true. A lone 1 is refused.
const BooleanRow kBooleans[] = {
    {"On", "1, ON\n", S_OK, -1},
    {"OffWithBlanks", "  0, OFF \n", S_OK, 0},
    {"OneAlone", "1\n", kUnexpectedResponse, 0},
    {"Other", "maybe\n", kUnexpectedResponse, 0},
};

// GoogleTest finds this by argument-dependent lookup and shows the row's name in a failure instead
// of the raw bytes of the struct.
void PrintTo(const BooleanRow& row, std::ostream* os) { *os << row.name; }

class NodeBooleanTest : public NodeIoTest, public ::testing::WithParamInterface<BooleanRow> {};

TEST_P(NodeBooleanTest, ReadsTheVariantBoolNames)
{
    Prefix(OLESTR("OUTP?"));
    Script({{GetParam().reply, S_OK}});
    // 99 matches no row, so a query that stores nothing is caught even where it fails.
    SHORT value = 99;
    EXPECT_EQ(GetParam().hr, driver->QueryPrefixBoolean(&value, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(GetParam().value, value);
}

INSTANTIATE_TEST_SUITE_P(Replies, NodeBooleanTest, ::testing::ValuesIn(kBooleans),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NodeIoTest, BooleanReportNamesTheResponse)
{
    Prefix(OLESTR("OUTP?"));
    Script({{"maybe\n", S_OK}});
    SHORT value = 0;
    EXPECT_EQ(kUnexpectedResponse, driver->QueryPrefixBoolean(&value, IO_TIMEOUT_UNCHANGED));
    const std::string text = TakeThreadError().description;
    // The message quotes the reply without its newline. Streaming the text shows what was reported
    // when the search fails.
    EXPECT_NE(std::string::npos, text.find("received unrecognized string 'maybe'.")) << text;
    EXPECT_EQ(E_POINTER, driver->QueryPrefixBoolean(nullptr, IO_TIMEOUT_UNCHANGED));
}

// ---- formatted writes and queries ------------------------------------------------------

TEST_F(NodeIoTest, PrintfEndsTheMessage)
{
    EXPECT_EQ(S_OK, driver->Printf(OLESTR("A %d"), 1));
    EXPECT_EQ(S_OK, driver->PrintfUnchecked(OLESTR("B %s"), "x"));
    EXPECT_EQ((std::vector<WriteRecord>{{"A 1\n", true}, {"B x\n", true}}), session.writes);
}

TEST_F(NodeIoTest, QueryStringSendsTheCommandAsItIs)
{
    Script({{"abcdef\n", S_OK}});
    WString response;
    // The width counts the text's terminator as a character array would.
    EXPECT_EQ(S_OK, driver->QueryString(OLESTR("DISP '50%d%'"), &response, 4, 400));
    // A width of 4 leaves room for three characters, so abcdef is cut to abc.
    EXPECT_EQ(WString(OLESTR("abc")), response);
    // The command is not treated as a format, so its percent signs arrive unchanged.
    EXPECT_EQ((std::vector<WriteRecord>{{"DISP '50%d%'\n", true}}), session.writes);
    EXPECT_EQ((std::vector<LONG>{400}), session.timeoutsInEffect);
}

TEST_F(NodeIoTest, QueryNumberFlushes)
{
    Script({{"2.5,9", M}, {"9", S_OK}, {"next", S_OK}});
    double value = 0;
    EXPECT_EQ(S_OK, driver->QueryNumber(OLESTR("MEAS?"), &value, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(2.5, value);
    // Only "next" is left: the query read on through the chunk that ended its own message and
    // stopped there. Stopping right after 2.5 would leave two chunks.
    EXPECT_EQ((std::deque<ReadChunk>::size_type{1}), session.reads.size());
}

TEST_F(NodeIoTest, PrintfThenRead)
{
    Script({{"3.5\n", S_OK}});
    float value = 0;
    // The destination stands before the values of the format, so the 2 fills %d.
    EXPECT_EQ(S_OK, driver->PrintfReadNumber(OLESTR("MEAS%d?"), &value, 2));
    EXPECT_EQ(3.5f, value);
    Script({{"hello\n", S_OK}});
    WString text;
    // A width of 0 sets no limit, so hello arrives whole; the 7 fills %d.
    EXPECT_EQ(S_OK, driver->PrintfReadString(OLESTR("NAME? %d"), &text, 0, 7));
    EXPECT_EQ(WString(OLESTR("hello")), text);
    EXPECT_EQ((std::vector<WriteRecord>{{"MEAS2?\n", true}, {"NAME? 7\n", true}}), session.writes);
}

// ---- strings, bytes, numbers ---------------------------------------------------------------

TEST_F(NodeIoTest, ReadStringWithoutTerminationKeepsTheTerminator)
{
    Script({{"ab\n", S_OK}});
    WString text;
    EXPECT_EQ(S_OK, driver->ReadString(&text, 0, IO_TIMEOUT_UNCHANGED, false));
    EXPECT_EQ(WString(OLESTR("ab\n")), text);
    // The session's termination must still be in place after a read that ignored it, or later
    // reads would change their behaviour.
    EXPECT_EQ(WString(OLESTR("\n")), session.GetReadTermination());
    Script({{"ab\n", S_OK}});
    EXPECT_EQ(S_OK, driver->ReadString(&text, 0, IO_TIMEOUT_UNCHANGED, true));
    EXPECT_EQ(WString(OLESTR("ab")), text);
}

TEST_F(NodeIoTest, WritesEndTheMessage)
{
    const BYTE bytes[] = {'x', 'y'};
    LONG sent = 0;
    EXPECT_EQ(S_OK, driver->WriteBytes(bytes, 2, &sent, IO_TIMEOUT_UNCHANGED));
    // The count covers the caller's two bytes, not the newline that ended the message.
    EXPECT_EQ(2, sent);
    EXPECT_EQ(S_OK, driver->WriteString(WString(OLESTR("s")), IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(S_OK, driver->WriteStringUnchecked(WString(OLESTR("u")), IO_TIMEOUT_UNCHANGED));
    // With false the message stays open, and the number written next joins it: n and 4 leave as
    // the single record n4.
    EXPECT_EQ(S_OK, driver->WriteString(WString(OLESTR("n")), false, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(S_OK, driver->WriteNumber(LONG{4}, true, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ((std::vector<WriteRecord>{{"xy\n", true}, {"s\n", true}, {"u\n", true}, {"n4\n", true}}), session.writes);
}

TEST_F(NodeIoTest, WriteNumberOfAVariantByItsType)
{
    Variant value;
    value.get().vt = VT_R4;
    value.get().fltVal = 1.5f;
    EXPECT_EQ(S_OK, driver->WriteNumber(value.get(), 0, true, IO_TIMEOUT_UNCHANGED));
    value.get().vt = VT_I2;
    value.get().iVal = -3;
    EXPECT_EQ(S_OK, driver->WriteNumber(value.get(), 0, true, IO_TIMEOUT_UNCHANGED));
    // Only the type tag changes. VT_DATE is refused before anything is written, so the records
    // stay at two.
    value.get().vt = VT_DATE;
    EXPECT_EQ(E_INVALIDARG, driver->WriteNumber(value.get(), 0, true, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ((std::vector<WriteRecord>{{"1.500000\n", true}, {"-3\n", true}}), session.writes);
}

TEST_F(NodeIoTest, ReadNumberIntoAVariant)
{
    Script({{"2.5\n", S_OK}});
    Variant value;
    value.get().vt = VT_BSTR;
    // The variant starts with a string of its own to show that the read replaces both its type and
    // its content.
    value.get().bstrVal = SysAllocString(OLESTR("old"));
    EXPECT_EQ(S_OK, driver->ReadNumber(0, &value, true, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(VT_R8, value.get().vt);
    EXPECT_EQ(2.5, value.get().dblVal);
    Script({{"2.5\n", S_OK}});
    EXPECT_EQ(E_POINTER, driver->ReadNumber(0, nullptr, true, IO_TIMEOUT_UNCHANGED));
}

// ---- lists and blocks ----------------------------------------------------------------------------

TEST_F(NodeIoTest, WriteListOfAVariantFollowsAReference)
{
    const LONG longs[] = {1, 2};
    SAFEARRAY* array = NewVector(VT_I4, longs, 2);
    // owned frees the array at the end of the test. byValue only borrows it, so VariantClear on
    // byValue would free it a second time.
    SafeArrayPtr owned(array);
    VARIANT byValue;
    VariantInit(&byValue);
    byValue.vt = VT_ARRAY | VT_I4;
    byValue.parray = array;
    VARIANT byReference;
    VariantInit(&byReference);
    byReference.vt = VT_ARRAY | VT_I4 | VT_BYREF;
    // A reference holds the address of the array pointer, not the pointer itself, so array must
    // stay in scope while byReference is used.
    byReference.byref = &array;
    EXPECT_EQ(S_OK, driver->WriteList(byValue, 0, OLESTR(","), true, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(S_OK, driver->WriteList(byReference, 0, OLESTR(";"), true, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(S_OK, driver->WriteCommandBinaryBlock(OLESTR("B "), byValue, true, IO_TIMEOUT_UNCHANGED));
    VARIANT none;
    VariantInit(&none);
    EXPECT_EQ(E_INVALIDARG, driver->WriteList(none, 0, OLESTR(","), true, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(E_INVALIDARG, driver->WriteCommandBinaryBlock(OLESTR("B "), none, true, IO_TIMEOUT_UNCHANGED));
    // Two LONGs make 8 data bytes, hence the header #18: one length digit, then the length. The s
    // suffix keeps the zero bytes, at which a plain literal would end. The two refused calls add
    // nothing.
    EXPECT_EQ("1,2\n1;2\nB #18\0\0\0\1\0\0\0\2\n"s, session.AllWritten());
}

TEST_F(NodeIoTest, PointerListsAndBlocks)
{
    const double doubles[] = {0.5, 2};
    const SHORT shorts[] = {1};
    EXPECT_EQ(S_OK, driver->WriteList(doubles, 2, OLESTR(","), true, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(S_OK, driver->WriteCommandBinaryBlock(OLESTR("S"), shorts, 1, true, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ("0.500000,2.000000\nS#12\0\1\n"s, session.AllWritten());
    Script({{"4,5,6\n", S_OK}});
    LONG longs[3] = {};
    LONG actual = 0;
    // The 3 is the room in longs; actual returns how many elements were stored.
    EXPECT_EQ(S_OK, driver->ReadList(longs, 3, &actual, OLESTR(","), IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(3, actual);
    EXPECT_EQ(6, longs[2]);
    Script({{"#12\1\2"s, S_OK}});
    BYTE bytes[2] = {};
    EXPECT_EQ(S_OK, driver->ReadBinaryBlock(bytes, 2, &actual, false, true, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(2, bytes[1]);
}

TEST_F(NodeIoTest, ReadListByVartypeIntoAVariant)
{
    Script({{"1,2\n", S_OK}});
    VARIANT values;
    VariantInit(&values);
    EXPECT_EQ(S_OK, driver->ReadList(VT_I4, OLESTR(","), &values, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(VT_ARRAY | VT_I4, values.vt);
    // -1 is the upper bound of an empty vector, so neither an empty array nor a failed call can
    // pass for the expected 1, which means two elements.
    LONG upper = -1;
    SafeArrayGetUBound(values.parray, 1, &upper);
    EXPECT_EQ(1, upper);
    VariantClear(&values);
    Script({{"#14\0\0\0\7"s, S_OK}});
    EXPECT_EQ(S_OK, driver->ReadBinaryBlock(VT_I4, &values, false, true, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(VT_ARRAY | VT_I4, values.vt);
    VariantClear(&values);
}

TEST_F(NodeIoTest, VartypesWithoutAnElementTypeAreRefusedBeforeReading)
{
    // A reply is ready, so the empty readCounts below shows that the types were refused before the
    // transport was asked.
    Script({{"1\n", S_OK}});
    SafeArrayPtr array;
    VARIANT values;
    VariantInit(&values);
    EXPECT_EQ(E_INVALIDARG, driver->ReadList(VT_DATE, OLESTR(","), array.Out(), IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(E_INVALIDARG, driver->ReadList(VT_I8, OLESTR(","), &values, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(E_INVALIDARG, driver->ReadBinaryBlock(VT_BSTR, array.Out(), false, true, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(VT_EMPTY, values.vt);
    EXPECT_TRUE(session.readCounts.empty());
    Script({{"a,b\n", S_OK}});
    // VT_BSTR was refused for a block just above, but a list can hold strings.
    EXPECT_EQ(S_OK, driver->ReadList(VT_BSTR, OLESTR(","), array.Out(), IO_TIMEOUT_UNCHANGED));
    EXPECT_TRUE(array);
}

// ---- controls ------------------------------------------------------------------------------------------

TEST_F(NodeIoTest, StatusByteIsWidenedWithItsSign)
{
    // The value must keep its sign when widened; taken as an unsigned 16-bit number it would
    // become 65408.
    session.statusByte = -128;
    LONG status = 0;
    EXPECT_EQ(S_OK, driver->ReadStatusByte(&status));
    EXPECT_EQ(-128, status);
}

TEST_F(NodeIoTest, BufferSizeMasks)
{
    LONG read = 0;
    LONG write = 0;
    // The mask picks the buffer: 16 is the read buffer, 32 the write buffer, and 48, their sum,
    // both. 8 and 0 name neither and are refused.
    EXPECT_EQ(S_OK, driver->SetBufferSize(16, 100));
    EXPECT_EQ(S_OK, driver->SetBufferSize(32, 200));
    session.GetReadBufferSize(&read);
    session.GetWriteBufferSize(&write);
    EXPECT_EQ(100, read);
    EXPECT_EQ(200, write);
    EXPECT_EQ(S_OK, driver->SetBufferSize(48, 300));
    session.GetReadBufferSize(&read);
    session.GetWriteBufferSize(&write);
    EXPECT_EQ(300, read);
    EXPECT_EQ(300, write);
    EXPECT_EQ(E_INVALIDARG, driver->SetBufferSize(8, 300));
    EXPECT_EQ(E_INVALIDARG, driver->SetBufferSize(0, 300));
}

TEST_F(NodeIoTest, WithoutASessionNotConnected)
{
    // The session object still exists; only the driver's pointer to it is cleared. A write, a
    // query, a clear and a flush must each notice that.
    driver->ioSession = nullptr;
    LONG value = 0;
    EXPECT_EQ(kNotConnected, driver->WritePrefix());
    EXPECT_EQ(kNotConnected, driver->QueryNumber(OLESTR("X?"), &value, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(kNotConnected, driver->DeviceClear());
    EXPECT_EQ(kNotConnected, driver->FlushRead(IO_TIMEOUT_UNCHANGED));
}

}  // namespace
}  // namespace kvx::testing
