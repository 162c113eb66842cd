// The formatted-I/O interfaces: the instrument session (IIoSession), its
// byte transport (ILowLevelIo) and the buffered byte stream between them
// (IIoBuffer), with the values they share.
//
// None of them is a COM interface: no IUnknown, no reference counting. The
// operations stand in a fixed order; keep it when adding to them.
#pragma once

#include <cstdarg>

#include "interfaces/enum_formatter.h"
#include "interfaces/error_reporter.h"
#include "interfaces/status_poller.h"
#include "platform/text.h"
#include "platform/types.h"

namespace kvx {

// A success status: the read stopped before the end of the instrument's
// message and more data is pending.
inline constexpr HRESULT S_IO_MORE_DATA = 0x00040102;

// The time-out argument that keeps the session's current time-out.
inline constexpr LONG IO_TIMEOUT_UNCHANGED = -2;

// Element type of a list or binary block read into a new SAFEARRAY. 3 and
// every value above 6 are not element types; readers refuse them.
enum IoElementType : LONG {
    // The underlying type is fixed to LONG, so a cast from any LONG yields a valid object of this
    // type, 3 and 7 included. That is why a reader has to test the value before it picks an
    // element size or a VARTYPE from it.
    IoElementByte = 0,    // VT_UI1
    IoElementShort = 1,   // VT_I2
    IoElementLong = 2,    // VT_I4
    // Four bytes wide, like IoElementLong. The width alone therefore does not identify an element,
    // and the VARTYPE has to follow from this value and not from the size.
    IoElementFloat = 4,   // VT_R4
    IoElementDouble = 5,  // VT_R8
    // A string has no fixed width, so it cannot be cut out of a binary payload by dividing the
    // byte count by an element size, as is done with the numeric types.
    IoElementBstr = 6,    // VT_BSTR, lists only
};

// The time-out of the variadic Scanf and Queryf forms. A distinct type, so
// that a first value or destination is never taken for a time-out.
struct IoTimeout {
    // Explicit, so a bare LONG never turns into a time-out. Scanf(format, 500) passes 500 as the
    // first variadic argument, while Scanf(format, IoTimeout(500), &x) picks the time-out
    // overload, because an exact parameter match beats the ellipsis.
    explicit constexpr IoTimeout(LONG v) : value(v) {}
    // Has the range and special values of the plain LONG timeout parameters, so
    // IO_TIMEOUT_UNCHANGED (-2) can be wrapped as well.
    LONG value;
};

// The instrument session. Every operation returns an HRESULT unless noted;
// `timeout` follows the time-out rule of IoTimeoutScope (session.h);
// `sendEnd` ends the instrument's message after the data; `flushToEnd`
// discards the rest of the incoming message after the value; `seekToBlock`
// skips input up to a block header; `args` is the caller's argument cursor,
// advanced by the format engines.
class IIoSession {
public:
    // The three helpers arrive as raw pointers without reference counts. The poller's destructor
    // is protected, so it cannot be deleted through this pointer; it stays the caller's and must
    // live for as long as the session may run a status check.
    virtual HRESULT Open(const WString& resourceName, IInstrErrorPoller* poller, IErrorReporter* reporter,
                         IEnumFormatter* formatter) = 0;
    // Ends what Open began. The session object itself outlives the call, and since the destructor
    // of this interface is protected, closing is not a substitute for destroying the object
    // through its concrete type.
    virtual HRESULT Close() = 0;
    virtual HRESULT ReadStatusByte(SHORT* statusByte) = 0;
    virtual HRESULT DeviceClear() = 0;
    // Returned by value and without an HRESULT: the caller gets its own string, and changing it
    // has no effect on the session until it is handed to SetReadTermination.
    virtual WString GetReadTermination() = 0;
    virtual void SetReadTermination(const WString& termination) = 0;
    // Held apart from the read termination, so an instrument that expects one ending and answers
    // with another needs both set.
    virtual WString GetWriteTermination() = 0;
    virtual void SetWriteTermination(const WString& termination) = 0;
    virtual bool GetInstrumentBigEndian() = 0;
    // Matters for elements of two bytes and more. The SHORT 258 is 0x0102: a big-endian instrument
    // sends 01 02, while a little-endian host keeps 02 01 in memory. Byte elements are the same in
    // either order. Set it before the transfer it is meant for, since data already read is not
    // converted again.
    virtual void SetInstrumentBigEndian(bool bigEndian) = 0;
    // Sets the session's current time-out, which is the one an operation uses when it is given
    // IO_TIMEOUT_UNCHANGED. The timeout argument of the single operations is the way to choose a
    // value for one call.
    virtual HRESULT SetTimeout(LONG timeout) = 0;
    virtual HRESULT GetTimeout(LONG* timeout) = 0;
    // Session controls of message-based transports; this system's sessions
    // answer them with success.
    virtual HRESULT AssertTrigger(LONG protocol) = 0;
    // A success from the event controls does not prove that an event was armed, so callers must
    // not wait for one on the strength of it.
    virtual HRESULT EnableEvent(LONG eventType) = 0;
    virtual HRESULT DisableEvent(LONG eventType) = 0;
    virtual HRESULT DiscardEvents(LONG eventType) = 0;
    // which: 0 read side, 1 write side, 2 both.
    virtual HRESULT SetBufferSize(LONG which, LONG size) = 0;
    // The two sizes are read back one at a time, although SetBufferSize can set both in one call
    // with which = 2.
    virtual HRESULT GetReadBufferSize(LONG* size) = 0;
    virtual HRESULT GetWriteBufferSize(LONG* size) = 0;
    // Writes are buffered, so a write that returned success may not have reached the instrument
    // yet. Passing true for sendEnd also closes the message; with false, later writes continue the
    // same message.
    virtual HRESULT FlushWrite(bool sendEnd, LONG timeout) = 0;
    virtual HRESULT FlushRead(LONG timeout) = 0;
    // requestedKey is input only and accessKey is the place for the key that comes back. Unlock
    // takes no key, so the session has to know by itself which lock it gives up.
    virtual HRESULT Lock(LONG lockType, LONG timeout, const WString& requestedKey, WString* accessKey) = 0;
    virtual HRESULT Unlock() = 0;
    // Makes the status check available by itself. A caller can run several Unchecked operations
    // and check once at the end, at the price of not knowing which of them caused an error.
    virtual HRESULT CheckInstrumentStatus() = 0;

