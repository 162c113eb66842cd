// The write engine and the writers of literal text and single values.
#include <algorithm>
#include <array>
#include <new>

#include "interfaces/enum_formatter.h"
#include "io/format_engines.h"
#include "io/format_grammar.h"
#include "io/write_items.h"
#include "platform/owners.h"

namespace kvx {

namespace {

// The writer of each WriteFormatItemType, in type order.
constexpr std::array<WriteItemHandler, 13> kWriteHandlers = {
    WriteLiteralItem,  WriteIntegerItem,       WriteIntegerListItem,     WriteRealItem,
    WriteRealListItem, WriteDefiniteBlockItem, WriteIndefiniteBlockItem, WriteRawBinaryItem,
    WriteCharItem,     WriteStringItem,        WriteStringListItem,      WriteEnumItem,
    WriteEnumListItem,
};

// The whole format is parsed before the first item runs, so a format that fails to parse sends
// nothing and takes no argument. The items then run in format order, which is also the order in
// which they take their arguments. The first failure ends the run and is returned; whatever
// earlier items handed to the buffer is not taken back.
HRESULT RunWriteItems(IIoBuffer* buffer, IEnumFormatter* formatter, const WString& format, IWriteArguments& args)
{
    const std::string text = ToAnsi(format);
    FormatItemList items;
    KVX_RETURN_IF_FAILED(ParseWriteFormat(text, items));
    // One context serves all items of the call, so its scratch string is reused and each writer
    // has to clear it before appending.
    WriteContext context{buffer, formatter, args, {}};
    HRESULT hr = S_OK;
    for (const FormatItem& item : items) {
        // The numeric value of the item type is the index into the handler table, so a new type
        // needs its writer at the matching position there.
        hr = kWriteHandlers[static_cast<size_t>(item.type)](context, ItemText(text, item));
        if (FAILED(hr)) {
            break;
        }
    }
    return hr;
}

}  // namespace

// A null buffer is refused even when the format is empty. The formatter may be null as long as the
// format has no item that needs it. Exceptions end here and become status codes, so callers only
// have to check the HRESULT.
HRESULT FormattedWrite(IIoBuffer* buffer, IEnumFormatter* formatter, const WString& format, IWriteArguments& args)
{
    if (!buffer) {
        return E_INVALIDARG;
    }
    if (format.empty()) {
        return S_OK;
    }
    try {
        return RunWriteItems(buffer, formatter, format, args);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
}

// The adapter keeps the pointer to the caller's va_list rather than a copy, so the caller sees its
// list advanced past the arguments taken, also after a failure part way through.
HRESULT FormattedWrite(IIoBuffer* buffer, IEnumFormatter* formatter, const WString& format, va_list* args)
{
    CVaListWriteArguments arguments(args);
    return FormattedWrite(buffer, formatter, format, arguments);
}

// ---- shared pieces ----------------------------------------------------------

void PrepareItemText(std::string_view item, IWriteArguments& args, std::string& text)
{
    text.clear();
    // With the ints 8 and 3, "%*.*f" becomes "%8.3f"; a negative int brings its minus sign along,
    // so -8 in "%*d" gives "%-8d". These ints precede the item's value in the argument list, so
    // the writers call this before they take the value.
    for (const char c : item) {
        if (c == '*') {
            text += std::to_string(args.TakeInt());
        } else {
            text += c;
        }
    }
}

// `what` must not be empty: an empty string is found at every position and erasing it changes
// nothing, so the loop would not end.
bool RemoveAll(std::string& text, std::string_view what)
{
    bool found = false;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at)) {
        text.erase(at, what.size());
        found = true;
    }
    return found;
}

HRESULT WriteValueText(IIoBuffer* buffer, std::string_view text)
{
    return WriteBytes(buffer, text.data(), text.size());
}

HRESULT WriteBytes(IIoBuffer* buffer, const void* data, size_t count)
{
    // The buffer counts in 32 bits: longer data go in pieces.
    constexpr size_t kPiece = size_t{1} << 30;
    const BYTE* bytes = static_cast<const BYTE*>(data);
    // The body runs at least once, so an empty value still makes one Write call with length 0. A
    // count of 2.5 * 2^30 goes out as two full pieces and one of 2^29 bytes. A piece that is only
    // partly accepted is not retried.
    do {
        const size_t piece = std::min(count, kPiece);
        LONG sent = 0;
        KVX_RETURN_IF_FAILED(buffer->Write(bytes, static_cast<LONG>(piece), &sent, false));
        if (static_cast<size_t>(sent) < piece) {
            return E_UNEXPECTED;
        }
        bytes += piece;
        count -= piece;
    } while (count > 0);
    return S_OK;
}

