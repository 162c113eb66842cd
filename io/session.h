// CIoSession: the formatted-I/O session over a concrete session's byte
// transport, with its instrument buffer, and the time-out scope that every
// operation with a time-out argument runs under.
#pragma once

#include <cstdarg>
#include <memory>

#include "io/instr_buffer.h"
#include "interfaces/io_session.h"
#include "platform/text.h"
#include "platform/types.h"

namespace kvx {

// The time-out rule. A time-out of IO_TIMEOUT_UNCHANGED or lower keeps the
// session's time-out. Any other value is installed with SetTimeout for the
// scope's lifetime, but only when GetTimeout gave the current value (it
// succeeded and wrote one); that value is restored when the scope ends, on
// every path.
class IoTimeoutScope {
public:
    IoTimeoutScope(IIoSession& session, LONG timeout);
    ~IoTimeoutScope();
    IoTimeoutScope(const IoTimeoutScope&) = delete;
    IoTimeoutScope& operator=(const IoTimeoutScope&) = delete;

private:
    IIoSession& session_;
    LONG saved_ = IO_TIMEOUT_UNCHANGED;
};

// The typed, list and block transfers whose bodies are not built yet: each
// answers E_NOTIMPL. Move an operation out of this list when it is built.
#define KVX_IO_PENDING_OPERATIONS(X) \
    X(QueryString, (const WString&, BSTR*, LONG)) \
    X(QueryString, (const WString&, WString*, LONG)) \
    X(QueryStringUnchecked, (const WString&, BSTR*, LONG)) \
    X(QueryStringUnchecked, (const WString&, WString*, LONG)) \
    X(QueryNumber, (const WString&, BYTE*, bool, LONG)) \
    X(QueryNumber, (const WString&, SHORT*, bool, LONG)) \
    X(QueryNumber, (const WString&, LONG*, bool, LONG)) \
    X(QueryNumber, (const WString&, float*, bool, LONG)) \
    X(QueryNumber, (const WString&, double*, bool, LONG)) \
    X(QueryNumberUnchecked, (const WString&, BYTE*, bool, LONG)) \
    X(QueryNumberUnchecked, (const WString&, SHORT*, bool, LONG)) \
    X(QueryNumberUnchecked, (const WString&, LONG*, bool, LONG)) \
    X(QueryNumberUnchecked, (const WString&, float*, bool, LONG)) \
    X(QueryNumberUnchecked, (const WString&, double*, bool, LONG)) \
    X(QueryList, (const WString&, SAFEARRAY**, IoElementType, const WString&, LONG)) \
    X(QueryList, (const WString&, BSTR*, LONG, LONG*, const WString&, LONG)) \
    X(QueryList, (const WString&, BYTE*, LONG, LONG*, const WString&, LONG)) \
    X(QueryList, (const WString&, SHORT*, LONG, LONG*, const WString&, LONG)) \
    X(QueryList, (const WString&, LONG*, LONG, LONG*, const WString&, LONG)) \
    X(QueryList, (const WString&, float*, LONG, LONG*, const WString&, LONG)) \
    X(QueryList, (const WString&, double*, LONG, LONG*, const WString&, LONG)) \
    X(QueryListUnchecked, (const WString&, SAFEARRAY**, IoElementType, const WString&, LONG)) \
    X(QueryListUnchecked, (const WString&, BSTR*, LONG, LONG*, const WString&, LONG)) \
    X(QueryListUnchecked, (const WString&, BYTE*, LONG, LONG*, const WString&, LONG)) \
    X(QueryListUnchecked, (const WString&, SHORT*, LONG, LONG*, const WString&, LONG)) \
    X(QueryListUnchecked, (const WString&, LONG*, LONG, LONG*, const WString&, LONG)) \
    X(QueryListUnchecked, (const WString&, float*, LONG, LONG*, const WString&, LONG)) \
    X(QueryListUnchecked, (const WString&, double*, LONG, LONG*, const WString&, LONG)) \
    X(WriteBytes, (SAFEARRAY*, LONG, LONG*, bool, LONG)) \
    X(WriteBytes, (const BYTE*, LONG, LONG*, bool, LONG)) \
    X(WriteByte, (BYTE, bool, LONG)) \
    X(WriteBytesUnchecked, (SAFEARRAY*, LONG, LONG*, bool, LONG)) \
    X(WriteByteUnchecked, (BYTE, bool, LONG)) \
    X(WriteString, (const OLECHAR*, bool, LONG)) \
    X(WriteString, (BSTR, bool, LONG)) \
    X(WriteString, (const WString&, bool, LONG)) \
    X(WriteStringUnchecked, (const OLECHAR*, bool, LONG)) \
    X(WriteStringUnchecked, (BSTR, bool, LONG)) \
    X(WriteStringUnchecked, (const WString&, bool, LONG)) \
    X(WriteCommandNumber, (const WString&, BYTE, bool, LONG)) \
    X(WriteCommandNumber, (const WString&, SHORT, bool, LONG)) \
    X(WriteCommandNumber, (const WString&, LONG, bool, LONG)) \
    X(WriteCommandNumber, (const WString&, float, bool, LONG)) \
    X(WriteCommandNumber, (const WString&, double, bool, LONG)) \
    X(WriteNumber, (BYTE, bool, LONG)) \
    X(WriteNumber, (SHORT, bool, LONG)) \
    X(WriteNumber, (LONG, bool, LONG)) \
    X(WriteNumber, (float, bool, LONG)) \
    X(WriteNumber, (double, bool, LONG)) \
    X(WriteCommandNumberUnchecked, (const WString&, BYTE, bool, LONG)) \
    X(WriteCommandNumberUnchecked, (const WString&, SHORT, bool, LONG)) \
    X(WriteCommandNumberUnchecked, (const WString&, LONG, bool, LONG)) \
    X(WriteCommandNumberUnchecked, (const WString&, float, bool, LONG)) \
    X(WriteCommandNumberUnchecked, (const WString&, double, bool, LONG)) \
    X(WriteNumberUnchecked, (BYTE, bool, LONG)) \
    X(WriteNumberUnchecked, (SHORT, bool, LONG)) \
    X(WriteNumberUnchecked, (LONG, bool, LONG)) \
    X(WriteNumberUnchecked, (float, bool, LONG)) \
    X(WriteNumberUnchecked, (double, bool, LONG)) \
    X(WriteCommandList, (const WString&, SAFEARRAY*, const WString&, bool, LONG)) \
    X(WriteCommandList, (const WString&, const BYTE*, LONG, const WString&, bool, LONG)) \
    X(WriteCommandList, (const WString&, const SHORT*, LONG, const WString&, bool, LONG)) \
    X(WriteCommandList, (const WString&, const LONG*, LONG, const WString&, bool, LONG)) \
    X(WriteCommandList, (const WString&, const float*, LONG, const WString&, bool, LONG)) \
    X(WriteCommandList, (const WString&, const double*, LONG, const WString&, bool, LONG)) \
    X(WriteList, (SAFEARRAY*, const WString&, bool, LONG)) \
    X(WriteList, (const BYTE*, LONG, const WString&, bool, LONG)) \
    X(WriteList, (const SHORT*, LONG, const WString&, bool, LONG)) \
    X(WriteList, (const LONG*, LONG, const WString&, bool, LONG)) \
    X(WriteList, (const float*, LONG, const WString&, bool, LONG)) \
    X(WriteList, (const double*, LONG, const WString&, bool, LONG)) \
    X(WriteCommandListUnchecked, (const WString&, SAFEARRAY*, const WString&, bool, LONG)) \
    X(WriteCommandListUnchecked, (const WString&, const BYTE*, LONG, const WString&, bool, LONG)) \
    X(WriteCommandListUnchecked, (const WString&, const SHORT*, LONG, const WString&, bool, LONG)) \
    X(WriteCommandListUnchecked, (const WString&, const LONG*, LONG, const WString&, bool, LONG)) \
    X(WriteCommandListUnchecked, (const WString&, const float*, LONG, const WString&, bool, LONG)) \
    X(WriteCommandListUnchecked, (const WString&, const double*, LONG, const WString&, bool, LONG)) \
    X(WriteListUnchecked, (SAFEARRAY*, const WString&, bool, LONG)) \
    X(WriteListUnchecked, (const BYTE*, LONG, const WString&, bool, LONG)) \
    X(WriteListUnchecked, (const SHORT*, LONG, const WString&, bool, LONG)) \
    X(WriteListUnchecked, (const LONG*, LONG, const WString&, bool, LONG)) \
    X(WriteListUnchecked, (const float*, LONG, const WString&, bool, LONG)) \
    X(WriteListUnchecked, (const double*, LONG, const WString&, bool, LONG)) \
    X(WriteCommandBinaryBlock, (const WString&, SAFEARRAY*, bool, LONG)) \
    X(WriteCommandBinaryBlock, (const WString&, const BYTE*, LONG, bool, LONG)) \
    X(WriteCommandBinaryBlock, (const WString&, const SHORT*, LONG, bool, LONG)) \
    X(WriteCommandBinaryBlock, (const WString&, const LONG*, LONG, bool, LONG)) \
    X(WriteCommandBinaryBlock, (const WString&, const float*, LONG, bool, LONG)) \
    X(WriteCommandBinaryBlock, (const WString&, const double*, LONG, bool, LONG)) \
    X(WriteBinaryBlock, (SAFEARRAY*, bool, LONG)) \
    X(WriteBinaryBlock, (const BYTE*, LONG, bool, LONG)) \
    X(WriteBinaryBlock, (const SHORT*, LONG, bool, LONG)) \
    X(WriteBinaryBlock, (const LONG*, LONG, bool, LONG)) \
    X(WriteBinaryBlock, (const float*, LONG, bool, LONG)) \
    X(WriteBinaryBlock, (const double*, LONG, bool, LONG)) \
    X(WriteCommandBinaryBlockUnchecked, (const WString&, SAFEARRAY*, bool, LONG)) \
    X(WriteCommandBinaryBlockUnchecked, (const WString&, const BYTE*, LONG, bool, LONG)) \
    X(WriteCommandBinaryBlockUnchecked, (const WString&, const SHORT*, LONG, bool, LONG)) \
    X(WriteCommandBinaryBlockUnchecked, (const WString&, const LONG*, LONG, bool, LONG)) \
    X(WriteCommandBinaryBlockUnchecked, (const WString&, const float*, LONG, bool, LONG)) \
    X(WriteCommandBinaryBlockUnchecked, (const WString&, const double*, LONG, bool, LONG)) \
    X(WriteBinaryBlockUnchecked, (SAFEARRAY*, bool, LONG)) \
    X(ReadBytes, (SAFEARRAY**, LONG, bool, LONG)) \
    X(ReadBytes, (BYTE*, LONG, LONG*, bool, LONG)) \
    X(ReadByte, (BYTE*, LONG)) \
    X(ReadBytesUnchecked, (SAFEARRAY**, LONG, bool, LONG)) \
    X(ReadString, (BSTR*, LONG)) \
    X(ReadString, (WString*, LONG)) \
    X(ReadStringUnchecked, (BSTR*, LONG)) \
    X(ReadStringUnchecked, (WString*, LONG)) \
    X(ReadNumber, (BYTE*, bool, LONG)) \
    X(ReadNumber, (SHORT*, bool, LONG)) \
    X(ReadNumber, (LONG*, bool, LONG)) \
    X(ReadNumber, (float*, bool, LONG)) \
    X(ReadNumber, (double*, bool, LONG)) \
    X(ReadNumberUnchecked, (BYTE*, bool, LONG)) \
    X(ReadNumberUnchecked, (SHORT*, bool, LONG)) \
    X(ReadNumberUnchecked, (LONG*, bool, LONG)) \
    X(ReadNumberUnchecked, (float*, bool, LONG)) \
    X(ReadNumberUnchecked, (double*, bool, LONG)) \
    X(ReadList, (SAFEARRAY**, IoElementType, const WString&, LONG)) \
    X(ReadList, (BSTR*, LONG, LONG*, const WString&, LONG)) \
    X(ReadList, (BYTE*, LONG, LONG*, const WString&, LONG)) \
    X(ReadList, (SHORT*, LONG, LONG*, const WString&, LONG)) \
    X(ReadList, (LONG*, LONG, LONG*, const WString&, LONG)) \
    X(ReadList, (float*, LONG, LONG*, const WString&, LONG)) \
    X(ReadList, (double*, LONG, LONG*, const WString&, LONG)) \
    X(ReadListUnchecked, (SAFEARRAY**, IoElementType, const WString&, LONG)) \
    X(ReadListUnchecked, (BYTE*, LONG, LONG*, const WString&, LONG)) \
    X(ReadListUnchecked, (SHORT*, LONG, LONG*, const WString&, LONG)) \
    X(ReadListUnchecked, (LONG*, LONG, LONG*, const WString&, LONG)) \
    X(ReadListUnchecked, (float*, LONG, LONG*, const WString&, LONG)) \
    X(ReadListUnchecked, (double*, LONG, LONG*, const WString&, LONG)) \
    X(ReadBinaryBlock, (SAFEARRAY**, IoElementType, bool, bool, LONG)) \
    X(ReadBinaryBlock, (BYTE*, LONG, LONG*, bool, bool, LONG)) \
    X(ReadBinaryBlock, (SHORT*, LONG, LONG*, bool, bool, LONG)) \
    X(ReadBinaryBlock, (LONG*, LONG, LONG*, bool, bool, LONG)) \
    X(ReadBinaryBlock, (float*, LONG, LONG*, bool, bool, LONG)) \
    X(ReadBinaryBlock, (double*, LONG, LONG*, bool, bool, LONG))

// The session class. A concrete session supplies the transport (the twelve
// plain ILowLevelIo operations), the time-out pair, ReadStatusByte,
// DeviceClear and the session controls without a role here.
class CIoSession : public virtual IIoSession, public ILowLevelIo {
public:
    CIoSession();
    virtual ~CIoSession();
    CIoSession(const CIoSession&) = delete;
    CIoSession& operator=(const CIoSession&) = delete;