    // Formatted writes, reads and queries.
    virtual HRESULT Printf(const OLECHAR* format, ...) = 0;
    // Checked and Unchecked twins take the same arguments. The plain name has the instrument's
    // status polled after the transfer; the Unchecked name leaves that out, so its HRESULT speaks
    // for the transfer alone. The same split runs through the writes, reads and queries below.
    virtual HRESULT PrintfUnchecked(const OLECHAR* format, ...) = 0;
    // The cursor is passed by address so that the caller sees how far it has moved. A va_list
    // passed by value may be indeterminate in the caller after the callee has used it, which would
    // prevent a second format from continuing where the first one stopped.
    virtual HRESULT VPrintf(const OLECHAR* format, va_list* args, LONG timeout) = 0;
    virtual HRESULT VPrintfUnchecked(const OLECHAR* format, va_list* args, LONG timeout) = 0;
    // Variadic arguments are not type-checked. Destinations are pointers, and pointers are not
    // promoted, so each must point to exactly the type its format item stores: an item that stores
    // eight bytes through a pointer to a float overwrites what lies behind it.
    virtual HRESULT Scanf(const OLECHAR* format, ...) = 0;
    virtual HRESULT ScanfUnchecked(const OLECHAR* format, ...) = 0;
    // The named IoTimeout stands between the format and the destinations, so the variable
    // arguments start after it. An implementation must pass `timeout`, not `format`, to va_start
    // here.
    virtual HRESULT Scanf(const OLECHAR* format, IoTimeout timeout, ...) = 0;
    virtual HRESULT ScanfUnchecked(const OLECHAR* format, IoTimeout timeout, ...) = 0;
    // With a va_list there is no ambiguity between a time-out and a first destination, so the
    // time-out is a plain LONG again and comes last.
    virtual HRESULT VScanf(const OLECHAR* format, va_list* args, LONG timeout) = 0;
    virtual HRESULT VScanfUnchecked(const OLECHAR* format, va_list* args, LONG timeout) = 0;
    // One argument list serves both formats: first the values the write format consumes, then the
    // destinations of the read format. A write format that takes one argument too many or too few
    // shifts each destination after it.
    virtual HRESULT Queryf(const OLECHAR* writeFormat, const OLECHAR* readFormat, ...) = 0;
    virtual HRESULT QueryfUnchecked(const OLECHAR* writeFormat, const OLECHAR* readFormat, ...) = 0;
    // IoTimeout follows both formats. Without it, the first variadic argument already belongs to
    // the write format, or to the read format when the write format takes none.
    virtual HRESULT Queryf(const OLECHAR* writeFormat, const OLECHAR* readFormat, IoTimeout timeout, ...) = 0;
    virtual HRESULT QueryfUnchecked(const OLECHAR* writeFormat, const OLECHAR* readFormat, IoTimeout timeout, ...) = 0;
    // The same cursor runs through both formats without being restarted, so the caller can
    // continue behind the last read destination after the call.
    virtual HRESULT VQueryf(const OLECHAR* writeFormat, const OLECHAR* readFormat, va_list* args, LONG timeout) = 0;
    virtual HRESULT VQueryfUnchecked(const OLECHAR* writeFormat, const OLECHAR* readFormat, va_list* args,
                                     LONG timeout) = 0;

    // Queries of one string or number.
    virtual HRESULT QueryString(const WString& command, BSTR* response, LONG timeout) = 0;
    // The overloads differ in ownership. A WString manages its own storage, whereas a BSTR result
    // follows the Automation rule for output strings and has to be released by the caller with
    // SysFreeString.
    virtual HRESULT QueryString(const WString& command, WString* response, LONG timeout) = 0;
    virtual HRESULT QueryStringUnchecked(const WString& command, BSTR* response, LONG timeout) = 0;
    virtual HRESULT QueryStringUnchecked(const WString& command, WString* response, LONG timeout) = 0;
    // Pointers to different number types do not convert to each other, so the type of the
    // destination variable alone selects the overload, and with it the range the response has to
    // fit.
    virtual HRESULT QueryNumber(const WString& command, BYTE* value, bool flushToEnd, LONG timeout) = 0;
    // With flushToEnd false, what follows the number stays readable: of a response "12,7", the
    // part after 12 is left for the next read. With true it is dropped, and the next query starts
    // on a fresh message.
    virtual HRESULT QueryNumber(const WString& command, SHORT* value, bool flushToEnd, LONG timeout) = 0;
    virtual HRESULT QueryNumber(const WString& command, LONG* value, bool flushToEnd, LONG timeout) = 0;
    virtual HRESULT QueryNumber(const WString& command, float* value, bool flushToEnd, LONG timeout) = 0;
    virtual HRESULT QueryNumber(const WString& command, double* value, bool flushToEnd, LONG timeout) = 0;
    // Without the status check, an instrument that rejected the command shows up here only through
    // the transfer itself, for instance as a time-out while waiting for the response.
    virtual HRESULT QueryNumberUnchecked(const WString& command, BYTE* value, bool flushToEnd, LONG timeout) = 0;
    virtual HRESULT QueryNumberUnchecked(const WString& command, SHORT* value, bool flushToEnd, LONG timeout) = 0;
    virtual HRESULT QueryNumberUnchecked(const WString& command, LONG* value, bool flushToEnd, LONG timeout) = 0;
    virtual HRESULT QueryNumberUnchecked(const WString& command, float* value, bool flushToEnd, LONG timeout) = 0;
    virtual HRESULT QueryNumberUnchecked(const WString& command, double* value, bool flushToEnd, LONG timeout) = 0;