// Only the "b" is erased; "I" and "h" stay in the text that is parsed afterwards. This has to run
// before the text is handed to MakeNumberConversion.
IntegerSize TakeIntegerSize(std::string& text)
{
    const size_t byte = text.find('b');
    if (byte != std::string::npos) {
        text.erase(byte, 1);
        return IntegerSize::Byte;
    }
    if (text.find('I') != std::string::npos) {
        return IntegerSize::Int64;
    }
    return text.find('h') != std::string::npos ? IntegerSize::Short : IntegerSize::Long;
}

HRESULT MakeNumberConversion(std::string text, NumberConversion& conversion)
{
    conversion.text = std::move(text);
    // The position is an index into conversion.text, so the two must be kept together. When a form
    // is found, spec is left unparsed, and users of the conversion have to test `form` before they
    // look at spec.
    conversion.form = conversion.text.find('@', 1);
    if (conversion.form != std::string::npos) {
        return S_OK;  // the number form parses its own fields
    }
    return ParseConversionSpec(conversion.text, conversion.spec);
}

HRESULT AppendIntegerValue(std::string& out, const NumberConversion& conversion, IntegerSize size, int64_t raw)
{
    // The value in its size, read as signed (a byte is unsigned) and as
    // unsigned, as a printf conversion of that size converts it.
    int64_t value = raw;
    uint64_t bits = static_cast<uint64_t>(raw);
    // For example, a raw 65535 as Short gives value -1 and bits 65535, so "d" prints -1 and "u"
    // prints 65535. A raw -1 as Byte gives 255 in both.
    switch (size) {
    case IntegerSize::Byte:
        value = static_cast<BYTE>(raw);
        bits = static_cast<BYTE>(raw);
        break;
    case IntegerSize::Short:
        value = static_cast<SHORT>(raw);
        bits = static_cast<USHORT>(raw);
        break;
    case IntegerSize::Long:
        value = static_cast<LONG>(raw);
        bits = static_cast<ULONG>(raw);
        break;
    case IntegerSize::Int64:
        break;
    }
    // Sizes below 64 bits have already been narrowed above, so the cast to LONG loses nothing.
    if (conversion.form != std::string::npos) {
        const ItemNumber number = size == IntegerSize::Int64 ? ItemNumber::Of(static_cast<LONGLONG>(value))
                                                             : ItemNumber::Of(static_cast<LONG>(value));
        return FormatIeeeNumber(conversion.text, conversion.form, number, out);
    }
    const char c = conversion.spec.conversion;
    if (c == 'd' || c == 'i') {
        AppendSignedInteger(out, conversion.spec, value);
    } else {
        AppendUnsignedInteger(out, conversion.spec, bits);
    }
    return S_OK;
}

HRESULT AppendRealValue(std::string& out, const NumberConversion& conversion, double value)
{
    if (conversion.form != std::string::npos) {
        return FormatIeeeNumber(conversion.text, conversion.form, ItemNumber::Of(value), out);
    }
    AppendReal(out, conversion.spec, value);
    return S_OK;
}

// The quote markers are taken out of the caller's string before parsing, because they are not part
// of the conversion fields.
HRESULT MakeStringConversion(std::string& text, StringConversion& conversion)
{
    conversion.quote = '\0';
    if (RemoveAll(text, "q")) {
        conversion.quote = '\'';
    } else if (RemoveAll(text, "Q")) {
        conversion.quote = '"';
    }
    return ParseConversionSpec(text, conversion.spec);
}

// With single quotes, the value abc becomes 'abc', five characters; a width of 8 then leaves three
// to pad, and a precision of 4 leaves 'abc without its closing quote.
void AppendStringValue(std::string& out, const StringConversion& conversion, std::string_view value)
{
    if (!conversion.quote) {
        AppendPadded(out, conversion.spec, value);
        return;
    }
    // The quotes count towards the width, and the precision may cut the
    // closing one.
    std::string quoted;
    quoted.reserve(value.size() + 2);
    quoted += conversion.quote;
    quoted += value;
    quoted += conversion.quote;
    AppendPadded(out, conversion.spec, quoted);
}

std::string NarrowUpToNul(WStringView wide)
{
    // Without a NUL, find gives npos, and the minimum turns that into the full length.
    return ToAnsi(wide.substr(0, std::min(wide.find(OLECHAR(0)), wide.size())));
}

// ---- literal text and single values -----------------------------------------

HRESULT WriteLiteralItem(WriteContext& context, std::string_view item)
{
    if (item == "%%") {
        return context.buffer->WriteChar('%', false);
    }
    // Runs of text without END, each newline with END.
    while (!item.empty()) {
        const size_t newline = std::min(item.find('\n'), item.size());
        if (newline > 0) {
            KVX_RETURN_IF_FAILED(WriteValueText(context.buffer, item.substr(0, newline)));
        }
        // No newline is left, so the last run has been written; going on would remove one
        // character more than the view holds.
        if (newline == item.size()) {
            break;
        }
        KVX_RETURN_IF_FAILED(context.buffer->WriteChar('\n', true));
        item.remove_prefix(newline + 1);
    }
    return S_OK;
}

