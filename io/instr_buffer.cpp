/*
 * Buffers bytes between the formatted I/O and a low-level transport, with one block for each
 * direction. On the read side Refill fetches bytes, ComputeVisible hides a read terminator at the
 * end of the message, and Take hands bytes out; position_, unread_ and visible_ describe what is
 * left. On the write side Put gathers bytes up to pending_, and Flush sends them when the block is
 * full or the message is to end. Changing a capacity forgets the buffered bytes, so SetBufferSize
 * drains or flushes first. Errors go through the reporter when there is one, and are plain
 * HRESULTs otherwise.
 */
#include "io/instr_buffer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <new>

#include "interfaces/error_reporter.h"
#include "platform/boundary.h"
#include "platform/oleauto.h"
#include "platform/owners.h"
#include "platform/safearray.h"
#include "platform/text.h"

namespace kvx {

namespace {

// The buffer's report texts; a %d takes the numbers given to Detail.
enum class Text {
    // The values index kTexts, so a new entry needs its text at the same place there.
    ReadAlloc,
    WriteAlloc,
    CopyOut,
    CopyIn,
    PushBack,
    ShortWrite,
    BstrAlloc,
    SafeArrayAlloc,
    NoData,
    SafeArrayNull,
    SafeArrayNotOneDim,
    SafeArrayNotZeroBased,
    SafeArrayWrongType,
};

constexpr const char* kTexts[] = {
    "Couldn't allocate formatted I/O read buffer with a capacity of %d bytes.",
    "Couldn't allocate formatted I/O write buffer with a capacity of %d bytes.",
    "Failed copying data from formatted I/O read buffer to user buffer.",
    "Failed copying data from user buffer to formatted I/O write buffer.",
    "Can't push character back into read buffer.  Buffer has not been read from.",
    "Flush of formatted I/O write buffer only successfully sent %d of %d bytes to the device.",
    "Could not allocate BSTR memory for Read.",
    "Could not allocate SAFEARRAY memory for Read.",
    "The device answered %d times in a row that more data was pending without sending any.",
    "SAFEARRAY is NULL.",
    "SAFEARRAY is not one-dimensional.",
    "SAFEARRAY is not zero-based.",
    "SAFEARRAY was not of the expected type.",
};
// Catches a missing or surplus text when the last enumerator stays last; it cannot notice two
// texts in the wrong order.
static_assert(std::size(kTexts) == static_cast<size_t>(Text::SafeArrayWrongType) + 1);

WString Detail(Text id, LONG first = 0, LONG second = 0)
{
    char buf[256];
    const int n = std::snprintf(buf, sizeof buf, kTexts[static_cast<size_t>(id)], static_cast<int>(first),
                                static_cast<int>(second));
    // snprintf returns the length the full text would have had, so the length is held to the 255
    // characters that fit in buf. Texts without a %d simply ignore the numbers.
    return n < 0 ? WString() : ToWide(std::string_view(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1)));
}

class HeapAllocator final : public IBlockAllocator {
public:
    // The nothrow form answers null when memory runs out, which the callers test and report. A
    // request for 0 bytes still gets a block of one byte.
    BYTE* Allocate(size_t bytes) override { return new (std::nothrow) BYTE[bytes == 0 ? 1 : bytes]; }
    void Free(BYTE* block) override { delete[] block; }
};

// A restore step's status joins the status before it: an earlier failure
// stays, a failed restore replaces a success, and a success stays as it was
// (S_IO_MORE_DATA included).
HRESULT AfterRestore(HRESULT status, HRESULT restore)
{
    return FAILED(status) ? status : (FAILED(restore) ? restore : status);
}

// The read and write paths treat a negative count as a request for nothing.
LONG ClampCount(LONG count) { return count < 0 ? 0 : count; }

}  // namespace

IBlockAllocator& HeapBlockAllocator()
{
    // One shared instance for buffers created without an allocator of their own; their blocks keep
    // its address for the release.
    static HeapAllocator heap;
    return heap;
}

