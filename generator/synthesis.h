// Card-independent sample computation of the generator: sample-rate search, channel positions in a
// card's frames, standard-waveform synthesis and arbitrary-waveform scaling into interleaved 16-bit
// sample buffers.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <numeric>
#include <span>

#include "vcrd/families.h"

namespace kvx {

class CWorkerPool;

// ---- saturating conversions ------------------------------------------------------------------
// Truncate toward zero, then clamp to the target range; NaN gives 0.
int16_t SaturateToInt16(double value) noexcept;
int32_t SaturateToInt32(double value) noexcept;
int64_t SaturateToInt64(double value) noexcept;

// Sample scale of a card from its DAC code count (VCRD_REG_DAC_CODES): the count minus 1, as a signed
// 16-bit number (a failed read, 0, gives -1).
int16_t SampleScale(int32_t dacCodes) noexcept;

// ---- channel positions ----------------------------------------------------------------------------
inline constexpr int kNoChannelPosition = -1;

// Position of channel `channel` in a frame of a card with `channelCount` channels, or
// kNoChannelPosition when the card's family has no sample layout (or the channel does not exist).
int ChannelPosition(int32_t cardType, int channelCount, int channel) noexcept;

// ---- sample rate --------------------------------------------------------------------------------
struct SampleRateChoice {
    int64_t A = 0;  // memory length in samples per channel
    int64_t B = 0;  // samples per period of the highest frequency
    int64_t R = 0;  // sample rate the card accepted
    bool operator==(const SampleRateChoice&) const = default;
};

inline constexpr int64_t kMaxSamplesPerPeriod = 0x20000;

// Chooses samples per period, rate and memory length for the highest channel frequency K.
// tryRate(int64_t want) writes `want` to the card's sample-rate register and returns the rate read
// back (on a failed read it returns the previous read-back value, 0 at first).
template <typename TryRate>
SampleRateChoice CalculateSampleRate(int64_t maxRate, int64_t minRate, double K, TryRate&& tryRate)
{
    int64_t b0 = 8;
    double x = static_cast<double>(maxRate) * 0.125;
    for (int64_t n = 1024; n >= 8; n -= 8) {
        if (static_cast<double>(maxRate / n) > K) {
            b0 = n;
            x = K;
            break;
        }
    }
    double best = K;
    SampleRateChoice choice{0, b0, 0};
    int64_t g = 0;
    for (int64_t n = b0; n <= kMaxSamplesPerPeriod; ++n) {
        const double want = static_cast<double>(n) * x;
        if (want < static_cast<double>(minRate)) continue;
        if (want > static_cast<double>(maxRate)) break;
        const int64_t got = tryRate(SaturateToInt64(want));
        const double err = std::fabs(x - static_cast<double>(got) / static_cast<double>(n));
        if (err < best) {
            g = std::lcm(n, int64_t{32});
            best = err;
            choice.R = got;
            choice.B = n;
        }
        if (err == 0.0) break;
    }
    choice.A = 8 * g;
    return choice;
}

// ---- standard waveforms -------------------------------------------------------------------------
enum StandardWaveform : int32_t {
    kWaveformSine = 1,
    kWaveformSquare = 2,
    kWaveformTriangle = 3,
    kWaveformRampUp = 4,
    kWaveformRampDown = 5,
    kWaveformDC = 6,
};

// One channel's standard-waveform setting (volts, percent, hertz, degrees).
struct StandardChannel {
    int32_t waveform = kWaveformSine;
    double halfAmplitude = 1.0;
    double dcOffset = 0.0;
    double dutyCycle = 50.0;
    double frequency = 1000.0;
    double startPhase = 0.0;
    bool enabled = true;
};

// Values for a channel's amplitude (b + 10) and offset (b) registers, millivolts.
struct ChannelLevels {
    int32_t amplitude = 0;
    int32_t offset = 0;
    bool operator==(const ChannelLevels&) const = default;
};

// What a card contributes to a standard-waveform update.
struct StandardCard {
    int32_t cardType = VCRD_FAMILY_QV2;
    double K = 0.0;         // highest channel frequency (HighestFrequency)
    int64_t B = 0;          // samples per period of K (CalculateSampleRate)
    int16_t scale = 0;      // SampleScale(VCRD_REG_DAC_CODES)
    int32_t fullScale = 0;  // VCRD_REG_FULL_SCALE, millivolts
};

// Largest frequency of the channels, 0 when none is above 0.
double HighestFrequency(std::span<const StandardChannel> channels) noexcept;
// Samples per period of a channel: K / frequency x B truncated; 0 when below 1 (no samples).
int64_t SamplesPerPeriod(double K, double frequency, int64_t B) noexcept;
// Position within the period (0 .. P-1) of a channel's first sample.
int64_t FirstPosition(int32_t waveform, double startPhase, int64_t P) noexcept;
// The one sample value of a DC channel.
int16_t DcSample(double dcOffset, int32_t fullScale, int16_t scale) noexcept;
// Register values of a channel after a standard-waveform update.
ChannelLevels StandardLevels(const StandardChannel& channel, int64_t P, int32_t fullScale) noexcept;

// ---- arbitrary waveforms ------------------------------------------------------------------------
struct ArbitraryChannel {
    std::span<const double> values;  // empty: no waveform
    // Identifies the values' contents (the waveform handle); a non-zero id lets a SynthesisCache keep
    // the waveform's converted samples between downloads, so it must change when the contents do.
    int64_t id = 0;
    double gain = 1.0;
    double offset = 0.0;
    bool enabled = true;
};

// Register values of a channel after an arbitrary-waveform download.
ChannelLevels ArbitraryLevels(int32_t cardType, double gain, double offset, bool enabled) noexcept;

// ---- buffers ------------------------------------------------------------------------------------
// Keeps the converted tables of one card between updates, so that an update that changes one channel
// makes only that channel's table anew, under what determines each table: shape, samples per period,
// duty cycle, window, scale and, where no table can be shared, the gain (and the folded offset); the
// tables of an arbitrary waveform also under its handle and values. The tables an update uses are
// kept, and others, the latest used first, within a twelfth of the card's buffer (at least 8 MiB):
// for standard waveforms the tables in use count against it, for arbitrary waveforms they do not.
// Results are the same with or without it.
class SynthesisCache {
public:
    SynthesisCache();
    ~SynthesisCache();
    SynthesisCache(const SynthesisCache&) = delete;
    SynthesisCache& operator=(const SynthesisCache&) = delete;
    // How many tables it keeps, and their bytes.
    std::size_t Tables() const;
    std::size_t Bytes() const;

