/*
 * Turns message ids and values into COM error objects on the calling thread and into the HRESULT
 * the caller returns. A named report passes its id, detail and insertions to the shared
 * formatting, which looks up the template, fills it in and hands the text to SetErrorObject. That
 * step adds the id's HRESULT and help context and the interface id of the call in progress, then
 * RaiseErrorObject replaces the thread's error object. Reports that name the current method depend
 * on the call context that the entry point pushed, so they belong inside a running call.
 */
#include "framework/error_reporter.h"

#include <cstdio>

#include "platform/combase.h"
#include "platform/errorinfo.h"
#include "platform/owners.h"
#include "resources/message_table.h"

namespace kvx {

namespace {

using resources::MessageId;

constexpr int Id(MessageId id) { return static_cast<int>(id); }

constexpr OLECHAR kCrLf[] = OLESTR("\r\n");

// Just these four characters count, whatever the locale; a no-break space is kept by Trim.
bool IsBlank(OLECHAR c) { return c == OLESTR(' ') || c == OLESTR('\t') || c == OLESTR('\r') || c == OLESTR('\n'); }

// Blanks inside the text stay. For an all-blank text the first loop runs b up to e, so the result
// is empty and the second loop does not run.
WString Trim(WStringView s)
{
    size_t b = 0;
    size_t e = s.size();
    while (b < e && IsBlank(s[b])) {
        ++b;
    }
    while (e > b && IsBlank(s[e - 1])) {
        --e;
    }
    return WString(s.substr(b, e - b));
}

// One pass over the template: %1..%99 take the insertion of that number
// (empty beyond the list), %% is a percent sign, %n a line break. Inserted
// text is never scanned again.
WString InsertArguments(WStringView text, Insertions insertions)
{
    WString out;
    out.reserve(text.size() + 32);
    for (size_t i = 0; i < text.size(); ++i) {
        const OLECHAR c = text[i];
        // A percent sign that ends the template has no character to escape and is copied as it is;
        // the length test also keeps the read of text[i + 1] in range.
        if (c != OLESTR('%') || i + 1 >= text.size()) {
            out += c;
            continue;
        }
        const OLECHAR next = text[i + 1];
        // Numbers start at 1, so "%0" is no insertion and comes out as "0" through the last
        // branch.
        if (next >= OLESTR('1') && next <= OLESTR('9')) {
            size_t number = static_cast<size_t>(next - OLESTR('0'));
            ++i;
            // A second digit always belongs to the number: "%12" is insertion 12, never insertion
            // 1 followed by "2". A template cannot put a digit directly after a one-digit
            // insertion.
            if (i + 1 < text.size() && text[i + 1] >= OLESTR('0') && text[i + 1] <= OLESTR('9')) {
                number = number * 10 + static_cast<size_t>(text[i + 1] - OLESTR('0'));
                ++i;
            }
            // Insertions are numbered from 1 and the list from 0. With two insertions, "%2" takes
            // element 1 and "%3" adds nothing.
            if (number <= insertions.size()) {
                out += insertions[number - 1];
            }
        } else if (next == OLESTR('n')) {
            out += kCrLf;
            ++i;
        } else {
            out += next;  // %% and any other escaped character
            ++i;
        }
    }
    return out;
}

// Upper-case digits without prefix or padding: 300 gives "12C". The cast gives %X the unsigned
// value it needs, so -1 becomes "FFFFFFFF".
WString HexId(int id)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X", static_cast<unsigned>(id));
    return ToWide(buf);
}

WString DecimalId(int id)
{
    char buf[16];
    std::snprintf(buf, sizeof buf, "%d", id);
    return ToWide(buf);
}

}  // namespace

// The format must hold one conversion for an int, since the value is cast to int to match "%d". A
// null format means plain decimal.
WString FormatNumber(const char* format, LONG value)
{
    char buf[128];
    const int n = std::snprintf(buf, sizeof buf, format ? format : "%d", static_cast<int>(value));
    // snprintf returns the length the whole text would have had, not what it stored. The minimum
    // therefore cuts an overlong result to the 127 characters in the buffer; a negative return, a
    // formatting failure, gives empty text.
    return n < 0 ? WString() : ToWide(std::string_view(buf, std::min<size_t>(n, sizeof buf - 1)));
}

