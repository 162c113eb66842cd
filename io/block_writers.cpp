// The block and raw items of a write format: "%b" (IEEE 488.2 definite-length
// block), "%B" (indefinite-length block) and "%y" (raw binary data).
#include <algorithm>
#include <cstring>
#include <string>

#include "io/block_text.h"
#include "io/write_items.h"
#include "platform/owners.h"

namespace kvx {

namespace {

enum class BlockKind { Definite, Indefinite, Raw };

// The element size by the size letter before the final letter; in "%y" the
// "l" of a "!ol" option is no size letter.
size_t ElementSizeOf(std::string_view text, BlockKind kind)
{
    if (text.size() < 3) {
        return 1;
    }
    const char letter = text[text.size() - 2];
    if (kind == BlockKind::Raw && letter == 'l' && text.substr(0, text.size() - 1).ends_with("!ol")) {
        return 1;
    }
    switch (letter) {
    case 'h':
        return 2;
    case 'l':
    case 'z':
        return 4;
    case 'I':
    case 'Z':
        return 8;
    default:
        return 1;
    }
}

// The element count: the decimal number that begins at the first digit of
// the prepared text, -1 without one. A count written with a minus sign (a
// negative "*" argument) is refused.
HRESULT CountOf(std::string_view text, LONGLONG* count)
{
    *count = -1;
    size_t at = text.find_first_of("0123456789");
    if (at == std::string_view::npos) {
        return S_OK;
    }
    if (text[at - 1] == '-') {
        return E_INVALIDARG;
    }
    constexpr LONGLONG kHeld = LONGLONG{1} << 50;  // more than any memory; the byte count stays in 64 bits
    LONGLONG n = 0;
    for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
        n = std::min<LONGLONG>(n * 10 + (text[at] - '0'), kHeld);
    }
    *count = n;
    return S_OK;
}

// Writes `count` elements of `size` bytes, each with its bytes reversed when
// `reverse` is set.
HRESULT WriteElements(IIoBuffer* buffer, const BYTE* data, LONGLONG count, size_t size, bool reverse)
{
    const size_t total = static_cast<size_t>(count) * size;
    if (!reverse || size == 1) {
        return total ? WriteBytes(buffer, data, total) : S_OK;
    }
    BYTE chunk[4096];
    const size_t perChunk = sizeof chunk / size;
    for (size_t done = 0; done < total;) {
        const size_t bytes = std::min(perChunk * size, total - done);
        ReverseElements(data + done, bytes, size, chunk);
        KVX_RETURN_IF_FAILED(WriteBytes(buffer, chunk, bytes));
        done += bytes;
    }
    return S_OK;
}

HRESULT WriteBlockItem(WriteContext& context, std::string_view item, BlockKind kind)
{
    std::string text;
    PrepareItemText(item, context.args, text);
    LONGLONG count = -1;
    KVX_RETURN_IF_FAILED(CountOf(text, &count));
    const size_t size = ElementSizeOf(text, kind);

    ItemArrayData array;
    const BYTE* data = nullptr;
    if (HasMarker(text, "$S")) {
        SAFEARRAY* psa = context.args.TakeSafeArray();
        if (!psa) {
            return E_INVALIDARG;
        }
        LONGLONG elements = 0;
        KVX_RETURN_IF_FAILED(CheckItemArray(psa, VT_EMPTY, static_cast<ULONG>(size), &elements));
        KVX_RETURN_IF_FAILED(array.Access(psa));
        data = static_cast<const BYTE*>(array.data());
        // A block writes all elements without a count (or with 0), raw data
        // only without one.
        const bool all = count < 0 || (count == 0 && kind != BlockKind::Raw);
        count = all ? elements : std::min(count, elements);
    } else {
        if (count < 0) {
            return E_UNEXPECTED;
        }
        data = static_cast<const BYTE*>(context.args.TakeElements(size, count));
        if (!data) {
            return E_INVALIDARG;
        }
    }

    HRESULT hr = S_OK;
    switch (kind) {
    case BlockKind::Definite: {
        std::string header;
        hr = DefiniteBlockHeader(static_cast<uint64_t>(count) * size, header);
        if (SUCCEEDED(hr)) {
            hr = WriteValueText(context.buffer, header);
        }
        if (SUCCEEDED(hr)) {
            hr = WriteElements(context.buffer, data, count, size, context.buffer->GetBigEndian());
        }
        break;
    }
    case BlockKind::Indefinite:
        hr = WriteValueText(context.buffer, "#0");
        if (SUCCEEDED(hr)) {
            hr = WriteElements(context.buffer, data, count, size, context.buffer->GetBigEndian());
        }
        if (SUCCEEDED(hr)) {
            hr = WriteValueText(context.buffer, "\n");
        }
        break;
    case BlockKind::Raw:
        // Most significant byte first unless the item says "!ol".
        hr = WriteElements(context.buffer, data, count, size, !HasMarker(text, "!ol"));
        break;
    }
    return FinishItemArray(hr, array);
}

}  // namespace

HRESULT WriteDefiniteBlockItem(WriteContext& context, std::string_view item)
{
    return WriteBlockItem(context, item, BlockKind::Definite);
}

HRESULT WriteIndefiniteBlockItem(WriteContext& context, std::string_view item)
{
    return WriteBlockItem(context, item, BlockKind::Indefinite);
}

HRESULT WriteRawBinaryItem(WriteContext& context, std::string_view item)
{
    return WriteBlockItem(context, item, BlockKind::Raw);
}

}  // namespace kvx
