// The two format grammars of the formatted I/O: which texts of a write or a
// read format are items, of which type, and where each ends.
//
// Each grammar is an ordered table of patterns in a small regular-expression
// dialect; a pattern's position in its table is the item type. A table is
// compiled once per process on first use and matched item by item from the
// start of the format: the first pattern (in table order) that matches at the
// current place wins, with the length of its first match (greedy
// repetitions, alternatives left to right), as one expression choosing
// between the patterns in table order would.
//
// The dialect: "\b" one blank (space or TAB), "\z" one or more decimal
// digits, "(...)" a group, "{...}" a captured group, "[...]" a character class
// (a backslash before a character inside stands for the character), "\x" the
// character x, and "*", "+", "?" after one atom. "|" binds only the element
// just before it and the element just after it: "a b|c d" is a, then b or c,
// then d. The format texts are 8-bit: every byte is one character.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace kvx {

// One item of a format text.
struct FormatItem {
    LONG type = 0;    // a WriteFormatItemType or ReadFormatItemType value
    LONG offset = 0;  // of the item's first character in the 8-bit format text
    LONG length = 0;  // in characters, at least 1
};

using FormatItemList = std::vector<FormatItem>;

// The item's text within the format it was split from.
inline std::string_view ItemText(std::string_view format, const FormatItem& item)
{
    return format.substr(static_cast<size_t>(item.offset), static_cast<size_t>(item.length));
}

enum WriteFormatItemType : LONG {
    WriteItemLiteral = 0,          // literal text or "%%"
    WriteItemInteger = 1,          // one integer
    WriteItemIntegerList = 2,      // list of integers
    WriteItemReal = 3,             // one real
    WriteItemRealList = 4,         // list of reals
    WriteItemDefiniteBlock = 5,    // "%b": definite-length binary block
    WriteItemIndefiniteBlock = 6,  // "%B": indefinite-length binary block
    WriteItemRawBinary = 7,        // "%y": raw binary data
    WriteItemChar = 8,             // "%c": one character
    WriteItemString = 9,           // "%s": one string
    WriteItemStringList = 10,      // list of strings
    WriteItemEnum = 11,            // one enumeration value by its command text
    WriteItemEnumList = 12,        // list of enumeration values
};

enum ReadFormatItemType : LONG {
    ReadItemLiteral = 0,       // literal text or "%%"
    ReadItemInteger = 1,       // one integer
    ReadItemIntegerList = 2,   // list of integers
    ReadItemReal = 3,          // one real
    ReadItemRealList = 4,      // list of reals
    ReadItemBlock = 5,         // "%b": binary block
    ReadItemRawBinary = 6,     // "%y": raw binary data
    ReadItemChar = 7,          // "%c": characters
    ReadItemToNewline = 8,     // "%T": text up to a newline
    ReadItemToEnd = 9,         // "%t": text up to the end of the message
    ReadItemString = 10,       // "%s": one word
    ReadItemCharSet = 11,      // "%[...]": text of the characters of a set (or of all others)
    ReadItemStringList = 12,   // list of strings
    ReadItemEnum = 13,         // one enumeration value
    ReadItemEnumCharSet = 14,  // one enumeration value read with a character set
    ReadItemEnumList = 15,     // list of enumeration values
};

// The pattern tables in the dialect, in item-type order. Each ends with an
// empty entry, which is not part of the span.
std::span<const char* const> WriteFormatPatterns();
std::span<const char* const> ReadFormatPatterns();

// One pattern of the dialect in the syntax of the matching engine. False when
// the text is not of the dialect.
bool TranslateFormatPattern(std::string_view dialect, std::string& translated);

// A compiled grammar: the patterns of one table.
class CFormatRegex;

// Builds a grammar's matcher exactly once, even when several threads ask at
// the same time. A build that fails (E_FAIL: an empty table or a text that
// does not compile) is tried again by the next call.
class CFormatRegexOnce {
public:
    explicit CFormatRegexOnce(std::span<const char* const> patterns);
    ~CFormatRegexOnce();
    CFormatRegexOnce(const CFormatRegexOnce&) = delete;
    CFormatRegexOnce& operator=(const CFormatRegexOnce&) = delete;

    HRESULT Get(const CFormatRegex** regex);

private:
    struct State;
    State* state_;
};

// The process-wide matchers of the two grammars.
HRESULT GetWriteFormatRegex(const CFormatRegex** regex);
HRESULT GetReadFormatRegex(const CFormatRegex** regex);

// Matches one item at `offset` of the format. False when no pattern matches
// there; otherwise the item (type, offset, length) is filled.
bool MatchFormatItem(const CFormatRegex& regex, std::string_view format, size_t offset, FormatItem* item);

// Splits an 8-bit format text into its items, in text order. S_OK when the
// items cover the whole text; E_UNEXPECTED when text remains that no pattern
// matches (the items before it are in the list); E_FAIL when the grammar
// cannot be built; E_OUTOFMEMORY when the list cannot grow; E_INVALIDARG for
// a format of 2^31 characters or more.
HRESULT ParseFormat(const CFormatRegex& regex, std::string_view format, FormatItemList& items);
HRESULT ParseWriteFormat(std::string_view format, FormatItemList& items);
HRESULT ParseReadFormat(std::string_view format, FormatItemList& items);

// ---- pieces of an item's text that both engines take apart ----------------

// Takes the list marker and the element count out of a list item's text.
// The marker is the first "(" after the item's first character up to the next
// ")", whose characters each name a separator ("," ";" ":" themselves, "s" a
// blank, "t" a TAB, "r" a carriage return, "n" a line feed; any other gives
// E_INVALIDARG); without "(" the first "," is the marker (none: E_UNEXPECTED)
// and the separator is ",". The count is the decimal number written right
// after the marker (blanks allowed before it), -1 when there is none; its
// digits leave the text. A count written with a minus sign is refused with
// E_INVALIDARG, and a count above 2^31 - 1 is held there.
HRESULT ParseListSeparators(std::string& itemText, LONG* count, std::string& separators);

// Cuts the enumeration type name out of an item's text: the text between the
// first "{" and the first "}" after it, blanks trimmed from both ends, becomes
// the name, and the braces with the text between them leave the item. False
// (nothing changed) when the item has no "{" before a "}".
bool CutEnumName(std::string& itemText, std::string& name);

// The enumeration whose values are VARIANT_BOOLs (16-bit values) rather than
// 32-bit values, named without regard to case.
bool IsVariantBoolEnumName(std::string_view name);

}  // namespace kvx