    // Queries of a list.
    virtual HRESULT QueryList(const WString& command, SAFEARRAY** values, IoElementType type, const WString& separators,
                              LONG timeout) = 0;
    // The caller supplies an array of `count` string slots. `actual` tells how many elements were
    // stored, so it bounds the slots to look at and the BSTRs to release afterwards.
    virtual HRESULT QueryList(const WString& command, BSTR* values, LONG count, LONG* actual, const WString& separators,
                              LONG timeout) = 0;
    // `count` is the capacity in elements, not in bytes. For this overload the two agree; for the
    // double overload a count of 10 needs 80 bytes behind `values`.
    virtual HRESULT QueryList(const WString& command, BYTE* values, LONG count, LONG* actual, const WString& separators,
                              LONG timeout) = 0;
    virtual HRESULT QueryList(const WString& command, SHORT* values, LONG count, LONG* actual,
                              const WString& separators, LONG timeout) = 0;
    virtual HRESULT QueryList(const WString& command, LONG* values, LONG count, LONG* actual, const WString& separators,
                              LONG timeout) = 0;
    virtual HRESULT QueryList(const WString& command, float* values, LONG count, LONG* actual,
                              const WString& separators, LONG timeout) = 0;
    virtual HRESULT QueryList(const WString& command, double* values, LONG count, LONG* actual,
                              const WString& separators, LONG timeout) = 0;
    // The SAFEARRAY form has no `count` or `actual`, because the array made for the response
    // carries its own bounds. It needs `type` instead, since a SAFEARRAY** does not tell which
    // element type is wanted.
    virtual HRESULT QueryListUnchecked(const WString& command, SAFEARRAY** values, IoElementType type,
                                       const WString& separators, LONG timeout) = 0;
    virtual HRESULT QueryListUnchecked(const WString& command, BSTR* values, LONG count, LONG* actual,
                                       const WString& separators, LONG timeout) = 0;
    virtual HRESULT QueryListUnchecked(const WString& command, BYTE* values, LONG count, LONG* actual,
                                       const WString& separators, LONG timeout) = 0;
    virtual HRESULT QueryListUnchecked(const WString& command, SHORT* values, LONG count, LONG* actual,
                                       const WString& separators, LONG timeout) = 0;
    virtual HRESULT QueryListUnchecked(const WString& command, LONG* values, LONG count, LONG* actual,
                                       const WString& separators, LONG timeout) = 0;
    virtual HRESULT QueryListUnchecked(const WString& command, float* values, LONG count, LONG* actual,
                                       const WString& separators, LONG timeout) = 0;
    virtual HRESULT QueryListUnchecked(const WString& command, double* values, LONG count, LONG* actual,
                                       const WString& separators, LONG timeout) = 0;

    // Byte writes.
    virtual HRESULT WriteBytes(SAFEARRAY* data, LONG count, LONG* sent, bool sendEnd, LONG timeout) = 0;
    // A pointer carries no length, so `count` must not exceed the bytes behind `data`. `sent`
    // receives the number written, which matters after a failure, when part of the data may
    // already have left.
    virtual HRESULT WriteBytes(const BYTE* data, LONG count, LONG* sent, bool sendEnd, LONG timeout) = 0;
    // sendEnd comes before timeout here and in the other writes. Both are plain values that
    // convert to each other, so swapped arguments compile: a time-out of 500 in the bool's place
    // becomes true.
    virtual HRESULT WriteByte(BYTE value, bool sendEnd, LONG timeout) = 0;
    // A SAFEARRAY knows its length, yet `count` is still given, which allows sending only the
    // leading part of the array.
    virtual HRESULT WriteBytesUnchecked(SAFEARRAY* data, LONG count, LONG* sent, bool sendEnd, LONG timeout) = 0;
    virtual HRESULT WriteBytesUnchecked(const BYTE* data, LONG count, LONG* sent, bool sendEnd, LONG timeout) = 0;
    virtual HRESULT WriteByteUnchecked(BYTE value, bool sendEnd, LONG timeout) = 0;

