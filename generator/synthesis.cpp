#include "generator/synthesis.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

#include "generator/worker_pool.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define KVX_SYNTHESIS_SSE2 1
#endif

namespace kvx {

// ---- conversions ---------------------------------------------------------------------------------

int16_t SaturateToInt16(double value) noexcept
{
    if (std::isnan(value)) return 0;
    if (value >= 32767.0) return 32767;
    if (value <= -32768.0) return -32768;
    return static_cast<int16_t>(static_cast<int32_t>(value));
}

int32_t SaturateToInt32(double value) noexcept
{
    if (std::isnan(value)) return 0;
    if (value >= 2147483647.0) return std::numeric_limits<int32_t>::max();
    if (value <= -2147483648.0) return std::numeric_limits<int32_t>::min();
    return static_cast<int32_t>(value);
}

int64_t SaturateToInt64(double value) noexcept
{
    if (std::isnan(value)) return 0;
    if (value >= 9223372036854775808.0) return std::numeric_limits<int64_t>::max();
    if (value <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(value);
}

int16_t SampleScale(int32_t dacCodes) noexcept
{
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(dacCodes) - 1u));
}

// ---- positions -----------------------------------------------------------------------------------

int ChannelPosition(int32_t cardType, int channelCount, int channel) noexcept
{
    return vcrd::ChannelPosition(vcrd::FamilyOf(cardType), channelCount, channel);
}

// ---- standard-waveform values --------------------------------------------------------------------

double HighestFrequency(std::span<const StandardChannel> channels) noexcept
{
    double k = 0.0;
    for (const StandardChannel& c : channels) k = std::max(k, c.frequency);  // NaN never wins
    return k;
}

int64_t SamplesPerPeriod(double K, double frequency, int64_t B) noexcept
{
    if (!(frequency > 0.0)) return 0;
    const int64_t p = SaturateToInt64(K / frequency * static_cast<double>(B));
    return p < 1 ? 0 : p;
}

namespace {

int64_t Modulo(int64_t value, int64_t p)
{
    const int64_t r = value % p;
    return r < 0 ? r + p : r;
}

bool MakesPeriodicSamples(int32_t waveform) { return waveform >= kWaveformSine && waveform <= kWaveformRampDown; }

// High part of a square period: P x duty cycle / 100 truncated (a negative duty cycle gives none).
int64_t SquareHighCount(int64_t P, double dutyCycle)
{
    return SaturateToInt64(static_cast<double>(P) * dutyCycle / 100.0);
}

// Shape values at positions s .. s + n - 1 (all below P) of a period of P samples; D is the square's
// high count.
void ShapeValues(int32_t waveform, int64_t s, int64_t n, int64_t P, int64_t D, double* out)
{
    const double dp = static_cast<double>(P);
    const int64_t h = P / 2;
    const double dh = static_cast<double>(h);
    auto fill = [&](auto value) {
        for (int64_t i = 0; i < n; ++i) out[i] = value(s + i, static_cast<double>(s + i));
    };
    switch (waveform) {
    case kWaveformSine:
        fill([&](int64_t, double ds) { return std::sin(ds * 6.283185307179586 / dp); });
        break;
    case kWaveformSquare:
        fill([&](int64_t t, double) { return t < D ? 1.0 : -1.0; });
        break;
    case kWaveformTriangle:
        fill([&](int64_t t, double ds) {
            if (h == 0) return 0.0;
            return t < h ? 2.0 * ds / dh - 1.0 : 1.0 - 2.0 * static_cast<double>(t - h) / dh;
        });
        break;
    case kWaveformRampUp:
        fill([&](int64_t, double ds) { return 2.0 * ds / dp - 1.0; });
        break;
    case kWaveformRampDown:
        fill([&](int64_t, double ds) { return 1.0 - 2.0 * ds / dp; });
        break;
    default:
        std::fill_n(out, n, 0.0);
    }
}

}  // namespace

int64_t FirstPosition(int32_t waveform, double startPhase, int64_t P) noexcept
{
    if (P < 1) return 0;
    int64_t s0 = 0;
    if (startPhase > 0.0)
        s0 = SaturateToInt64(startPhase / 360.0 * static_cast<double>(P));
    else if (startPhase < 0.0)
        s0 = SaturateToInt64((startPhase + 360.0) / 360.0 * static_cast<double>(P));
    int64_t shift = 0;
    if (waveform == kWaveformTriangle) shift = P / 4;
    if (waveform == kWaveformRampUp || waveform == kWaveformRampDown) shift = P / 2;
    const int64_t s = Modulo(s0, P);
    return s >= P - shift ? s - (P - shift) : s + shift;
}

int16_t DcSample(double dcOffset, int32_t fullScale, int16_t scale) noexcept
{
    if (fullScale == 0) return 0;
    return SaturateToInt16(dcOffset / (static_cast<double>(fullScale) / 1000.0) * scale);
}

ChannelLevels StandardLevels(const StandardChannel& channel, int64_t P, int32_t fullScale) noexcept
{
    if (!channel.enabled) return {};
    if (channel.waveform == kWaveformDC) return {fullScale, 0};
    if (!MakesPeriodicSamples(channel.waveform) || P < 1) return {};
    return {SaturateToInt16(channel.halfAmplitude * 1000.0), SaturateToInt16(channel.dcOffset * 1000.0)};
}

ChannelLevels ArbitraryLevels(int32_t cardType, double gain, double offset, bool enabled) noexcept
{
    if (!enabled) return {1000, 0};
    double av = 0.0, ov = 0.0;
    switch (vcrd::FamilyOf(cardType).arbitraryLevels) {
    case vcrd::ArbitraryLevelRule::Registers:
        av = gain, ov = offset;
        break;
    case vcrd::ArbitraryLevelRule::OffsetInSamples:
        av = gain + offset;
        break;
    case vcrd::ArbitraryLevelRule::None:
        break;
    }
    return {SaturateToInt32(av * 1000.0), SaturateToInt32(ov * 1000.0)};
}

// ---- value conversion ----------------------------------------------------------------------------
//
// A channel's sample of value x is Sat16(v x scale) with v = (g x x) / g, or v = (x x g + o) / (o + g)
// when the offset is folded in. For a gain g of moderate size and no folded offset, v stays within two
// units in the last place of x, so the sample equals Sat16(x x scale) unless x x scale lies within a
// hair of a non-zero integer, or x is a power of two (then v = x exactly). Values are therefore
// converted once per table ("base"), and each channel recomputes only the few marked values.

