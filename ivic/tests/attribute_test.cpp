// All 59 attributes, row by row: type, access, channel and session rules, the
// lookup statuses of every row, and values written and read back on cards.
#include <cstring>
#include <ostream>
#include <vector>

#include "ivic/tests/ivic_fixture.h"

namespace kvx::testing {
namespace {

// No row has the ViSession type, which the helpers below know as the plain number 5. They
// therefore take the type as an int, not as a Type.
enum Type { Int32 = 1, Real64 = 3, Boolean = 4, String = 6 };
// What the driver does with the property: carries it out, reports it not
// supported, or has none (the library answers itself).
enum Kind { Works, DriverRefuses, LibraryAnswers, Unsupported };

// The statuses are written out as numbers, so the tests pin the values callers see and not just
// the names. For statuses derived from an HRESULT they also check IviCStatusOf: 0x80047044 has the
// code 0x7044, which less 0x7000 is 0x44 and gives 0xBFFA0044.
constexpr ViStatus kInvalidAttribute = static_cast<ViStatus>(0xBFFA000C);
constexpr ViStatus kNotWriteable = static_cast<ViStatus>(0xBFFA000D);
constexpr ViStatus kInvalidType = static_cast<ViStatus>(0xBFFA0015);
constexpr ViStatus kNullPointerStatus = static_cast<ViStatus>(0xBFFA0058);
constexpr ViStatus kMethodNotSupportedStatus = static_cast<ViStatus>(0xBFFA0011);
constexpr ViStatus kAttributeNotSupported = static_cast<ViStatus>(0xBFFA0012);
constexpr ViStatus kUnknownChannel = static_cast<ViStatus>(0xBFFA0020);
constexpr ViStatus kChannelNameRequired = static_cast<ViStatus>(0xBFFA0044);

// One attribute and the answers expected of it. Each AttributeRowTest runs once for every row, so
// a new attribute needs a row here and a new count in the static_assert below the table.
struct Row {
    const char* name;
    ViAttr id;
    Type type;
    // When false, a write with the right type must give kNotWriteable.
    bool writable;
    // When true, the tests pass a channel name, and leaving it out must give kChannelNameRequired.
    // When false they pass VI_NULL.
    bool channel;
    // When true, a read succeeds with VI_NULL as the session. No such row is writable.
    bool sessionOptional;
    // The outcome of a read, turned into a status by Expected.
    Kind kind;
    // This does not follow kind: a writable row that gives only DriverRefuses for kind would still
    // expect its write to succeed. Rows refused both ways therefore name the refusal twice, while
    // TriggerSource can be read but refuses the write.
    Kind setKind = Works;  // for writable rows, where it differs from kind
};
// GoogleTest finds this through the namespace of Row and prints the attribute's name in failure
// messages. Without it the parameter would appear as a dump of bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

// clang-format off
const Row kRows[] = {
    {"RangeCheck", KORVANIX_ATTR_RANGE_CHECK, Boolean, true, false, false, Works},
    {"QueryInstrumentStatus", KORVANIX_ATTR_QUERY_INSTRUMENT_STATUS, Boolean, true, false, false, Works},
    {"Cache", KORVANIX_ATTR_CACHE, Boolean, true, false, false, Works},
    {"Simulate", KORVANIX_ATTR_SIMULATE, Boolean, true, false, false, Works},
    {"RecordCoercions", KORVANIX_ATTR_RECORD_COERCIONS, Boolean, true, false, false, Works},
    {"DriverSetup", KORVANIX_ATTR_DRIVER_SETUP, String, false, false, false, Works},
    {"InterchangeCheck", KORVANIX_ATTR_INTERCHANGE_CHECK, Boolean, true, false, false, Works},
    {"ChannelCount", KORVANIX_ATTR_CHANNEL_COUNT, Int32, false, false, false, Works},
    {"Prefix", KORVANIX_ATTR_SPECIFIC_DRIVER_PREFIX, String, false, false, true, LibraryAnswers},
    {"IoResourceDescriptor", KORVANIX_ATTR_IO_RESOURCE_DESCRIPTOR, String, false, false, false, Works},
    {"LogicalName", KORVANIX_ATTR_LOGICAL_NAME, String, false, false, false, Works},
    {"SupportedModels", KORVANIX_ATTR_SUPPORTED_INSTRUMENT_MODELS, String, false, false, true, Works},
    {"GroupCapabilities", KORVANIX_ATTR_GROUP_CAPABILITIES, String, false, false, true, Works},
    {"FirmwareRevision", KORVANIX_ATTR_INSTRUMENT_FIRMWARE_REVISION, String, false, false, false, Works},
    {"Manufacturer", KORVANIX_ATTR_INSTRUMENT_MANUFACTURER, String, false, false, false, Works},
    {"Model", KORVANIX_ATTR_INSTRUMENT_MODEL, String, false, false, false, Works},
    {"Vendor", KORVANIX_ATTR_SPECIFIC_DRIVER_VENDOR, String, false, false, true, Works},
    {"Description", KORVANIX_ATTR_SPECIFIC_DRIVER_DESCRIPTION, String, false, false, true, Works},
    {"MajorVersion", KORVANIX_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MAJOR_VERSION, Int32, false, false, true, Works},
    {"MinorVersion", KORVANIX_ATTR_SPECIFIC_DRIVER_CLASS_SPEC_MINOR_VERSION, Int32, false, false, true, Works},
    {"Revision", KORVANIX_ATTR_SPECIFIC_DRIVER_REVISION, String, false, false, true, Works},
    {"OutputMode", KORVANIX_ATTR_OUTPUT_MODE, Int32, true, false, false, Works},
    {"RefClockSource", KORVANIX_ATTR_REF_CLOCK_SOURCE, Int32, true, false, false, Works},
    {"OutputEnabled", KORVANIX_ATTR_OUTPUT_ENABLED, Boolean, true, true, false, Works},
    {"OutputImpedance", KORVANIX_ATTR_OUTPUT_IMPEDANCE, Real64, true, true, false, Works},
    {"OperationMode", KORVANIX_ATTR_OPERATION_MODE, Int32, true, true, false, Works},
    {"FuncWaveform", KORVANIX_ATTR_FUNC_WAVEFORM, Int32, true, true, false, Works},
    {"FuncAmplitude", KORVANIX_ATTR_FUNC_AMPLITUDE, Real64, true, true, false, Works},
    {"FuncDCOffset", KORVANIX_ATTR_FUNC_DC_OFFSET, Real64, true, true, false, Works},
    {"FuncFrequency", KORVANIX_ATTR_FUNC_FREQUENCY, Real64, true, true, false, Works},
    {"FuncStartPhase", KORVANIX_ATTR_FUNC_START_PHASE, Real64, true, true, false, Works},
    {"FuncDutyCycleHigh", KORVANIX_ATTR_FUNC_DUTY_CYCLE_HIGH, Real64, true, true, false, Works},
    {"ArbWaveformHandle", KORVANIX_ATTR_ARB_WAVEFORM_HANDLE, Int32, true, false, false, Unsupported, Unsupported},
    {"ArbGain", KORVANIX_ATTR_ARB_GAIN, Real64, true, true, false, Works},
    {"ArbOffset", KORVANIX_ATTR_ARB_OFFSET, Real64, true, true, false, Works},
    {"ArbSampleRate", KORVANIX_ATTR_ARB_SAMPLE_RATE, Real64, true, false, false, Works},
    {"MaxNumWaveforms", KORVANIX_ATTR_MAX_NUM_WAVEFORMS, Int32, false, false, false, Works},
    {"WaveformQuantum", KORVANIX_ATTR_WAVEFORM_QUANTUM, Int32, false, false, false, Works},
    {"MinWaveformSize", KORVANIX_ATTR_MIN_WAVEFORM_SIZE, Int32, false, false, false, Works},
    {"MaxWaveformSize", KORVANIX_ATTR_MAX_WAVEFORM_SIZE, Int32, false, false, false, Works},
    {"ArbFrequency", KORVANIX_ATTR_ARB_FREQUENCY, Real64, true, true, false, DriverRefuses, DriverRefuses},
    {"ArbSequenceHandle", KORVANIX_ATTR_ARB_SEQUENCE_HANDLE, Int32, true, false, false, Unsupported, Unsupported},
    {"MaxNumSequences", KORVANIX_ATTR_MAX_NUM_SEQUENCES, Int32, false, false, false, DriverRefuses},
    {"MinSequenceLength", KORVANIX_ATTR_MIN_SEQUENCE_LENGTH, Int32, false, false, false, DriverRefuses},
    {"MaxSequenceLength", KORVANIX_ATTR_MAX_SEQUENCE_LENGTH, Int32, false, false, false, DriverRefuses},
    {"MaxLoopCount", KORVANIX_ATTR_MAX_LOOP_COUNT, Int32, false, false, false, DriverRefuses},
    {"TriggerSource", KORVANIX_ATTR_TRIGGER_SOURCE, Int32, true, true, false, Works, DriverRefuses},
    {"InternalTriggerRate", KORVANIX_ATTR_INTERNAL_TRIGGER_RATE, Real64, true, false, false, DriverRefuses, DriverRefuses},
    {"BurstCount", KORVANIX_ATTR_BURST_COUNT, Int32, true, true, false, DriverRefuses, DriverRefuses},
    {"AMEnabled", KORVANIX_ATTR_AM_ENABLED, Boolean, true, true, false, DriverRefuses, DriverRefuses},
    {"AMSource", KORVANIX_ATTR_AM_SOURCE, Int32, true, true, false, DriverRefuses, DriverRefuses},
    {"AMInternalDepth", KORVANIX_ATTR_AM_INTERNAL_DEPTH, Real64, true, false, false, DriverRefuses, DriverRefuses},
    {"AMInternalWaveform", KORVANIX_ATTR_AM_INTERNAL_WAVEFORM, Int32, true, false, false, DriverRefuses, DriverRefuses},
    {"AMInternalFrequency", KORVANIX_ATTR_AM_INTERNAL_FREQUENCY, Real64, true, false, false, DriverRefuses, DriverRefuses},
    {"FMEnabled", KORVANIX_ATTR_FM_ENABLED, Boolean, true, true, false, DriverRefuses, DriverRefuses},
    {"FMSource", KORVANIX_ATTR_FM_SOURCE, Int32, true, true, false, DriverRefuses, DriverRefuses},
    {"FMInternalDeviation", KORVANIX_ATTR_FM_INTERNAL_DEVIATION, Real64, true, false, false, DriverRefuses, DriverRefuses},
    {"FMInternalWaveform", KORVANIX_ATTR_FM_INTERNAL_WAVEFORM, Int32, true, false, false, DriverRefuses, DriverRefuses},
    {"FMInternalFrequency", KORVANIX_ATTR_FM_INTERNAL_FREQUENCY, Real64, true, false, false, DriverRefuses, DriverRefuses},
};
// clang-format on
static_assert(sizeof kRows / sizeof kRows[0] == 59);

// A value of any attribute type, read or written through the export of
// that type.
struct Value {
    ViInt32 i = 0;
    ViReal64 r = 0;
    ViBoolean b = 0;
    ViSession s = 0;
    // Get passes the length of this buffer as the buffer size. A string that does not fit makes
    // the export answer the size it needs instead of VI_SUCCESS, so a string of more than 511
    // characters would fail ReadsWithASession.
    std::vector<ViChar> text = std::vector<ViChar>(512, '\0');
};

// The type is chosen apart from the ID, so that a test can read an attribute through the wrong
// export on purpose. Only the member belonging to that type is handed to the library; the others
// keep what the caller put there.
ViStatus Get(ViSession vi, const char* channel, ViAttr id, int type, Value& v)
{
    switch (type) {
    case Int32:
        return Korvanix_GetAttributeViInt32(vi, channel, id, &v.i);
    case Real64:
        return Korvanix_GetAttributeViReal64(vi, channel, id, &v.r);
    case Boolean:
        return Korvanix_GetAttributeViBoolean(vi, channel, id, &v.b);
    case 5:
        return Korvanix_GetAttributeViSession(vi, channel, id, &v.s);
    default:
        return Korvanix_GetAttributeViString(vi, channel, id, static_cast<ViInt32>(v.text.size()), v.text.data());
    }
}

ViStatus Set(ViSession vi, const char* channel, ViAttr id, int type, const Value& v)
{
    switch (type) {
    case Int32:
        return Korvanix_SetAttributeViInt32(vi, channel, id, v.i);
    case Real64:
        return Korvanix_SetAttributeViReal64(vi, channel, id, v.r);
    case Boolean:
        return Korvanix_SetAttributeViBoolean(vi, channel, id, v.b);
    case 5:
        return Korvanix_SetAttributeViSession(vi, channel, id, v.s);
    default:
        // The text is fixed and v.text is not used. No String row is writable, so this call occurs
        // only where a refusal is expected.
        return Korvanix_SetAttributeViString(vi, channel, id, "text");
    }
}

// Works and LibraryAnswers both mean success; they differ only in who supplies the value.
ViStatus Expected(Kind kind)
{
    switch (kind) {
    case DriverRefuses:
        return kMethodNotSupportedStatus;
    case Unsupported:
        return kAttributeNotSupported;
    default:
        return VI_SUCCESS;
    }
}

// One of the five types is the row's own, which leaves four to be refused for each row.
constexpr int kTypes[] = {Int32, Real64, Boolean, 5, String};

// Opens a session for each test and closes it afterwards, so a value written for one row is not
// carried to the next through the session.
class AttributeRowTest : public IvicTest, public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override
    {
        IvicTest::SetUp();
        Cards();
        vi = Open("");
    }
    void TearDown() override
    {
        // The session is closed before the base class tears down. A close that fails also fails
        // the test, even if its body passed.
        EXPECT_EQ(Korvanix_close(vi), VI_SUCCESS);
        IvicTest::TearDown();
    }
    const char* Channel() const { return GetParam().channel ? "Channel2" : VI_NULL; }

