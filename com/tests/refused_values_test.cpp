// Values the cards cannot take, refused through the COM interfaces before
// anything reaches a card: a sample rate or an impedance that is not finite,
// and an arbitrary waveform of a size the driver does not answer.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "com/com_object.h"
#include "generator/korvanix.h"
#include "platform/safearray.h"
#include "testing/messages.h"
#include "testing/places.h"
#include "testing/test_support.h"
#include "vcrd/vcrd_sim.h"

namespace kvx::testing::refused_values_test {
namespace {

// Drives a driver object through its COM interfaces against the card simulator and checks that bad
// values are turned down with the right code and text. SetUp configures one card with two
// channels, creates the object directly instead of through the registry, and initializes it with
// the options of the test parameter. TearDown closes and releases it, then looks for handles left
// open. The simulator and the thread's error are shared state, so both are reset at either end of
// a test.
class RefusedValuesComTest : public ::testing::TestWithParam<Place> {
protected:
    void SetUp() override
    {
        vcrd_sim::Reset();
        vcrd_sim::CardSpec card;
        card.family = VCRD_FAMILY_QV2;
        card.channels = 2;
        vcrd_sim::CardSet set;
        set.cards = {card};
        ASSERT_EQ(vcrd_sim::Configure(set), "");
        TakeThreadError();
        CComObject<Korvanix>* object = nullptr;
        ASSERT_EQ(CComObject<Korvanix>::CreateInstance(&object), S_OK);
        // The raw pointer is never released here; from this query on the interface pointers below
        // keep the object alive.
        ASSERT_EQ(object->QueryInterface(IID_IIviDriver, driver.OutVoid()), S_OK);
        ASSERT_EQ(driver->QueryInterface(IID_IIviFgen, fgen.OutVoid()), S_OK);
        ASSERT_EQ(driver->QueryInterface(IID_IIviFgenOutput, output.OutVoid()), S_OK);
        ASSERT_EQ(driver->QueryInterface(IID_IIviFgenArbitrary, arbitrary.OutVoid()), S_OK);
        ASSERT_EQ(driver->QueryInterface(IID_IIviFgenArbitraryWaveform, waveform.OutVoid()), S_OK);
        ASSERT_EQ(driver->QueryInterface(IID_IIviDriverUtility, utility.OutVoid()), S_OK);
        ASSERT_EQ(driver->Initialize(Bstr(OLESTR("PXI0::CARDS")), VARIANT_FALSE, VARIANT_FALSE,
                                     Bstr(ToWide(GetParam().options))),
                  S_OK)
            << TakeThreadError().description;
    }
    void TearDown() override
    {
        // TearDown also runs when an ASSERT in SetUp has failed, and then driver may still be
        // null.
        if (driver) {
            EXPECT_EQ(driver->Close(), S_OK);
        }
        // All references go before the handles are counted, so a handle that outlives the object
        // shows up as a leak.
        utility = {};
        waveform = {};
        arbitrary = {};
        output = {};
        fgen = {};
        driver = {};
        EXPECT_TRUE(vcrd_sim::OpenHandles().empty());
        vcrd_sim::Reset();
        TakeThreadError();
    }

    // What ErrorQuery answers: the last card error of the process.
    struct CardError {
        // A start value other than 0, so that a query that writes nothing is not taken for "no
        // error".
        LONG code = -1;
        std::string message;
    };
    CardError LastCardError()
    {
        CardError error;
        Bstr message;
        EXPECT_EQ(utility->ErrorQuery(&error.code, message.Out()), S_OK);
        error.message = ToNarrow(message.View());
        return error;
    }

