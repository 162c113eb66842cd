// Values the cards cannot take, refused through the IVI-C functions and
// attributes as the driver refuses them: a sample rate or an impedance that
// is not finite, and an arbitrary waveform of a size the driver does not
// answer.
#include <limits>
#include <string>
#include <vector>

#include "ivic/tests/ivic_fixture.h"
#include "testing/places.h"

namespace kvx::testing::refused_values_test {
namespace {

constexpr ViStatus kInvalidValueStatus = static_cast<ViStatus>(0xBFFA0010);

class IvicRefusedValuesTest : public IvicTest, public ::testing::WithParamInterface<Place> {
protected:
    void SetUp() override
    {
        IvicTest::SetUp();
        Cards();
        vi = Open(GetParam().options);
    }
    void TearDown() override
    {
        if (vi != VI_NULL) {
            EXPECT_EQ(Korvanix_close(vi), VI_SUCCESS);
        }
        IvicTest::TearDown();
    }

    ViSession vi = VI_NULL;
};

// What ErrorQuery answers: the last card error of the process.
struct CardError {
    ViInt32 code = -1;
    std::string message;
};

CardError LastCardError(ViSession vi)
{
    CardError error;
    ViChar message[256] = "";
    EXPECT_EQ(Korvanix_error_query(vi, &error.code, message), VI_SUCCESS);
    error.message = message;
    return error;
}

// A call with a value; the method its refusal names.
struct RealCall {
    const char* what;
    const char* method;
    ViStatus (*call)(ViSession, ViReal64);
};

const RealCall kRealCalls[] = {
    {"Korvanix_ConfigureSampleRate", "put_SampleRate",
     [](ViSession vi, ViReal64 value) { return Korvanix_ConfigureSampleRate(vi, value); }},
    {"ARB_SAMPLE_RATE", "put_SampleRate",
     [](ViSession vi, ViReal64 value) {
         return Korvanix_SetAttributeViReal64(vi, VI_NULL, KORVANIX_ATTR_ARB_SAMPLE_RATE, value);
     }},
    {"Korvanix_ConfigureOutputImpedance", "put_Impedance",
     [](ViSession vi, ViReal64 value) { return Korvanix_ConfigureOutputImpedance(vi, "Channel1", value); }},
    {"OUTPUT_IMPEDANCE", "put_Impedance",
     [](ViSession vi, ViReal64 value) {
         return Korvanix_SetAttributeViReal64(vi, "Channel1", KORVANIX_ATTR_OUTPUT_IMPEDANCE, value);
     }},
};

TEST_P(IvicRefusedValuesTest, NonFiniteSampleRateAndImpedanceAreRefusedWhileGenerationRuns)
{
    ASSERT_EQ(Korvanix_InitiateGeneration(vi), VI_SUCCESS) << TakeError(vi).text;
    // The process keeps the last card error; the refusals add none.
    const CardError before = LastCardError(vi);
    const struct {
        ViReal64 value;
        const char* text;
    } values[] = {
        {std::numeric_limits<ViReal64>::quiet_NaN(), "NaN"},
        {std::numeric_limits<ViReal64>::infinity(), "+Inf"},
        {-std::numeric_limits<ViReal64>::infinity(), "-Inf"},
    };
    for (const RealCall& c : kRealCalls) {
        for (const auto& v : values) {
            SCOPED_TRACE(std::string(c.what) + " " + v.text);
            vcrd_sim::ClearCalls();
            EXPECT_EQ(c.call(vi, v.value), kInvalidValueStatus);
            EXPECT_EQ(TakeError(vi).text, std::string("Korvanix: Invalid value (") + v.text + ") for method " +
                                              c.method + ", parameter val.");
            EXPECT_TRUE(vcrd_sim::Calls().empty());
        }
    }
    EXPECT_EQ(vcrd_sim::IsRunning("/dev/vcrd0"), GetParam().cards);
    const CardError after = LastCardError(vi);
    EXPECT_EQ(after.code, before.code) << after.message;
    EXPECT_EQ(after.message, before.message);
}

TEST_P(IvicRefusedValuesTest, CreateArbWaveformRefusesASizeTheCardsCannotPlay)
{
    const ArbCapabilities capabilities = QueryArbCapabilities(vi);
    EXPECT_EQ(capabilities.count, 4);
    EXPECT_EQ(capabilities.quantum, 8);
    EXPECT_EQ(capabilities.minimum, 16);
    EXPECT_EQ(capabilities.maximum, 536870912);
    for (const ViInt32 size : {1, 7, 1001}) {
        SCOPED_TRACE(size);
        std::vector<ViReal64> samples = SquareSamples(size);
        ViInt32 handle = 17;
        EXPECT_EQ(Korvanix_CreateArbWaveform(vi, size, samples.data(), &handle), kInvalidValueStatus);
        EXPECT_EQ(TakeError(vi).text, "Korvanix: Invalid value (array of size " + std::to_string(size) +
                                          ") for method Create, parameter Data.\r\nWaveforms have 16 to "
                                          "536870912 values, in steps of 8.");
        EXPECT_EQ(handle, 17);
    }
    std::vector<ViReal64> samples = SquareSamples(1000);
    ViInt32 handle = 0;
    ASSERT_EQ(Korvanix_CreateArbWaveform(vi, 1000, samples.data(), &handle), VI_SUCCESS) << TakeError(vi).text;
    EXPECT_EQ(Korvanix_ConfigureArbWaveform(vi, "Channel1", handle, 1.0, 0.0), VI_SUCCESS) << TakeError(vi).text;
}

INSTANTIATE_TEST_SUITE_P(Sessions, IvicRefusedValuesTest, ::testing::ValuesIn(kPlaces), PlaceName);

}  // namespace
}  // namespace kvx::testing::refused_values_test
