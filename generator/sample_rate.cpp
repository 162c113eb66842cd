// The sample-rate search on a card and the sample-rate properties of
// IIviFgenArbitrary.
#include "generator/card_registers.h"
#include "generator/korvanix.h"

namespace kvx {

namespace {

// The search itself, asking the card; `answered` is false when any of its card
// calls failed (the failures are not reported).
SampleRateChoice SearchSampleRate(std::int32_t cardHandle, double K, bool& answered)
{
    std::int64_t maxRate = 0;
    std::int64_t minRate = 0;
    answered = card::Read64Into(cardHandle, VCRD_REG_MAX_SAMPLE_RATE, maxRate);
    answered = card::Read64Into(cardHandle, VCRD_REG_MIN_SAMPLE_RATE, minRate) && answered;
    // The card answers each candidate with the rate it would run at; a failed
    // read-back keeps the answer before.
    std::int64_t got = 0;
    return kvx::CalculateSampleRate(maxRate, minRate, K, [&](std::int64_t want) {
        answered = card::Write64(cardHandle, VCRD_REG_SAMPLE_RATE, want) && answered;
        answered = card::Read64Into(cardHandle, VCRD_REG_SAMPLE_RATE, got) && answered;
        return got;
    });
}

// Past this many frequencies a card's kept searches are dropped and kept anew.
constexpr std::size_t kRateSearchesPerCard = 64;

}  // namespace

// The answer depends on the card and K alone, so a search whose every card
// call succeeded is kept for the open card and answers later updates with the
// same K without asking again. Writing the rate directly forgets them all, so
// that the next update runs the search (and leaves the register) as before.
SampleRateChoice Korvanix::CalculateSampleRate(std::int32_t cardHandle, double K)
{
    RateSearchMemo* kept = cardSession_.RateSearchesOf(cardHandle);
    if (kept) {
        if (const auto it = kept->find(K); it != kept->end()) {
            return it->second;
        }
    }
    bool answered = false;
    const SampleRateChoice choice = SearchSampleRate(cardHandle, K, answered);
    if (kept && answered) {
        if (kept->size() >= kRateSearchesPerCard) {
            kept->clear();
        }
        kept->emplace(K, choice);
    }
    return choice;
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

// A rate that is not finite is refused before generation is stopped or a
// card is written.
HRESULT Korvanix::IIviFgenArbitrary_put_SampleRate(double val)
{
    KVX_RETURN_IF_FAILED(RefuseNonFinite<methods::IIviFgenArbitrary_put_SampleRate>(val));
    const bool running = stopped_ == 0;
    if (running) {
        KVX_RETURN_IF_FAILED(IIviFgen_AbortGeneration());
    }
    const std::int64_t rate = SaturateToInt64(val);
    for (std::uint32_t i = 0; i < CardCount(); ++i) {
        const std::int32_t handle = cardSession_.GetCardHandle(i);
        if (RateSearchMemo* kept = cardSession_.RateSearchesOf(handle)) {
            kept->clear();
        }
        if (!card::Set64(handle, VCRD_REG_SAMPLE_RATE, rate)) {
            return ReportCardFailure();
        }
    }
    return running ? IIviFgen_InitiateGeneration() : S_OK;
}

}  // namespace kvx
