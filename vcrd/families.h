// The card families: one row per family with everything that differs between
// them, for the driver and the simulated cards alike. Code elsewhere reads a
// family's row instead of comparing family codes, so a new family is one more
// row here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>

#include "vcrd/vcrd.h"

namespace vcrd {

// Where the channels of a card lie in a frame of its sample memory (a frame
// holds one sample of every channel).
enum class SampleLayout {
    None,         // no layout known: the driver writes no samples to these cards
    Interleaved,  // 1, 2, 4 and 8 channels by ChannelInterleaveTable, other counts in channel order
    InOrder,      // channel j at position j
};

// How the gain and offset of an arbitrary waveform reach the card.
enum class ArbitraryLevelRule {
    None,             // neither: amplitude and offset registers 0
    Registers,        // amplitude register := gain, offset register := offset
    OffsetInSamples,  // the offset is folded into the samples, scaled so that gain + offset is full
                      // scale; amplitude register := gain + offset, offset register := 0
};

// Frame positions of the channels of 1-, 2-, 4- and 8-channel cards with the
// interleaved layout.
inline constexpr std::array<std::array<std::int8_t, 8>, 4> ChannelInterleaveTable{{
    {0},
    {0, 1},
    {0, 2, 1, 3},
    {0, 4, 1, 5, 2, 6, 3, 7},
}};

// What the cards of a family report in their registers (the simulated cards
// start with these values; the driver reads the registers).
struct FamilyRegisters {
    std::uint32_t model;         // model number digits of the card type
    std::uint32_t channels;      // usual channel count
    std::int64_t dacCodes;       // VCRD_REG_DAC_CODES
    std::int64_t fullScaleMv;    // VCRD_REG_FULL_SCALE
    std::int64_t minRate;        // VCRD_REG_MIN_SAMPLE_RATE
    std::int64_t maxRate;        // VCRD_REG_MAX_SAMPLE_RATE
    std::int64_t memoryMin;      // VCRD_REG_MEMORY_MIN
    std::int64_t memoryMax;      // VCRD_REG_MEMORY_MAX
    std::int64_t memoryQuantum;  // VCRD_REG_MEMORY_QUANTUM
};

struct CardFamily {
    std::uint32_t code;       // VCRD_FAMILY_...
    const char* name;         // name in card-set descriptions
    const char* modelPrefix;  // identity: model text before the model digits
    const char* modelSuffix;  // identity: after the digits and "xx"
    SampleLayout layout;
    ArbitraryLevelRule arbitraryLevels;
    // Whether waveform updates program each channel's output switch
    // (VCRD_REG_CH_OUTPUT) from the driver's output-enabled setting.
    bool updatesOutputSwitch;
    // The fixed output impedance in ohms; none: not known (the impedance
    // getter then answers nothing, the setter takes 0 as the fixed value).
    std::optional<double> impedance;
    FamilyRegisters registers;
};

inline constexpr std::int64_t kMi = 1024 * 1024;

// clang-format off
inline constexpr CardFamily kCardFamilies[] = {
    // code              name       prefix  suffix  layout                      arbitrary levels                      switch impedance  model channels dac   fs mV minRate maxRate     memMin memMax      quantum
    {VCRD_FAMILY_QH,     "Qh",      "Qh.",  "",     SampleLayout::None,        ArbitraryLevelRule::None,            false, {},   {0x31, 2, 8192,  3000, 1000, 125000000,  32, 64 * kMi,   16}},
    {VCRD_FAMILY_QJ,     "Qj",      "Qj.",  "",     SampleLayout::None,        ArbitraryLevelRule::None,            false, {},   {0x44, 2, 8192,  3000, 1000, 250000000,  32, 256 * kMi,  16}},
    {VCRD_FAMILY_QK,     "Qk",      "Qk.",  "",     SampleLayout::None,        ArbitraryLevelRule::None,            false, {},   {0x46, 2, 32768, 6000, 1000, 60000000,   32, 64 * kMi,   16}},
    {VCRD_FAMILY_QV2,    "Qv2",     "Qv2.", "",     SampleLayout::Interleaved, ArbitraryLevelRule::Registers,       false, 0.0,  {0x52, 4, 32768, 3000, 1000, 500000000,  16, 512 * kMi,  8}},
    {VCRD_FAMILY_QV2_EXT, "Qv2-Ext", "Qv2.", "-Ext", SampleLayout::Interleaved, ArbitraryLevelRule::Registers,       false, 0.0,  {0x52, 4, 32768, 6000, 1000, 500000000,  16, 512 * kMi,  8}},
    {VCRD_FAMILY_QV3,    "Qv3",     "Qv3.", "",     SampleLayout::None,        ArbitraryLevelRule::None,            false, {},   {0x55, 4, 32768, 3000, 1000, 1250000000, 16, 1024 * kMi, 8}},
    {VCRD_FAMILY_QV3_EXT, "Qv3-Ext", "Qv3.", "-Ext", SampleLayout::None,        ArbitraryLevelRule::None,            false, {},   {0x55, 4, 32768, 6000, 1000, 1250000000, 16, 1024 * kMi, 8}},
    {VCRD_FAMILY_QV4_X8, "Qv4-x8",  "Qv4.", "-x8",  SampleLayout::InOrder,     ArbitraryLevelRule::OffsetInSamples, true,  50.0, {0x57, 8, 32768, 2500, 1000, 1250000000, 16, 4096 * kMi, 8}},
    {VCRD_FAMILY_QW4_X4, "Qw4-x4",  "Qw4.", "-x4",  SampleLayout::None,        ArbitraryLevelRule::None,            false, {},   {0x57, 4, 32768, 2500, 1000, 1250000000, 16, 2048 * kMi, 8}},
};
// clang-format on

// The row of a card type whose family is in no row: no model text, no
// samples, no levels, no output switch, no known impedance.
inline constexpr CardFamily kUnknownFamily = {
    0xFFFFFFFF, "", "", "", SampleLayout::None, ArbitraryLevelRule::None, false, {}, {0, 0, 0, 0, 0, 0, 0, 0, 0}};

// The family bits of a card type (VCRD_REG_CARD_TYPE).
constexpr std::uint32_t FamilyCode(std::int32_t cardType)
{
    return static_cast<std::uint32_t>(cardType) & VCRD_FAMILY_MASK;
}

// The model number digits of a card type.
constexpr std::uint32_t ModelDigits(std::int32_t cardType)
{
    return (static_cast<std::uint32_t>(cardType) >> VCRD_MODEL_SHIFT) & VCRD_MODEL_MASK;
}

// The row of a family code; null when no row has it.
constexpr const CardFamily* FindCardFamily(std::uint32_t code)
{
    for (const CardFamily& family : kCardFamilies) {
        if (family.code == code) {
            return &family;
        }
    }
    return nullptr;
}

// The row of a card type's family, kUnknownFamily when no row has it.
constexpr const CardFamily& FamilyOf(std::int32_t cardType)
{
    const CardFamily* family = FindCardFamily(FamilyCode(cardType));
    return family ? *family : kUnknownFamily;
}

// Frame position of channel `channel` of a card with `channelCount` channels;
// -1 when the family has no layout or the card no such channel.
constexpr int ChannelPosition(const CardFamily& family, int channelCount, int channel)
{
    if (channel < 0 || channel >= channelCount) {
        return -1;
    }
    switch (family.layout) {
    case SampleLayout::Interleaved:
        for (std::size_t row = 0; row < ChannelInterleaveTable.size(); ++row) {
            if (channelCount == 1 << row) {
                return ChannelInterleaveTable[row][static_cast<std::size_t>(channel)];
            }
        }
        return channel;
    case SampleLayout::InOrder:
        return channel;
    case SampleLayout::None:
        break;
    }
    return -1;
}

}  // namespace vcrd