    // Kept in the operation table; always 0.
    virtual LONG Reserved() { return 0; }

    // Creates a new buffer (dropping the old one with its pending output and
    // unread input) and keeps the three interfaces, which must outlive the
    // session. E_POINTER, with nothing changed, when one of them is null.
    HRESULT Open(const WString& resourceName, IInstrErrorPoller* poller, IErrorReporter* reporter,
                 IEnumFormatter* formatter) override;
    // Deletes the buffer and forgets the poller and the formatter. The
    // reporter stays for the not-connected reports of the closed session.
    HRESULT Close() override;

    // The terminations work while closed; they reach the buffer now or at
    // the next Open.
    WString GetReadTermination() override { return readTermination_; }
    void SetReadTermination(const WString& termination) override;
    WString GetWriteTermination() override { return writeTermination_; }
    void SetWriteTermination(const WString& termination) override;
    // While closed: true (the value every Open starts with); the setter does
    // nothing.
    bool GetInstrumentBigEndian() override;
    void SetInstrumentBigEndian(bool bigEndian) override;

    HRESULT SetBufferSize(LONG which, LONG size) override;
    HRESULT GetReadBufferSize(LONG* size) override;
    HRESULT GetWriteBufferSize(LONG* size) override;
    HRESULT FlushWrite(bool sendEnd, LONG timeout) override;
    HRESULT FlushRead(LONG timeout) override;
    HRESULT CheckInstrumentStatus() override;