    // Declared first and so destroyed last, after the interface pointers.
    ScopedRegistry registry_;
    ComPtr<IIviDriver> driver;
    ComPtr<IIviFgen> fgen;
    ComPtr<IIviFgenOutput> output;
    ComPtr<IIviFgenArbitrary> arbitrary;
    ComPtr<IIviFgenArbitraryWaveform> waveform;
    ComPtr<IIviDriverUtility> utility;
};

TEST_P(RefusedValuesComTest, NonFiniteSampleRateAndImpedanceAreRefusedWhileGenerationRuns)
{
    ASSERT_EQ(fgen->InitiateGeneration(), S_OK) << TakeThreadError().description;
    // The process keeps the last card error; the refusals add none.
    const CardError before = LastCardError();
    const Bstr channel(OLESTR("Channel1"));
    const struct {
        double value;
        const char* text;
    } values[] = {
        {std::numeric_limits<double>::quiet_NaN(), "NaN"},
        {std::numeric_limits<double>::infinity(), "+Inf"},
        {-std::numeric_limits<double>::infinity(), "-Inf"},
    };
    for (const auto& v : values) {
        SCOPED_TRACE(v.text);
        // Cleared for each value, so that the empty list at the end of the pass speaks for these
        // two setters and not for InitiateGeneration or an earlier value.
        vcrd_sim::ClearCalls();
        EXPECT_EQ(arbitrary->put_SampleRate(v.value), kInvalidValue);
        EXPECT_EQ(TakeThreadError().description,
                  std::string("Korvanix: Invalid value (") + v.text + ") for method put_SampleRate, parameter val.");
        EXPECT_EQ(output->put_Impedance(channel.get(), v.value), kInvalidValue);
        EXPECT_EQ(TakeThreadError().description,
                  std::string("Korvanix: Invalid value (") + v.text + ") for method put_Impedance, parameter val.");
        EXPECT_TRUE(vcrd_sim::Calls().empty());
    }
    // Whether the simulated card runs depends on the place; where it does, the refusals must not
    // have stopped it.
    EXPECT_EQ(vcrd_sim::IsRunning("/dev/vcrd0"), GetParam().cards);
    const CardError after = LastCardError();
    EXPECT_EQ(after.code, before.code) << after.message;
    EXPECT_EQ(after.message, before.message);
}

TEST_P(RefusedValuesComTest, CreateRefusesASizeTheCardsCannotPlay)
{
    LONG sizeMin = 0;
    LONG sizeMax = 0;
    LONG quantum = 0;
    ASSERT_EQ(waveform->get_SizeMin(&sizeMin), S_OK);
    ASSERT_EQ(waveform->get_SizeMax(&sizeMax), S_OK);
    ASSERT_EQ(waveform->get_Quantum(&quantum), S_OK);
    EXPECT_EQ(sizeMin, 16);
    EXPECT_EQ(sizeMax, 536870912);
    EXPECT_EQ(quantum, 8);
    // 1 and 7 lie below the minimum of 16; 1001 lies within the range but is 125 * 8 + 1, so it
    // breaks the step of 8 alone.
    for (const ULONG size : {1u, 7u, 1001u}) {
        SCOPED_TRACE(size);
        SafeArrayPtr data(SafeArrayCreateVector(VT_R8, 0, size));
        ASSERT_NE(data.get(), nullptr);
        // Create takes the address of a SAFEARRAY pointer, so it gets a copy of the pointer while
        // data stays the owner.
        SAFEARRAY* argument = data.get();
        LONG handle = 0;
        EXPECT_EQ(waveform->Create(&argument, &handle), kInvalidValue);
        EXPECT_EQ(TakeThreadError().description,
                  "Korvanix: Invalid value (array of size " + std::to_string(size) +
                      ") for method Create, parameter Data.\r\nWaveforms have 16 to 536870912 values, in "
                      "steps of 8.");
        EXPECT_EQ(handle, 0);
    }
    // 1000 is 125 * 8 and above 16: the neighbour of the refused 1001 is taken, and its handle is
    // positive.
    SafeArrayPtr data(SafeArrayCreateVector(VT_R8, 0, 1000));
    SAFEARRAY* argument = data.get();
    LONG handle = 0;
    EXPECT_EQ(waveform->Create(&argument, &handle), S_OK) << TakeThreadError().description;
    EXPECT_GT(handle, 0);
}

INSTANTIATE_TEST_SUITE_P(FrontEnds, RefusedValuesComTest, ::testing::ValuesIn(kPlaces), PlaceName);

}  // namespace
}  // namespace kvx::testing::refused_values_test
