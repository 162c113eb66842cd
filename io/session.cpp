/*
 * Runs formatted and block I/O for an instrument session over a byte transport that a derived
 * class supplies. Open builds a CInstrBuffer that calls back into this object for raw bytes; the
 * format engines work on that buffer, a flush sends or drops its content, and the checked forms
 * finish by polling the instrument's status. A non-null buffer_ is the one sign of an open
 * session, so operations pass RequireOpen before they use it or the poller. Time-outs are
 * installed by IoTimeoutScope, and inner calls then receive IO_TIMEOUT_UNCHANGED so that the outer
 * value stays in force.
 */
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
constexpr OLECHAR kBlockHeaderNotFound[] = OLESTR("Binary block header not found.");

}  // namespace

const IoElementInfo* FindIoElement(IoElementType type)
{
    // The table is an array, so the iterator is a plain pointer into static storage: the result
    // stays valid for the program's lifetime and nobody frees it.
    const auto found = std::find_if(std::begin(kIoElements), std::end(kIoElements),
                                    [&](const IoElementInfo& e) { return e.type == type; });
    return found == std::end(kIoElements) ? nullptr : found;
}

// VT_BSTR also finds an entry, but one with size 0, so its size must not be used as a divisor or
// to compute a byte count.
const IoElementInfo* FindIoElement(VARTYPE vt)
{
    const auto found = std::find_if(std::begin(kIoElements), std::end(kIoElements),
                                    [&](const IoElementInfo& e) { return e.vt == vt; });
    return found == std::end(kIoElements) ? nullptr : found;
}

// ---- IoTimeoutScope ---------------------------------------------------------

