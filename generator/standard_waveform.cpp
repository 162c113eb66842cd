// Standard waveforms: the synthesis of every channel into its card's sample
// buffer, and the IIviFgenStandardWaveform operations.
//
// Every setter stores its value, synthesises all cards anew (the last
// standard or arbitrary update decides what the next generation start
// loads) and restarts a running generation; Configure stores its five values
// and does the same once. Values that are not finite are refused; finite
// ones are not range-checked: the cards refuse what they cannot play.
#include <algorithm>
#include <span>

#include "generator/card_update.h"

namespace kvx {

StandardChannel Korvanix::StandardChannelOf(std::size_t global, std::size_t outputEntry) const
{
    const StandardWaveformRecord& record = standard_[global];
    StandardChannel channel;
    channel.waveform = record.waveform;
    channel.halfAmplitude = record.halfAmplitude;
    channel.dcOffset = record.dcOffset;
    channel.dutyCycle = record.dutyCycleHigh;
    channel.frequency = record.frequency;
    channel.startPhase = record.startPhase;
    channel.enabled = OutputOn(outputEntry);
    return channel;
}

UpdateResult Korvanix::SynthesizeStandardWaveforms(CardSelection cards)
{
    return ForEachUpdatedCard(cards, [this](const UpdatedCard& updated) {
        const std::size_t M = updated.count;
        arbitraryLoaded_[updated.index] = false;
        std::array<StandardChannel, kChannelRecords> channelStore{};
        const std::span<StandardChannel> channels(channelStore.data(), M);
        for (std::size_t j = 0; j < M; ++j) {
            channels[j] = StandardChannelOf(updated.first + j, updated.OutputEntry(j));
        }

        StandardCard cardInfo;
        cardInfo.cardType = updated.cardType;
        cardInfo.K = HighestFrequency(channels);
        const SampleRateChoice choice = CalculateSampleRate(updated.handle, cardInfo.K);
        cardInfo.B = choice.B;
        cardInfo.scale = SampleScale(card::Read32(updated.handle, VCRD_REG_DAC_CODES));
        if (std::any_of(channels.begin(), channels.end(),
                        [](const StandardChannel& c) { return c.enabled && c.waveform == kWaveformDC; })) {
            cardInfo.fullScale = card::Read32(updated.handle, VCRD_REG_FULL_SCALE);
        }

        const std::uint64_t samples = std::uint64_t(M) *
                                      static_cast<std::uint64_t>(std::max<std::int64_t>(choice.A, 0));
        const UpdateResult filled = FillSampleBuffer<StandardChannel>(
            updated, samples, channels, M, [&](std::span<std::int16_t> buffer, std::span<ChannelLevels> levels) {
                SynthesizeStandardCard(cardInfo, channels, buffer, levels, updated.cache, &workers_);
            });
        if (filled != UpdateResult::Done) {
            return filled;
        }
        if (!card::Set64(updated.handle, VCRD_REG_MEMORY_LENGTH, choice.A) ||
            !card::Set64(updated.handle, VCRD_REG_SAMPLE_RATE, choice.R)) {
            return UpdateResult::CardFailure;
        }
        return UpdateResult::Done;
    });
}

HRESULT Korvanix::UpdateStandardAndRestart(CardSelection cards)
{
    const UpdateResult result = UpdateStandardWaveforms(cards);
    if (result != UpdateResult::Done) {
        return ReportUpdateFailure(result);
    }
    return RestartIfRunning();
}

// ---- IIviFgenStandardWaveform ----------------------------------------------------------------

HRESULT Korvanix::IIviFgenStandardWaveform_Configure(BSTR ChannelName, LONG Waveform, double Amplitude, double DCOffset,
                                                     double Frequency, double StartPhase)
{
    return OnChannel(ChannelName, [&](const ChannelRef& ref) {
        KVX_RETURN_IF_FAILED(RefuseNonFinite<methods::IIviFgenStandardWaveform_Configure>(ChannelName, Waveform,
                                                                                          Amplitude, DCOffset,
                                                                                          Frequency, StartPhase));
        StandardWaveformRecord& record = Standard(ref);
        record.waveform = Waveform;
        record.halfAmplitude = Amplitude * 0.5;
        record.dcOffset = DCOffset;
        record.frequency = Frequency;
        record.startPhase = StartPhase;
        return UpdateStandardAndRestart();
    });
}

// The getters answer a field of the channel's record; the setters store one
// and update.
#define KVX_STANDARD_FIELD(property, type, field) \
    KVX_CHANNEL_FIELD(IIviFgenStandardWaveform, property, type, Standard, field, UpdateStandardAndRestart)
KVX_STANDARD_FIELD(Waveform, LONG, waveform)
KVX_STANDARD_FIELD(DCOffset, double, dcOffset)
KVX_STANDARD_FIELD(Frequency, double, frequency)
KVX_STANDARD_FIELD(StartPhase, double, startPhase)
KVX_STANDARD_FIELD(DutyCycleHigh, double, dutyCycleHigh)
#undef KVX_STANDARD_FIELD

// The amplitude is peak to peak; the record keeps half of it.
HRESULT Korvanix::IIviFgenStandardWaveform_get_Amplitude(BSTR ChannelName, double* val)
{
    return OnChannel(ChannelName, [&](const ChannelRef& ref) {
        *val = 2.0 * Standard(ref).halfAmplitude;
        return S_OK;
    });
}

HRESULT Korvanix::IIviFgenStandardWaveform_put_Amplitude(BSTR ChannelName, double val)
{
    return OnChannel(ChannelName, [&](const ChannelRef& ref) {
        KVX_RETURN_IF_FAILED(RefuseNonFinite<methods::IIviFgenStandardWaveform_put_Amplitude>(ChannelName, val));
        Standard(ref).halfAmplitude = val * 0.5;
        return UpdateStandardAndRestart();
    });
}

}  // namespace kvx
