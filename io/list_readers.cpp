/*
 * Reads a separated list of numbers, strings or enumeration names for one format item. Arguments
 * are taken first; then the code alternates between reading one element and judging from the
 * characters behind it whether another follows, until the count is reached, no separator follows
 * or the status is no longer S_IO_MORE_DATA. Elements for a caller's array are stored as they
 * arrive, while those for a SAFEARRAY are collected and handed over after the last one. A read
 * that fails midway therefore leaves the SAFEARRAY variable alone but may leave a caller's array
 * partly filled.
 */
#include "io/list_readers.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "interfaces/enum_formatter.h"
#include "io/format_grammar.h"
#include "io/number_readers.h"
#include "io/text_readers.h"
#include "platform/oleauto.h"
#include "platform/owners.h"
#include "platform/safearray.h"

namespace kvx {

namespace {

// What a list item takes from its text and the argument list.
struct ListArguments {
    ReadItemModifiers modifiers;
    // -1 means the item gave no count; only a suppressed or "$S" list may go on with that.
    LONG count = -1;
    std::string separators;
    void* pointer = nullptr;       // the caller's array
    SAFEARRAY** array = nullptr;   // "$S": the caller's SAFEARRAY variable
    bool blankSeparators = false;  // every separator is white space
};

// Arguments are consumed in a fixed order: whatever the modifiers take, then the array. On success
// without suppression exactly one of pointer and array is set; a suppressed list leaves both null
// and takes no array argument.
HRESULT TakeListItemArguments(ReadItemCall& call, ListArguments& list, bool enumeration)
{
    KVX_RETURN_IF_FAILED(ParseReadItemModifiers(call.item, call.args, list.modifiers, enumeration));
    KVX_RETURN_IF_FAILED(ParseListSeparators(call.item, &list.count, list.separators));
    list.blankSeparators = std::all_of(list.separators.begin(), list.separators.end(), IsSpaceChar);
    if (list.modifiers.suppress) {
        return S_OK;
    }
    const size_t arrayMarker = call.item.find("$S", 1);
    if (arrayMarker != std::string::npos) {
        list.array = TakeArgument<SAFEARRAY*>(call.args);
        // Cutting the marker out leaves the element readers, which get the same item, without it.
        // ReadTextList also relies on this when it looks at the last but one character.
        call.item.erase(arrayMarker, 2);
        return list.array ? S_OK : E_INVALIDARG;
    }
    if (list.count == -1) {
        return E_UNEXPECTED;  // an array without a count has no bound
    }
    list.pointer = TakeArgument<void>(call.args);
    return list.pointer ? S_OK : E_INVALIDARG;
}

bool IsSeparator(const std::string& separators, char c)
{
    return std::find(separators.begin(), separators.end(), c) != separators.end();
}

// After an element: reads past white space to the next character. A
// separator lets the list go on; any other character is given back and ends
// the list, except in a list of white-space separators, where a run of
// white space (blankSeen: one was read already) separates two elements.
HRESULT AfterElement(ReadInput& buffer, const ListArguments& list, bool blankSeen, bool& another)
{
    another = false;
    const std::string_view bytes = buffer.InlineBytes();
    // InlineBytes leaves out the last visible byte, so at least one more byte follows the one
    // judged here and S_IO_MORE_DATA can be returned without a Read.
    if (!bytes.empty() && !IsSpaceChar(bytes.front())) {
        // The usual case: the separator (or the end of the list) right here.
        if (!IsSeparator(list.separators, bytes.front())) {
            return S_IO_MORE_DATA;
        }
        buffer.TakeInline(1);
        another = true;
        return S_IO_MORE_DATA;
    }
    bool blankRun = blankSeen;
    char c = 0;
    bool delivered = false;
    HRESULT status = S_IO_MORE_DATA;
    for (;;) {
        status = buffer.Next(c, delivered);
        if (FAILED(status) || !delivered) {
            return status;
        }
        // A blank that comes with another status is the last character to look at, so the loop
        // must not read past it.
        if (!IsSpaceChar(c) || status != S_IO_MORE_DATA) {
            break;
        }
        // With separator " " and input "1  2", both blanks pass here, "2" is given back and the
        // list goes on. With separator "," and input "1 2", blankRun stays false and the list ends
        // before "2".
        blankRun = blankRun || IsSeparator(list.separators, c);
    }
    if (IsSeparator(list.separators, c)) {
        // A separator that ends the input is taken but promises no further element.
        another = status == S_IO_MORE_DATA;
        return status;
    }
    KVX_RETURN_IF_FAILED(GiveBack(buffer, status));
    // In a list of white-space separators the character given back begins
    // the next element.
    another = list.blankSeparators && blankRun;
    return status;
}

// T fixes the element size of the caller's array, so it must match what the caller passed. The
// function returns the status of its last read, which tells the caller whether input remains.
template <class T>
HRESULT ReadNumberList(ReadItemCall& call)
{
    ListArguments list;
    KVX_RETURN_IF_FAILED(TakeListItemArguments(call, list, false));
    T* pointer = static_cast<T*>(list.pointer);
    std::vector<T> kept;
    NumberText text;
    LONG n = 0;
    HRESULT status = S_IO_MORE_DATA;
    // n counts up from 0 and never equals -1, so a list without a count runs until its separators
    // or the input end.
    while (n != list.count) {
        T value{};
        if constexpr (std::is_floating_point_v<T>) {
            status = ReadDecimalNumber(call.buffer, call.item, list.modifiers.width, &value, text);
        } else {
            status = ReadInteger(call.buffer, call.item, list.modifiers.width, &value, text);
        }
        KVX_RETURN_IF_FAILED(status);
        if (pointer) {
            pointer[n] = value;
        } else if (list.array) {
            kept.push_back(value);
        }
        ++n;
        // Nothing behind the element is read once the status has changed; AfterElement is skipped.
        if (status != S_IO_MORE_DATA) {
            break;
        }
        bool another = false;
        // This also runs after the last counted element, so a separator directly behind it is
        // taken too.
        status = AfterElement(call.buffer, list, false, another);
        KVX_RETURN_IF_FAILED(status);
        if (!another) {
            break;
        }
    }
    if (list.modifiers.suppress) {
        return status;
    }
    // With no elements, as for a count of 0, the caller's SAFEARRAY variable keeps its old value.
    if (list.array && !kept.empty()) {
        SAFEARRAY* fresh = NewVector(VarTypeOf<T>(), kept.data(), static_cast<LONG>(kept.size()));
        if (!fresh) {
            return E_OUTOFMEMORY;
        }
        KVX_RETURN_IF_FAILED(ReplaceArray(list.array, fresh));
    }
    if (list.modifiers.countPointer) {
        *list.modifiers.countPointer = n;
    }
    return status;
}

// Selects the storage form: Plain fills char buffers, Bstr and String fill arrays of BSTR and
// WString, and Enumeration stores numeric values.
enum class TextKind { Plain, Bstr, String, Enumeration };

// The elements of a string or enumeration list that go into a new array.
struct KeptElements {
    std::vector<Bstr> strings;
    // Held as LONG for every enumeration; HandOverTextArray narrows them to SHORT where the
    // VARIANT_BOOL names need it.
    std::vector<LONG> values;
};

// Stores element number index, counted from 0, either in the caller's array or in kept. It needs
// list.pointer or list.array to be set, which ReadTextList checks through store.
HRESULT StoreTextElement(ReadItemCall& call, const ListArguments& list, TextKind kind, LONG index, WStringView text,
                         KeptElements& kept)
{
    if (kind == TextKind::Enumeration) {
        const std::string& name = list.modifiers.enumName;
        if (list.pointer) {
            // The cast sets the stride: element 3 lies 6 bytes into a SHORT array but 12 bytes
            // into a LONG array.
            return IsVariantBoolEnumName(name)
                       ? StoreEnumValue(*call.formatter, name, text, static_cast<SHORT*>(list.pointer) + index)
                       : StoreEnumValue(*call.formatter, name, text, static_cast<LONG*>(list.pointer) + index);
        }
        LONG value = 0;
        KVX_RETURN_IF_FAILED(StoreEnumValue(*call.formatter, name, text, &value));
        kept.values.push_back(value);
        return S_OK;
    }
    if (list.array) {
        if (kind != TextKind::Bstr) {
            return E_UNEXPECTED;  // only BSTRs go into a new array
        }
        kept.strings.emplace_back(text);
        return kept.strings.back().get() ? S_OK : E_OUTOFMEMORY;
    }
    switch (kind) {
    case TextKind::Bstr: {
        // An empty text still gives a non-null BSTR, so null means that the allocation failed. The
        // caller owns the stored string.
        BSTR fresh = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
        static_cast<BSTR*>(list.pointer)[index] = fresh;
        return fresh ? S_OK : E_OUTOFMEMORY;
    }
    case TextKind::String:
        static_cast<WString*>(list.pointer)[index] = text;
        return S_OK;
    default: {
        // Each slot points at width + 1 bytes.
        char* slot = static_cast<char**>(list.pointer)[index];
        if (!slot) {
            return E_INVALIDARG;
        }
        // ReadTextList refuses Plain items with width -1, which this cast would turn into no limit
        // at all.
        const std::string bytes = NarrowBytes(text.substr(0, static_cast<size_t>(list.modifiers.width)));
        std::memcpy(slot, bytes.data(), bytes.size());
        slot[bytes.size()] = '\0';
        return S_OK;
    }
    }
}

// Unlike the number lists, this also replaces the caller's array when no element was kept.
HRESULT HandOverTextArray(const ListArguments& list, TextKind kind, KeptElements& kept)
{
    SAFEARRAY* fresh = nullptr;
    if (kind == TextKind::Enumeration) {
        const auto count = static_cast<LONG>(kept.values.size());
        if (IsVariantBoolEnumName(list.modifiers.enumName)) {
            std::vector<SHORT> values(kept.values.begin(), kept.values.end());
            fresh = NewVector(VT_I2, values.data(), count);
        } else {
            fresh = NewVector(VT_I4, kept.values.data(), count);
        }
    } else {
        fresh = NewBstrVector(kept.strings);
    }
    if (!fresh) {
        return E_OUTOFMEMORY;
    }
    return ReplaceArray(list.array, fresh);
}

// Shared by string and enumeration lists; enumerations need the formatter to turn names into
// values, so its absence is refused before any argument is taken.
HRESULT ReadTextList(ReadItemCall& call, bool enumeration)
{
    if (enumeration && !call.formatter) {
        return E_INVALIDARG;
    }
    ListArguments list;
    KVX_RETURN_IF_FAILED(TakeListItemArguments(call, list, enumeration));
    TextKind kind = TextKind::Enumeration;
    unsigned options = ScanSkipBlanks | ScanTerminate | ScanDropQuotes;
    if (!enumeration) {
        kind = call.item.find("$B", 1) != std::string::npos
                   ? TextKind::Bstr
                   : (call.item.find("$C", 1) != std::string::npos ? TextKind::String : TextKind::Plain);
        if (kind == TextKind::Plain && list.modifiers.width == -1) {
            return E_UNEXPECTED;
        }
        options = 0;
    }
    // The quote letter stands directly before the item's last character; the size check keeps the
    // index from wrapping on shorter items.
    const char quote = call.item.size() >= 2 ? call.item[call.item.size() - 2] : '\0';
    if (quote == 'Q') {
        options |= ScanQuotes | ScanDropQuotes;
    } else if (quote == 'q') {
        options |= ScanQuotes;
    }
    if (IsSeparator(list.separators, ' ')) {
        options |= ScanSkipBlanks;
    }
    // The stop character counts as taken and is known only through stopChar, so a non-blank
    // separator needs no further step before the next token.
    options |= ScanNoPushBack;
    const StopTest stop = StopTest::Set(list.separators);
    const bool store = list.pointer || list.array;
    KeptElements kept;
    LONG n = 0;
    HRESULT status = S_IO_MORE_DATA;
    while (list.count != 0 && status == S_IO_MORE_DATA) {
        WString token;
        char stopChar = 0;
        status = ReadToken(call.buffer, list.modifiers.width, nullptr, stop, options, &token, &stopChar);
        KVX_RETURN_IF_FAILED(status);
        ++n;
        if (store) {
            WStringView text = token;
            if (options & ScanSkipBlanks) {
                text = TrimBlanks(text);
            }
            // The size check keeps a lone quote character from matching itself as both ends. A
            // token of "ab" in quotes has 4 characters, and substr(1, 2) leaves ab.
            if ((options & ScanDropQuotes) && text.size() >= 2 && text.front() == text.back() &&
                (text.front() == OLESTR('"') || text.front() == OLESTR('\''))) {
                text = TrimBlanks(text.substr(1, text.size() - 2));
            }
            KVX_RETURN_IF_FAILED(StoreTextElement(call, list, kind, n - 1, text, kept));
        }
        // A stopChar of 0 means that no stop character ended the token, so no separator promises
        // another element.
        if (stopChar == 0 || !IsSeparator(list.separators, stopChar)) {
            break;
        }
        // A blank separator may be the start of a longer run or stand before another separator, as
        // in "a , b"; AfterElement takes the rest and is told that one blank is already gone.
        if (IsSpaceChar(stopChar) && status == S_IO_MORE_DATA) {
            bool another = false;
            status = AfterElement(call.buffer, list, true, another);
            KVX_RETURN_IF_FAILED(status);
            if (!another) {
                break;
            }
        }
        if (n == list.count) {
            break;
        }
    }
    // Reached only when every element was read and stored, so an earlier failure leaves the
    // caller's array untouched.
    if (list.array && (kind == TextKind::Bstr || kind == TextKind::Enumeration)) {
        KVX_RETURN_IF_FAILED(HandOverTextArray(list, kind, kept));
    }
    if (list.modifiers.countPointer) {
        *list.modifiers.countPointer = n;
    }
    return status;
}

}  // namespace

HRESULT ReadIntegerList(ReadItemCall& call)
{
    // The size letters are looked for anywhere in the item.
    const std::string& item = call.item;
    if (item.find('b', 1) != std::string::npos) {
        return ReadNumberList<BYTE>(call);
    }
    if (item.find('h', 1) != std::string::npos) {
        return ReadNumberList<SHORT>(call);
    }
    if (item.find('I', 1) != std::string::npos) {
        return ReadNumberList<LONGLONG>(call);
    }
    return ReadNumberList<LONG>(call);
}

// Either L or l selects double elements; without them the caller's array must hold float.
HRESULT ReadRealList(ReadItemCall& call)
{
    const std::string& item = call.item;
    const bool isDouble = item.find('L', 1) != std::string::npos || item.find('l', 1) != std::string::npos;
    return isDouble ? ReadNumberList<double>(call) : ReadNumberList<float>(call);
}

HRESULT ReadStringList(ReadItemCall& call) { return ReadTextList(call, false); }

HRESULT ReadEnumList(ReadItemCall& call) { return ReadTextList(call, true); }

}  // namespace kvx