IoTimeoutScope::IoTimeoutScope(IIoSession& session, LONG timeout) : session_(session)
{
    // saved_ keeps its initial value here, which makes the destructor do nothing. Nested scopes
    // rely on this: an inner one given IO_TIMEOUT_UNCHANGED leaves the outer time-out installed.
    if (timeout <= IO_TIMEOUT_UNCHANGED) {
        return;
    }
    // Preset to the sentinel so that a GetTimeout which succeeds without writing a value is
    // noticed by the test below.
    LONG current = IO_TIMEOUT_UNCHANGED;
    if (FAILED(session_.GetTimeout(&current)) || current == IO_TIMEOUT_UNCHANGED) {
        return;  // without the old value there is nothing to restore, so nothing is installed
    }
    // Recorded before SetTimeout, whose result is ignored: the old value is put back even when
    // installing the new one failed.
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

HRESULT CIoSession::Open(const WString&, IInstrErrorPoller* poller, IErrorReporter* reporter, IEnumFormatter* formatter)
{
    if (!poller || !reporter || !formatter) {
        return E_POINTER;
    }
    // The old buffer goes before the new one is built, so an Open that fails after this point
    // leaves a previously open session closed.
    buffer_.reset();
    // Text conversion and allocation can throw; the boundary turns that into a failed result,
    // which is handled below.
    const HRESULT created = ExceptionBoundary([&] {
        const std::string readTerminator = ToAnsi(readTermination_);
        const std::string writeTerminator = ToAnsi(writeTermination_);
        // The buffer gets this object as its transport, so its reads and writes arrive at the
        // derived class. Terminators are passed with their byte lengths.
        buffer_ = std::make_unique<CInstrBuffer>(static_cast<ILowLevelIo*>(this), reporter, readTerminator.data(),
                                                 static_cast<LONG>(readTerminator.size()), writeTerminator.data(),
                                                 static_cast<LONG>(writeTerminator.size()), allocator_);
        return S_OK;
    });
    if (FAILED(created)) {
        buffer_.reset();
        // Uses the argument, not reporter_, which at this point is still null or the one from an
        // earlier Open.
        return reporter->ReportOutOfMemory(kBufferCreationFailed);
    }
    // Stored only once the buffer exists. Thus a non-null buffer_ implies that all three pointers
    // are set, which is why later code uses them without a test after RequireOpen.
    poller_ = poller;
    reporter_ = reporter;
    formatter_ = formatter;
    return S_OK;
}

HRESULT CIoSession::Close()
{
    // The buffer goes first, so the session already counts as closed when the pointers are
    // cleared. Closing a closed session changes nothing and also returns S_OK.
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
    return resources::HResultOf(resources::MessageId::NotConnected);
}

HRESULT CIoSession::ReportNull(WStringView parameter)
{
    return reporter_ ? reporter_->ReportNullPointer(kCurrentMethod, parameter) : E_POINTER;
}

// Without a check, hr passes through unchanged, including success codes such as S_IO_MORE_DATA.
// With one, a success code is replaced by the result of the status poll.
HRESULT CIoSession::Checked(HRESULT hr, bool check) { return SUCCEEDED(hr) && check ? CheckInstrumentStatus() : hr; }

// ---- settings ---------------------------------------------------------------

void CIoSession::SetReadTermination(const WString& termination)
{
    readTermination_ = termination;
    if (buffer_) {
        const std::string bytes = ToAnsi(termination);
        (void)buffer_->SetReadTerminator(bytes.data(), static_cast<LONG>(bytes.size()));
    }
}

void CIoSession::SetWriteTermination(const WString& termination)
{
    writeTermination_ = termination;
    if (buffer_) {
        // A failure is reported by the buffer, which keeps its old terminator.
        const std::string bytes = ToAnsi(termination);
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
    // Must come first: buffer_ is null while the session is closed.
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
    // The scope needs a name: an unnamed temporary would restore the old time-out at once. This
    // one ends after Flush has produced the return value.
    IoTimeoutScope scope(*this, timeout);
    return buffer_->Flush(sendEnd);
}

HRESULT CIoSession::FlushRead(LONG timeout)
{
    KVX_RETURN_IF_FAILED(RequireOpen());
    IoTimeoutScope scope(*this, timeout);
    // Drops input that was received but not read; nothing is sent. VScanf calls this after its
    // read, VQueryfUnchecked before its write.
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
    // The result is held in a variable because va_end has to run in the function that called
    // va_start, after the last use of args.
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
    // Formatting and flush each install the time-out for themselves, so the status poll at the end
    // runs under the session's own time-out. A failure in either step returns without polling.
    KVX_RETURN_IF_FAILED(VPrintfUnchecked(format, args, timeout));
    KVX_RETURN_IF_FAILED(FlushWrite(true, timeout));
    return CheckInstrumentStatus();
}

HRESULT CIoSession::VPrintfUnchecked(const OLECHAR* format, va_list* args, LONG timeout)
{
    KVX_RETURN_IF_FAILED(RequireOpen());
    IoTimeoutScope scope(*this, timeout);
    // Neither flushes nor polls: ending the message with FlushWrite is left to the caller.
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
    // Checked here as well as in VScanf, because the scope below already talks to the transport.
    KVX_RETURN_IF_FAILED(RequireOpen());
    // Covers the read, the discard and the status poll together; VScanf gets IO_TIMEOUT_UNCHANGED
    // so that its own scopes do nothing.
    IoTimeoutScope scope(*this, timeout.value);
    va_list args;
    // va_start must name the last fixed parameter, which is timeout in this overload and not the
    // format.
    va_start(args, timeout);
    const HRESULT hr = VScanf(format, &args, IO_TIMEOUT_UNCHANGED);
    va_end(args);
    return hr;
}

HRESULT CIoSession::ScanfUnchecked(const OLECHAR* format, IoTimeout timeout, ...)
{
    va_list args;
    va_start(args, timeout);
    // There is no later step to cover, so the scope inside VScanfUnchecked is enough.
    const HRESULT hr = VScanfUnchecked(format, &args, timeout.value);
    va_end(args);
    return hr;
}

HRESULT CIoSession::VScanf(const OLECHAR* format, va_list* args, LONG timeout)
{
    KVX_RETURN_IF_FAILED(VScanfUnchecked(format, args, timeout));
    // Input the format did not consume is dropped, so the next read does not start with it. The
    // unchecked form leaves it in place.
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
    // Spans the whole query including the status poll, unlike VQueryf with a time-out of its own,
    // which polls after that time-out has been restored.
    IoTimeoutScope scope(*this, timeout.value);
    va_list args;
    va_start(args, timeout);
    const HRESULT hr = VQueryf(writeFormat, readFormat, &args, IO_TIMEOUT_UNCHANGED);
    va_end(args);
    return hr;
}

HRESULT CIoSession::QueryfUnchecked(const OLECHAR* writeFormat, const OLECHAR* readFormat, IoTimeout timeout, ...)
{
    va_list args;
    va_start(args, timeout);
    const HRESULT hr = VQueryfUnchecked(writeFormat, readFormat, &args, timeout.value);
    va_end(args);
    return hr;
}

HRESULT CIoSession::VQueryf(const OLECHAR* writeFormat, const OLECHAR* readFormat, va_list* args, LONG timeout)
{
    // Input left behind by the read format is not dropped here; the next query discards it before
    // it writes.
    KVX_RETURN_IF_FAILED(VQueryfUnchecked(writeFormat, readFormat, args, timeout));
    return CheckInstrumentStatus();
}

HRESULT CIoSession::VQueryfUnchecked(const OLECHAR* writeFormat, const OLECHAR* readFormat, va_list* args, LONG timeout)
{
    KVX_RETURN_IF_FAILED(RequireOpen());
    // One scope for all four steps, which therefore pass IO_TIMEOUT_UNCHANGED on.
    IoTimeoutScope scope(*this, timeout);
    // Old unread input goes before the command is written.
    KVX_RETURN_IF_FAILED(FlushRead(IO_TIMEOUT_UNCHANGED));
    KVX_RETURN_IF_FAILED(RunWriteEngine(writeFormat, args));
    // The command has to leave the buffer, with its end marked, before the read: otherwise the
    // instrument has nothing complete to answer.
    KVX_RETURN_IF_FAILED(FlushWrite(true, IO_TIMEOUT_UNCHANGED));
    // The same cursor: the read takes its destinations behind the values.
    return RunReadEngine(readFormat, args);
}

// ---- block headers and bodies ------------------------------------------------

HRESULT CIoSession::ReadBinaryBlockHeader(bool seekToBlock, LONG* byteCount)
{
    // Reads '#', one digit that tells how many length digits follow, then the length itself. For
    // "#3128" digitCount is 3, digits holds "128" and byteCount becomes 128. byteCount is not
    // written on any earlier return.
    BYTE b = 0;
    LONG actual = 0;
    HRESULT status = S_OK;
    // Clears actual so that an old count of 1 cannot pass for a new byte, and keeps the success
    // code, which tells whether the message goes on. The false argument matters: flushing to the
    // end would discard the payload.
    const auto readByte = [&] {
        actual = 0;
        return status = ReadBytesUnchecked(&b, 1, &actual, false, IO_TIMEOUT_UNCHANGED);
    };
    KVX_RETURN_IF_FAILED(readByte());
    // Stops at the first '#', at the end of the message or when no byte came. With "AB#15HELLO"
    // the bytes A and B are dropped; without seekToBlock the first byte must be the '#'.
    while (seekToBlock && actual == 1 && b != '#' && status == S_IO_MORE_DATA) {
        KVX_RETURN_IF_FAILED(readByte());
    }
    // END inside the header cuts it: nothing after it belongs to the block.
    if (actual != 1 || b != '#' || status != S_IO_MORE_DATA) {
        return reporter_->ReportUnexpectedResponse(kBlockHeaderNotFound);
    }
    KVX_RETURN_IF_FAILED(readByte());
    // The character '3' gives 3. A '0' is refused below because it announces no length digits, so
    // there would be no byte count to return.
    const LONG digitCount = b - '0';
    if (actual != 1 || !IsDecimalDigit(static_cast<char>(b)) || digitCount == 0 || status != S_IO_MORE_DATA) {
        return reporter_->ReportUnexpectedResponse(kBlockHeaderNotFound);
    }
    // digitCount is 1 to 9 here, so the digits fit and the last char stays zero.
    char digits[10] = {};
    status = ReadBytesUnchecked(reinterpret_cast<BYTE*>(digits), digitCount, &actual, false, IO_TIMEOUT_UNCHANGED);
    KVX_RETURN_IF_FAILED(status);
    LONG length = 0;
    if (actual < digitCount || !ParseBlockLength(digits, digitCount, length)) {
        return reporter_->ReportUnexpectedResponse(kBlockHeaderNotFound);
    }
    // A message that ended with its header holds none of the payload: the
    // body must not reach into the next message.
    *byteCount = status == S_IO_MORE_DATA ? length : 0;
    // The caller can tell from this code whether payload follows: any success other than
    // S_IO_MORE_DATA comes with a byteCount of 0.
    return status;
}

HRESULT CIoSession::WriteBlockElements(const BYTE* values, LONG count, size_t elementSize, bool sendEnd, LONG timeout)
{
    // A null pointer is refused even when count is 0, and before the session is checked.
    if (!values) {
        return ReportNull(OLESTR("pValues"));
    }
    KVX_RETURN_IF_FAILED(RequireOpen());
    // Must precede the conversion to unsigned, which would turn -1 into a huge element count.
    if (count < 0) {
        return E_INVALIDARG;
    }
    // Computed in 64 bits, since a large LONG count times 8 does not fit in 32.
    const uint64_t total = static_cast<uint64_t>(count) * elementSize;
    std::string header;
    // Blocks of 10^9 bytes or more fail here, before anything is sent, so the casts of total to
    // LONG below cannot overflow.
    KVX_RETURN_IF_FAILED(DefiniteBlockHeader(total, header));
    IoTimeoutScope scope(*this, timeout);
    // The header of an empty block ends the message when asked to.
    KVX_RETURN_IF_FAILED(WriteBytesUnchecked(reinterpret_cast<const BYTE*>(header.data()),
                                             static_cast<LONG>(header.size()), nullptr, sendEnd && total == 0,
                                             IO_TIMEOUT_UNCHANGED));
    if (total == 0) {
        return S_OK;
    }
    // Counts payload bytes only; the header is not part of either number.
    const auto shortWrite = [&](uint64_t sent) {
        const std::string detail = "Binary block write only successfully sent " + std::to_string(sent) + " of " +
                                   std::to_string(total) + " data bytes to the device.";
        return reporter_->ReportIoError(ToWide(detail));
    };
    // Elements lie in memory least significant byte first, so they can go out as they are, in one
    // write, unless the instrument wants the opposite order. Single bytes have no order to change.
    if (!GetInstrumentBigEndian() || elementSize == 1) {
        LONG sent = 0;
        const HRESULT hr = WriteBytesUnchecked(values, static_cast<LONG>(total), &sent, sendEnd, IO_TIMEOUT_UNCHANGED);
        // A success code with too few bytes sent must not pass as success, so it falls through to
        // the report.
        if (FAILED(hr) || static_cast<uint64_t>(sent) >= total) {
            return hr;
        }
        return shortWrite(static_cast<uint64_t>(sent));
    }
    // Reversed elements, a chunk at a time; the last chunk ends the message.
    BYTE chunk[4096];
    // Rounds down to whole elements so that none is split between chunks: 8-byte elements give 512
    // * 8 = 4096, 12-byte ones would give 341 * 12 = 4092.
    const uint64_t perChunk = sizeof chunk / elementSize * elementSize;
    HRESULT hr = S_OK;
    for (uint64_t done = 0; done < total;) {
        // A payload of 10000 bytes of doubles goes out as 4096, 4096 and 1808 bytes. Only for the
        // third does done + bytes reach total, so only that write may end the message.
        const uint64_t bytes = std::min<uint64_t>(perChunk, total - done);
        // Reverses into the local chunk; the caller's array stays untouched.
        ReverseElements(values + done, static_cast<size_t>(bytes), elementSize, chunk);
        LONG sent = 0;
        const bool last = done + bytes == total;
        hr = WriteBytesUnchecked(chunk, static_cast<LONG>(bytes), &sent, sendEnd && last, IO_TIMEOUT_UNCHANGED);
        if (FAILED(hr)) {
            return hr;
        }
        // With 4096 bytes done and 10 of the next chunk sent, 4-byte elements give 10 / 4 * 4 = 8,
        // so 4104 bytes are reported.
        if (static_cast<uint64_t>(sent) < bytes) {
            // The elements sent completely before the one sent in part.
            return shortWrite(done + static_cast<uint64_t>(sent) / elementSize * elementSize);
        }
        done += bytes;
    }
    // The success code of the last chunk; total is above 0 here, so the loop ran at least once.
    return hr;
}


// ---- status-checked transport forms -----------------------------------------

template <class Op>
HRESULT CIoSession::CheckedTransport(Op op)
{
    // The open check comes before op so that a closed session never reaches the transport. A
    // failed op returns its own error without a poll; after a success the poll's result replaces
    // op's code, so S_IO_MORE_DATA from a read does not reach the caller.
    KVX_RETURN_IF_FAILED(RequireOpen());
    KVX_RETURN_IF_FAILED(op());
    return CheckInstrumentStatus();
}

HRESULT CIoSession::ReadToFileChecked(const OLECHAR* fileName, LONG count, LONG timeout)
{
    // Capturing by reference is fine because CheckedTransport runs the lambda before it returns.
    return CheckedTransport([&] { return ReadToFile(fileName, count, timeout); });
}

HRESULT CIoSession::ReadChecked(BYTE* buffer, LONG count, LONG* actual, LONG timeout)
{
    // The poll follows the transfer, so a failed result may come with data already in buffer and a
    // count in actual.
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
    // The write forms go straight to the transport without flushing buffer_. Formatted output
    // still waiting there needs a FlushWrite first if it is to be sent ahead of this data.
    return CheckedTransport([&] { return WriteFromFile(fileName, count, sent, timeout); });
}

HRESULT CIoSession::WriteChecked(const BYTE* buffer, LONG count, LONG* sent, LONG timeout)
{
    // An error from the status poll does not mean that nothing was sent: the bytes have left by
    // then, and repeating the call would send them again.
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
