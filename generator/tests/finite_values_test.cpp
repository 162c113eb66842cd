// Values the cards have no code for: NaN and the infinities are refused by
// every waveform setter and Configure, which then store and program nothing,
// and by the sample rate and the impedance before anything is stopped or
// written.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "generator/tests/driver_fixture.h"
#include "testing/messages.h"

namespace kvx::testing {
namespace {

using FiniteValuesTest = GeneratorTest;

using K = Korvanix;
// A call with the value as one of its double arguments: channel, waveform
// handle, value.
using ValueCall = std::function<HRESULT(K&, BSTR, LONG, double)>;

// The call, the names its refusal gives, and the value it would change.
struct ValueCase {
    // Compared word for word with the refusal text, so it must be the method name the driver
    // reports.
    const char* method;
    // The setters report their argument as val, Configure by the argument's own name.
    const char* parameter;
    ValueCall call;
    // The getter for the value the call would change, read before and after the refused call.
    HRESULT (K::*read)(BSTR, double*);
};

// Wraps a plain setter in the common call form; the waveform handle is ignored, as a setter has no
// use for it.
ValueCall Setter(HRESULT (K::*put)(BSTR, double))
{
    return [put](K& d, BSTR channel, LONG, double value) { return (d.*put)(channel, value); };
}

// Configure with the value as its argument `which` of amplitude, DC offset,
// frequency and start phase; the others finite.
ValueCall StandardConfigure(std::size_t which)
{
    // The index is not checked, so it must be 0 to 3. Just one argument is replaced, so a refusal
    // can only be due to that one, and the parameter name in the text shows whether the right one
    // was found. The square shape goes along in the same call, which is why the test also compares
    // the shape before and after.
    return [which](K& d, BSTR channel, LONG, double value) {
        std::array<double, 4> a = {1.0, 0.5, 2000.0, 90.0};
        a[which] = value;
        return d.IIviFgenStandardWaveform_Configure(channel, kWaveformSquare, a[0], a[1], a[2], a[3]);
    };
}

// Configure with the value as its gain (0) or offset (1).
ValueCall ArbitraryConfigure(std::size_t which)
{
    // The index must be 0 or 1. The handle has to belong to an existing waveform, so that the
    // value is the only reason to refuse the call.
    return [which](K& d, BSTR channel, LONG handle, double value) {
        std::array<double, 2> a = {0.5, 0.25};
        a[which] = value;
        return d.IIviFgenArbitraryWaveform_Configure(channel, handle, a[0], a[1]);
    };
}

// Built at the first call and kept until the program ends, so the returned reference stays valid.
const std::vector<ValueCase>& ValueCases()
{
    static const std::vector<ValueCase> cases = {
        {"put_Amplitude", "val", Setter(&K::IIviFgenStandardWaveform_put_Amplitude),
         &K::IIviFgenStandardWaveform_get_Amplitude},
        {"put_DCOffset", "val", Setter(&K::IIviFgenStandardWaveform_put_DCOffset),
         &K::IIviFgenStandardWaveform_get_DCOffset},
        {"put_Frequency", "val", Setter(&K::IIviFgenStandardWaveform_put_Frequency),
         &K::IIviFgenStandardWaveform_get_Frequency},
        {"put_StartPhase", "val", Setter(&K::IIviFgenStandardWaveform_put_StartPhase),
         &K::IIviFgenStandardWaveform_get_StartPhase},
        {"put_DutyCycleHigh", "val", Setter(&K::IIviFgenStandardWaveform_put_DutyCycleHigh),
         &K::IIviFgenStandardWaveform_get_DutyCycleHigh},
        {"Configure", "Amplitude", StandardConfigure(0), &K::IIviFgenStandardWaveform_get_Amplitude},
        {"Configure", "DCOffset", StandardConfigure(1), &K::IIviFgenStandardWaveform_get_DCOffset},
        {"Configure", "Frequency", StandardConfigure(2), &K::IIviFgenStandardWaveform_get_Frequency},
        {"Configure", "StartPhase", StandardConfigure(3), &K::IIviFgenStandardWaveform_get_StartPhase},
        {"put_Gain", "val", Setter(&K::IIviFgenArbitrary_put_Gain), &K::IIviFgenArbitrary_get_Gain},
        {"put_Offset", "val", Setter(&K::IIviFgenArbitrary_put_Offset), &K::IIviFgenArbitrary_get_Offset},
        {"Configure", "Gain", ArbitraryConfigure(0), &K::IIviFgenArbitrary_get_Gain},
        {"Configure", "Offset", ArbitraryConfigure(1), &K::IIviFgenArbitrary_get_Offset},
    };
    return cases;
}

double Read(K& d, HRESULT (K::*get)(BSTR, double*), BSTR channel)
{
    // The odd start value makes a getter that wrote nothing easy to spot in the failure output.
    double value = -12345.0;
    EXPECT_EQ((d.*get)(channel, &value), S_OK);
    return value;
}

// The values refused, with the text of their refusal.
struct NonFiniteValue {
    double value;
    const char* text;
};
// NaN is tried with both signs and reported without one, while the infinities keep theirs in the
// text.
const NonFiniteValue kNonFiniteValues[] = {
    {std::numeric_limits<double>::quiet_NaN(), "NaN"},
    {-std::numeric_limits<double>::quiet_NaN(), "NaN"},
    {std::numeric_limits<double>::infinity(), "+Inf"},
    {-std::numeric_limits<double>::infinity(), "-Inf"},
};

TEST_F(FiniteValuesTest, NaNAndInfinitiesAreRefusedNamingMethodAndParameterAndChangeNothing)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 2)});
    const LONG waveform = CreateWaveform(std::vector<double>(16, 0.5));
    // Owns the name for the whole test; the calls below only borrow its pointer.
    const Bstr channel = Ch(2);
    for (const ValueCase& c : ValueCases()) {
        for (const auto& v : kNonFiniteValues) {
            // Failures inside the loops name the case and value they belong to.
            SCOPED_TRACE(std::string(c.method) + " " + c.parameter + " " + v.text);
            const double before = Read(*driver, c.read, channel.get());
            LONG shape = 0;
            ASSERT_EQ(driver->IIviFgenStandardWaveform_get_Waveform(channel.get(), &shape), S_OK);
            // Cleared after the reads above, so that only the refused call can have added entries.
            vcrd_sim::ClearCalls();

            EXPECT_EQ(c.call(*driver, channel.get(), waveform, v.value), kInvalidValue);
            // For an infinite gain this expects "Korvanix: Invalid value (+Inf) for method
            // put_Gain, parameter val."
            EXPECT_EQ(Error(), std::string("Korvanix: Invalid value (") + v.text + ") for method " + c.method +
                                   ", parameter " + c.parameter + ".");
            EXPECT_TRUE(vcrd_sim::Calls().empty()) << "nothing is programmed";
            // A NaN that had been stored would fail here too, since NaN equals nothing, not even
            // itself.
            EXPECT_EQ(Read(*driver, c.read, channel.get()), before);
            LONG after = 0;
            ASSERT_EQ(driver->IIviFgenStandardWaveform_get_Waveform(channel.get(), &after), S_OK);
            // Configure must check its values before it stores any of them: an early store of the
            // shape would show here even though the value itself was refused.
            EXPECT_EQ(after, shape);
        }
    }
    // No Configure assigned the waveform: it is in no channel's use.
    EXPECT_EQ(driver->IIviFgenArbitraryWaveform_Clear(waveform), S_OK) << Error();
}

