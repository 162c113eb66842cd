// The card registers the generator code programs, their fixed values, and
// checked register calls that fetch the card error on failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "generator/synthesis.h"

namespace kvx::card {

// Register numbers.
enum Register : std::int32_t {
    kRegCommand = 100,
    kRegDacCodes = 1126,        // read: DAC codes, full scale + 1
    kRegMinSampleRate = 1130,   // read, 64-bit
    kRegMaxSampleRate = 1140,   // read, 64-bit
    kRegCardType = 2000,        // read: family in bits 16 to 23
    kRegFullScale = 9110,       // read: full-scale output, millivolts
    kRegReplayMode = 9500,
    kRegMemoryLength = 10000,   // 64-bit, samples per channel
    kRegMemoryMin = 10201,      // read
    kRegMemoryMax = 10202,      // read, 64-bit
    kRegMemoryQuantum = 10203,  // read
    kRegChannelMask = 11000,
    kRegSampleRate = 20000,     // 64-bit
    kRegReferenceClock = 20200,
    kRegTriggerMask = 40410,
    kRegTransferTimeout = 295130,  // milliseconds
};

// Per-channel registers: base + step x channel within the card, plus these.
inline constexpr std::int32_t kChannelRegisterBase = 30000;
inline constexpr std::int32_t kChannelRegisterStep = 100;
inline constexpr std::int32_t kOffsetRegister = 0;        // millivolts
inline constexpr std::int32_t kAmplitudeRegister = 10;    // millivolts
inline constexpr std::int32_t kOutputSwitchRegister = 91; // 1 on, 0 off

constexpr std::int32_t ChannelRegister(std::int32_t channel, std::int32_t which)
{
    return kChannelRegisterBase + kChannelRegisterStep * channel + which;
}

// Commands of register 100.
inline constexpr std::int32_t kCommandStart = 12;
inline constexpr std::int32_t kCommandStop = 64;
inline constexpr std::int32_t kCommandTransfer = 0x30000;

// Values of a generation start.
inline constexpr std::int32_t kReplayModeContinuous = 0x4000;
inline constexpr std::int32_t kTriggerMaskSoftware = 1;
inline constexpr std::int32_t kTransferTimeoutMs = 5000;
inline constexpr std::uint32_t kSampleDataBuffer = 1000;

// Checked calls: on failure the card error of the handle is fetched
// (FetchCardError) and false returned.
bool Set32(std::int32_t handle, std::int32_t reg, std::int32_t value);
bool Set64(std::int32_t handle, std::int32_t reg, std::int64_t value);
bool Get32(std::int32_t handle, std::int32_t reg, std::int32_t& value);
bool Get64(std::int32_t handle, std::int32_t reg, std::int64_t& value);
// Defines the host buffer and runs the transfer of one card: transfer
// time-out, invalidate, define, transfer command.
bool Transfer(std::int32_t handle, void* buffer, std::uint64_t size);

// Unchecked reads: 0 when the read fails, nothing fetched.
std::int32_t Read32(std::int32_t handle, std::int32_t reg);
std::int64_t Read64(std::int32_t handle, std::int32_t reg);
// Unchecked write of the sample-rate search; the result is ignored.
void Write64(std::int32_t handle, std::int32_t reg, std::int64_t value);
// Unchecked read that leaves value as it was on failure.
void Read64Into(std::int32_t handle, std::int32_t reg, std::int64_t& value);

// Writes the amplitude and offset of the first `count` channels and, on family
// 0x70000, their output switch; false after the first failed write.
template <class Channel>
bool WriteChannelLevels(std::int32_t handle, std::int32_t cardType, std::span<const ChannelLevels> levels,
                        std::span<const Channel> channels, std::size_t count)
{
    for (std::size_t j = 0; j < count; ++j) {
        const auto channel = static_cast<std::int32_t>(j);
        if (!Set32(handle, ChannelRegister(channel, kAmplitudeRegister), levels[j].amplitude) ||
            !Set32(handle, ChannelRegister(channel, kOffsetRegister), levels[j].offset)) {
            return false;
        }
        if (CardFamily(cardType) == kFamily70000 &&
            !Set32(handle, ChannelRegister(channel, kOutputSwitchRegister), channels[j].enabled ? 1 : 0)) {
            return false;
        }
    }
    return true;
}

}  // namespace kvx::card
