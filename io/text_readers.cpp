/*
 * Reads the text items of a format: each handler picks a stop test and scan options, and two
 * shared helpers, ReadString and ReadEnum, do the rest. They parse the item's modifiers first,
 * then let ReadToken scan the buffer, and deliver into the next argument unless the item is
 * suppressed. Enumeration text goes through a temporary area and the session's formatter before a
 * value is stored. Raw characters bypass the scanner and are read straight from the buffer.
 * Success codes of the read are handed back, so a caller can still see that more data waits.
 */
#include "io/text_readers.h"

#include <algorithm>
#include <array>
#include <vector>

#include "interfaces/enum_formatter.h"
#include "io/format_grammar.h"
#include "platform/oleauto.h"
#include "platform/owners.h"

namespace kvx {

namespace {

// Room that "$C" gives a string object without a width.
constexpr size_t kStringRoom = 100;
// Characters dropped per read by a suppressed %c.
constexpr LONG kDropChunk = 4096;

// Reads count characters (fewer when the message ends) and drops them.
HRESULT DropChars(ReadInput& buffer, LONG count)
{
    std::array<char, kDropChunk> scratch;
    // Starts as "more data" so that the loop is entered. A count of 10000 is dropped as 4096, 4096
    // and 1808 characters.
    HRESULT status = S_IO_MORE_DATA;
    while (count > 0 && status == S_IO_MORE_DATA) {
        LONG actual = 0;
        const LONG chunk = std::min(count, kDropChunk);
        status = buffer.Read(scratch.data(), chunk, &actual, false);
        KVX_RETURN_IF_FAILED(status);
        if (actual < chunk) {
            break;
        }
        count -= chunk;
    }
    return status;
}

// The string item with its stop test and options.
HRESULT ReadString(ReadItemCall& call, const StopTest& stop, unsigned options)
{
    ReadItemModifiers modifiers;
    KVX_RETURN_IF_FAILED(ParseReadItemModifiers(call.item, call.args, modifiers));
    LONG maxCount = -1;
    if (modifiers.width != -1) {
        // A width normally includes the terminating zero: width 10 lets 9 characters through. With
        // ScanWidthIsCount and no count pointer all 10 are allowed, and a character array then
        // needs 11 bytes. Without a width, maxCount stays -1, meaning no limit.
        const bool widthIsCount = (options & ScanWidthIsCount) && !modifiers.countPointer;
        maxCount = widthIsCount ? modifiers.width : modifiers.width - 1;
    }
    const bool toBstr = call.item.find("$B", 1) != std::string::npos;
    const bool toString = call.item.find("$C", 1) != std::string::npos;
    // A suppressed item must leave the argument list alone, so this comes before any TakeArgument
    // for a destination. The cast gives the null pointer the character array type.
    if (modifiers.suppress) {
        return ReadToken(call.buffer, maxCount, modifiers.countPointer, stop, options, static_cast<char*>(nullptr),
                         nullptr);
    }
    if (toBstr) {
        BSTR* destination = TakeArgument<BSTR>(call.args);
        if (!destination) {
            return E_INVALIDARG;
        }
        WString text;
        // The text is collected in a local string because a BSTR is allocated at its final length.
        const HRESULT status = ReadToken(call.buffer, maxCount, modifiers.countPointer, stop, options, &text, nullptr);
        KVX_RETURN_IF_FAILED(status);
        BSTR fresh = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        if (!fresh) {
            return E_OUTOFMEMORY;
        }
        // The old string is freed only once the new one exists, so a failed read or allocation
        // leaves the caller's BSTR intact. The variable must therefore hold null or a valid BSTR
        // on entry.
        SysFreeString(*destination);
        *destination = fresh;
        return status;
    }
    if (toString) {
        WString* destination = TakeArgument<WString>(call.args);
        if (!destination) {
            return E_INVALIDARG;
        }
        destination->clear();
        // Reserving only saves reallocations; the limit on the text is maxCount.
        destination->reserve(modifiers.width == -1 ? kStringRoom : static_cast<size_t>(modifiers.width) + 1);
        return ReadToken(call.buffer, maxCount, modifiers.countPointer, stop, options, destination, nullptr);
    }
    char* destination = TakeArgument<char>(call.args);
    if (!destination) {
        return E_INVALIDARG;
    }
    return ReadToken(call.buffer, maxCount, modifiers.countPointer, stop, options, destination, nullptr);
}

HRESULT ReadEnum(ReadItemCall& call, const StopTest& stop, bool withQuotes)
{
    if (!call.formatter) {
        return E_INVALIDARG;
    }
    ReadItemModifiers modifiers;
    KVX_RETURN_IF_FAILED(ParseReadItemModifiers(call.item, call.args, modifiers, true));
    const WString name = FromAnsi(modifiers.enumName);
    // The formatter's longest text bounds the scan, not the item's width. A negative answer counts
    // as 0, which keeps the area size below at one byte or more.
    LONG maxCount = std::max<LONG>(call.formatter->GetMaxEnumTextLength(name), 0);
    unsigned options = ScanTerminate;
    if (withQuotes) {
        options |= ScanSkipBlanks;
        // The quote letter stands just before the final conversion letter: an item ending in "Qs"
        // drops the quotes, one ending in "qs" keeps them. Either way two more characters are
        // allowed, so a longest name of 5 gives a maxCount of 7 and an area of 8 bytes.
        const char quote = call.item.size() >= 2 ? call.item[call.item.size() - 2] : '\0';
        if (quote == 'q' || quote == 'Q') {
            options |= ScanQuotes | (quote == 'Q' ? ScanDropQuotes : 0u);
            maxCount += 2;
        }
    }
    std::vector<char> area;
    if (!modifiers.suppress) {
        area.assign(static_cast<size_t>(maxCount) + 1, '\0');
    }
    const HRESULT status = ReadToken(call.buffer, maxCount, modifiers.countPointer, stop, options,
                                     area.empty() ? nullptr : area.data(), nullptr);
    if (FAILED(status) || modifiers.suppress) {
        return status;
    }
    WString text;
    for (const char* c = area.data(); *c; ++c) {
        text.push_back(WidenByte(*c));
    }
    // This result stands when the argument is a null pointer. The pointer's type depends on the
    // enumeration name: a variant boolean is stored through a SHORT, others through a LONG, so the
    // caller must pass the matching size.
    HRESULT parsed = E_INVALIDARG;
    if (IsVariantBoolEnumName(modifiers.enumName)) {
        if (SHORT* value = TakeArgument<SHORT>(call.args)) {
            parsed = StoreEnumValue(*call.formatter, modifiers.enumName, text, value);
        }
    } else if (LONG* value = TakeArgument<LONG>(call.args)) {
        parsed = StoreEnumValue(*call.formatter, modifiers.enumName, text, value);
    }
    return FAILED(parsed) ? parsed : status;
}

template <class T>
HRESULT ParseAndStoreEnum(IEnumFormatter& formatter, std::string_view enumName, WStringView text, T* value)
{
    SHORT parsed = 0;
    // The formatter yields a SHORT, so a LONG destination receives it sign-extended: -1 stays -1.
    KVX_RETURN_IF_FAILED(formatter.ParseEnumValue(FromAnsi(enumName), text, parsed));
    *value = static_cast<T>(parsed);
    return S_OK;
}

}  // namespace

HRESULT ParseBracketSet(std::string_view item, StopTest& stop)
{
    const size_t open = item.find('[');
    const size_t close = item.find(']');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        return E_INVALIDARG;
    }
    // In "%[^,]" the brackets are at 1 and 4, so exactly one character follows '^' and the comma
    // becomes the stop set. Longer sets go on as a pattern: "%[0-9]" becomes "%1[0-9]".
    if (close == open + 3 && item[open + 1] == '^') {
        stop = StopTest::Set(item.substr(open + 2, 1));
        return S_OK;
    }
    const std::string pattern = "%1" + std::string(item.substr(open, close + 1 - open));
    return StopTest::Pattern(pattern, stop) ? S_OK : E_INVALIDARG;
}

