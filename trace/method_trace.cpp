#include "trace/method_trace.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <limits>
#include <new>
#include <utility>

#include "platform/errorinfo.h"
#include "platform/owners.h"
#include "platform/safearray.h"
#include "platform/systime.h"
#include "trace/error_object_restore.h"
#include "trace/number_text.h"
#include "trace/trace_context.h"

namespace kvx {
namespace {

constexpr std::string_view kUnknownType = "(unknown)";

// The type names of the trace, as written for a value and for an array.
struct TypeName {
    VARTYPE vt;
    std::string_view name;
    std::string_view arrayName;
};

constexpr TypeName kTypeNames[] = {
    {VT_I2, "Int16", "Int16[]"},       {VT_I4, "Int32", "Int32[]"},          {VT_R4, "Single", "Single[]"},
    {VT_R8, "Double", "Double[]"},     {VT_BSTR, "String", "String[]"},      {VT_DISPATCH, "IDispatch", "IDispatch[]"},
    {VT_BOOL, "Boolean", "Boolean[]"}, {VT_VARIANT, "VARIANT", "VARIANT[]"}, {VT_UNKNOWN, "IUnknown", "IUnknown[]"},
    {VT_I1, "Char", "Char[]"},         {VT_UI1, "Byte", "Byte[]"},           {VT_UI2, "UInt16", "UInt16[]"},
    {VT_UI4, "UInt32", "UInt32[]"},    {VT_I8, "Int64", "Int64[]"},          {VT_UI8, "UInt64", "UInt64[]"},
    {VT_INT, "Int32", "Int32[]"},
};

// The row of kTypeNames of each type (plus one; 0: a type without a name).
constexpr auto kTypeNameOf = [] {
    std::array<std::uint8_t, std::ranges::max(kTypeNames, {}, &TypeName::vt).vt + 1> rows{};
    for (std::size_t row = 0; row < std::size(kTypeNames); ++row) {
        rows[kTypeNames[row].vt] = static_cast<std::uint8_t>(row + 1);
    }
    return rows;
}();

constexpr std::string_view kDirectionNames[] = {"In", "Out", "InOut"};

std::string_view DirectionName(const CTraceParameter& parameter)
{
    return kDirectionNames[static_cast<size_t>(parameter.Direction())];
}

// Formats into a small buffer of its own.
class Text {
public:
    template <class Integer>
    std::string_view Decimal(Integer value)
    {
        return Result(std::to_chars(buffer_, buffer_ + sizeof buffer_, value));
    }
    std::string_view Double(double value, std::chars_format format, int precision)
    {
        return Result(std::to_chars(buffer_, buffer_ + sizeof buffer_, value, format, precision));
    }
    // "%.6e".
    std::string_view Scientific6(double value)
    {
        return std::string_view(buffer_, static_cast<size_t>(PutScientific6(buffer_, value) - buffer_));
    }
    std::string_view Hex8(HRESULT value)
    {
        constexpr char kDigits[] = "0123456789ABCDEF";
        const auto bits = static_cast<std::uint32_t>(value);
        buffer_[0] = '0';
        buffer_[1] = 'x';
        for (int i = 0; i < 8; ++i) {
            buffer_[2 + i] = kDigits[(bits >> (28 - 4 * i)) & 0xF];
        }
        return std::string_view(buffer_, 10);
    }
    // "%d:%d:%d:%d" of hour, minute, second and millisecond.
    std::string_view Time(const SYSTEMTIME& t)
    {
        char* at = buffer_;
        char* const end = buffer_ + sizeof buffer_;
        for (const WORD part : {t.wHour, t.wMinute, t.wSecond, t.wMilliseconds}) {
            if (at != buffer_) {
                *at++ = ':';
            }
            at = std::to_chars(at, end, static_cast<int>(part)).ptr;
        }
        return std::string_view(buffer_, static_cast<size_t>(at - buffer_));
    }

