// Channel names: resolution across the open cards, refusal of unknown names,
// simulation, and the channel collection.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "generator/tests/driver_fixture.h"
#include "testing/messages.h"

namespace kvx::testing {
namespace {

// Checks how a channel name picks an output on the open cards or in simulation. Each test opens a
// card set through the fixture, calls the driver by name and then compares returned values, card
// registers or the simulator's call log. Channel numbers start at 1 and run on from one card to
// the next, while the card, channel and global indices derived from them start at 0. The fixture
// clears the call log once the driver is initialized, so an empty log means the calls under test
// reached no card.
constexpr const char* kUnknownChannelText = "Korvanix: Unknown channel name.";

using ChannelTest = GeneratorTest;

// The number in the name counts through the cards in order. With four channels on the first card,
// Channel5 is the first of the second card: card 1, channel 0, global index 4. With six channels
// in all, Channel7 is one too many.
TEST_F(ChannelTest, NamesResolveByTheirNumberAcrossAFourAndATwoChannelCard)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 4), Card(VCRD_FAMILY_QV2, 2)});
    struct Case {
        const OLECHAR* name;
        bool found;
        std::uint32_t card;
        std::int32_t channel;
        std::int32_t global;
    };
    const std::vector<Case> cases = {
        {OLESTR("Channel1"), true, 0, 0, 0},
        {OLESTR("Channel4"), true, 0, 3, 3},
        {OLESTR("Channel5"), true, 1, 0, 4},
        {OLESTR("Channel6"), true, 1, 1, 5},
        {OLESTR("CH2"), true, 0, 1, 1},
        {OLESTR("2"), true, 0, 1, 1},
        {OLESTR("Output2a"), true, 0, 1, 1},
        {OLESTR("Channel-1"), true, 0, 0, 0},  // the sign is not a digit
        {OLESTR("Channel7"), false},
        {OLESTR("Channel0"), false},
        {OLESTR("Channel"), false},
        {OLESTR(""), false},
        {OLESTR("[3]"), false},  // a bracket reads as 0
        {OLESTR("Channel[3"), false},
        {OLESTR("Channel3]"), true, 0, 2, 2},
        {OLESTR("Channel 2"), true, 0, 1, 1},
        {OLESTR("Channel05"), true, 1, 0, 4},
        {OLESTR("\u00c9tage3"), true, 0, 2, 2},  // letters beyond ASCII are no digits either
        {OLESTR("Channel99999999999"), false},
    };
    for (const Case& c : cases) {
        // 77 is none of the expected indices, so an out parameter that was left alone can be told
        // from one that was written.
        std::uint32_t card = 77;
        std::int32_t channel = 77;
        std::int32_t global = 77;
        EXPECT_EQ(driver->GetChannelIndices(c.name, &card, &channel, &global), c.found) << ToNarrow(c.name);
        if (c.found) {
            EXPECT_EQ(card, c.card) << ToNarrow(c.name);
            EXPECT_EQ(channel, c.channel) << ToNarrow(c.name);
            EXPECT_EQ(global, c.global) << ToNarrow(c.name);
        } else {
            // A failed lookup must leave the outs as they were, so a caller can't take a
            // half-resolved index for a result.
            EXPECT_EQ(card, 77u) << "nothing written for " << ToNarrow(c.name);
            EXPECT_EQ(channel, 77);
            EXPECT_EQ(global, 77);
        }
    }
    // Each out is optional; a null name (an empty BSTR) names no channel.
    EXPECT_TRUE(driver->GetChannelIndices(OLESTR("Channel5"), nullptr, nullptr, nullptr));
    EXPECT_FALSE(driver->GetChannelIndices(nullptr, nullptr, nullptr, nullptr));
    double amplitude = 0.0;
    EXPECT_EQ(driver->IIviFgenStandardWaveform_get_Amplitude(nullptr, &amplitude), kUnknownChannelName);
}

