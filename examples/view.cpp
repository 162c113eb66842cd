/*
 * Turns the simulated card library's state, and the settings read back from the driver, into short
 * lines of text. OpenCards takes the snapshot: it walks the open handles, reads each card's
 * registers and sample memory, and converts a few samples per channel to volts. DescribeCard and
 * DescribeCardChannel format that snapshot without going back to the library, while
 * DescribeRequest formats the request side on its own. No state is kept between calls.
 */
#include "examples/view.h"

#include <algorithm>
#include <cstdio>

#include "vcrd/families.h"
#include "vcrd/vcrd.h"
#include "vcrd/vcrd_sim.h"

namespace kvx::example {
namespace {

constexpr const char* kWaveformNames[] = {"sine", "square", "triangle", "ramp up", "ramp down", "DC"};

// A number in its shortest form ("%g").
std::string Number(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// A register without a value reads as 0, so OpenCards needs no error path: a card whose channel
// count is absent simply gets no channels.
std::int64_t RegisterOr0(const std::string& device, std::int32_t reg)
{
    return vcrd_sim::Register(device, reg).value_or(0);
}

}  // namespace

std::string DescribeRequest(const ChannelRequest& r)
{
    std::string text;
    if (r.kind == ChannelRequest::Kind::Arbitrary) {
        text = "arbitrary waveform " + std::to_string(r.handle) + ", gain " + Number(r.gain) + ", offset " +
               Number(r.offset) + " V";
    } else {
        // Waveform numbers start at 1, so 6 reads element 5, "DC". A number outside the table,
        // such as 7, is shown as "waveform 7".
        const bool known = r.waveform >= 1 && r.waveform <= static_cast<long>(std::size(kWaveformNames));
        text = known ? kWaveformNames[r.waveform - 1] : "waveform " + std::to_string(r.waveform);
        if (r.waveform != 6) {
            text += " " + Number(r.amplitude) + " Vpp,";
        }
        text += " offset " + Number(r.offset) + " V";
        if (r.waveform != 6) {
            text += ", " + Number(r.frequency) + " Hz";
        }
        if (r.waveform == 2) {
            text += ", duty cycle " + Number(r.dutyCycle) + " %";
        }
    }
    return r.enabled ? text : text + ", disabled";
}

std::vector<CardState> OpenCards(std::size_t shown, std::size_t stride)
{
    std::vector<vcrd_sim::OpenHandle> handles = vcrd_sim::OpenHandles();
    // The order decides which card is called master when no Tri-Link is open, so it must be
    // settled before the loop.
    std::sort(handles.begin(), handles.end(), [](const auto& a, const auto& b) { return a.handle < b.handle; });
    const bool triLink =
        std::any_of(handles.begin(), handles.end(), [](const auto& h) { return h.device == VCRD_DEVICE_TRILINK; });
    std::vector<CardState> cards;
    for (const vcrd_sim::OpenHandle& handle : handles) {
        // A device with several handles is listed once, at its lowest handle.
        if (handle.device == VCRD_DEVICE_TRILINK ||
            std::any_of(cards.begin(), cards.end(), [&](const CardState& c) { return c.device == handle.device; })) {
            continue;
        }
        CardState card;
        card.device = handle.device;
        card.running = vcrd_sim::IsRunning(card.device);
        card.rate = RegisterOr0(card.device, VCRD_REG_SAMPLE_RATE);
        card.samplesPerChannel = RegisterOr0(card.device, VCRD_REG_MEMORY_LENGTH);
        const bool carrier =
            (RegisterOr0(card.device, VCRD_REG_FEATURES) & (VCRD_FEATURE_TRILINK | VCRD_FEATURE_TRILINK_EXT)) != 0;
        // With a Tri-Link open, a card with either Tri-Link feature bit is a master and the others
        // are followers; without one, the first card listed is the master and there are no
        // followers.
        card.master = triLink ? carrier : cards.empty();
        card.follower = triLink && !carrier;
        const vcrd::CardFamily& family =
            vcrd::FamilyOf(static_cast<std::int32_t>(RegisterOr0(card.device, VCRD_REG_CARD_TYPE)));
        const auto count = static_cast<int>(RegisterOr0(card.device, VCRD_REG_CHANNELS_PER_MODULE) *
                                            RegisterOr0(card.device, VCRD_REG_MODULES));
        // The lower bound keeps the division below valid: an absent register gives 0 - 1 = -1,
        // which becomes 1.
        const double scale =
            static_cast<double>(std::max<std::int64_t>(RegisterOr0(card.device, VCRD_REG_DAC_CODES) - 1, 1));
        const std::vector<std::int16_t> memory = vcrd_sim::MemorySamples(card.device);
        for (int j = 0; j < count; ++j) {
            CardChannel channel;
            if (family.updatesOutputSwitch) {
                channel.output = RegisterOr0(card.device, VCRD_REG_CH_OUTPUT(j)) != 0;
            }
            channel.amplitude = RegisterOr0(card.device, VCRD_REG_CH_AMPLITUDE(j));
            channel.offset = RegisterOr0(card.device, VCRD_REG_CH_OFFSET(j));
            const int position = vcrd::ChannelPosition(family, count, j);
            for (std::size_t k = 0; k < shown && position >= 0; ++k) {
                // The channels' samples are interleaved, count to a frame. With 2 channels, stride
                // 4 and position 1, k = 3 gives 3 * 4 * 2 + 1 = 25.
                const std::size_t at = k * stride * static_cast<std::size_t>(count) +
                                       static_cast<std::size_t>(position);
                if (at >= memory.size()) {
                    break;
                }
                // A sample at half of scale, with amplitude 1000 mV and offset 200 mV, gives (200
                // + 0.5 * 1000) / 1000 = 0.7 V.
                const double level = static_cast<double>(memory[at]) / scale;
                channel.volts.push_back(
                    (static_cast<double>(channel.offset) + level * static_cast<double>(channel.amplitude)) / 1000.0);
            }
            card.channels.push_back(std::move(channel));
        }
        cards.push_back(std::move(card));
    }
    return cards;
}

std::string DescribeCard(const CardState& card)
{
    std::string text = card.device + (card.master ? " master" : "") + ": " + std::to_string(card.rate) + " S/s, " +
                       std::to_string(card.samplesPerChannel) + " samples per channel, ";
    // Running is tested first, so a follower that runs is shown as running.
    if (card.running) {
        return text + "running";
    }
    return text + (card.follower ? "follows the master (started with it over the Tri-Link)" : "stopped");
}

std::string DescribeCardChannel(const CardChannel& channel)
{
    std::string text = "peak amplitude " + std::to_string(channel.amplitude) + " mV, offset " +
                       std::to_string(channel.offset) + " mV";
    if (channel.output) {
        text += std::string(", output ") + (*channel.output ? "on" : "off");
    }
    if (channel.volts.empty()) {
        return text + ", no samples";
    }
    text += ", samples";
    for (double v : channel.volts) {
        char value[16];
        std::snprintf(value, sizeof value, " %.3f", v);
        text += value;
    }
    return text + " V";
}

}  // namespace kvx::example