HRESULT CheckSafeArrayArgument(IErrorReporter* reporter, SAFEARRAY* psa, VARTYPE expectedType)
{
    if (!psa) {
        return reporter ? reporter->ReportNullPointer(kCurrentMethod, Detail(Text::SafeArrayNull)) : E_POINTER;
    }
    Text problem = Text::SafeArrayNull;
    LONG lowerBound = 0;
    VARTYPE type = VT_EMPTY;
    // The number of dimensions is tested first, because the lower bound is then asked of dimension
    // 1 alone.
    if (SafeArrayGetDim(psa) != 1) {
        problem = Text::SafeArrayNotOneDim;
    } else if (FAILED(SafeArrayGetLBound(psa, 1, &lowerBound)) || lowerBound != 0) {
        problem = Text::SafeArrayNotZeroBased;
    } else if (expectedType == VT_NULL) {
        // VT_NULL as the expected type means that elements of any type will do.
        return S_OK;
    } else if (SUCCEEDED(SafeArrayGetVartype(psa, &type)) && type == expectedType) {
        return S_OK;
    } else {
        // Also reached when the array cannot tell its element type: an unknown type counts as the
        // wrong one.
        problem = Text::SafeArrayWrongType;
    }
    if (!reporter) {
        return E_INVALIDARG;
    }
    return reporter->ReportInvalidValue(OLESTR("psa"), OLESTR("<Unknown Value>"), WStringView(Detail(problem)));
}

// ---- construction -----------------------------------------------------------

CInstrBuffer::CInstrBuffer(ILowLevelIo* transport, IErrorReporter* reporter, const char* readTerminator,
                           LONG readTerminatorCount, const char* writeTerminator, LONG writeTerminatorCount,
                           IBlockAllocator* allocator)
    : transport_(transport),
      reporter_(reporter),
      allocator_(allocator ? allocator : &HeapBlockAllocator()),
      readBlock_(nullptr, BlockDeleter{allocator_}),
      writeBlock_(nullptr, BlockDeleter{allocator_})
{
    if (readTerminator && readTerminatorCount > 0) {
        readTerminator_.assign(readTerminator, static_cast<size_t>(readTerminatorCount));
    }
    // The write terminator must be stored before SetWriteCapacity runs below, which adds its
    // length to the block. Terminators are kept by length, so they may contain NUL bytes; a null
    // pointer or a count below 1 means none.
    if (writeTerminator && writeTerminatorCount > 0) {
        writeTerminator_.assign(writeTerminator, static_cast<size_t>(writeTerminatorCount));
    }
    // A failure leaves that side without storage; it is reported here and
    // again by every operation that would need the block.
    (void)SetReadCapacity(kDefaultCapacity);
    (void)SetWriteCapacity(kDefaultCapacity);
}

CInstrBuffer::~CInstrBuffer() = default;

CInstrBuffer::Block CInstrBuffer::AllocateBlock(size_t bytes)
{
    // The deleter carries the allocator that made the block, so the block goes back to where it
    // came from.
    return Block(allocator_->Allocate(bytes), BlockDeleter{allocator_});
}

HRESULT CInstrBuffer::OutOfMemory(WStringView detail)
{
    return reporter_ ? reporter_->ReportOutOfMemory(detail) : E_OUTOFMEMORY;
}

HRESULT CInstrBuffer::NullPointer(WStringView parameter)
{
    return reporter_ ? reporter_->ReportNullPointer(kCurrentMethod, parameter) : E_POINTER;
}

HRESULT CInstrBuffer::SetReadCapacity(LONG capacity)
{
    // The new block is obtained before the old one is given up, so a failure leaves the old block,
    // its capacity and the unread bytes in use.
    Block block = AllocateBlock(static_cast<size_t>(capacity));
    if (!block) {
        return OutOfMemory(Detail(Text::ReadAlloc, capacity));
    }
    readBlock_ = std::move(block);
    readCapacity_ = capacity;
    // Has to follow the two assignments, because it zeroes readCapacity_ bytes of the current
    // block.
    ClearInput();
    return S_OK;
}

void CInstrBuffer::ClearInput()
{
    if (readBlock_) {
        std::memset(readBlock_.get(), 0, static_cast<size_t>(readCapacity_));
    }
    // An empty buffer counts as standing between two messages, so the next Refill keeps nothing
    // and starts a new message.
    SetMessageEnded(true);
    unread_ = 0;
    visible_ = 0;
    position_ = 0;
    hiddenTaken_ = 0;
}

HRESULT CInstrBuffer::SetWriteCapacity(LONG capacity)
{
    // Room for the terminator lies behind the capacity, so that Flush can append it to a full
    // block. A capacity of 100 with the terminator "\r\n" takes 102 bytes.
    const size_t bytes = static_cast<size_t>(capacity) + writeTerminator_.size();
    Block block = AllocateBlock(bytes);
    if (!block) {
        return OutOfMemory(Detail(Text::WriteAlloc, capacity));
    }
    std::memset(block.get(), 0, bytes);
    writeBlock_ = std::move(block);
    writeCapacity_ = capacity;
    // Pending bytes are dropped here without being sent; SetBufferSize flushes them beforehand.
    pending_ = 0;
    return S_OK;
}