    HRESULT Printf(const OLECHAR* format, ...) override;
    HRESULT PrintfUnchecked(const OLECHAR* format, ...) override;
    HRESULT VPrintf(const OLECHAR* format, va_list* args, LONG timeout) override;
    HRESULT VPrintfUnchecked(const OLECHAR* format, va_list* args, LONG timeout) override;
    HRESULT Scanf(const OLECHAR* format, ...) override;
    HRESULT ScanfUnchecked(const OLECHAR* format, ...) override;
    HRESULT Scanf(const OLECHAR* format, IoTimeout timeout, ...) override;
    HRESULT ScanfUnchecked(const OLECHAR* format, IoTimeout timeout, ...) override;
    HRESULT VScanf(const OLECHAR* format, va_list* args, LONG timeout) override;
    HRESULT VScanfUnchecked(const OLECHAR* format, va_list* args, LONG timeout) override;
    HRESULT Queryf(const OLECHAR* writeFormat, const OLECHAR* readFormat, ...) override;
    HRESULT QueryfUnchecked(const OLECHAR* writeFormat, const OLECHAR* readFormat, ...) override;
    HRESULT Queryf(const OLECHAR* writeFormat, const OLECHAR* readFormat, IoTimeout timeout, ...) override;
    HRESULT QueryfUnchecked(const OLECHAR* writeFormat, const OLECHAR* readFormat, IoTimeout timeout,
                            ...) override;
    HRESULT VQueryf(const OLECHAR* writeFormat, const OLECHAR* readFormat, va_list* args,
                    LONG timeout) override;
    HRESULT VQueryfUnchecked(const OLECHAR* writeFormat, const OLECHAR* readFormat, va_list* args,
                             LONG timeout) override;

