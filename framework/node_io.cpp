// The node's instrument I/O: command writers with the node's prefix and
// convenience forms of the session's operations with some of their arguments
// fixed.
#include <cstdarg>

#include "framework/model_table.h"
#include "framework/node.h"
#include "interfaces/io_session.h"
#include "platform/oleauto.h"
#include "platform/owners.h"
#include "platform/safearray.h"

namespace kvx {

namespace {

// Passed as the sendEnd argument of the writes and flushes below that close a message and give the
// caller no choice about it.
constexpr bool kEnd = true;
constexpr bool kFlush = true;
// Used by the methods that have no timeout parameter of their own, so they run under whatever
// timeout the session already has.
constexpr LONG kSessionTimeout = IO_TIMEOUT_UNCHANGED;
// Consumes two arguments, the address of a LONG width and then the destination string, in the
// order in which QueryString passes them.
constexpr OLECHAR kStringResponseFormat[] = OLESTR("%#$Cs");
constexpr LONG kBooleanResponseLength = 1024;

// Ends a va_list when it goes.
class ArgumentList {
public:
    ArgumentList() = default;
    // Runs on every way out, including the early returns inside KVX_RETURN_IF_FAILED. It ends args
    // unconditionally, so va_start has to follow the declaration directly, with no return between
    // the two.
    ~ArgumentList() { va_end(args); }
    // A copy would end the same list a second time.
    ArgumentList(const ArgumentList&) = delete;
    ArgumentList& operator=(const ArgumentList&) = delete;
    // Indeterminate until va_start fills it. The constructor cannot do that, because va_start only
    // works in the body of the function that has the ellipsis.
    va_list args;
};

// The element type that a VARTYPE names; false for one that names none.
bool ElementTypeOf(VARTYPE vt, bool allowStrings, IoElementType& type)
{
    struct Row {
        VARTYPE vt;
        IoElementType type;
    };
    // A VARTYPE missing from this table is refused by the typed ReadList and ReadBinaryBlock
    // forms, so supporting another element type starts with a row here.
    static constexpr Row kRows[] = {
        {VT_UI1, IoElementByte}, {VT_I2, IoElementShort},  {VT_I4, IoElementLong},
        {VT_R4, IoElementFloat}, {VT_R8, IoElementDouble}, {VT_BSTR, IoElementBstr},
    };
    for (const Row& row : kRows) {
        // The comparison is exact, so a type with flag bits such as VT_R8 | VT_ARRAY matches no
        // row. VT_BSTR matches only for a caller that allows strings: ReadList does,
        // ReadBinaryBlock does not.
        if (row.vt == vt && (allowStrings || vt != VT_BSTR)) {
            type = row.type;
            return true;
        }
    }
    // The output is left as it was, so callers must test the result before they use the element
    // type.
    return false;
}

// The SAFEARRAY a VARIANT holds, also by reference; null when it holds none.
SAFEARRAY* ArrayOf(const VARIANT& value)
{
    // VT_ARRAY is a flag beside the element type, so arrays of any element type pass; VT_ARRAY |
    // VT_R8, for example, is 0x2005.
    if ((value.vt & VT_ARRAY) == 0) {
        return nullptr;
    }
    if ((value.vt & VT_BYREF) != 0) {
        // By reference, the VARIANT holds the address of the caller's array pointer, which takes
        // one more dereference. A null address and a null array pointer both come back as null.
        SAFEARRAY* const* reference = static_cast<SAFEARRAY* const*>(value.byref);
        return reference ? *reference : nullptr;
    }
    // The array is borrowed: the VARIANT still owns it, so callers must neither destroy it nor
    // keep it beyond the VARIANT's life.
    return value.parray;
}

// Hands a new array over to an out VARIANT as VT_ARRAY of its element type;
// the VARIANT stays empty (and the array goes) when its type cannot be read.
HRESULT HandOverArray(SAFEARRAY* array, VARIANT* values)
{
    // Takes ownership before anything can fail, so the early return below destroys the array
    // instead of leaking it.
    SafeArrayPtr owned(array);
    // VariantInit marks the VARIANT empty without releasing earlier contents, so it is treated as
    // pure output and may arrive uninitialized.
    VariantInit(values);
    VARTYPE vt = VT_EMPTY;
    // This path still reports success, so a caller has to look at vt to learn whether it received
    // an array.
    if (FAILED(SafeArrayGetVartype(owned.get(), &vt))) {
        return S_OK;
    }
    // An array of doubles, for example, gives VT_R8 | VT_ARRAY, that is 5 | 0x2000 = 0x2005.
    values->vt = static_cast<VARTYPE>(vt | VT_ARRAY);
    // Detach ends the ownership of the local holder; from here the caller frees the array by
    // clearing the VARIANT.
    values->parray = owned.Detach();
    return S_OK;
}

// The command as a write format that writes it as it is.
WString LiteralFormat(const WString& command)
{
    WString format;
    format.reserve(command.size());
    for (const OLECHAR c : command) {
        format += c;
        // Doubling makes the formatter print one percent sign instead of starting a conversion:
        // "LEV 50%" becomes "LEV 50%%". The reserve above counts the command's characters only, so
        // the string grows when there are percent signs.
        if (c == OLESTR('%')) {
            format += c;
        }
    }
    return format;
}

}  // namespace

// ---- shared steps -------------------------------------------------------------

namespace {

// The node's session, or message 12 when there is none.
HRESULT SessionOf(CNode& node, IIoSession*& session)
{
    session = node.GetIoSession();
    // The macro below goes on to use the session unless this result is a failure, so
    // ReportNotConnected has to return a failure code.
    return session ? S_OK : node.GetErrorReporter()->ReportNotConnected();
}

}  // namespace

// Declares the local session pointer and returns from the enclosing method when there is none. It
// expands to several statements and uses this, so it belongs at the top level of a CNode method
// body, not under an unbraced if.
#define KVX_NODE_SESSION(session) \
    IIoSession* session = nullptr; \
    KVX_RETURN_IF_FAILED(SessionOf(*this, session))

// ---- command writers ---------------------------------------------------------------

HRESULT CNode::PrintfPrefix(LONG unused, ...)
{
    KVX_NODE_SESSION(session);
    // Only the first prefix is used, and an empty format stands in when there are none. The local
    // string keeps the pointer from c_str valid during the call.
    const WString prefix = commandPrefixes_.empty() ? WString() : commandPrefixes_.front();
    ArgumentList list;
    // va_start needs the last named parameter before the ellipsis, and that is the whole role of
    // unused here.
    va_start(list.args, unused);
    // The prefix itself is the format, so its conversions consume the variadic arguments. Their
    // number and types must match what the prefix asks for; the compiler cannot check this.
    KVX_RETURN_IF_FAILED(session->VPrintf(prefix.c_str(), &list.args, kSessionTimeout));
    // Reached only when formatting succeeded. The flush ends the message, so each call sends one
    // complete command.
    return session->FlushWrite(kEnd, kSessionTimeout);
}

// Same steps as PrintfPrefix, but the text goes out through the session's VPrintfUnchecked.
HRESULT CNode::PrintfPrefixUnchecked(LONG unused, ...)
{
    KVX_NODE_SESSION(session);
    const WString prefix = commandPrefixes_.empty() ? WString() : commandPrefixes_.front();
    ArgumentList list;
    va_start(list.args, unused);
    KVX_RETURN_IF_FAILED(session->VPrintfUnchecked(prefix.c_str(), &list.args, kSessionTimeout));
    return session->FlushWrite(kEnd, kSessionTimeout);
}

// Sends the prefix as plain text and not as a format, so a percent sign in it consumes no
// arguments. The end of the message goes with the write itself, without a separate flush.
HRESULT CNode::WritePrefix()
{
    KVX_NODE_SESSION(session);
    return session->WriteString(commandPrefixes_.empty() ? WString() : commandPrefixes_.front(), kEnd, kSessionTimeout);
}

HRESULT CNode::WritePrefixUnchecked()
{
    KVX_NODE_SESSION(session);
    return session->WriteStringUnchecked(commandPrefixes_.empty() ? WString() : commandPrefixes_.front(), kEnd,
                                         kSessionTimeout);
}

// Writes the first prefix as a format, then reads the reply with the first entry of secondStrings_
// as the scan format. The timeout is handed whole to each of the three steps, not shared out among
// them.
HRESULT CNode::QueryfPrefix(LONG timeout, ...)
{
    KVX_NODE_SESSION(session);
    const WString prefix = commandPrefixes_.empty() ? WString() : commandPrefixes_.front();
    const WString response = secondStrings_.empty() ? WString() : secondStrings_.front();
    ArgumentList list;
    va_start(list.args, timeout);
    // The list goes by address, so what the write consumes stays consumed. Callers pass the values
    // for the prefix first and the destinations for the scan after them: if the prefix takes one
    // argument, the scan starts at the second.
    KVX_RETURN_IF_FAILED(session->VPrintfUnchecked(prefix.c_str(), &list.args, timeout));
    // The command has to leave the write buffer before the scan, or the instrument would have
    // nothing to answer.
    KVX_RETURN_IF_FAILED(session->FlushWrite(kEnd, timeout));
    return session->VScanf(response.c_str(), &list.args, timeout);
}

// ---- session controls ----------------------------------------------------------------

HRESULT CNode::DeviceClear()
{
    KVX_NODE_SESSION(session);
    return session->DeviceClear();
}

HRESULT CNode::ReadStatusByte(LONG* status)
{
    KVX_NODE_SESSION(session);
    SHORT statusByte = 0;
    const HRESULT hr = session->ReadStatusByte(&statusByte);
    // A null status is allowed: the byte is still read from the session and only the result is
    // dropped. On failure the caller's variable keeps its old value.
    if (SUCCEEDED(hr) && status) {
        *status = statusByte;
    }
    return hr;
}

HRESULT CNode::SetTimeout(LONG timeout)
{
    KVX_NODE_SESSION(session);
    return session->SetTimeout(timeout);
}

HRESULT CNode::GetTimeout(LONG* timeout)
{
    KVX_NODE_SESSION(session);
    return session->GetTimeout(timeout);
}

HRESULT CNode::FlushWrite(bool sendEnd, LONG timeout)
{
    KVX_NODE_SESSION(session);
    return session->FlushWrite(sendEnd, timeout);
}

HRESULT CNode::FlushRead(LONG timeout)
{
    KVX_NODE_SESSION(session);
    return session->FlushRead(timeout);
}

HRESULT CNode::SetBufferSize(LONG mask, LONG size)
{
    KVX_NODE_SESSION(session);
    // 16 the read buffer, 32 the write buffer, 48 both.
    if (mask != 16 && mask != 32 && mask != 48) {
        return E_INVALIDARG;
    }
    // Turns the mask into the session's selector: 16 / 16 - 1 = 0, 32 / 16 - 1 = 1 and 48 / 16 - 1
    // = 2. The check above keeps all other values out of this division.
    return session->SetBufferSize(mask / 16 - 1, size);
}

// ---- prefix queries ----------------------------------------------------------------------

HRESULT CNode::QueryPrefixString(BSTR* response, LONG timeout)
{
    KVX_NODE_SESSION(session);
    // A failed write returns here, so the read never waits for a reply to a command that was not
    // sent.
    KVX_RETURN_IF_FAILED(WritePrefixUnchecked());
    return session->ReadString(response, timeout);
}

HRESULT CNode::QueryPrefixString(WString* response, LONG, LONG timeout)
{
    KVX_NODE_SESSION(session);
    KVX_RETURN_IF_FAILED(WritePrefixUnchecked());
    return session->ReadString(response, timeout);
}

// Defines one overload for each number type; value's type selects the session's ReadNumber
// overload. The prefix is sent first, and the read is asked to flush what follows the number.
#define KVX_NODE_QUERY_PREFIX_NUMBER(T) \
    HRESULT CNode::QueryPrefixNumber(T* value, LONG timeout) \
    { \
        KVX_NODE_SESSION(session); \
        KVX_RETURN_IF_FAILED(WritePrefixUnchecked()); \
        return session->ReadNumber(value, kFlush, timeout); \
    }
KVX_NODE_QUERY_PREFIX_NUMBER(BYTE)
KVX_NODE_QUERY_PREFIX_NUMBER(SHORT)
KVX_NODE_QUERY_PREFIX_NUMBER(LONG)
KVX_NODE_QUERY_PREFIX_NUMBER(float)
KVX_NODE_QUERY_PREFIX_NUMBER(double)
#undef KVX_NODE_QUERY_PREFIX_NUMBER

HRESULT CNode::QueryPrefixBoolean(SHORT* value, LONG timeout)
{
    // Checked before any I/O, so a bad call sends nothing and leaves no reply waiting. The value
    // is then zeroed, so a failed query leaves 0 behind.
    if (!value) {
        return E_POINTER;
    }
    *value = 0;
    WString response;
    KVX_RETURN_IF_FAILED(QueryPrefixString(&response, kBooleanResponseLength, timeout));
    // The accepted words depend on the current model, so the same reply can be valid for one model
    // and unknown for another.
    if (GetVariantBoolConverter().CommandToValue(GetCurrentModel(), response, *value)) {
        return S_OK;
    }
    // The call context serves only the message. When it cannot be had, the method name stays empty
    // and the unexpected response is reported all the same.
    const CCallContext* context = nullptr;
    WString method;
    if (SUCCEEDED(GetCurrentCallContext(&context)) && context) {
        method = context->DisplayName();
    }
    // For a method shown as "Output.Enabled" and the reply "MAYBE" this gives: Method
    // Output.Enabled received unrecognized string 'MAYBE'.
    WString detail = OLESTR("Method ");
    detail += method;
    detail += OLESTR(" received unrecognized string '");
    detail += response;
    detail += OLESTR("'.");
    return GetErrorReporter()->ReportUnexpectedResponse(detail);
}

// ---- formatted writes and queries ------------------------------------------------------------

HRESULT CNode::Printf(const OLECHAR* format, ...)
{
    KVX_NODE_SESSION(session);
    ArgumentList list;
    va_start(list.args, format);
    // The caller's format is used as given; unlike PrintfPrefix, nothing from commandPrefixes_ is
    // involved.
    KVX_RETURN_IF_FAILED(session->VPrintf(format, &list.args, kSessionTimeout));
    return session->FlushWrite(kEnd, kSessionTimeout);
}

HRESULT CNode::PrintfUnchecked(const OLECHAR* format, ...)
{
    KVX_NODE_SESSION(session);
    ArgumentList list;
    va_start(list.args, format);
    KVX_RETURN_IF_FAILED(session->VPrintfUnchecked(format, &list.args, kSessionTimeout));
    return session->FlushWrite(kEnd, kSessionTimeout);
}

HRESULT CNode::QueryString(const WString& command, WString* response, LONG maxLength, LONG timeout)
{
    KVX_NODE_SESSION(session);
    // The response format takes its width through a pointer, so the limit needs a variable that
    // lives through the call.
    LONG width = maxLength;
    // Queryf expects a format, while command is finished text, hence LiteralFormat. Its temporary
    // result lives until the end of this statement, which covers the call.
    return session->Queryf(LiteralFormat(command).c_str(), kStringResponseFormat, IoTimeout(timeout), &width, response);
}

// The command is handed over as a string and not as a format pointer, so it does not go through
// LiteralFormat as in QueryString.
#define KVX_NODE_QUERY_NUMBER(T) \
    HRESULT CNode::QueryNumber(const WString& command, T* value, LONG timeout) \
    { \
        KVX_NODE_SESSION(session); \
        return session->QueryNumber(command, value, kFlush, timeout); \
    }
KVX_NODE_QUERY_NUMBER(BYTE)
KVX_NODE_QUERY_NUMBER(SHORT)
KVX_NODE_QUERY_NUMBER(LONG)
KVX_NODE_QUERY_NUMBER(float)
KVX_NODE_QUERY_NUMBER(double)
#undef KVX_NODE_QUERY_NUMBER

HRESULT CNode::PrintfReadString(const OLECHAR* format, WString* response, LONG unused, ...)
{
    KVX_NODE_SESSION(session);
    ArgumentList list;
    va_start(list.args, unused);
    KVX_RETURN_IF_FAILED(session->VPrintfUnchecked(format, &list.args, kSessionTimeout));
    // The flush completes the command before the read starts; formatted text left in the buffer
    // would leave the instrument with nothing to answer.
    KVX_RETURN_IF_FAILED(session->FlushWrite(kEnd, kSessionTimeout));
    return session->ReadString(response, kSessionTimeout);
}

// The destination comes before the ellipsis and is the parameter va_start names, so the format's
// conversions begin with the argument after value.
#define KVX_NODE_PRINTF_READ_NUMBER(T) \
    HRESULT CNode::PrintfReadNumber(const OLECHAR* format, T* value, ...) \
    { \
        KVX_NODE_SESSION(session); \
        ArgumentList list; \
        va_start(list.args, value); \
        KVX_RETURN_IF_FAILED(session->VPrintfUnchecked(format, &list.args, kSessionTimeout)); \
        KVX_RETURN_IF_FAILED(session->FlushWrite(kEnd, kSessionTimeout)); \
        return session->ReadNumber(value, kFlush, kSessionTimeout); \
    }
KVX_NODE_PRINTF_READ_NUMBER(BYTE)
KVX_NODE_PRINTF_READ_NUMBER(SHORT)
KVX_NODE_PRINTF_READ_NUMBER(LONG)
KVX_NODE_PRINTF_READ_NUMBER(float)
KVX_NODE_PRINTF_READ_NUMBER(double)
#undef KVX_NODE_PRINTF_READ_NUMBER

// ---- bytes and strings ----------------------------------------------------------------------------

HRESULT CNode::ReadBytes(SAFEARRAY** data, LONG count, LONG timeout)
{
    KVX_NODE_SESSION(session);
    return session->ReadBytes(data, count, kFlush, timeout);
}

HRESULT CNode::ReadBytes(BYTE* data, LONG count, LONG* actual, LONG timeout)
{
    KVX_NODE_SESSION(session);
    return session->ReadBytes(data, count, actual, kFlush, timeout);
}

HRESULT CNode::ReadString(WString* response, LONG, LONG timeout, bool useTermination)
{
    KVX_NODE_SESSION(session);
    if (useTermination) {
        return session->ReadString(response, timeout);
    }
    // Saved so that reading without a termination string changes the session for this one call
    // only.
    const WString termination = session->GetReadTermination();
    session->SetReadTermination(WString());
    // The result is kept rather than returned at once: an early return on failure would leave the
    // session without its termination string for later reads.
    const HRESULT hr = session->ReadString(response, timeout);
    session->SetReadTermination(termination);
    return hr;
}

HRESULT CNode::ReadString(BSTR* response, LONG timeout)
{
    KVX_NODE_SESSION(session);
    return session->ReadString(response, timeout);
}

HRESULT CNode::ReadString(WString* response, LONG timeout)
{
    KVX_NODE_SESSION(session);
    return session->ReadString(response, timeout);
}

HRESULT CNode::WriteBytes(SAFEARRAY* data, LONG count, LONG timeout)
{
    KVX_NODE_SESSION(session);
    // The null pointer stands where the raw buffer form passes sent, so this form does not tell
    // the caller how many bytes went out.
    return session->WriteBytes(data, count, nullptr, kEnd, timeout);
}

HRESULT CNode::WriteBytes(const BYTE* data, LONG count, LONG* sent, LONG timeout)
{
    KVX_NODE_SESSION(session);
    return session->WriteBytes(data, count, sent, kEnd, timeout);
}

HRESULT CNode::WriteBytesUnchecked(SAFEARRAY* data, LONG count, LONG timeout)
{
    KVX_NODE_SESSION(session);
    return session->WriteBytesUnchecked(data, count, nullptr, kEnd, timeout);
}

HRESULT CNode::WriteBytesUnchecked(const BYTE* data, LONG count, LONG* sent, LONG timeout)
{
    KVX_NODE_SESSION(session);
    return session->WriteBytesUnchecked(data, count, sent, kEnd, timeout);
}

HRESULT CNode::WriteString(const WString& text, LONG timeout) { return WriteString(text, kEnd, timeout); }

HRESULT CNode::WriteStringUnchecked(const WString& text, LONG timeout)
{
    KVX_NODE_SESSION(session);
    return session->WriteStringUnchecked(text, kEnd, timeout);
}

// The form that leaves sendEnd to the caller; the two-argument WriteString comes here with kEnd.
HRESULT CNode::WriteString(const WString& text, bool sendEnd, LONG timeout)
{
    KVX_NODE_SESSION(session);
    return session->WriteString(text, sendEnd, timeout);
}

// ---- numbers ------------------------------------------------------------------------------------------

HRESULT CNode::WriteNumber(const VARIANT& value, LONG, bool sendEnd, LONG timeout)
{
    KVX_NODE_SESSION(session);
    // The type must match exactly: nothing is coerced, so VT_BOOL, VT_BSTR or a VT_BYREF number
    // gives E_INVALIDARG. In each case the union member's own type selects the session overload.
    switch (value.vt) {
    case VT_UI1:
        return session->WriteNumber(value.bVal, sendEnd, timeout);
    case VT_I2:
        return session->WriteNumber(value.iVal, sendEnd, timeout);
    case VT_I4:
        return session->WriteNumber(value.lVal, sendEnd, timeout);
    case VT_R4:
        return session->WriteNumber(value.fltVal, sendEnd, timeout);
    case VT_R8:
        return session->WriteNumber(value.dblVal, sendEnd, timeout);
    default:
        return E_INVALIDARG;
    }
}

// Unlike the query forms, these leave both sendEnd and flushToEnd to the caller.
#define KVX_NODE_NUMBER_FORMS(T) \
    HRESULT CNode::WriteNumber(T value, bool sendEnd, LONG timeout) \
    { \
        KVX_NODE_SESSION(session); \
        return session->WriteNumber(value, sendEnd, timeout); \
    } \
    HRESULT CNode::ReadNumber(T* value, bool flushToEnd, LONG timeout) \
    { \
        KVX_NODE_SESSION(session); \
        return session->ReadNumber(value, flushToEnd, timeout); \
    }
KVX_NODE_NUMBER_FORMS(BYTE)
KVX_NODE_NUMBER_FORMS(LONG)
KVX_NODE_NUMBER_FORMS(double)
#undef KVX_NODE_NUMBER_FORMS

HRESULT CNode::ReadNumber(LONG, VARIANT* value, bool flushToEnd, LONG timeout)
{
    double number = 0;
    // The double pointer selects the ReadNumber overload generated above, so this is not a
    // recursive call. The read comes before the null check, so a null value returns E_POINTER
    // after the number has been taken from the session.
    KVX_RETURN_IF_FAILED(ReadNumber(&number, flushToEnd, timeout));
    if (!value) {
        return E_POINTER;
    }
    // Releases the old contents, so the caller must pass an initialized VARIANT. A failed read has
    // already returned and leaves it untouched.
    VariantClear(value);
    value->vt = VT_R8;
    value->dblVal = number;
    return S_OK;
}

// ---- lists and blocks ------------------------------------------------------------------------------------

HRESULT CNode::WriteList(const VARIANT& values, LONG count, const WString& separator, bool sendEnd, LONG timeout)
{
    SAFEARRAY* array = ArrayOf(values);
    // A VARIANT without an array is refused before the session is looked up, so this error comes
    // first even when the node is not connected.
    return array ? WriteList(array, count, separator, sendEnd, timeout) : E_INVALIDARG;
}

HRESULT CNode::WriteList(SAFEARRAY* values, LONG, const WString& separator, bool sendEnd, LONG timeout)
{
    KVX_NODE_SESSION(session);
    return session->WriteList(values, separator, sendEnd, timeout);
}

HRESULT CNode::WriteCommandBinaryBlock(const WString& command, SAFEARRAY* values, bool sendEnd, LONG timeout)
{
    KVX_NODE_SESSION(session);
    return session->WriteCommandBinaryBlock(command, values, sendEnd, timeout);
}

HRESULT CNode::WriteCommandBinaryBlock(const WString& command, const VARIANT& values, bool sendEnd, LONG timeout)
{
    SAFEARRAY* array = ArrayOf(values);
    return array ? WriteCommandBinaryBlock(command, array, sendEnd, timeout) : E_INVALIDARG;
}

// Raw buffer form: count is the number of elements in values, not of bytes, as the pointer is
// typed.
#define KVX_NODE_WRITE_BLOCK(T) \
    HRESULT CNode::WriteCommandBinaryBlock(const WString& command, const T* values, LONG count, bool sendEnd, \
                                           LONG timeout) \
    { \
        KVX_NODE_SESSION(session); \
        return session->WriteCommandBinaryBlock(command, values, count, sendEnd, timeout); \
    }
KVX_NODE_WRITE_BLOCK(BYTE)
KVX_NODE_WRITE_BLOCK(SHORT)
KVX_NODE_WRITE_BLOCK(LONG)
KVX_NODE_WRITE_BLOCK(double)
#undef KVX_NODE_WRITE_BLOCK

#define KVX_NODE_ARRAY_FORMS(T) \
    HRESULT CNode::WriteList(const T* values, LONG count, const WString& separator, bool sendEnd, LONG timeout) \
    { \
        KVX_NODE_SESSION(session); \
        return session->WriteList(values, count, separator, sendEnd, timeout); \
    } \
    HRESULT CNode::ReadList(T* values, LONG count, LONG* actual, const WString& separators, LONG timeout) \
    { \
        KVX_NODE_SESSION(session); \
        return session->ReadList(values, count, actual, separators, timeout); \
    } \
    HRESULT CNode::ReadBinaryBlock(T* values, LONG count, LONG* actual, bool seekToBlock, bool flushToEnd, \
                                   LONG timeout) \
    { \
        KVX_NODE_SESSION(session); \
        return session->ReadBinaryBlock(values, count, actual, seekToBlock, flushToEnd, timeout); \
    }
KVX_NODE_ARRAY_FORMS(BYTE)
KVX_NODE_ARRAY_FORMS(LONG)
KVX_NODE_ARRAY_FORMS(double)
#undef KVX_NODE_ARRAY_FORMS

HRESULT CNode::ReadList(BSTR* values, LONG count, LONG* actual, const WString& separators, LONG timeout)
{
    KVX_NODE_SESSION(session);
    return session->ReadList(values, count, actual, separators, timeout);
}

HRESULT CNode::ReadList(VARTYPE type, const WString& separators, SAFEARRAY** values, LONG timeout)
{
    IoElementType element = IoElementByte;
    // Strings are allowed here, so VT_BSTR yields a list of text items. The type is checked before
    // the session is looked up.
    if (!ElementTypeOf(type, true, element)) {
        return E_INVALIDARG;
    }
    KVX_NODE_SESSION(session);
    return session->ReadList(values, element, separators, timeout);
}

HRESULT CNode::ReadList(VARTYPE type, const WString& separators, VARIANT* values, LONG timeout)
{
    // Checked before the read, as list data taken from the session could not be delivered
    // afterwards.
    if (!values) {
        return E_POINTER;
    }
    SAFEARRAY* array = nullptr;
    // The SAFEARRAY pointer selects the overload above. On failure the VARIANT is not touched; on
    // success HandOverArray takes over the array.
    KVX_RETURN_IF_FAILED(ReadList(type, separators, &array, timeout));
    return HandOverArray(array, values);
}

HRESULT CNode::ReadBinaryBlock(VARTYPE type, SAFEARRAY** values, bool seekToBlock, bool flushToEnd, LONG timeout)
{
    IoElementType element = IoElementByte;
    // VT_BSTR is refused here, though ReadList accepts it: only the numeric rows of the table can
    // be elements of a binary block.
    if (!ElementTypeOf(type, false, element)) {
        return E_INVALIDARG;
    }
    KVX_NODE_SESSION(session);
    return session->ReadBinaryBlock(values, element, seekToBlock, flushToEnd, timeout);
}

HRESULT CNode::ReadBinaryBlock(VARTYPE type, VARIANT* values, bool seekToBlock, bool flushToEnd, LONG timeout)
{
    if (!values) {
        return E_POINTER;
    }
    SAFEARRAY* array = nullptr;
    KVX_RETURN_IF_FAILED(ReadBinaryBlock(type, &array, seekToBlock, flushToEnd, timeout));
    return HandOverArray(array, values);
}

#undef KVX_NODE_SESSION

}  // namespace kvx