HRESULT CInstrBuffer::RequireReadBlock()
{
    // A block is missing only when the allocation in the constructor failed and none has succeeded
    // since, which is why the report names the default capacity.
    return readBlock_ ? S_OK : OutOfMemory(Detail(Text::ReadAlloc, kDefaultCapacity));
}

HRESULT CInstrBuffer::RequireWriteBlock()
{
    return writeBlock_ ? S_OK : OutOfMemory(Detail(Text::WriteAlloc, kDefaultCapacity));
}

HRESULT CInstrBuffer::SetReadTerminator(const char* bytes, LONG count)
{
    const HRESULT hr = ExceptionBoundary([&] {
        // The new text is complete before it replaces the old one, so running out of memory keeps
        // the old terminator. Visibility is not worked out again here: the new terminator takes
        // effect on hidden bytes from the next Refill.
        readTerminator_.assign(bytes && count > 0 ? std::string(bytes, static_cast<size_t>(count)) : std::string());
        return S_OK;
    });
    return FAILED(hr) ? OutOfMemory(Detail(Text::ReadAlloc, readCapacity_)) : S_OK;
}

HRESULT CInstrBuffer::SetWriteTerminator(const char* bytes, LONG count)
{
    // Built aside and swapped in at the very end. Until then a failure leaves the old terminator,
    // the old block and the pending bytes as they were.
    std::string terminator;
    if (FAILED(ExceptionBoundary([&] {
            terminator.assign(bytes && count > 0 ? std::string(bytes, static_cast<size_t>(count)) : std::string());
            return S_OK;
        }))) {
        return OutOfMemory(Detail(Text::WriteAlloc, writeCapacity_));
    }
    if (writeBlock_) {
        // The block must keep room for the capacity and the new terminator together, so it is
        // replaced even though the capacity stays the same.
        const size_t bytesNeeded = static_cast<size_t>(writeCapacity_) + terminator.size();
        Block block = AllocateBlock(bytesNeeded);
        if (!block) {
            return OutOfMemory(Detail(Text::WriteAlloc, writeCapacity_));
        }
        std::memset(block.get(), 0, bytesNeeded);
        // Bytes written earlier but not yet sent move over; they will go out with the new
        // terminator.
        std::memcpy(block.get(), writeBlock_.get(), static_cast<size_t>(pending_));
        writeBlock_ = std::move(block);
    }
    writeTerminator_.swap(terminator);
    return S_OK;
}

// ---- read side --------------------------------------------------------------

void CInstrBuffer::SetMessageEnded(bool ended)
{
    messageEnded_ = ended;
    transportMessageEnded_ = ended;
}

bool CInstrBuffer::UnreadEndsWithTerminator() const
{
    // An empty terminator never matches, and the length test keeps the comparison from reaching in
    // front of the unread bytes.
    const size_t t = readTerminator_.size();
    return t > 0 && static_cast<size_t>(unread_) >= t &&
           std::memcmp(readBlock_.get() + position_ + unread_ - t, readTerminator_.data(), t) == 0;
}

LONG CInstrBuffer::PossibleTerminatorStart() const
{
    const size_t t = readTerminator_.size();
    // A terminator of one byte cannot be split, so there is no partial start to look for.
    if (t < 2) {
        return 0;
    }
    const BYTE* end = readBlock_.get() + position_ + unread_;
    // Tries the longest possible beginning first, at most one byte short of the whole terminator.
    // With the terminator "\r\n" and the unread bytes "12\r", k is 1 and the "\r" matches, so 1 is
    // returned.
    for (size_t k = std::min(t - 1, static_cast<size_t>(unread_)); k > 0; --k) {
        if (std::memcmp(end - k, readTerminator_.data(), k) == 0) {
            return static_cast<LONG>(k);
        }
    }
    return 0;
}

void CInstrBuffer::ComputeVisible()
{
    visible_ = unread_;
    // With the terminator "\r\n", an ended message "12\r\n" has 4 unread bytes, of which 2 are
    // visible.
    if (messageEnded_) {
        if (UnreadEndsWithTerminator()) {
            visible_ = unread_ - static_cast<LONG>(readTerminator_.size());
        }
        return;
    }
    // While the message goes on, bytes at its end that may begin a read
    // terminator wait for the next refill (which keeps them), so that a
    // terminator split across two refills is still hidden. A block too small
    // to keep them and read more delivers them.
    const LONG held = PossibleTerminatorStart();
    if (held < readCapacity_) {
        visible_ = unread_ - held;
    }
}

