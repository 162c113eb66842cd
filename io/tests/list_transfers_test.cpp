// The session's list transfers (numbers written with a separator and read up
// to one, string lists) and the SAFEARRAY forms of lists and blocks.
#include <climits>
#include <string>
#include <vector>

#include "io/tests/read_fixture.h"
#include "platform/safearray.h"
#include "testing/messages.h"

namespace kvx::testing::list_transfers_test {
namespace {

using namespace std::string_literals;

constexpr OLECHAR kComma[] = OLESTR(",");

// Adds SAFEARRAY helpers to the fixture. Vector builds the arrays handed to the session, while
// Elements and TypeOf take apart the arrays it returns, so the tests can compare plain vectors.
class ListTest : public ReadEngineTest {
protected:
    // The VARTYPE is passed apart from T and nothing here ties the two together. The caller must
    // name the pair that matches, such as VT_R8 with double or VT_I2 with SHORT.
    template <class T>
    static SafeArrayPtr Vector(VARTYPE vt, std::vector<T> values)
    {
        return SafeArrayPtr(NewVector(vt, values.data(), static_cast<LONG>(values.size())));
    }
    // Assumes one dimension with a lower bound of 0, so the count is the upper bound plus one; an
    // empty array has upper bound -1 and gives an empty vector. For BSTR arrays
    // SafeArrayGetElement hands out a copy of each string, which the caller must free with
    // SysFreeString.
    template <class T>
    static std::vector<T> Elements(SAFEARRAY* array)
    {
        LONG upper = -1;
        EXPECT_EQ(S_OK, SafeArrayGetUBound(array, 1, &upper));
        std::vector<T> out(static_cast<size_t>(upper + 1));
        for (LONG i = 0; i <= upper; ++i) {
            EXPECT_EQ(S_OK, SafeArrayGetElement(array, &i, &out[static_cast<size_t>(i)]));
        }
        return out;
    }
    static VARTYPE TypeOf(SAFEARRAY* array)
    {
        // Stays VT_EMPTY when the call fails, so a missing array fails the type comparison in the
        // test instead of passing by chance.
        VARTYPE vt = VT_EMPTY;
        SafeArrayGetVartype(array, &vt);
        return vt;
    }
};

// ---- list writes -----------------------------------------------------------------

const BYTE kBytes[] = {0, 128, 255};
const SHORT kShorts[] = {-1, 0, 32767};
const LONG kLongs[] = {INT32_MIN, 5};
const float kFloats[] = {1.5f, 1e-7f};
const double kDoubles[] = {0.5, 1e20};

// One element type of the write tests. The function hides the array type, and its bool selects the
// checked or the unchecked call. The text leaves out the closing newline, which the tests append.
struct ListWriteRow {
    const char* name;
    std::function<HRESULT(CIoSession&, const WString&, bool)> write;
    std::string text;
};

// The lambda keeps a reference to the array and not a copy, so the array must outlive the test
// parameters. The constants above have static storage; a local array would dangle. N is deduced
// from the array, so the count cannot drift from its contents.
template <class T, size_t N>
std::function<HRESULT(CIoSession&, const WString&, bool)> ListOf(const T (&values)[N])
{
    return [&values](CIoSession& s, const WString& separator, bool checked) {
        return checked ? s.WriteList(values, static_cast<LONG>(N), separator, true, IO_TIMEOUT_UNCHANGED)
                       : s.WriteListUnchecked(values, static_cast<LONG>(N), separator, true, IO_TIMEOUT_UNCHANGED);
    };
}

// The real rows pin down the number format: 1.5 gets six decimals, 1e-7 must not be rounded to
// 0.000000, and 1e20 is written out in full without an exponent. The integer rows cover the limits
// of their types, such as 0 and 255 for a byte.
const ListWriteRow kListWrites[] = {
    {"Bytes", ListOf(kBytes), "0,128,255"},
    {"Shorts", ListOf(kShorts), "-1,0,32767"},
    {"Longs", ListOf(kLongs), "-2147483648,5"},
    {"Floats", ListOf(kFloats), "1.500000,0.0000001"},
    {"Doubles", ListOf(kDoubles), "0.500000,100000000000000000000.000000"},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// row type. Without it a failing test would print the raw bytes of the row.
void PrintTo(const ListWriteRow& row, std::ostream* os) { *os << row.name; }

// The fixture is already a GoogleTest fixture, so the parameter comes in through
// WithParamInterface; TestWithParam would bring in a second Test base.
class ListWriteTest : public ScriptedSessionTest, public ::testing::WithParamInterface<ListWriteRow> {};

TEST_P(ListWriteTest, CheckedEndsAndChecksOnce)
{
    EXPECT_EQ(S_OK, GetParam().write(session, kComma, true));
    EXPECT_EQ((std::vector<WriteRecord>{{GetParam().text + "\n", true}}), session.writes);
    // One check for the whole list. A check for each element would count 3 for the bytes.
    EXPECT_EQ(1, poller.calls);
}

TEST_P(ListWriteTest, UncheckedDoesNotCheck)
{
    EXPECT_EQ(S_OK, GetParam().write(session, kComma, false));
    EXPECT_EQ(GetParam().text + "\n", session.AllWritten());
    EXPECT_EQ(0, poller.calls);
}

INSTANTIATE_TEST_SUITE_P(Types, ListWriteTest, ::testing::ValuesIn(kListWrites),
                         [](const auto& info) { return std::string(info.param.name); });

// The expected calls hold one change to 700 and one later set to 2000 for all three numbers; a
// scope around each element would repeat them. The separator here is two characters long and goes
// out whole.
TEST_F(ListTest, ListWriteHasOneTimeoutScope)
{
    EXPECT_EQ(S_OK, session.WriteList(kShorts, 3, OLESTR(", "), true, 700));
    EXPECT_EQ("-1, 0, 32767\n", session.AllWritten());
    EXPECT_EQ((std::vector<std::string>{"Get", "Set(700)", "Set(2000)"}), session.timeoutCalls);
}

TEST_F(ListTest, EmptyListWritesNothing)
{
    EXPECT_EQ(S_OK, session.WriteList(kLongs, 0, kComma, true, IO_TIMEOUT_UNCHANGED));
    // A negative count is taken as an empty list and succeeds, just like zero.
    EXPECT_EQ(S_OK, session.WriteList(kLongs, -3, kComma, false, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ("", session.AllWritten());
    // The end still goes out behind what the buffer holds.
    EXPECT_EQ(S_OK, session.WriteStringUnchecked(OLESTR("X"), false, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(S_OK, session.WriteList(kLongs, 0, kComma, true, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ((std::vector<WriteRecord>{{"X\n", true}}), session.writes);
}

// Each number takes 7 characters, six digits and a comma, and the last one has the newline in
// place of the comma, hence 5000 * 7. The test compares the joined output, so it does not depend
// on where the pieces are cut.
TEST_F(ListTest, LongListGoesInPieces)
{
    std::vector<LONG> values(5000, 123456);
    EXPECT_EQ(S_OK, session.WriteListUnchecked(values.data(), 5000, kComma, true, IO_TIMEOUT_UNCHANGED));
    const std::string all = session.AllWritten();
    EXPECT_EQ(5000u * 7, all.size());
    EXPECT_EQ("123456,123456", all.substr(0, 13));
    EXPECT_EQ(",123456\n", all.substr(all.size() - 8));
}

TEST_F(ListTest, CommandListHasNoEndBehindTheCommand)
{
    EXPECT_EQ(S_OK, session.WriteCommandList(OLESTR("DATA "), kBytes, 3, kComma, true, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ((std::vector<WriteRecord>{{"DATA 0,128,255\n", true}}), session.writes);
    EXPECT_EQ(1, poller.calls);
    // Only the records are cleared. The poller count runs on, so the 1 expected below still
    // belongs to the first command.
    session.writes.clear();
    EXPECT_EQ(S_OK, session.WriteCommandListUnchecked(OLESTR("D "), kLongs, 2, kComma, false, IO_TIMEOUT_UNCHANGED));
    // Without an end the text is not sent yet, so no write is recorded although the call succeeds.
    EXPECT_TRUE(session.writes.empty());
    EXPECT_EQ(1, poller.calls);
}

TEST_F(ListTest, NullArraysAreRefused)
{
    // The casts choose the overload, as a bare nullptr would fit several element types.
    EXPECT_EQ(kNullPointer, session.WriteList(static_cast<const LONG*>(nullptr), 2, kComma, true, 100));
    EXPECT_EQ(kNullPointer,
              session.WriteCommandList(OLESTR("X"), static_cast<const double*>(nullptr), 2, kComma, true, 100));
    EXPECT_EQ(kNullPointer,
              session.WriteCommandBinaryBlock(OLESTR("X"), static_cast<const SHORT*>(nullptr), 2, true, 100));
    EXPECT_TRUE(session.writes.empty());
    LONG values[2] = {};
    LONG actual = 0;
    EXPECT_EQ(kNullPointer, session.ReadList(values, 2, nullptr, kComma, 100));
    EXPECT_EQ(kNullPointer, session.ReadList(static_cast<LONG*>(nullptr), 2, &actual, kComma, 100));
    // The count pointer is tested before the command goes out. A query sent first would leave a
    // reply behind that nobody reads.
    EXPECT_EQ(kNullPointer, session.QueryList(OLESTR("X"), values, 2, nullptr, kComma, 100));
    EXPECT_EQ(kNullPointer, session.ReadBinaryBlock(values, 2, nullptr, false, true, 100));
    EXPECT_TRUE(session.writes.empty());
    EXPECT_TRUE(session.readCounts.empty());
}

// ---- SAFEARRAY writes -------------------------------------------------------------------

TEST_F(ListTest, SafeArrayListPicksTheElementType)
{
    // The caller names no element type; the session takes it from the array. That is why the
    // doubles come out with six decimals and the shorts as plain integers.
    SafeArrayPtr doubles = Vector<double>(VT_R8, {1.5, -2});
    EXPECT_EQ(S_OK, session.WriteList(doubles.get(), OLESTR(";"), true, IO_TIMEOUT_UNCHANGED));
    SafeArrayPtr shorts = Vector<SHORT>(VT_I2, {7, -7});
    EXPECT_EQ(S_OK, session.WriteCommandListUnchecked(OLESTR("S "), shorts.get(), kComma, true, 100));
    EXPECT_EQ("1.500000;-2.000000\nS 7,-7\n", session.AllWritten());
    // Only the first call is a checked form, so two commands give one check.
    EXPECT_EQ(1, poller.calls);
}

TEST_F(ListTest, SafeArrayOfAnotherTypeIsRefusedWithItsOwnTexts)
{
    Bstr a(OLESTR("a"));
    SafeArrayPtr strings(SafeArrayCreateVector(VT_BSTR, 0, 1));
    LONG index = 0;
    // SafeArrayPutElement stores a copy of the string, so the array and the Bstr each free their
    // own.
    ASSERT_EQ(S_OK, SafeArrayPutElement(strings.get(), &index, a.get()));
    EXPECT_EQ(kInvalidValue, session.WriteList(strings.get(), kComma, true, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(InvalidValueText("Unknown type of array passed to WriteList function.", "pszValues",
                               "<Unknown Array Type>"),
              TakeErrorText());
    EXPECT_EQ(kInvalidValue, session.WriteBinaryBlock(strings.get(), true, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(kInvalidValue, session.WriteCommandBinaryBlock(OLESTR("B "), strings.get(), true, 100));
    EXPECT_TRUE(session.writes.empty());
    EXPECT_EQ(0, poller.calls);
}

TEST_F(ListTest, SafeArrayOfTwoDimensionsIsRefused)
{
    SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
    SafeArrayPtr square(SafeArrayCreate(VT_I4, 2, bounds));
    // The tests ask only for a failure here, not for a particular code.
    EXPECT_TRUE(FAILED(session.WriteList(square.get(), kComma, true, IO_TIMEOUT_UNCHANGED)));
    EXPECT_TRUE(FAILED(session.WriteList(static_cast<SAFEARRAY*>(nullptr), kComma, true, IO_TIMEOUT_UNCHANGED)));
    EXPECT_TRUE(session.writes.empty());
}

TEST_F(ListTest, SafeArrayBlockInBothByteOrders)
{
    SafeArrayPtr shorts = Vector<SHORT>(VT_I2, {1, 2});
    EXPECT_EQ(S_OK, session.WriteCommandBinaryBlock(OLESTR("WAV "), shorts.get(), true, IO_TIMEOUT_UNCHANGED));
    // The header reads as one length digit, then 4 bytes for two shorts of 2 bytes, high byte
    // first. The s suffix is needed because the text holds zero bytes, at which a plain C string
    // would end.
    EXPECT_EQ("WAV #14\0\1\0\2\n"s, session.AllWritten());
    EXPECT_EQ(1, poller.calls);
    session.writes.clear();
    session.SetInstrumentBigEndian(false);
    EXPECT_EQ(S_OK, session.WriteBinaryBlockUnchecked(shorts.get(), true, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ("#14\1\0\2\0\n"s, session.AllWritten());
    session.writes.clear();
    // An empty array is still a valid block: the header with length 0 and no data, so #10 and the
    // newline.
    SafeArrayPtr empty(SafeArrayCreateVector(VT_R8, 0, 0));
    EXPECT_EQ(S_OK, session.WriteBinaryBlock(empty.get(), true, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ("#10\n", session.AllWritten());
    EXPECT_EQ(2, poller.calls);
}

TEST_F(ListTest, PointerBlockChecksWithEnd)
{
    EXPECT_EQ(S_OK, session.WriteBinaryBlock(kBytes, 3, false, IO_TIMEOUT_UNCHANGED));
    // Even the checked form does not check when no end is sent. The block stays open, and the
    // command below follows directly behind its last byte.
    EXPECT_EQ(0, poller.calls);
    EXPECT_EQ(S_OK, session.WriteCommandBinaryBlock(OLESTR("B"), kLongs, 1, true, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(1, poller.calls);
    // The literal is split on purpose. A hex escape takes in every hex digit that follows, so \xff
    // directly before the B would be read as one longer escape. The first LONG, INT32_MIN, gives
    // the bytes 80 00 00 00.
    EXPECT_EQ(
        "#13\0\x80\xff"s
        "B#14\x80\0\0\0\n"s,
        session.AllWritten());
}

// ---- list reads into caller arrays -------------------------------------------------------

struct ListReadRow {
    // One row serves every element type: the expected values are doubles, to which each stored
    // element converts exactly. The count is the room offered to the session, not the length of
    // the reply.
    const char* name;
    std::vector<ReadChunk> reply;
    LONG count;
    const char* separators;
    HRESULT hr;
    std::vector<double> values;  // the elements stored
    std::string next;            // what the next read sees
};

// A list ends at the count, at the end of the message, or at a character that is no separator; the
// last is a success, so 1;2 gives one element. A number may be cut by a chunk: 1,2 followed by 2,3
// gives 1, 22, 3. Several blanks in a row count as one separator. A failure keeps the elements
// before it. In each case the rest of the message is dropped, so the next read starts at the next
// reply.
const ListReadRow kListReads[] = {
    {"EndsWithTheMessage", {{"1,2,3\n", S_OK}, {"next", S_OK}}, 5, ",", S_OK, {1, 2, 3}, "next"},
    {"EndsAtTheCount", {{"1,2,3,4", S_OK}, {"next", S_OK}}, 2, ",", S_OK, {1, 2}, "next"},
    {"BlanksAroundSeparators", {{"1 , 2 ,3", S_OK}}, 5, ",", S_OK, {1, 2, 3}, ""},
    {"BlankSeparated", {{"1 2  3", S_OK}}, 5, " ", S_OK, {1, 2, 3}, ""},
    {"NonSeparatorEnds", {{"1;2", S_OK}, {"next", S_OK}}, 5, ",", S_OK, {1}, "next"},
    {"NoSeparatorsOneElement", {{"1,2", S_OK}}, 5, "", S_OK, {1}, ""},
    {"AcrossChunks", {{"1,2", M}, {"2,3", S_OK}}, 5, ",", S_OK, {1, 22, 3}, ""},
    {"FailureMidList", {{"1,2,x,4", S_OK}, {"next", S_OK}}, 5, ",", E_UNEXPECTED, {1, 2}, "next"},
    {"RangeFailureMidList", {{"1,300,2", S_OK}, {"next", S_OK}}, 5, ",", kIoError, {1}, "next"},
};

void PrintTo(const ListReadRow& row, std::ostream* os) { *os << row.name; }

class ListReadTest : public ReadEngineTest, public ::testing::WithParamInterface<ListReadRow> {};

TEST_P(ListReadTest, StoresCountsAndDiscardsTheRest)
{
    const ListReadRow& row = GetParam();
    Script(row.reply);
    BYTE values[8] = {};
    LONG actual = -1;
    // BYTE is the narrowest element type, so this is the run in which 300 is out of range. The
    // count starts at -1 to show that the session sets it on failure too.
    EXPECT_EQ(row.hr,
              session.ReadListUnchecked(values, row.count, &actual, ToWide(row.separators), IO_TIMEOUT_UNCHANGED));
    ASSERT_EQ(static_cast<LONG>(row.values.size()), actual);
    for (size_t i = 0; i < row.values.size(); ++i) {
        EXPECT_EQ(row.values[i], values[i]) << i;
    }
    EXPECT_EQ(row.next, Rest());
}

TEST_P(ListReadTest, EveryElementTypeStoresTheSame)
{
    const ListReadRow& row = GetParam();
    // The reply is scripted anew for each type because a read uses it up. A failed ASSERT leaves
    // only this lambda, so the remaining types still run.
    const auto check = [&](auto* values) {
        Script(row.reply);
        LONG actual = -1;
        EXPECT_EQ(row.hr, session.ReadList(values, row.count, &actual, ToWide(row.separators), 100));
        ASSERT_EQ(static_cast<LONG>(row.values.size()), actual);
        for (size_t i = 0; i < row.values.size(); ++i) {
            EXPECT_EQ(row.values[i], static_cast<double>(values[i])) << i;
        }
    };
    SHORT shorts[8];
    LONG longs[8];
    float floats[8];
    double doubles[8];
    // The range row holds for bytes only: 300 fits all four types here, and the read would
    // succeed.
    if (row.hr != kIoError) {
        check(shorts);
        check(longs);
        check(floats);
        check(doubles);
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, ListReadTest, ::testing::ValuesIn(kListReads),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ListTest, CheckedListReadsAlwaysCheck)
{
    Script({{"1,2", S_OK}});
    double values[2];
    LONG actual = 0;
    EXPECT_EQ(S_OK, session.ReadList(values, 2, &actual, kComma, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(1, poller.calls);
    Script({{"1,2", S_OK}});
    EXPECT_EQ(S_OK, session.QueryList(OLESTR("L?"), values, 2, &actual, kComma, 400));
    // The query adds one check for the write and the read together, not one for each.
    EXPECT_EQ(2, poller.calls);
    EXPECT_EQ((std::vector<WriteRecord>{{"L?\n", true}}), session.writes);
    Script({{"1,2", S_OK}});
    EXPECT_EQ(S_OK, session.QueryListUnchecked(OLESTR("L?"), values, 2, &actual, kComma, 400));
    EXPECT_EQ(2, poller.calls);
    Script({{"1,x", S_OK}});
    EXPECT_EQ(E_UNEXPECTED, session.ReadList(values, 2, &actual, kComma, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(1, actual);
    // A failed read reports its own error and does not check, so the count stays at 2. The element
    // before the failure is still counted.
    EXPECT_EQ(2, poller.calls);
}

TEST_F(ListTest, StringListIntoCallerBstrs)
{
    Script({{"ab,cd,ef\n", S_OK}, {"next", S_OK}});
    // One slot starts with a string and one with null, and both must hold the new text afterwards.
    // The strings belong to the caller, who frees them below. The third element, ef, has no slot
    // and is dropped with the rest of the message.
    BSTR values[2] = {SysAllocString(OLESTR("old")), nullptr};
    LONG actual = 0;
    EXPECT_EQ(S_OK, session.QueryList(OLESTR("S?"), values, 2, &actual, kComma, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(2, actual);
    EXPECT_EQ(WString(OLESTR("ab")), WString(values[0]));
    EXPECT_EQ(WString(OLESTR("cd")), WString(values[1]));
    EXPECT_EQ("next", Rest());
    for (BSTR b : values) {
        SysFreeString(b);
    }
}

// ---- list reads into a new SAFEARRAY -------------------------------------------------------

std::string Repeated(const std::string& element, size_t count)
{
    // Commas stand only between elements, so the text has no trailing separator: 5000 times 7
    // makes 9999 characters.
    std::string text;
    for (size_t i = 0; i < count; ++i) {
        text += (i ? "," : "") + element;
    }
    return text;
}

TEST_F(ListTest, ListLongerThanAChunkIsReadFromTheSameMessage)
{
    // 5000 bytes: more than the 4096 of a chunk; the reply comes in pieces.
    const std::string text = Repeated("7", 5000);
    // The 9 is a message of its own. It must not be joined to the list when the read goes on after
    // a full chunk.
    Script({{text.substr(0, 3000), M}, {text.substr(3000), S_OK}, {"9", S_OK}});
    SafeArrayPtr values;
    EXPECT_EQ(S_OK, session.ReadList(values.Out(), IoElementByte, kComma, IO_TIMEOUT_UNCHANGED));
    ASSERT_TRUE(values);
    EXPECT_EQ(VT_UI1, TypeOf(values.get()));
    EXPECT_EQ(std::vector<BYTE>(5000, 7), Elements<BYTE>(values.get()));
    EXPECT_EQ("9", Rest());
    EXPECT_EQ(1, poller.calls);
}

TEST_F(ListTest, ListOfExactlyOneChunkStopsAtTheEndOfTheMessage)
{
    // 512 doubles of 8 bytes fill the 4096 bytes exactly. The session has to notice that the
    // message is over; reading on for another chunk would take 2.5 from the next message.
    Script({{Repeated("1.5", 512), S_OK}, {"2.5", S_OK}});
    SafeArrayPtr values;
    EXPECT_EQ(S_OK, session.ReadListUnchecked(values.Out(), IoElementDouble, kComma, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(std::vector<double>(512, 1.5), Elements<double>(values.get()));
    EXPECT_EQ("2.5", Rest());
}

TEST_F(ListTest, ChunkFullWithMoreInTheMessageGoesOn)
{
    // 2049 shorts take 4098 bytes, one element more than a chunk holds. The counterpart of the
    // test above: stopping at the full chunk would lose the last element.
    Script({{Repeated("-3", 2049), S_OK}});
    SafeArrayPtr values;
    EXPECT_EQ(S_OK, session.ReadListUnchecked(values.Out(), IoElementShort, kComma, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(std::vector<SHORT>(2049, -3), Elements<SHORT>(values.get()));
}

TEST_F(ListTest, EachElementTypeIntoASafeArray)
{
    struct Row {
        IoElementType type;
        VARTYPE vt;
    };
    for (Row row : {Row{IoElementByte, VT_UI1}, Row{IoElementShort, VT_I2}, Row{IoElementLong, VT_I4},
                    Row{IoElementFloat, VT_R4}, Row{IoElementDouble, VT_R8}}) {
        Script({{"1,2,3\n", S_OK}});
        SafeArrayPtr values;
        EXPECT_EQ(S_OK, session.ReadList(values.Out(), row.type, kComma, IO_TIMEOUT_UNCHANGED));
        EXPECT_EQ(row.vt, TypeOf(values.get()));
        LONG upper = -1;
        SafeArrayGetUBound(values.get(), 1, &upper);
        // Three elements counted from 0.
        EXPECT_EQ(2, upper);
    }
}

TEST_F(ListTest, StringListIntoASafeArray)
{
    Script({{"a, bc,d\n", S_OK}});
    SafeArrayPtr values;
    EXPECT_EQ(S_OK, session.QueryList(OLESTR("N?"), values.Out(), IoElementBstr, kComma, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(VT_BSTR, TypeOf(values.get()));
    const std::vector<BSTR> strings = Elements<BSTR>(values.get());
    ASSERT_EQ(3u, strings.size());
    EXPECT_EQ(WString(OLESTR("a")), WString(strings[0]));
    // Strings keep the blank behind a separator, whereas the number lists skip it. The newline at
    // the end of the message is not part of the last string.
    EXPECT_EQ(WString(OLESTR(" bc")), WString(strings[1]));
    EXPECT_EQ(WString(OLESTR("d")), WString(strings[2]));
    // These are the copies made by Elements; the strings inside the array are released with the
    // array.
    for (BSTR s : strings) {
        SysFreeString(s);
    }
}

TEST_F(ListTest, StringListLongerThanAChunk)
{
    // 1500 strings: more than the 1024 of a chunk.
    Script({{Repeated("ab", 1500) + "\n", S_OK}, {"next", S_OK}});
    SafeArrayPtr values;
    EXPECT_EQ(S_OK, session.ReadList(values.Out(), IoElementBstr, kComma, IO_TIMEOUT_UNCHANGED));
    const std::vector<BSTR> strings = Elements<BSTR>(values.get());
    ASSERT_EQ(1500u, strings.size());
    // The last string lies beyond the first 1024, so this looks at an element of the second chunk.
    EXPECT_EQ(WString(OLESTR("ab")), WString(strings.back()));
    for (BSTR s : strings) {
        SysFreeString(s);
    }
    EXPECT_EQ("next", Rest());
}

TEST_F(ListTest, TheOutArrayIsNotReadAndStaysNullOnFailure)
{
    // What the variable held on entry is not the session's: it is neither
    // read nor destroyed.
    SAFEARRAY* values = reinterpret_cast<SAFEARRAY*>(uintptr_t{0x10});
    // LONGs of 4 bytes come 1024 to a chunk, so 4100 of them fill four chunks before the x fails.
    // Unlike the caller array forms, which keep what was stored before a failure, this form
    // returns no partial array.
    Script({{Repeated("5", 4100) + ",x", S_OK}, {"next", S_OK}});
    EXPECT_EQ(E_UNEXPECTED, session.ReadList(&values, IoElementLong, kComma, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(nullptr, values);
    EXPECT_EQ("next", Rest());
    EXPECT_EQ(0, poller.calls);
    values = reinterpret_cast<SAFEARRAY*>(uintptr_t{0x10});
    Script({{"#12ab", S_OK}});
    EXPECT_EQ(S_OK, session.ReadBinaryBlock(&values, IoElementByte, false, true, IO_TIMEOUT_UNCHANGED));
    // Ownership is taken only after the call. Wrapping the variable earlier would make the
    // SafeArrayPtr destroy the made-up address.
    SafeArrayPtr owned(values);
    EXPECT_EQ((std::vector<BYTE>{'a', 'b'}), Elements<BYTE>(values));
}

TEST_F(ListTest, ElementTypesThatNameNoneAreRefused)
{
    SafeArrayPtr values;
    EXPECT_EQ(kInvalidValue, session.ReadList(values.Out(), static_cast<IoElementType>(3), kComma, 100));
    EXPECT_EQ(InvalidValueText("3", "TestMethod", "eType"), TakeErrorText());
    EXPECT_EQ(kInvalidValue, session.ReadList(values.Out(), static_cast<IoElementType>(7), kComma, 100));
    // Strings are a valid element type for lists but not for blocks.
    EXPECT_EQ(kInvalidValue, session.ReadBinaryBlock(values.Out(), IoElementBstr, false, true, 100));
    EXPECT_EQ(kInvalidValue,
              session.QueryList(OLESTR("Q?"), values.Out(), static_cast<IoElementType>(-1), kComma, 100));
    EXPECT_EQ(kNullPointer, session.ReadList(static_cast<SAFEARRAY**>(nullptr), IoElementByte, kComma, 100));
    EXPECT_EQ(NullPointerText("ppsaData"), TakeErrorText());
    // The refused query did not send its command either.
    EXPECT_TRUE(session.writes.empty());
    EXPECT_TRUE(session.readCounts.empty());
}

// ---- block reads --------------------------------------------------------------------------------

TEST_F(ListTest, BlockReadChecks)
{
    // The flag before the timeout asks for the check. The integer and SAFEARRAY forms follow it,
    // while the real forms check regardless. The poller count is a running total over the whole
    // test.
    const auto script = [&] { Script({{"#14\0\1\0\2"s, S_OK}}); };
    SHORT shorts[2];
    float floats[1];
    LONG actual = 0;
    script();
    EXPECT_EQ(S_OK, session.ReadBinaryBlock(shorts, 2, &actual, false, false, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ((std::vector<SHORT>{1, 2}), std::vector<SHORT>(shorts, shorts + 2));
    EXPECT_EQ(0, poller.calls);
    script();
    EXPECT_EQ(S_OK, session.ReadBinaryBlock(shorts, 2, &actual, false, true, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(1, poller.calls);
    script();
    // The same 4 data bytes make two shorts or one float.
    EXPECT_EQ(S_OK, session.ReadBinaryBlock(floats, 1, &actual, false, false, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ(2, poller.calls);  // the real forms always check
    script();
    SafeArrayPtr values;
    EXPECT_EQ(S_OK, session.ReadBinaryBlock(values.Out(), IoElementShort, false, false, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ((std::vector<SHORT>{1, 2}), Elements<SHORT>(values.get()));
    EXPECT_EQ(2, poller.calls);
    session.SetInstrumentBigEndian(false);
    script();
    EXPECT_EQ(S_OK, session.ReadBinaryBlockUnchecked(values.Out(), IoElementShort, false, true, 100));
    // With the low byte first, the bytes 0 1 and 0 2 read as 256 and 512 instead of 1 and 2.
    EXPECT_EQ((std::vector<SHORT>{256, 512}), Elements<SHORT>(values.get()));
}

TEST_F(ListTest, ClosedSessionReportsNotConnected)
{
    session.Close();
    LONG values[2];
    LONG actual = 0;
    SafeArrayPtr array;
    // The arguments are all valid, so the closed session is the only reason left to fail. No call
    // may reach the poller.
    EXPECT_EQ(kNotConnected, session.WriteList(kLongs, 2, kComma, true, 100));
    EXPECT_EQ(kNotConnected, session.ReadList(values, 2, &actual, kComma, 100));
    EXPECT_EQ(kNotConnected, session.ReadList(array.Out(), IoElementLong, kComma, 100));
    EXPECT_EQ(kNotConnected, session.ReadBinaryBlock(array.Out(), IoElementLong, false, true, 100));
    EXPECT_EQ(0, poller.calls);
}

}  // namespace
}  // namespace kvx::testing::list_transfers_test
