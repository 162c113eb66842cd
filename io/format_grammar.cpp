/*
 * Turns the dialect pattern tables into matchers and splits format texts into typed items with
 * them. A table passes through DialectTranslator into RE2 syntax, CFormatRegex compiles each
 * pattern, and CFormatRegexOnce builds that set on first use and shares it between threads.
 * ParseFormat then walks the text from offset 0, each item starting where the one before it ended.
 * A pattern's index in its table is the item type, so the order of the tables and of the enums
 * must stay the same. The last functions work on the text of one item and cut the list marker, the
 * count or the enumeration name out of it.
 */
#include "io/format_grammar.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <limits>
#include <memory>
#include <mutex>
#include <new>

#include <re2/re2.h>

namespace kvx {

namespace {

// Offsets and lengths in FormatItem are LONG, so this bounds the format's size; it is also the
// ceiling for an element count.
constexpr LONG kLongMax = std::numeric_limits<LONG>::max();

// The write grammar, in item-type order (WriteFormatItemType).
constexpr const char* kWritePatterns[] = {
    "[^%]+|(%%)",
    "%\\b*[-+0 ]*((@1)|(@2)|(@3)|(@H)|(@Q)|(@B)\\b*)?(\\z|(0*\\*)\\b*)?(\\.\\z|\\*\\b*)?[lhbI]?[dioux]",
    "%\\b*[-+0 ]*((@1)|(@2)|(@3)|(@H)|(@Q)|(@B)\\b*)?(\\z|(0*\\*)\\b*)?(\\.\\z|\\*\\b*)?,|(\\([,;:strn]\\))\\b*"
    "(\\z|\\*\\b*)?(\\$S\\b*)?[lhbI]?[dioux]",
    "%\\b*[-+0 ]*((@1)|(@2)|(@3)|(@H)|(@Q)|(@B)\\b*)?(\\z|(0*\\*)\\b*)?(\\.\\z|\\*\\b*)?[lL]?[feEgG]",
    "%\\b*[-+0 ]*((@1)|(@2)|(@3)|(@H)|(@Q)|(@B)\\b*)?(\\z|(0*\\*)\\b*)?(\\.\\z|\\*\\b*)?,|(\\([,;:strn]\\))\\b*"
    "(\\z|\\*\\b*)?(\\$S\\b*)?[lL]?[feEgG]",
    "%\\b*(\\z|\\*\\b*)?(\\$S\\b*)?[hlzZI]?b",
    "%\\b*(\\z|\\*\\b*)?(\\$S\\b*)?[hlzZI]?B",
    "%\\b*(\\z|\\*\\b*)?((\\!ob)|(\\!ol)\\b*)?(\\$S\\b*)?[hlI]?y",
    "%\\b*-?\\b*(\\z|\\*\\b*)?(\\.(\\z|\\*)\\b*)?c",
    "%\\b*-?\\b*(\\z|\\*\\b*)?(\\.(\\z|\\*)\\b*)?(\\$B|C\\b*)?[qQ]?s",
    "%\\b*-?\\b*(\\z|\\*\\b*)?(\\.(\\z|\\*)\\b*)?,|(\\([,;:strn]\\))\\b*(\\z|\\*\\b*)?(\\$S\\b*)?(\\$B|C\\b*)?[qQ]?s",
    "%\\b*\\{\\b*[a-zA-Z0-9_]+\\b*\\}\\b*-?\\b*(\\z|\\*\\b*)?(\\.(\\z|\\*)\\b*)?[qQ]?s",
    "%\\b*\\{\\b*[a-zA-Z0-9_]+\\b*\\}\\b*-?\\b*(\\z|\\*\\b*)?(\\.(\\z|\\*)\\b*)?,|(\\([,;:strn]\\))\\b*(\\z|\\*\\b*)?"
    "(\\$S\\b*)?[qQ]?s",
    "",
};

// The read grammar, in item-type order (ReadFormatItemType).
constexpr const char* kReadPatterns[] = {
    "[^%]+|(%%)",
    "%\\b*(\\*\\b*)?((@1)|(@2)|(@3)|(@H)|(@Q)|(@B)\\b*)?(\\z|#\\b*)?[lhbI]?[dioux]",
    "%\\b*(\\*\\b*)?((@1)|(@2)|(@3)|(@H)|(@Q)|(@B)\\b*)?(\\z|#\\b*)?,|(\\([,;:strn]+\\))\\b*(\\z|#\\b*)?"
    "(\\$S\\b*)?[lhbI]?[dioux]",
    "%\\b*(\\*\\b*)?((@1)|(@2)|(@3)|(@H)|(@Q)|(@B)\\b*)?(\\z|#\\b*)?[lL]?[feEgG]",
    "%\\b*(\\*\\b*)?((@1)|(@2)|(@3)|(@H)|(@Q)|(@B)\\b*)?(\\z|#\\b*)?,|(\\([,;:strn]+\\))\\b*(\\z|#\\b*)?"
    "(\\$S\\b*)?[lL]?[feEgG]",
    "%\\b*(\\*\\b*)?(\\z|#\\b*)?(\\$S\\b*)?[hlzZI]?b",
    "%\\b*(\\*\\b*)?(\\z|#\\b*)?((\\!ob)|(\\!ol)\\b*)?(\\$S\\b*)?[hlI]?y",
    "%\\b*(\\*\\b*)?(\\z|#\\b*)?c",
    "%\\b*(\\*\\b*)?(\\z|#\\b*)?(\\$B|C\\b*)?T",
    "%\\b*(\\*\\b*)?(\\z|#\\b*)?(\\$B|C\\b*)?t",
    "%\\b*(\\*\\b*)?(\\z|#\\b*)?(\\$B|C\\b*)?s",
    "%\\b*(\\*\\b*)?(\\z|#\\b*)?(\\$B|C\\b*)?\\[(\\^)?[^\\]]*\\]",
    "%\\b*(\\*\\b*)?(\\z|#\\b*)?,|(\\([,;:strn]+\\))\\b*(\\z|#\\b*)?(\\$S\\b*)?(\\$B|C\\b*)?[qQ]?s",
    "%\\b*\\{\\b*[a-zA-Z0-9_]+\\b*\\}\\b*(\\*\\b*)?(\\z|#\\b*)?[qQ]?s",
    "%\\b*\\{\\b*[a-zA-Z0-9_]+\\b*\\}\\b*(\\*\\b*)?(\\z|#\\b*)?\\[(\\^)?[^\\]]*\\]",
    "%\\b*\\{\\b*[a-zA-Z0-9_]+\\b*\\}\\b*(\\*\\b*)?(\\z|#\\b*)?,|(\\([,;:strn]+\\))\\b*(\\z|#\\b*)?(\\$S\\b*)?[qQ]?s",
    "",
};

// A table's entries up to its empty entry.
std::span<const char* const> TableOf(std::span<const char* const> all)
{
    // Counting stops at the first empty or null entry, so the closing "" never becomes a pattern.
    // Nothing in between is skipped, which keeps each index equal to its item type.
    size_t n = 0;
    while (n < all.size() && all[n] != nullptr && all[n][0] != '\0') {
        ++n;
    }
    return all.first(n);
}

// ---- the dialect ------------------------------------------------------------

// Translates the dialect into the engine's syntax. Groups nest only as deep
// as the pattern text does, so the recursion is bounded by the pattern.
class DialectTranslator {
public:
    explicit DialectTranslator(std::string_view text) : text_(text) {}

