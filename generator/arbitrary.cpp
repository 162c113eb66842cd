// Arbitrary waveforms: the waveform store, the IIviFgenArbitraryWaveform and
// IIviFgenArbitrary operations, and the scaling of the waveforms into the
// cards' sample buffers.
//
// A card plays arbitrary waveforms when its first channel has one: that
// waveform's length is the card's memory length, the other channels' are cut
// to it (a shorter one is followed by zeros).
#include <algorithm>
#include <limits>
#include <new>
#include <numeric>
#include <span>
#include <string>
#include <type_traits>

#include "generator/card_update.h"
#include "platform/owners.h"
#include "platform/safearray.h"

namespace kvx {

namespace {

// The waveform sizes, in values, that every card family able to play
// arbitrary waveforms takes: the largest minimum, the smallest maximum and the
// least common multiple of the steps. Simulation answers these, so that a
// waveform made there plays on any such card.
struct WaveformSizes {
    std::int64_t min = 0;
    std::int64_t max = std::numeric_limits<std::int64_t>::max();
    std::int64_t quantum = 1;
};

constexpr WaveformSizes SizesOfEveryPlayingFamily()
{
    WaveformSizes sizes;
    for (const vcrd::CardFamily& family : vcrd::kCardFamilies) {
        if (family.layout == vcrd::SampleLayout::None) {
            continue;
        }
        sizes.min = std::max(sizes.min, family.registers.memoryMin);
        sizes.max = std::min(sizes.max, family.registers.memoryMax);
        sizes.quantum = std::lcm(sizes.quantum, family.registers.memoryQuantum);
    }
    return sizes;
}

constexpr WaveformSizes kSimulatedSizes = SizesOfEveryPlayingFamily();
static_assert(kSimulatedSizes.min > 0 && kSimulatedSizes.min <= kSimulatedSizes.max &&
                  kSimulatedSizes.max <= std::numeric_limits<std::int32_t>::max(),
              "simulation answers sizes that a LONG holds");

}  // namespace

bool Korvanix::HandleInUse(LONG handle) const
{
    return std::any_of(arbitrary_.begin(), arbitrary_.end(),
                       [handle](const ArbitraryChannelRecord& r) { return r.handle == handle; });
}

UpdateResult Korvanix::ScaleArbitraryWaveforms(CardSelection cards)
{
    return ForEachUpdatedCard(cards, [this](const UpdatedCard& updated) {
        const std::size_t M = updated.count;
        const auto head = waveforms_.find(arbitrary_[updated.first].handle);
        if (arbitrary_[updated.first].handle == -1 || head == waveforms_.end()) {
            return UpdateResult::Done;  // the card keeps what it has
        }
        arbitraryLoaded_[updated.index] = true;
        const std::int16_t scale = SampleScale(card::Read32(updated.handle, VCRD_REG_DAC_CODES));
        const std::uint64_t S = head->second.size();

        // The channels up to the first enabled one without a waveform are
        // prepared; that one ends the update.
        std::size_t stop = M;
        std::array<ArbitraryChannel, kChannelRecords> channelStore{};
        const std::span<ArbitraryChannel> channels(channelStore.data(), M);
        for (std::size_t j = 0; j < M; ++j) {
            const ArbitraryChannelRecord& record = arbitrary_[updated.first + j];
            ArbitraryChannel& channel = channels[j];
            channel.gain = record.gain;
            channel.offset = record.offset;
            channel.enabled = OutputOn(updated.OutputEntry(j));
            const auto waveform = waveforms_.find(record.handle);
            if (channel.enabled && (record.handle == -1 || waveform == waveforms_.end()) && stop == M) {
                stop = j;
            }
            if (j < stop && waveform != waveforms_.end()) {
                channel.values = waveform->second;
                channel.id = record.handle;
            }
        }

        const UpdateResult filled =
            FillSampleBuffer<ArbitraryChannel>(updated, std::uint64_t(M) * S, channels, stop,
                                               [&](std::span<std::int16_t> samples, std::span<ChannelLevels> levels) {
                                                   ScaleArbitraryCard(updated.cardType, channels, scale, samples,
                                                                      levels, updated.cache, &workers_);
                                               });
        if (filled != UpdateResult::Done) {
            return filled;
        }
        if (stop < M) {
            return UpdateResult::NoWaveform;
        }
        if (!card::Set64(updated.handle, VCRD_REG_MEMORY_LENGTH, static_cast<std::int64_t>(S))) {
            return UpdateResult::CardFailure;
        }
        return UpdateResult::Done;
    });
}

HRESULT Korvanix::UpdateArbitraryAndRestart(CardSelection cards)
{
    switch (const UpdateResult result = UpdateArbitraryWaveforms(cards)) {
    case UpdateResult::Done:
        return RestartIfRunning();
    case UpdateResult::NoWaveform:
        // A channel beside the waveform still waits for its own: the setup is
        // not complete yet, so that is no failure; nothing restarts.
        return S_OK;
    default:
        // A card refused the download (its error stays for ErrorQuery), or
        // memory ran out: reported as the standard setters report it. The
        // values stay stored and nothing restarts.
        return ReportUpdateFailure(result);
    }
}

// ---- IIviFgenArbitraryWaveform ---------------------------------------------------------------

HRESULT Korvanix::IIviFgenArbitraryWaveform_Create(SAFEARRAY** Data, LONG* val)
{
    using Method = methods::IIviFgenArbitraryWaveform_Create;
    const OLECHAR* const method = Method::kMethodName;
    const OLECHAR* const data = Method::kParameterOleNames[0];
    // Whether the store can take the waveform is known before the caller's
    // array is read, and so is its size: the array is copied only after.
    if (waveforms_.size() >= static_cast<std::size_t>(kNumberWaveformsMax) || !WaveformHandlesLeft()) {
        return GetErrorReporter()->ReportNoWaveformsAvailable();
    }
    // The entry point passes the array's address as it came: only out values are refused there.
    if (!Data || !*Data) {
        return GetErrorReporter()->ReportNullPointer(method, data);
    }
    SAFEARRAY* array = *Data;
    const UINT dimensions = SafeArrayGetDim(array);
    if (dimensions != 1) {
        return GetErrorReporter()->ReportInvalidValue(method, data, static_cast<LONG>(dimensions),
                                                      "array of %d dimensions");
    }
    VARTYPE type = VT_EMPTY;
    if (FAILED(SafeArrayGetVartype(array, &type)) || type != VT_R8 || array->cbElements != sizeof(double)) {
        return GetErrorReporter()->ReportInvalidValue(method, data, static_cast<LONG>(type),
                                                      "array of element type %d");
    }
    const ULONG count = array->rgsabound[0].cElements;
    if (count == 0) {
        return GetErrorReporter()->ReportInvalidValue(method, data, OLESTR("empty array"));
    }
    KVX_RETURN_IF_FAILED(RefuseWaveformSize(count));
    SafeArrayData<const double> access;
    if (FAILED(access.Access(array)) || !access.data()) {
        return GetErrorReporter()->ReportInvalidValue(method, data, OLESTR("array not accessible"));
    }
    // Only memory can fail the copies below; it is reported with message 20,
    // as the updates report it.
    try {
        std::vector<double> values(access.Span().begin(), access.Span().end());
        (void)access.Unaccess();
        // Another driver object may have taken the last handle meanwhile.
        const LONG handle = TakeWaveformHandle();
        if (handle == 0) {
            return GetErrorReporter()->ReportNoWaveformsAvailable();
        }
        waveforms_.emplace(handle, std::move(values));
        *val = handle;
        return S_OK;
    } catch (const std::bad_alloc&) {
        return GetErrorReporter()->ReportOutOfMemory();
    }
}

HRESULT Korvanix::IIviFgenArbitraryWaveform_Configure(BSTR ChannelName, LONG Handle, double Gain, double Offset)
{
    return OnChannel(ChannelName, [&](const ChannelRef& ref) {
        KVX_RETURN_IF_FAILED(RefuseNonFinite<methods::IIviFgenArbitraryWaveform_Configure>(ChannelName, Handle, Gain,
                                                                                           Offset));
        if (waveforms_.find(Handle) == waveforms_.end()) {
            return GetErrorReporter()->ReportNoWaveformsAvailable();
        }
        ArbitraryChannelRecord& record = Arbitrary(ref);
        record.handle = Handle;
        record.gain = Gain;
        record.offset = Offset;
        return UpdateArbitraryAndRestart();
    });
}

HRESULT Korvanix::IIviFgenArbitraryWaveform_Clear(LONG Handle)
{
    const auto waveform = waveforms_.find(Handle);
    if (waveform == waveforms_.end()) {
        return GetErrorReporter()->ReportNoWaveformsAvailable();
    }
    if (HandleInUse(Handle)) {
        return GetErrorReporter()->ReportWaveformInUse();
    }
    waveforms_.erase(waveform);
    return S_OK;
}

HRESULT Korvanix::IIviFgenArbitraryWaveform_get_NumberWaveformsMax(LONG* val)
{
    *val = kNumberWaveformsMax;
    return S_OK;
}

// A waveform the cards cannot hold would be refused only when it is
// downloaded, and then fail the setters of every channel of its card.
HRESULT Korvanix::RefuseWaveformSize(std::uint64_t count)
{
    LONG sizeMin = 0;
    LONG sizeMax = 0;
    LONG quantum = 0;
    KVX_RETURN_IF_FAILED(IIviFgenArbitraryWaveform_get_SizeMin(&sizeMin));
    KVX_RETURN_IF_FAILED(IIviFgenArbitraryWaveform_get_SizeMax(&sizeMax));
    KVX_RETURN_IF_FAILED(IIviFgenArbitraryWaveform_get_Quantum(&quantum));
    const bool inRange = count >= static_cast<std::uint64_t>(std::max<LONG>(sizeMin, 0)) && sizeMax >= 0 &&
                         count <= static_cast<std::uint64_t>(sizeMax);
    if (inRange && (quantum <= 0 || count % static_cast<std::uint64_t>(quantum) == 0)) {
        return S_OK;
    }
    using Method = methods::IIviFgenArbitraryWaveform_Create;
    const std::string sizes = "Waveforms have " + std::to_string(sizeMin) + " to " + std::to_string(sizeMax) +
                              " values, in steps of " + std::to_string(quantum) + ".";
    return GetErrorReporter()->ReportInvalidValue(Method::kMethodName, Method::kParameterOleNames[0],
                                                  ToWide("array of size " + std::to_string(count)), ToWide(sizes));
}

template <class T>
HRESULT Korvanix::FirstCardRegister(std::int32_t reg, T& value, std::int64_t simulated)
{
    value = static_cast<T>(simulated);
    if (CardCount() == 0) {
        return S_OK;
    }
    const std::int32_t handle = cardSession_.GetCardHandle(0);
    bool read = false;
    if constexpr (std::is_same_v<T, std::int64_t>) {
        read = card::Get64(handle, reg, value);
    } else {
        read = card::Get32(handle, reg, value);
    }
    return read ? S_OK : ReportCardFailure();
}

HRESULT Korvanix::IIviFgenArbitraryWaveform_get_Quantum(LONG* val)
{
    std::int32_t quantum = 0;
    KVX_RETURN_IF_FAILED(FirstCardRegister(VCRD_REG_MEMORY_QUANTUM, quantum, kSimulatedSizes.quantum));
    *val = quantum;
    return S_OK;
}

HRESULT Korvanix::IIviFgenArbitraryWaveform_get_SizeMax(LONG* val)
{
    std::int64_t size = 0;
    KVX_RETURN_IF_FAILED(FirstCardRegister(VCRD_REG_MEMORY_MAX, size, kSimulatedSizes.max));
    constexpr std::int64_t kLargest = std::numeric_limits<LONG>::max();
    *val = size > kLargest ? static_cast<LONG>(kLargest)
                           : static_cast<LONG>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(size)));
    return S_OK;
}

HRESULT Korvanix::IIviFgenArbitraryWaveform_get_SizeMin(LONG* val)
{
    std::int32_t size = 0;
    KVX_RETURN_IF_FAILED(FirstCardRegister(VCRD_REG_MEMORY_MIN, size, kSimulatedSizes.min));
    *val = size;
    return S_OK;
}

// ---- IIviFgenArbitrary -----------------------------------------------------------------------

HRESULT Korvanix::IIviFgenArbitrary_ClearMemory()
{
    while (!waveforms_.empty()) {
        KVX_RETURN_IF_FAILED(IIviFgenArbitraryWaveform_Clear(waveforms_.begin()->first));
    }
    return S_OK;
}

// The getters answer a field of the channel's record; the setters store one
// and update.
KVX_CHANNEL_FIELD(IIviFgenArbitrary, Gain, double, Arbitrary, gain, UpdateArbitraryAndRestart)
KVX_CHANNEL_FIELD(IIviFgenArbitrary, Offset, double, Arbitrary, offset, UpdateArbitraryAndRestart)

}  // namespace kvx