namespace {

struct GainRule {
    double gain = 1.0;
    double offset = 0.0;
    bool fold = false;  // (x x g + o) / (o + g) instead of (g x x) / g
    double divisor = 1.0;
};

GainRule PlainGain(double gain) { return {gain, 0.0, false, gain}; }

GainRule ArbitraryRule(int32_t cardType, double gain, double offset)
{
    const bool folded = vcrd::FamilyOf(cardType).arbitraryLevels == vcrd::ArbitraryLevelRule::OffsetInSamples;
    const double ov = folded ? 0.0 : offset;
    const bool fold = ov == 0.0;
    return {gain, offset, fold, fold ? offset + gain : gain};
}

int16_t ExactSample(double x, const GainRule& r, double scale)
{
    const double v = r.fold ? (x * r.gain + r.offset) / r.divisor : (r.gain * x) / r.divisor;
    return SaturateToInt16(v * scale);
}

// Whether the channel may take the base conversion with fix-ups.
bool SharesBase(const GainRule& r)
{
    const double g = std::fabs(r.gain);
    return (!r.fold || r.offset == 0.0) && g >= 0x1p-22 && g <= 0x1p1000;
}

struct Marked {
    int64_t index;
    double value;
};

struct Patch {
    int64_t index;
    int16_t sample;
};

constexpr double kNearInteger = 0x1p-30;
constexpr uint64_t kMantissa = 0x000FFFFFFFFFFFFFull;

// Powers of two (and zeros, infinities) keep their value through (g x x) / g.
bool ExactUnderAnyGain(double x) { return (std::bit_cast<uint64_t>(x) & kMantissa) == 0; }

bool NearNonZeroInteger(double y)
{
    const double r = std::nearbyint(y);
    return r != 0.0 && std::fabs(y - r) <= kNearInteger;
}

// out[i] := Sat16((x[i] x mul + add) x k); calls near(i) for each y = (x[i] x mul + add) x k that
// lies within kNearInteger of a non-zero integer, unless skipExact and x[i] is ExactUnderAnyGain.
// (Beyond |y| = 2^51 such values saturate anyway and may go unreported.)
template <typename Near>
void ScaleValues(const double* x, int64_t n, double mul, double add, double k, bool skipExact, int16_t* out,
                 Near&& near)
{
    int64_t i = 0;
#ifdef KVX_SYNTHESIS_SSE2
    const __m128d vm = _mm_set1_pd(mul), va = _mm_set1_pd(add), vk = _mm_set1_pd(k);
    const __m128d magic = _mm_set1_pd(0x1.8p52), tol = _mm_set1_pd(kNearInteger), zero = _mm_setzero_pd();
    const __m128d lo = _mm_set1_pd(-32768.0), hi = _mm_set1_pd(32767.0);
    const __m128d absMask = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFll));
    const __m128i mantissa = _mm_set1_epi64x(int64_t(kMantissa));
    for (; i + 8 <= n; i += 8) {
        int flags = 0;
        auto pair = [&](int q) {  // values i + 2q and i + 2q + 1, as two int32 in the low half
            const __m128d y = _mm_mul_pd(_mm_add_pd(_mm_mul_pd(_mm_loadu_pd(x + i + 2 * q), vm), va), vk);
            const __m128d r = _mm_sub_pd(_mm_add_pd(y, magic), magic);
            const __m128d isNear =
                _mm_and_pd(_mm_cmple_pd(_mm_and_pd(_mm_sub_pd(y, r), absMask), tol), _mm_cmpneq_pd(r, zero));
            flags |= _mm_movemask_pd(isNear) << (2 * q);
            return _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(_mm_and_pd(y, _mm_cmpord_pd(y, y)), lo), hi));
        };
        const __m128i t0 = pair(0), t1 = pair(1), t2 = pair(2), t3 = pair(3);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i),
                         _mm_packs_epi32(_mm_unpacklo_epi64(t0, t1), _mm_unpacklo_epi64(t2, t3)));
        if (flags != 0 && skipExact) {  // e.g. every value of a square wave
            for (int q = 0; q < 4; ++q) {
                const __m128i m =
                    _mm_cmpeq_epi32(_mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i + 2 * q)),
                                                  mantissa),
                                    _mm_setzero_si128());
                const __m128i both = _mm_and_si128(m, _mm_shuffle_epi32(m, _MM_SHUFFLE(2, 3, 0, 1)));
                flags &= ~(_mm_movemask_pd(_mm_castsi128_pd(both)) << (2 * q));
            }
        }
        for (; flags != 0; flags &= flags - 1) near(i + std::countr_zero(unsigned(flags)));
    }
#endif
    for (; i < n; ++i) {
        const double y = (x[i] * mul + add) * k;
        out[i] = SaturateToInt16(y);
        if (NearNonZeroInteger(y) && !(skipExact && ExactUnderAnyGain(x[i]))) near(i);
    }
}

// out[i] := Sat16(x[i] x scale); marks the values whose sample a gain could change.
void ConvertBase(const double* x, int64_t n, int64_t firstIndex, double scale, int16_t* out,
                 std::vector<Marked>& marked)
{
    ScaleValues(x, n, 1.0, 0.0, scale, true, out, [&](int64_t i) { marked.push_back({firstIndex + i, x[i]}); });
}

// out[i] := the exact sample of x[i] under rule r. Multiplies by scale / divisor and recomputes with
// the division only the values that land near an integer.
void ConvertExact(const double* x, int64_t n, const GainRule& r, double scale, int16_t* out)
{
    const double k = scale / r.divisor;
    if (std::isfinite(r.divisor) && r.divisor != 0.0 && std::isfinite(k) && (k == 0.0 || std::fabs(k) >= 0x1p-1000)) {
        ScaleValues(x, n, r.gain, r.fold ? r.offset : 0.0, k, false, out,
                    [&](int64_t i) { out[i] = ExactSample(x[i], r, scale); });
        return;
    }
    for (int64_t i = 0; i < n; ++i) out[i] = ExactSample(x[i], r, scale);
}