    // Appends to out, which may hold a partial translation when the answer is false. A NUL byte
    // inside the text stops the outer sequence early, and the position check then refuses the
    // pattern.
    bool Translate(std::string& out)
    {
        if (!Sequence('\0', out)) {
            return false;
        }
        return pos_ == text_.size();
    }

private:
    static bool IsMeta(char c) { return std::string_view("\\.+*?()|[]{}^$").find(c) != std::string_view::npos; }

    // Characters that are plain in the dialect but special to the engine need a backslash: "."
    // becomes "\.", while "%" passes unchanged.
    static void AppendLiteral(std::string& out, char c)
    {
        if (IsMeta(c)) {
            out += '\\';
        }
        out += c;
    }

    // Inside a class a different set of characters is special, so "*" or "(" stays bare here while
    // "-" and "^" are escaped.
    static void AppendClassLiteral(std::string& out, char c)
    {
        if (c == '\\' || c == ']' || c == '[' || c == '^' || c == '-') {
            out += '\\';
        }
        out += c;
    }

    // A sequence of elements up to `close` (or the end for '\0'). Elements
    // joined by "|" become one choice.
    bool Sequence(char close, std::string& out)
    {
        // Elements are collected before anything is written, because a "|" that joins an element
        // to the next shows up only after that element has been translated.
        std::vector<std::string> elements;
        // True at index i when a "|" stands between element i and element i + 1.
        std::vector<bool> joinsNext;
        while (pos_ < text_.size() && text_[pos_] != close) {
            if (text_[pos_] == '|') {
                // Refuses a "|" with nothing before it, at the start of a sequence or right after
                // another "|".
                if (elements.empty() || joinsNext.back()) {
                    return false;
                }
                joinsNext.back() = true;
                ++pos_;
                continue;
            }
            std::string element;
            if (!Atom(element)) {
                return false;
            }
            // A repetition sign belongs to the one atom before it. A second sign, as in "a**", is
            // left for Atom, which refuses it.
            if (pos_ < text_.size() && (text_[pos_] == '*' || text_[pos_] == '+' || text_[pos_] == '?')) {
                element += text_[pos_++];
            }
            elements.push_back(std::move(element));
            joinsNext.push_back(false);
        }
        // A group must find its closing character, which is consumed here; the outermost sequence
        // just runs to the end of the text.
        if (close != '\0') {
            if (pos_ == text_.size()) {
                return false;
            }
            ++pos_;
        }
        if (!joinsNext.empty() && joinsNext.back()) {
            return false;  // "|" with nothing after it
        }
        // Writes each run of joined elements as one group. "ab|cd" has the elements a, b, c, d
        // with only b joined to the next, and comes out as "a(?:b|c)d"; "a|b|c" comes out as
        // "(?:a|b|c)".
        for (size_t i = 0; i < elements.size();) {
            if (!joinsNext[i]) {
                out += elements[i++];
                continue;
            }
            out += "(?:";
            out += elements[i];
            // The index stays in range because the last element's flag is false here: a trailing
            // "|" was refused above.
            while (joinsNext[i]) {
                out += '|';
                out += elements[++i];
            }
            out += ')';
            ++i;
        }
        return true;
    }