    // Byte reads through the buffer; the block reads take their header
    // with them.
    HRESULT ReadBytesUnchecked(BYTE* data, LONG count, LONG* actual, bool flushToEnd, LONG timeout) override;
    HRESULT ReadByteUnchecked(BYTE* value, LONG timeout) override;
    // The string list: tokens up to the separators, one BSTR each; empty
    // tokens are skipped. A negative count is refused with E_INVALIDARG.
    HRESULT ReadListUnchecked(BSTR* values, LONG count, LONG* actual, const WString& separators,
                              LONG timeout) override;
    HRESULT ReadBinaryBlockUnchecked(SAFEARRAY** values, IoElementType type, bool seekToBlock, bool flushToEnd,
                                     LONG timeout) override;
    HRESULT ReadBinaryBlockUnchecked(BYTE* values, LONG count, LONG* actual, bool seekToBlock, bool flushToEnd,
                                     LONG timeout) override;
    HRESULT ReadBinaryBlockUnchecked(SHORT* values, LONG count, LONG* actual, bool seekToBlock, bool flushToEnd,
                                     LONG timeout) override;
    HRESULT ReadBinaryBlockUnchecked(LONG* values, LONG count, LONG* actual, bool seekToBlock, bool flushToEnd,
                                     LONG timeout) override;
    HRESULT ReadBinaryBlockUnchecked(float* values, LONG count, LONG* actual, bool seekToBlock, bool flushToEnd,
                                     LONG timeout) override;
    HRESULT ReadBinaryBlockUnchecked(double* values, LONG count, LONG* actual, bool seekToBlock, bool flushToEnd,
                                     LONG timeout) override;

