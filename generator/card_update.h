// The walk of a waveform update over the open cards, shared by the standard
// and the arbitrary update: which cards take part, where their channels'
// records lie, and the filling of a card's host sample buffer.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <new>
#include <span>

#include "generator/card_registers.h"
#include "generator/korvanix.h"

namespace kvx {

template <class Update>
UpdateResult Korvanix::ForEachUpdatedCard(CardSelection cards, Update&& update)
{
    std::size_t first = 0;
    for (std::uint32_t i = 0; i < CardCount(); ++i) {
        const std::int32_t count = cardSession_.GetCardChannelCount(i);
        const std::size_t cardFirst = first;
        first += static_cast<std::size_t>(std::max(count, 0));
        // The session opens no card whose channels lie beyond the records.
        if ((cards && *cards != i) || count < 1 || cardFirst + static_cast<std::size_t>(count) > kChannelRecords) {
            continue;
        }
        const UpdatedCard updated{
            i,         cardSession_.GetCardHandle(i),   cardSession_.GetCardType(i),
            cardFirst, static_cast<std::size_t>(count), i < kMaxCards ? &synthesisCaches_[i] : nullptr};
        if (const UpdateResult result = update(updated); result != UpdateResult::Done) {
            return result;
        }
    }
    return UpdateResult::Done;
}

template <class Channel, class Fill>
UpdateResult Korvanix::FillSampleBuffer(const UpdatedCard& updated, std::uint64_t samples,
                                        std::span<const Channel> channels, std::size_t levelCount, Fill&& fill)
{
    void* buffer = SampleBufferOfSize(updated.handle, samples * sizeof(std::int16_t));
    if (!buffer) {
        return UpdateResult::OutOfMemory;
    }
    std::array<ChannelLevels, kChannelRecords> levelStore{};
    const std::span<ChannelLevels> levels(levelStore.data(), updated.count);
    try {
        fill(std::span<std::int16_t>(static_cast<std::int16_t*>(buffer), samples), levels);
    } catch (const std::bad_alloc&) {
        DropSampleBuffer(updated.handle);  // partly written
        return UpdateResult::OutOfMemory;
    }
    if (!card::WriteChannelLevels<Channel>(updated.handle, updated.cardType, levels, channels, levelCount)) {
        return UpdateResult::CardFailure;
    }
    return UpdateResult::Done;
}

}  // namespace kvx
