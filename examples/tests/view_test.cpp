/*
 * Checks how the examples describe a requested waveform and what they show of the open cards. The
 * request texts come from a table, built with two helpers that fill only the fields their kind of
 * waveform uses. The card tests configure the simulator, open devices through the driver calls and
 * compare what OpenCards finds with the configured set. The last test needs no card, since it
 * describes a channel filled by hand.
 */
#include "examples/view.h"

#include <gtest/gtest.h>

#include <string>

#include "vcrd/vcrd.h"
#include "vcrd/vcrd_sim.h"

namespace kvx::example {
namespace {

using Kind = ChannelRequest::Kind;

// A channel's settings and how they read.
struct RequestRow {
    const char* name;
    ChannelRequest request;
    const char* text;
};

void PrintTo(const RequestRow& row, std::ostream* os) { *os << row.name; }

// Leaves kind at its default, which the expected texts show to be a standard waveform.
ChannelRequest Standard(long waveform, double amplitude, double offset, double frequency, double duty = 50.0,
                        bool enabled = true)
{
    ChannelRequest r;
    r.waveform = waveform;
    r.amplitude = amplitude;
    r.offset = offset;
    r.frequency = frequency;
    r.dutyCycle = duty;
    r.enabled = enabled;
    return r;
}

// Waveform, amplitude and frequency keep their defaults, as the text of an arbitrary waveform does
// not mention them.
ChannelRequest Arbitrary(long handle, double gain, double offset)
{
    ChannelRequest r;
    r.kind = Kind::Arbitrary;
    r.handle = handle;
    r.gain = gain;
    r.offset = offset;
    return r;
}

const RequestRow kRequestRows[] = {
    {"Sine", Standard(1, 2.0, 0.0, 1000.0), "sine 2 Vpp, offset 0 V, 1000 Hz"},
    {"SquareWithDutyCycle", Standard(2, 1.0, 0.25, 500.0, 30.0),
     "square 1 Vpp, offset 0.25 V, 500 Hz, duty cycle 30 %"},
    {"RampDown", Standard(5, 0.5, -0.1, 2.5e6), "ramp down 0.5 Vpp, offset -0.1 V, 2.5e+06 Hz"},
    {"DcHasOnlyItsOffset", Standard(6, 1.0, 0.3, 100.0), "DC offset 0.3 V"},
    {"UnknownWaveform", Standard(9, 1.0, 0.0, 10.0), "waveform 9 1 Vpp, offset 0 V, 10 Hz"},
    {"Disabled", Standard(3, 2.0, 0.0, 1.0, 50.0, false), "triangle 2 Vpp, offset 0 V, 1 Hz, disabled"},
    {"Arbitrary", Arbitrary(1, 0.8, 0.1), "arbitrary waveform 1, gain 0.8, offset 0.1 V"},
};

class RequestTest : public ::testing::TestWithParam<RequestRow> {};

TEST_P(RequestTest, ReadsAsAsked) { EXPECT_EQ(DescribeRequest(GetParam().request), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(Example, RequestTest, ::testing::ValuesIn(kRequestRows),
                         [](const auto& info) { return std::string(info.param.name); });

// The card set belongs to the simulator, not to the test object, so it is reset on both sides of
// each test.
class CardViewTest : public ::testing::Test {
protected:
    void SetUp() override { vcrd_sim::Reset(); }
    void TearDown() override { vcrd_sim::Reset(); }

    // Returns void because the ASSERT macros need it; the error texts are compared with "" so that
    // a failure prints the reason.
    static void Use(const char* description)
    {
        const vcrd_sim::ParseResult parsed = vcrd_sim::ParseCards(description);
        ASSERT_EQ(parsed.error, "");
        ASSERT_EQ(vcrd_sim::Configure(parsed.cards), "");
    }
};

TEST_F(CardViewTest, ShowsTheOpenCardsInTheirOrderWithTheMasterAndItsFollowers)
{
    // The box is configured but never opened, so it must not appear among the two cards below.
    Use("card family=Qv2 channels=4\ncard family=Qv2 channels=2\ntrilink carrier=0\nbox host=lab cards=1\n");
    const drv_handle first = vcrd_hOpen("/dev/vcrd0");
    const drv_handle second = vcrd_hOpen("/dev/vcrd1");
    const drv_handle sync = vcrd_hOpen(VCRD_DEVICE_TRILINK);
    ASSERT_NE(first * second * sync, 0u);
    // Only the first card is started; carrier=0 also makes it the one expected as master.
    ASSERT_EQ(vcrd_dwSetParam_i32(first, VCRD_REG_COMMAND, VCRD_CMD_START), 0u);

    const std::vector<CardState> cards = OpenCards(2, 1);
    ASSERT_EQ(cards.size(), 2u);
    EXPECT_EQ(cards[0].device, "/dev/vcrd0");
    EXPECT_TRUE(cards[0].master);
    EXPECT_FALSE(cards[0].follower);
    EXPECT_TRUE(cards[0].running);
    // All four channels are listed although OpenCards was called with 1 as its second argument, so
    // that number does not limit the channels.
    EXPECT_EQ(cards[0].channels.size(), 4u);
    EXPECT_EQ(cards[1].device, "/dev/vcrd1");
    EXPECT_FALSE(cards[1].master);
    EXPECT_TRUE(cards[1].follower);
    EXPECT_EQ(cards[1].channels.size(), 2u);
    // Position 0 means that the text starts with the device and a colon, with no "master" between
    // them as the first card has.
    EXPECT_EQ(DescribeCard(cards[1]).find("/dev/vcrd1: "), 0u);
    EXPECT_NE(DescribeCard(cards[1]).find("follows the master"), std::string::npos) << DescribeCard(cards[1]);
    EXPECT_NE(DescribeCard(cards[0]).find("/dev/vcrd0 master: "), std::string::npos);
    EXPECT_NE(DescribeCard(cards[0]).find(", running"), std::string::npos);
    vcrd_vClose(first);
    vcrd_vClose(second);
    vcrd_vClose(sync);
}

TEST_F(CardViewTest, ANetworkBoxIsShownFromTheBox)
{
    Use("card family=Qv2 channels=4\nbox host=lab cards=1 family=Qv2 channels=8\n");
    const drv_handle box = vcrd_hOpen("TCPIP::lab::inst0::INSTR");
    ASSERT_NE(box, 0u);
    // The local card is configured but not open, so the box is the only entry.
    const std::vector<CardState> cards = OpenCards(0, 1);
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].device, "TCPIP::lab::inst0::INSTR");
    // A single card without a sync device counts as master and follows nobody.
    EXPECT_TRUE(cards[0].master);
    EXPECT_FALSE(cards[0].follower);
    // Eight channels tell the box's card from the local one, which has four.
    EXPECT_EQ(cards[0].channels.size(), 8u);
    EXPECT_NE(DescribeCard(cards[0]).find(", stopped"), std::string::npos);
    vcrd_vClose(box);
}

TEST(CardChannelView, SaysTheRegistersAndTheSamplesAsVolts)
{
    CardChannel channel;
    channel.amplitude = 1000;
    channel.offset = 250;
    // A fresh channel has its output off and no samples; the first is left unsaid, the second is
    // stated.
    EXPECT_EQ(DescribeCardChannel(channel), "peak amplitude 1000 mV, offset 250 mV, no samples");
    channel.output = true;
    // The values fit the registers: 250 mV offset plus and minus 1000 mV gives 1.25 V and -0.75 V.
    // Registers read in millivolts, samples in volts with three decimals.
    channel.volts = {0.25, 1.25, -0.75};
    EXPECT_EQ(DescribeCardChannel(channel),
              "peak amplitude 1000 mV, offset 250 mV, output on, samples 0.250 1.250 -0.750 V");
}

}  // namespace
}  // namespace kvx::example