    // A copy of `value` when it is short printable ASCII without markup
    // characters; false otherwise.
    bool Plain(WStringView value, std::string_view& copy)
    {
        if (value.size() > sizeof buffer_) {
            return false;
        }
        for (size_t i = 0; i < value.size(); ++i) {
            const OLECHAR c = value[i];
            if (!IsPlainAscii(c)) {
                return false;
            }
            buffer_[i] = static_cast<char>(c);
        }
        copy = std::string_view(buffer_, value.size());
        return true;
    }

private:
    std::string_view Result(std::to_chars_result r)
    {
        return r.ec == std::errc() ? std::string_view(buffer_, static_cast<size_t>(r.ptr - buffer_))
                                   : std::string_view();
    }

    char buffer_[64];  // written before it is read
};

// The value a VARIANT holds or refers to, read as T.
template <class T>
T Read(const void* at)
{
    return *static_cast<const T*>(at);
}

HRESULT WriteWideValue(WStringView value, VARTYPE vt, CTraceContext& writer)
{
    writer.WriteAttribute("Value", value);
    writer.WriteAttribute("DataType", CMethodTrace::GetTraceDataTypeName(vt, false));
    return S_OK;
}

// A value's "Value" text: narrow, or a string to be escaped.
struct ValueText {
    std::string_view narrow;
    WStringView wide;
    bool isWide = false;
};

// Where the value of a VARIANT or a TraceValue is read: a reference
// (VT_BYREF) gives the value it refers to.
template <class V>
const void* ValueAt(const V& value)
{
    return (value.vt & VT_BYREF) != 0 ? value.byref : static_cast<const void*>(&value.llVal);
}

// The text of the value of type vt at `at` for its "Value" attribute,
// formatted into `text`; a string that is not short plain ASCII is given as
// it is, to be escaped.
ValueText ReadValue(const void* at, VARTYPE vt, Text& text)
{
    std::string_view narrow;
    if (!at) {
        narrow = "(null)";
    } else {
        switch (vt) {
        case VT_EMPTY:
            narrow = "(empty)";
            break;
        case VT_NULL:
            narrow = "(null)";
            break;
        case VT_I1:
            narrow = text.Decimal(static_cast<int>(Read<signed char>(at)));
            break;
        case VT_UI1:
            narrow = text.Decimal(static_cast<int>(Read<BYTE>(at)));
            break;
        case VT_I2:
            narrow = text.Decimal(static_cast<int>(Read<SHORT>(at)));
            break;
        case VT_UI2:
            narrow = text.Decimal(static_cast<int>(Read<USHORT>(at)));
            break;
        case VT_I4:
            narrow = text.Decimal(Read<LONG>(at));
            break;
        case VT_INT:
            narrow = text.Decimal(Read<INT>(at));
            break;
        case VT_UI4:
            narrow = text.Decimal(Read<ULONG>(at));
            break;
        case VT_I8:
            narrow = text.Decimal(Read<LONGLONG>(at));
            break;
        case VT_UI8:
            narrow = text.Decimal(Read<ULONGLONG>(at));
            break;
        case VT_R4:
            narrow = text.Double(static_cast<double>(Read<FLOAT>(at)), std::chars_format::general, 15);
            break;
        case VT_R8:
            narrow = text.Double(Read<DOUBLE>(at), std::chars_format::general, 15);
            break;
        case VT_BOOL:
            narrow = Read<VARIANT_BOOL>(at) != 0 ? "true" : "false";
            break;
        case VT_DISPATCH:
        case VT_UNKNOWN:
            narrow = "(interface)";
            break;
        case VT_VARIANT:
            narrow = "(variant)";
            break;
        case VT_BSTR: {
            const BSTR string = Read<BSTR>(at);
            const WStringView wide(string ? string : OLESTR(""), SysStringLen(string));
            if (!text.Plain(wide, narrow)) {
                return {std::string_view(), wide, true};
            }
            break;
        }
        default:
            narrow = kUnknownType;
            break;
        }
    }
    return {narrow, WStringView(), false};
}

using Attribute = CTraceContext::Attribute;

// The text of a parameter's value when it is plain; false for an array or a
// string to be escaped.
bool PlainValue(const CTraceParameter& parameter, Text& text, std::string_view& value)
{
    if (parameter.Array()) {
        return false;
    }
    const ValueText shown = ReadValue(ValueAt(parameter.Value()), parameter.Value().vt & ~VT_BYREF, text);
    value = shown.narrow;
    return !shown.isWide;
}

// The attributes of a parameter with a plain value. Built where they are
// used: an array built first and copied would be read back in wider pieces
// than it was written in, which stalls.
std::array<Attribute, 4> PlainAttributes(const CTraceParameter& parameter, std::string_view value)
{
    return {{{"Name", parameter.Name()},
             {"Direction", DirectionName(parameter)},
             {"Value", value},
             {"DataType", CMethodTrace::GetTraceDataTypeName(parameter.Value().vt, false)}}};
}

// The "Value" and "DataType" attributes of the value of type vt at `at`.
HRESULT WriteValueAt(const void* at, VARTYPE vt, CTraceContext& writer)
{
    Text text;
    const ValueText shown = ReadValue(at, vt, text);
    if (shown.isWide) {
        return WriteWideValue(shown.wide, vt, writer);
    }
    writer.WritePlainAttributes({{"Value", shown.narrow}, {"DataType", CMethodTrace::GetTraceDataTypeName(vt, false)}});
    return S_OK;
}

}  // namespace

// ---- parameter records ----------------------------------------------------------------------

CTraceParameter::CTraceParameter(std::string_view name, TraceDirection direction, VARTYPE vt)
    : name_(name), direction_(direction)
{
    value_.vt = vt;
}

CTraceParameter::CTraceParameter(std::string_view name, BSTR value) : CTraceParameter(name, TraceDirection::In, VT_BSTR)
{
    if (!value) {
        return;
    }
    const UINT length = SysStringLen(value);
    if (length <= kShortCopy) {
        std::copy_n(value, length, shortCopy_.Text());
        value_.bstrVal = shortCopy_.Finish(length);
        return;
    }
    longCopy_.Reset(SysAllocStringLen(value, length));
    if (!longCopy_.get()) {
        throw std::bad_alloc();
    }
    value_.bstrVal = longCopy_.get();
}

CTraceParameter::CTraceParameter(std::string_view name, double value) : CTraceParameter(name, TraceDirection::In, VT_R8)
{
    value_.dblVal = value;
}

CTraceParameter::CTraceParameter(std::string_view name, LONG value) : CTraceParameter(name, TraceDirection::In, VT_I4)
{
    value_.lVal = value;
}

CTraceParameter::CTraceParameter(std::string_view name, VARIANT_BOOL value)
    : CTraceParameter(name, TraceDirection::In, VT_BOOL)
{
    value_.boolVal = value;
}

CTraceParameter::CTraceParameter(std::string_view name, SAFEARRAY* array)
    : CTraceParameter(name, TraceDirection::In, VT_EMPTY)
{
    array_ = array;
}

CTraceParameter::CTraceParameter(std::string_view name, VARTYPE vt, void* location)
    : CTraceParameter(name, TraceDirection::Out, VT_BYREF | vt)
{
    value_.byref = location;
}

// clang-format off
CTraceParameter::CTraceParameter(std::string_view name, IUnknown** location) : CTraceParameter(name, VT_UNKNOWN, location) {}
CTraceParameter::CTraceParameter(std::string_view name, BSTR* location) : CTraceParameter(name, VT_BSTR, location) {}
CTraceParameter::CTraceParameter(std::string_view name, double* location) : CTraceParameter(name, VT_R8, location) {}
CTraceParameter::CTraceParameter(std::string_view name, LONG* location) : CTraceParameter(name, VT_I4, location) {}
CTraceParameter::CTraceParameter(std::string_view name, VARIANT_BOOL* location) : CTraceParameter(name, VT_BOOL, location) {}
// clang-format on

// ---- the record ------------------------------------------------------------------------------

void CMethodTrace::Start() noexcept
{
    // Set first: whatever part of the start got written, the end closes it.
    started_ = true;
    try {
        (void)WriteStartRecord();
    } catch (...) {
        // Text that cannot be made is left out of the record.
    }
}

void CMethodTrace::Finish(bool outermost) noexcept
{
    try {
        bool ended = true;
        if (started_) {
            ended = SUCCEEDED(WriteEndRecord()) && SUCCEEDED(writer_->CheckSaveInterval());
        }
        // A failed end keeps the pending close for a later record.
        if (outermost && ended && writer_->GetClosePending()) {
            (void)writer_->CloseTraceFile();
        }
    } catch (...) {
        // Text that cannot be made is left out of the record.
    }
}

HRESULT CMethodTrace::WriteStartRecord()
{
    SYSTEMTIME now{};
    GetLocalTime(&now);
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    startCounter_ = static_cast<std::uint64_t>(counter.QuadPart);
    Text time;
    Text thread;
    Text timestamp;
    writer_->StartElement("Method", true);
    writer_->WritePlainAttributes({{"Name", methodName_},
                                   {"Interface", interfaceName_},
                                   {"StartTime", time.Time(now)},
                                   {"Thread", thread.Decimal(static_cast<int>(GetCurrentThreadId()))},
                                   {"Timestamp", timestamp.Decimal(startCounter_)}});
    WriteParameters(false);
    return S_OK;
}

HRESULT CMethodTrace::WriteEndRecord()
{
    // Read once; it serves for the life of the process.
    static const LONGLONG frequency = [] {
        LARGE_INTEGER value{};
        QueryPerformanceFrequency(&value);
        return value.QuadPart > 0 ? value.QuadPart : 1;
    }();
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    const auto elapsed = static_cast<std::int64_t>(static_cast<std::uint64_t>(counter.QuadPart) - startCounter_);
    const double seconds = static_cast<double>(elapsed) / static_cast<double>(frequency);

    WriteParameters(true);

    Text text;
    const HRESULT result = result_ ? *result_ : S_OK;
    const Attribute value[] = {{"Value", text.Hex8(result)}};
    if (SUCCEEDED(result)) {
        writer_->WritePlainElement("HRESULT", value, true);
    } else {
        WriteFailure(value);
    }
    Text time;
    const Attribute executionTime[] = {{"ExecutionTime", time.Scientific6(seconds)}};
    writer_->WritePlainElement("Execution", executionTime, true);

    writer_->EndElement(true);
    // Only the root is open: the record is complete and nested in no other.
    if (writer_->GetDepth() == 1) {
        writer_->FlushTraceEvent();
    }
    return S_OK;
}

void CMethodTrace::WriteFailure(std::span<const CTraceContext::Attribute, 1> value)
{
    writer_->StartElement("HRESULT", true);
    writer_->WritePlainAttributes(value);
    // The caller still finds the error object after the call.
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.Out()) == S_OK && info) {
        ErrorObjectRestore restore(info.get());
        Bstr description;
        if (SUCCEEDED(info->GetDescription(description.Out()))) {
            writer_->WriteAttribute("Message", description.View());
        }
    }
    writer_->EndElement(true);
}