    // Translates one element and moves pos_ past it. The caller must have checked that a character
    // is left, as Sequence does in its loop condition.
    bool Atom(std::string& out)
    {
        const char c = text_[pos_++];
        switch (c) {
        case '(':
            out += "(?:";
            if (!Sequence(')', out)) {
                return false;
            }
            out += ')';
            return true;
        case '{':
            out += '(';
            if (!Sequence('}', out)) {
                return false;
            }
            out += ')';
            return true;
        case '[':
            return CharClass(out);
        case '^':
            // An unescaped "^" outside a class is passed on as the engine's start anchor; a
            // literal one must be written "\^".
            out += '^';
            return true;
        case '\\': {
            if (pos_ == text_.size()) {
                return false;
            }
            const char e = text_[pos_++];
            if (e == 'b') {
                out += "[ \\t]";
            } else if (e == 'z') {
                out += "(?:[0-9]+)";
            } else if (e >= '0' && e <= '9') {
                // A digit after a backslash is refused, so it can neither reach the engine as a
                // reference nor pass silently as a literal digit.
                return false;
            } else {
                AppendLiteral(out, e);
            }
            return true;
        }
        case ')':
        case '}':
        case ']':
        case '*':
        case '+':
        case '?':
            // A closing character that opens nothing, or a repetition sign without an atom before
            // it, makes the whole pattern invalid.
            return false;
        default:
            AppendLiteral(out, c);
            return true;
        }
    }

