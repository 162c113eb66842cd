// Checked card-library calls of the generator code: on failure they fetch the
// card error. The registers are named in vcrd/vcrd.h, the card families'
// differences are in vcrd/families.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "generator/synthesis.h"
#include "vcrd/families.h"
#include "vcrd/vcrd.h"

namespace kvx::card {

// Transfer time-out of a generation start, milliseconds.
inline constexpr std::int32_t kTransferTimeoutMs = 5000;

// Checked calls: on failure the card error of the handle is fetched
// (FetchCardError) and false returned.
bool Set32(std::int32_t handle, std::int32_t reg, std::int32_t value);
bool Set64(std::int32_t handle, std::int32_t reg, std::int64_t value);
bool Get32(std::int32_t handle, std::int32_t reg, std::int32_t& value);
bool Get64(std::int32_t handle, std::int32_t reg, std::int64_t& value);
// Defines the host buffer and runs the transfer of one card: transfer
// time-out, invalidate, define, transfer command.
bool Transfer(std::int32_t handle, void* buffer, std::uint64_t size);

// Unchecked read: 0 when the read fails, nothing fetched.
std::int32_t Read32(std::int32_t handle, std::int32_t reg);
// Unchecked calls of the sample-rate search: nothing fetched; false when the
// call failed. The read leaves value as it was on failure.
bool Write64(std::int32_t handle, std::int32_t reg, std::int64_t value);
bool Read64Into(std::int32_t handle, std::int32_t reg, std::int64_t& value);

// Writes the amplitude and offset of the first `count` channels and, on a
// family that updates its output switches, their output switch; false after
// the first failed write.
template <class Channel>
bool WriteChannelLevels(std::int32_t handle, std::int32_t cardType, std::span<const ChannelLevels> levels,
                        std::span<const Channel> channels, std::size_t count)
{
    const bool outputSwitch = vcrd::FamilyOf(cardType).updatesOutputSwitch;
    for (std::size_t j = 0; j < count; ++j) {
        const auto channel = static_cast<std::int32_t>(j);
        if (!Set32(handle, VCRD_REG_CH_AMPLITUDE(channel), levels[j].amplitude) ||
            !Set32(handle, VCRD_REG_CH_OFFSET(channel), levels[j].offset)) {
            return false;
        }
        if (outputSwitch && !Set32(handle, VCRD_REG_CH_OUTPUT(channel), channels[j].enabled ? 1 : 0)) {
            return false;
        }
    }
    return true;
}

}  // namespace kvx::card