// The sample rate and the impedance: refused before generation is stopped
// or a card is asked or written, on the cards and in simulation alike.
struct CardValueCase {
    // No parameter name is needed here, as both setters report val.
    const char* method;
    std::function<HRESULT(K&, double)> call;
};

const std::vector<CardValueCase>& CardValueCases()
{
    static const std::vector<CardValueCase> cases = {
        {"put_SampleRate", [](K& d, double value) { return d.IIviFgenArbitrary_put_SampleRate(value); }},
        {"put_Impedance", [](K& d, double value) { return d.IIviFgenOutput_put_Impedance(Ch(2), value); }},
    };
    return cases;
}

// Generation must already be running when this is called, since each refusal is checked to leave
// it running. Pass cards as false in simulation, where no card is opened and so none can be asked
// whether it runs; the driver's own state is checked in both modes.
void ExpectSampleRateAndImpedanceRefuseNonFiniteValues(K& driver, bool cards)
{
    for (const CardValueCase& c : CardValueCases()) {
        for (const auto& v : kNonFiniteValues) {
            SCOPED_TRACE(std::string(c.method) + " " + v.text);
            vcrd_sim::ClearCalls();
            EXPECT_EQ(c.call(driver, v.value), kInvalidValue);
            EXPECT_EQ(TakeThreadError().description, std::string("Korvanix: Invalid value (") + v.text +
                                                         ") for method " + c.method + ", parameter val.");
            // Stopping a card, reading it or writing to it would each leave an entry in the log,
            // so the value has to be checked before the first card access.
            EXPECT_TRUE(vcrd_sim::Calls().empty()) << "nothing is stopped, asked or written";
            EXPECT_TRUE(driver.GenerationRunning());
            if (cards) {
                EXPECT_TRUE(vcrd_sim::IsRunning(kCard0));
            }
        }
    }
    // Finite values are still taken.
    EXPECT_EQ(driver.IIviFgenArbitrary_put_SampleRate(2000000.0), S_OK) << TakeThreadError().description;
    // 0.0 is the last impedance set, which the simulation test reads back afterwards.
    EXPECT_EQ(driver.IIviFgenOutput_put_Impedance(Ch(2), 0.0), S_OK) << TakeThreadError().description;
    // Whatever a finite value does to the cards on its way, generation must be running again once
    // the setter returns.
    EXPECT_TRUE(driver.GenerationRunning());
}