HRESULT CInstrBuffer::CountAnswer(HRESULT status, LONG bytes)
{
    // Any other answer, a failure included, ends the run.
    if (status != S_IO_MORE_DATA || bytes > 0) {
        emptyAnswers_ = 0;
        return status;
    }
    // Without this limit, a device that keeps announcing data and sends none would hold
    // DiscardInput's loop for good. Read gives up after one empty answer, so there the run builds
    // up over several calls.
    if (++emptyAnswers_ < kMaxEmptyAnswers) {
        return status;
    }
    // The run starts over after the report, so the next call gets the full number of attempts
    // again.
    emptyAnswers_ = 0;
    const WString detail = Detail(Text::NoData, kMaxEmptyAnswers);
    return reporter_ ? reporter_->ReportIoTimeout(detail) : E_FAIL;
}

HRESULT CInstrBuffer::Refill()
{
    KVX_RETURN_IF_FAILED(RequireReadBlock());
    // Within an open message the bytes not yet delivered (the start of a
    // possible terminator) stay in front of the new ones; a new message
    // starts on an empty block.
    const LONG kept = messageEnded_ ? 0 : unread_;
    if (kept > 0) {
        // The two ranges can overlap, hence memmove and not memcpy.
        std::memmove(readBlock_.get(), readBlock_.get() + position_, static_cast<size_t>(kept));
    }
    const LONG room = readCapacity_ - kept;
    LONG received = 0;
    HRESULT hr = transport_->Read(readBlock_.get() + kept, room, &received, IO_TIMEOUT_UNCHANGED);
    // Held to the room that was offered, so that the counters cannot point outside the block
    // whatever number the transport reports.
    received = std::clamp<LONG>(received, 0, room);
    hr = CountAnswer(hr, received);
    if (FAILED(hr)) {
        return hr;
    }
    // With the terminator "\r\n", suppose "12\r" came first and the "12" was taken. The "\r" is
    // kept, a final "\n" joins it, and unread_ becomes 2. The pair is now recognized as the
    // terminator and nothing is visible.
    unread_ = kept + received;
    position_ = 0;
    hiddenTaken_ = 0;
    // ComputeVisible depends on the message flag as well as on unread_ and position_, so it comes
    // last.
    SetMessageEnded(hr != S_IO_MORE_DATA);
    ComputeVisible();
    return hr;
}

HRESULT CInstrBuffer::Take(BYTE* destination, LONG count, bool visibleView)
{
    const LONG available = visibleView ? visible_ : unread_;
    // A count beyond the available bytes takes nothing and still answers S_OK, so callers limit
    // the count themselves beforehand.
    if (count <= 0 || available < count) {
        return S_OK;
    }
    if (!destination) {
        return OutOfMemory(Detail(Text::CopyOut));
    }
    std::memcpy(destination, readBlock_.get() + position_, static_cast<size_t>(count));
    unread_ -= count;
    position_ += count;
    // A raw take may reach into the hidden bytes. With 4 unread and 2 visible, taking 3 leaves 1
    // unread and none visible, not -1.
    visible_ = std::max<LONG>(0, visible_ - count);
    hiddenTaken_ = 0;
    // A reader that takes the last visible byte takes the hidden terminator
    // with it. Only then: bytes still visible are data, also when a read
    // terminator set since the refill matches them.
    if (visibleView && visible_ == 0 && messageEnded_ && unread_ == static_cast<LONG>(readTerminator_.size()) &&
        UnreadEndsWithTerminator()) {
        // Remembered for PushBack, which must step back over these bytes too. After taking "12"
        // from "12\r\n", position_ is 4, unread_ is 0 and hiddenTaken_ is 2.
        hiddenTaken_ = unread_;
        position_ += unread_;
        unread_ = 0;
    }
    return S_OK;
}