// Samples of the marked values that differ from the base under rule r.
std::vector<Patch> Patches(const std::vector<Marked>& marked, const int16_t* base, const GainRule& r, double scale)
{
    std::vector<Patch> patches;
    for (const Marked& m : marked) {
        const int16_t s = ExactSample(m.value, r, scale);
        if (s != base[m.index]) patches.push_back({m.index, s});
    }
    return patches;
}

}  // namespace

// ---- sine values ---------------------------------------------------------------------------------
//
// Sine tables are built from sin(a + b) = sin a cos b + cos a sin b over runs of kSineRun positions,
// which stays within 2^-45 of the library's sine of the same position. Where that leaves a sample in
// doubt (the value times the scale within kSineDoubt of a non-zero integer) the library's sine is
// taken. So every sample, and every value that a base conversion marks, is that of the library's
// sine, and with the marked values patched it is the sample under any gain for which SharesBase
// holds.

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kSineDoubt = 0x1p-20;
constexpr int64_t kSineRun = 64;
constexpr double kRoundingMagic = 0x1.8p52;  // x + it - it rounds x to an integer for |x| < 2^51

double LibrarySine(int64_t s, double dp) { return std::sin(static_cast<double>(s) * kTwoPi / dp); }

// sin b and cos b of the kSineRun steps b of a period of P samples.
struct SineSteps {
    double sinB[kSineRun];
    double cosB[kSineRun];
};

std::shared_ptr<const SineSteps> MakeSineSteps(int64_t P)
{
    auto steps = std::make_shared<SineSteps>();
    for (int64_t k = 0; k < kSineRun; ++k) {
        const double b = static_cast<double>(k) * kTwoPi / static_cast<double>(P);
        steps->sinB[k] = std::sin(b);
        steps->cosB[k] = std::cos(b);
    }
    return steps;
}

// The base conversion (ConvertBase) of the sine of positions s .. s + n - 1 (all below P) of a period
// of P samples, in one pass: out[i] and the marks of table index firstIndex + i.
void SineBase(const SineSteps& steps, int64_t s, int64_t n, int64_t P, double scale, int16_t* out, int64_t firstIndex,
              std::vector<Marked>& marked)
{
    const double dp = static_cast<double>(P);
    // A sample in doubt is made from the library's sine, and marked as ConvertBase marks.
    auto exact = [&](int64_t i) {
        const double x = LibrarySine(s + i, dp);
        const double y = x * scale;
        out[i] = SaturateToInt16(y);
        if (NearNonZeroInteger(y) && !ExactUnderAnyGain(x)) marked.push_back({firstIndex + i, x});
    };
    for (int64_t i = 0; i < n;) {
        const int64_t b0 = (s + i) % kSineRun;
        const int64_t run = std::min(n - i, kSineRun - b0);
        const double a = static_cast<double>(s + i - b0) * kTwoPi / dp;
        const double sinA = std::sin(a), cosA = std::cos(a);
        int64_t k = 0;
#ifdef KVX_SYNTHESIS_SSE2
        const __m128d sa = _mm_set1_pd(sinA), ca = _mm_set1_pd(cosA), vs = _mm_set1_pd(scale);
        const __m128d magic = _mm_set1_pd(kRoundingMagic), limit = _mm_set1_pd(kSineDoubt), zero = _mm_setzero_pd();
        const __m128d absMask = _mm_castsi128_pd(_mm_set1_epi64x(0x7FFFFFFFFFFFFFFFll));
        const __m128d lo = _mm_set1_pd(-32768.0), hi = _mm_set1_pd(32767.0);
        for (; k + 2 <= run; k += 2) {
            const __m128d c = _mm_loadu_pd(steps.cosB + b0 + k), d = _mm_loadu_pd(steps.sinB + b0 + k);
            const __m128d y = _mm_mul_pd(_mm_add_pd(_mm_mul_pd(sa, c), _mm_mul_pd(ca, d)), vs);
            const __m128d r = _mm_sub_pd(_mm_add_pd(y, magic), magic);
            const __m128d doubt =
                _mm_and_pd(_mm_cmple_pd(_mm_and_pd(_mm_sub_pd(y, r), absMask), limit), _mm_cmpneq_pd(r, zero));
            const __m128i t = _mm_cvttpd_epi32(_mm_min_pd(_mm_max_pd(y, lo), hi));
            out[i + k] = static_cast<int16_t>(_mm_cvtsi128_si32(t));
            out[i + k + 1] = static_cast<int16_t>(_mm_cvtsi128_si32(_mm_shuffle_epi32(t, 1)));
            if (const int flags = _mm_movemask_pd(doubt)) {
                if (flags & 1) exact(i + k);
                if (flags & 2) exact(i + k + 1);
            }
        }
#endif
        for (; k < run; ++k) {
            const double y = (sinA * steps.cosB[b0 + k] + cosA * steps.sinB[b0 + k]) * scale;
            const double r = (y + kRoundingMagic) - kRoundingMagic;
            if (r != 0.0 && std::fabs(y - r) <= kSineDoubt)
                exact(i + k);
            else
                out[i + k] = SaturateToInt16(y);
        }
        i += run;
    }
}

// ---- tables -----------------------------------------------------------------------------------------

// What a table holds: the samples of a window of `count` shape values starting at position `start`
// of a period, or of the first `count` values of a stored waveform; converted for any gain that
// SharesBase (with marks), or exactly for one gain rule.
struct TableKey {
    bool arbitrary = false;
    int32_t waveform = 0;
    int64_t P = 0, D = 0, start = 0, count = 0;
    int64_t id = 0;
    const double* data = nullptr;
    int16_t scale = 0;
    bool exact = false;
    double gain = 0.0, offset = 0.0;
    bool fold = false;
    bool operator==(const TableKey&) const = default;
};

// Vector storage whose new elements are left uninitialised, so that a table's pages are first touched
// by the threads that fill it.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = UninitialisedAllocator<U>;
    };
    UninitialisedAllocator() = default;
    template <class U>
    UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept
    {}
    template <class U>
    void construct(U* p) noexcept
    {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args)
    {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
};

using TableSamples = std::vector<int16_t, UninitialisedAllocator<int16_t>>;

// Samples a periodic table holds beyond its period (see Track).
constexpr int64_t kTableExtension = 512;