void CMethodTrace::WriteParameters(bool output)
{
    for (const CTraceParameter* parameter : parameters_) {
        if (!parameter) {
            continue;
        }
        const TraceDirection direction = parameter->Direction();
        const bool written = direction == TraceDirection::InOut ||
                             (output ? direction == TraceDirection::Out : direction == TraceDirection::In);
        if (!written) {
            continue;
        }
        Text text;
        std::string_view value;
        if (PlainValue(*parameter, text, value)) {
            writer_->WritePlainElement("Parameter", PlainAttributes(*parameter, value), true);
        } else {
            writer_->StartElement("Parameter", true);
            (void)WriteTraceParameter(*parameter, *writer_);
            writer_->EndElement(true);
        }
    }
}

HRESULT CMethodTrace::WriteTraceParameter(const CTraceParameter& parameter, CTraceContext& writer)
{
    // A value with a plain text goes in the same piece as the name.
    Text text;
    std::string_view value;
    if (PlainValue(parameter, text, value)) {
        writer.WritePlainAttributes(PlainAttributes(parameter, value));
        return S_OK;
    }
    writer.WritePlainAttributes({{"Name", parameter.Name()}, {"Direction", DirectionName(parameter)}});
    return parameter.Array() ? WriteTraceArray(parameter.Array(), writer) : WriteTraceValue(parameter.Value(), writer);
}

