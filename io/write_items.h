// The writers of the items of a write format, and the pieces they share. Used
// by the write engine (FormattedWrite); not an interface of the session.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "io/conversions.h"
#include "interfaces/io_session.h"
#include "io/number_forms.h"
#include "io/write_arguments.h"
#include "platform/owners.h"
#include "platform/safearray.h"

namespace kvx {

class IEnumFormatter;

// What the writers of one engine call share.
struct WriteContext {
    IIoBuffer* buffer;
    IEnumFormatter* formatter;
    IWriteArguments& args;
    std::string value;  // scratch for value texts, kept between items
};

// One writer per WriteFormatItemType; `item` is the item's text in the 8-bit
// format.
using WriteItemHandler = HRESULT (*)(WriteContext& context, std::string_view item);

HRESULT WriteLiteralItem(WriteContext& context, std::string_view item);
HRESULT WriteIntegerItem(WriteContext& context, std::string_view item);
HRESULT WriteRealItem(WriteContext& context, std::string_view item);
HRESULT WriteCharItem(WriteContext& context, std::string_view item);
HRESULT WriteStringItem(WriteContext& context, std::string_view item);
HRESULT WriteEnumItem(WriteContext& context, std::string_view item);
HRESULT WriteDefiniteBlockItem(WriteContext& context, std::string_view item);
HRESULT WriteIndefiniteBlockItem(WriteContext& context, std::string_view item);
HRESULT WriteRawBinaryItem(WriteContext& context, std::string_view item);
HRESULT WriteIntegerListItem(WriteContext& context, std::string_view item);
HRESULT WriteRealListItem(WriteContext& context, std::string_view item);
HRESULT WriteStringListItem(WriteContext& context, std::string_view item);
HRESULT WriteEnumListItem(WriteContext& context, std::string_view item);

// ---- shared pieces ----------------------------------------------------------

// The item's text with each "*" replaced, left to right, by the decimal text
// of the next int argument.
void PrepareItemText(std::string_view item, IWriteArguments& args, std::string& text);

// Removes every `what` from the text; true when there was one.
bool RemoveAll(std::string& text, std::string_view what);

// Whether `what` stands in the text after its first character.
inline bool HasMarker(std::string_view text, std::string_view what) { return text.find(what, 1) != text.npos; }

// Writes a value text without END; a buffer that takes only part of it gives
// E_UNEXPECTED.
HRESULT WriteValueText(IIoBuffer* buffer, std::string_view text);
// The same for `count` bytes of data, written in pieces the buffer can count.
HRESULT WriteBytes(IIoBuffer* buffer, const void* data, size_t count);

// The value size of an integer item, by its first size letter: "b" (taken out
// of the text) 8 bits unsigned, else "I" 64 bits, else "h" 16 bits, else 32.
enum class IntegerSize { Byte, Short, Long, Int64 };
IntegerSize TakeIntegerSize(std::string& text);

// A prepared number conversion: its fields, or the place of its number form.
struct NumberConversion {
    std::string text;                 // the prepared item text, markers taken out
    size_t form = std::string::npos;  // the "@" of a number form
    ConversionSpec spec;
};
HRESULT MakeNumberConversion(std::string text, NumberConversion& conversion);

// Appends an integer of the given size (`raw` holds it, as the argument or
// the element was) or a real in the conversion.
HRESULT AppendIntegerValue(std::string& out, const NumberConversion& conversion, IntegerSize size, int64_t raw);
HRESULT AppendRealValue(std::string& out, const NumberConversion& conversion, double value);

// A prepared string conversion: quote character ('\0' for none) and fields.
struct StringConversion {
    char quote = '\0';
    ConversionSpec spec;
};
// Takes every "q" (single quotes) or else every "Q" (double quotes) out of
// the text and parses the rest.
HRESULT MakeStringConversion(std::string& text, StringConversion& conversion);
void AppendStringValue(std::string& out, const StringConversion& conversion, std::string_view value);

// The narrow text of a wide one, up to its first NUL.
std::string NarrowUpToNul(WStringView wide);

// ---- SAFEARRAY arguments ----------------------------------------------------

// A format item's SAFEARRAY: one dimension, lower bound 0, and elements of
// `type` (VT_EMPTY: any type of plain values, whose element size is
// `elementSize`). E_INVALIDARG otherwise. `elements` receives the number of
// elements.
HRESULT CheckItemArray(SAFEARRAY* psa, VARTYPE type, ULONG elementSize, LONGLONG* elements);

// Access to the data of a SAFEARRAY, given up on destruction or by Unaccess.
using ItemArrayData = SafeArrayAccess;

// The first failure of the item, else the failure to give up the data.
inline HRESULT FinishItemArray(HRESULT hr, ItemArrayData& data)
{
    const HRESULT released = data.Unaccess();
    return FAILED(hr) ? hr : (FAILED(released) ? released : hr);
}

}  // namespace kvx