TEST_F(FiniteValuesTest, SampleRateAndImpedanceRefuseNaNAndInfinitiesOnTheCardsWhileGenerating)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 2)});
    ASSERT_EQ(driver->IIviFgen_InitiateGeneration(), S_OK) << Error();
    // Read before the helper runs, whose one accepted rate of 2000000.0 must then have changed
    // this register.
    const std::int64_t rate = Reg(kCard0, 20000);
    ExpectSampleRateAndImpedanceRefuseNonFiniteValues(*driver, true);
    EXPECT_NE(Reg(kCard0, 20000), rate) << "the finite rate reached the card";
    EXPECT_TRUE(vcrd_sim::IsRunning(kCard0));
}

TEST_F(FiniteValuesTest, SampleRateAndImpedanceRefuseNaNAndInfinitiesInSimulation)
{
    OpenSimulated();
    ASSERT_EQ(driver->IIviFgen_InitiateGeneration(), S_OK) << Error();
    ExpectSampleRateAndImpedanceRefuseNonFiniteValues(*driver, false);
    // Starts at a value the helper never sets, so the 0.0 below must come from the getter.
    double impedance = -1.0;
    ASSERT_EQ(driver->IIviFgenOutput_get_Impedance(Ch(2), &impedance), S_OK);
    EXPECT_EQ(impedance, 0.0);
}

// The counterpart to the refusals: only NaN and the infinities are turned away, and a finite value
// is stored as given, neither clamped nor rounded.
TEST_F(FiniteValuesTest, FiniteValuesOutsideTheUsualRangesAreStoredUnchecked)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 2)});
    const Bstr channel = Ch(1);
    // 250 is more than a duty cycle can usefully be, yet it must read back unchanged.
    EXPECT_EQ(driver->IIviFgenStandardWaveform_put_DutyCycleHigh(channel.get(), 250.0), S_OK) << Error();
    double duty = 0.0;
    EXPECT_EQ(driver->IIviFgenStandardWaveform_get_DutyCycleHigh(channel.get(), &duty), S_OK);
    EXPECT_EQ(duty, 250.0);
    // The smallest positive double, about 4.9e-324. It is subnormal but finite, so a check that
    // accepted only normal numbers would wrongly refuse it.
    const double tiny = std::numeric_limits<double>::denorm_min();
    EXPECT_EQ(driver->IIviFgenArbitrary_put_Gain(channel.get(), tiny), S_OK) << Error();
    double gain = 0.0;
    EXPECT_EQ(driver->IIviFgenArbitrary_get_Gain(channel.get(), &gain), S_OK);
    // The comparison is exact: a gain flushed to zero on the way would read 0.0 and fail.
    EXPECT_EQ(gain, tiny);
}

}  // namespace
}  // namespace kvx::testing
