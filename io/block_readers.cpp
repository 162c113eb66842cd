/*
 * Reads binary data out of the instrument's message for the format items and for direct block
 * reads. ReadBlockItem parses a block header and ReadRawItem starts straight at the data; both
 * describe the job in a BinaryRead and pass it on to be discarded, stored in a caller's array or
 * turned into a new SAFEARRAY. ReadBlockBody serves callers that already know the byte count. All
 * paths rest on loops over IIoBuffer::ReadRaw that go on while S_IO_MORE_DATA is returned, so that
 * status must be carried unchanged from step to step.
 */
#include "io/block_readers.h"

#include <algorithm>
#include <limits>
#include <new>

#include "platform/oleauto.h"
#include "platform/owners.h"
#include "platform/safearray.h"

namespace kvx {

namespace {

// The most bytes one raw read asks for.
constexpr LONG kMaxRawRead = 1 << 30;
// The scratch area of a drain.
constexpr LONG kDrainChunk = 4096;
// The reads of a block of known length into a new array.
constexpr LONG kArrayChunk = 1 << 20;
// Elements per read of raw data up to the end of the message.
constexpr LONG kToEndElements = 500;

struct Element {
    int size = 1;
    VARTYPE vt = VT_UI1;
};

// Letters not listed, and '\0' for an item too short to have one, mean bytes.
Element ElementOf(char sizeLetter)
{
    switch (sizeLetter) {
    case 'h':
        return {2, VT_I2};
    case 'l':
        return {4, VT_I4};
    case 'I':
        return {8, VT_I8};
    case 'z':
        return {4, VT_R4};
    case 'Z':
        return {8, VT_R8};
    default:
        return {1, VT_UI1};
    }
}

// One binary item: what it reads and where the elements go.
struct BinaryRead {
    IIoBuffer& buffer;
    va_list* args;
    LONG count;  // elements wanted; -1 when the item names none
    LONG* countPointer;
    // Set to 0 when the message ended with the header, so 0 and -1 must stay distinct.
    std::int64_t length;  // payload bytes of a definite block; -1 when unknown
    bool reverse;
    Element element;
    bool toEnd = false;  // without a count and a length: up to the end of the message
};

// Widens before multiplying: 300,000,000 doubles are 2,400,000,000 bytes, more than a LONG holds.
std::int64_t Bytes(LONG elements, int size) { return static_cast<std::int64_t>(elements) * size; }

HRESULT DiscardElements(const BinaryRead& read)
{
    if (read.count < 0 && read.length < 0) {
        return E_OUTOFMEMORY;  // an indefinite block without a count has no size
    }
    // A known block length wins over the count, so the whole block is dropped and the next item
    // starts behind it.
    const std::int64_t bytes = read.length >= 0 ? read.length : Bytes(read.count, read.element.size);
    std::int64_t dropped = 0;
    const HRESULT status = DropRawBytes(read.buffer, bytes, &dropped);
    KVX_RETURN_IF_FAILED(status);
    if (read.countPointer) {
        *read.countPointer = static_cast<LONG>(dropped / read.element.size);
    }
    return status;
}

HRESULT ElementsToPointer(const BinaryRead& read)
{
    if (read.count < 0) {
        return E_UNEXPECTED;  // a caller's array without a count has no bound
    }
    // Taken after the modifiers were parsed, which keeps the argument cursor in step with the
    // format.
    BYTE* destination = TakeArgument<BYTE>(read.args);
    if (!destination) {
        return E_INVALIDARG;
    }
    const std::int64_t capacity = Bytes(read.count, read.element.size);
    // For a count of 4 shorts and a block of 12 bytes, capacity is 8, so 8 bytes are stored and
    // the other 4 dropped below.
    const std::int64_t wanted = read.length >= 0 ? std::min(read.length, capacity) : capacity;
    std::int64_t got = 0;
    HRESULT status = ReadRawBytes(read.buffer, destination, wanted, got);
    KVX_RETURN_IF_FAILED(status);
    // Skipped when the message ended or fell short, as nothing of the block is left to drop then.
    // An unknown length (-1) never exceeds the capacity.
    if (read.length > capacity && got == wanted && status == S_IO_MORE_DATA) {
        status = DropRawBytes(read.buffer, read.length - capacity);
        KVX_RETURN_IF_FAILED(status);
    }
    // A cut last element is not counted: 7 bytes of shorts give 3.
    const std::int64_t stored = got / read.element.size;
    if (read.reverse) {
        ReverseElementsInPlace(destination, stored, read.element.size);
    }
    if (read.countPointer) {
        *read.countPointer = static_cast<LONG>(stored);
    }
    return status;
}

HRESULT ElementsToSafeArray(const BinaryRead& read)
{
    SAFEARRAY** variable = TakeArgument<SAFEARRAY*>(read.args);
    if (!variable) {
        return E_INVALIDARG;
    }
    std::vector<BYTE> bytes;
    HRESULT status = S_OK;
    if (read.count < 0 && read.length < 0) {
        if (!read.toEnd) {
            return E_OUTOFMEMORY;  // an indefinite block without a count has no size
        }
        status = ReadRawToVector(read.buffer, -1, kToEndElements * read.element.size, bytes);
        KVX_RETURN_IF_FAILED(status);
    } else {
        const std::int64_t total = read.length >= 0 ? read.length : Bytes(read.count, read.element.size);
        if (total < 0) {
            return E_OUTOFMEMORY;
        }
        // A count of 0 sets no limit here, so the entire block is kept; the pointer form would
        // store nothing.
        const std::int64_t kept = read.count > 0 ? std::min(total, Bytes(read.count, read.element.size)) : total;
        status = ReadRawToVector(read.buffer, kept, kArrayChunk, bytes);
        KVX_RETURN_IF_FAILED(status);
        if (total > kept && static_cast<std::int64_t>(bytes.size()) == kept && status == S_IO_MORE_DATA) {
            status = DropRawBytes(read.buffer, total - kept);
            KVX_RETURN_IF_FAILED(status);
        }
    }
    const auto elements = static_cast<LONG>(bytes.size() / static_cast<size_t>(read.element.size));
    if (read.reverse) {
        ReverseElementsInPlace(bytes.data(), elements, read.element.size);
    }
    SAFEARRAY* fresh = NewVector(read.element.vt, bytes.data(), elements);
    if (!fresh) {
        return E_OUTOFMEMORY;
    }
    // The caller's variable is touched only now, so a failed read or allocation leaves its old
    // array in place.
    KVX_RETURN_IF_FAILED(ReplaceArray(variable, fresh));
    if (read.countPointer) {
        *read.countPointer = elements;
    }
    return status;
}

bool HasArrayMarker(const std::string& item) { return item.find("$S", 1) != std::string::npos; }

}  // namespace

HRESULT ReadRawBytes(IIoBuffer& buffer, BYTE* destination, std::int64_t count, std::int64_t& got)
{
    got = 0;
    HRESULT status = S_OK;
    // Runs at least once, even for a count of 0, so the returned status always comes from the
    // buffer and tells whether the message goes on.
    do {
        const auto chunk = static_cast<LONG>(std::clamp<std::int64_t>(count - got, 0, kMaxRawRead));
        LONG actual = 0;
        status = buffer.ReadRaw(destination + got, chunk, &actual, false);
        // Counted before the failure check, so `got` includes bytes delivered by a failing read.
        // The clamp keeps a wrong `actual` from moving the position out of the chunk.
        got += std::clamp<LONG>(actual, 0, chunk);
        KVX_RETURN_IF_FAILED(status);
    } while (status == S_IO_MORE_DATA && got < count);
    return status;
}

HRESULT DropRawBytes(IIoBuffer& buffer, std::int64_t count, std::int64_t* dropped, LONG chunkLimit)
{
    const LONG limit = chunkLimit > 0 ? chunkLimit : kDrainChunk;
    std::vector<BYTE> scratch;
    try {
        // At least one byte, so that data() is a usable destination when the count is 0.
        scratch.resize(static_cast<size_t>(std::clamp<std::int64_t>(count, 1, limit)));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    std::int64_t total = 0;
    HRESULT status = S_OK;
    do {
        // With the default limit, 10000 bytes go in steps of 4096, 4096 and 1808.
        const auto chunk = static_cast<LONG>(std::clamp<std::int64_t>(count - total, 0, limit));
        LONG actual = 0;
        status = buffer.ReadRaw(scratch.data(), chunk, &actual, false);
        total += std::clamp<LONG>(actual, 0, chunk);
        KVX_RETURN_IF_FAILED(status);
    } while (status == S_IO_MORE_DATA && total < count);
    if (dropped) {
        *dropped = total;
    }
    return status;
}

// Appends to `bytes`; a negative count reads up to the end of the message.
HRESULT ReadRawToVector(IIoBuffer& buffer, std::int64_t count, LONG chunk, std::vector<BYTE>& bytes)
{
    HRESULT status = S_OK;
    std::int64_t got = 0;
    try {
        do {
            const auto step = static_cast<LONG>(count < 0 ? chunk : std::clamp<std::int64_t>(count - got, 0, chunk));
            const size_t old = bytes.size();
            bytes.resize(old + static_cast<size_t>(step));
            BYTE none = 0;  // a read of no bytes still needs a destination
            LONG actual = 0;
            status = buffer.ReadRaw(step > 0 ? bytes.data() + old : &none, step, &actual, false);
            actual = std::clamp<LONG>(actual, 0, step);
            // Cuts the growth back to what arrived, before the failure check, so no filler bytes
            // remain.
            bytes.resize(old + static_cast<size_t>(actual));
            got += actual;
            KVX_RETURN_IF_FAILED(status);
        } while (status == S_IO_MORE_DATA && (count < 0 || got < count));
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return status;
}

void ReverseElementsInPlace(BYTE* data, std::int64_t elements, int size)
{
    if (size < 2) {
        return;
    }
    for (std::int64_t i = 0; i < elements; ++i) {
        // For size 4, bytes 1 2 3 4 become 4 3 2 1; each element is turned by itself and their
        // order stays.
        std::reverse(data + i * size, data + (i + 1) * size);
    }
}

// `length` is written only on success. No digits give 0. ReadBlockItem passes at most 9 digits,
// which cannot overflow the long long.
bool ParseBlockLength(const char* digits, LONG count, LONG& length)
{
    long long value = 0;
    for (LONG i = 0; i < count; ++i) {
        if (!IsDecimalDigit(digits[i])) {
            return false;
        }
        value = value * 10 + (digits[i] - '0');
    }
    if (value > std::numeric_limits<LONG>::max()) {
        return false;
    }
    length = static_cast<LONG>(value);
    return true;
}

HRESULT ReadBlockItem(ReadItemCall& call)
{
    ReadItemModifiers modifiers;
    KVX_RETURN_IF_FAILED(ParseReadItemModifiers(call.item, call.args, modifiers));
    // The size letter is the last but one character, in front of the conversion letter.
    const Element element = ElementOf(call.item.size() >= 2 ? call.item[call.item.size() - 2] : '\0');
    // The header: '#', one digit n, n length digits; END inside it cuts it.
    char c = 0;
    bool delivered = false;
    HRESULT status = call.buffer.Next(c, delivered);
    KVX_RETURN_IF_FAILED(status);
    if (!delivered || c != '#' || status != S_IO_MORE_DATA) {
        return E_UNEXPECTED;
    }
    status = call.buffer.Next(c, delivered);
    KVX_RETURN_IF_FAILED(status);
    if (!delivered || !IsDecimalDigit(c)) {
        return E_UNEXPECTED;
    }
    // For "#15" followed by data, digitCount is 1, the digit read is "5" and length becomes 5.
    const LONG digitCount = c - '0';
    LONG length = -1;  // "#0": indefinite
    if (digitCount > 0) {
        if (status != S_IO_MORE_DATA) {
            return E_UNEXPECTED;
        }
        char digits[10] = {};
        LONG actual = 0;
        status = call.buffer.Read(digits, digitCount, &actual, false);
        KVX_RETURN_IF_FAILED(status);
        if (actual < digitCount || !ParseBlockLength(digits, digitCount, length)) {
            return E_UNEXPECTED;
        }
    }
    if (status != S_IO_MORE_DATA) {
        length = 0;  // the message ended with the header: no payload follows in it
    }
    const BinaryRead read{
        call.buffer, call.args, NumberInItem(call.item), modifiers.countPointer, length, call.buffer.GetBigEndian(),
        element};
    if (modifiers.suppress) {
        return DiscardElements(read);
    }
    return HasArrayMarker(call.item) ? ElementsToSafeArray(read) : ElementsToPointer(read);
}

HRESULT ReadRawItem(ReadItemCall& call)
{
    ReadItemModifiers modifiers;
    KVX_RETURN_IF_FAILED(ParseReadItemModifiers(call.item, call.args, modifiers));
    const std::string& item = call.item;
    // The byte order comes from the item alone, not from the buffer's setting: without the mark,
    // elements are reversed.
    const bool littleEndian = item.find("!ol") != std::string::npos;
    // "!ol" right before 'y' is the byte-order mark, not a size letter.
    const bool markLast = item.size() >= 4 && item.compare(item.size() - 4, 3, "!ol") == 0;
    const Element element = ElementOf(markLast || item.size() < 2 ? '\0' : item[item.size() - 2]);
    const BinaryRead read{call.buffer, call.args, NumberInItem(item), modifiers.countPointer, -1, !littleEndian,
                          element,     true};
    if (modifiers.suppress) {
        HRESULT status = S_OK;
        LONG stored = 0;
        // Without a count the rest of the message goes, and the reported count stays 0 because
        // nothing was measured.
        if (read.count < 0) {
            status = call.buffer.DiscardInput();
        } else {
            std::int64_t dropped = 0;
            status = DropRawBytes(call.buffer, Bytes(read.count, element.size), &dropped);
            stored = static_cast<LONG>(dropped / element.size);
        }
        KVX_RETURN_IF_FAILED(status);
        if (read.countPointer) {
            *read.countPointer = stored;
        }
        return status;
    }
    return HasArrayMarker(item) ? ElementsToSafeArray(read) : ElementsToPointer(read);
}

namespace {

// After a block's payload: with flushToEnd the rest of the block is drained,
// then the rest of the message discarded.
HRESULT FinishBlock(IIoBuffer& buffer, HRESULT status, std::int64_t byteCount, std::int64_t got, bool flushToEnd)
{
    if (!flushToEnd) {
        return status;
    }
    // Bytes beyond the stored elements are still part of the block: with byteCount 12 and got 8, 4
    // are dropped.
    if (status == S_IO_MORE_DATA && byteCount > got) {
        KVX_RETURN_IF_FAILED(DropRawBytes(buffer, byteCount - got, nullptr, 1000));
    }
    return buffer.DiscardInput();
}

}  // namespace

HRESULT ReadBlockBody(IIoBuffer& buffer, BYTE* values, LONG count, int size, LONG byteCount, LONG* actual,
                      bool flushToEnd, bool bigEndian)
{
    // A negative count becomes 0, which still performs one empty read for the status.
    const std::int64_t wanted = std::min<std::int64_t>(Bytes(std::max<LONG>(count, 0), size), byteCount);
    std::int64_t got = 0;
    const HRESULT status = ReadRawBytes(buffer, values, wanted, got);
    KVX_RETURN_IF_FAILED(status);
    if (bigEndian) {
        ReverseElementsInPlace(values, got / size, size);
    }
    if (actual) {
        *actual = static_cast<LONG>(got / size);
    }
    return FinishBlock(buffer, status, byteCount, got, flushToEnd);
}

HRESULT ReadBlockBody(IIoBuffer& buffer, std::vector<BYTE>& bytes, int size, LONG byteCount, bool flushToEnd,
                      bool bigEndian)
{
    // Rounds down to whole elements: 10 bytes of size 4 give 8. The original byteCount goes to
    // FinishBlock, so the 2 spare bytes are drained with flushToEnd and otherwise stay unread.
    const std::int64_t wanted = byteCount / size * size;
    const HRESULT status = ReadRawToVector(buffer, wanted, kArrayChunk, bytes);
    KVX_RETURN_IF_FAILED(status);
    // Takes the vector's full size as the bytes read, so `bytes` must be empty on entry.
    const auto got = static_cast<std::int64_t>(bytes.size());
    bytes.resize(static_cast<size_t>(got / size * size));
    if (bigEndian) {
        ReverseElementsInPlace(bytes.data(), got / size, size);
    }
    return FinishBlock(buffer, status, byteCount, got, flushToEnd);
}

}  // namespace kvx
