// What the example shows of each channel: what the driver was asked for, read
// back through the IVI interfaces, beside what the simulated cards hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvx::example {

// A channel's settings as the IVI interfaces answer them.
struct ChannelRequest {
    enum class Kind { Standard, Arbitrary };
    std::string name;  // "Channel1", ...
    bool enabled = true;
    Kind kind = Kind::Standard;
    long waveform = 1;       // standard: 1 sine, 2 square, 3 triangle, 4 ramp up, 5 ramp down, 6 DC
    double amplitude = 0.0;  // standard: volts peak to peak
    double offset = 0.0;     // volts (standard: DC offset; arbitrary: offset)
    double frequency = 0.0;  // standard: hertz
    double dutyCycle = 0.0;  // standard square: percent high
    long handle = 0;         // arbitrary: the waveform's handle
    double gain = 0.0;       // arbitrary
};

// "sine 2 Vpp, offset 0 V, 1000 Hz", "square ..., duty cycle 30 %",
// "arbitrary waveform 1, gain 0.8, offset 0.1 V"; ", disabled" when off.
std::string DescribeRequest(const ChannelRequest& request);

// One channel of a card as the card library holds it.
struct CardChannel {
    std::optional<bool> output;  // nothing on cards whose output switch the driver leaves alone
    std::int64_t amplitude = 0;  // millivolts
    std::int64_t offset = 0;     // millivolts
    std::vector<double> volts;   // a few samples as the output's volts
};

// A card the driver has open.
struct CardState {
    std::string device;
    bool master = false;
    bool follower = false;  // started by the master over the Tri-Link
    bool running = false;
    std::int64_t rate = 0;               // samples per second
    std::int64_t samplesPerChannel = 0;  // memory length
    std::vector<CardChannel> channels;
};

// The cards open in the card library, in the order they were opened (the
// driver's card order), without the Tri-Link; `shown` samples of each
// channel, `stride` samples apart.
std::vector<CardState> OpenCards(std::size_t shown, std::size_t stride);

// "/dev/vcrd0 master: 1000000 S/s, 16384 samples per channel, running";
// a follower says that it follows the master instead of "stopped".
std::string DescribeCard(const CardState& card);
// "peak amplitude 1000 mV, offset 0 mV, output on, samples 0.000 0.707 ... V"
std::string DescribeCardChannel(const CardChannel& channel);

// How to read the card's side against what was asked, for the examples'
// headings.
inline constexpr const char* kCardLegend =
    "The card's amplitude is the peak in mV, half the peak-to-peak volts asked (2 Vpp: 1000 mV; an\n"
    "arbitrary waveform: the gain times 1000 mV). A DC channel runs at the card's full scale (3000 mV)\n"
    "with its level in the samples. A switched-off channel plays silent samples; its amplitude is 0\n"
    "after a standard waveform and 1000 mV on a card playing an arbitrary waveform.\n";

}  // namespace kvx::example