struct BaseTable {
    TableKey key;
    TableSamples samples;  // count samples, and kTableExtension more of a periodic table
    std::vector<Marked> marked;
    bool used = false;     // by the update in progress
    bool ready = false;    // filled
    uint64_t lastUse = 0;  // the update that used it last
    std::size_t Bytes() const { return samples.size() * sizeof(int16_t) + marked.size() * sizeof(Marked); }
};

// Fills samples [from, from + n) of a table into out and appends the marks of those samples.
using TableFiller = std::function<void(int64_t from, int64_t n, int16_t* out, std::vector<Marked>& marks)>;

}  // namespace

struct SynthesisCache::State {
    std::vector<std::unique_ptr<BaseTable>> tables;
    // The sample storage of tables dropped by the update in progress, for the tables it adds: fresh
    // memory costs a page fault per page, used memory does not.
    std::vector<TableSamples> spares;

    uint64_t updates = 0;

    BaseTable* Find(const TableKey& key)
    {
        for (auto& t : tables) {
            if (t->key == key) {
                t->used = true;
                t->lastUse = updates;
                return t.get();
            }
        }
        return nullptr;
    }
    // A table of `samples` samples, with room for `extension` more.
    BaseTable* Add(const TableKey& key, std::size_t samples, std::size_t extension)
    {
        auto t = std::make_unique<BaseTable>();
        t->key = key;
        t->used = true;
        t->lastUse = updates;
        // The smallest spare that holds the table.
        auto spare = spares.end();
        for (auto it = spares.begin(); it != spares.end(); ++it)
            if (it->capacity() >= samples + extension && (spare == spares.end() || it->capacity() < spare->capacity()))
                spare = it;
        if (spare != spares.end()) {
            t->samples = std::move(*spare);
            spares.erase(spare);
        }
        t->samples.reserve(samples + extension);
        t->samples.resize(samples);
        tables.push_back(std::move(t));
        return tables.back().get();
    }
    // Starts an update of one kind: nothing of that kind is in use yet.
    void Begin(bool arbitrary)
    {
        ++updates;
        for (auto& t : tables)
            if (t->key.arbitrary == arbitrary) t->used = false;
    }
    // Keeps the tables of a kind that the update in progress does not use, the latest used first, as
    // long as they take no more than `room` bytes, and drops the others; their storage becomes spare.
    void DropUnused(bool arbitrary, std::size_t room)
    {
        std::vector<BaseTable*> unused;
        for (auto& t : tables)
            if (t->key.arbitrary == arbitrary && !t->used) unused.push_back(t.get());
        std::stable_sort(unused.begin(), unused.end(),
                         [](const BaseTable* a, const BaseTable* b) { return a->lastUse > b->lastUse; });
        std::size_t kept = 0;
        for (BaseTable* t : unused) {
            if (kept + t->Bytes() <= room) {
                kept += t->Bytes();
                t->used = true;  // kept for this update
            }
        }
        std::erase_if(tables, [&](const auto& t) {
            if (t->key.arbitrary != arbitrary || t->used) return false;
            spares.push_back(std::move(t->samples));
            return true;
        });
    }
    // Ends an update: drops the tables that it added but did not fill (it failed) and the spares.
    void End()
    {
        std::erase_if(tables, [](const auto& t) { return !t->ready; });
        spares.clear();
    }
};

SynthesisCache::SynthesisCache() : state_(std::make_unique<State>()) {}
SynthesisCache::~SynthesisCache() = default;

std::size_t SynthesisCache::Tables() const { return state_->tables.size(); }

std::size_t SynthesisCache::Bytes() const
{
    std::size_t bytes = 0;
    for (const auto& t : state_->tables) bytes += t->Bytes();
    return bytes;
}

// ---- laying samples out in frames ----------------------------------------------------------------

