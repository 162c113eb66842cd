#include "io/session.h"

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "interfaces/error_reporter.h"
#include "interfaces/status_poller.h"
#include "io/block_readers.h"
#include "io/block_text.h"
#include "io/format_engines.h"
#include "io/read_engine.h"
#include "platform/boundary.h"
#include "platform/oleauto.h"
#include "platform/owners.h"
#include "platform/safearray.h"
#include "resources/message_table.h"

namespace kvx {

namespace {

constexpr OLECHAR kBufferCreationFailed[] = OLESTR("Failed to create the formatted I/O read and write buffers.");
constexpr int kNotConnectedMessage = 12;
constexpr OLECHAR kBlockHeaderNotFound[] = OLESTR("Binary block header not found.");

// Element size and SAFEARRAY type of a block read into a new array; size 0
// for a value that names no block element.
struct BlockElement {
    int size = 0;
    VARTYPE vt = VT_EMPTY;
};

BlockElement BlockElementOf(IoElementType type)
{
    switch (type) {
    case IoElementByte:
        return {1, VT_UI1};
    case IoElementShort:
        return {2, VT_I2};
    case IoElementLong:
        return {4, VT_I4};
    case IoElementFloat:
        return {4, VT_R4};
    case IoElementDouble:
        return {8, VT_R8};
    default:
        return {};
    }
}

}  // namespace

// ---- IoTimeoutScope ---------------------------------------------------------

IoTimeoutScope::IoTimeoutScope(IIoSession& session, LONG timeout) : session_(session)
{
    if (timeout <= IO_TIMEOUT_UNCHANGED) {
        return;
    }
    LONG current = IO_TIMEOUT_UNCHANGED;
    if (FAILED(session_.GetTimeout(&current)) || current == IO_TIMEOUT_UNCHANGED) {
        return;  // without the old value there is nothing to restore, so nothing is installed
    }
    saved_ = current;
    (void)session_.SetTimeout(timeout);
}

IoTimeoutScope::~IoTimeoutScope()
{
    if (saved_ != IO_TIMEOUT_UNCHANGED) {
        (void)session_.SetTimeout(saved_);
    }
}

// ---- life cycle -------------------------------------------------------------

CIoSession::CIoSession() : readTermination_(OLESTR("\n")), writeTermination_(OLESTR("\n")) {}

CIoSession::~CIoSession() = default;

HRESULT CIoSession::Open(const WString&, IInstrErrorPoller* poller, IErrorReporter* reporter,
                         IEnumFormatter* formatter)
{
    if (!poller || !reporter || !formatter) {
        return E_POINTER;
    }
    buffer_.reset();
    const HRESULT created = ExceptionBoundary([&] {
        const std::string readTerminator = ToNarrow(readTermination_);
        const std::string writeTerminator = ToNarrow(writeTermination_);
        buffer_ = std::make_unique<CInstrBuffer>(static_cast<ILowLevelIo*>(this), reporter, readTerminator.data(),
                                                 static_cast<LONG>(readTerminator.size()), writeTerminator.data(),
                                                 static_cast<LONG>(writeTerminator.size()), allocator_);
        return S_OK;
    });
    if (FAILED(created)) {
        buffer_.reset();
        return reporter->ReportOutOfMemory(kBufferCreationFailed);
    }
    poller_ = poller;
    reporter_ = reporter;
    formatter_ = formatter;
    return S_OK;
}

HRESULT CIoSession::Close()
{
    buffer_.reset();
    poller_ = nullptr;
    formatter_ = nullptr;
    return S_OK;
}

HRESULT CIoSession::RequireOpen()
{
    if (buffer_) {
        return S_OK;
    }
    if (reporter_) {
        return reporter_->ReportNotConnected();
    }
    const resources::MessageEntry* entry = resources::FindMessage(kNotConnectedMessage);
    return entry ? entry->hr : E_FAIL;
}

// ---- settings ---------------------------------------------------------------

void CIoSession::SetReadTermination(const WString& termination)
{
    readTermination_ = termination;
    if (buffer_) {
        const std::string bytes = ToNarrow(termination);
        (void)buffer_->SetReadTerminator(bytes.data(), static_cast<LONG>(bytes.size()));
    }
}

void CIoSession::SetWriteTermination(const WString& termination)
{
    writeTermination_ = termination;
    if (buffer_) {
        // A failure is reported by the buffer, which keeps its old terminator.
        const std::string bytes = ToNarrow(termination);
        (void)buffer_->SetWriteTerminator(bytes.data(), static_cast<LONG>(bytes.size()));
    }
}

bool CIoSession::GetInstrumentBigEndian() { return buffer_ ? buffer_->GetBigEndian() : true; }

void CIoSession::SetInstrumentBigEndian(bool bigEndian)
{
    if (buffer_) {
        buffer_->SetBigEndian(bigEndian);
    }
}

HRESULT CIoSession::SetBufferSize(LONG which, LONG size)
{
    KVX_RETURN_IF_FAILED(RequireOpen());
    return buffer_->SetBufferSize(which, size);
}

HRESULT CIoSession::GetReadBufferSize(LONG* size)
{
    KVX_RETURN_IF_FAILED(RequireOpen());
    return buffer_->GetReadCapacity(size);
}

HRESULT CIoSession::GetWriteBufferSize(LONG* size)
{
    KVX_RETURN_IF_FAILED(RequireOpen());
    return buffer_->GetWriteCapacity(size);
}

HRESULT CIoSession::FlushWrite(bool sendEnd, LONG timeout)
{
    KVX_RETURN_IF_FAILED(RequireOpen());
    IoTimeoutScope scope(*this, timeout);
    return buffer_->Flush(sendEnd);
}

HRESULT CIoSession::FlushRead(LONG timeout)
{
    KVX_RETURN_IF_FAILED(RequireOpen());
    IoTimeoutScope scope(*this, timeout);
    return buffer_->DiscardInput();
}

HRESULT CIoSession::CheckInstrumentStatus()
{
    KVX_RETURN_IF_FAILED(RequireOpen());
    return poller_->PollInstrumentStatus();
}

// ---- formatted operations ---------------------------------------------------

HRESULT CIoSession::RunWriteEngine(const OLECHAR* format, va_list* args)
{
    return FormattedWrite(buffer_.get(), formatter_, WString(OleView(format)), args);
}

HRESULT CIoSession::RunReadEngine(const OLECHAR* format, va_list* args)
{
    return FormattedRead(buffer_.get(), formatter_, WString(OleView(format)), args);
}

// The variadic forms hand their arguments to the va_list forms. A form with
// its own time-out installs it around the whole checked operation.

HRESULT CIoSession::Printf(const OLECHAR* format, ...)
{
    va_list args;
    va_start(args, format);
    const HRESULT hr = VPrintf(format, &args, IO_TIMEOUT_UNCHANGED);
    va_end(args);
    return hr;
}

HRESULT CIoSession::PrintfUnchecked(const OLECHAR* format, ...)
{
    va_list args;
    va_start(args, format);
    const HRESULT hr = VPrintfUnchecked(format, &args, IO_TIMEOUT_UNCHANGED);
    va_end(args);
    return hr;
}

HRESULT CIoSession::VPrintf(const OLECHAR* format, va_list* args, LONG timeout)
{
    KVX_RETURN_IF_FAILED(VPrintfUnchecked(format, args, timeout));
    KVX_RETURN_IF_FAILED(FlushWrite(true, timeout));
    return CheckInstrumentStatus();
}

HRESULT CIoSession::VPrintfUnchecked(const OLECHAR* format, va_list* args, LONG timeout)
{
    KVX_RETURN_IF_FAILED(RequireOpen());
    IoTimeoutScope scope(*this, timeout);
    return RunWriteEngine(format, args);
}

HRESULT CIoSession::Scanf(const OLECHAR* format, ...)
{
    va_list args;
    va_start(args, format);
    const HRESULT hr = VScanf(format, &args, IO_TIMEOUT_UNCHANGED);
    va_end(args);
    return hr;
}

HRESULT CIoSession::ScanfUnchecked(const OLECHAR* format, ...)
{
    va_list args;
    va_start(args, format);
    const HRESULT hr = VScanfUnchecked(format, &args, IO_TIMEOUT_UNCHANGED);
    va_end(args);
    return hr;
}

HRESULT CIoSession::Scanf(const OLECHAR* format, IoTimeout timeout, ...)
{
    KVX_RETURN_IF_FAILED(RequireOpen());
    IoTimeoutScope scope(*this, timeout.value);
    va_list args;
    va_start(args, timeout);
    const HRESULT hr = VScanf(format, &args, IO_TIMEOUT_UNCHANGED);
    va_end(args);
    return hr;
}

HRESULT CIoSession::ScanfUnchecked(const OLECHAR* format, IoTimeout timeout, ...)
{
    va_list args;
    va_start(args, timeout);
    const HRESULT hr = VScanfUnchecked(format, &args, timeout.value);
    va_end(args);
    return hr;
}

HRESULT CIoSession::VScanf(const OLECHAR* format, va_list* args, LONG timeout)
{
    KVX_RETURN_IF_FAILED(VScanfUnchecked(format, args, timeout));
    KVX_RETURN_IF_FAILED(FlushRead(timeout));
    return CheckInstrumentStatus();
}

HRESULT CIoSession::VScanfUnchecked(const OLECHAR* format, va_list* args, LONG timeout)
{
    KVX_RETURN_IF_FAILED(RequireOpen());
    IoTimeoutScope scope(*this, timeout);
    return RunReadEngine(format, args);
}

HRESULT CIoSession::Queryf(const OLECHAR* writeFormat, const OLECHAR* readFormat, ...)
{
    va_list args;
    va_start(args, readFormat);
    const HRESULT hr = VQueryf(writeFormat, readFormat, &args, IO_TIMEOUT_UNCHANGED);
    va_end(args);
    return hr;
}

HRESULT CIoSession::QueryfUnchecked(const OLECHAR* writeFormat, const OLECHAR* readFormat, ...)
{
    va_list args;
    va_start(args, readFormat);
    const HRESULT hr = VQueryfUnchecked(writeFormat, readFormat, &args, IO_TIMEOUT_UNCHANGED);
    va_end(args);
    return hr;
}

HRESULT CIoSession::Queryf(const OLECHAR* writeFormat, const OLECHAR* readFormat, IoTimeout timeout, ...)
{
    KVX_RETURN_IF_FAILED(RequireOpen());
    IoTimeoutScope scope(*this, timeout.value);
    va_list args;
    va_start(args, timeout);
    const HRESULT hr = VQueryf(writeFormat, readFormat, &args, IO_TIMEOUT_UNCHANGED);
    va_end(args);
    return hr;
}

HRESULT CIoSession::QueryfUnchecked(const OLECHAR* writeFormat, const OLECHAR* readFormat, IoTimeout timeout,
                                    ...)
{
    va_list args;
    va_start(args, timeout);
    const HRESULT hr = VQueryfUnchecked(writeFormat, readFormat, &args, timeout.value);
    va_end(args);
    return hr;
}

HRESULT CIoSession::VQueryf(const OLECHAR* writeFormat, const OLECHAR* readFormat, va_list* args, LONG timeout)
{
    KVX_RETURN_IF_FAILED(VQueryfUnchecked(writeFormat, readFormat, args, timeout));
    return CheckInstrumentStatus();
}

HRESULT CIoSession::VQueryfUnchecked(const OLECHAR* writeFormat, const OLECHAR* readFormat, va_list* args,
                                     LONG timeout)
{
    KVX_RETURN_IF_FAILED(RequireOpen());
    IoTimeoutScope scope(*this, timeout);
    // Old unread input goes before the command is written.
    KVX_RETURN_IF_FAILED(FlushRead(IO_TIMEOUT_UNCHANGED));
    KVX_RETURN_IF_FAILED(RunWriteEngine(writeFormat, args));
    KVX_RETURN_IF_FAILED(FlushWrite(true, IO_TIMEOUT_UNCHANGED));
    // The same cursor: the read takes its destinations behind the values.
    return RunReadEngine(readFormat, args);
}

// ---- byte, string-list and block reads ---------------------------------------

HRESULT CIoSession::ReadBytesUnchecked(BYTE* data, LONG count, LONG* actual, bool flushToEnd, LONG timeout)
{
    KVX_RETURN_IF_FAILED(RequireOpen());
    IoTimeoutScope scope(*this, timeout);
    return buffer_->Read(data, count, actual, flushToEnd);
}

HRESULT CIoSession::ReadByteUnchecked(BYTE* value, LONG timeout)
{
    return ReadBytesUnchecked(value, 1, nullptr, false, timeout);
}

HRESULT CIoSession::ReadListUnchecked(BSTR* values, LONG count, LONG* actual, const WString& separators,
                                      LONG timeout)
{
    KVX_RETURN_IF_FAILED(RequireOpen());
    // A negative count would let the message decide how many elements the
    // caller's array must hold.
    if (count < 0 || (!values && count > 0)) {
        return E_INVALIDARG;
    }
    IoTimeoutScope scope(*this, timeout);
    const std::string narrow = ToNarrow(separators);
    const StopTest stop = StopTest::Set(narrow);
    const auto isSeparator = [&](char c) { return narrow.find(c) != std::string::npos; };
    ReadInput input(*buffer_);
    LONG n = 0;
    HRESULT status = S_IO_MORE_DATA;
    while (count != 0 && status == S_IO_MORE_DATA) {
        WString token;
        char stopChar = 0;
        status = ReadToken(input, -1, nullptr, stop, ScanNoPushBack, &token, &stopChar);
        KVX_RETURN_IF_FAILED(status);
        if (!token.empty()) {
            ++n;
            const bool last = n == count || status != S_IO_MORE_DATA;
            if (last && !readTermination_.empty() && token.size() >= readTermination_.size() &&
                token.compare(token.size() - readTermination_.size(), readTermination_.size(), readTermination_) == 0) {
                token.resize(token.size() - readTermination_.size());
            }
            BSTR fresh = SysAllocStringLen(token.data(), static_cast<UINT>(token.size()));
            if (!fresh) {
                return E_OUTOFMEMORY;
            }
            SysFreeString(values[n - 1]);
            values[n - 1] = fresh;
        }
        if (stopChar == 0 || narrow.empty() || !isSeparator(stopChar)) {
            break;
        }
        if (IsSpaceChar(stopChar) && status == S_IO_MORE_DATA) {
            char c = 0;
            status = ReadNonBlank(input, c);
            KVX_RETURN_IF_FAILED(status);
            if (!isSeparator(c)) {
                break;
            }
        }
        if (n == count) {
            break;
        }
    }
    if (actual) {
        *actual = n;
    }
    return FlushRead(IO_TIMEOUT_UNCHANGED);
}

HRESULT CIoSession::ReadBinaryBlockHeader(bool seekToBlock, LONG* byteCount)
{
    BYTE b = 0;
    LONG actual = 0;
    HRESULT status = S_OK;
    const auto readByte = [&] {
        actual = 0;
        return status = ReadBytesUnchecked(&b, 1, &actual, false, IO_TIMEOUT_UNCHANGED);
    };
    KVX_RETURN_IF_FAILED(readByte());
    while (seekToBlock && actual == 1 && b != '#' && status == S_IO_MORE_DATA) {
        KVX_RETURN_IF_FAILED(readByte());
    }
    // END inside the header cuts it: nothing after it belongs to the block.
    if (actual != 1 || b != '#' || status != S_IO_MORE_DATA) {
        return reporter_->ReportUnexpectedResponse(kBlockHeaderNotFound);
    }
    KVX_RETURN_IF_FAILED(readByte());
    const LONG digitCount = b - '0';
    if (actual != 1 || !IsDecimalDigit(static_cast<char>(b)) || digitCount == 0 || status != S_IO_MORE_DATA) {
        return reporter_->ReportUnexpectedResponse(kBlockHeaderNotFound);
    }
    char digits[10] = {};
    status = ReadBytesUnchecked(reinterpret_cast<BYTE*>(digits), digitCount, &actual, false, IO_TIMEOUT_UNCHANGED);
    KVX_RETURN_IF_FAILED(status);
    LONG length = 0;
    if (actual < digitCount || !ParseBlockLength(digits, digitCount, length)) {
        return reporter_->ReportUnexpectedResponse(kBlockHeaderNotFound);
    }
    *byteCount = length;
    return status;
}

template <class T>
HRESULT CIoSession::ReadBlockInto(T* values, LONG count, LONG* actual, bool seekToBlock, bool flushToEnd,
                                  LONG timeout)
{
    KVX_RETURN_IF_FAILED(RequireOpen());
    IoTimeoutScope scope(*this, timeout);
    LONG byteCount = 0;
    KVX_RETURN_IF_FAILED(ReadBinaryBlockHeader(seekToBlock, &byteCount));
    return ReadBlockBody(*buffer_, reinterpret_cast<BYTE*>(values), count, static_cast<int>(sizeof(T)), byteCount,
                         actual, flushToEnd, GetInstrumentBigEndian());
}

HRESULT CIoSession::ReadBinaryBlockUnchecked(SAFEARRAY** values, IoElementType type, bool seekToBlock,
                                             bool flushToEnd, LONG timeout)
{
    if (!values) {
        return reporter_ ? reporter_->ReportNullPointer(kCurrentMethod, OLESTR("ppsaData")) : E_POINTER;
    }
    if (*values) {
        KVX_RETURN_IF_FAILED(SafeArrayDestroy(*values));
        *values = nullptr;
    }
    const BlockElement element = BlockElementOf(type);
    if (element.size == 0) {
        return reporter_ ? reporter_->ReportInvalidValue(kCurrentMethod, OLESTR("eType"), static_cast<LONG>(type), "%d")
                         : E_INVALIDARG;
    }
    KVX_RETURN_IF_FAILED(RequireOpen());
    IoTimeoutScope scope(*this, timeout);
    LONG byteCount = 0;
    KVX_RETURN_IF_FAILED(ReadBinaryBlockHeader(seekToBlock, &byteCount));
    std::vector<BYTE> bytes;
    const HRESULT status = ReadBlockBody(*buffer_, bytes, element.size, byteCount, flushToEnd, GetInstrumentBigEndian());
    KVX_RETURN_IF_FAILED(status);
    SAFEARRAY* fresh = NewVector(element.vt, bytes.data(), static_cast<LONG>(bytes.size() / static_cast<size_t>(element.size)));
    if (!fresh) {
        return E_INVALIDARG;
    }
    *values = fresh;
    return status;
}

// The array forms differ only in their element type.
#define KVX_IO_BLOCK_READ(T)                                                                                 \
    HRESULT CIoSession::ReadBinaryBlockUnchecked(T* values, LONG count, LONG* actual, bool seekToBlock,      \
                                                 bool flushToEnd, LONG timeout)                              \
    {                                                                                                        \
        return ReadBlockInto(values, count, actual, seekToBlock, flushToEnd, timeout);                       \
    }
KVX_IO_BLOCK_READ(BYTE)
KVX_IO_BLOCK_READ(SHORT)
KVX_IO_BLOCK_READ(LONG)
KVX_IO_BLOCK_READ(float)
KVX_IO_BLOCK_READ(double)
#undef KVX_IO_BLOCK_READ

// ---- bytes and blocks -------------------------------------------------------

HRESULT CIoSession::WriteBytesUnchecked(const BYTE* data, LONG count, LONG* sent, bool sendEnd, LONG timeout)
{
    KVX_RETURN_IF_FAILED(RequireOpen());
    IoTimeoutScope scope(*this, timeout);
    return buffer_->Write(data, count, sent, sendEnd);
}

HRESULT CIoSession::WriteBlockElements(const BYTE* values, LONG count, size_t elementSize, bool sendEnd,
                                       LONG timeout)
{
    if (count < 0) {
        return E_INVALIDARG;
    }
    const uint64_t total = static_cast<uint64_t>(count) * elementSize;
    std::string header;
    KVX_RETURN_IF_FAILED(DefiniteBlockHeader(total, header));
    IoTimeoutScope scope(*this, timeout);
    // The header of an empty block ends the message when asked to.
    KVX_RETURN_IF_FAILED(WriteBytesUnchecked(reinterpret_cast<const BYTE*>(header.data()),
                                             static_cast<LONG>(header.size()), nullptr, sendEnd && total == 0,
                                             IO_TIMEOUT_UNCHANGED));
    if (total == 0) {
        return S_OK;
    }
    const auto shortWrite = [&](uint64_t sent) {
        const std::string detail = "Binary block write only successfully sent " + std::to_string(sent) + " of " +
                                   std::to_string(total) + " data bytes to the device.";
        return reporter_->ReportIoError(ToWide(detail));
    };
    if (!GetInstrumentBigEndian() || elementSize == 1) {
        LONG sent = 0;
        const HRESULT hr =
            WriteBytesUnchecked(values, static_cast<LONG>(total), &sent, sendEnd, IO_TIMEOUT_UNCHANGED);
        if (FAILED(hr) || static_cast<uint64_t>(sent) >= total) {
            return hr;
        }
        return shortWrite(static_cast<uint64_t>(sent));
    }
    // Reversed elements, a chunk at a time; the last chunk ends the message.
    BYTE chunk[4096];
    const uint64_t perChunk = sizeof chunk / elementSize * elementSize;
    HRESULT hr = S_OK;
    for (uint64_t done = 0; done < total;) {
        const uint64_t bytes = std::min<uint64_t>(perChunk, total - done);
        ReverseElements(values + done, static_cast<size_t>(bytes), elementSize, chunk);
        LONG sent = 0;
        const bool last = done + bytes == total;
        hr = WriteBytesUnchecked(chunk, static_cast<LONG>(bytes), &sent, sendEnd && last, IO_TIMEOUT_UNCHANGED);
        if (FAILED(hr)) {
            return hr;
        }
        if (static_cast<uint64_t>(sent) < bytes) {
            // The elements sent completely before the one sent in part.
            return shortWrite(done + static_cast<uint64_t>(sent) / elementSize * elementSize);
        }
        done += bytes;
    }
    return hr;
}

HRESULT CIoSession::WriteBinaryBlockUnchecked(const BYTE* values, LONG count, bool sendEnd, LONG timeout)
{
    return WriteBlockElements(values, count, sizeof *values, sendEnd, timeout);
}

HRESULT CIoSession::WriteBinaryBlockUnchecked(const SHORT* values, LONG count, bool sendEnd, LONG timeout)
{
    return WriteBlockElements(reinterpret_cast<const BYTE*>(values), count, sizeof *values, sendEnd, timeout);
}

HRESULT CIoSession::WriteBinaryBlockUnchecked(const LONG* values, LONG count, bool sendEnd, LONG timeout)
{
    return WriteBlockElements(reinterpret_cast<const BYTE*>(values), count, sizeof *values, sendEnd, timeout);
}

HRESULT CIoSession::WriteBinaryBlockUnchecked(const float* values, LONG count, bool sendEnd, LONG timeout)
{
    return WriteBlockElements(reinterpret_cast<const BYTE*>(values), count, sizeof *values, sendEnd, timeout);
}

HRESULT CIoSession::WriteBinaryBlockUnchecked(const double* values, LONG count, bool sendEnd, LONG timeout)
{
    return WriteBlockElements(reinterpret_cast<const BYTE*>(values), count, sizeof *values, sendEnd, timeout);
}

// ---- status-checked transport forms -----------------------------------------

template <class Op>
HRESULT CIoSession::CheckedTransport(Op op)
{
    KVX_RETURN_IF_FAILED(RequireOpen());
    KVX_RETURN_IF_FAILED(op());
    return CheckInstrumentStatus();
}

HRESULT CIoSession::ReadToFileChecked(const OLECHAR* fileName, LONG count, LONG timeout)
{
    return CheckedTransport([&] { return ReadToFile(fileName, count, timeout); });
}

HRESULT CIoSession::ReadChecked(BYTE* buffer, LONG count, LONG* actual, LONG timeout)
{
    return CheckedTransport([&] { return Read(buffer, count, actual, timeout); });
}

HRESULT CIoSession::ReadToBstrChecked(BSTR* text, LONG maxCount, LONG timeout)
{
    return CheckedTransport([&] { return ReadToBstr(text, maxCount, timeout); });
}

HRESULT CIoSession::ReadToTextChecked(char* text, LONG maxCount, LONG timeout)
{
    return CheckedTransport([&] { return ReadToText(text, maxCount, timeout); });
}

HRESULT CIoSession::WriteFromFileChecked(const OLECHAR* fileName, LONG count, LONG* sent, LONG timeout)
{
    return CheckedTransport([&] { return WriteFromFile(fileName, count, sent, timeout); });
}

HRESULT CIoSession::WriteChecked(const BYTE* buffer, LONG count, LONG* sent, LONG timeout)
{
    return CheckedTransport([&] { return Write(buffer, count, sent, timeout); });
}

HRESULT CIoSession::WriteBstrChecked(BSTR text, LONG* sent, LONG timeout)
{
    return CheckedTransport([&] { return WriteBstr(text, sent, timeout); });
}

HRESULT CIoSession::WriteTextChecked(const char* text, LONG* sent, LONG timeout)
{
    return CheckedTransport([&] { return WriteText(text, sent, timeout); });
}

}  // namespace kvx