// Output entries and global records are numbered differently once the first card has fewer than
// four channels. Each card takes up four output entries but only as many global records as it has
// channels, so Channel3 here has entry 1 * 4 + 0 = 4 and record 2 + 0 = 2. Mixing up the two would
// switch or read another output.
TEST_F(ChannelTest, SecondCardUsesOutputEntriesFromFour)
{
    // Channel3 is card 1, channel 0: output entry 4, global record 2.
    OpenCards({Card(VCRD_FAMILY_QV2, 2), Card(VCRD_FAMILY_QV2, 2)});
    ASSERT_EQ(driver->IIviFgenOutput_put_Enabled(Ch(3), VARIANT_FALSE), S_OK);
    EXPECT_EQ(Reg(kCard1, 30091), 0);
    // Setting a value on the first card runs the update whose register values are checked below on
    // both cards.
    ASSERT_EQ(driver->IIviFgenStandardWaveform_put_Frequency(Ch(1), 2000.0), S_OK);

    // 1 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a getter that succeeds without
    // writing its result can't pass.
    VARIANT_BOOL enabled = 1;
    for (int n = 1; n <= 4; ++n) {
        ASSERT_EQ(driver->IIviFgenOutput_get_Enabled(Ch(n), &enabled), S_OK);
        EXPECT_EQ(enabled, n == 3 ? VARIANT_FALSE : VARIANT_TRUE) << n;
    }
    // The update reads the switch of card 1, channel 0 from entry 4.
    EXPECT_EQ(Reg(kCard1, 30010), 0);
    // Only the switched-off channel reads 0; its neighbour on the same card and both channels of
    // the first card read 1000.
    EXPECT_EQ(Reg(kCard1, 30110), 1000);
    EXPECT_EQ(Reg(kCard0, 30010), 1000);
    EXPECT_EQ(Reg(kCard0, 30110), 1000);
}

TEST_F(ChannelTest, UnknownNamesAreRefusedWithoutTouchingACard)
{
    OpenCards({Card(VCRD_FAMILY_QV2, 4), Card(VCRD_FAMILY_QV2, 2)});
    double number = 0.0;
    LONG value = 0;
    VARIANT_BOOL flag = 0;
    // The lambdas capture the locals above by reference and share them as result slots, so the
    // table must not outlive this test. The strings only label failures.
    const std::vector<std::pair<const char*, std::function<HRESULT(BSTR)>>> operations = {
        {"get_Enabled", [&](BSTR n) { return driver->IIviFgenOutput_get_Enabled(n, &flag); }},
        {"put_Enabled", [&](BSTR n) { return driver->IIviFgenOutput_put_Enabled(n, VARIANT_FALSE); }},
        {"get_Impedance", [&](BSTR n) { return driver->IIviFgenOutput_get_Impedance(n, &number); }},
        {"put_Impedance", [&](BSTR n) { return driver->IIviFgenOutput_put_Impedance(n, 0.0); }},
        {"get_OperationMode", [&](BSTR n) { return driver->IIviFgenOutput_get_OperationMode(n, &value); }},
        {"put_OperationMode", [&](BSTR n) { return driver->IIviFgenOutput_put_OperationMode(n, 0); }},
        {"get_Source", [&](BSTR n) { return driver->IIviFgenTrigger_get_Source(n, &value); }},
        {"get_Amplitude", [&](BSTR n) { return driver->IIviFgenStandardWaveform_get_Amplitude(n, &number); }},
        {"put_Amplitude", [&](BSTR n) { return driver->IIviFgenStandardWaveform_put_Amplitude(n, 1.0); }},
        {"put_Waveform", [&](BSTR n) { return driver->IIviFgenStandardWaveform_put_Waveform(n, 2); }},
        {"Configure", [&](BSTR n) { return driver->IIviFgenStandardWaveform_Configure(n, 1, 1, 0, 10, 0); }},
        {"get_Gain", [&](BSTR n) { return driver->IIviFgenArbitrary_get_Gain(n, &number); }},
        {"put_Offset", [&](BSTR n) { return driver->IIviFgenArbitrary_put_Offset(n, 0.5); }},
        {"ArbitraryConfigure", [&](BSTR n) { return driver->IIviFgenArbitraryWaveform_Configure(n, 1, 1, 0); }},
    };
    for (const auto& [name, call] : operations) {
        // With six channels open, these are one number past the end, one below the start, and a
        // name without a digit.
        for (const OLECHAR* channel : {OLESTR("Channel7"), OLESTR("Channel0"), OLESTR("Output")}) {
            vcrd_sim::ClearCalls();
            // The temporary Bstr lives until the end of the whole expression, so the name stays
            // valid during the call.
            EXPECT_EQ(call(Bstr(channel)), kUnknownChannelName) << name << " " << ToNarrow(channel);
            // Reading the error also takes it from the thread, so the next operation has to report
            // its own.
            EXPECT_EQ(Error(), kUnknownChannelText) << name;
            // The message is built only when the check fails, that is, when the log has a first
            // entry for front() to return.
            EXPECT_TRUE(vcrd_sim::Calls().empty()) << name << ": " << CallLines().front();
        }
    }
}