namespace {

constexpr int64_t kBlock = kTableExtension;  // frames laid out per step

// A standard channel whose samples are computed while they are laid out, in place of a table that
// does not fit the table budget: position s of a period of P samples.
struct Stream {
    int32_t waveform = 0;
    int64_t P = 0, D = 0;
    GainRule rule;
    double scale = 0.0;
    std::shared_ptr<const SineSteps> sineSteps;  // null: the library's sine
};

// Samples of positions s .. s + n - 1 (all below P) of a stream.
void StreamSamples(const Stream& stream, int64_t s, int64_t n, int16_t* out)
{
    if (stream.sineSteps) {  // the base samples, and the marked ones under the channel's gain
        std::vector<Marked> marked;
        SineBase(*stream.sineSteps, s, n, stream.P, stream.scale, out, 0, marked);
        for (const Marked& m : marked) out[m.index] = ExactSample(m.value, stream.rule, stream.scale);
        return;
    }
    double values[1024];
    while (n > 0) {
        const int64_t m = std::min<int64_t>(n, 1024);
        ShapeValues(stream.waveform, s, m, stream.P, stream.D, values);
        ConvertExact(values, m, stream.rule, stream.scale, out);
        s += m;
        out += m;
        n -= m;
    }
}

// Source of one channel's samples. Periodic (period > 0): sample k is that of position
// (index0 + k) mod period, from the table, which holds period + kBlock samples (table[i] =
// table[i mod period]) so that every block lies in it in one run, or from the stream. One-shot
// (period 0): table[k] for k < length, then 0. Patches replace single samples of a table, by table
// position below the period or length.
struct Track {
    const int16_t* table = nullptr;
    const Stream* stream = nullptr;  // with no table
    int64_t length = 0;
    int64_t period = 0;
    int64_t index = 0;               // position of the next sample
    std::span<const Patch> patches;  // sorted by index
};

template <class Table>
void ExtendPeriod(Table& table, size_t period)
{
    table.resize(period + size_t(kBlock));
    for (size_t i = 0; i < size_t(kBlock); ++i) table[period + i] = table[i % period];
}

Track ZeroTrack()
{
    static constexpr int16_t kZeros[kBlock + 1] = {};
    return Track{kZeros, nullptr, kBlock + 1, 1, 0, {}};
}

// The track as it stands `frames` samples further on.
Track Advanced(Track t, int64_t frames)
{
    if (t.period > 0) {
        const int64_t r = frames % t.period;
        t.index = t.index >= t.period - r ? t.index - (t.period - r) : t.index + r;
    } else {
        t.index += frames;
    }
    return t;
}

// Copies the next `count` samples of the track to out.
void Fill(Track& t, int16_t* out, int64_t count)
{
    while (count > 0) {
        if (t.period == 0 && t.index >= t.length) {
            std::fill_n(out, count, int16_t{0});
            t.index += count;
            return;
        }
        const int64_t n = std::min(count, (t.period > 0 ? t.period : t.length) - t.index);
        if (t.stream) {
            StreamSamples(*t.stream, t.index, n, out);
        } else {
            std::memcpy(out, t.table + t.index, size_t(n) * sizeof(int16_t));
            auto p = std::lower_bound(t.patches.begin(), t.patches.end(), t.index,
                                      [](const Patch& a, int64_t i) { return a.index < i; });
            for (; p != t.patches.end() && p->index < t.index + n; ++p) out[p->index - t.index] = p->sample;
        }
        out += n;
        count -= n;
        t.index += n;
        if (t.index == t.period) t.index = 0;
    }
}

// The next w samples of the track: read in place when they lie in its table unpatched, else made in
// scratch.
const int16_t* Next(Track& t, int16_t* scratch, int64_t w)
{
    if (t.stream || !t.patches.empty() || t.index + w > t.length) {
        Fill(t, scratch, w);
        return scratch;
    }
    const int16_t* run = t.table + t.index;
    t.index += w;
    if (t.period > 0) t.index %= t.period;
    return run;
}

#ifdef KVX_SYNTHESIS_SSE2
template <bool NonTemporal>
void Put(int16_t* out, int k, __m128i v)
{
    __m128i* p = reinterpret_cast<__m128i*>(out) + k;
    if constexpr (NonTemporal)
        _mm_stream_si128(p, v);
    else
        _mm_storeu_si128(p, v);
}
#endif

// Interleaves w frames of M rows into out; NonTemporal: out is 16-byte aligned and bypasses the cache.
template <bool NonTemporal>
void Interleave(const int16_t* const* rows, int M, int64_t w, int16_t* out)
{
    int64_t f = 0;
#ifdef KVX_SYNTHESIS_SSE2
    auto row = [&](int p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(rows[p] + f)); };
    if (M == 2) {
        for (; f + 8 <= w; f += 8) {
            const __m128i a = row(0), b = row(1);
            Put<NonTemporal>(out + f * 2, 0, _mm_unpacklo_epi16(a, b));
            Put<NonTemporal>(out + f * 2, 1, _mm_unpackhi_epi16(a, b));
        }
    } else if (M == 4) {
        for (; f + 8 <= w; f += 8) {
            const __m128i a0 = _mm_unpacklo_epi16(row(0), row(1)), a1 = _mm_unpackhi_epi16(row(0), row(1));
            const __m128i a2 = _mm_unpacklo_epi16(row(2), row(3)), a3 = _mm_unpackhi_epi16(row(2), row(3));
            Put<NonTemporal>(out + f * 4, 0, _mm_unpacklo_epi32(a0, a2));
            Put<NonTemporal>(out + f * 4, 1, _mm_unpackhi_epi32(a0, a2));
            Put<NonTemporal>(out + f * 4, 2, _mm_unpacklo_epi32(a1, a3));
            Put<NonTemporal>(out + f * 4, 3, _mm_unpackhi_epi32(a1, a3));
        }
    } else if (M == 8) {
        for (; f + 8 <= w; f += 8) {
            const __m128i a0 = _mm_unpacklo_epi16(row(0), row(1)), a1 = _mm_unpackhi_epi16(row(0), row(1));
            const __m128i a2 = _mm_unpacklo_epi16(row(2), row(3)), a3 = _mm_unpackhi_epi16(row(2), row(3));
            const __m128i a4 = _mm_unpacklo_epi16(row(4), row(5)), a5 = _mm_unpackhi_epi16(row(4), row(5));
            const __m128i a6 = _mm_unpacklo_epi16(row(6), row(7)), a7 = _mm_unpackhi_epi16(row(6), row(7));
            // x: channels 0-3 of frames 2k and 2k+1, y: channels 4-7 of the same frames.
            auto frames = [&](int k, __m128i x, __m128i y) {
                Put<NonTemporal>(out + f * 8, 2 * k, _mm_unpacklo_epi64(x, y));
                Put<NonTemporal>(out + f * 8, 2 * k + 1, _mm_unpackhi_epi64(x, y));
            };
            frames(0, _mm_unpacklo_epi32(a0, a2), _mm_unpacklo_epi32(a4, a6));
            frames(1, _mm_unpackhi_epi32(a0, a2), _mm_unpackhi_epi32(a4, a6));
            frames(2, _mm_unpacklo_epi32(a1, a3), _mm_unpacklo_epi32(a5, a7));
            frames(3, _mm_unpackhi_epi32(a1, a3), _mm_unpackhi_epi32(a5, a7));
        }
    }
#endif
    for (; f < w; ++f)
        for (int p = 0; p < M; ++p) out[f * M + p] = rows[p][f];
}

// Pieces of a job of `total` units on the pool, each of at least `minimum` units.
std::size_t PieceCount(CWorkerPool* pool, int64_t total, int64_t minimum)
{
    if (!pool || pool->Threads() <= 1 || total <= minimum) return 1;
    return static_cast<std::size_t>(std::min<int64_t>(int64_t(pool->Threads()) * 4,
                                                      total / std::max<int64_t>(minimum, 1)));
}

void RunPieces(CWorkerPool* pool, std::size_t count, const std::function<void(std::size_t)>& piece)
{
    if (pool) {
        pool->Run(count, piece);
        return;
    }
    for (std::size_t i = 0; i < count; ++i) piece(i);
}

// Writes frames [f0, f1) of the buffer: position p of each frame from byPosition[p], 0 where it is null.
void LayOutFrames(std::span<int16_t> buffer, int M, std::span<const Track* const> byPosition, int64_t f0, int64_t f1,
                  bool nonTemporal)
{
    std::vector<int16_t> scratch(size_t(M * kBlock));
    std::vector<const int16_t*> rows(static_cast<size_t>(M));
    std::vector<Track> tracks(static_cast<size_t>(M));
    for (int p = 0; p < M; ++p)
        tracks[size_t(p)] = Advanced(byPosition[size_t(p)] ? *byPosition[size_t(p)] : ZeroTrack(), f0);
    for (int64_t f = f0; f < f1; f += kBlock) {
        const int64_t w = std::min(kBlock, f1 - f);
        int16_t* out = buffer.data() + f * M;
        for (int p = 0; p < M; ++p)
            rows[size_t(p)] = Next(tracks[size_t(p)], M == 1 ? out : scratch.data() + p * kBlock, w);
        if (M == 1) {
            if (rows[0] != out) std::memcpy(out, rows[0], size_t(w) * sizeof(int16_t));
        } else if (nonTemporal) {
            Interleave<true>(rows.data(), M, w, out);
        } else {
            Interleave<false>(rows.data(), M, w, out);
        }
    }
#ifdef KVX_SYNTHESIS_SSE2
    if (nonTemporal) _mm_sfence();  // this thread's stores are done before the job ends
#endif
}

