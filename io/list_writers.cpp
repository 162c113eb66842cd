// The list items of a write format: integers, reals, strings and enumeration
// values from an array given by pointer or from a SAFEARRAY ("$S"), each
// written like a single value, with a separator character between them.
#include <algorithm>
#include <string>

#include "interfaces/enum_formatter.h"
#include "io/format_grammar.h"
#include "io/write_items.h"
#include "platform/owners.h"

namespace kvx {

namespace {

// Where a list's elements come from.
struct ListSource {
    LONGLONG count = 0;
    const void* elements = nullptr;
    char separator = ',';
};

// What a SAFEARRAY of the list's elements holds; VT_EMPTY for element types
// that come by pointer only.
constexpr VARTYPE kPointerOnly = VT_EMPTY;

// Replaces the "*"s, takes the marker and the count out of the text and
// takes the data argument: a SAFEARRAY ("$S", whose data stay accessed in
// `array`) or a pointer, which `takePointer(count)` takes.
template <class TakePointer>
HRESULT FetchListSource(WriteContext& context, std::string_view item, VARTYPE arrayType, TakePointer takePointer,
                        std::string& text, ListSource& source, ItemArrayData& array)
{
    PrepareItemText(item, context.args, text);
    LONG count = -1;
    std::string separators;
    KVX_RETURN_IF_FAILED(ParseListSeparators(text, &count, separators));
    if (separators.empty()) {
        return E_INVALIDARG;
    }
    source.separator = separators[0];
    if (HasMarker(text, "$S")) {
        if (arrayType == kPointerOnly) {
            return E_UNEXPECTED;
        }
        SAFEARRAY* psa = context.args.TakeSafeArray();
        if (!psa) {
            return E_INVALIDARG;
        }
        RemoveAll(text, "$S");
        LONGLONG elements = 0;
        KVX_RETURN_IF_FAILED(CheckItemArray(psa, arrayType, 0, &elements));
        KVX_RETURN_IF_FAILED(array.Access(psa));
        source.count = count <= 0 ? elements : std::min<LONGLONG>(count, elements);
        source.elements = array.data();
        return S_OK;
    }
    if (count < 0) {
        return E_UNEXPECTED;  // a pointer needs a count
    }
    source.count = count;
    source.elements = takePointer(static_cast<LONGLONG>(count));
    return source.elements ? S_OK : E_INVALIDARG;
}

// Writes the elements, each appended by `append(out, index)`, with the
// separator between them. The text goes to the buffer in pieces; when an
// element fails, the elements before it are written and its failure is the
// result.
template <class Append>
HRESULT WriteListElements(WriteContext& context, const ListSource& source, Append append)
{
    constexpr size_t kPiece = 4096;
    std::string& out = context.value;
    out.clear();
    for (LONGLONG i = 0; i < source.count; ++i) {
        if (i > 0) {
            out += source.separator;
        }
        const HRESULT hr = append(out, i);
        if (FAILED(hr)) {
            (void)WriteValueText(context.buffer, out);
            return hr;
        }
        if (out.size() >= kPiece) {
            KVX_RETURN_IF_FAILED(WriteValueText(context.buffer, out));
            out.clear();
        }
    }
    return out.empty() ? S_OK : WriteValueText(context.buffer, out);
}

// A list item: its source, then its element conversion made from the text
// that remains (`prepare(text)`), then its elements (`append(out, elements,
// index)`).
template <class TakePointer, class Prepare, class Append>
HRESULT WriteList(WriteContext& context, std::string_view item, VARTYPE arrayType, TakePointer takePointer,
                  Prepare prepare, Append append)
{
    std::string text;
    ListSource source;
    ItemArrayData array;
    HRESULT hr = FetchListSource(context, item, arrayType, takePointer, text, source, array);
    if (SUCCEEDED(hr)) {
        hr = prepare(text);
    }
    if (SUCCEEDED(hr)) {
        hr = WriteListElements(context, source,
                               [&](std::string& out, LONGLONG i) { return append(out, source.elements, i); });
    }
    return FinishItemArray(hr, array);
}

// Takes a pointer to elements of `bytes` bytes.
auto NumbersOf(WriteContext& context, size_t bytes)
{
    return [&context, bytes](LONGLONG n) { return context.args.TakeElements(bytes, n); };
}

template <class T>
T ElementAt(const void* elements, LONGLONG index)
{
    return static_cast<const T*>(elements)[index];
}

}  // namespace

HRESULT CheckItemArray(SAFEARRAY* psa, VARTYPE type, ULONG elementSize, LONGLONG* elements)
{
    if (SafeArrayGetDim(psa) != 1) {
        return E_INVALIDARG;
    }
    LONG lower = 0;
    if (FAILED(SafeArrayGetLBound(psa, 1, &lower)) || lower != 0) {
        return E_INVALIDARG;
    }
    LONG upper = 0;
    KVX_RETURN_IF_FAILED(SafeArrayGetUBound(psa, 1, &upper));
    if (type != VT_EMPTY) {
        VARTYPE vt = VT_EMPTY;
        if (FAILED(SafeArrayGetVartype(psa, &vt)) || vt != type) {
            return E_INVALIDARG;
        }
    } else {
        // Plain values of the item's element size: no strings, interfaces
        // or variants, whose bytes are pointers.
        constexpr USHORT kReferences = FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH | FADF_VARIANT | FADF_RECORD;
        if ((psa->fFeatures & kReferences) != 0 || SafeArrayGetElemsize(psa) != elementSize) {
            return E_INVALIDARG;
        }
    }
    *elements = static_cast<LONGLONG>(upper) + 1;
    return *elements < 0 ? E_INVALIDARG : S_OK;
}

HRESULT WriteIntegerListItem(WriteContext& context, std::string_view item)
{
    std::string sized(item);
    const IntegerSize size = TakeIntegerSize(sized);
    struct Element {
        VARTYPE type;
        size_t bytes;
    };
    static constexpr Element kElements[] = {{VT_UI1, 1}, {VT_I2, 2}, {VT_I4, 4}, {VT_I8, 8}};
    const Element element = kElements[static_cast<int>(size)];
    NumberConversion conversion;
    return WriteList(
        context, sized, element.type, NumbersOf(context, element.bytes),
        [&](std::string& text) { return MakeNumberConversion(std::move(text), conversion); },
        [&](std::string& out, const void* elements, LONGLONG i) {
            int64_t raw = 0;
            switch (size) {
            case IntegerSize::Byte:
                raw = ElementAt<BYTE>(elements, i);
                break;
            case IntegerSize::Short:
                raw = ElementAt<SHORT>(elements, i);
                break;
            case IntegerSize::Long:
                raw = ElementAt<LONG>(elements, i);
                break;
            case IntegerSize::Int64:
                raw = ElementAt<LONGLONG>(elements, i);
                break;
            }
            return AppendIntegerValue(out, conversion, size, raw);
        });
}

HRESULT WriteRealListItem(WriteContext& context, std::string_view item)
{
    // Doubles with "l" or "L", floats without.
    const bool doubles = item.find_first_of("lL") != std::string_view::npos;
    NumberConversion conversion;
    return WriteList(
        context, item, doubles ? VT_R8 : VT_R4, NumbersOf(context, doubles ? sizeof(double) : sizeof(float)),
        [&](std::string& text) { return MakeNumberConversion(std::move(text), conversion); },
        [&](std::string& out, const void* elements, LONGLONG i) {
            const double value = doubles ? ElementAt<double>(elements, i) : ElementAt<float>(elements, i);
            return AppendRealValue(out, conversion, value);
        });
}

HRESULT WriteStringListItem(WriteContext& context, std::string_view item)
{
    if (HasMarker(item, "$S") && !HasMarker(item, "$B")) {
        return E_UNEXPECTED;  // only BSTRs come in a SAFEARRAY
    }
    enum class Kind { Bstr, Object, Narrow };
    Kind kind = Kind::Narrow;
    if (HasMarker(item, "$B")) {
        kind = Kind::Bstr;
    } else if (HasMarker(item, "$C")) {
        kind = Kind::Object;
    }
    StringConversion conversion;
    return WriteList(
        context, item, kind == Kind::Bstr ? VARTYPE{VT_BSTR} : kPointerOnly,
        [&](LONGLONG n) -> const void* {
            switch (kind) {
            case Kind::Bstr:
                return context.args.TakeBstrArray(n);
            case Kind::Object:
                return context.args.TakeStringObjectArray(n);
            case Kind::Narrow:
                break;
            }
            return context.args.TakeStringArray(n);
        },
        [&](std::string& text) {
            RemoveAll(text, kind == Kind::Bstr ? "$B" : "$C");
            return MakeStringConversion(text, conversion);
        },
        [&](std::string& out, const void* elements, LONGLONG i) {
            // A null element writes an empty value.
            std::string value;
            switch (kind) {
            case Kind::Bstr:
                if (const BSTR bstr = ElementAt<BSTR>(elements, i)) {
                    value = NarrowUpToNul(WStringView(bstr, SysStringLen(bstr)));
                }
                break;
            case Kind::Object:
                value = NarrowUpToNul(static_cast<const WString*>(elements)[i]);
                break;
            case Kind::Narrow:
                if (const char* narrow = ElementAt<const char*>(elements, i)) {
                    value = narrow;
                }
                break;
            }
            AppendStringValue(out, conversion, value);
            return S_OK;
        });
}

HRESULT WriteEnumListItem(WriteContext& context, std::string_view item)
{
    if (!context.formatter) {
        return E_INVALIDARG;
    }
    std::string named(item);
    std::string name;
    CutEnumName(named, name);
    const bool variantBool = IsVariantBoolEnumName(name);
    const WString wideName = FromAnsi(name);
    StringConversion conversion;
    WString command;
    return WriteList(
        context, named, variantBool ? VT_I2 : VT_I4, NumbersOf(context, variantBool ? sizeof(SHORT) : sizeof(LONG)),
        [&](std::string& text) { return MakeStringConversion(text, conversion); },
        [&](std::string& out, const void* elements, LONGLONG i) {
            const LONG value = variantBool ? ElementAt<SHORT>(elements, i) : ElementAt<LONG>(elements, i);
            KVX_RETURN_IF_FAILED(context.formatter->FormatEnumValue(wideName, value, command));
            AppendStringValue(out, conversion, NarrowUpToNul(command));
            return S_OK;
        });
}

}  // namespace kvx
