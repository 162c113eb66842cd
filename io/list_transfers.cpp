// The session's list and block transfers: lists of numbers written with a
// separator between them and read up to a separator, string lists, IEEE
// 488.2 binary blocks, each from and into caller arrays and SAFEARRAYs.
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "framework/error_reporter.h"
#include "io/block_readers.h"
#include "io/conversions.h"
#include "io/number_readers.h"
#include "io/read_engine.h"
#include "io/session.h"
#include "platform/boundary.h"
#include "platform/oleauto.h"
#include "platform/owners.h"
#include "platform/safearray.h"

namespace kvx {

namespace {

// CheckArrayToWrite reports these three texts together, in this order, when a SAFEARRAY holds
// elements that cannot be written as numbers.
constexpr OLECHAR kUnknownArrayMethod[] = OLESTR("pszValues");
constexpr OLECHAR kUnknownArrayParameter[] = OLESTR("<Unknown Array Type>");
constexpr OLECHAR kUnknownArrayValue[] = OLESTR("Unknown type of array passed to WriteList function.");

// A list text is handed to the buffer in pieces of about this size.
constexpr size_t kListPiece = 4096;

// Calls f with a value of the number type that vt names.
template <class F>
HRESULT WithNumberType(VARTYPE vt, F&& f)
{
    // The argument given to f is a zero whose value does not matter; a generic lambda takes its
    // type with decltype. This turns the run-time vt into a compile-time type, so f must compile
    // for all five number types and return an HRESULT for each. VT_BSTR is not among them, so
    // callers handle strings before they come here.
    switch (vt) {
    case VT_UI1:
        return f(BYTE{});
    case VT_I2:
        return f(SHORT{});
    case VT_I4:
        return f(LONG{});
    case VT_R4:
        return f(float{});
    case VT_R8:
        return f(double{});
    default:
        return E_INVALIDARG;
    }
}

// An empty separator set contains no character, so the answer is then false for every c.
bool IsSeparator(std::string_view separators, char c) { return separators.find(c) != std::string_view::npos; }

// Reads what follows a list element: characters up to one that is no white
// space or is a white-space separator, or up to the end of the message.
// `another` tells whether that character is a separator, so that the list
// goes on.
HRESULT ReadListSeparator(ReadInput& input, std::string_view separators, bool& another)
{
    // With the separators "," and the text " ,2", the blank is skipped, the comma ends the loop
    // and `another` becomes true. With the separator " ", the blank itself ends the loop at once,
    // because a white-space separator is not skipped. A line feed that ends the message after the
    // last element leaves `another` false.
    another = false;
    char c = 0;
    bool delivered = false;
    HRESULT status = S_IO_MORE_DATA;
    do {
        status = input.Next(c, delivered);
        KVX_RETURN_IF_FAILED(status);
        // The message ended without a further character, so there is nothing to judge and
        // `another` stays false.
        if (!delivered) {
            return status;
        }
    } while (status == S_IO_MORE_DATA && IsSpaceChar(c) && !IsSeparator(separators, c));
    // The last character of a message is judged too. `another` can therefore be true while the
    // status says that nothing follows, and callers must look at both.
    another = IsSeparator(separators, c);
    return status;
}

// Reads up to `count` numbers of a list into values; `stored` counts them.
// `more` tells that the list goes on behind them: the count was reached, a
// separator followed the last element and the message has not ended.
template <class T>
HRESULT ReadNumberElements(ReadInput& input, IErrorReporter& reporter, T* values, LONG count,
                           std::string_view separators, LONG& stored, bool& more)
{
    // Both results are set before the first read, so they are valid on every return. On a failure
    // `stored` counts the elements before the one that failed.
    stored = 0;
    more = false;
    NumberText text;
    HRESULT status = S_IO_MORE_DATA;
    // A count of zero or less reads nothing and returns S_IO_MORE_DATA, the value that the status
    // starts with.
    while (stored < count && status == S_IO_MORE_DATA) {
        // Every element type is read as a double, which holds each BYTE, SHORT and LONG exactly,
        // and is narrowed afterwards.
        double number = 0;
        status = ReadTypedNumber(input, &number, text);
        KVX_RETURN_IF_FAILED(status);
        // The range check must come before the cast, since converting a double that does not fit
        // an integer type is undefined in C++. For T = double there is nothing to narrow.
        if constexpr (!std::is_same_v<T, double>) {
            KVX_RETURN_IF_FAILED(CheckReadRange<T>(reporter, number));
        }
        values[stored++] = static_cast<T>(number);
        // The separator before this element had set `more`. It is cleared here, so that a list
        // that ends with this element does not report a continuation.
        more = false;
        if (status == S_IO_MORE_DATA) {
            bool another = false;
            status = ReadListSeparator(input, separators, another);
            KVX_RETURN_IF_FAILED(status);
            if (!another) {
                break;
            }
            // For "1,2,3" and a count of 2, the comma behind the 2 sets `more` and the loop ends
            // on the count; the next call starts at the 3. For "1," the message ends with the
            // separator, so `more` stays false and no element is made of the nothing behind it.
            more = status == S_IO_MORE_DATA;
        }
    }
    return status;
}

// Reads up to `count` tokens of a string list, each up to a separator, and
// hands each non-empty one to store(index, text); `stored` and `more` as
// for the numbers. The read termination is cut from a token that ends the
// message.
template <class Store>
HRESULT ReadStringElements(ReadInput& input, LONG count, const std::string& separators, const WString& readTermination,
                           Store store, LONG& stored, bool& more)
{
    stored = 0;
    more = false;
    // The separators are the stop characters of each token, so the stop test is built once for the
    // whole list.
    const StopTest stop = StopTest::Set(separators);
    HRESULT status = S_IO_MORE_DATA;
    // The count is compared with `stored` at the end of the loop, not here. Zero reads nothing,
    // and a negative count is never equal to `stored`, so the list then runs until its own end or
    // that of the message.
    while (count != 0 && status == S_IO_MORE_DATA) {
        WString token;
        char stopChar = 0;
        status = ReadToken(input, -1, nullptr, stop, ScanNoPushBack, &token, &stopChar);
        KVX_RETURN_IF_FAILED(status);
        // Empty tokens are dropped and use up no index: "a,,b" with the separator "," stores a at
        // 0 and b at 1.
        if (!token.empty()) {
            // The termination is cut only when the status shows that the message ended with this
            // token; the same characters inside the message belong to the string.
            if (status != S_IO_MORE_DATA && !readTermination.empty() && token.ends_with(readTermination)) {
                token.resize(token.size() - readTermination.size());
            }
            KVX_RETURN_IF_FAILED(store(stored, WStringView(token)));
            // The count goes up only after store has succeeded, so a failed store leaves `stored`
            // at the number of strings that were really kept.
            ++stored;
        }
        // A stopChar that is still 0 means that no stop character ended the token, so no separator
        // follows and the list is over.
        if (stopChar == 0 || separators.empty() || !IsSeparator(separators, stopChar)) {
            break;
        }
        if (IsSpaceChar(stopChar) && status == S_IO_MORE_DATA) {
            char c = 0;
            status = ReadNonBlank(input, c);
            KVX_RETURN_IF_FAILED(status);
            if (!IsSeparator(separators, c)) {
                break;
            }
        }
        // The count is tested only after the separator has been read, so `more` promises a further
        // token and not just further characters.
        if (stored == count) {
            more = status == S_IO_MORE_DATA;
            break;
        }
    }
    return status;
}

// Whether the checked block read of T always checks the instrument status,
// also without flushToEnd.
template <class T>
constexpr bool kBlockReadAlwaysChecked = std::is_floating_point_v<T>;

}  // namespace

// ---- argument checks ------------------------------------------------------------

HRESULT CIoSession::CheckArrayArguments(const void* values) { return values ? S_OK : ReportNull(OLESTR("pValues")); }

// The address for the count is required as well, because the list reads write *actual even when
// they fail.
HRESULT CIoSession::CheckArrayArguments(const void* values, const LONG* actual)
{
    KVX_RETURN_IF_FAILED(CheckArrayArguments(values));
    return actual ? S_OK : ReportNull(OLESTR("pActual"));
}

// Checks the out parameter and the element type without touching the instrument, so the queries
// can call it before they send their command. From here on *values is null and stays so until a
// read has fully succeeded. `element` gives the caller the VARTYPE, the element size and the chunk
// length for the type.
HRESULT CIoSession::PrepareArrayResult(SAFEARRAY** values, IoElementType type, bool allowStrings,
                                       const IoElementInfo*& element)
{
    if (!values) {
        return ReportNull(OLESTR("ppsaData"));
    }
    // An out parameter: what the caller's variable held is not looked at.
    *values = nullptr;
    element = FindIoElement(type);
    // Strings are allowed for lists only. A block is copied as raw bytes, and a BSTR element is a
    // pointer that cannot come out of a message.
    if (!element || (element->vt == VT_BSTR && !allowStrings)) {
        return reporter_ ? reporter_->ReportInvalidValue(kCurrentMethod, OLESTR("eType"), static_cast<LONG>(type), "%d")
                         : E_INVALIDARG;
    }
    return S_OK;
}

// Accepts only arrays whose elements are numbers and returns their VARTYPE in vt. Strings are
// refused although FindIoElement knows them, because the writes go through WithNumberType, which
// has no case for them.
HRESULT CIoSession::CheckArrayToWrite(SAFEARRAY* values, VARTYPE& vt)
{
    KVX_RETURN_IF_FAILED(CheckSafeArrayArgument(reporter_, values, VT_NULL));
    KVX_RETURN_IF_FAILED(SafeArrayGetVartype(values, &vt));
    const IoElementInfo* element = FindIoElement(vt);
    if (!element || element->vt == VT_BSTR) {
        return reporter_
                   ? reporter_->ReportInvalidValue(kUnknownArrayMethod, kUnknownArrayParameter, kUnknownArrayValue)
                   : E_INVALIDARG;
    }
    return S_OK;
}

// Calls write(elements, count) with a pointer of the array's real element type. The data stay
// accessed for the whole write, including any wait for the instrument, and are released whether it
// succeeds or not.
template <class WriteElements>
HRESULT CIoSession::WriteArrayElements(SAFEARRAY* values, WriteElements write)
{
    VARTYPE vt = VT_EMPTY;
    KVX_RETURN_IF_FAILED(CheckArrayToWrite(values, vt));
    LONG upperBound = -1;
    KVX_RETURN_IF_FAILED(SafeArrayGetUBound(values, 1, &upperBound));
    SafeArrayAccess data;
    KVX_RETURN_IF_FAILED(data.Access(values));
    const HRESULT hr = WithNumberType(vt, [&](auto tag) {
        using T = decltype(tag);
        // An empty array may have no data at all.
        static constexpr T kNone{};
        // WriteListOf reports a null pointer as a bad argument, which would make an empty array
        // fail. The address of kNone stands in for the missing data and is not read, since the
        // count is then 0. The count is the upper bound plus one: 4 gives 5 elements, and the -1
        // of an empty array gives 0.
        const auto* elements = static_cast<const T*>(data.data());
        return write(elements ? elements : &kNone, upperBound + 1);
    });
    // The data are released before the result is chosen. A failed write is the more useful result
    // and hides a failure to release.
    const HRESULT released = data.Unaccess();
    return FAILED(hr) ? hr : released;
}

// ---- list writes ----------------------------------------------------------------

template <class T>
HRESULT CIoSession::WriteListOf(const T* values, LONG count, const WString& separator, bool sendEnd, LONG timeout)
{
    // A null pointer is refused even for a count of 0.
    KVX_RETURN_IF_FAILED(CheckArrayArguments(values));
    KVX_RETURN_IF_FAILED(RequireOpen());
    // One time-out for the whole list.
    IoTimeoutScope scope(*this, timeout);
    // The string work can throw when memory runs out, so it runs inside the boundary, which yields
    // an HRESULT.
    KVX_RETURN_IF_FAILED(ExceptionBoundary([&] {
        const std::string between = ToAnsi(separator);
        std::string text;
        for (LONG i = 0; i < count; ++i) {
            if (i > 0) {
                text += between;
            }
            AppendTypedNumber(text, values[i]);
            // The piece is tested after a whole element has been added, so a number is never split
            // between two writes and a piece can be slightly longer than kListPiece. The second
            // condition sends the remainder: three short numbers go out in a single write at i =
            // 2.
            if (text.size() >= kListPiece || i + 1 == count) {
                KVX_RETURN_IF_FAILED(buffer_->Write(reinterpret_cast<const BYTE*>(text.data()),
                                                    static_cast<LONG>(text.size()), nullptr, false));
                text.clear();
            }
        }
        return S_OK;
    }));
    // The message is ended here and not with the last piece, so an empty list with sendEnd still
    // ends a message that a command began. The time-out is left unchanged because the scope above
    // has already set it.
    return sendEnd ? FlushWrite(true, IO_TIMEOUT_UNCHANGED) : S_OK;
}

HRESULT CIoSession::WriteListUnchecked(SAFEARRAY* values, const WString& separator, bool sendEnd, LONG timeout)
{
    // The generic lambda receives a typed pointer, and overload resolution picks the pointer
    // version for that element type.
    return WriteArrayElements(values, [&](const auto* elements, LONG count) {
        return WriteListUnchecked(elements, count, separator, sendEnd, timeout);
    });
}

HRESULT CIoSession::WriteList(SAFEARRAY* values, const WString& separator, bool sendEnd, LONG timeout)
{
    // The second argument decides whether the instrument status is checked. Without sendEnd the
    // message is still incomplete, so no check is asked for.
    return Checked(WriteListUnchecked(values, separator, sendEnd, timeout), sendEnd);
}

HRESULT CIoSession::WriteCommandListUnchecked(const WString& command, SAFEARRAY* values, const WString& separator,
                                              bool sendEnd, LONG timeout)
{
    VARTYPE vt = VT_EMPTY;
    // The array is checked before the command goes out. A bad array found later would leave a
    // command without its data in an unfinished message. The write below checks it again, and vt
    // is not used further.
    KVX_RETURN_IF_FAILED(CheckArrayToWrite(values, vt));
    // The false keeps the message open, so the list follows the command within the same message.
    KVX_RETURN_IF_FAILED(WriteStringUnchecked(command, false, timeout));
    return WriteListUnchecked(values, separator, sendEnd, timeout);
}

HRESULT CIoSession::WriteCommandList(const WString& command, SAFEARRAY* values, const WString& separator, bool sendEnd,
                                     LONG timeout)
{
    return Checked(WriteCommandListUnchecked(command, values, separator, sendEnd, timeout), sendEnd);
}

// ---- block writes -----------------------------------------------------------------

HRESULT CIoSession::WriteBinaryBlockUnchecked(SAFEARRAY* values, bool sendEnd, LONG timeout)
{
    // Works as the list write does: the pointer version for the element type does the work while
    // the array data are accessed.
    return WriteArrayElements(values, [&](const auto* elements, LONG count) {
        return WriteBinaryBlockUnchecked(elements, count, sendEnd, timeout);
    });
}

HRESULT CIoSession::WriteBinaryBlock(SAFEARRAY* values, bool sendEnd, LONG timeout)
{
    return Checked(WriteBinaryBlockUnchecked(values, sendEnd, timeout), sendEnd);
}

HRESULT CIoSession::WriteCommandBinaryBlockUnchecked(const WString& command, SAFEARRAY* values, bool sendEnd,
                                                     LONG timeout)
{
    VARTYPE vt = VT_EMPTY;
    // As for the lists, a bad array must be found before the command is written, or the message
    // would be left half done.
    KVX_RETURN_IF_FAILED(CheckArrayToWrite(values, vt));
    KVX_RETURN_IF_FAILED(WriteStringUnchecked(command, false, timeout));
    return WriteBinaryBlockUnchecked(values, sendEnd, timeout);
}

HRESULT CIoSession::WriteCommandBinaryBlock(const WString& command, SAFEARRAY* values, bool sendEnd, LONG timeout)
{
    return Checked(WriteCommandBinaryBlockUnchecked(command, values, sendEnd, timeout), sendEnd);
}

// ---- list reads ---------------------------------------------------------------------

template <class T>
HRESULT CIoSession::ReadListInto(T* values, LONG count, LONG* actual, const WString& separators, LONG timeout)
{
    KVX_RETURN_IF_FAILED(CheckArrayArguments(values, actual));
    KVX_RETURN_IF_FAILED(RequireOpen());
    IoTimeoutScope scope(*this, timeout);
    LONG stored = 0;
    // The element count leaves the lambda through `stored`, which is declared outside so that it
    // survives a failure or an exception.
    const HRESULT hr = ExceptionBoundary([&] {
        ReadInput input(*buffer_);
        bool more = false;
        return ReadNumberElements(input, *reporter_, values, count, ToAnsi(separators), stored, more);
    });
    // The elements stored are counted and the rest of the message goes,
    // after a failure too.
    *actual = stored;
    const HRESULT flushed = FlushRead(IO_TIMEOUT_UNCHANGED);
    // After a good read the result of the flush is returned and not hr, so the S_IO_MORE_DATA of a
    // list that was longer than the array does not reach the caller. A read failure takes
    // precedence.
    return FAILED(hr) ? hr : flushed;
}

template <class T>
HRESULT CIoSession::ReadListToVector(std::vector<T>& values, LONG chunk, const std::string& separators)
{
    // One input serves all chunks, so each chunk goes on where the one before it stopped.
    ReadInput input(*buffer_);
    for (;;) {
        const size_t at = values.size();
        // The vector grows by a full chunk and is then cut to what was stored. With a chunk of 100
        // and 250 numbers, its size goes to 100, 200 and 300 and is cut to 250. The address passed
        // below is computed anew each round, since growing can move the elements.
        values.resize(at + static_cast<size_t>(chunk));
        LONG stored = 0;
        bool more = false;
        const HRESULT hr = ReadNumberElements(input, *reporter_, values.data() + at, chunk, separators, stored, more);
        values.resize(at + static_cast<size_t>(stored));
        if (FAILED(hr) || !more) {
            return hr;
        }
    }
}

HRESULT CIoSession::ReadStringsToVector(std::vector<Bstr>& values, LONG chunk, const std::string& separators)
{
    ReadInput input(*buffer_);
    // The index is ignored because `stored` starts at 0 again with each chunk; appending keeps the
    // order across chunks.
    const auto keep = [&](LONG, WStringView text) {
        values.emplace_back(text);
        // A null string after the append means that its allocation failed.
        return values.back().get() ? S_OK : E_OUTOFMEMORY;
    };
    for (;;) {
        LONG stored = 0;
        bool more = false;
        const HRESULT hr = ReadStringElements(input, chunk, separators, readTermination_, keep, stored, more);
        if (FAILED(hr) || !more) {
            return hr;
        }
    }
}

HRESULT CIoSession::ReadListUnchecked(SAFEARRAY** values, IoElementType type, const WString& separators, LONG timeout)
{
    const IoElementInfo* element = nullptr;
    // Comes before RequireOpen, so the caller's variable is null even when the session turns out
    // not to be open.
    KVX_RETURN_IF_FAILED(PrepareArrayResult(values, type, true, element));
    KVX_RETURN_IF_FAILED(RequireOpen());
    IoTimeoutScope scope(*this, timeout);
    // Owns the new array until Detach, so every early return destroys it and the caller gets no
    // half-finished result.
    SafeArrayPtr fresh;
    // The list is read to its end in the same message, a chunk of elements
    // at a time.
    const HRESULT hr = ExceptionBoundary([&] {
        const std::string narrow = ToAnsi(separators);
        // Strings take their own path, since each element is an owned BSTR and WithNumberType
        // knows numbers only.
        if (element->vt == VT_BSTR) {
            std::vector<Bstr> strings;
            KVX_RETURN_IF_FAILED(ReadStringsToVector(strings, element->chunk, narrow));
            fresh.Reset(NewBstrVector(strings));
        } else {
            KVX_RETURN_IF_FAILED(WithNumberType(element->vt, [&](auto tag) {
                std::vector<decltype(tag)> numbers;
                KVX_RETURN_IF_FAILED(ReadListToVector(numbers, element->chunk, narrow));
                fresh.Reset(NewVector(element->vt, numbers.data(), static_cast<LONG>(numbers.size())));
                return S_OK;
            }));
        }
        // Both paths leave `fresh` null only when the array could not be created; a list without
        // elements is not treated as an error here.
        return fresh ? S_OK : E_OUTOFMEMORY;
    });
    // Whatever the message holds behind the list goes, after a failure too.
    const HRESULT flushed = FlushRead(IO_TIMEOUT_UNCHANGED);
    // The read failure is looked at before that of the flush, and the array is handed over only
    // after both have succeeded. On any failure *values keeps the null from PrepareArrayResult.
    KVX_RETURN_IF_FAILED(hr);
    KVX_RETURN_IF_FAILED(flushed);
    *values = fresh.Detach();
    return S_OK;
}

// Replaces the strings in the caller's array. Each slot must hold null or a valid BSTR on entry,
// because the old string is freed. Slots from *actual on keep what they held, and the caller owns
// all strings afterwards.
HRESULT CIoSession::ReadListUnchecked(BSTR* values, LONG count, LONG* actual, const WString& separators, LONG timeout)
{
    KVX_RETURN_IF_FAILED(CheckArrayArguments(values, actual));
    KVX_RETURN_IF_FAILED(RequireOpen());
    // A negative count would let the message decide how many elements the
    // caller's array must hold.
    if (count < 0) {
        return E_INVALIDARG;
    }
    IoTimeoutScope scope(*this, timeout);
    LONG stored = 0;
    const HRESULT hr = ExceptionBoundary([&] {
        ReadInput input(*buffer_);
        const auto replace = [&](LONG index, WStringView text) {
            // The new string is allocated before the old one is freed, so a failed allocation
            // leaves the slot with its old, still valid string.
            BSTR fresh = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
            if (!fresh) {
                return E_OUTOFMEMORY;
            }
            SysFreeString(values[index]);
            values[index] = fresh;
            return S_OK;
        };
        bool more = false;
        return ReadStringElements(input, count, ToAnsi(separators), readTermination_, replace, stored, more);
    });
    *actual = stored;
    const HRESULT flushed = FlushRead(IO_TIMEOUT_UNCHANGED);
    return FAILED(hr) ? hr : flushed;
}

HRESULT CIoSession::ReadList(SAFEARRAY** values, IoElementType type, const WString& separators, LONG timeout)
{
    // The list reads always flush the message to its end, so the status can be checked every time.
    return Checked(ReadListUnchecked(values, type, separators, timeout), true);
}

HRESULT CIoSession::ReadList(BSTR* values, LONG count, LONG* actual, const WString& separators, LONG timeout)
{
    return Checked(ReadListUnchecked(values, count, actual, separators, timeout), true);
}

HRESULT CIoSession::QueryListUnchecked(const WString& command, SAFEARRAY** values, IoElementType type,
                                       const WString& separators, LONG timeout)
{
    const IoElementInfo* element = nullptr;
    // The type is checked before the command is sent; otherwise a wrong type would leave an answer
    // in the instrument that nobody reads. ReadListUnchecked repeats the check, which does no harm
    // as *values is still null.
    KVX_RETURN_IF_FAILED(PrepareArrayResult(values, type, true, element));
    KVX_RETURN_IF_FAILED(WriteStringUnchecked(command, true, timeout));
    return ReadListUnchecked(values, type, separators, timeout);
}

HRESULT CIoSession::QueryListUnchecked(const WString& command, BSTR* values, LONG count, LONG* actual,
                                       const WString& separators, LONG timeout)
{
    // Null pointers are found before the command goes out, so they do not cause an unread answer.
    KVX_RETURN_IF_FAILED(CheckArrayArguments(values, actual));
    KVX_RETURN_IF_FAILED(WriteStringUnchecked(command, true, timeout));
    return ReadListUnchecked(values, count, actual, separators, timeout);
}

HRESULT CIoSession::QueryList(const WString& command, SAFEARRAY** values, IoElementType type, const WString& separators,
                              LONG timeout)
{
    return Checked(QueryListUnchecked(command, values, type, separators, timeout), true);
}

HRESULT CIoSession::QueryList(const WString& command, BSTR* values, LONG count, LONG* actual, const WString& separators,
                              LONG timeout)
{
    return Checked(QueryListUnchecked(command, values, count, actual, separators, timeout), true);
}

// ---- block reads --------------------------------------------------------------------

template <class T>
HRESULT CIoSession::ReadBlockInto(T* values, LONG count, LONG* actual, bool seekToBlock, bool flushToEnd, LONG timeout)
{
    KVX_RETURN_IF_FAILED(CheckArrayArguments(values, actual));
    KVX_RETURN_IF_FAILED(RequireOpen());
    IoTimeoutScope scope(*this, timeout);
    LONG byteCount = 0;
    // The header yields the length of the block in bytes, while count is in elements of T: 80
    // bytes are 10 doubles. ReadBlockBody therefore gets both numbers and the element size, and
    // also the instrument's byte order.
    KVX_RETURN_IF_FAILED(ReadBinaryBlockHeader(seekToBlock, &byteCount));
    return ReadBlockBody(*buffer_, reinterpret_cast<BYTE*>(values), count, static_cast<int>(sizeof(T)), byteCount,
                         actual, flushToEnd, GetInstrumentBigEndian());
}

HRESULT CIoSession::ReadBinaryBlockUnchecked(SAFEARRAY** values, IoElementType type, bool seekToBlock, bool flushToEnd,
                                             LONG timeout)
{
    const IoElementInfo* element = nullptr;
    KVX_RETURN_IF_FAILED(PrepareArrayResult(values, type, false, element));
    KVX_RETURN_IF_FAILED(RequireOpen());
    IoTimeoutScope scope(*this, timeout);
    LONG byteCount = 0;
    KVX_RETURN_IF_FAILED(ReadBinaryBlockHeader(seekToBlock, &byteCount));
    // The length is known only from the message, so the raw bytes are collected first and the
    // array is created to fit them.
    std::vector<BYTE> bytes;
    const HRESULT status = ExceptionBoundary([&] {
        return ReadBlockBody(*buffer_, bytes, element->size, byteCount, flushToEnd, GetInstrumentBigEndian());
    });
    KVX_RETURN_IF_FAILED(status);
    // The bytes are turned into an element count by whole division: 10 bytes of VT_I2 give 5
    // elements.
    SAFEARRAY* fresh =
        NewVector(element->vt, bytes.data(), static_cast<LONG>(bytes.size() / static_cast<size_t>(element->size)));
    if (!fresh) {
        return E_OUTOFMEMORY;
    }
    *values = fresh;
    // The status of the block read is returned instead of S_OK, so a success code that says more
    // than S_OK reaches the caller.
    return status;
}

HRESULT CIoSession::ReadBinaryBlock(SAFEARRAY** values, IoElementType type, bool seekToBlock, bool flushToEnd,
                                    LONG timeout)
{
    // Without flushToEnd part of the message may still be waiting, so the status check is asked
    // for only when the message was read to its end.
    return Checked(ReadBinaryBlockUnchecked(values, type, seekToBlock, flushToEnd, timeout), flushToEnd);
}

// ---- the operations of one element type -----------------------------------------------

#define KVX_IO_DEFINE_LIST_OPERATIONS(T) \
    HRESULT CIoSession::WriteListUnchecked(const T* values, LONG count, const WString& separator, bool sendEnd, \
                                           LONG timeout) \
    { \
        return WriteListOf(values, count, separator, sendEnd, timeout); \
    } \
    HRESULT CIoSession::WriteList(const T* values, LONG count, const WString& separator, bool sendEnd, LONG timeout) \
    { \
        return Checked(WriteListUnchecked(values, count, separator, sendEnd, timeout), sendEnd); \
    } \
    HRESULT CIoSession::WriteCommandListUnchecked(const WString& command, const T* values, LONG count, \
                                                  const WString& separator, bool sendEnd, LONG timeout) \
    { \
        KVX_RETURN_IF_FAILED(CheckArrayArguments(values)); \
        KVX_RETURN_IF_FAILED(WriteStringUnchecked(command, false, timeout)); \
        return WriteListUnchecked(values, count, separator, sendEnd, timeout); \
    } \
    HRESULT CIoSession::WriteCommandList(const WString& command, const T* values, LONG count, \
                                         const WString& separator, bool sendEnd, LONG timeout) \
    { \
        return Checked(WriteCommandListUnchecked(command, values, count, separator, sendEnd, timeout), sendEnd); \
    } \
    HRESULT CIoSession::WriteBinaryBlockUnchecked(const T* values, LONG count, bool sendEnd, LONG timeout) \
    { \
        return WriteBlockElements(reinterpret_cast<const BYTE*>(values), count, sizeof(T), sendEnd, timeout); \
    } \
    HRESULT CIoSession::WriteBinaryBlock(const T* values, LONG count, bool sendEnd, LONG timeout) \
    { \
        return Checked(WriteBinaryBlockUnchecked(values, count, sendEnd, timeout), sendEnd); \
    } \
    HRESULT CIoSession::WriteCommandBinaryBlockUnchecked(const WString& command, const T* values, LONG count, \
                                                         bool sendEnd, LONG timeout) \
    { \
        KVX_RETURN_IF_FAILED(CheckArrayArguments(values)); \
        KVX_RETURN_IF_FAILED(WriteStringUnchecked(command, false, timeout)); \
        return WriteBinaryBlockUnchecked(values, count, sendEnd, timeout); \
    } \
    HRESULT CIoSession::WriteCommandBinaryBlock(const WString& command, const T* values, LONG count, bool sendEnd, \
                                                LONG timeout) \
    { \
        return Checked(WriteCommandBinaryBlockUnchecked(command, values, count, sendEnd, timeout), sendEnd); \
    } \
    HRESULT CIoSession::ReadListUnchecked(T* values, LONG count, LONG* actual, const WString& separators, \
                                          LONG timeout) \
    { \
        return ReadListInto(values, count, actual, separators, timeout); \
    } \
    HRESULT CIoSession::ReadList(T* values, LONG count, LONG* actual, const WString& separators, LONG timeout) \
    { \
        return Checked(ReadListUnchecked(values, count, actual, separators, timeout), true); \
    } \
    HRESULT CIoSession::QueryListUnchecked(const WString& command, T* values, LONG count, LONG* actual, \
                                           const WString& separators, LONG timeout) \
    { \
        KVX_RETURN_IF_FAILED(CheckArrayArguments(values, actual)); \
        KVX_RETURN_IF_FAILED(WriteStringUnchecked(command, true, timeout)); \
        return ReadListUnchecked(values, count, actual, separators, timeout); \
    } \
    HRESULT CIoSession::QueryList(const WString& command, T* values, LONG count, LONG* actual, \
                                  const WString& separators, LONG timeout) \
    { \
        return Checked(QueryListUnchecked(command, values, count, actual, separators, timeout), true); \
    } \
    HRESULT CIoSession::ReadBinaryBlockUnchecked(T* values, LONG count, LONG* actual, bool seekToBlock, \
                                                 bool flushToEnd, LONG timeout) \
    { \
        return ReadBlockInto(values, count, actual, seekToBlock, flushToEnd, timeout); \
    } \
    HRESULT CIoSession::ReadBinaryBlock(T* values, LONG count, LONG* actual, bool seekToBlock, bool flushToEnd, \
                                        LONG timeout) \
    { \
        return Checked(ReadBinaryBlockUnchecked(values, count, actual, seekToBlock, flushToEnd, timeout), \
                       flushToEnd || kBlockReadAlwaysChecked<T>); \
    }
// Defines the pointer versions for each number type, which also instantiates the templates above.
// The command and query forms check their pointers before sending anything, as the SAFEARRAY forms
// do. ReadBinaryBlock checks the status of a floating-point read even without flushToEnd, while an
// integer read is checked only with it.
KVX_IO_NUMBER_TYPES(KVX_IO_DEFINE_LIST_OPERATIONS)
#undef KVX_IO_DEFINE_LIST_OPERATIONS

}  // namespace kvx