HRESULT WriteIntegerItem(WriteContext& context, std::string_view item)
{
    std::string text;
    PrepareItemText(item, context.args, text);
    const IntegerSize size = TakeIntegerSize(text);
    // The width read must match what the caller passed, or this value and the arguments after it
    // are misread. A 32-bit argument is sign-extended into raw.
    const int64_t raw = size == IntegerSize::Int64 ? context.args.TakeInt64() : context.args.TakeInt();
    NumberConversion conversion;
    KVX_RETURN_IF_FAILED(MakeNumberConversion(std::move(text), conversion));
    context.value.clear();
    // The text is built completely before anything is sent, so a failed conversion writes nothing
    // for this item.
    KVX_RETURN_IF_FAILED(AppendIntegerValue(context.value, conversion, size, raw));
    return WriteValueText(context.buffer, context.value);
}

HRESULT WriteRealItem(WriteContext& context, std::string_view item)
{
    std::string text;
    PrepareItemText(item, context.args, text);
    // The value is taken after the "*" ints and before the conversion is parsed, in step with the
    // order of the argument list.
    const double value = context.args.TakeDouble();
    NumberConversion conversion;
    KVX_RETURN_IF_FAILED(MakeNumberConversion(std::move(text), conversion));
    context.value.clear();
    KVX_RETURN_IF_FAILED(AppendRealValue(context.value, conversion, value));
    return WriteValueText(context.buffer, context.value);
}

HRESULT WriteCharItem(WriteContext& context, std::string_view item)
{
    std::string text;
    PrepareItemText(item, context.args, text);
    // Only the low 8 bits count: 321 (0x141) is written as 0x41, "A".
    const char c = static_cast<char>(context.args.TakeInt() & 0xFF);
    ConversionSpec spec;
    KVX_RETURN_IF_FAILED(ParseConversionSpec(text, spec));
    context.value.clear();
    AppendPadded(context.value, spec, std::string_view(&c, 1), false);  // a zero character is written too
    return WriteValueText(context.buffer, context.value);
}

HRESULT WriteStringItem(WriteContext& context, std::string_view item)
{
    std::string text;
    PrepareItemText(item, context.args, text);
    std::string value;
    // The marker decides which kind of pointer is taken from the arguments, and it must be gone
    // before the rest is parsed as a conversion. A null pointer of any of the three kinds fails
    // the item before anything is written.
    if (RemoveAll(text, "$B")) {
        const BSTR bstr = context.args.TakeBstr();
        if (!bstr) {
            return E_INVALIDARG;
        }
        // The length comes from the BSTR itself, and the text is then still cut at the first NUL,
        // so all three kinds of string end there.
        value = NarrowUpToNul(WStringView(bstr, SysStringLen(bstr)));
    } else if (RemoveAll(text, "$C")) {
        const WString* object = context.args.TakeStringObject();
        if (!object) {
            return E_INVALIDARG;
        }
        value = NarrowUpToNul(*object);
    } else {
        const char* narrow = context.args.TakeString();
        if (!narrow) {
            return E_INVALIDARG;
        }
        value = narrow;
    }
    StringConversion conversion;
    KVX_RETURN_IF_FAILED(MakeStringConversion(text, conversion));
    context.value.clear();
    AppendStringValue(context.value, conversion, value);
    return WriteValueText(context.buffer, context.value);
}

HRESULT WriteEnumItem(WriteContext& context, std::string_view item)
{
    // Checked before any argument is taken, so a missing formatter leaves the argument cursor
    // where this item starts.
    if (!context.formatter) {
        return E_INVALIDARG;
    }
    std::string text(item);
    std::string name;
    // The name is separated first, so that "*" is replaced only in the text that remains.
    CutEnumName(text, name);
    std::string prepared;
    PrepareItemText(text, context.args, prepared);
    const LONG argument = context.args.TakeInt();
    // A VARIANT_BOOL is 16 bits wide and its true value is -1. An argument that arrives as 65535
    // is brought back to -1 by the cast, while other enumerations keep all 32 bits.
    const LONG value = IsVariantBoolEnumName(name) ? static_cast<SHORT>(argument) : argument;
    WString command;
    KVX_RETURN_IF_FAILED(context.formatter->FormatEnumValue(ToWide(name), value, command));
    StringConversion conversion;
    KVX_RETURN_IF_FAILED(MakeStringConversion(prepared, conversion));
    context.value.clear();
    // The formatter's text is treated like a string argument: cut at its first NUL, then quoted
    // and padded as the item asks.
    AppendStringValue(context.value, conversion, NarrowUpToNul(command));
    return WriteValueText(context.buffer, context.value);
}

}  // namespace kvx
