// IEEE 488.2 definite-length block headers and byte-order reversal, shared by
// the block items of the write engine and the session's block writers.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/types.h"

namespace kvx {

// A definite-length header holds at most nine length digits.
inline constexpr int64_t kMaxBlockBytes = 1000000000;

// "#", the number of length digits, the length: "#10" for no data, "#216"
// for 16 bytes. E_INVALIDARG for 10^9 bytes or more.
inline HRESULT DefiniteBlockHeader(uint64_t bytes, std::string& header)
{
    if (bytes >= static_cast<uint64_t>(kMaxBlockBytes)) {
        return E_INVALIDARG;
    }
    const std::string length = std::to_string(bytes);
    header.assign(1, '#').append(std::to_string(length.size())).append(length);
    return S_OK;
}

// Copies `bytes` bytes of elements of `size` bytes from `from` to `to`, each
// element with its bytes in reverse order.
inline void ReverseElements(const BYTE* from, size_t bytes, size_t size, BYTE* to)
{
    for (size_t at = 0; at + size <= bytes; at += size) {
        std::reverse_copy(from + at, from + at + size, to + at);
    }
}

}  // namespace kvx