    // After "[": members up to the closing "]".
    bool CharClass(std::string& out)
    {
        out += '[';
        if (pos_ < text_.size() && text_[pos_] == '^') {
            out += '^';
            ++pos_;
        }
        // A "-" in first place is a plain member, as in "[-+0 ]"; later, a "-" that is not part of
        // a range is refused.
        bool first = true;
        while (pos_ < text_.size() && text_[pos_] != ']') {
            char lo = text_[pos_++];
            if (lo == '\\') {
                if (pos_ == text_.size()) {
                    return false;
                }
                lo = text_[pos_++];
            } else if (lo == '-' && !first) {
                return false;  // a range without its first character
            }
            first = false;
            // "x-y" is a range unless the "-" is the last member.
            if (pos_ + 1 < text_.size() && text_[pos_] == '-' && text_[pos_ + 1] != ']') {
                ++pos_;
                char hi = text_[pos_++];
                if (hi == '\\') {
                    if (pos_ == text_.size()) {
                        return false;
                    }
                    hi = text_[pos_++];
                }
                // Compared as unsigned bytes, so that characters above 127 are ordered by their
                // 8-bit value even where char is signed.
                if (static_cast<unsigned char>(hi) < static_cast<unsigned char>(lo)) {
                    return false;
                }
                AppendClassLiteral(out, lo);
                out += '-';
                AppendClassLiteral(out, hi);
            } else {
                AppendClassLiteral(out, lo);
            }
        }
        if (pos_ == text_.size()) {
            return false;
        }
        ++pos_;
        out += ']';
        return true;
    }

    std::string_view text_;
    // The next character to translate. Sequence, Atom and CharClass share it, so each continues
    // where the one it called stopped.
    size_t pos_ = 0;
};

}  // namespace

std::span<const char* const> WriteFormatPatterns() { return TableOf(kWritePatterns); }

std::span<const char* const> ReadFormatPatterns() { return TableOf(kReadPatterns); }

bool TranslateFormatPattern(std::string_view dialect, std::string& translated)
{
    // Cleared first, so that a caller can use one string for pattern after pattern, as Compile
    // does.
    translated.clear();
    return DialectTranslator(dialect).Translate(translated);
}

// ---- compiled grammars ------------------------------------------------------

namespace {

// The index of the ")" that closes the group opened at text[0] (engine
// syntax), or npos.
size_t GroupEnd(std::string_view text)
{
    // Expects text[0] to be "(". The result tells a group that spans the whole pattern from one
    // that merely starts it: for "(?:a)(b)" it is 4, not the last index 7.
    int depth = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        switch (text[i]) {
        case '\\':
            ++i;  // an escaped character
            break;
        case '[': {
            // A class: "]" right after "[" or "[^" is one of its characters.
            size_t j = i + 1;
            if (j < text.size() && text[j] == '^') {
                ++j;
            }
            if (j < text.size() && text[j] == ']') {
                ++j;
            }
            while (j < text.size() && text[j] != ']') {
                // A backslash and the character after it count as one step, so an escaped "]" does
                // not end the class.
                j += text[j] == '\\' ? 2 : 1;
            }
            i = j;
            break;
        }
        case '(':
            ++depth;
            break;
        case ')':
            if (--depth == 0) {
                return i;
            }
            break;
        default:
            break;
        }
    }
    return std::string_view::npos;
}

// A pattern that is a run of bytes outside a set of plain characters,
// "[^...]+", or a choice whose first branch is such a run: wherever a byte
// outside the set stands, the run matches all of it (the first branch that
// matches is taken, and "+" takes all it can), so the engine is not needed
// there. Bytes of the set, and patterns of other forms, go to the engine.
class RunChoice {
public:
    // From the pattern in the engine's syntax.
    explicit RunChoice(std::string_view pattern)
    {
        // The literal pattern "[^%]+|(%%)" arrives as "(?:[^%]+|(?:%%))". Taking off the outer
        // group leaves "[^%]+|(?:%%)", so the set is "%" and the rest starts with "+|": the run is
        // usable and "%" is marked as outside it.
        std::string_view body = pattern;
        const bool choice = body.starts_with("(?:") && GroupEnd(body) == body.size() - 1;
        if (choice) {
            body = body.substr(3, body.size() - 4);
        }
        if (!body.starts_with("[^")) {
            return;
        }
        const size_t close = body.find(']', 2);
        // A "]" directly after "[^" would be a member of the class and not its end, so that form
        // is left to the engine.
        if (close == std::string_view::npos || close == 2) {
            return;
        }
        const std::string_view set = body.substr(2, close - 2);
        const std::string_view after = body.substr(close + 1);
        if (set.find('\\') != std::string_view::npos || !(choice ? after.starts_with("+|") : after == "+")) {
            return;  // escapes, or not the run alone: left to the engine
        }
        active_ = true;
        for (const char c : set) {
            inSet_[static_cast<unsigned char>(c)] = true;
        }
    }