// The buffer is larger than for LONG because "%f" writes out every integer digit: the largest
// double takes 316 characters. The default of 15 significant digits shows 0.1 as "0.1", where 17
// would show 0.10000000000000001.
WString FormatNumber(const char* format, double value)
{
    char buf[512];
    const int n = std::snprintf(buf, sizeof buf, format ? format : "%.15g", value);
    return n < 0 ? WString() : ToWide(std::string_view(buf, std::min<size_t>(n, sizeof buf - 1)));
}

// Builds a new error object and installs it last, so a failure to create it leaves the thread's
// earlier object in place. Source and help are optional: a class without a registered ProgID
// leaves the source unset, and help context 0 leaves out the help file too.
void RaiseErrorObject(const GUID& guid, const CLSID& sourceClass, WStringView description, DWORD helpContext)
{
    ComPtr<ICreateErrorInfo> create;
    if (FAILED(CreateErrorInfo(create.Out())) || !create) {
        return;  // the thread keeps no error object; the caller's HRESULT stands
    }
    create->SetGUID(guid);
    CoTaskMemPtr<OLECHAR> progId;
    if (SUCCEEDED(ProgIDFromCLSID(sourceClass, progId.Out())) && progId) {
        create->SetSource(progId.get());
    }
    if (helpContext != 0) {
        WString helpFile(resources::kHelpFile);
        create->SetHelpFile(helpFile.data());
        create->SetHelpContext(helpContext);
    }
    // The setters take non-const, null-terminated strings, which a view does not promise; hence
    // the local copy, as for the help file.
    WString text(description);
    create->SetDescription(text.data());
    ComPtr<IErrorInfo> info;
    // The thread's slot takes IErrorInfo, not the creating interface. SetErrorInfo holds its own
    // reference, so both local pointers can be released on return.
    if (SUCCEEDED(create->QueryInterface(IID_IErrorInfo, info.OutVoid())) && info) {
        SetErrorInfo(0, info.get());
    }
}

// ---- CErrorReporter ---------------------------------------------------------

HRESULT CErrorReporter::ReportErrorText(HRESULT hr, WStringView description)
{
    // The description passes through the narrow code page, as every text the
    // driver hands out does.
    const WString text = ToWide(ToNarrow(description));
    // Free text has no message entry and names no interface, so the GUID is null and there is no
    // help context.
    RaiseErrorObject(GUID_NULL, ClassId(), text, 0);
    // An error object must not go out with S_OK, or the client would never look at it;
    // DISP_E_EXCEPTION takes its place.
    return hr == S_OK ? DISP_E_EXCEPTION : hr;
}

HRESULT CErrorReporter::ReportErrorV(int id, Insertions insertions)
{
    return ReportErrorWithDetailV(id, {}, insertions);
}

// The detail is added on a new line after the template has been filled in and trimmed, so percent
// signs and blanks in it stay as given.
HRESULT CErrorReporter::ReportErrorWithDetailV(int id, WStringView detail, Insertions insertions)
{
    WString text;
    // On failure FormatMessageText has already raised its own error object. Returning here keeps
    // that text from being replaced.
    KVX_RETURN_IF_FAILED(FormatMessageText(id, insertions, text));
    if (!detail.empty()) {
        text += kCrLf;
        text += detail;
    }
    return SetErrorObject(id, text);
}

// For an unknown id this does more than fail: text stays empty and an internal-error description
// becomes the thread's error object. Id 300 is reported there as 0x12C and as resource ID 300.
HRESULT CErrorReporter::FormatMessageText(int id, Insertions insertions, WString& text)
{
    text.clear();
    if (const resources::MessageEntry* entry = resources::FindMessage(id)) {
        text = Trim(InsertArguments(OleView(entry->text), insertions));
        return S_OK;
    }
    const WString reason = OLESTR("The system cannot find message text for message number 0x") + HexId(id) +
                           OLESTR(" in the message file for ") + WString(resources::kMessageModuleName) + OLESTR(".");
    const WString internal =
        OLESTR("Internal Error: Unable to retrieve and format error message from message table.\nResource ID = ") +
        DecimalId(id) + OLESTR("\nLanguage ID = 0\nReason = '") + reason + OLESTR("'");
    ReportErrorText(S_OK, internal);
    return DISP_E_EXCEPTION;
}

// ---- CKorvanixErrorReporter -------------------------------------------------