HRESULT CInstrBuffer::Read(BYTE* pBuf, LONG count, LONG* actual, bool discardRest)
{
    if (!pBuf) {
        return NullPointer(OLESTR("pBuf"));
    }
    if (count == 1 && !discardRest && visible_ > 1) {
        // One byte that is not the last visible one: the readers take most
        // bytes this way.
        *pBuf = static_cast<BYTE>(InlineBytes().front());
        // At least one visible byte remains after this, so no refill is due, the hidden terminator
        // stays where it is, and the answer is certain to be S_IO_MORE_DATA.
        TakeInline(1);
        if (actual) {
            *actual = 1;
        }
        return S_IO_MORE_DATA;
    }
    count = ClampCount(count);
    HRESULT hr = S_OK;
    LONG taken = 0;
    // Only an empty view needs the transport at the start. A count of 0 never touches it and just
    // tells whether more of the message is to come.
    if (count > 0 && visible_ == 0) {
        hr = Refill();
    }
    while (SUCCEEDED(hr)) {
        if (visible_ > 0) {
            const LONG n = std::min(count - taken, visible_);
            hr = Take(pBuf + taken, n, true);
            if (FAILED(hr)) {
                break;
            }
            taken += n;
        }
        // A refill whose bytes all wait as the start of a terminator goes on
        // refilling; that ends within the terminator's length.
        bool held = false;
        // More is fetched only while the message is open: an ended message makes the read short
        // instead of running on into the next one.
        if (count - taken > visible_ && !messageEnded_) {
            const LONG before = unread_;
            hr = Refill();
            // Progress is required as well. An answer without new bytes ends the read with
            // S_IO_MORE_DATA, and the caller decides whether to ask again.
            held = SUCCEEDED(hr) && visible_ == 0 && unread_ > before;
        }
        if (taken >= count || (visible_ == 0 && !held)) {
            break;
        }
    }
    // Set before the failure is returned, so the caller learns how many bytes had already reached
    // its memory.
    if (actual) {
        *actual = taken;
    }
    if (FAILED(hr)) {
        return hr;
    }
    if (discardRest) {
        return DiscardInput();
    }
    if (visible_ > 0) {
        return S_IO_MORE_DATA;
    }
    // Nothing is visible any more, but while the message is open the device may still send, so
    // S_OK is kept for its real end.
    return messageEnded_ ? S_OK : S_IO_MORE_DATA;
}

HRESULT CInstrBuffer::Read(char* destination, LONG count, LONG* actual, bool discardRest)
{
    return Read(reinterpret_cast<BYTE*>(destination), count, actual, discardRest);
}

HRESULT CInstrBuffer::ReadChar(char* destination)
{
    return Read(reinterpret_cast<BYTE*>(destination), 1, nullptr, false);
}

HRESULT CInstrBuffer::ReadBstr(BSTR* pbstrBuf, LONG count, bool discardRest)
{
    if (!pbstrBuf) {
        return NullPointer(OLESTR("pbstrBuf"));
    }
    *pbstrBuf = nullptr;
    count = ClampCount(count);
    // The extra byte holds the NUL that is set behind the data once the actual length is known.
    Block temporary = AllocateBlock(static_cast<size_t>(count) + 1);
    if (!temporary) {
        return OutOfMemory(Detail(Text::BstrAlloc));
    }
    LONG actual = 0;
    const HRESULT hr = Read(temporary.get(), count, &actual, discardRest);
    if (FAILED(hr)) {
        return hr;
    }
    temporary[static_cast<size_t>(actual)] = 0;
    // The bytes as they are: a byte string, not converted to wide text.
    BSTR text = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(temporary.get()), static_cast<UINT>(actual));
    if (!text) {
        return OutOfMemory(Detail(Text::BstrAlloc));
    }
    *pbstrBuf = text;
    // Passes on the success code of Read, so S_IO_MORE_DATA reaches the caller together with the
    // text.
    return hr;
}

HRESULT CInstrBuffer::ReadSafeArray(SAFEARRAY** ppsaBuf, LONG count, bool discardRest)
{
    if (!ppsaBuf) {
        return NullPointer(OLESTR("ppsaBuf"));
    }
    *ppsaBuf = nullptr;
    count = ClampCount(count);
    // Created at the requested size, because the length that will arrive is not known yet; the
    // array is shortened afterwards.
    SafeArrayPtr array(SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(count)));
    if (!array) {
        return OutOfMemory(Detail(Text::SafeArrayAlloc));
    }
    SafeArrayData<BYTE> data;
    KVX_RETURN_IF_FAILED(data.Access(array.get()));
    LONG actual = 0;
    const HRESULT read = Read(data.data(), count, &actual, discardRest);
    // Access is given up before either status is looked at: a locked array can be neither resized
    // nor destroyed.
    const HRESULT release = data.Unaccess();
    KVX_RETURN_IF_FAILED(read);
    KVX_RETURN_IF_FAILED(release);
    // A request for 100 bytes that yields 12 returns an array of 12 elements, so its size tells
    // the caller how much was read.
    if (actual < count) {
        SAFEARRAYBOUND bound{static_cast<ULONG>(actual), 0};
        KVX_RETURN_IF_FAILED(SafeArrayRedim(array.get(), &bound));
    }
    *ppsaBuf = array.Detach();
    return S_OK;
}

