/*
 * Drives formatted reads from an instrument buffer and supplies the scanning and array helpers
 * that item handlers build on. FormattedRead checks its arguments and hands over to RunItems,
 * which cuts the format into items and dispatches each one through a table indexed by item type.
 * The items of one call share a ReadInput and an argument cursor, so both input and arguments are
 * used up in format order. A status of S_IO_MORE_DATA lets the next item run; any other status
 * ends the call. Handlers take their modifiers out of the item text first, because that step may
 * itself consume arguments, and then read characters.
 */
#include "io/read_engine.h"

#include <algorithm>
#include <limits>
#include <cstring>
#include <new>

#include "io/block_readers.h"
#include "io/format_engines.h"
#include "io/format_grammar.h"
#include "io/list_readers.h"
#include "io/number_readers.h"
#include "io/text_readers.h"
#include "platform/oleauto.h"
#include "platform/owners.h"
#include "platform/safearray.h"

namespace kvx {

namespace {

constexpr LONG kLongMax = std::numeric_limits<LONG>::max();

// The decimal number at `at` (blanks before it allowed); 0 when none.
LONG DecimalAt(std::string_view text, size_t at)
{
    while (at < text.size() && IsSpaceChar(text[at])) {
        ++at;
    }
    long long value = 0;
    for (; at < text.size() && IsDecimalDigit(text[at]); ++at) {
        // Clamping at every digit keeps the product within long long however many digits follow:
        // "99999999999" stays at 2147483647 from the tenth digit on.
        value = std::min<long long>(value * 10 + (text[at] - '0'), kLongMax);
    }
    return static_cast<LONG>(value);
}

// Stores one character of a token in the character array or the string.
struct TokenSink {
    // ReadToken fills in at most one of the two destinations. With both null the token is read and
    // dropped, and Put must not be called.
    char* chars = nullptr;
    WString* wide = nullptr;