CKorvanixErrorReporter::CKorvanixErrorReporter(const CLSID& classId, ICallContextProvider* callContextProvider)
    : classId_(classId), callContextProvider_(callContextProvider)
{}

// An id without a table entry still raises the text, with E_UNEXPECTED and no help. Without a
// provider or a current call the GUID stays null.
HRESULT CKorvanixErrorReporter::SetErrorObject(int id, WStringView text)
{
    const resources::MessageEntry* entry = resources::FindMessage(id);
    const HRESULT hr = entry ? entry->hr : E_UNEXPECTED;
    const DWORD help = entry ? entry->helpContext : 0;

    GUID guid = GUID_NULL;
    const CCallContext* context = nullptr;
    if (callContextProvider_ && SUCCEEDED(callContextProvider_->GetCurrentCallContext(&context)) && context) {
        guid = context->InterfaceId();
    }
    RaiseErrorObject(guid, classId_, text, help);
    return hr == S_OK ? DISP_E_EXCEPTION : hr;
}

// Returns a copy of the name, so callers may pass it on as a view for the length of the reporting
// expression.
WString CKorvanixErrorReporter::CurrentMethod() const
{
    const CCallContext* context = nullptr;
    if (callContextProvider_ && SUCCEEDED(callContextProvider_->GetCurrentCallContext(&context)) && context) {
        return context->MethodName();
    }
    return WString();
}

// GetErrorInfo hands over the object and clears the thread's slot, so a second call finds nothing.
// It answers S_FALSE, a success code, when there is none, hence the comparison with S_OK.
WString TakePendingErrorDescription()
{
    ComPtr<IErrorInfo> pending;
    if (GetErrorInfo(0, pending.Out()) != S_OK || !pending) {
        return WString();
    }
    Bstr description;
    if (FAILED(pending->GetDescription(description.Out()))) {
        return WString();
    }
    return description.Str();
}

// The pending description, taken as an argument, is read before the new error object replaces it,
// and so survives as the message's insertion.
HRESULT CKorvanixErrorReporter::ReportIoError(WStringView detail)
{
    return ReportErrorWithDetail(Id(MessageId::IoError), detail, TakePendingErrorDescription());
}

HRESULT CKorvanixErrorReporter::ReportIoTimeout(WStringView detail)
{
    return ReportErrorWithDetail(Id(MessageId::IoTimeout), detail, TakePendingErrorDescription());
}

HRESULT CKorvanixErrorReporter::ReportModelNotSupported(WStringView feature, WStringView detail)
{
    return ReportErrorWithDetail(Id(MessageId::ModelNotSupported), detail, feature);
}

HRESULT CKorvanixErrorReporter::ReportMethodNotSupported(WStringView method, WStringView detail)
{
    return ReportErrorWithDetail(Id(MessageId::MethodNotSupported), detail, method);
}

HRESULT CKorvanixErrorReporter::ReportMethodNotSupported(CurrentMethodTag, WStringView detail)
{
    return ReportErrorWithDetail(Id(MessageId::MethodNotSupported), detail, CurrentMethod());
}

HRESULT CKorvanixErrorReporter::ReportPropertyNotSupported(WStringView property, WStringView detail)
{
    return ReportErrorWithDetail(Id(MessageId::PropertyNotSupported), detail, property);
}

HRESULT CKorvanixErrorReporter::ReportPropertyNotSupported(CurrentMethodTag, WStringView detail)
{
    return ReportErrorWithDetail(Id(MessageId::PropertyNotSupported), detail, CurrentMethod());
}

// The insertion order differs from the parameter order: %1 is the value, %2 the method, %3 the
// parameter. The other ReportInvalidValue overloads end here.
HRESULT CKorvanixErrorReporter::ReportInvalidValue(WStringView method, WStringView parameter, WStringView value,
                                                   WStringView detail)
{
    return ReportErrorWithDetail(Id(MessageId::InvalidValue), detail, value, method, parameter);
}

HRESULT CKorvanixErrorReporter::ReportInvalidValue(WStringView method, WStringView parameter, bool value,
                                                   WStringView detail)
{
    // The explicit view is needed: a bare character pointer converts to bool in preference to a
    // view, and this overload would call itself without end.
    return ReportInvalidValue(method, parameter, WStringView(value ? OLESTR("True") : OLESTR("False")), detail);
}