HRESULT CInstrBuffer::PushBack()
{
    // Goes back over one data byte and over the hidden terminator taken along with it. After the
    // "2" of "12\r\n", back is 3: position_ goes from 4 to 1, unread_ becomes 3 and visible_
    // becomes 1, with the terminator hidden again.
    const LONG back = 1 + hiddenTaken_;
    // After a Refill position_ is 0 and the byte delivered before it may no longer be in the
    // block, so there is nothing to return to.
    if (position_ < back) {
        return OutOfMemory(Detail(Text::PushBack));
    }
    if (visible_ == 0) {
        messageEnded_ = transportMessageEnded_;
    }
    position_ -= back;
    unread_ += back;
    visible_ += 1;
    hiddenTaken_ = 0;
    return S_OK;
}

HRESULT CInstrBuffer::ReadRaw(BYTE* pBuf, LONG count, LONG* actual, bool discardRest)
{
    if (!pBuf) {
        return NullPointer(OLESTR("pBuf"));
    }
    bool termCharEnabled = false;
    KVX_RETURN_IF_FAILED(transport_->GetTermCharEnabled(&termCharEnabled));
    if (termCharEnabled) {
        // Switched off for the duration of the read and put back below. Up to here a failure can
        // return directly; from here on the paths must reach the restore step.
        KVX_RETURN_IF_FAILED(transport_->SetTermCharEnabled(false));
    }
    count = ClampCount(count);
    // The unread bytes first, a hidden terminator included.
    const LONG buffered = std::min(unread_, count);
    // Takes from all unread bytes, so a held-back or hidden terminator is delivered as data.
    HRESULT hr = Take(pBuf, buffered, false);
    // Bytes that ended the current message end the read with them: what the
    // transport holds now belongs to the instrument's next message. A read
    // that finds nothing of the current message left reads the next one.
    const bool endedHere = buffered > 0 && unread_ == 0 && messageEnded_;
    if (SUCCEEDED(hr) && count > buffered && !endedHere) {
        // Here the buffer has been emptied, since count exceeds what it held. The rest goes
        // straight into the caller's memory and bypasses the block.
        LONG received = 0;
        hr = transport_->Read(pBuf + buffered, count - buffered, &received, IO_TIMEOUT_UNCHANGED);
        received = std::clamp<LONG>(received, 0, count - buffered);
        hr = CountAnswer(hr, received);
        if (SUCCEEDED(hr)) {
            // A failed read says nothing about the message, so the flags then stay as they were.
            SetMessageEnded(hr != S_IO_MORE_DATA);
        }
        if (received > 0) {
            // The last bytes delivered never were in the read buffer: there
            // is nothing to push back.
            position_ = 0;
            hiddenTaken_ = 0;
        }
        // Also after a failure: the bytes that reached the caller's memory.
        if (actual) {
            *actual = buffered + received;
        }
    } else if (SUCCEEDED(hr)) {
        // All from the buffer (all that was asked, or all that was left of an
        // ended message): the message goes on while bytes are left or its end
        // has not come yet.
        hr = unread_ > 0 || !messageEnded_ ? S_IO_MORE_DATA : S_OK;
        if (actual) {
            *actual = buffered;
        }
    }
    if (discardRest && SUCCEEDED(hr)) {
        hr = DiscardInput();
    }
    if (termCharEnabled) {
        // Runs after failures as well, so the transport gets its setting back however the read
        // went.
        hr = AfterRestore(hr, transport_->SetTermCharEnabled(true));
    }
    return hr;
}

HRESULT CInstrBuffer::DiscardInput()
{
    HRESULT hr = S_OK;
    // With the message already at its end there is nothing to drain, and another read would take
    // bytes of the next message or wait for them.
    if (!transportMessageEnded_) {
        do {
            Bstr drained;
            // Fetches up to 1000 bytes at a time and drops them. The loop ends with the end of the
            // message, with a failure, or when CountAnswer gives up on empty answers.
            hr = transport_->ReadToBstr(drained.Out(), 1000, IO_TIMEOUT_UNCHANGED);
            hr = CountAnswer(hr, static_cast<LONG>(SysStringByteLen(drained.get())));
        } while (hr == S_IO_MORE_DATA);
    }
    // Done after a failed drain too, so the buffered bytes are gone in either case.
    ClearInput();
    return hr;
}

// ---- write side -------------------------------------------------------------