// Writes every sample of the buffer (a whole number of frames), split in runs of frames over the pool.
void LayOut(std::span<int16_t> buffer, int M, std::span<const Track* const> byPosition, CWorkerPool* pool)
{
    const int64_t frames = int64_t(buffer.size()) / M;
    // Large buffers are written past the cache, as memset does.
    bool nonTemporal = false;
#ifdef KVX_SYNTHESIS_SSE2
    nonTemporal = (M == 2 || M == 4 || M == 8) && buffer.size() >= (size_t(1) << 25) &&
                  reinterpret_cast<uintptr_t>(buffer.data()) % 16 == 0;
#endif
    const int64_t minimum = pool ? int64_t(pool->MinimumPiece()) / M : frames;
    const std::size_t pieces = PieceCount(pool, frames, std::max<int64_t>(minimum, 1));
    // Runs start at a whole block, so that the stores stay aligned.
    const int64_t run = (frames / int64_t(pieces) + kBlock - 1) / kBlock * kBlock;
    RunPieces(pool, pieces, [&](std::size_t i) {
        const int64_t f0 = int64_t(i) * run;
        const int64_t f1 = i + 1 == pieces ? frames : std::min(frames, f0 + run);
        if (f0 < f1) LayOutFrames(buffer, M, byPosition, f0, f1, nonTemporal);
    });
}

// Writes one track at one position of every frame.
void WriteAt(Track& track, std::span<int16_t> buffer, int M, int position)
{
    if (M < 1 || position < 0 || position >= M) return;
    const int64_t frames = int64_t(buffer.size()) / M;
    int16_t row[kBlock];
    for (int64_t f0 = 0; f0 < frames; f0 += kBlock) {
        const int64_t w = std::min(kBlock, frames - f0);
        Fill(track, row, w);
        for (int64_t i = 0; i < w; ++i) buffer[size_t((f0 + i) * M + position)] = row[i];
    }
}

// Room for the tables of a card: a twelfth of its buffer, at least 8 MiB. A standard-waveform update
// makes no table beyond it (those channels are computed while they are laid out) and keeps tables it
// does not use only within it; an arbitrary-waveform update makes every table it needs and keeps as
// much of tables it does not use.
std::size_t TableBudget(std::size_t bufferBytes)
{
    return std::max<std::size_t>(bufferBytes / 12, std::size_t{8} << 20);
}

// The tracks of one update, with the tables they read.
class Tracks {
public:
    Tracks(SynthesisCache* cache, bool arbitrary, CWorkerPool* pool)
        : cache_(cache ? &cache->state() : nullptr), arbitrary_(arbitrary), pool_(pool)
    {
        if (cache_) cache_->Begin(arbitrary_);
    }
    ~Tracks()
    {
        if (cache_) cache_->End();
    }
    Tracks(const Tracks&) = delete;
    Tracks& operator=(const Tracks&) = delete;

    // The table of the key, from the cache or added to this update; null when there is none.
    BaseTable* Find(const TableKey& key, bool cacheable)
    {
        if (cacheable && cache_) {
            if (BaseTable* t = cache_->Find(key)) return t;
        }
        return local_.Find(key);
    }

    // A new table of `count` samples for Build to fill; a periodic one is extended by a block.
    BaseTable* Add(const TableKey& key, bool cacheable, bool periodic, TableFiller fill)
    {
        SynthesisCache::State& home = cacheable && cache_ ? *cache_ : local_;
        BaseTable* t = home.Add(key, size_t(key.count), periodic ? size_t(kTableExtension) : 0);
        pending_.push_back({t, periodic, std::move(fill)});
        return t;
    }

    // Drops the cached tables this update does not use beyond `room` bytes; new tables take their
    // storage.
    void DropUnused(std::size_t room)
    {
        if (cache_) cache_->DropUnused(arbitrary_, room);
    }

    // Fills the added tables, in pieces spread over the pool.
    void Build()
    {
        struct Piece {
            std::size_t table;
            int64_t from, n;
        };
        int64_t total = 0;
        for (const Pending& p : pending_) total += p.table->key.count;
        const std::size_t parts = PieceCount(pool_, total, pool_ ? int64_t(pool_->MinimumPiece()) / 4 : total);
        const int64_t length = std::max<int64_t>(1, (total + int64_t(parts) - 1) / int64_t(parts));
        std::vector<Piece> pieces;
        for (std::size_t t = 0; t < pending_.size(); ++t)
            for (int64_t from = 0; from < pending_[t].table->key.count; from += length)
                pieces.push_back({t, from, std::min(length, pending_[t].table->key.count - from)});
        std::vector<std::vector<Marked>> marks(pieces.size());
        RunPieces(pool_, pieces.size(), [&](std::size_t i) {
            const Piece& piece = pieces[i];
            const Pending& p = pending_[piece.table];
            p.fill(piece.from, piece.n, p.table->samples.data() + piece.from, marks[i]);
        });
        for (std::size_t i = 0; i < pieces.size(); ++i) {
            std::vector<Marked>& to = pending_[pieces[i].table].table->marked;
            to.insert(to.end(), marks[i].begin(), marks[i].end());
        }
        for (const Pending& p : pending_) {
            if (p.periodic) ExtendPeriod(p.table->samples, size_t(p.table->key.count));
            p.table->ready = true;
        }
        pending_.clear();
        if (cache_) cache_->spares.clear();
    }