HRESULT CKorvanixErrorReporter::ReportInvalidValue(WStringView method, WStringView parameter, LONG value,
                                                   const char* format, WStringView detail)
{
    // The formatted string is a temporary that lives until the return expression is complete, so
    // the view stays valid throughout the call.
    return ReportInvalidValue(method, parameter, WStringView(FormatNumber(format, value)), detail);
}

HRESULT CKorvanixErrorReporter::ReportInvalidValue(WStringView method, WStringView parameter, double value,
                                                   const char* format, WStringView detail)
{
    return ReportInvalidValue(method, parameter, WStringView(FormatNumber(format, value)), detail);
}

HRESULT CKorvanixErrorReporter::ReportInvalidValue(CurrentMethodTag, WStringView parameter, WStringView value,
                                                   WStringView detail)
{
    return ReportInvalidValue(CurrentMethod(), parameter, value, detail);
}

HRESULT CKorvanixErrorReporter::ReportInvalidValue(CurrentMethodTag, WStringView parameter, bool value,
                                                   WStringView detail)
{
    return ReportInvalidValue(CurrentMethod(), parameter, value, detail);
}

HRESULT CKorvanixErrorReporter::ReportInvalidValue(CurrentMethodTag, WStringView parameter, LONG value,
                                                   const char* format, WStringView detail)
{
    return ReportInvalidValue(CurrentMethod(), parameter, value, format, detail);
}

HRESULT CKorvanixErrorReporter::ReportInvalidValue(CurrentMethodTag, WStringView parameter, double value,
                                                   const char* format, WStringView detail)
{
    return ReportInvalidValue(CurrentMethod(), parameter, value, format, detail);
}

HRESULT CKorvanixErrorReporter::ReportUnknownOptionName(WStringView name, WStringView detail)
{
    return ReportErrorWithDetail(Id(MessageId::UnknownOptionName), detail, name);
}

HRESULT CKorvanixErrorReporter::ReportUnknownOptionValue(WStringView value, WStringView detail)
{
    return ReportErrorWithDetail(Id(MessageId::UnknownOptionValue), detail, value);
}

HRESULT CKorvanixErrorReporter::ReportInvalidSelectorLevels(WStringView name, WStringView detail)
{
    return ReportErrorWithDetail(Id(MessageId::InvalidSelectorLevels), detail, name);
}

HRESULT CKorvanixErrorReporter::ReportInvalidRange(WStringView range, WStringView name, WStringView detail)
{
    return ReportErrorWithDetail(Id(MessageId::InvalidSelectorRange), detail, range, name);
}

HRESULT CKorvanixErrorReporter::ReportNullPointer(CurrentMethodTag, WStringView parameter, WStringView detail)
{
    return ReportErrorWithDetail(Id(MessageId::NullPointer), detail, CurrentMethod(), parameter);
}

// Names the method explicitly, as the entry point does when it refuses a null out pointer.
HRESULT CKorvanixErrorReporter::ReportNullPointer(WStringView method, WStringView parameter, WStringView detail)
{
    return ReportErrorWithDetail(Id(MessageId::NullPointer), detail, method, parameter);
}

HRESULT CKorvanixErrorReporter::ReportEnumValueNotSupported(CurrentMethodTag, WStringView value, WStringView parameter,
                                                            WStringView detail)
{
    // Here the method comes last: %1 value, %2 parameter, %3 method, unlike the invalid-value
    // message.
    return ReportErrorWithDetail(Id(MessageId::EnumValueNotSupported), detail, value, parameter, CurrentMethod());
}

HRESULT CKorvanixErrorReporter::ReportEnumValueNotSupported(WStringView value, WStringView parameter,
                                                            WStringView method, WStringView detail)
{
    return ReportErrorWithDetail(Id(MessageId::EnumValueNotSupported), detail, value, parameter, method);
}

// Defines one report for each name in KVX_PLAIN_REPORTS, the list from which the header declares
// the overrides. A name added there must also exist in MessageId; its message gets no insertions,
// only the optional detail.
#define KVX_DEFINE_PLAIN_REPORT(message) \
    HRESULT CKorvanixErrorReporter::Report##message(WStringView detail) \
    { \
        return ReportErrorWithDetail(Id(MessageId::message), detail); \
    }
KVX_PLAIN_REPORTS(KVX_DEFINE_PLAIN_REPORT)
#undef KVX_DEFINE_PLAIN_REPORT

}  // namespace kvx
