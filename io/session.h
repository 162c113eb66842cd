// CIoSession: the formatted-I/O session over a concrete session's byte
// transport, with its instrument buffer, and the time-out scope that every
// operation with a time-out argument runs under.
#pragma once

#include <cstdarg>
#include <memory>
#include <string>
#include <vector>

#include "io/instr_buffer.h"
#include "interfaces/io_session.h"
#include "platform/owners.h"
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

// The element types of the typed number, list and block operations.
#define KVX_IO_NUMBER_TYPES(X) X(BYTE) X(SHORT) X(LONG) X(float) X(double)

// The operations that exist once per element type T, as the session class
// declares them.
#define KVX_IO_DECLARE_TYPED_OPERATIONS(T) \
    HRESULT QueryNumber(const WString& command, T* value, bool flushToEnd, LONG timeout) override; \
    HRESULT QueryNumberUnchecked(const WString& command, T* value, bool flushToEnd, LONG timeout) override; \
    HRESULT QueryList(const WString& command, T* values, LONG count, LONG* actual, const WString& separators, \
                      LONG timeout) override; \
    HRESULT QueryListUnchecked(const WString& command, T* values, LONG count, LONG* actual, const WString& separators, \
                               LONG timeout) override; \
    HRESULT WriteCommandNumber(const WString& command, T value, bool sendEnd, LONG timeout) override; \
    HRESULT WriteNumber(T value, bool sendEnd, LONG timeout) override; \
    HRESULT WriteCommandNumberUnchecked(const WString& command, T value, bool sendEnd, LONG timeout) override; \
    HRESULT WriteNumberUnchecked(T value, bool sendEnd, LONG timeout) override; \
    HRESULT WriteCommandList(const WString& command, const T* values, LONG count, const WString& separator, \
                             bool sendEnd, LONG timeout) override; \
    HRESULT WriteList(const T* values, LONG count, const WString& separator, bool sendEnd, LONG timeout) override; \
    HRESULT WriteCommandListUnchecked(const WString& command, const T* values, LONG count, const WString& separator, \
                                      bool sendEnd, LONG timeout) override; \
    HRESULT WriteListUnchecked(const T* values, LONG count, const WString& separator, bool sendEnd, LONG timeout) \
        override; \
    HRESULT WriteCommandBinaryBlock(const WString& command, const T* values, LONG count, bool sendEnd, LONG timeout) \
        override; \
    HRESULT WriteBinaryBlock(const T* values, LONG count, bool sendEnd, LONG timeout) override; \
    HRESULT WriteCommandBinaryBlockUnchecked(const WString& command, const T* values, LONG count, bool sendEnd, \
                                             LONG timeout) override; \
    HRESULT WriteBinaryBlockUnchecked(const T* values, LONG count, bool sendEnd, LONG timeout) override; \
    HRESULT ReadNumber(T* value, bool flushToEnd, LONG timeout) override; \
    HRESULT ReadNumberUnchecked(T* value, bool flushToEnd, LONG timeout) override; \
    HRESULT ReadList(T* values, LONG count, LONG* actual, const WString& separators, LONG timeout) override; \
    HRESULT ReadListUnchecked(T* values, LONG count, LONG* actual, const WString& separators, LONG timeout) override; \
    HRESULT ReadBinaryBlock(T* values, LONG count, LONG* actual, bool seekToBlock, bool flushToEnd, LONG timeout) \
        override; \
    HRESULT ReadBinaryBlockUnchecked(T* values, LONG count, LONG* actual, bool seekToBlock, bool flushToEnd, \
                                     LONG timeout) override;

// An element type of the list and block transfers: how IoElementType and the
// SAFEARRAY type name it, its size, and how many elements a list read into a
// new SAFEARRAY takes at a time (4096 bytes of them).
struct IoElementInfo {
    IoElementType type;
    VARTYPE vt;
    LONG size;
    LONG chunk;
};
inline constexpr IoElementInfo kIoElements[] = {
    {IoElementByte, VT_UI1, 1, 4096}, {IoElementShort, VT_I2, 2, 2048}, {IoElementLong, VT_I4, 4, 1024},
    {IoElementFloat, VT_R4, 4, 1024}, {IoElementDouble, VT_R8, 8, 512}, {IoElementBstr, VT_BSTR, 0, 1024},
};
// The entry of an element type; null for a value that names none.
const IoElementInfo* FindIoElement(IoElementType type);
const IoElementInfo* FindIoElement(VARTYPE vt);