    // The length of the run at the start of text (not empty), or 0 when the
    // engine must decide.
    size_t Length(std::string_view text) const
    {
        // An inactive run, or a first byte that lies in the set, gives 0; the caller then asks the
        // engine.
        size_t n = 0;
        while (active_ && n < text.size() && !inSet_[static_cast<unsigned char>(text[n])]) {
            ++n;
        }
        return n;
    }

private:
    // Stays false for patterns of other forms, which makes Length answer 0 without looking at the
    // text.
    bool active_ = false;
    std::array<bool, 256> inSet_{};
};

}  // namespace

// The patterns of one table, each compiled on its own and tried in table
// order: the first that matches at the item's place gives the item, as a
// choice between the patterns would. (One expression with a captured group
// per pattern gives the same items, but finding which group matched costs
// several times more than trying the patterns one by one.)
class CFormatRegex {
public:
    // False when a pattern is not of the dialect or does not compile.
    bool Compile(std::span<const char* const> patterns)
    {
        RE2::Options options;
        options.set_encoding(RE2::Options::EncodingLatin1);  // one byte, one character
        options.set_case_sensitive(true);
        options.set_longest_match(false);  // the first match, not the longest
        // Only the extent of the whole match is used, so the engine can skip the work of tracking
        // groups.
        options.set_never_capture(true);
        options.set_log_errors(false);
        std::string translated;
        // patterns_ and runs_ grow together, so one index serves both and is the item type. After
        // a false return they are incomplete, and the object must not be used for matching.
        for (const char* pattern : patterns) {
            if (!TranslateFormatPattern(pattern, translated)) {
                return false;
            }
            patterns_.push_back(std::make_unique<RE2>(translated, options));
            if (!patterns_.back()->ok()) {
                return false;
            }
            runs_.emplace_back(translated);
        }
        return true;
    }

    bool Match(std::string_view format, size_t offset, FormatItem* item) const
    {
        // The offset must not lie beyond the end, or substr throws; MatchFormatItem checks it. In
        // "V=%d" offset 0 gives the run "V=", type 0 and length 2. At offset 2 the run is empty
        // and the engine finds no "%%", so pattern 1 takes "%d" with type 1.
        const std::string_view rest = format.substr(offset);
        for (size_t i = 0; i < patterns_.size(); ++i) {
            size_t length = runs_[i].Length(rest);
            if (length == 0) {
                re2::StringPiece match;
                if (patterns_[i]->Match(re2::StringPiece(rest.data(), rest.size()), 0, rest.size(), RE2::ANCHOR_START,
                                        &match, 1)) {
                    length = match.size();
                }
            }
            // An empty match counts as no match. Items therefore have at least one character, and
            // ParseFormat's loop moves forward at each step.
            if (length > 0) {
                item->type = static_cast<LONG>(i);
                item->offset = static_cast<LONG>(offset);
                item->length = static_cast<LONG>(length);
                return true;
            }
        }
        return false;
    }

private:
    std::vector<std::unique_ptr<RE2>> patterns_;
    std::vector<RunChoice> runs_;  // one per pattern
};