    struct State;
    State& state() { return *state_; }

private:
    std::unique_ptr<State> state_;
};

// Fills a card's whole buffer (channels.size() = M channels, buffer.size() / M frames, every sample
// written) with the channels' standard waveforms and sets levels[j] for channel j. Slots of channels
// that make no samples hold 0. The tables are built and the buffer is written in pieces spread over
// the pool (null: on the calling thread). Tables take at most a twelfth of the buffer (at least 8 MiB);
// channels whose tables would not fit are computed while the buffer is written. Throws
// std::bad_alloc when memory runs out (the buffer is then partly written).
void SynthesizeStandardCard(const StandardCard& card, std::span<const StandardChannel> channels,
                            std::span<int16_t> buffer, std::span<ChannelLevels> levels, SynthesisCache* cache = nullptr,
                            CWorkerPool* pool = nullptr);

// Writes the buffer.size() / channelCount samples of one channel with P samples per period at
// `position` of each frame, leaving the other positions as they are.
void SynthesizeStandardChannel(const StandardChannel& channel, int64_t P, int16_t scale, int32_t fullScale,
                               std::span<int16_t> buffer, int channelCount, int position);

// Fills a card's whole buffer (S = buffer.size() / M frames) with the channels' scaled arbitrary
// waveforms, each cut at S samples, zeros after a shorter one, and sets levels[j] for channel j. Work
// is spread over the pool as for standard waveforms; the converted waveforms are all kept as tables.
void ScaleArbitraryCard(int32_t cardType, std::span<const ArbitraryChannel> channels, int16_t scale,
                        std::span<int16_t> buffer, std::span<ChannelLevels> levels, SynthesisCache* cache = nullptr,
                        CWorkerPool* pool = nullptr);

// Writes one channel's scaled waveform at `position` of each frame (cut at the frame count, zeros
// after a shorter waveform), leaving the other positions as they are.
void ScaleArbitraryChannel(int32_t cardType, const ArbitraryChannel& channel, int16_t scale, std::span<int16_t> buffer,
                           int channelCount, int position);

}  // namespace kvx
