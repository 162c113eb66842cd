// The exported functions on the simulated cards and on the scripted driver:
// configuration, arbitrary waveforms, the fixed-buffer functions, the error
// functions and the session lock shared by two threads.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "ivic/tests/ivic_fixture.h"
#include "testing/config_store.h"

namespace kvx::testing::functions_test {
namespace {

// Calls the exported C functions and compares the status, the output arguments and the error text
// that TakeError reads back. Tests on the cards call Cards() before Open(); tests that need chosen
// driver answers use OpenScripted() and put results, texts and numbers into TheScript() before the
// call under test. Output arguments often start with a marker such as 17 or 'x', so a write that
// should not happen shows. Sessions opened here are closed by the test that opened them, with that
// close checked too.
constexpr ViStatus kInvalidValueStatus = static_cast<ViStatus>(0xBFFA0010);
// The literals have the top bit set and do not fit a signed 32-bit integer, so the cast turns them
// into negative statuses. Positive ones are no errors: 0x3FFA0069 below is a warning, and a 9 from
// GetChannelName is a buffer size.
constexpr ViStatus kNullPointerStatus = static_cast<ViStatus>(0xBFFA0058);
constexpr ViStatus kMethodNotSupportedStatus = static_cast<ViStatus>(0xBFFA0011);
constexpr ViStatus kUnknownResourceStatus = static_cast<ViStatus>(0xBFFA0060);

class FunctionsTest : public IvicTest {
protected:
    // The scripted driver has to be in place before the init, which is what reaches for a driver.
    // EXPECT is used because a failing ASSERT returns without a value, which a function returning
    // ViSession cannot do. The name "x" would be refused on the cards, as it has no "::", but the
    // script takes it.
    ViSession OpenScripted()
    {
        UseScriptedDriver();
        ViSession vi = VI_NULL;
        EXPECT_EQ(Korvanix_init(const_cast<ViChar*>("x"), VI_FALSE, VI_FALSE, &vi), VI_SUCCESS);
        return vi;
    }
};

TEST_F(FunctionsTest, ConfiguresAndGeneratesOnTheCards)
{
    Cards();
    const ViSession vi = Open("");
    EXPECT_EQ(Korvanix_ConfigureOutputMode(vi, KORVANIX_VAL_OUTPUT_FUNC), VI_SUCCESS);
    EXPECT_EQ(Korvanix_ConfigureOperationMode(vi, "Channel1", KORVANIX_VAL_OPERATE_CONTINUOUS), VI_SUCCESS);
    // The impedance is read first because the test does not assume its value: setting the same
    // value again must succeed, while one ohm more is an invalid value for these cards.
    ViReal64 impedance = -1;
    EXPECT_EQ(Korvanix_GetAttributeViReal64(vi, "Channel1", KORVANIX_ATTR_OUTPUT_IMPEDANCE, &impedance), VI_SUCCESS);
    EXPECT_EQ(Korvanix_ConfigureOutputImpedance(vi, "Channel1", impedance), VI_SUCCESS);
    EXPECT_EQ(Korvanix_ConfigureOutputImpedance(vi, "Channel1", impedance + 1), static_cast<ViStatus>(0xBFFA0010));
    EXPECT_EQ(Korvanix_ConfigureStandardWaveform(vi, "Channel1", KORVANIX_VAL_WFM_SQUARE, 2.0, 0.5, 1000.0, 0.0),
              VI_SUCCESS);
    // Any nonzero ViBoolean means true: 2 goes in, and the read below must give exactly VI_TRUE,
    // not 2.
    EXPECT_EQ(Korvanix_ConfigureOutputEnabled(vi, "Channel1", 2), VI_SUCCESS);
    ViBoolean enabled = 0;
    EXPECT_EQ(Korvanix_GetAttributeViBoolean(vi, "Channel1", KORVANIX_ATTR_OUTPUT_ENABLED, &enabled), VI_SUCCESS);
    EXPECT_EQ(enabled, VI_TRUE);
    ViReal64 frequency = 0;
    EXPECT_EQ(Korvanix_GetAttributeViReal64(vi, "Channel1", KORVANIX_ATTR_FUNC_FREQUENCY, &frequency), VI_SUCCESS);
    EXPECT_EQ(frequency, 1000.0);
    // GoogleTest evaluates what is streamed after a check only when the check fails, so TakeError
    // does not consume the recorded error on the passing path.
    EXPECT_EQ(Korvanix_InitiateGeneration(vi), VI_SUCCESS) << TakeError(vi).text;
    EXPECT_EQ(Korvanix_AbortGeneration(vi), VI_SUCCESS) << TakeError(vi).text;
    // The cards have six channels, so Channel9 is a well-formed name that matches none of them.
    EXPECT_EQ(Korvanix_ConfigureStandardWaveform(vi, "Channel9", KORVANIX_VAL_WFM_SINE, 1.0, 0.0, 1000.0, 0.0),
              static_cast<ViStatus>(0xBFFA0020));
    EXPECT_NE(TakeError(vi).text, "");
    EXPECT_EQ(Korvanix_close(vi), VI_SUCCESS);
}

// A resource name without "::" opens cards only as a logical name of the
// configuration store: any other one is refused with the unknown-resource
// status and a text that names it, and no card is opened.
TEST_F(FunctionsTest, InitTakesANameWithoutSeparatorOnlyAsALogicalName)
{
    Cards();
    // The part that both error texts share. What differs is the reason around it: no store is
    // registered, or the registered store has no such logical name.
    const std::string descriptor = "no resource descriptor (a descriptor has \"::\", as PXI0::CARDS has)";
    ViSession vi = VI_NULL;
    EXPECT_EQ(Korvanix_init(const_cast<ViChar*>("KorvanixBxo"), VI_FALSE, VI_FALSE, &vi), kUnknownResourceStatus);
    // A failed init must not hand out a session; with VI_NULL there is no handle to close, and the
    // error is read from VI_NULL as well.
    EXPECT_EQ(vi, VI_NULL);
    EXPECT_EQ(TakeError(VI_NULL).text, "Korvanix: Unknown resource.\r\n\"KorvanixBxo\" is " + descriptor +
                                           ", and no IVI Configuration Store is registered to resolve it as a "
                                           "logical name.");
    EXPECT_TRUE(vcrd_sim::OpenHandles().empty());
#ifndef _WIN32
    // The directory is declared before the store, so it is destroyed after it and outlives the
    // store's use of it.
    TempDir dir;
    const ScopedConfigStore store(dir, OLESTR("Cards"), OLESTR("PXI0::CARDS"));
    // With a store registered the same name is still refused, but the text now gives the path of
    // the store that was searched.
    EXPECT_EQ(Korvanix_init(const_cast<ViChar*>("KorvanixBxo"), VI_FALSE, VI_FALSE, &vi), kUnknownResourceStatus);
    EXPECT_EQ(TakeError(VI_NULL).text,
              "Korvanix: Unknown resource.\r\n\"KorvanixBxo\" is no logical name of the IVI "
              "Configuration Store " +
                  store.Path() + " and " + descriptor + ".");
    // "Cards" has no "::" either, yet the store maps it to PXI0::CARDS. The channel count of 6
    // shows that the session really reached the cards.
    ASSERT_EQ(Korvanix_init(const_cast<ViChar*>("Cards"), VI_FALSE, VI_FALSE, &vi), VI_SUCCESS);
    ViInt32 channels = 0;
    EXPECT_EQ(Korvanix_GetAttributeViInt32(vi, VI_NULL, KORVANIX_ATTR_CHANNEL_COUNT, &channels), VI_SUCCESS);
    EXPECT_EQ(channels, 6);
    EXPECT_EQ(Korvanix_close(vi), VI_SUCCESS);
#endif
}

TEST_F(FunctionsTest, ArbitraryWaveformsTravelAsArrays)
{
    Cards();
    const ViSession vi = Open("");
    const ArbCapabilities capabilities = QueryArbCapabilities(vi);
    // Stops the test if the minimum is zero or less, as the sample array is sized from it.
    ASSERT_GT(capabilities.minimum, 0);
    std::vector<ViReal64> samples = SquareSamples(capabilities.minimum * 2);
    ViInt32 handle = 0;
    ASSERT_EQ(Korvanix_CreateArbWaveform(vi, static_cast<ViInt32>(samples.size()), samples.data(), &handle), VI_SUCCESS)
        << TakeError(vi).text;
    EXPECT_NE(handle, 0);
    EXPECT_EQ(Korvanix_ConfigureOutputMode(vi, KORVANIX_VAL_OUTPUT_ARB), VI_SUCCESS);
    EXPECT_EQ(Korvanix_ConfigureArbWaveform(vi, "Channel5", handle, 1.0, 0.0), VI_SUCCESS) << TakeError(vi).text;
    EXPECT_EQ(Korvanix_InitiateGeneration(vi), VI_SUCCESS) << TakeError(vi).text;
    EXPECT_EQ(Korvanix_AbortGeneration(vi), VI_SUCCESS);
    // Changing the output mode does not detach the waveform: Channel5 is still configured with it,
    // so the clear below is refused although generation was aborted.
    EXPECT_EQ(Korvanix_ConfigureOutputMode(vi, KORVANIX_VAL_OUTPUT_FUNC), VI_SUCCESS);
    EXPECT_EQ(Korvanix_ClearArbWaveform(vi, handle), static_cast<ViStatus>(0xBFFA2008));
    EXPECT_EQ(TakeError(vi).text, "Korvanix: Waveform In Use");
    ViInt32 unused = 0;
    // The same samples make a second waveform with a handle of its own. No channel is given this
    // one, so clearing it succeeds.
    ASSERT_EQ(Korvanix_CreateArbWaveform(vi, static_cast<ViInt32>(samples.size()), samples.data(), &unused),
              VI_SUCCESS);
    EXPECT_EQ(Korvanix_ClearArbWaveform(vi, unused), VI_SUCCESS) << TakeError(vi).text;
    EXPECT_EQ(Korvanix_close(vi), VI_SUCCESS);
}

TEST_F(FunctionsTest, AFullStoreIsAnsweredBeforeTheSamplesAreRead)
{
    Cards();
    const ViSession vi = Open("");
    const ArbCapabilities capabilities = QueryArbCapabilities(vi);
    std::vector<ViReal64> samples = SquareSamples(capabilities.minimum * 2);
    // Fills the store to its reported capacity. Each waveform must be accepted, or the refusal
    // further down would prove nothing about a full store.
    for (ViInt32 i = 0; i < capabilities.count; ++i) {
        ViInt32 handle = 0;
        ASSERT_EQ(Korvanix_CreateArbWaveform(vi, static_cast<ViInt32>(samples.size()), samples.data(), &handle),
                  VI_SUCCESS)
            << TakeError(vi).text;
    }
    // The size claims far more samples than the array holds: only a copy
    // made before the store's answer would read them.
    ViInt32 handle = 17;
    // 1 << 26 is 67,108,864 samples, or 512 MiB at 8 bytes each.
    EXPECT_EQ(Korvanix_CreateArbWaveform(vi, 1 << 26, samples.data(), &handle), KORVANIX_ERROR_NO_WFMS_AVAILABLE);
    // The refusal leaves the output argument as it was.
    EXPECT_EQ(handle, 17);
    EXPECT_EQ(Korvanix_close(vi), VI_SUCCESS);
}

TEST_F(FunctionsTest, ArrayArgumentsAreCheckedBeforeAnyAllocation)
{
    Cards();
    const ViSession vi = Open("");
    // One double stands in for an array of 4 in the calls below. That works because the size or
    // the handle pointer is rejected before a sample is read.
    ViReal64 sample = 0;
    ViInt32 handle = 17;
    EXPECT_EQ(Korvanix_CreateArbWaveform(vi, -1, &sample, &handle), kInvalidValueStatus);
    EXPECT_EQ(TakeError(vi).text, "Invalid value (-1) for parameter Size.");
    EXPECT_EQ(Korvanix_CreateArbWaveform(vi, 4, &sample, nullptr), kNullPointerStatus);
    EXPECT_EQ(TakeError(vi).text, "Parameter Handle is VI_NULL.");
    // No array at all: the driver answers.
    EXPECT_EQ(Korvanix_CreateArbWaveform(vi, 4, nullptr, &handle), kNullPointerStatus);
    // The text names the method, here matched by "Create", which tells the driver's answer from
    // the "Parameter ... is VI_NULL." text of the check before it.
    EXPECT_NE(TakeError(vi).text.find("Create"), std::string::npos);
    EXPECT_EQ(handle, 17);
    ViInt32 handles[2] = {1, 2};
    ViInt32 loops[2] = {1, 1};
    EXPECT_EQ(Korvanix_CreateArbSequence(vi, -5, handles, loops, &handle), kInvalidValueStatus);
    EXPECT_EQ(TakeError(vi).text, "Invalid value (-5) for parameter Length.");
    // With valid arguments the call gets through to the driver, which has no sequences. The next
    // line passes a null handle pointer and gets the null-pointer status instead, so that check
    // comes before the driver's answer.
    EXPECT_EQ(Korvanix_CreateArbSequence(vi, 2, handles, loops, &handle), kMethodNotSupportedStatus);
    EXPECT_EQ(Korvanix_CreateArbSequence(vi, 2, handles, loops, nullptr), kNullPointerStatus);
    EXPECT_EQ(Korvanix_close(vi), VI_SUCCESS);
}

// The size counts the terminating NUL. A text that fits returns VI_SUCCESS; one that does not is
// cut, still terminated, and the status is the size that would have been enough.
TEST_F(FunctionsTest, ChannelNamesFollowTheCopyRule)
{
    Cards();
    const ViSession vi = Open("");
    char name[16];
    // Filling with 'x' leaves no zero byte in the buffer, so the terminator that EXPECT_STREQ
    // finds must have been written by the call.
    std::memset(name, 'x', sizeof name);
    EXPECT_EQ(Korvanix_GetChannelName(vi, 1, 9, name), VI_SUCCESS);
    EXPECT_STREQ(name, "Channel1");
    std::memset(name, 'x', sizeof name);
    // "Channel1" needs 8 characters and a NUL, 9 in all. With 8 bytes, 7 characters and the NUL
    // are stored, and 9 comes back.
    EXPECT_EQ(Korvanix_GetChannelName(vi, 1, 8, name), 9);
    EXPECT_STREQ(name, "Channel");
    // Size 0 with no buffer is the way to ask for the needed size without receiving any text.
    EXPECT_EQ(Korvanix_GetChannelName(vi, 6, 0, nullptr), 9);
    EXPECT_EQ(Korvanix_close(vi), VI_SUCCESS);
}

// self_test, error_query and revision_query take no buffer size, so they must keep to 256 bytes,
// NUL included. Unlike GetChannelName, they still return VI_SUCCESS when the text is cut.
TEST_F(FunctionsTest, FixedBuffersAreCutTo255BytesWithoutChangingTheStatus)
{
    const ViSession vi = OpenScripted();
    const std::string longText(300, 'm');
    TheScript().texts["SelfTest"] = longText;
    TheScript().numbers["SelfTest"] = 3;
    // The 16 bytes past the 256 are a guard area: a write beyond the fixed size changes an 'x'
    // there.
    std::vector<ViChar> buffer(256 + 16, 'x');
    // The -1 is also an input: the script records what the driver received, and the value 3 from
    // the script then replaces it.
    ViInt16 result = -1;
    EXPECT_EQ(Korvanix_self_test(vi, &result, buffer.data()), VI_SUCCESS);
    EXPECT_EQ(TheScript().testResultIn, -1) << "the result goes in as well";
    EXPECT_EQ(result, 3);
    EXPECT_EQ(std::string(buffer.data()), longText.substr(0, 255));
    // The 300 characters are cut to 255, at indexes 0 to 254, and the NUL takes 255. Index 256 is
    // therefore the first byte that must stay untouched.
    EXPECT_EQ(buffer[256], 'x');

    TheScript().texts["ErrorQuery"] = "short";
    TheScript().numbers["ErrorQuery"] = -113;
    ViInt32 code = 0;
    EXPECT_EQ(Korvanix_error_query(vi, &code, buffer.data()), VI_SUCCESS);
    EXPECT_EQ(code, -113);
    // The buffer still holds the long text of the self test, so this passes only if the short text
    // was terminated.
    EXPECT_STREQ(buffer.data(), "short");

    TheScript().texts["Revision"] = longText;
    TheScript().texts["InstrumentFirmwareRevision"] = "Sim1.0";
    std::vector<ViChar> firmware(256, 'x');
    // Two fixed buffers are filled by two driver properties. The long revision is cut without
    // affecting the firmware text or the status.
    EXPECT_EQ(Korvanix_revision_query(vi, buffer.data(), firmware.data()), VI_SUCCESS);
    EXPECT_EQ(std::string(buffer.data()), longText.substr(0, 255));
    EXPECT_STREQ(firmware.data(), "Sim1.0");
    EXPECT_EQ(Korvanix_close(vi), VI_SUCCESS);
}

// The function reads the driver revision first and the firmware revision second. A failure of the
// first ends the call with neither buffer written; a warning from the second keeps the text
// already stored.
TEST_F(FunctionsTest, RevisionQueryStopsWhenTheDriverRevisionFails)
{
    const ViSession vi = OpenScripted();
    // The scripted HRESULT comes back as a driver status, not as the raw HRESULT.
    TheScript().results["Revision"] = kIoError;
    char first[256] = "untouched";
    char second[256] = "untouched";
    EXPECT_EQ(Korvanix_revision_query(vi, first, second), static_cast<ViStatus>(0xBFFA4214));
    EXPECT_STREQ(first, "untouched");
    EXPECT_STREQ(second, "untouched");
    // Without this the failure scripted for "Revision" would persist and the firmware revision
    // would never be asked for.
    TheScript().results.clear();
    // The top bit is clear, so this HRESULT is a success code with extra information. Its 0x7069
    // ends up as 0x69 in the positive warning 0x3FFA0069.
    TheScript().results["InstrumentFirmwareRevision"] = static_cast<HRESULT>(0x00047069);
    TheScript().texts["Revision"] = "1.0";
    EXPECT_EQ(Korvanix_revision_query(vi, first, second), static_cast<ViStatus>(0x3FFA0069));
    EXPECT_STREQ(first, "1.0");
    EXPECT_EQ(Korvanix_close(vi), VI_SUCCESS);
}

// A null result pointer is refused with a text that names the parameter, although a valid message
// buffer was given.
TEST_F(FunctionsTest, ResultPointersAreChecked)
{
    const ViSession vi = OpenScripted();
    char buffer[256];
    EXPECT_EQ(Korvanix_self_test(vi, nullptr, buffer), kNullPointerStatus);
    EXPECT_EQ(TakeError(vi).text, "Parameter TestResult is VI_NULL.");
    EXPECT_EQ(Korvanix_error_query(vi, nullptr, buffer), kNullPointerStatus);
    EXPECT_EQ(TakeError(vi).text, "Parameter ErrorCode is VI_NULL.");
    EXPECT_EQ(Korvanix_close(vi), VI_SUCCESS);
}

// ---- functions on a channel ---------------------------------------------------------

// Each function that takes a channel name, called with the name given.
struct ChannelFunction {
    // Labels the trace of a failing check; it plays no part in the call.
    const char* name;
    // A plain function pointer: the lambdas in the table capture nothing, so they convert to it.
    ViStatus (*call)(ViSession vi, ViConstString channel);
};

// Brings functions with different parameter lists to one signature by fixing the other arguments.
// A new function that takes a channel name needs a row here to be covered by the test below. Rows
// may name functions the cards do not support, such as ConfigureAMEnabled, since the missing name
// is reported before that.
const ChannelFunction kChannelFunctions[] = {
    {"ConfigureOutputEnabled", [](ViSession vi, ViConstString c) { return Korvanix_ConfigureOutputEnabled(vi, c, 1); }},
    {"ConfigureOutputImpedance",
     [](ViSession vi, ViConstString c) { return Korvanix_ConfigureOutputImpedance(vi, c, 50.0); }},
    {"ConfigureOperationMode",
     [](ViSession vi, ViConstString c) {
         return Korvanix_ConfigureOperationMode(vi, c, KORVANIX_VAL_OPERATE_CONTINUOUS);
     }},
    {"ConfigureArbWaveform",
     [](ViSession vi, ViConstString c) { return Korvanix_ConfigureArbWaveform(vi, c, 1, 1, 0); }},
    {"ConfigureArbFrequency", [](ViSession vi, ViConstString c) { return Korvanix_ConfigureArbFrequency(vi, c, 1e3); }},
    {"ConfigureArbSequence",
     [](ViSession vi, ViConstString c) { return Korvanix_ConfigureArbSequence(vi, c, 1, 1, 0); }},
    {"ConfigureTriggerSource",
     [](ViSession vi, ViConstString c) { return Korvanix_ConfigureTriggerSource(vi, c, KORVANIX_VAL_EXTERNAL); }},
    {"ConfigureBurstCount", [](ViSession vi, ViConstString c) { return Korvanix_ConfigureBurstCount(vi, c, 2); }},
    {"ConfigureAMEnabled", [](ViSession vi, ViConstString c) { return Korvanix_ConfigureAMEnabled(vi, c, 1); }},
    {"ConfigureAMSource",
     [](ViSession vi, ViConstString c) { return Korvanix_ConfigureAMSource(vi, c, KORVANIX_VAL_AM_INTERNAL); }},
    {"ConfigureFMEnabled", [](ViSession vi, ViConstString c) { return Korvanix_ConfigureFMEnabled(vi, c, 1); }},
    {"ConfigureFMSource",
     [](ViSession vi, ViConstString c) { return Korvanix_ConfigureFMSource(vi, c, KORVANIX_VAL_FM_INTERNAL); }},
    {"ConfigureStandardWaveform",
     [](ViSession vi, ViConstString c) {
         return Korvanix_ConfigureStandardWaveform(vi, c, KORVANIX_VAL_WFM_SINE, 1.0, 0.0, 1e3, 0.0);
     }},
};

TEST_F(FunctionsTest, FunctionsOnAChannelRequireAChannelName)
{
    constexpr ViStatus kChannelNameRequired = static_cast<ViStatus>(0xBFFA0044);
    Cards();
    const ViSession vi = Open("");
    for (const ChannelFunction& function : kChannelFunctions) {
        // The cast gives both list elements the same type, which the braced list needs. A null
        // name and an empty one must be treated alike.
        for (const char* channel : {static_cast<const char*>(VI_NULL), ""}) {
            SCOPED_TRACE(std::string(function.name) + (channel ? " with \"\"" : " with VI_NULL"));
            EXPECT_EQ(function.call(vi, channel), kChannelNameRequired);
            // Taking the error here leaves none behind, so the next round cannot pass on the text
            // of this one.
            const RecordedError error = TakeError(vi);
            EXPECT_EQ(error.status, kChannelNameRequired);
            EXPECT_EQ(error.text, "Korvanix: A channel name is required.");
            // With the session and the channel name both invalid, the session decides the status.
            EXPECT_EQ(function.call(VI_NULL, channel), IVISESSION_ERROR_INVALID_SESSION) << "the session comes first";
        }
        // A name that is present but unknown passes the check for a missing name. What follows
        // differs by function, an unknown channel or an unsupported method, so just the one status
        // is excluded.
        EXPECT_NE(function.call(vi, "Channel9"), kChannelNameRequired) << function.name;
        (void)TakeError(vi);
    }
    EXPECT_EQ(Korvanix_close(vi), VI_SUCCESS);
}

// ---- error functions ---------------------------------------------------------------

struct MessageRow {
    // Becomes the last part of the test's name through the lambda at the end of the instantiation,
    // so it must be unique and consist of characters GoogleTest allows there.
    const char* name;
    ViStatus status;
    const char* text;
};
// GoogleTest finds this by argument-dependent lookup and prints the row's name; without it a
// failure would show the bytes of the struct.
void PrintTo(const MessageRow& row, std::ostream* os) { *os << row.name; }

// IvicTest is already a test fixture, so the parameter comes from the interface class alone.
class ErrorMessageTest : public IvicTest, public ::testing::WithParamInterface<MessageRow> {};

TEST_P(ErrorMessageTest, GivesTheStatusText)
{
    char buffer[256];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(Korvanix_error_message(VI_NULL, GetParam().status, buffer), VI_SUCCESS);
    EXPECT_STREQ(buffer, GetParam().text);
    // Length plus the NUL: "Success." has 8 characters, so a call without a buffer answers 9.
    const auto needed = static_cast<ViStatus>(std::strlen(GetParam().text) + 1);
    EXPECT_EQ(Korvanix_error_message(VI_NULL, GetParam().status, nullptr), needed);
    EXPECT_EQ(TakeError(VI_NULL).status, VI_SUCCESS) << "nothing is recorded";
}

// Besides ordinary errors the rows cover success, a warning, a status of the session library and
// one that nothing defines, whose text is built from its hex value. Placeholders such as %1 stay
// in the text, as error_message gets a status and no arguments to fill them with.
INSTANTIATE_TEST_SUITE_P(
    Rows, ErrorMessageTest,
    ::testing::Values(
        MessageRow{"Success", 0, "Success."},
        MessageRow{"PlaceholdersStay", static_cast<ViStatus>(0xBFFA0010),
                   "Invalid value (%1) for method %2, parameter %3."},
        MessageRow{"Warning", static_cast<ViStatus>(0x3FFA0069),
                   "Firmware revision query is not supported by this instrument."},
        MessageRow{"FgenError", static_cast<ViStatus>(0xBFFA2004), "The function generator's waveform memory is full."},
        MessageRow{"DriverOwn", static_cast<ViStatus>(0xBFFA4216), "Instrument model does not support this feature."},
        MessageRow{"UnknownAttribute", static_cast<ViStatus>(0xBFFA000C), "Attribute ID not recognized."},
        MessageRow{"ReadOnly", static_cast<ViStatus>(0xBFFA000D), "Attribute is read-only."},
        MessageRow{"WrongType", static_cast<ViStatus>(0xBFFA0015), "Attribute is of another type than the function."},
        MessageRow{"GenericComFailure", static_cast<ViStatus>(0x80000000),
                   "The IVI-COM driver failed with an HRESULT that has no IVI-C status."},
        MessageRow{"SessionLibrary", IVISESSION_ERROR_INVALID_SESSION, "The session is not valid."},
        MessageRow{"Unknown", static_cast<ViStatus>(0x12345678), "Unknown status 0x12345678."}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FunctionsTest, GetErrorWithoutAStatusPointerLeavesTheErrorAlone)
{
    (void)IviSession_SetError(VI_NULL, static_cast<ViStatus>(0xBFFA0001), "kept");
    char text[64];
    // The call is refused before it takes the recorded error, and its own null-pointer failure is
    // not recorded over it. Otherwise the caller would lose an error it never saw.
    EXPECT_EQ(Korvanix_GetError(VI_NULL, nullptr, sizeof text, text), kNullPointerStatus);
    const RecordedError error = TakeError(VI_NULL);
    EXPECT_EQ(error.status, static_cast<ViStatus>(0xBFFA0001));
    EXPECT_EQ(error.text, "kept");
    EXPECT_EQ(Korvanix_ClearError(VI_NULL), VI_SUCCESS);
}

// The close comes after the check, so the empty error is the work of ClearError and not of the
// session ending.
TEST_F(FunctionsTest, ClearErrorEmptiesTheSessionsError)
{
    const ViSession vi = OpenScripted();
    SetSessionErrorForTest(vi);
    EXPECT_EQ(Korvanix_ClearError(vi), VI_SUCCESS);
    EXPECT_EQ(TakeError(vi).status, VI_SUCCESS);
    EXPECT_EQ(Korvanix_close(vi), VI_SUCCESS);
}

// ---- the session lock ------------------------------------------------------------------

TEST_F(FunctionsTest, AHeldLockKeepsOtherThreadsFromBeginningCalls)
{
    Cards();
    const ViSession vi = Open("");
    ViBoolean hasLock = VI_FALSE;
    ASSERT_EQ(Korvanix_LockSession(vi, &hasLock), VI_SUCCESS);
    EXPECT_EQ(hasLock, VI_TRUE);
    // The holder still calls functions that take the lock.
    ViInt32 count = 0;
    EXPECT_EQ(Korvanix_GetAttributeViInt32(vi, VI_NULL, KORVANIX_ATTR_CHANNEL_COUNT, &count), VI_SUCCESS);

    // Written by the second thread and read here while that thread may still run, so it has to be
    // atomic.
    std::atomic<bool> done{false};
    std::thread other([&] {
        ViBoolean notHeld = VI_TRUE;
        // The lock belongs to a thread, not to the session handle: knowing the handle is not
        // enough to release it. The failed attempt must not release the holder's lock either, or
        // the next call would not wait.
        EXPECT_EQ(Korvanix_UnlockSession(vi, &notHeld), IVISESSION_ERROR_LOCK_NOT_HELD);
        EXPECT_EQ(Korvanix_ConfigureOutputEnabled(vi, "Channel2", VI_TRUE), VI_SUCCESS);
        done = true;
    });
    // Waits until the library counts a thread blocked on the lock. Checking done earlier would
    // prove little, as the thread might not have reached its call yet.
    while (IviSessionTest_LockWaiters(vi) == 0) {
        std::this_thread::yield();
    }
    // The waiter cannot finish before the unlock on the next line, so this result does not depend
    // on timing.
    EXPECT_FALSE(done);
    EXPECT_EQ(Korvanix_UnlockSession(vi, &hasLock), VI_SUCCESS);
    EXPECT_EQ(hasLock, VI_FALSE);
    // The join must come before the close, because the thread's last call still needs the session.
    other.join();
    EXPECT_TRUE(done);
    EXPECT_EQ(Korvanix_close(vi), VI_SUCCESS);
}

// Checks that each operation passes through to the driver and that its answer comes back, whether
// success or not supported.
TEST_F(FunctionsTest, InherentOperationsReachTheDriver)
{
    Cards();
    const ViSession vi = Open("Simulate=true");
    EXPECT_EQ(Korvanix_reset(vi), VI_SUCCESS) << TakeError(vi).text;
    EXPECT_EQ(Korvanix_ResetWithDefaults(vi), VI_SUCCESS) << TakeError(vi).text;
    EXPECT_EQ(Korvanix_Disable(vi), VI_SUCCESS) << TakeError(vi).text;
    EXPECT_EQ(Korvanix_InvalidateAllAttributes(vi), VI_SUCCESS);
    // The driver keeps no interchange warnings.
    EXPECT_EQ(Korvanix_ClearInterchangeWarnings(vi), kMethodNotSupportedStatus);
    EXPECT_EQ(Korvanix_ResetInterchangeCheck(vi), kMethodNotSupportedStatus);
    char text[64] = "x";
    EXPECT_EQ(Korvanix_GetNextInterchangeWarning(vi, sizeof text, text), kMethodNotSupportedStatus);
    EXPECT_STREQ(text, "x") << "nothing is written after a failure";
    EXPECT_EQ(Korvanix_GetNextCoercionRecord(vi, sizeof text, text), VI_SUCCESS) << TakeError(vi).text;
    // Starts at 5 so that the 0 of a passed self test must have been written by the call.
    ViInt16 result = 5;
    char message[256];
    EXPECT_EQ(Korvanix_self_test(vi, &result, message), VI_SUCCESS);
    EXPECT_EQ(result, 0);
    EXPECT_STREQ(message, "Selftest passed");
    EXPECT_EQ(Korvanix_SendSoftwareTrigger(vi), kMethodNotSupportedStatus);
    EXPECT_EQ(Korvanix_ConfigureAMInternal(vi, 50.0, KORVANIX_VAL_AM_INTERNAL_SINE, 100.0), kMethodNotSupportedStatus);
    EXPECT_EQ(Korvanix_ConfigureFMInternal(vi, 10.0, KORVANIX_VAL_FM_INTERNAL_SINE, 100.0), kMethodNotSupportedStatus);
    // The channel name is valid here, so the answer is about the method; with an empty name the
    // same function reports the missing name instead.
    EXPECT_EQ(Korvanix_ConfigureAMEnabled(vi, "Channel1", VI_TRUE), kMethodNotSupportedStatus);
    EXPECT_EQ(Korvanix_close(vi), VI_SUCCESS);
}

}  // namespace
}  // namespace kvx::testing::functions_test