    // Track over a table (of key.count values, extended when periodic) for a channel that shares it
    // (SharesBase(r)) or whose rule made it.
    Track Shared(const BaseTable& base, const GainRule& r, double scale, int64_t index0, bool periodic)
    {
        const int64_t count = base.key.count;
        std::vector<Patch> patches = Patches(base.marked, base.samples.data(), r, scale);
        if (periodic && count < kBlock && !patches.empty()) {  // short runs would be patched one by one
            std::vector<int16_t> table(base.samples.begin(), base.samples.begin() + count);
            for (const Patch& p : patches) table[size_t(p.index)] = p.sample;
            return Owned(std::move(table), index0, true);
        }
        patchLists_.push_back(std::move(patches));
        return Track{base.samples.data(),  nullptr, int64_t(base.samples.size()),
                     periodic ? count : 0, index0,  patchLists_.back()};
    }

    // Track over a table of its own.
    Track Owned(std::vector<int16_t> table, int64_t index0, bool periodic)
    {
        const size_t count = table.size();
        if (periodic) ExtendPeriod(table, count);
        tables_.push_back(std::move(table));
        const std::vector<int16_t>& t = tables_.back();
        return Track{t.data(), nullptr, int64_t(t.size()), periodic ? int64_t(count) : 0, index0, {}};
    }

    // Track computed while it is laid out, from position `first` of its period.
    Track Streamed(const Stream& stream, int64_t first)
    {
        streams_.push_back(stream);
        return Track{nullptr, &streams_.back(), 0, stream.P, first, {}};
    }

private:
    struct Pending {
        BaseTable* table;
        bool periodic;
        TableFiller fill;
    };

    SynthesisCache::State* cache_;
    SynthesisCache::State local_;
    bool arbitrary_;
    CWorkerPool* pool_;
    std::vector<Pending> pending_;
    std::deque<std::vector<int16_t>> tables_;
    std::deque<std::vector<Patch>> patchLists_;
    std::deque<Stream> streams_;
};

// How one channel's samples are made.
struct Plan {
    enum Kind { Zero, Dc, Table, Streamed } kind = Zero;
    int position = kNoChannelPosition;
    int16_t dc = 0;
    TableKey key;
    bool cacheable = true;
    bool periodic = false;
    int64_t index0 = 0;  // position of the first sample in the table, or in the period of a stream
    GainRule rule;
    TableFiller fill;
    Stream stream;
    const BaseTable* table = nullptr;
};

Plan StandardPlan(const StandardChannel& c, int64_t P, int16_t scale, int32_t fullScale, int64_t frames)
{
    Plan plan;
    if (!c.enabled) return plan;
    if (c.waveform == kWaveformDC) {
        plan.kind = Plan::Dc;
        plan.dc = DcSample(c.dcOffset, fullScale, scale);
        return plan;
    }
    plan.rule = PlainGain(c.halfAmplitude);
    if (!MakesPeriodicSamples(c.waveform) || P < 1 || plan.rule.divisor == 0.0) return plan;

    // A period longer than the buffer is made as the window of `frames` positions the buffer shows.
    const int64_t first = FirstPosition(c.waveform, c.startPhase, P);
    const bool whole = P <= frames;
    const int64_t start = whole ? 0 : first, count = whole ? P : frames;
    const int64_t D = c.waveform == kWaveformSquare ? SquareHighCount(P, c.dutyCycle) : 0;
    const double dscale = scale;
    const bool exact = !SharesBase(plan.rule);
    plan.kind = Plan::Table;
    plan.key = {false, c.waveform, P, D, start, count, 0, nullptr, scale, exact, exact ? plan.rule.gain : 0.0};
    plan.periodic = whole;
    plan.index0 = whole ? first : 0;
    std::shared_ptr<const SineSteps> steps = !exact && c.waveform == kWaveformSine ? MakeSineSteps(P) : nullptr;
    plan.stream = {c.waveform, P, D, plan.rule, dscale, steps};
    const GainRule rule = plan.rule;
    plan.fill = [=](int64_t from, int64_t n, int16_t* out, std::vector<Marked>& marks) {
        double h[1024];
        for (int64_t done = 0; done < n;) {
            // Table position `from + done` is period position start + from + done, wrapped.
            const int64_t at = from + done;
            const int64_t s = at < P - start ? start + at : at - (P - start);
            const int64_t m = std::min<int64_t>({1024, n - done, P - s});
            if (steps) {
                SineBase(*steps, s, m, P, dscale, out + done, at, marks);
            } else {
                ShapeValues(c.waveform, s, m, P, D, h);
                if (exact)
                    ConvertExact(h, m, rule, dscale, out + done);
                else
                    ConvertBase(h, m, at, dscale, out + done, marks);
            }
            done += m;
        }
    };
    return plan;
}

Plan ArbitraryPlan(int32_t cardType, const ArbitraryChannel& c, int16_t scale, int64_t frames)
{
    Plan plan;
    plan.rule = ArbitraryRule(cardType, c.gain, c.offset);
    if (!c.enabled || c.values.empty() || plan.rule.divisor == 0.0) return plan;
    const int64_t n = std::min(int64_t(c.values.size()), frames);
    const double dscale = scale;
    const bool exact = !SharesBase(plan.rule);
    const GainRule rule = plan.rule;
    plan.kind = Plan::Table;
    plan.key = {true, 0, 0, 0, 0, n, c.id, c.values.data(), scale};
    if (exact) plan.key = {true, 0, 0, 0, 0, n, c.id, c.values.data(), scale, true, rule.gain, rule.offset, rule.fold};
    plan.cacheable = c.id != 0;
    const double* values = c.values.data();
    plan.fill = [=](int64_t from, int64_t m, int16_t* out, std::vector<Marked>& marks) {
        if (exact)
            ConvertExact(values + from, m, rule, dscale, out);
        else
            ConvertBase(values + from, m, from, dscale, out, marks);
    };
    return plan;
}