HRESULT CMethodTrace::WriteTraceValue(const VARIANT& value, CTraceContext& writer)
{
    return WriteValueAt(ValueAt(value), value.vt & ~VT_BYREF, writer);
}

HRESULT CMethodTrace::WriteTraceValue(const TraceValue& value, CTraceContext& writer)
{
    return WriteValueAt(ValueAt(value), value.vt & ~VT_BYREF, writer);
}

HRESULT CMethodTrace::WriteTraceArray(SAFEARRAY* array, CTraceContext& writer)
{
    Text text;
    writer.WriteAttribute("NumDims", text.Decimal(static_cast<int>(array->cDims)));
    std::string sizes;
    for (USHORT i = 0; i < array->cDims; ++i) {
        if (i > 0) {
            sizes += ',';
        }
        sizes += text.Decimal(array->rgsabound[i].cElements);
    }
    writer.WriteAttribute("DimSizes", std::string_view(sizes));

    VARTYPE vt = VT_EMPTY;
    if (FAILED(SafeArrayGetVartype(array, &vt))) {
        return S_OK;
    }
    writer.WriteAttribute("DataType", GetTraceDataTypeName(vt, true));
    if (array->cDims != 1 || !writer.GetTraceArray()) {
        return S_OK;
    }
    // An element must fit the VARIANT that takes it.
    if (vt != VT_VARIANT && SafeArrayGetElemsize(array) > sizeof(VARIANT::llVal)) {
        return S_OK;
    }
    const std::int64_t lower = array->rgsabound[0].lLbound;
    const std::int64_t count = array->rgsabound[0].cElements;
    const std::int64_t limit = writer.GetTraceArraySizeMax();
    for (std::int64_t i = 0; i < count && i < limit; ++i) {
        if (lower + i > std::numeric_limits<LONG>::max()) {
            break;
        }
        LONG index = static_cast<LONG>(lower + i);
        // The element's copy (a string, an interface, a VARIANT) is freed
        // with its owner.
        Variant element;
        HRESULT hr = S_OK;
        if (vt == VT_VARIANT) {
            hr = SafeArrayGetElement(array, &index, element.ptr());
        } else {
            element.get().llVal = 0;
            element.get().vt = vt;
            hr = SafeArrayGetElement(array, &index, &element.get().llVal);
        }
        if (FAILED(hr)) {
            element.get().vt = VT_EMPTY;
            break;
        }
        writer.StartElement("Element", true);
        (void)WriteTraceValue(element.get(), writer);
        writer.EndElement(true);
    }
    return S_OK;
}

std::string_view CMethodTrace::GetTraceDataTypeName(VARTYPE vt, bool isArray)
{
    const VARTYPE type = vt & ~VT_BYREF;
    if (type >= kTypeNameOf.size() || kTypeNameOf[type] == 0) {
        return kUnknownType;
    }
    const TypeName& entry = kTypeNames[kTypeNameOf[type] - 1];
    return isArray ? entry.arrayName : entry.name;
}

}  // namespace kvx