// With no card to count, simulation still accepts the numbers 1 to 8, and each must have its own
// stored settings.
TEST_F(ChannelTest, SimulationAddressesChannelsOneToEightWithoutCards)
{
    OpenSimulated();
    for (int n = 1; n <= 8; ++n) {
        // Each channel gets its own frequency, 100 to 800, and the switches alternate. Reading
        // back in a second loop, after all the writes, exposes two channels that share a record,
        // which a read straight after each write would miss.
        ASSERT_EQ(driver->IIviFgenStandardWaveform_put_Frequency(Ch(n), 100.0 * n), S_OK) << n;
        ASSERT_EQ(driver->IIviFgenOutput_put_Enabled(Ch(n), n % 2 ? VARIANT_FALSE : VARIANT_TRUE), S_OK) << n;
    }
    for (int n = 1; n <= 8; ++n) {
        double frequency = 0.0;
        VARIANT_BOOL enabled = 1;
        ASSERT_EQ(driver->IIviFgenStandardWaveform_get_Frequency(Ch(n), &frequency), S_OK);
        ASSERT_EQ(driver->IIviFgenOutput_get_Enabled(Ch(n), &enabled), S_OK);
        EXPECT_EQ(frequency, 100.0 * n);
        EXPECT_EQ(enabled, n % 2 ? VARIANT_FALSE : VARIANT_TRUE);
    }
    double frequency = 0.0;
    // 9 and 0 are the nearest numbers outside the accepted range.
    EXPECT_EQ(driver->IIviFgenStandardWaveform_get_Frequency(Ch(9), &frequency), kUnknownChannelName);
    EXPECT_EQ(Error(), kUnknownChannelText);
    EXPECT_EQ(driver->IIviFgenStandardWaveform_put_Frequency(Ch(0), 1.0), kUnknownChannelName);
    EXPECT_EQ(driver->IIviFgenOutput_put_Enabled(Bstr(OLESTR("Output")), VARIANT_TRUE), kUnknownChannelName);
    // This covers the whole test, since nothing has cleared the log after OpenSimulated.
    EXPECT_TRUE(vcrd_sim::Calls().empty()) << CallLines().front();
}

// Without a virtual name in the configuration a module-qualified name still
// reaches the channel after its "!!"; any other name is taken as it is.
TEST_F(ChannelTest, QualifiedNamesReachTheChannelAfterTheModule)
{
    OpenSimulated();
    ASSERT_EQ(driver->IIviFgenStandardWaveform_put_Frequency(Bstr(OLESTR("Module!!Channel3")), 1234.0), S_OK)
        << Error();
    double frequency = 0.0;
    ASSERT_EQ(driver->IIviFgenStandardWaveform_get_Frequency(Ch(3), &frequency), S_OK);
    EXPECT_EQ(frequency, 1234.0);
    // Only the part after the "!!" counts: the 1 in front of it is not used, and Output has no
    // digit, so the name is refused.
    EXPECT_EQ(driver->IIviFgenStandardWaveform_get_Frequency(Bstr(OLESTR("Channel1!!Output")), &frequency),
              kUnknownChannelName);
}

TEST_F(ChannelTest, CountIsTheChannelsOfAllOpenCards)
{
    // Four and two channels give 6, and both interfaces must agree on it.
    OpenCards({Card(VCRD_FAMILY_QV2, 4), Card(VCRD_FAMILY_QV2, 2)});
    LONG count = 0;
    ASSERT_EQ(driver->IKorvanixChannel_get_Count(&count), S_OK);
    EXPECT_EQ(count, 6);
    ASSERT_EQ(driver->IIviFgenOutput_get_Count(&count), S_OK);
    EXPECT_EQ(count, 6);

    // Closing the driver doesn't make the count an error: it still succeeds, with 0 channels.
    ASSERT_EQ(driver->Close(), S_OK);
    ASSERT_EQ(driver->IIviFgenOutput_get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
}

// The name is put together from the index without a range check. Index 0 gives Channel0, a name
// that channel lookup refuses, so a returned name is no proof that the channel exists.
TEST_F(ChannelTest, NameIsChannelAndTheIndexWhateverTheCards)
{
    OpenSimulated();
    struct Case {
        LONG index;
        const char* name;
    };
    for (const Case& c : {Case{3, "Channel3"}, Case{0, "Channel0"}, Case{-1, "Channel-1"}, Case{12, "Channel12"}}) {
        Bstr name;
        ASSERT_EQ(driver->IKorvanixChannel_get_Name(c.index, name.Out()), S_OK);
        EXPECT_EQ(ToNarrow(name.View()), c.name);
        ASSERT_EQ(driver->IIviFgenOutput_get_Name(c.index, name.Out()), S_OK);
        EXPECT_EQ(ToNarrow(name.View()), c.name);
    }
    // In simulation the count is 0 although channels 1 to 8 can be addressed, so it can't serve as
    // the upper limit there. Starting from -1 shows that the 0 was written.
    LONG count = -1;
    ASSERT_EQ(driver->IKorvanixChannel_get_Count(&count), S_OK);
    EXPECT_EQ(count, 0);
}

}  // namespace
}  // namespace kvx::testing