// Finds or adds the tables of the plans. With a limit, tables that would take the tables of the update
// beyond it are not made (sines first, then smaller before larger): those plans become streams, and
// cached tables that the update does not use are kept while all tables take no more than the limit.
// Without a limit the update's tables are all made, and unused ones are kept within `keep` bytes.
void AddTables(Tracks& tracks, std::span<Plan> plans, std::optional<std::size_t> limit, std::size_t keep)
{
    std::vector<Plan*> wanted;
    std::vector<const BaseTable*> held;
    std::size_t bytes = 0;
    for (Plan& plan : plans) {
        if (plan.kind != Plan::Table) continue;
        plan.table = tracks.Find(plan.key, plan.cacheable);
        if (!plan.table) {
            wanted.push_back(&plan);
        } else if (std::find(held.begin(), held.end(), plan.table) == held.end()) {
            held.push_back(plan.table);
            bytes += plan.table->Bytes();
        }
    }
    std::stable_sort(wanted.begin(), wanted.end(), [](const Plan* a, const Plan* b) {
        const bool sineA = a->key.waveform == kWaveformSine, sineB = b->key.waveform == kWaveformSine;
        return sineA != sineB ? sineA : a->key.count < b->key.count;
    });
    std::vector<Plan*> made;  // one plan per new table
    for (Plan* plan : wanted) {
        if (std::any_of(made.begin(), made.end(), [&](const Plan* m) { return m->key == plan->key; })) continue;
        const std::size_t size = (size_t(plan->key.count) + (plan->periodic ? size_t(kBlock) : 0)) * sizeof(int16_t);
        if (limit && bytes + size > *limit) {
            plan->kind = Plan::Streamed;
            continue;
        }
        bytes += size;
        made.push_back(plan);
    }
    // Before the new tables, which take the storage of the dropped ones.
    tracks.DropUnused(!limit ? keep : *limit > bytes ? *limit - bytes : 0);
    for (Plan* plan : made) plan->table = tracks.Add(plan->key, plan->cacheable, plan->periodic, plan->fill);
    for (Plan* plan : wanted)
        if (plan->kind == Plan::Table && !plan->table) plan->table = tracks.Find(plan->key, plan->cacheable);
}

Track TrackOf(Tracks& tracks, const Plan& plan)
{
    switch (plan.kind) {
    case Plan::Dc:
        return tracks.Owned({plan.dc}, 0, true);
    case Plan::Table:
        return tracks.Shared(*plan.table, plan.rule, plan.key.scale, plan.index0, plan.periodic);
    case Plan::Streamed:
        return tracks.Streamed(plan.stream, plan.periodic ? plan.index0 : plan.key.start);
    case Plan::Zero:
        break;
    }
    return ZeroTrack();
}

// Lays the channels out in the whole buffer: makePlan(j, frames) gives channel j's plan. Slots
// without a channel and a tail that makes no whole frame hold 0.
template <typename MakePlan>
void LayOutCard(Tracks& tracks, int32_t cardType, int M, std::span<int16_t> buffer, std::optional<std::size_t> limit,
                CWorkerPool* pool, MakePlan&& makePlan)
{
    if (M < 1) return;
    const vcrd::CardFamily& family = vcrd::FamilyOf(cardType);
    const size_t used = buffer.size() / size_t(M) * size_t(M);
    std::vector<Plan> plans;
    for (int j = 0; j < M; ++j) {
        const int position = vcrd::ChannelPosition(family, M, j);
        if (position == kNoChannelPosition) continue;
        plans.push_back(makePlan(j, int64_t(used) / M));
        plans.back().position = position;
    }
    AddTables(tracks, plans, limit, TableBudget(buffer.size_bytes()));
    tracks.Build();
    std::vector<Track> made;
    made.reserve(plans.size());
    std::vector<const Track*> byPosition(size_t(M), nullptr);
    for (const Plan& plan : plans) {
        made.push_back(TrackOf(tracks, plan));
        byPosition[size_t(plan.position)] = &made.back();
    }
    LayOut(buffer.first(used), M, byPosition, pool);
    std::fill(buffer.begin() + ptrdiff_t(used), buffer.end(), int16_t{0});
}

// Writes one channel's plan at one position of every frame.
void WritePlan(Tracks& tracks, Plan plan, std::span<int16_t> buffer, int M, int position)
{
    AddTables(tracks, std::span(&plan, 1), std::nullopt, 0);
    tracks.Build();
    Track track = TrackOf(tracks, plan);
    WriteAt(track, buffer, M, position);
}

}  // namespace

void SynthesizeStandardCard(const StandardCard& card, std::span<const StandardChannel> channels,
                            std::span<int16_t> buffer, std::span<ChannelLevels> levels, SynthesisCache* cache,
                            CWorkerPool* pool)
{
    for (size_t j = 0; j < channels.size() && j < levels.size(); ++j)
        levels[j] =
            StandardLevels(channels[j], SamplesPerPeriod(card.K, channels[j].frequency, card.B), card.fullScale);
    Tracks tracks(cache, false, pool);
    LayOutCard(tracks, card.cardType, int(channels.size()), buffer, TableBudget(buffer.size_bytes()), pool,
               [&](int j, int64_t frames) {
                   const StandardChannel& c = channels[size_t(j)];
                   return StandardPlan(c, SamplesPerPeriod(card.K, c.frequency, card.B), card.scale, card.fullScale,
                                       frames);
               });
}

void SynthesizeStandardChannel(const StandardChannel& channel, int64_t P, int16_t scale, int32_t fullScale,
                               std::span<int16_t> buffer, int channelCount, int position)
{
    if (channelCount < 1) return;
    Tracks tracks(nullptr, false, nullptr);
    WritePlan(tracks, StandardPlan(channel, P, scale, fullScale, int64_t(buffer.size()) / channelCount), buffer,
              channelCount, position);
}

void ScaleArbitraryCard(int32_t cardType, std::span<const ArbitraryChannel> channels, int16_t scale,
                        std::span<int16_t> buffer, std::span<ChannelLevels> levels, SynthesisCache* cache,
                        CWorkerPool* pool)
{
    for (size_t j = 0; j < channels.size() && j < levels.size(); ++j)
        levels[j] = ArbitraryLevels(cardType, channels[j].gain, channels[j].offset, channels[j].enabled);
    Tracks tracks(cache, true, pool);
    LayOutCard(tracks, cardType, int(channels.size()), buffer, std::nullopt, pool,
               [&](int j, int64_t frames) { return ArbitraryPlan(cardType, channels[size_t(j)], scale, frames); });
}

void ScaleArbitraryChannel(int32_t cardType, const ArbitraryChannel& channel, int16_t scale, std::span<int16_t> buffer,
                           int channelCount, int position)
{
    if (channelCount < 1 || ChannelPosition(cardType, channelCount, 0) == kNoChannelPosition) return;
    Tracks tracks(nullptr, true, nullptr);
    WritePlan(tracks, ArbitraryPlan(cardType, channel, scale, int64_t(buffer.size()) / channelCount), buffer,
              channelCount, position);
}

}  // namespace kvx