    // String writes: wide C string, BSTR, string object.
    virtual HRESULT WriteString(const OLECHAR* text, bool sendEnd, LONG timeout) = 0;
    // BSTR is a non-const OLECHAR pointer, so a modifiable wide buffer selects this overload and
    // not the const one. A BSTR has its length stored in front of the text, which an ordinary
    // buffer lacks; pass such a buffer as const OLECHAR*.
    virtual HRESULT WriteString(BSTR text, bool sendEnd, LONG timeout) = 0;
    // A string object knows its length, so no terminator has to be searched for, unlike with the
    // const OLECHAR* form.
    virtual HRESULT WriteString(const WString& text, bool sendEnd, LONG timeout) = 0;
    virtual HRESULT WriteStringUnchecked(const OLECHAR* text, bool sendEnd, LONG timeout) = 0;
    // The overload rule of the checked BSTR form applies here too: the constness of the pointer
    // decides between this and the wide C string.
    virtual HRESULT WriteStringUnchecked(BSTR text, bool sendEnd, LONG timeout) = 0;
    virtual HRESULT WriteStringUnchecked(const WString& text, bool sendEnd, LONG timeout) = 0;

    // Number writes, alone or behind a command.
    virtual HRESULT WriteCommandNumber(const WString& command, BYTE value, bool sendEnd, LONG timeout) = 0;
    // The five number types are told apart by exact match. An argument of another type, such as
    // long long, converts equally well to each of them and makes the call ambiguous, so cast it to
    // the intended type first.
    virtual HRESULT WriteCommandNumber(const WString& command, SHORT value, bool sendEnd, LONG timeout) = 0;
    virtual HRESULT WriteCommandNumber(const WString& command, LONG value, bool sendEnd, LONG timeout) = 0;
    virtual HRESULT WriteCommandNumber(const WString& command, float value, bool sendEnd, LONG timeout) = 0;
    virtual HRESULT WriteCommandNumber(const WString& command, double value, bool sendEnd, LONG timeout) = 0;
    // Without a command in front, the number can continue a message begun by an earlier write that
    // passed false for sendEnd. The last write of the message then passes true.
    virtual HRESULT WriteNumber(BYTE value, bool sendEnd, LONG timeout) = 0;
    virtual HRESULT WriteNumber(SHORT value, bool sendEnd, LONG timeout) = 0;
    virtual HRESULT WriteNumber(LONG value, bool sendEnd, LONG timeout) = 0;
    virtual HRESULT WriteNumber(float value, bool sendEnd, LONG timeout) = 0;
    virtual HRESULT WriteNumber(double value, bool sendEnd, LONG timeout) = 0;
    // An instrument reports a refused value through its status and not through the transfer, so
    // success from this form does not mean the setting was accepted.
    virtual HRESULT WriteCommandNumberUnchecked(const WString& command, BYTE value, bool sendEnd, LONG timeout) = 0;
    virtual HRESULT WriteCommandNumberUnchecked(const WString& command, SHORT value, bool sendEnd, LONG timeout) = 0;
    virtual HRESULT WriteCommandNumberUnchecked(const WString& command, LONG value, bool sendEnd, LONG timeout) = 0;
    virtual HRESULT WriteCommandNumberUnchecked(const WString& command, float value, bool sendEnd, LONG timeout) = 0;
    virtual HRESULT WriteCommandNumberUnchecked(const WString& command, double value, bool sendEnd, LONG timeout) = 0;
    virtual HRESULT WriteNumberUnchecked(BYTE value, bool sendEnd, LONG timeout) = 0;
    virtual HRESULT WriteNumberUnchecked(SHORT value, bool sendEnd, LONG timeout) = 0;
    virtual HRESULT WriteNumberUnchecked(LONG value, bool sendEnd, LONG timeout) = 0;
    virtual HRESULT WriteNumberUnchecked(float value, bool sendEnd, LONG timeout) = 0;
    virtual HRESULT WriteNumberUnchecked(double value, bool sendEnd, LONG timeout) = 0;