HRESULT CInstrBuffer::Put(const BYTE* source, LONG count, LONG* sent, bool sendEnd)
{
    count = ClampCount(count);
    LONG done = 0;
    // A count of 0 needs neither block nor source, which is how a null text can pass through as an
    // empty one.
    if (count > 0) {
        KVX_RETURN_IF_FAILED(RequireWriteBlock());
        if (!source) {
            return OutOfMemory(Detail(Text::CopyIn));
        }
    }
    while (done < count) {
        // With a capacity of 4, ten bytes go as 4, 4 and 2: two flushes, and 2 bytes left pending.
        // If an earlier flush failed, the block may still be full; the chunk is then 0 and the
        // flush below is tried again before anything is copied.
        const LONG chunk = std::min(count - done, writeCapacity_ - pending_);
        std::memcpy(writeBlock_.get() + pending_, source + done, static_cast<size_t>(chunk));
        pending_ += chunk;
        done += chunk;
        if (pending_ == writeCapacity_) {
            // A failed flush keeps the pending bytes and ends the write: the
            // message is not ended behind bytes that never went out.
            KVX_RETURN_IF_FAILED(Flush(false));
        }
    }
    HRESULT hr = S_OK;
    if (sendEnd) {
        hr = Flush(true);
    }
    // Counts the caller's bytes that were taken over, pending ones included, but not the
    // terminator. It is left unset on failure.
    if (SUCCEEDED(hr) && sent) {
        *sent = done;
    }
    return hr;
}

HRESULT CInstrBuffer::Flush(bool sendEnd)
{
    // Put empties a block the moment it fills, without END. A message whose last byte fills the
    // block therefore comes here with nothing pending when its end is asked for.
    if (pending_ == 0) {
        // Bytes of the message went out without END: END still has to go,
        // behind the terminator unless they ended with it.
        if (!sendEnd || !messageOpen_) {
            return S_OK;
        }
        KVX_RETURN_IF_FAILED(RequireWriteBlock());
        // With no terminator to add, the transport is still called, with a count of 0.
        const size_t t = sentEndsWithTerminator_ ? 0 : writeTerminator_.size();
        std::memcpy(writeBlock_.get(), writeTerminator_.data(), t);
        LONG sent = 0;
        KVX_RETURN_IF_FAILED(transport_->Write(writeBlock_.get(), static_cast<LONG>(t), &sent, IO_TIMEOUT_UNCHANGED));
        std::memset(writeBlock_.get(), 0, t);
        // The message counts as ended once the transport accepted the call, even if it then
        // reports fewer bytes than were given.
        messageOpen_ = false;
        if (sent < static_cast<LONG>(t)) {
            const WString detail = Detail(Text::ShortWrite, sent, static_cast<LONG>(t));
            return reporter_ ? reporter_->ReportIoError(detail) : E_FAIL;
        }
        return S_OK;
    }
    HRESULT hr = S_OK;
    bool restoreSendEnd = false;
    // Part of a message must not carry END, so the transport's setting is switched off around this
    // one write.
    if (!sendEnd) {
        bool sendEndEnabled = false;
        KVX_RETURN_IF_FAILED(transport_->GetSendEndEnabled(&sendEndEnabled));
        if (sendEndEnabled) {
            // Noted before the call, so the setting is put back even when switching it off fails.
            restoreSendEnd = true;
            hr = transport_->SetSendEndEnabled(false);
        }
    }
    if (SUCCEEDED(hr)) {
        LONG count = pending_;
        const size_t t = writeTerminator_.size();
        const bool endsWithTerminator = static_cast<size_t>(pending_) >= t &&
                                        std::memcmp(writeBlock_.get() + pending_ - t, writeTerminator_.data(), t) == 0;
        // The terminator goes out once: with "\n", the pending "VAL" is sent as 4 bytes, and
        // "VAL\n" is sent as it is.
        if (sendEnd && t > 0 && !endsWithTerminator) {
            // Fits even when the block is full, thanks to the extra room. pending_ does not count
            // these bytes, so after a failed write the next attempt starts from the same data.
            std::memcpy(writeBlock_.get() + pending_, writeTerminator_.data(), t);
            count += static_cast<LONG>(t);
        }
        LONG sent = 0;
        hr = transport_->Write(writeBlock_.get(), count, &sent, IO_TIMEOUT_UNCHANGED);
        // Only an accepted write changes the state. After a failure the pending bytes stay and a
        // later Flush sends them again.
        if (SUCCEEDED(hr)) {
            messageOpen_ = !sendEnd;
            sentEndsWithTerminator_ = endsWithTerminator;
            if (sent < count) {
                const WString detail = Detail(Text::ShortWrite, sent, count);
                hr = reporter_ ? reporter_->ReportIoError(detail) : E_FAIL;
            }
            // Unsent bytes are dropped with the rest.
            std::memset(writeBlock_.get(), 0, static_cast<size_t>(writeCapacity_) + t);
            pending_ = 0;
        }
    }
    if (restoreSendEnd) {
        hr = AfterRestore(hr, transport_->SetSendEndEnabled(true));
    }
    return hr;
}