    // Bytes through the buffer, without a format.
    HRESULT WriteBytesUnchecked(const BYTE* data, LONG count, LONG* sent, bool sendEnd, LONG timeout) override;

    // IEEE 488.2 definite-length blocks of the elements, each element most
    // significant byte first while the instrument is big-endian. The message
    // ends after the block when sendEnd asks for it, also after the header of
    // an empty block. E_INVALIDARG for a negative count or a block of 10^9
    // bytes or more; a short data write is reported as an I/O error.
    HRESULT WriteBinaryBlockUnchecked(const BYTE* values, LONG count, bool sendEnd, LONG timeout) override;
    HRESULT WriteBinaryBlockUnchecked(const SHORT* values, LONG count, bool sendEnd, LONG timeout) override;
    HRESULT WriteBinaryBlockUnchecked(const LONG* values, LONG count, bool sendEnd, LONG timeout) override;
    HRESULT WriteBinaryBlockUnchecked(const float* values, LONG count, bool sendEnd, LONG timeout) override;
    HRESULT WriteBinaryBlockUnchecked(const double* values, LONG count, bool sendEnd, LONG timeout) override;

#define KVX_IO_DEFINE_PENDING(name, params) \
    HRESULT name params override { return E_NOTIMPL; }
    KVX_IO_PENDING_OPERATIONS(KVX_IO_DEFINE_PENDING)
#undef KVX_IO_DEFINE_PENDING