    // List writes, alone or behind a command.
    virtual HRESULT WriteCommandList(const WString& command, SAFEARRAY* values, const WString& separator, bool sendEnd,
                                     LONG timeout) = 0;
    // `separator` goes between the elements, so n values need n - 1 of them: three values take
    // two. `count` is in elements of the pointer's type.
    virtual HRESULT WriteCommandList(const WString& command, const BYTE* values, LONG count, const WString& separator,
                                     bool sendEnd, LONG timeout) = 0;
    virtual HRESULT WriteCommandList(const WString& command, const SHORT* values, LONG count, const WString& separator,
                                     bool sendEnd, LONG timeout) = 0;
    virtual HRESULT WriteCommandList(const WString& command, const LONG* values, LONG count, const WString& separator,
                                     bool sendEnd, LONG timeout) = 0;
    virtual HRESULT WriteCommandList(const WString& command, const float* values, LONG count, const WString& separator,
                                     bool sendEnd, LONG timeout) = 0;
    virtual HRESULT WriteCommandList(const WString& command, const double* values, LONG count, const WString& separator,
                                     bool sendEnd, LONG timeout) = 0;
    // Needs neither a count nor an element type as parameters, because the SAFEARRAY describes
    // both. The array is only an input here, which is why it is passed by single pointer, unlike
    // in the reads.
    virtual HRESULT WriteList(SAFEARRAY* values, const WString& separator, bool sendEnd, LONG timeout) = 0;
    virtual HRESULT WriteList(const BYTE* values, LONG count, const WString& separator, bool sendEnd, LONG timeout) = 0;
    virtual HRESULT WriteList(const SHORT* values, LONG count, const WString& separator, bool sendEnd,
                              LONG timeout) = 0;
    virtual HRESULT WriteList(const LONG* values, LONG count, const WString& separator, bool sendEnd, LONG timeout) = 0;
    virtual HRESULT WriteList(const float* values, LONG count, const WString& separator, bool sendEnd,
                              LONG timeout) = 0;
    virtual HRESULT WriteList(const double* values, LONG count, const WString& separator, bool sendEnd,
                              LONG timeout) = 0;
    // The command, the separator and the values are all inputs of one message, so sendEnd applies
    // after the last value and not after the command.
    virtual HRESULT WriteCommandListUnchecked(const WString& command, SAFEARRAY* values, const WString& separator,
                                              bool sendEnd, LONG timeout) = 0;
    virtual HRESULT WriteCommandListUnchecked(const WString& command, const BYTE* values, LONG count,
                                              const WString& separator, bool sendEnd, LONG timeout) = 0;
    virtual HRESULT WriteCommandListUnchecked(const WString& command, const SHORT* values, LONG count,
                                              const WString& separator, bool sendEnd, LONG timeout) = 0;
    virtual HRESULT WriteCommandListUnchecked(const WString& command, const LONG* values, LONG count,
                                              const WString& separator, bool sendEnd, LONG timeout) = 0;
    virtual HRESULT WriteCommandListUnchecked(const WString& command, const float* values, LONG count,
                                              const WString& separator, bool sendEnd, LONG timeout) = 0;
    virtual HRESULT WriteCommandListUnchecked(const WString& command, const double* values, LONG count,
                                              const WString& separator, bool sendEnd, LONG timeout) = 0;
    virtual HRESULT WriteListUnchecked(SAFEARRAY* values, const WString& separator, bool sendEnd, LONG timeout) = 0;
    virtual HRESULT WriteListUnchecked(const BYTE* values, LONG count, const WString& separator, bool sendEnd,
                                       LONG timeout) = 0;
    virtual HRESULT WriteListUnchecked(const SHORT* values, LONG count, const WString& separator, bool sendEnd,
                                       LONG timeout) = 0;
    virtual HRESULT WriteListUnchecked(const LONG* values, LONG count, const WString& separator, bool sendEnd,
                                       LONG timeout) = 0;
    virtual HRESULT WriteListUnchecked(const float* values, LONG count, const WString& separator, bool sendEnd,
                                       LONG timeout) = 0;
    virtual HRESULT WriteListUnchecked(const double* values, LONG count, const WString& separator, bool sendEnd,
                                       LONG timeout) = 0;

    // IEEE 488.2 binary-block writes, alone or behind a command.
    virtual HRESULT WriteCommandBinaryBlock(const WString& command, SAFEARRAY* values, bool sendEnd, LONG timeout) = 0;
    // A definite block starts with '#', one digit that gives the number of length digits, and the
    // payload length in bytes. Three doubles are 24 bytes, so their header is "#224": two digits
    // follow, and they read 24.
    virtual HRESULT WriteCommandBinaryBlock(const WString& command, const BYTE* values, LONG count, bool sendEnd,
                                            LONG timeout) = 0;
    // Elements wider than one byte depend on the byte order set for the instrument. A wrong
    // setting is not detected by the transfer: the block keeps its length and only the values are
    // garbled, with 1 arriving as 256.
    virtual HRESULT WriteCommandBinaryBlock(const WString& command, const SHORT* values, LONG count, bool sendEnd,
                                            LONG timeout) = 0;
    virtual HRESULT WriteCommandBinaryBlock(const WString& command, const LONG* values, LONG count, bool sendEnd,
                                            LONG timeout) = 0;
    virtual HRESULT WriteCommandBinaryBlock(const WString& command, const float* values, LONG count, bool sendEnd,
                                            LONG timeout) = 0;
    virtual HRESULT WriteCommandBinaryBlock(const WString& command, const double* values, LONG count, bool sendEnd,
                                            LONG timeout) = 0;
    // The payload may contain any byte value, line feeds included. The receiver has to rely on the
    // length in the header and must not stop at a termination character inside the data.
    virtual HRESULT WriteBinaryBlock(SAFEARRAY* values, bool sendEnd, LONG timeout) = 0;
    virtual HRESULT WriteBinaryBlock(const BYTE* values, LONG count, bool sendEnd, LONG timeout) = 0;
    virtual HRESULT WriteBinaryBlock(const SHORT* values, LONG count, bool sendEnd, LONG timeout) = 0;
    virtual HRESULT WriteBinaryBlock(const LONG* values, LONG count, bool sendEnd, LONG timeout) = 0;
    virtual HRESULT WriteBinaryBlock(const float* values, LONG count, bool sendEnd, LONG timeout) = 0;
    virtual HRESULT WriteBinaryBlock(const double* values, LONG count, bool sendEnd, LONG timeout) = 0;
    // The element type is taken from the array itself, so the caller must build it with one of the
    // numeric types. A string array has no binary block form.
    virtual HRESULT WriteCommandBinaryBlockUnchecked(const WString& command, SAFEARRAY* values, bool sendEnd,
                                                     LONG timeout) = 0;
    virtual HRESULT WriteCommandBinaryBlockUnchecked(const WString& command, const BYTE* values, LONG count,
                                                     bool sendEnd, LONG timeout) = 0;
    virtual HRESULT WriteCommandBinaryBlockUnchecked(const WString& command, const SHORT* values, LONG count,
                                                     bool sendEnd, LONG timeout) = 0;
    virtual HRESULT WriteCommandBinaryBlockUnchecked(const WString& command, const LONG* values, LONG count,
                                                     bool sendEnd, LONG timeout) = 0;
    virtual HRESULT WriteCommandBinaryBlockUnchecked(const WString& command, const float* values, LONG count,
                                                     bool sendEnd, LONG timeout) = 0;
    virtual HRESULT WriteCommandBinaryBlockUnchecked(const WString& command, const double* values, LONG count,
                                                     bool sendEnd, LONG timeout) = 0;
    virtual HRESULT WriteBinaryBlockUnchecked(SAFEARRAY* values, bool sendEnd, LONG timeout) = 0;
    virtual HRESULT WriteBinaryBlockUnchecked(const BYTE* values, LONG count, bool sendEnd, LONG timeout) = 0;
    virtual HRESULT WriteBinaryBlockUnchecked(const SHORT* values, LONG count, bool sendEnd, LONG timeout) = 0;
    virtual HRESULT WriteBinaryBlockUnchecked(const LONG* values, LONG count, bool sendEnd, LONG timeout) = 0;
    virtual HRESULT WriteBinaryBlockUnchecked(const float* values, LONG count, bool sendEnd, LONG timeout) = 0;
    virtual HRESULT WriteBinaryBlockUnchecked(const double* values, LONG count, bool sendEnd, LONG timeout) = 0;