HRESULT CInstrBuffer::Write(const BYTE* pBuf, LONG count, LONG* sent, bool sendEnd)
{
    if (!pBuf) {
        return NullPointer(OLESTR("pBuf"));
    }
    return Put(pBuf, count, sent, sendEnd);
}

HRESULT CInstrBuffer::WriteChar(char c, bool sendEnd)
{
    return Put(reinterpret_cast<const BYTE*>(&c), 1, nullptr, sendEnd);
}

HRESULT CInstrBuffer::WriteText(const char* text, LONG* sent, bool sendEnd)
{
    // A null text writes nothing, like an empty one.
    const size_t length = text ? std::strlen(text) : 0;
    // The length ends at the first NUL; text that contains NUL bytes has to go through the forms
    // that take a count.
    return Put(reinterpret_cast<const BYTE*>(text), static_cast<LONG>(length), sent, sendEnd);
}

HRESULT CInstrBuffer::WriteBstr(BSTR text, LONG* sent, bool sendEnd)
{
    // A null BSTR is a valid empty string, with length 0. The stored length is used, so NUL
    // characters inside the text are kept.
    const std::string narrow = ToAnsi(WStringView(text ? text : OLESTR(""), SysStringLen(text)));
    // The count given back is that of the converted 8-bit text, not of the wide characters.
    return Put(reinterpret_cast<const BYTE*>(narrow.data()), static_cast<LONG>(narrow.size()), sent, sendEnd);
}

HRESULT CInstrBuffer::WriteSafeArray(SAFEARRAY* psa, LONG count, LONG* sent, bool sendEnd)
{
    KVX_RETURN_IF_FAILED(CheckSafeArrayArgument(reporter_, psa, VT_UI1));
    SafeArrayData<const BYTE> data;
    KVX_RETURN_IF_FAILED(data.Access(psa));
    // The element count of a byte array may lie beyond the 32-bit range.
    if (count < 0 || static_cast<std::uint64_t>(count) > data.size()) {
        // Refused before a byte is buffered: an array of 5 elements accepts counts from 0 to 5,
        // and a smaller count writes its first elements.
        return reporter_ ? reporter_->ReportInvalidValue(kCurrentMethod, OLESTR("count"), count, "%d") : E_INVALIDARG;
    }
    const HRESULT hr = Put(data.data(), count, sent, sendEnd);
    // Access is given up whether or not the write succeeded; its status is returned only when the
    // write itself went well.
    const HRESULT release = data.Unaccess();
    return FAILED(hr) ? hr : release;
}

// ---- sizes ------------------------------------------------------------------

HRESULT CInstrBuffer::SetBufferSize(LONG which, LONG size)
{
    // 0 selects the read side, 1 the write side and 2 both; any other value changes nothing and
    // succeeds, whatever the size.
    const bool readSide = which == 0 || which == 2;
    const bool writeSide = which == 1 || which == 2;
    if (!readSide && !writeSide) {
        return S_OK;
    }
    // A write capacity of 0 would leave Put with chunks of 0 bytes and a loop that never ends.
    if (size < 1) {
        return E_INVALIDARG;
    }
    HRESULT hr = S_OK;
    if (readSide) {
        // Drains the rest of an open message first, so that its tail does not turn up as the start
        // of the next one. With both sides selected, a failure here leaves the write side
        // untouched.
        KVX_RETURN_IF_FAILED(DiscardInput());
        hr = SetReadCapacity(size);
        KVX_RETURN_IF_FAILED(hr);
    }
    if (writeSide) {
        // Pending bytes are sent, and the message is ended, before their block is replaced. If
        // that fails, the old block and capacity remain.
        KVX_RETURN_IF_FAILED(Flush(true));
        hr = SetWriteCapacity(size);
    }
    return hr;
}

HRESULT CInstrBuffer::GetReadCapacity(LONG* capacity)
{
    if (!capacity) {
        return E_POINTER;
    }
    *capacity = readCapacity_;
    return S_OK;
}

HRESULT CInstrBuffer::GetWriteCapacity(LONG* capacity)
{
    // The value given back is the room for data alone; the extra bytes for the terminator are not
    // included.
    if (!capacity) {
        return E_POINTER;
    }
    *capacity = writeCapacity_;
    return S_OK;
}

}  // namespace kvx