    // The status-checked transport forms: the not-connected rule, the
    // transport operation, then CheckInstrumentStatus after a success.
    HRESULT ReadToFileChecked(const OLECHAR* fileName, LONG count, LONG timeout) override;
    HRESULT ReadChecked(BYTE* buffer, LONG count, LONG* actual, LONG timeout) override;
    HRESULT ReadToBstrChecked(BSTR* text, LONG maxCount, LONG timeout) override;
    HRESULT ReadToTextChecked(char* text, LONG maxCount, LONG timeout) override;
    HRESULT WriteFromFileChecked(const OLECHAR* fileName, LONG count, LONG* sent, LONG timeout) override;
    HRESULT WriteChecked(const BYTE* buffer, LONG count, LONG* sent, LONG timeout) override;
    HRESULT WriteBstrChecked(BSTR text, LONG* sent, LONG timeout) override;
    HRESULT WriteTextChecked(const char* text, LONG* sent, LONG timeout) override;

protected:
    // The not-connected rule: S_OK while open, else message 12 through the
    // reporter (its HRESULT alone when the session never had one).
    HRESULT RequireOpen();

    CInstrBuffer* Buffer() const { return buffer_.get(); }
    IErrorReporter* Reporter() const { return reporter_; }
    IEnumFormatter* Formatter() const { return formatter_; }
    IInstrErrorPoller* Poller() const { return poller_; }
    // The allocator of the buffers that later Opens create (null: the heap).
    void SetBlockAllocator(IBlockAllocator* allocator) { allocator_ = allocator; }

private:
    template <class Op>
    HRESULT CheckedTransport(Op op);
    HRESULT WriteBlockElements(const BYTE* values, LONG count, size_t elementSize, bool sendEnd, LONG timeout);
    HRESULT RunWriteEngine(const OLECHAR* format, va_list* args);
    HRESULT RunReadEngine(const OLECHAR* format, va_list* args);
    // The header of a definite-length block: byteCount receives its length.
    // seekToBlock drops the bytes before the '#'. A missing or cut header
    // is reported as an unexpected response.
    HRESULT ReadBinaryBlockHeader(bool seekToBlock, LONG* byteCount);
    template <class T>
    HRESULT ReadBlockInto(T* values, LONG count, LONG* actual, bool seekToBlock, bool flushToEnd, LONG timeout);

    IInstrErrorPoller* poller_ = nullptr;
    IErrorReporter* reporter_ = nullptr;
    IEnumFormatter* formatter_ = nullptr;
    std::unique_ptr<CInstrBuffer> buffer_;
    WString readTermination_;
    WString writeTermination_;
    IBlockAllocator* allocator_ = nullptr;
};

}  // namespace kvx