// What a first use leaves behind: owned keeps the matcher alive, and regex publishes its address
// to callers that do not take the mutex.
struct CFormatRegexOnce::State {
    std::span<const char* const> patterns;
    std::mutex mutex;
    std::atomic<const CFormatRegex*> regex{nullptr};
    std::unique_ptr<CFormatRegex> owned;
};

CFormatRegexOnce::CFormatRegexOnce(std::span<const char* const> patterns) : state_(new State)
{
    state_->patterns = patterns;
}

// The matcher goes with the state, so pointers handed out by Get must not be used after this.
CFormatRegexOnce::~CFormatRegexOnce() { delete state_; }

HRESULT CFormatRegexOnce::Get(const CFormatRegex** regex)
{
    *regex = state_->regex.load(std::memory_order_acquire);
    // The usual path after the first build takes no lock. The acquire load pairs with the release
    // store below, so a thread that sees the pointer also sees the finished matcher.
    if (*regex) {
        return S_OK;
    }
    try {
        std::lock_guard<std::mutex> lock(state_->mutex);
        // Looked at again under the lock, because another thread may have finished the build while
        // this one waited.
        if (!state_->owned) {
            auto compiled = std::make_unique<CFormatRegex>();
            // The matcher is built in a local and handed to owned only when complete. A failure
            // drops it and leaves owned empty, which is what lets a later call try again.
            if (state_->patterns.empty() || !compiled->Compile(state_->patterns)) {
                return E_FAIL;
            }
            state_->owned = std::move(compiled);
            state_->regex.store(state_->owned.get(), std::memory_order_release);
        }
        *regex = state_->owned.get();
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT GetWriteFormatRegex(const CFormatRegex** regex)
{
    // A function-local static is initialized once, even when threads arrive together; the build
    // itself waits for Get.
    static CFormatRegexOnce once(WriteFormatPatterns());
    return once.Get(regex);
}

HRESULT GetReadFormatRegex(const CFormatRegex** regex)
{
    static CFormatRegexOnce once(ReadFormatPatterns());
    return once.Get(regex);
}

bool MatchFormatItem(const CFormatRegex& regex, std::string_view format, size_t offset, FormatItem* item)
{
    // The test on the offset also ends ParseFormat's loop at the end of the text, and makes an
    // empty format a success without items.
    return offset < format.size() && regex.Match(format, offset, item);
}

HRESULT ParseFormat(const CFormatRegex& regex, std::string_view format, FormatItemList& items)
{
    if (format.size() > static_cast<size_t>(kLongMax)) {
        return E_INVALIDARG;
    }
    try {
        // "V=%d;" gives the items (offset 0, length 2), (2, 2) and (4, 1), and offset ends at 5,
        // the size of the text. "V=%" stops at offset 2 with one item, hence E_UNEXPECTED. Items
        // are appended, so what the caller's list held before stays in front.
        size_t offset = 0;
        FormatItem item;
        while (MatchFormatItem(regex, format, offset, &item)) {
            items.push_back(item);
            offset += static_cast<size_t>(item.length);
        }
        return offset == format.size() ? S_OK : E_UNEXPECTED;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
}

HRESULT ParseWriteFormat(std::string_view format, FormatItemList& items)
{
    const CFormatRegex* regex = nullptr;
    const HRESULT hr = GetWriteFormatRegex(&regex);
    // When the grammar cannot be had, its failure is returned and the list is not touched.
    return FAILED(hr) ? hr : ParseFormat(*regex, format, items);
}

HRESULT ParseReadFormat(std::string_view format, FormatItemList& items)
{
    const CFormatRegex* regex = nullptr;
    const HRESULT hr = GetReadFormatRegex(&regex);
    return FAILED(hr) ? hr : ParseFormat(*regex, format, items);
}

// ---- shared pieces of item texts --------------------------------------------

namespace {

constexpr bool IsBlank(char c) { return c == ' ' || c == '\t'; }

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The separator character a marker letter names; '\0' for none.
constexpr char SeparatorOf(char letter)
{
    // The accepted characters are those of the patterns' class "[,;:strn]". NUL is none of the
    // separators, so it can stand for "no such marker".
    switch (letter) {
    case ',':
    case ';':
    case ':':
        return letter;
    case 's':
        return ' ';
    case 't':
        return '\t';
    case 'r':
        return '\r';
    case 'n':
        return '\n';
    default:
        return '\0';
    }
}

}  // namespace

HRESULT ParseListSeparators(std::string& itemText, LONG* count, std::string& separators)
{
    *count = -1;
    separators.clear();
    // The search starts at 1 to pass over the item's first character. "%,5d" loses the comma, then
    // the count 5, and ends as "%d". "%(;t) 10d" gives the separators ";" and TAB and the count
    // 10, and ends as "% d", because the blank before the count stays.
    size_t at = itemText.find('(', 1);
    if (at != std::string::npos) {
        const size_t close = itemText.find(')', at + 1);
        if (close == std::string::npos) {
            return E_INVALIDARG;
        }
        for (size_t i = at + 1; i < close; ++i) {
            const char separator = SeparatorOf(itemText[i]);
            if (separator == '\0') {
                return E_INVALIDARG;
            }
            separators += separator;
        }
        itemText.erase(at, close + 1 - at);
    } else {
        at = itemText.find(',', 1);
        if (at == std::string::npos) {
            return E_UNEXPECTED;
        }
        separators = ",";
        itemText.erase(at, 1);
    }
    // With the marker erased, at is the place of the first character that followed it.
    size_t digits = at;
    while (digits < itemText.size() && IsBlank(itemText[digits])) {
        ++digits;
    }
    // A minus sign matters only with digits behind it. In "%,-d" it is left in the text as it is,
    // and the count stays -1.
    const bool negative = digits < itemText.size() && itemText[digits] == '-';
    const size_t first = negative ? digits + 1 : digits;
    size_t end = first;
    long long value = 0;
    while (end < itemText.size() && IsDigit(itemText[end])) {
        // The value is capped after each digit, so the next multiplication by 10 stays far inside
        // the range of long long however many digits follow.
        value = std::min<long long>(value * 10 + (itemText[end] - '0'), kLongMax);
        ++end;
    }
    if (end == first) {
        return S_OK;  // no count
    }
    if (negative) {
        return E_INVALIDARG;
    }
    itemText.erase(first, end - first);
    *count = static_cast<LONG>(value);
    return S_OK;
}

bool CutEnumName(std::string& itemText, std::string& name)
{
    const size_t open = itemText.find('{');
    const size_t close = itemText.find('}');
    if (open == std::string::npos || close == std::string::npos || close < open) {
        return false;
    }
    // Both ends move inwards over white space but not past each other, so braces with only blanks
    // between them give an empty name.
    size_t b = open + 1;
    size_t e = close;
    while (b < e && std::isspace(static_cast<unsigned char>(itemText[b]))) {
        ++b;
    }
    while (e > b && std::isspace(static_cast<unsigned char>(itemText[e - 1]))) {
        --e;
    }
    // The name must be copied before the erase, which shifts the characters that b and e point at.
    // "%{ Color }s" gives the name "Color" and leaves "%s".
    name.assign(itemText, b, e - b);
    itemText.erase(open, close + 1 - open);
    return true;
}

bool IsVariantBoolEnumName(std::string_view name)
{
    constexpr std::string_view kName = "VARIANT_BOOL";
    if (name.size() != kName.size()) {
        return false;
    }
    for (size_t i = 0; i < name.size(); ++i) {
        // Only the given name is raised to upper case, so kName has to be written in capitals. The
        // cast keeps bytes above 127 from reaching toupper as negative values.
        if (std::toupper(static_cast<unsigned char>(name[i])) != kName[i]) {
            return false;
        }
    }
    return true;
}

}  // namespace kvx