HRESULT StoreEnumValue(IEnumFormatter& formatter, std::string_view enumName, WStringView text, LONG* value)
{
    return ParseAndStoreEnum(formatter, enumName, text, value);
}

HRESULT StoreEnumValue(IEnumFormatter& formatter, std::string_view enumName, WStringView text, SHORT* value)
{
    return ParseAndStoreEnum(formatter, enumName, text, value);
}

HRESULT ReadCharItem(ReadItemCall& call)
{
    ReadItemModifiers modifiers;
    KVX_RETURN_IF_FAILED(ParseReadItemModifiers(call.item, call.args, modifiers));
    const LONG count = modifiers.width == -1 ? 1 : modifiers.width;
    if (modifiers.suppress) {
        return DropChars(call.buffer, count);
    }
    char* destination = TakeArgument<char>(call.args);
    if (!destination) {
        return E_INVALIDARG;
    }
    // No terminating zero is added, and the destination must hold count bytes. The count pointer
    // is written only after a successful read.
    LONG actual = 0;
    const HRESULT status = call.buffer.Read(destination, count, &actual, false);
    if (SUCCEEDED(status) && modifiers.countPointer) {
        *modifiers.countPointer = actual;
    }
    return status;
}

HRESULT ReadToNewline(ReadItemCall& call)
{
    return ReadString(call, StopTest::Set("\n"), ScanConsumeToStop | ScanTerminate | ScanKeepStop);
}

HRESULT ReadToEnd(ReadItemCall& call) { return ReadString(call, StopTest(), ScanConsumeToStop | ScanTerminate); }

HRESULT ReadStringItem(ReadItemCall& call)
{
    return ReadString(call, StopTest::Set(" "), ScanSkipBlanks | ScanConsumeToStop | ScanTerminate);
}

HRESULT ReadCharSetItem(ReadItemCall& call)
{
    StopTest stop;
    KVX_RETURN_IF_FAILED(ParseBracketSet(call.item, stop));
    // The one string item that passes ScanWidthIsCount; it also skips no leading blanks, since a
    // blank may belong to the set.
    return ReadString(call, stop, ScanTerminate | ScanWidthIsCount);
}

HRESULT ReadEnumItem(ReadItemCall& call) { return ReadEnum(call, StopTest::Set(" "), true); }

HRESULT ReadEnumSetItem(ReadItemCall& call)
{
    StopTest stop;
    KVX_RETURN_IF_FAILED(ParseBracketSet(call.item, stop));
    return ReadEnum(call, stop, false);
}

}  // namespace kvx