    // Byte reads.
    virtual HRESULT ReadBytes(SAFEARRAY** data, LONG count, bool flushToEnd, LONG timeout) = 0;
    // Fewer than `count` bytes may arrive when the message ends early, so only the first `actual`
    // bytes of `data` hold a result. The SAFEARRAY form reports the same through the bounds of the
    // new array.
    virtual HRESULT ReadBytes(BYTE* data, LONG count, LONG* actual, bool flushToEnd, LONG timeout) = 0;
    // Has no flushToEnd parameter, so a single byte can be taken from a longer message while the
    // rest stays for the following reads.
    virtual HRESULT ReadByte(BYTE* value, LONG timeout) = 0;
    // The pointer to a pointer marks an output: the call puts an array into the caller's variable,
    // which then owns it. Initialise the variable to null before its first use.
    virtual HRESULT ReadBytesUnchecked(SAFEARRAY** data, LONG count, bool flushToEnd, LONG timeout) = 0;
    virtual HRESULT ReadBytesUnchecked(BYTE* data, LONG count, LONG* actual, bool flushToEnd, LONG timeout) = 0;
    virtual HRESULT ReadByteUnchecked(BYTE* value, LONG timeout) = 0;

    // String and number reads.
    virtual HRESULT ReadString(BSTR* response, LONG timeout) = 0;
    // As with QueryString, the WString form needs no release by the caller and is the simpler
    // choice inside C++ code.
    virtual HRESULT ReadString(WString* response, LONG timeout) = 0;
    virtual HRESULT ReadStringUnchecked(BSTR* response, LONG timeout) = 0;
    virtual HRESULT ReadStringUnchecked(WString* response, LONG timeout) = 0;
    // Reads from the current position in the message, so a sequence of calls can take a response
    // apart number by number, provided that flushToEnd is false in all but the last of them.
    virtual HRESULT ReadNumber(BYTE* value, bool flushToEnd, LONG timeout) = 0;
    virtual HRESULT ReadNumber(SHORT* value, bool flushToEnd, LONG timeout) = 0;
    virtual HRESULT ReadNumber(LONG* value, bool flushToEnd, LONG timeout) = 0;
    virtual HRESULT ReadNumber(float* value, bool flushToEnd, LONG timeout) = 0;
    virtual HRESULT ReadNumber(double* value, bool flushToEnd, LONG timeout) = 0;
    // A success code is not necessarily S_OK. S_IO_MORE_DATA has its top bit clear, so SUCCEEDED
    // accepts it; comparing the result with S_OK would treat a value that was read correctly as an
    // error.
    virtual HRESULT ReadNumberUnchecked(BYTE* value, bool flushToEnd, LONG timeout) = 0;
    virtual HRESULT ReadNumberUnchecked(SHORT* value, bool flushToEnd, LONG timeout) = 0;
    virtual HRESULT ReadNumberUnchecked(LONG* value, bool flushToEnd, LONG timeout) = 0;
    virtual HRESULT ReadNumberUnchecked(float* value, bool flushToEnd, LONG timeout) = 0;
    virtual HRESULT ReadNumberUnchecked(double* value, bool flushToEnd, LONG timeout) = 0;

