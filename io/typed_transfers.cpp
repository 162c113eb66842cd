// The session's typed transfers without a format: strings, numbers and bytes
// written, read and queried, each unchecked and checked.
#include <algorithm>
#include <cstdint>
#include <string>
#include <type_traits>

#include "framework/error_reporter.h"
#include "io/conversions.h"
#include "io/number_readers.h"
#include "io/read_engine.h"
#include "io/session.h"
#include "platform/boundary.h"
#include "platform/oleauto.h"

namespace kvx {

namespace {

constexpr OLECHAR kTemporaryFailed[] = OLESTR("Couldn't allocate temporary buffer.");

}  // namespace

// ---- string writes ------------------------------------------------------------

HRESULT CIoSession::WriteWideText(WStringView text, bool sendEnd, LONG timeout)
{
    // The open test comes before buffer_ is used. The scope is a named object so that it lives
    // until the function returns and covers the whole write.
    KVX_RETURN_IF_FAILED(RequireOpen());
    IoTimeoutScope scope(*this, timeout);
    return ExceptionBoundary([&] {
        const std::string bytes = ToAnsi(text);
        // The buffer takes its count as a LONG, so a longer text is refused before the cast could
        // change its size. The test is on the converted bytes, whose number can differ from that
        // of the wide characters.
        if (bytes.size() > static_cast<size_t>(INT32_MAX)) {
            return E_INVALIDARG;
        }
        return buffer_->Write(reinterpret_cast<const BYTE*>(bytes.data()), static_cast<LONG>(bytes.size()), nullptr,
                              sendEnd);
    });
}

HRESULT CIoSession::WriteStringUnchecked(const OLECHAR* text, bool sendEnd, LONG timeout)
{
    // The pointer is tested before the session, so a null text is reported as such even when the
    // session is closed.
    if (!text) {
        return ReportNull(OLESTR("pszText"));
    }
    return WriteWideText(OleView(text), sendEnd, timeout);
}

HRESULT CIoSession::WriteStringUnchecked(BSTR text, bool sendEnd, LONG timeout)
{
    // A null BSTR is the empty text: nothing is written, and sendEnd still
    // ends the message.
    KVX_RETURN_IF_FAILED(RequireOpen());
    IoTimeoutScope scope(*this, timeout);
    return ExceptionBoundary([&] { return buffer_->WriteBstr(text, nullptr, sendEnd); });
}

HRESULT CIoSession::WriteStringUnchecked(const WString& text, bool sendEnd, LONG timeout)
{
    return WriteWideText(text, sendEnd, timeout);
}

HRESULT CIoSession::WriteString(const OLECHAR* text, bool sendEnd, LONG timeout)
{
    // The checked forms here run the unchecked one and pass its result to Checked, along with the
    // flag that tells whether the message was to end.
    return Checked(WriteStringUnchecked(text, sendEnd, timeout), sendEnd);
}

HRESULT CIoSession::WriteString(BSTR text, bool sendEnd, LONG timeout)
{
    return Checked(WriteStringUnchecked(text, sendEnd, timeout), sendEnd);
}

HRESULT CIoSession::WriteString(const WString& text, bool sendEnd, LONG timeout)
{
    return Checked(WriteStringUnchecked(text, sendEnd, timeout), sendEnd);
}

// ---- byte writes ----------------------------------------------------------------

HRESULT CIoSession::WriteBytesUnchecked(SAFEARRAY* data, LONG count, LONG* sent, bool sendEnd, LONG timeout)
{
    KVX_RETURN_IF_FAILED(RequireOpen());
    IoTimeoutScope scope(*this, timeout);
    return buffer_->WriteSafeArray(data, count, sent, sendEnd);
}

HRESULT CIoSession::WriteBytesUnchecked(const BYTE* data, LONG count, LONG* sent, bool sendEnd, LONG timeout)
{
    KVX_RETURN_IF_FAILED(RequireOpen());
    IoTimeoutScope scope(*this, timeout);
    return buffer_->Write(data, count, sent, sendEnd);
}

HRESULT CIoSession::WriteByteUnchecked(BYTE value, bool sendEnd, LONG timeout)
{
    // The address of the parameter is good for the length of the call, which is all the write
    // needs.
    return WriteBytesUnchecked(&value, 1, nullptr, sendEnd, timeout);
}

HRESULT CIoSession::WriteBytes(SAFEARRAY* data, LONG count, LONG* sent, bool sendEnd, LONG timeout)
{
    return Checked(WriteBytesUnchecked(data, count, sent, sendEnd, timeout), sendEnd);
}

HRESULT CIoSession::WriteBytes(const BYTE* data, LONG count, LONG* sent, bool sendEnd, LONG timeout)
{
    return Checked(WriteBytesUnchecked(data, count, sent, sendEnd, timeout), sendEnd);
}

HRESULT CIoSession::WriteByte(BYTE value, bool sendEnd, LONG timeout)
{
    return Checked(WriteByteUnchecked(value, sendEnd, timeout), sendEnd);
}

// ---- byte reads -------------------------------------------------------------------

HRESULT CIoSession::ReadBytesUnchecked(SAFEARRAY** data, LONG count, bool flushToEnd, LONG timeout)
{
    KVX_RETURN_IF_FAILED(RequireOpen());
    IoTimeoutScope scope(*this, timeout);
    return buffer_->ReadSafeArray(data, count, flushToEnd);
}

HRESULT CIoSession::ReadBytesUnchecked(BYTE* data, LONG count, LONG* actual, bool flushToEnd, LONG timeout)
{
    KVX_RETURN_IF_FAILED(RequireOpen());
    IoTimeoutScope scope(*this, timeout);
    // Returned as it comes from the buffer, so success codes such as S_IO_MORE_DATA reach the
    // caller; ReadStringUnchecked loops on that code.
    return buffer_->Read(data, count, actual, flushToEnd);
}

HRESULT CIoSession::ReadByteUnchecked(BYTE* value, LONG timeout)
{
    // Passes false for flushToEnd, so the rest of the message stays unread, and asks for no count.
    return ReadBytesUnchecked(value, 1, nullptr, false, timeout);
}

HRESULT CIoSession::ReadBytes(SAFEARRAY** data, LONG count, bool flushToEnd, LONG timeout)
{
    return Checked(ReadBytesUnchecked(data, count, flushToEnd, timeout), flushToEnd);
}

HRESULT CIoSession::ReadBytes(BYTE* data, LONG count, LONG* actual, bool flushToEnd, LONG timeout)
{
    return Checked(ReadBytesUnchecked(data, count, actual, flushToEnd, timeout), flushToEnd);
}

HRESULT CIoSession::ReadByte(BYTE* value, LONG timeout) { return Checked(ReadByteUnchecked(value, timeout), true); }

// ---- string reads -----------------------------------------------------------------

HRESULT CIoSession::ReadStringUnchecked(WString* response, LONG timeout)
{
    if (!response) {
        return ReportNull(OLESTR("pstrResult"));
    }
    KVX_RETURN_IF_FAILED(RequireOpen());
    IoTimeoutScope scope(*this, timeout);
    // Cleared before the capacity is asked for, so a failure there leaves an empty response and
    // not the text of an earlier call.
    response->clear();
    LONG capacity = 0;
    KVX_RETURN_IF_FAILED(buffer_->GetReadCapacity(&capacity));
    // The bytes of the whole message are collected first and converted once,
    // so that a character is never cut between two pieces.
    std::string bytes;
    // Starts as "more data" to enter the loop; any other code, success or failure, ends it.
    HRESULT status = S_IO_MORE_DATA;
    while (status == S_IO_MORE_DATA) {
        const size_t at = bytes.size();
        // Room for one more piece is added behind the bytes already held. If that fails, the size
        // goes back to what was really received, and the break still lets those bytes be
        // converted.
        if (FAILED(ExceptionBoundary([&] {
                bytes.resize(at + static_cast<size_t>(capacity));
                return S_OK;
            }))) {
            bytes.resize(at);
            status = reporter_->ReportOutOfMemory(kTemporaryFailed);
            break;
        }
        LONG received = 0;
        // The timeout was set by the scope above, so the inner call is told to leave it unchanged.
        status = ReadBytesUnchecked(reinterpret_cast<BYTE*>(bytes.data() + at), capacity, &received, false,
                                    IO_TIMEOUT_UNCHANGED);
        // Cuts off the unused room. With a capacity of 4096, a full piece followed by one of 100
        // bytes takes the size from 4096 to 8192 and back to 4196. A failed read adds nothing,
        // whatever count it set.
        bytes.resize(at + static_cast<size_t>(FAILED(status) ? 0 : std::max<LONG>(received, 0)));
    }
    // What was read before a failure stays in the response.
    const HRESULT converted = ExceptionBoundary([&] {
        *response = FromAnsi(bytes);
        return S_OK;
    });
    // A read failure takes precedence over a conversion failure.
    return FAILED(status) ? status : converted;
}

// Reads through the wide string form and copies the result. The response is set to null without
// being freed, so the variable must not own a string on entry; the caller frees what it receives.
HRESULT CIoSession::ReadStringUnchecked(BSTR* response, LONG timeout)
{
    if (!response) {
        return ReportNull(OLESTR("pbstrResult"));
    }
    *response = nullptr;
    WString text;
    const HRESULT hr = ReadStringUnchecked(&text, timeout);
    // Unlike the wide string form, this one hands out no partial text: the response stays null
    // when the read fails.
    if (FAILED(hr)) {
        return hr;
    }
    *response = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    // An empty message still gives a non-null BSTR of length zero, so null here means that the
    // allocation failed.
    return *response ? hr : E_OUTOFMEMORY;
}

HRESULT CIoSession::ReadString(BSTR* response, LONG timeout)
{
    return Checked(ReadStringUnchecked(response, timeout), true);
}

HRESULT CIoSession::ReadString(WString* response, LONG timeout)
{
    return Checked(ReadStringUnchecked(response, timeout), true);
}

HRESULT CIoSession::QueryStringUnchecked(const WString& command, BSTR* response, LONG timeout)
{
    // Tested before anything is sent, so that no command goes out whose answer would have nowhere
    // to go.
    if (!response) {
        return ReportNull(OLESTR("pbstrResult"));
    }
    *response = nullptr;
    // The command ends its message, and only a successful write is followed by a read. The timeout
    // is given to both halves separately, so it does not bound the query as a whole.
    KVX_RETURN_IF_FAILED(WriteStringUnchecked(command, true, timeout));
    return ReadStringUnchecked(response, timeout);
}

HRESULT CIoSession::QueryStringUnchecked(const WString& command, WString* response, LONG timeout)
{
    if (!response) {
        return ReportNull(OLESTR("pstrResult"));
    }
    // If this write fails, the response keeps its earlier content, since it is cleared only in the
    // read.
    KVX_RETURN_IF_FAILED(WriteStringUnchecked(command, true, timeout));
    return ReadStringUnchecked(response, timeout);
}

HRESULT CIoSession::QueryString(const WString& command, BSTR* response, LONG timeout)
{
    // The unchecked query is used so that Checked runs once, on the result of write and read
    // together.
    return Checked(QueryStringUnchecked(command, response, timeout), true);
}

HRESULT CIoSession::QueryString(const WString& command, WString* response, LONG timeout)
{
    return Checked(QueryStringUnchecked(command, response, timeout), true);
}

// ---- numbers ------------------------------------------------------------------------

template <class T>
HRESULT CIoSession::WriteNumberAs(T value, bool sendEnd, LONG timeout)
{
    WString text;
    // The boundary covers only the formatting, which can allocate. The write has its own, and it
    // turns the wide text back into bytes.
    KVX_RETURN_IF_FAILED(ExceptionBoundary([&] {
        std::string narrow;
        AppendTypedNumber(narrow, value);
        text = ToWide(narrow);
        return S_OK;
    }));
    return WriteStringUnchecked(text, sendEnd, timeout);
}

template <class T>
HRESULT CIoSession::ReadNumberAs(T* value, bool flushToEnd, LONG timeout)
{
    if (!value) {
        return ReportNull(OLESTR("pValue"));
    }
    KVX_RETURN_IF_FAILED(RequireOpen());
    IoTimeoutScope scope(*this, timeout);
    double number = 0;
    // Every element type is read as a double first. The macro returns only on failure, so a
    // success code that says more data waits is dropped here.
    KVX_RETURN_IF_FAILED(ExceptionBoundary([&] {
        ReadInput input(*buffer_);
        NumberText text;
        return ReadTypedNumber(input, &number, text);
    }));
    // The rest of the message is discarded before the range check, so a number that is then
    // refused does not leave its tail for the next read. A number that could not be read returns
    // earlier, with nothing discarded.
    if (flushToEnd) {
        KVX_RETURN_IF_FAILED(buffer_->DiscardInput());
    }
    // The check must come before the cast, because converting a double outside an integer type's
    // range is undefined. A double is stored as read. The caller's value is written only after all
    // checks, so a failure leaves it unchanged; 2.9 is stored in an integer as 2, and -2.9 as -2.
    if constexpr (!std::is_same_v<T, double>) {
        KVX_RETURN_IF_FAILED(CheckReadRange<T>(*reporter_, number));
    }
    // Integers are truncated toward zero, floats rounded. Whether the
    // message goes on is not passed on.
    *value = static_cast<T>(number);
    return S_OK;
}

// The number operations of one element type.
#define KVX_IO_DEFINE_NUMBER_OPERATIONS(T) \
    HRESULT CIoSession::WriteNumberUnchecked(T value, bool sendEnd, LONG timeout) \
    { \
        return WriteNumberAs(value, sendEnd, timeout); \
    } \
    HRESULT CIoSession::WriteNumber(T value, bool sendEnd, LONG timeout) \
    { \
        return Checked(WriteNumberUnchecked(value, sendEnd, timeout), sendEnd); \
    } \
    HRESULT CIoSession::WriteCommandNumberUnchecked(const WString& command, T value, bool sendEnd, LONG timeout) \
    { \
        KVX_RETURN_IF_FAILED(WriteStringUnchecked(command, false, timeout)); \
        return WriteNumberUnchecked(value, sendEnd, timeout); \
    } \
    HRESULT CIoSession::WriteCommandNumber(const WString& command, T value, bool sendEnd, LONG timeout) \
    { \
        KVX_RETURN_IF_FAILED(WriteStringUnchecked(command, false, timeout)); \
        return WriteNumber(value, sendEnd, timeout); \
    } \
    HRESULT CIoSession::ReadNumberUnchecked(T* value, bool flushToEnd, LONG timeout) \
    { \
        return ReadNumberAs(value, flushToEnd, timeout); \
    } \
    HRESULT CIoSession::ReadNumber(T* value, bool flushToEnd, LONG timeout) \
    { \
        return Checked(ReadNumberUnchecked(value, flushToEnd, timeout), flushToEnd); \
    } \
    HRESULT CIoSession::QueryNumberUnchecked(const WString& command, T* value, bool flushToEnd, LONG timeout) \
    { \
        if (!value) { \
            return ReportNull(OLESTR("pValue")); \
        } \
        KVX_RETURN_IF_FAILED(WriteStringUnchecked(command, true, timeout)); \
        return ReadNumberUnchecked(value, flushToEnd, timeout); \
    } \
    HRESULT CIoSession::QueryNumber(const WString& command, T* value, bool flushToEnd, LONG timeout) \
    { \
        return Checked(QueryNumberUnchecked(command, value, flushToEnd, timeout), flushToEnd); \
    }
// Defines the eight operations for each listed type, and so instantiates the two templates above,
// whose bodies exist only here. A command with a number is sent as two writes, the first without
// END, so both belong to one message; no separator is put between them, so the command must bring
// its own. A query, in contrast, ends the message after the command, and its flushToEnd concerns
// only the input. A type added to the list needs matching declarations in the class.
KVX_IO_NUMBER_TYPES(KVX_IO_DEFINE_NUMBER_OPERATIONS)
#undef KVX_IO_DEFINE_NUMBER_OPERATIONS

}  // namespace kvx