    bool Present() const { return chars || wide; }
    // The index matters only to the array. The string is appended to, so text it held before stays
    // in front of the token.
    void Put(LONG index, char c) const
    {
        if (chars) {
            chars[index] = c;
        } else {
            wide->push_back(WidenByte(c));
        }
    }
};

// Works in three steps: take characters up to a stop, the maximum or the end of input; finish the
// stored token; then settle what becomes of the stop character or of the rest of an overlong
// field. The last step relies on atStop and status to tell how the first one ended.
HRESULT ScanToken(ReadInput& buffer, LONG maxCount, LONG* storedCount, const StopTest& stop, unsigned options,
                  const TokenSink& sink, char* stopChar)
{
    // taken counts the characters of the field and is held against maxCount; stored counts only
    // those written. They differ when quote handling leaves characters out.
    LONG taken = 0;
    LONG stored = 0;
    bool inDouble = false;
    bool inSingle = false;
    bool inField = false;
    bool atStop = false;
    HRESULT status = S_IO_MORE_DATA;
    char c = 0;
    if (stopChar) {
        *stopChar = 0;
    }
    const bool quotes = (options & ScanQuotes) != 0;
    const bool dropQuotes = (options & ScanDropQuotes) != 0;
    // A maximum of 0 takes nothing here, but status still says more data, so ScanConsumeToStop can
    // drop the field below.
    if (maxCount != 0) {
        while (status == S_IO_MORE_DATA) {
            bool delivered = false;
            status = buffer.Next(c, delivered);
            if (FAILED(status)) {
                return status;
            }
            if (!delivered) {
                break;  // the end of the input
            }
            // Only blanks before the field are skipped. After the first other character a blank is
            // ordinary input and can be a stop.
            if (!inField) {
                if ((options & ScanSkipBlanks) && IsSpaceChar(c)) {
                    continue;
                }
                inField = true;
            }
            // The test uses the quote state from before c, so a stop character between quotes
            // belongs to the token. Without ScanQuotes both flags stay false and a stop counts
            // wherever it appears.
            if (!inDouble && !inSingle && stop.IsStop(c)) {
                atStop = true;
                break;
            }
            if (sink.Present() && stored != maxCount) {
                const bool isQuote = c == '"' || c == '\'';
                // With ScanQuotes and ScanDropQuotes, the input x"a'b" stores a'b: x lies outside
                // the quotes, the double quotes are dropped, and the single quote is plain text
                // inside them.
                const bool store = !quotes || (inDouble && c != '"') || (inSingle && c != '\'') ||
                                   (isQuote && !dropQuotes);
                if (store) {
                    sink.Put(stored++, c);
                }
            }
            if (quotes) {
                // A quote character toggles its own state only when the other kind is not open, so
                // an apostrophe inside double quotes opens nothing.
                if (c == '"') {
                    inDouble = inDouble ? false : !inSingle;
                }
                if (c == '\'') {
                    inSingle = inSingle ? false : !inDouble;
                }
            }
            // Leaves before looking at the next character, so a stop right behind a full-width
            // token is still unread. A maximum of -1 is not met by the rising count.
            if (++taken == maxCount) {
                break;
            }
        }
    }
    if (sink.Present()) {
        // A stop is found only while taken is below a positive maxCount, so the kept stop
        // character still fits within maxCount elements.
        if (atStop && (options & ScanKeepStop)) {
            sink.Put(stored++, c);
        }
        // The NUL may land at index maxCount, so a terminated array needs maxCount + 1 elements.
        // It is not included in storedCount.
        if (sink.chars && (options & ScanTerminate)) {
            sink.chars[stored] = '\0';
        }
        if (storedCount) {
            *storedCount = stored;
        }
    }
    if (atStop) {
        // The stop character ends the token; unless kept or dropped it is
        // given back, also when it was the last of the message.
        if (!(options & (ScanNoPushBack | ScanKeepStop))) {
            KVX_RETURN_IF_FAILED(GiveBack(buffer, status));
        }
    } else if (status == S_IO_MORE_DATA && (options & ScanConsumeToStop)) {
        // The maximum was reached: the rest of the field goes.
        do {
            bool delivered = false;
            status = buffer.Next(c, delivered);
            if (status != S_IO_MORE_DATA) {
                return status;
            }
        } while (!stop.IsStop(c));
        // With a lone blank as the stop, a run of white space is one separator. For a maximum of 2
        // and the input "abcd  ef", ab is stored, cd and the blanks are dropped, and e is given
        // back for the next read.
        if (stop.IsSingleBlank()) {
            status = ReadNonBlank(buffer, c);
            if (status != S_IO_MORE_DATA) {
                return status;
            }
            if (!(options & ScanNoPushBack)) {
                KVX_RETURN_IF_FAILED(GiveBack(buffer, status));
            }
        }
    }
    if (stopChar && status == S_IO_MORE_DATA) {
        *stopChar = c;
    }
    return status;
}

using ItemHandler = HRESULT (*)(ReadItemCall& call);

HRESULT LiteralItem(ReadItemCall& call) { return MatchLiteral(call.buffer, call.item); }

// One handler per item type of the read grammar, in type order.
constexpr ItemHandler kItemHandlers[] = {
    LiteralItem,    ReadIntegerItem, ReadIntegerList, ReadRealItem, ReadRealList,   ReadBlockItem,
    ReadRawItem,    ReadCharItem,    ReadToNewline,   ReadToEnd,    ReadStringItem, ReadCharSetItem,
    ReadStringList, ReadEnumItem,    ReadEnumSetItem, ReadEnumList,
};
// The item type is used directly as the index, so the table must grow with the grammar. This
// checks the length only; the order has to be kept by hand.
static_assert(std::size(kItemHandlers) == ReadItemEnumList + 1);

HRESULT RunItems(IIoBuffer& buffer, IEnumFormatter* formatter, const WString& format, va_list* args)
{
    const std::string narrow = ToAnsi(format);
    FormatItemList items;
    KVX_RETURN_IF_FAILED(ParseReadFormat(narrow, items));
    ReadInput input(buffer);
    HRESULT status = S_IO_MORE_DATA;
    // A message that ends early is not an error: the remaining items are skipped, their arguments
    // stay untouched, and S_OK is returned.
    for (const FormatItem& item : items) {
        if (status != S_IO_MORE_DATA) {
            break;
        }
        if (item.type < 0 || item.type >= static_cast<LONG>(std::size(kItemHandlers))) {
            return E_INVALIDARG;
        }
        // Each handler gets its own copy of the item text because it rewrites it, while args
        // points to the one cursor that all items advance.
        ReadItemCall call{input, formatter, std::string(ItemText(narrow, item)), args};
        status = kItemHandlers[item.type](call);
    }
    return status;
}

}  // namespace

// ---- stop tests -------------------------------------------------------------

StopTest StopTest::Set(std::string_view characters)
{
    StopTest test;
    test.stop_[0] = true;
    for (char c : characters) {
        // The cast keeps bytes from 0x80 up from becoming negative indexes where char is signed.
        test.stop_[static_cast<unsigned char>(c)] = true;
    }
    test.singleBlank_ = characters == " ";
    return test;
}

bool StopTest::Pattern(std::string_view pattern, StopTest& test)
{
    // The four-character minimum admits the empty set "%1[]", which makes every character except
    // NUL a stop.
    if (pattern.size() < 4 || pattern.substr(0, 3) != "%1[" || pattern.back() != ']') {
        return false;
    }
    std::string_view set = pattern.substr(3, pattern.size() - 4);
    const bool negated = !set.empty() && set.front() == '^';
    if (negated) {
        set.remove_prefix(1);
    }
    std::array<bool, 256> member{};
    for (size_t i = 0; i < set.size(); ++i) {
        const auto first = static_cast<unsigned char>(set[i]);
        // "a-z" is a range; a '-' first or last stands for itself.
        if (i + 2 < set.size() && set[i + 1] == '-') {
            const auto last = static_cast<unsigned char>(set[i + 2]);
            // The counter is wider than a byte so that a range ending at 0xFF terminates. A
            // reversed range such as "z-a" adds no members.
            for (unsigned c = first; c <= last; ++c) {
                member[c] = true;
            }
            i += 2;
        } else {
            member[first] = true;
        }
    }
    test = StopTest();
    for (unsigned c = 1; c < 256; ++c) {
        // Members of a plain set continue the token and members of a negated set end it. For
        // "%1[^,;]" the comma gives true == true, a stop, and the letter a gives false == true, no
        // stop.
        test.stop_[c] = member[c] == negated;
    }
    return true;
}

// ---- modifiers --------------------------------------------------------------

HRESULT ParseReadItemModifiers(std::string& item, va_list* args, ReadItemModifiers& modifiers, bool wantEnumName)
{
    modifiers.suppress = false;
    modifiers.countPointer = nullptr;
    if (wantEnumName) {
        (void)CutEnumName(item, modifiers.enumName);
    }
    size_t at = 1;
    while (at < item.size() && IsSpaceChar(item[at])) {
        ++at;
    }
    if (at < item.size() && item[at] == '*') {
        modifiers.suppress = true;
        item.erase(at, 1);
    }
    // Each pass replaces the leftmost '#' with digits, so the search moves on and arguments are
    // taken left to right. "%#,#f" with 8 and 3 becomes "%8,3f", giving a width of 8 and a
    // countPointer to the 3. A '#' behind '[' is a set member and ends the loop.
    for (;;) {
        const size_t hash = item.find('#');
        const size_t bracket = item.find('[', 1);
        if (hash == std::string::npos || hash == 0 || (bracket != std::string::npos && bracket <= hash)) {
            break;
        }
        LONG* count = TakeArgument<LONG>(args);
        if (!count || *count < 0) {
            return E_INVALIDARG;
        }
        item.replace(hash, 1, std::to_string(*count));
        modifiers.countPointer = count;
    }
    // Two characters are skipped so that the digit of a form such as "@2" is not taken for a
    // width: "%@2d" has none, "%@210d" has 10.
    const size_t at2 = item.find('@', 1);
    const LONG width = DecimalAt(item, at2 == std::string::npos ? 1 : at2 + 2);
    modifiers.width = width == 0 ? -1 : width;
    return S_OK;
}

LONG NumberInItem(std::string_view item)
{
    // The digits may stand anywhere in the item, so "%,10d" gives 10. A written 0 gives 0, which
    // stays distinct from the -1 for no digits.
    const auto first = std::find_if(item.begin(), item.end(), IsDecimalDigit);
    return first == item.end() ? -1 : DecimalAt(item, static_cast<size_t>(first - item.begin()));
}

// ---- character reads --------------------------------------------------------

HRESULT GiveBack(ReadInput& buffer, HRESULT& status)
{
    KVX_RETURN_IF_FAILED(buffer.PushBack());
    status = S_IO_MORE_DATA;
    return S_OK;
}

HRESULT ReadOneChar(IIoBuffer& buffer, char& c, bool& delivered)
{
    LONG actual = 0;
    BYTE got = 0;
    const HRESULT hr = buffer.Read(&got, 1, &actual, false);
    delivered = SUCCEEDED(hr) && actual == 1;
    // c is left alone when nothing arrives, which lets ReadNonBlank's preset value survive an
    // empty read.
    if (delivered) {
        c = static_cast<char>(got);
    }
    return hr;
}

HRESULT ReadNonBlank(ReadInput& buffer, char& c, bool* delivered)
{
    c = static_cast<char>(0xFF);
    bool last = false;
    HRESULT status = S_IO_MORE_DATA;
    do {
        // A blank that is the last character of the message also ends the loop, with S_OK and that
        // blank in c. Callers therefore check the status before they use c.
        status = buffer.Next(c, last);
    } while (last && status == S_IO_MORE_DATA && IsSpaceChar(c));
    if (delivered) {
        *delivered = last;
    }
    return status;
}

HRESULT ReadToken(ReadInput& buffer, LONG maxCount, LONG* storedCount, const StopTest& stop, unsigned options,
                  char* destination, char* stopChar)
{
    return ScanToken(buffer, maxCount, storedCount, stop, options, TokenSink{destination, nullptr}, stopChar);
}

HRESULT ReadToken(ReadInput& buffer, LONG maxCount, LONG* storedCount, const StopTest& stop, unsigned options,
                  WString* destination, char* stopChar)
{
    return ScanToken(buffer, maxCount, storedCount, stop, options, TokenSink{nullptr, destination}, stopChar);
}

// Keeps the low byte of each character without a code page, which undoes WidenByte exactly;
// characters above U+00FF lose their high byte.
std::string NarrowBytes(WStringView text)
{
    std::string bytes(text.size(), '\0');
    std::transform(text.begin(), text.end(), bytes.begin(), [](OLECHAR c) { return static_cast<char>(c); });
    return bytes;
}

// ---- literals ---------------------------------------------------------------

HRESULT MatchLiteral(ReadInput& buffer, std::string_view literal)
{
    HRESULT status = S_IO_MORE_DATA;
    size_t p = 0;
    while (p < literal.size() && status == S_IO_MORE_DATA) {
        char expected = literal[p];
        // The first '%' of the pair has already been matched, so the second asks for no input.
        if (expected == '%' && p > 0 && literal[p - 1] == '%') {
            ++p;
            continue;
        }
        char c = 0;
        bool delivered = false;
        status = buffer.Next(c, delivered);
        // Input that ends partway through the literal is not a mismatch; the buffer's own status
        // is passed on.
        if (FAILED(status) || !delivered) {
            return status;
        }
        if (IsSpaceChar(expected)) {
            while (p < literal.size() && IsSpaceChar(literal[p])) {
                ++p;
            }
            if (p == literal.size()) {
                // A blank run at the end takes only this character.
                if (!IsSpaceChar(c)) {
                    KVX_RETURN_IF_FAILED(GiveBack(buffer, status));
                }
                return status;
            }
            // One character has already been read for the blank run, and it may be the next
            // literal character itself. For the literal ", x" and the input ",x", c is already x
            // and is compared without another read.
            expected = literal[p];
            while (status == S_IO_MORE_DATA && IsSpaceChar(c)) {
                status = buffer.Next(c, delivered);
                if (FAILED(status) || !delivered) {
                    return status;
                }
            }
        }
        // The mismatched character stays consumed, and the failure status ends both this loop and
        // the run of items.
        if (c != expected) {
            status = E_UNEXPECTED;
        }
        ++p;
    }
    return status;
}

// ---- the engine -------------------------------------------------------------

HRESULT FormattedRead(IIoBuffer* buffer, IEnumFormatter* formatter, const WString& format, va_list* args)
{
    if (!buffer) {
        return E_INVALIDARG;
    }
    // An empty format succeeds before args is looked at, so a null cursor is accepted for it.
    if (format.empty()) {
        return S_OK;
    }
    if (!args) {
        return E_INVALIDARG;
    }
    // Strings and item lists allocate during the run; an allocation failure becomes a status here
    // instead of leaving as an exception.
    try {
        return RunItems(*buffer, formatter, format, args);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

// ---- new arrays --------------------------------------------------------------

SAFEARRAY* NewVector(VARTYPE vt, const void* data, LONG count)
{
    // A negative count is treated as 0 and yields an empty vector, not a failure.
    SafeArrayPtr array(SafeArrayCreateVector(vt, 0, static_cast<ULONG>(std::max<LONG>(count, 0))));
    if (!array || !data || count <= 0) {
        return array.Detach();
    }
    SafeArrayAccess elements;
    if (FAILED(elements.Access(array.get()))) {
        return nullptr;
    }
    // The elements are copied as raw bytes, so data must hold count elements of exactly vt's size.
    // Owning types such as BSTR go through NewBstrVector, which transfers ownership.
    std::memcpy(elements.data(), data, static_cast<size_t>(count) * SafeArrayGetElemsize(array.get()));
    (void)elements.Unaccess();
    return array.Detach();
}

SAFEARRAY* NewBstrVector(std::vector<Bstr>& strings)
{
    SafeArrayPtr array(NewVector(VT_BSTR, nullptr, static_cast<LONG>(strings.size())));
    SafeArrayData<BSTR> data;
    if (!array || FAILED(data.Access(array.get()))) {
        return nullptr;
    }
    // The strings are detached only once the array exists and is accessible, so an earlier failure
    // leaves them with the caller and no BSTR has two owners.
    std::transform(strings.begin(), strings.end(), data.data(), [](Bstr& s) { return s.Detach(); });
    (void)data.Unaccess();
    return array.Detach();
}

HRESULT ReplaceArray(SAFEARRAY** variable, SAFEARRAY* fresh)
{
    if (*variable) {
        // SafeArrayDestroy refuses a locked array. The variable then keeps its old array, and
        // fresh is consumed either way, so the caller must not use or destroy it afterwards.
        const HRESULT destroyed = SafeArrayDestroy(*variable);
        if (FAILED(destroyed)) {
            SafeArrayDestroy(fresh);
            return destroyed;
        }
    }
    *variable = fresh;
    return S_OK;
}

}  // namespace kvx