    // List reads.
    virtual HRESULT ReadList(SAFEARRAY** values, IoElementType type, const WString& separators, LONG timeout) = 0;
    // Each stored BSTR is a separate allocation. Freeing or reusing the array of pointers does not
    // release the strings in it.
    virtual HRESULT ReadList(BSTR* values, LONG count, LONG* actual, const WString& separators, LONG timeout) = 0;
    // `actual` can be smaller than `count` when the message holds fewer elements. When it equals
    // `count`, the array is full and the returned status tells whether data remains.
    virtual HRESULT ReadList(BYTE* values, LONG count, LONG* actual, const WString& separators, LONG timeout) = 0;
    virtual HRESULT ReadList(SHORT* values, LONG count, LONG* actual, const WString& separators, LONG timeout) = 0;
    virtual HRESULT ReadList(LONG* values, LONG count, LONG* actual, const WString& separators, LONG timeout) = 0;
    virtual HRESULT ReadList(float* values, LONG count, LONG* actual, const WString& separators, LONG timeout) = 0;
    virtual HRESULT ReadList(double* values, LONG count, LONG* actual, const WString& separators, LONG timeout) = 0;
    // Suited to lists of unknown length, since the caller does not have to guess a capacity.
    // IoElementBstr is allowed here, as the elements are found through separators and not by
    // width.
    virtual HRESULT ReadListUnchecked(SAFEARRAY** values, IoElementType type, const WString& separators,
                                      LONG timeout) = 0;
    virtual HRESULT ReadListUnchecked(BSTR* values, LONG count, LONG* actual, const WString& separators,
                                      LONG timeout) = 0;
    virtual HRESULT ReadListUnchecked(BYTE* values, LONG count, LONG* actual, const WString& separators,
                                      LONG timeout) = 0;
    virtual HRESULT ReadListUnchecked(SHORT* values, LONG count, LONG* actual, const WString& separators,
                                      LONG timeout) = 0;
    virtual HRESULT ReadListUnchecked(LONG* values, LONG count, LONG* actual, const WString& separators,
                                      LONG timeout) = 0;
    virtual HRESULT ReadListUnchecked(float* values, LONG count, LONG* actual, const WString& separators,
                                      LONG timeout) = 0;
    virtual HRESULT ReadListUnchecked(double* values, LONG count, LONG* actual, const WString& separators,
                                      LONG timeout) = 0;

