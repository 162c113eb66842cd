// CInstrBuffer: the session's buffered byte stream between the format
// engines and the byte transport.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "interfaces/io_session.h"
#include "platform/types.h"

namespace kvx {

// Supplies the byte blocks of the buffer (the read and write blocks and the
// temporaries of its BSTR reads). Allocate returns null on failure.
class IBlockAllocator {
public:
    virtual BYTE* Allocate(size_t bytes) = 0;
    virtual void Free(BYTE* block) = 0;

protected:
    ~IBlockAllocator() = default;
};

// The process heap.
IBlockAllocator& HeapBlockAllocator();

// Checks a SAFEARRAY argument: one dimension, lower bound 0 and, unless
// expectedType is VT_NULL (any type), elements of expectedType. Failures go
// through the reporter (message 22 for a null array, message 8 otherwise);
// without a reporter they give E_POINTER and E_INVALIDARG.
HRESULT CheckSafeArrayArgument(IErrorReporter* reporter, SAFEARRAY* psa, VARTYPE expectedType);

class CInstrBuffer : public IIoBuffer {
public:
    static constexpr LONG kDefaultCapacity = 4096;
    // Consecutive transport answers of S_IO_MORE_DATA without a byte after
    // which a read gives up with a time-out report.
    static constexpr int kMaxEmptyAnswers = 100;

    // The terminators are copied (exactly their counts, no terminating
    // zero). The allocator, when given, must outlive the buffer.
    CInstrBuffer(ILowLevelIo* transport, IErrorReporter* reporter, const char* readTerminator, LONG readTerminatorCount,
                 const char* writeTerminator, LONG writeTerminatorCount, IBlockAllocator* allocator = nullptr);
    ~CInstrBuffer() override;
    CInstrBuffer(const CInstrBuffer&) = delete;
    CInstrBuffer& operator=(const CInstrBuffer&) = delete;

    HRESULT ReadChar(char* destination) override;
    HRESULT ReadBstr(BSTR* pbstrBuf, LONG count, bool discardRest) override;
    HRESULT ReadSafeArray(SAFEARRAY** ppsaBuf, LONG count, bool discardRest) override;
    HRESULT Read(char* destination, LONG count, LONG* actual, bool discardRest) override;
    HRESULT Read(BYTE* pBuf, LONG count, LONG* actual, bool discardRest) override;
    HRESULT PushBack() override;
    HRESULT ReadRaw(BYTE* pBuf, LONG count, LONG* actual, bool discardRest) override;
    HRESULT WriteChar(char c, bool sendEnd) override;
    HRESULT WriteBstr(BSTR text, LONG* sent, bool sendEnd) override;
    HRESULT WriteSafeArray(SAFEARRAY* psa, LONG count, LONG* sent, bool sendEnd) override;
    HRESULT WriteText(const char* text, LONG* sent, bool sendEnd) override;
    HRESULT Write(const BYTE* pBuf, LONG count, LONG* sent, bool sendEnd) override;
    HRESULT DiscardInput() override;
    HRESULT Flush(bool sendEnd) override;
    HRESULT SetBufferSize(LONG which, LONG size) override;
    HRESULT GetReadCapacity(LONG* capacity) override;
    HRESULT GetWriteCapacity(LONG* capacity) override;
    bool GetBigEndian() override { return bigEndian_; }
    void SetBigEndian(bool bigEndian) override { bigEndian_ = bigEndian; }

    // The visible bytes that can be taken without a Read: all but the last
    // visible one, whose take also takes a hidden terminator behind it.
    std::string_view InlineBytes() const
    {
        return visible_ > 1 ? std::string_view(reinterpret_cast<const char*>(readBlock_.get()) + position_,
                                               static_cast<size_t>(visible_ - 1))
                            : std::string_view();
    }
    // Takes the first n of the InlineBytes, as a Read of n bytes would.
    void TakeInline(LONG n)
    {
        position_ += n;
        unread_ -= n;
        visible_ -= n;
        if (n > 0) {
            hiddenTaken_ = 0;
        }
    }

    // Replaces the read terminator; takes effect from the next refill.
    HRESULT SetReadTerminator(const char* bytes, LONG count);
    // Replaces the write terminator and resizes the write block to keep room
    // for it, keeping the pending bytes. On failure nothing changes.
    HRESULT SetWriteTerminator(const char* bytes, LONG count);

private:
    struct BlockDeleter {
        IBlockAllocator* allocator;
        void operator()(BYTE* block) const { allocator->Free(block); }
    };
    using Block = std::unique_ptr<BYTE[], BlockDeleter>;

    Block AllocateBlock(size_t bytes);
    HRESULT SetReadCapacity(LONG capacity);
    HRESULT SetWriteCapacity(LONG capacity);
    HRESULT RequireReadBlock();
    HRESULT RequireWriteBlock();
    // Zeroes the read block and drops its input; the message counts as ended.
    void ClearInput();
    void ComputeVisible();
    // The length of the longest end of the unread bytes that is a proper
    // start of the read terminator (0 when none).
    LONG PossibleTerminatorStart() const;
    bool UnreadEndsWithTerminator() const;
    void SetMessageEnded(bool ended);
    HRESULT Refill();
    HRESULT Take(BYTE* destination, LONG count, bool visibleView);
    HRESULT Put(const BYTE* source, LONG count, LONG* sent, bool sendEnd);
    // Counts a transport answer towards the empty-answer limit.
    HRESULT CountAnswer(HRESULT status, LONG bytes);

    HRESULT OutOfMemory(WStringView detail);
    HRESULT NullPointer(WStringView parameter);

    ILowLevelIo* transport_;
    IErrorReporter* reporter_;
    IBlockAllocator* allocator_;
    Block readBlock_;
    Block writeBlock_;
    LONG readCapacity_ = 0;
    LONG writeCapacity_ = 0;
    LONG unread_ = 0;
    LONG visible_ = 0;
    LONG pending_ = 0;
    LONG position_ = 0;
    bool messageEnded_ = true;
    bool transportMessageEnded_ = true;
    std::string writeTerminator_;
    std::string readTerminator_;
    bool bigEndian_ = true;
    // Bytes of a hidden terminator that the last take consumed behind the
    // last byte it delivered; PushBack steps over them.
    LONG hiddenTaken_ = 0;
    int emptyAnswers_ = 0;
    // Bytes of the current outgoing message went out without END, and
    // whether the last of them ended with the write terminator.
    bool messageOpen_ = false;
    bool sentEndsWithTerminator_ = false;
};

}  // namespace kvx