// The session class. A concrete session supplies the transport (the twelve
// plain ILowLevelIo operations), the time-out pair, ReadStatusByte,
// DeviceClear and the session controls without a role here.
//
// No exception leaves a session operation, although the driver calls them
// inside its entry points: its callers undo their own state after a failed
// call (ErrorQuery puts the status poll back, the status poll clears the
// device), and a read that fails still counts what it stored and flushes.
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
    HRESULT QueryfUnchecked(const OLECHAR* writeFormat, const OLECHAR* readFormat, IoTimeout timeout, ...) override;
    HRESULT VQueryf(const OLECHAR* writeFormat, const OLECHAR* readFormat, va_list* args, LONG timeout) override;
    HRESULT VQueryfUnchecked(const OLECHAR* writeFormat, const OLECHAR* readFormat, va_list* args,
                             LONG timeout) override;

    // The typed reads, writes and queries, the list transfers and the binary
    // blocks. Null pointers of values, texts, arrays and counts are refused
    // with message 22 before anything moves (a null BSTR is the empty text);
    // SAFEARRAY results are out parameters, null until the read succeeded.
    // Reals are written as "%f" texts that read back as the same value (see
    // AppendTypedNumber). Lists end at their count, at the end of the
    // message or at a character that is no separator; whatever else the
    // message holds is discarded after the list, also after a failure (the
    // elements stored are counted then too). Multi-byte block elements travel
    // most significant byte first while the instrument is big-endian; a
    // block write ends the message when asked to, also after the header of
    // an empty block, and refuses a negative count or a block of 10^9 bytes
    // or more with E_INVALIDARG.
    KVX_IO_NUMBER_TYPES(KVX_IO_DECLARE_TYPED_OPERATIONS)

    HRESULT QueryString(const WString& command, BSTR* response, LONG timeout) override;
    HRESULT QueryString(const WString& command, WString* response, LONG timeout) override;
    HRESULT QueryStringUnchecked(const WString& command, BSTR* response, LONG timeout) override;
    HRESULT QueryStringUnchecked(const WString& command, WString* response, LONG timeout) override;
    HRESULT QueryList(const WString& command, SAFEARRAY** values, IoElementType type, const WString& separators,
                      LONG timeout) override;
    HRESULT QueryList(const WString& command, BSTR* values, LONG count, LONG* actual, const WString& separators,
                      LONG timeout) override;
    HRESULT QueryListUnchecked(const WString& command, SAFEARRAY** values, IoElementType type,
                               const WString& separators, LONG timeout) override;
    HRESULT QueryListUnchecked(const WString& command, BSTR* values, LONG count, LONG* actual,
                               const WString& separators, LONG timeout) override;

    HRESULT WriteBytes(SAFEARRAY* data, LONG count, LONG* sent, bool sendEnd, LONG timeout) override;
    HRESULT WriteBytes(const BYTE* data, LONG count, LONG* sent, bool sendEnd, LONG timeout) override;
    HRESULT WriteByte(BYTE value, bool sendEnd, LONG timeout) override;
    HRESULT WriteBytesUnchecked(SAFEARRAY* data, LONG count, LONG* sent, bool sendEnd, LONG timeout) override;
    HRESULT WriteBytesUnchecked(const BYTE* data, LONG count, LONG* sent, bool sendEnd, LONG timeout) override;
    HRESULT WriteByteUnchecked(BYTE value, bool sendEnd, LONG timeout) override;

    HRESULT WriteString(const OLECHAR* text, bool sendEnd, LONG timeout) override;
    HRESULT WriteString(BSTR text, bool sendEnd, LONG timeout) override;
    HRESULT WriteString(const WString& text, bool sendEnd, LONG timeout) override;
    HRESULT WriteStringUnchecked(const OLECHAR* text, bool sendEnd, LONG timeout) override;
    HRESULT WriteStringUnchecked(BSTR text, bool sendEnd, LONG timeout) override;
    HRESULT WriteStringUnchecked(const WString& text, bool sendEnd, LONG timeout) override;

    HRESULT WriteCommandList(const WString& command, SAFEARRAY* values, const WString& separator, bool sendEnd,
                             LONG timeout) override;
    HRESULT WriteList(SAFEARRAY* values, const WString& separator, bool sendEnd, LONG timeout) override;
    HRESULT WriteCommandListUnchecked(const WString& command, SAFEARRAY* values, const WString& separator, bool sendEnd,
                                      LONG timeout) override;
    HRESULT WriteListUnchecked(SAFEARRAY* values, const WString& separator, bool sendEnd, LONG timeout) override;
    HRESULT WriteCommandBinaryBlock(const WString& command, SAFEARRAY* values, bool sendEnd, LONG timeout) override;
    HRESULT WriteBinaryBlock(SAFEARRAY* values, bool sendEnd, LONG timeout) override;
    HRESULT WriteCommandBinaryBlockUnchecked(const WString& command, SAFEARRAY* values, bool sendEnd,
                                             LONG timeout) override;
    HRESULT WriteBinaryBlockUnchecked(SAFEARRAY* values, bool sendEnd, LONG timeout) override;

    HRESULT ReadBytes(SAFEARRAY** data, LONG count, bool flushToEnd, LONG timeout) override;
    HRESULT ReadBytes(BYTE* data, LONG count, LONG* actual, bool flushToEnd, LONG timeout) override;
    HRESULT ReadByte(BYTE* value, LONG timeout) override;
    HRESULT ReadBytesUnchecked(SAFEARRAY** data, LONG count, bool flushToEnd, LONG timeout) override;
    HRESULT ReadBytesUnchecked(BYTE* data, LONG count, LONG* actual, bool flushToEnd, LONG timeout) override;
    HRESULT ReadByteUnchecked(BYTE* value, LONG timeout) override;

    // The whole message as one text, without the hidden read terminator.
    HRESULT ReadString(BSTR* response, LONG timeout) override;
    HRESULT ReadString(WString* response, LONG timeout) override;
    HRESULT ReadStringUnchecked(BSTR* response, LONG timeout) override;
    HRESULT ReadStringUnchecked(WString* response, LONG timeout) override;

    HRESULT ReadList(SAFEARRAY** values, IoElementType type, const WString& separators, LONG timeout) override;
    HRESULT ReadList(BSTR* values, LONG count, LONG* actual, const WString& separators, LONG timeout) override;
    HRESULT ReadListUnchecked(SAFEARRAY** values, IoElementType type, const WString& separators, LONG timeout) override;
    // The string list: tokens up to the separators, one BSTR each (the BSTR
    // a slot held is freed); empty tokens are skipped. A negative count is
    // refused with E_INVALIDARG.
    HRESULT ReadListUnchecked(BSTR* values, LONG count, LONG* actual, const WString& separators, LONG timeout) override;
    HRESULT ReadBinaryBlock(SAFEARRAY** values, IoElementType type, bool seekToBlock, bool flushToEnd,
                            LONG timeout) override;
    HRESULT ReadBinaryBlockUnchecked(SAFEARRAY** values, IoElementType type, bool seekToBlock, bool flushToEnd,
                                     LONG timeout) override;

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
    // The status check after a step that did not fail, when `check` holds.
    HRESULT Checked(HRESULT hr, bool check);
    // Message 22 for the parameter of the call in progress (E_POINTER while
    // the session never had a reporter).
    HRESULT ReportNull(WStringView parameter);
    HRESULT RunWriteEngine(const OLECHAR* format, va_list* args);
    HRESULT RunReadEngine(const OLECHAR* format, va_list* args);
    HRESULT WriteWideText(WStringView text, bool sendEnd, LONG timeout);

    template <class T>
    HRESULT WriteNumberAs(T value, bool sendEnd, LONG timeout);
    template <class T>
    HRESULT ReadNumberAs(T* value, bool flushToEnd, LONG timeout);
    template <class T>
    HRESULT WriteListOf(const T* values, LONG count, const WString& separator, bool sendEnd, LONG timeout);
    template <class T>
    HRESULT ReadListInto(T* values, LONG count, LONG* actual, const WString& separators, LONG timeout);
    template <class T>
    HRESULT ReadListToVector(std::vector<T>& values, LONG chunk, const std::string& separators);
    HRESULT ReadStringsToVector(std::vector<Bstr>& values, LONG chunk, const std::string& separators);
    // The checks of an array form's pointers: the values and the count of
    // those read.
    HRESULT CheckArrayArguments(const void* values);
    HRESULT CheckArrayArguments(const void* values, const LONG* actual);
    // The checks of a SAFEARRAY result: a pointer to the caller's variable
    // (which is emptied without being read) and an element type it may
    // hold; `element` receives the type's entry.
    HRESULT PrepareArrayResult(SAFEARRAY** values, IoElementType type, bool allowStrings,
                               const IoElementInfo*& element);
    // The checks of a SAFEARRAY to write: its shape and an element type of
    // the number operations; `vt` receives the type.
    HRESULT CheckArrayToWrite(SAFEARRAY* values, VARTYPE& vt);
    // Calls write(elements, count) with the array's data as its element type.
    template <class WriteElements>
    HRESULT WriteArrayElements(SAFEARRAY* values, WriteElements write);

    HRESULT WriteBlockElements(const BYTE* values, LONG count, size_t elementSize, bool sendEnd, LONG timeout);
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