    ViSession vi = VI_NULL;
};

// Runs for rows of every kind, which fixes the order of the library's checks: a write of the wrong
// type to a read-only attribute gives kInvalidType and not kNotWriteable, and an unsupported
// attribute also complains about the type first.
TEST_P(AttributeRowTest, EveryOtherTypeIsRefused)
{
    const Row& row = GetParam();
    for (int type : kTypes) {
        if (type == row.type) {
            continue;
        }
        Value v;
        // A marker that a refused read must leave alone. It tells something when the ViInt32
        // export is the wrong one, as the other exports get a different member.
        v.i = 77;
        EXPECT_EQ(Get(vi, Channel(), row.id, type, v), kInvalidType) << "get as type " << type;
        EXPECT_EQ(v.i, 77);
        EXPECT_EQ(TakeError(vi).text, "Attribute is of another type than the function.");
        EXPECT_EQ(Set(vi, Channel(), row.id, type, v), kInvalidType) << "set as type " << type;
    }
}

TEST_P(AttributeRowTest, ReadsWithASession)
{
    const Row& row = GetParam();
    Value v;
    // GoogleTest evaluates the streamed message only when the check fails, so TakeError does not
    // remove an error from the session on success.
    EXPECT_EQ(Get(vi, Channel(), row.id, row.type, v), Expected(row.kind)) << TakeError(vi).text;
    if (row.type == String && row.kind == Works) {
        EXPECT_EQ(v.text[v.text.size() - 1], '\0');
    }
}

// Writes back the value just read. For a readable attribute this is a value the driver itself
// gave, so the write should be accepted and leave the setting as it was. Where the read is
// refused, the write gets the zeros of a new Value and must be refused as setKind says.
TEST_P(AttributeRowTest, WritesOnlyWhereWritable)
{
    const Row& row = GetParam();
    Value v;
    const ViStatus read = Get(vi, Channel(), row.id, row.type, v);
    (void)TakeError(vi);  // a failed read's error would be reported before the write's
    if (!row.writable) {
        EXPECT_EQ(Set(vi, Channel(), row.id, row.type, v), kNotWriteable);
        EXPECT_EQ(TakeError(vi).text, "Attribute is read-only.");
        return;
    }
    EXPECT_EQ(Set(vi, Channel(), row.id, row.type, v), Expected(row.setKind)) << TakeError(vi).text;
    if (read == VI_SUCCESS && row.setKind == Works) {
        // The second read goes into a new Value, so that a read which stored nothing could not
        // pass by finding the first result there. All three members can be compared whatever the
        // type: those not used are zero on both sides.
        Value again;
        ASSERT_EQ(Get(vi, Channel(), row.id, row.type, again), VI_SUCCESS);
        EXPECT_EQ(again.i, v.i);
        EXPECT_EQ(again.r, v.r);
        EXPECT_EQ(again.b, v.b);
    }
}

// DriverRefuses rows take part, which shows that the pointer is checked before the driver's
// refusal is reported. String rows are left out because a null buffer is a valid way to ask for
// the size, as PrefixFollowsTheCopyRule shows.
TEST_P(AttributeRowTest, NumericReadsRefuseANullPointerFirst)
{
    const Row& row = GetParam();
    if (row.type == String || row.kind == Unsupported) {
        return;
    }
    ViStatus status = 0;
    switch (row.type) {
    case Int32:
        status = Korvanix_GetAttributeViInt32(vi, Channel(), row.id, nullptr);
        break;
    case Real64:
        status = Korvanix_GetAttributeViReal64(vi, Channel(), row.id, nullptr);
        break;
    // Only Boolean is left here, as String rows have returned above and no row has the session
    // type.
    default:
        status = Korvanix_GetAttributeViBoolean(vi, Channel(), row.id, nullptr);
        break;
    }
    EXPECT_EQ(status, kNullPointerStatus);
    EXPECT_EQ(TakeError(vi).text, "Parameter AttributeValue is VI_NULL.");
}

TEST_P(AttributeRowTest, WithoutASessionOnlyTheSessionFreeRowsAnswer)
{
    const Row& row = GetParam();
    Value v;
    // The ID is known and the type is right here, so the missing session is the first thing to
    // refuse. Session-free rows must succeed whether the driver or the library itself supplies the
    // value.
    const ViStatus expected = row.sessionOptional ? VI_SUCCESS : IVISESSION_ERROR_INVALID_SESSION;
    EXPECT_EQ(Get(VI_NULL, Channel(), row.id, row.type, v), expected) << TakeError(VI_NULL).text;
    EXPECT_EQ(TheScript().live, 0);
    // Being session-free covers reading only. Since no such row is writable, every write without a
    // session is expected to fail in the same way.
    if (row.writable) {
        EXPECT_EQ(Set(VI_NULL, Channel(), row.id, row.type, v), IVISESSION_ERROR_INVALID_SESSION);
    }
}

// Channel rows that the driver refuses, such as BurstCount, are tested too: the missing name must
// be reported ahead of kMethodNotSupportedStatus. With the session checks at the end of the loop
// this gives the order session, channel name, driver.
TEST_P(AttributeRowTest, ChannelRowsRequireAChannelName)
{
    const Row& row = GetParam();
    if (!row.channel) {
        return;
    }
    // The cast gives both elements the type const char*. Without it the element type of the list
    // could not be deduced.
    for (const char* channel : {static_cast<const char*>(VI_NULL), ""}) {
        SCOPED_TRACE(channel ? "empty channel name" : "VI_NULL channel name");
        Value v;
        v.i = 77;
        EXPECT_EQ(Get(vi, channel, row.id, row.type, v), kChannelNameRequired);
        EXPECT_EQ(v.i, 77);
        RecordedError error = TakeError(vi);
        EXPECT_EQ(error.status, kChannelNameRequired);
        EXPECT_EQ(error.text, "Korvanix: A channel name is required.");
        EXPECT_EQ(Set(vi, channel, row.id, row.type, v), kChannelNameRequired);
        error = TakeError(vi);
        EXPECT_EQ(error.status, kChannelNameRequired);
        EXPECT_EQ(error.text, "Korvanix: A channel name is required.");
        // The session is checked first.
        EXPECT_EQ(Get(VI_NULL, channel, row.id, row.type, v), IVISESSION_ERROR_INVALID_SESSION);
        EXPECT_EQ(Set(VI_NULL, channel, row.id, row.type, v), IVISESSION_ERROR_INVALID_SESSION);
    }
}

TEST_P(AttributeRowTest, ChannelRowsRefuseAnUnknownChannel)
{
    const Row& row = GetParam();
    // An unknown name is tried only on rows whose property can be read, where nothing but the
    // channel stands in the way of success.
    if (!row.channel || row.kind != Works) {
        return;
    }
    Value v;
    EXPECT_EQ(Get(vi, "Channel9", row.id, row.type, v), kUnknownChannel);
    // Only the presence of a text is checked, not its wording.
    EXPECT_NE(TakeError(vi).text, "");
}

// The row's name becomes the last part of the test's name, as in
// All/AttributeRowTest.ReadsWithASession/Cache. GoogleTest accepts only letters, digits and
// underscores there and needs each name to be unique, so the names in kRows must keep to that.
INSTANTIATE_TEST_SUITE_P(All, AttributeRowTest, ::testing::ValuesIn(kRows),
                         [](const auto& info) { return std::string(info.param.name); });

// These tests open their own sessions, because they need different option strings, a scripted
// driver or no session at all. GoogleTest wants one fixture class for all tests of a suite, hence
// a class apart from AttributeRowTest.
class AttributeTest : public IvicTest {};

// The attributes the driver has no property for: refused by name, after the
// session checks every attribute makes.
struct UnsupportedRow {
    ViAttr id;
    // The whole text is compared, so an attribute that named the other one would be caught.
    const char* text;
};
const UnsupportedRow kUnsupportedRows[] = {
    {KORVANIX_ATTR_ARB_WAVEFORM_HANDLE,
     "Korvanix: Does not support this class-compliant feature: property KORVANIX_ATTR_ARB_WAVEFORM_HANDLE."},
    {KORVANIX_ATTR_ARB_SEQUENCE_HANDLE,
     "Korvanix: Does not support this class-compliant feature: property KORVANIX_ATTR_ARB_SEQUENCE_HANDLE."},
};

TEST_F(AttributeTest, UnsupportedAttributesCheckTheSessionAndNameThemselves)
{
    Cards();
    const ViSession vi = Open("");
    // This handle is opened while vi is open and then closed, which gives a value that was once a
    // session. It must be refused just as VI_NULL is, and closing it must not disturb vi.
    ViSession closed = Open("");
    ASSERT_EQ(Korvanix_close(closed), VI_SUCCESS);
    for (const UnsupportedRow& row : kUnsupportedRows) {
        SCOPED_TRACE(row.id);
        ViInt32 value = 77;
        // The read passes no channel and the write below passes "Channel1"; the refusal has to be
        // the same either way.
        EXPECT_EQ(Korvanix_GetAttributeViInt32(vi, VI_NULL, row.id, &value), kAttributeNotSupported);
        EXPECT_EQ(value, 77);
        RecordedError error = TakeError(vi);
        EXPECT_EQ(error.status, kAttributeNotSupported);
        EXPECT_EQ(error.text, row.text);
        EXPECT_EQ(Korvanix_SetAttributeViInt32(vi, "Channel1", row.id, 1), kAttributeNotSupported);
        error = TakeError(vi);
        EXPECT_EQ(error.status, kAttributeNotSupported);
        EXPECT_EQ(error.text, row.text);
        for (const ViSession invalid : {static_cast<ViSession>(VI_NULL), closed}) {
            EXPECT_EQ(Korvanix_GetAttributeViInt32(invalid, VI_NULL, row.id, &value), IVISESSION_ERROR_INVALID_SESSION);
            EXPECT_EQ(Korvanix_SetAttributeViInt32(invalid, VI_NULL, row.id, 1), IVISESSION_ERROR_INVALID_SESSION);
        }
    }
    // VI_NULL asks for the error kept for the calling thread, which is where errors go that have
    // no session to hold them.
    EXPECT_EQ(TakeError(VI_NULL).status, IVISESSION_ERROR_INVALID_SESSION) << "the invalid sessions' refusals";
    EXPECT_EQ(Korvanix_close(vi), VI_SUCCESS);
}

// Every call passes VI_NULL as the session and still gets kInvalidAttribute, so the ID is looked
// up before the session is checked. It is also looked up before the type matters, as all five
// exports give the same answer.
TEST_F(AttributeTest, UnknownIdsAreRefusedByEveryFunction)
{
    for (ViAttr id : {0u, 1050001u, 1250000u, 1250210u, 1999999u}) {
        for (int type : kTypes) {
            Value v;
            EXPECT_EQ(Get(VI_NULL, VI_NULL, id, type, v), kInvalidAttribute) << id;
            EXPECT_EQ(TakeError(VI_NULL).text, "Attribute ID not recognized.");
            EXPECT_EQ(Set(VI_NULL, VI_NULL, id, type, v), kInvalidAttribute) << id;
        }
    }
}

TEST_F(AttributeTest, PrefixFollowsTheCopyRule)
{
    // "Korvanix" has 8 characters and needs 9 bytes with its terminator. A size of 9 therefore
    // copies everything and gives 0, while a size of 4 copies "Kor" and a terminator and gives the
    // 9 bytes needed. The x bytes show how far each call wrote.
    char buffer[16];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(Korvanix_GetAttributeViString(VI_NULL, VI_NULL, KORVANIX_ATTR_SPECIFIC_DRIVER_PREFIX, 9, buffer), 0);
    EXPECT_STREQ(buffer, "Korvanix");
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(Korvanix_GetAttributeViString(VI_NULL, VI_NULL, KORVANIX_ATTR_SPECIFIC_DRIVER_PREFIX, 4, buffer), 9);
    EXPECT_STREQ(buffer, "Kor");
    EXPECT_EQ(buffer[4], 'x');
    // A null buffer asks for the size alone: nothing is copied, and 9 comes back although the size
    // given would have been enough.
    EXPECT_EQ(Korvanix_GetAttributeViString(VI_NULL, VI_NULL, KORVANIX_ATTR_SPECIFIC_DRIVER_PREFIX, 9, nullptr), 9);
    EXPECT_EQ(Korvanix_GetAttributeViString(VI_NULL, VI_NULL, KORVANIX_ATTR_SPECIFIC_DRIVER_PREFIX, 0, buffer), 9);
    // The K is left over from the call with size 4. A size of 0 must not write even a terminator,
    // which would have replaced it.
    EXPECT_EQ(buffer[0], 'K');
    // A negative size copies regardless: the buffer is exactly large enough.
    std::vector<char> exact(9, 'x');
    EXPECT_EQ(Korvanix_GetAttributeViString(VI_NULL, VI_NULL, KORVANIX_ATTR_SPECIFIC_DRIVER_PREFIX, -1, exact.data()),
              0);
    EXPECT_STREQ(exact.data(), "Korvanix");
}

// The most bytes a character of the thread's ANSI code page takes: 4 for
// UTF-8 (the only one where the system has no other), 1 or 2 for others.
UINT AnsiCharacterBytes()
{
#ifdef _WIN32
    CPINFO info{};
    return GetCPInfo(CP_ACP, &info) ? info.MaxCharSize : 0;
#else
    return 4;
#endif
}

TEST_F(AttributeTest, NonAsciiTextComesBackInTheCodePageItWentIn)
{
    Cards();
    // The bytes C3 84 are one character in UTF-8 and two in a single-byte code page. Either way
    // the same bytes must come back, which fails if the text is converted with one code page on
    // the way in and another on the way out.
    const ViSession vi = Open("DriverSetup=Model=Qv2;X=\xC3\x84\xC3\x84");
    ViChar full[128] = {};
    ASSERT_EQ(Korvanix_GetAttributeViString(vi, VI_NULL, KORVANIX_ATTR_DRIVER_SETUP, sizeof full, full), VI_SUCCESS);
    EXPECT_TRUE(std::string(full).ends_with(";X=\xC3\x84\xC3\x84")) << full;
    EXPECT_EQ(Korvanix_close(vi), VI_SUCCESS);
}

TEST_F(AttributeTest, TruncationNeverSplitsACharacter)
{
    // "...X=ÄÄ" in UTF-8: the last character is two bytes. In a single-byte
    // code page the same four bytes are four characters.
    const UINT characterBytes = AnsiCharacterBytes();
    if (characterBytes == 2) {
        GTEST_SKIP() << "the bytes of the text do not make characters of a double-byte code page";
    }
    Cards();
    const ViSession vi = Open("DriverSetup=Model=Qv2;X=\xC3\x84\xC3\x84");
    ViChar full[128] = {};
    ASSERT_EQ(Korvanix_GetAttributeViString(vi, VI_NULL, KORVANIX_ATTR_DRIVER_SETUP, sizeof full, full), VI_SUCCESS);
    const std::string text = full;
    ASSERT_GE(text.size(), 4u);
    ViChar cut[128];
    // With x everywhere, the end of the cut string can only be a terminator that the export wrote.
    std::memset(cut, 'x', sizeof cut);
    // Room for all but the last byte: the whole last character goes.
    const auto size = static_cast<ViInt32>(text.size());
    // With n bytes of text, a buffer of n has room for n - 1 and the terminator. The answer is
    // still the full need, n + 1, and not the shorter length that was copied.
    EXPECT_EQ(Korvanix_GetAttributeViString(vi, VI_NULL, KORVANIX_ATTR_DRIVER_SETUP, size, cut), size + 1);
    // In UTF-8, n - 1 bytes would end in a lone C3, so the copy must stop at n - 2. In a
    // single-byte code page each byte is a character and n - 1 bytes remain.
    EXPECT_EQ(std::string(cut), text.substr(0, text.size() - (characterBytes == 1 ? 1 : 2)));
    EXPECT_EQ(Korvanix_close(vi), VI_SUCCESS);
}

TEST_F(AttributeTest, BooleansTravelAsTrueAndReadBackAsOne)
{
    Cards();
    const ViSession vi = Open("");
    // 2 is neither VI_TRUE nor COM's VARIANT_TRUE, which is -1. Reading back exactly 1 shows that
    // the value is converted and not copied through, and the 7 put in enabled beforehand shows
    // that the read stored something.
    EXPECT_EQ(Korvanix_SetAttributeViBoolean(vi, "Channel1", KORVANIX_ATTR_OUTPUT_ENABLED, 2), VI_SUCCESS);
    ViBoolean enabled = 7;
    EXPECT_EQ(Korvanix_GetAttributeViBoolean(vi, "Channel1", KORVANIX_ATTR_OUTPUT_ENABLED, &enabled), VI_SUCCESS);
    EXPECT_EQ(enabled, VI_TRUE);
    EXPECT_EQ(Korvanix_SetAttributeViBoolean(vi, VI_NULL, KORVANIX_ATTR_RANGE_CHECK, 0), VI_SUCCESS);
    EXPECT_EQ(Korvanix_GetAttributeViBoolean(vi, VI_NULL, KORVANIX_ATTR_RANGE_CHECK, &enabled), VI_SUCCESS);
    EXPECT_EQ(enabled, VI_FALSE);
    EXPECT_EQ(Korvanix_close(vi), VI_SUCCESS);
}

TEST_F(AttributeTest, ValuesWrittenAreReadBack)
{
    Cards();
    const ViSession vi = Open("");
    EXPECT_EQ(Korvanix_SetAttributeViInt32(vi, "Channel3", KORVANIX_ATTR_FUNC_WAVEFORM, KORVANIX_VAL_WFM_SQUARE),
              VI_SUCCESS);
    EXPECT_EQ(Korvanix_SetAttributeViReal64(vi, "Channel3", KORVANIX_ATTR_FUNC_AMPLITUDE, 1.5), VI_SUCCESS);
    ViInt32 waveform = 0;
    ViReal64 amplitude = 0;
    EXPECT_EQ(Korvanix_GetAttributeViInt32(vi, "Channel3", KORVANIX_ATTR_FUNC_WAVEFORM, &waveform), VI_SUCCESS);
    EXPECT_EQ(Korvanix_GetAttributeViReal64(vi, "Channel3", KORVANIX_ATTR_FUNC_AMPLITUDE, &amplitude), VI_SUCCESS);
    EXPECT_EQ(waveform, KORVANIX_VAL_WFM_SQUARE);
    // 1.5 has an exact binary form, so an exact comparison is right here.
    EXPECT_EQ(amplitude, 1.5);
    // waveform still holds the square value from the read before, so a read that stored nothing
    // would fail the next check.
    EXPECT_EQ(Korvanix_GetAttributeViInt32(vi, "Channel1", KORVANIX_ATTR_FUNC_WAVEFORM, &waveform), VI_SUCCESS);
    EXPECT_EQ(waveform, KORVANIX_VAL_WFM_SINE) << "another channel keeps its own";
    EXPECT_EQ(Korvanix_close(vi), VI_SUCCESS);
}

// Without a session there is no driver to ask, so the export must create one for this read. The
// scripted text proves that the answer came from that driver, and the live count of 0 that it was
// released before the export returned.
TEST_F(AttributeTest, SessionFreeReadsUseAFreshDriverThatDoesNotStay)
{
    UseScriptedDriver();
    TheScript().texts["Description"] = "scripted description";
    ViChar text[64] = {};
    EXPECT_EQ(Korvanix_GetAttributeViString(VI_NULL, VI_NULL, KORVANIX_ATTR_SPECIFIC_DRIVER_DESCRIPTION, sizeof text,
                                            text),
              VI_SUCCESS);
    EXPECT_STREQ(text, "scripted description");
    EXPECT_EQ(TheScript().live, 0);
}

TEST_F(AttributeTest, CapabilitiesGoOnAfterAWarningAndAnswerIt)
{
    UseScriptedDriver();
    ViSession vi = VI_NULL;
    ASSERT_EQ(Korvanix_init(const_cast<ViChar*>("x"), VI_FALSE, VI_FALSE, &vi), VI_SUCCESS);
    TheScript().numbers = {{"NumberWaveformsMax", 10}, {"Quantum", 4}, {"SizeMin", 16}, {"SizeMax", 4096}};
    // Two different warnings are scripted so that the test can tell which one is answered. It must
    // be the first: 0x00047067 has the code 0x7067, which less 0x7000 is 0x67 and gives
    // 0x3FFA0067. The second would have given 0x3FFA0068.
    TheScript().results["Quantum"] = static_cast<HRESULT>(0x00047067);
    TheScript().results["SizeMin"] = static_cast<HRESULT>(0x00047068);
    ViInt32 values[4] = {-1, -1, -1, -1};
    EXPECT_EQ(Korvanix_QueryArbWfmCapabilities(vi, &values[0], &values[1], &values[2], &values[3]),
              static_cast<ViStatus>(0x3FFA0067));
    EXPECT_EQ(values[0], 10);
    EXPECT_EQ(values[1], 4);
    EXPECT_EQ(values[2], 16);
    EXPECT_EQ(values[3], 4096);
    // Quantum still gives its warning in this call, so the test also shows that a later error
    // takes the place of a warning already met. SizeMax comes after SizeMin and must not be read,
    // hence the fresh -1 in its place.
    TheScript().results["SizeMin"] = kIoError;
    values[3] = -1;
    EXPECT_EQ(Korvanix_QueryArbWfmCapabilities(vi, &values[0], &values[1], &values[2], &values[3]),
              static_cast<ViStatus>(0xBFFA4214));
    EXPECT_EQ(values[3], -1) << "an error stops the reads";
    // SizeMin is still scripted to fail, yet the null pointer is what must be reported.
    EXPECT_EQ(Korvanix_QueryArbWfmCapabilities(vi, &values[0], nullptr, &values[2], &values[3]), kNullPointerStatus);
    EXPECT_EQ(Korvanix_close(vi), VI_SUCCESS);
}

}  // namespace
}  // namespace kvx::testing
