// The sample-rate search on a card and the sample-rate properties of
// IIviFgenArbitrary.
#include "generator/card_registers.h"
#include "generator/korvanix.h"

namespace kvx {

SampleRateChoice Korvanix::CalculateSampleRate(std::int32_t cardHandle, double K)
{
    const std::int64_t maxRate = card::Read64(cardHandle, VCRD_REG_MAX_SAMPLE_RATE);
    const std::int64_t minRate = card::Read64(cardHandle, VCRD_REG_MIN_SAMPLE_RATE);
    // The card answers each candidate with the rate it would run at; a failed
    // read-back keeps the answer before.
    std::int64_t got = 0;
    return kvx::CalculateSampleRate(maxRate, minRate, K, [&](std::int64_t want) {
        card::Write64(cardHandle, VCRD_REG_SAMPLE_RATE, want);
        card::Read64Into(cardHandle, VCRD_REG_SAMPLE_RATE, got);
        return got;
    });
}

HRESULT Korvanix::IIviFgenArbitrary_get_SampleRate(double* val)
{
    if (CardCount() == 0) {
        *val = 0.0;
        return S_OK;
    }
    std::int64_t rate = 0;
    if (!card::Get64(cardSession_.GetCardHandle(0), VCRD_REG_SAMPLE_RATE, rate)) {
        return ReportCardFailure();
    }
    *val = static_cast<double>(rate);
    return S_OK;
}

HRESULT Korvanix::IIviFgenArbitrary_put_SampleRate(double val)
{
    const bool running = stopped_ == 0;
    if (running) {
        KVX_RETURN_IF_FAILED(IIviFgen_AbortGeneration());
    }
    const std::int64_t rate = SaturateToInt64(val);
    for (std::uint32_t i = 0; i < CardCount(); ++i) {
        if (!card::Set64(cardSession_.GetCardHandle(i), VCRD_REG_SAMPLE_RATE, rate)) {
            return ReportCardFailure();
        }
    }
    return running ? IIviFgen_InitiateGeneration() : S_OK;
}

}  // namespace kvx