    // IEEE 488.2 binary-block reads.
    virtual HRESULT ReadBinaryBlock(SAFEARRAY** values, IoElementType type, bool seekToBlock, bool flushToEnd,
                                    LONG timeout) = 0;
    // With seekToBlock false the block header has to stand at the current position. Pass true when
    // the instrument puts other text, such as an echoed command header, in front of the '#'.
    virtual HRESULT ReadBinaryBlock(BYTE* values, LONG count, LONG* actual, bool seekToBlock, bool flushToEnd,
                                    LONG timeout) = 0;
    // `count` bounds the caller's array, while the header gives the size of the block; the smaller
    // of the two limits what can be stored. A block of 12 bytes offers 6 SHORTs, so an array of 4
    // leaves two unread unless flushToEnd drops them.
    virtual HRESULT ReadBinaryBlock(SHORT* values, LONG count, LONG* actual, bool seekToBlock, bool flushToEnd,
                                    LONG timeout) = 0;
    virtual HRESULT ReadBinaryBlock(LONG* values, LONG count, LONG* actual, bool seekToBlock, bool flushToEnd,
                                    LONG timeout) = 0;
    virtual HRESULT ReadBinaryBlock(float* values, LONG count, LONG* actual, bool seekToBlock, bool flushToEnd,
                                    LONG timeout) = 0;
    virtual HRESULT ReadBinaryBlock(double* values, LONG count, LONG* actual, bool seekToBlock, bool flushToEnd,
                                    LONG timeout) = 0;
    // `type` has to match what the instrument sends, because a binary block carries its length but
    // no element type: 8 bytes are four shorts, two longs or one double with equal right.
    virtual HRESULT ReadBinaryBlockUnchecked(SAFEARRAY** values, IoElementType type, bool seekToBlock, bool flushToEnd,
                                             LONG timeout) = 0;
    virtual HRESULT ReadBinaryBlockUnchecked(BYTE* values, LONG count, LONG* actual, bool seekToBlock, bool flushToEnd,
                                             LONG timeout) = 0;
    virtual HRESULT ReadBinaryBlockUnchecked(SHORT* values, LONG count, LONG* actual, bool seekToBlock, bool flushToEnd,
                                             LONG timeout) = 0;
    virtual HRESULT ReadBinaryBlockUnchecked(LONG* values, LONG count, LONG* actual, bool seekToBlock, bool flushToEnd,
                                             LONG timeout) = 0;
    virtual HRESULT ReadBinaryBlockUnchecked(float* values, LONG count, LONG* actual, bool seekToBlock, bool flushToEnd,
                                             LONG timeout) = 0;
    virtual HRESULT ReadBinaryBlockUnchecked(double* values, LONG count, LONG* actual, bool seekToBlock,
                                             bool flushToEnd, LONG timeout) = 0;

protected:
    // Protected and non-virtual: code that holds only this interface cannot delete the session, so
    // its lifetime stays with the owner of the concrete object.
    ~IIoSession() = default;
};

// The byte transport under the instrument buffer. Read returns
// S_IO_MORE_DATA when it stopped before the end of the instrument's message,
// a plain success when the message ended; Write signals END after the last
// byte while send-END is enabled. Each ...Checked operation is the transport
// operation two places further on followed by the instrument status check.
class ILowLevelIo {
public:
    // The four switches are state of the transport that lasts beyond one call. Code that changes
    // one for a single transfer should read the old value with the matching getter and put it
    // back, also on failure, or later transfers will end at different places.
    virtual HRESULT SetTermCharEnabled(bool enabled) = 0;
    virtual HRESULT GetTermCharEnabled(bool* enabled) = 0;
    // Has to be set before the write it concerns, because Write takes no flag of its own. When a
    // message is sent in several writes, keep it off until the last piece; otherwise each piece
    // ends as a message by itself.
    virtual HRESULT SetSendEndEnabled(bool enabled) = 0;
    virtual HRESULT GetSendEndEnabled(bool* enabled) = 0;
    virtual HRESULT ReadToFileChecked(const OLECHAR* fileName, LONG count, LONG timeout) = 0;
    virtual HRESULT ReadChecked(BYTE* buffer, LONG count, LONG* actual, LONG timeout) = 0;
    virtual HRESULT ReadToFile(const OLECHAR* fileName, LONG count, LONG timeout) = 0;
    // `actual` may be less than `count` together with S_IO_MORE_DATA, so a short read does not
    // prove the end of the message. Callers loop until the status changes or they have enough
    // bytes.
    virtual HRESULT Read(BYTE* buffer, LONG count, LONG* actual, LONG timeout) = 0;
    virtual HRESULT ReadToBstrChecked(BSTR* text, LONG maxCount, LONG timeout) = 0;
    // Writes into the caller's buffer, so `maxCount` has to respect its size. The BSTR variant
    // allocates its result instead.
    virtual HRESULT ReadToTextChecked(char* text, LONG maxCount, LONG timeout) = 0;
    // A new BSTR holding the bytes read; the caller frees it.
    virtual HRESULT ReadToBstr(BSTR* text, LONG maxCount, LONG timeout) = 0;
    // A char pointer hides how much arrived when the data contains zero bytes, and no count is
    // returned. Use Read for binary data.
    virtual HRESULT ReadToText(char* text, LONG maxCount, LONG timeout) = 0;
    virtual HRESULT WriteFromFileChecked(const OLECHAR* fileName, LONG count, LONG* sent, LONG timeout) = 0;
    virtual HRESULT WriteChecked(const BYTE* buffer, LONG count, LONG* sent, LONG timeout) = 0;
    virtual HRESULT WriteFromFile(const OLECHAR* fileName, LONG count, LONG* sent, LONG timeout) = 0;
    // `sent` lets the caller resume behind the accepted bytes after an incomplete write. Repeating
    // the whole buffer would send its beginning twice.
    virtual HRESULT Write(const BYTE* buffer, LONG count, LONG* sent, LONG timeout) = 0;
    virtual HRESULT WriteBstrChecked(BSTR text, LONG* sent, LONG timeout) = 0;
    virtual HRESULT WriteTextChecked(const char* text, LONG* sent, LONG timeout) = 0;
    virtual HRESULT WriteBstr(BSTR text, LONG* sent, LONG timeout) = 0;
    // Without a count the length comes from the terminating zero, so data with embedded zero bytes
    // has to go through Write.
    virtual HRESULT WriteText(const char* text, LONG* sent, LONG timeout) = 0;

protected:
    // As with the session, a holder of this pointer uses the transport but cannot delete it.
    ~ILowLevelIo() = default;
};

// The session's buffered byte stream over ILowLevelIo (CInstrBuffer).
// Reads are message-oriented; `discardRest` drops the rest of the message
// after the read, `sendEnd` ends the message after the write.
class IIoBuffer {
public:
    virtual HRESULT ReadChar(char* destination) = 0;
    // Here `count` is the number of bytes wanted and the result carries its own length, which is
    // why the BSTR and SAFEARRAY reads have no `actual` parameter.
    virtual HRESULT ReadBstr(BSTR* pbstrBuf, LONG count, bool discardRest) = 0;
    virtual HRESULT ReadSafeArray(SAFEARRAY** ppsaBuf, LONG count, bool discardRest) = 0;
    virtual HRESULT Read(char* destination, LONG count, LONG* actual, bool discardRest) = 0;
    // Differs from the overload above only in the pointer type. Passing a null literal for the
    // destination would fit both and not compile.
    virtual HRESULT Read(BYTE* pBuf, LONG count, LONG* actual, bool discardRest) = 0;
    // Gives a parser one character of lookahead: a number ends at the first character that does
    // not belong to it, and that character must go back for the next item.
    virtual HRESULT PushBack() = 0;
    // The block readers take payload bytes through this call. They accept short reads, repeat
    // while it returns S_IO_MORE_DATA, and also call it with a count of 0 to learn the status
    // without consuming data. An implementation has to support that and report in `actual` what it
    // stored.
    virtual HRESULT ReadRaw(BYTE* pBuf, LONG count, LONG* actual, bool discardRest) = 0;
    virtual HRESULT WriteChar(char c, bool sendEnd) = 0;
    virtual HRESULT WriteBstr(BSTR text, LONG* sent, bool sendEnd) = 0;
    virtual HRESULT WriteSafeArray(SAFEARRAY* psa, LONG count, LONG* sent, bool sendEnd) = 0;
    virtual HRESULT WriteText(const char* text, LONG* sent, bool sendEnd) = 0;
    virtual HRESULT Write(const BYTE* pBuf, LONG count, LONG* sent, bool sendEnd) = 0;
    // Drops the remainder of the incoming message without a size from the caller. The block
    // readers use it after a block, and to suppress a raw item that has no count.
    virtual HRESULT DiscardInput() = 0;
    virtual HRESULT Flush(bool sendEnd) = 0;
    // which: 0 read side, 1 write side, 2 both.
    virtual HRESULT SetBufferSize(LONG which, LONG size) = 0;
    virtual HRESULT GetReadCapacity(LONG* capacity) = 0;
    virtual HRESULT GetWriteCapacity(LONG* capacity) = 0;
    // The block readers reverse multi-byte elements when this is true and leave them as received
    // when it is false, which fits a little-endian host.
    virtual bool GetBigEndian() = 0;
    virtual void SetBigEndian(bool bigEndian) = 0;
    // Public and virtual, unlike in the two interfaces above, so an owner may hold and delete the
    // buffer through this type.
    virtual ~IIoBuffer() = default;
};

}  // namespace kvx
