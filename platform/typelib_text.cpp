// Reading the text form of a type library.
#include "platform/typelib_text.h"

#include <cstdint>
#include <optional>

#include "platform/combase.h"

namespace kvx::typelib {
namespace {

// Turns the text of a type library into a Library in one forward pass. Parse cuts the text into
// lines, Tokenize cuts a line into words, and Parser::Statement picks a reader by the first word
// from a table that also checks the word count. The readers share a cursor, the library, type or
// member declared last, which decides what a following flag, help or member statement applies to.
// Names of bases and implemented interfaces are only collected on the way, because they may be
// declared further down, so Finish has to run after the last line to turn them into indices.
struct Token {
    std::string text;
    bool quoted = false;
};

// One row of a flag table. The same word can stand for different bits in different tables:
// "restricted" is 0x200 for a type, 0x1 for a library and 0x4 for an implemented interface, so a
// lookup must use the table that fits the statement.
struct NamedFlag {
    std::string_view name;
    WORD flag;
};

constexpr NamedFlag kTypeFlags[] = {
    {"appobject", TYPEFLAG_FAPPOBJECT},
    {"cancreate", TYPEFLAG_FCANCREATE},
    {"licensed", TYPEFLAG_FLICENSED},
    {"predeclid", TYPEFLAG_FPREDECLID},
    {"hidden", TYPEFLAG_FHIDDEN},
    {"control", TYPEFLAG_FCONTROL},
    {"dual", TYPEFLAG_FDUAL},
    {"nonextensible", TYPEFLAG_FNONEXTENSIBLE},
    {"oleautomation", TYPEFLAG_FOLEAUTOMATION},
    {"restricted", TYPEFLAG_FRESTRICTED},
    {"aggregatable", TYPEFLAG_FAGGREGATABLE},
    {"replaceable", TYPEFLAG_FREPLACEABLE},
    {"dispatchable", TYPEFLAG_FDISPATCHABLE},
    {"reversebind", TYPEFLAG_FREVERSEBIND},
    {"proxy", TYPEFLAG_FPROXY},
};

constexpr NamedFlag kLibraryFlags[] = {
    {"restricted", LIBFLAG_FRESTRICTED},
    {"control", LIBFLAG_FCONTROL},
    {"hidden", LIBFLAG_FHIDDEN},
    {"hasdiskimage", LIBFLAG_FHASDISKIMAGE},
};

constexpr NamedFlag kImplementedFlags[] = {
    {"default", IMPLTYPEFLAG_FDEFAULT},
    {"source", IMPLTYPEFLAG_FSOURCE},
    {"restricted", IMPLTYPEFLAG_FRESTRICTED},
    {"defaultvtable", IMPLTYPEFLAG_FDEFAULTVTABLE},
};

// The comparison is made on wide text, after converting both sides. The kvx:: qualifier is needed
// because this overload hides the outer function of the same name.
bool EqualsNoCase(std::string_view a, std::string_view b) { return kvx::EqualsNoCase(ToWide(a), ToWide(b)); }

// Linear search that takes the table by reference to array, so its length N comes from the type
// and a new row needs no other change. An unknown name gives nullopt rather than 0, which lets
// callers report it instead of silently setting no bit.
template <size_t N>
std::optional<WORD> FlagNamed(const NamedFlag (&flags)[N], std::string_view name)
{
    for (const NamedFlag& f : flags) {
        if (EqualsNoCase(f.name, name)) {
            return f.flag;
        }
    }
    return std::nullopt;
}

// Splits a line into words and quoted texts; false for an unterminated text.
bool Tokenize(std::string_view line, std::vector<Token>* tokens)
{
    tokens->clear();
    size_t i = 0;
    while (i < line.size()) {
        // Counting '\r' as a blank lets lines that end in CRLF read the same as lines that end in
        // LF, since Parse splits at '\n' alone.
        if (line[i] == ' ' || line[i] == '\t' || line[i] == '\r') {
            ++i;
            continue;
        }
        Token token;
        if (line[i] == '"') {
            token.quoted = true;
            // Starts past the opening quote and has no end condition of its own: it leaves at the
            // closing quote, or fails when the line runs out first. A quoted text therefore cannot
            // span lines.
            for (++i;; ++i) {
                if (i >= line.size()) {
                    return false;
                }
                if (line[i] == '"') {
                    ++i;
                    break;
                }
                // A backslash is dropped only before a quote or another backslash, and the
                // character after it is then taken literally. So "a\"b" yields a"b, while the
                // backslash in "C:\dir" stays because 'd' needs no escape.
                if (line[i] == '\\' && i + 1 < line.size() && (line[i + 1] == '"' || line[i + 1] == '\\')) {
                    ++i;
                }
                token.text += line[i];
            }
        } else {
            // A quote inside an unquoted word is an ordinary character, so a"b is one word. After
            // a closing quote, however, a new word starts even without a blank between them.
            while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') {
                token.text += line[i++];
            }
        }
        // Reached for "" too, which gives an empty token with quoted set. An unquoted token has at
        // least one character.
        tokens->push_back(std::move(token));
    }
    return true;
}

// A decimal or "0x" hexadecimal number, optionally negative, that fits in 32
// bits (signed or unsigned).
std::optional<LONG> ParseNumber(std::string_view text)
{
    // The sign is taken off before the prefix test, so "-0x10" is accepted and gives -16.
    const bool negative = !text.empty() && text.front() == '-';
    if (negative) {
        text.remove_prefix(1);
    }
    unsigned base = 10;
    // Needs at least one character after the prefix. A bare "0x" stays decimal and is then refused
    // at the 'x'.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    std::uint64_t value = 0;
    for (const char c : text) {
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (base == 16 && c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (base == 16 && c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else {
            return std::nullopt;
        }
        value = value * base + digit;
        // Checked after each digit, so value is at most 0xFFFFFFFF before the next multiplication
        // and the 64-bit sum cannot wrap, however long the text is.
        if (value > 0xFFFFFFFFull) {
            return std::nullopt;
        }
    }
    if (negative) {
        // The negative side reaches one further than the positive signed side: -0x80000000 is the
        // lowest LONG and is accepted, -0x80000001 is not.
        if (value > 0x80000000ull) {
            return std::nullopt;
        }
        return static_cast<LONG>(-static_cast<std::int64_t>(value));
    }
    // Values above 0x7FFFFFFF keep their 32 bits and come out negative: "0xFFFFFFFF" gives -1.
    // Callers that want an unsigned value cast back; callers with a smaller range must test for
    // negative results as well.
    return static_cast<LONG>(static_cast<std::uint32_t>(value));
}

// Fills a Library it does not own, which must outlive it. The calls go SetLine, then Statement for
// each statement, then Finish once; after a fault the parse is over, and the library may hold part
// of what was read.
class Parser {
public:
    explicit Parser(Library* library) : library_(library) {}

    // Reads one statement; an empty result means success.
    std::string Statement(const std::vector<Token>& t);

    // Resolves the names of bases and implemented interfaces.
    std::string Finish()
    {
        if (!haveLibrary_) {
            return "no \"library\" statement";
        }
        for (const Pending& p : pending_) {
            // Looked up only now, when all types are known, so a coclass may implement an
            // interface declared below it. A name that belongs to a coclass or an enumeration is
            // refused like an unknown one.
            const std::optional<size_t> target = TypeNamed(p.name);
            if (!target ||
                (library_->types[*target].kind != TKIND_INTERFACE && library_->types[*target].kind != TKIND_DISPATCH)) {
                return "line " + std::to_string(p.line) + ": no interface named \"" + p.name + "\"";
            }
            // pending_ is in statement order, so each type's references keep the order in which
            // its "implements" lines were written.
            library_->types[p.type].references.push_back(Reference{*target, p.flags});
        }
        return {};
    }

    // Must precede Statement, because a pending name copies the line for a fault that Finish may
    // report much later.
    void SetLine(size_t line) { line_ = line; }

private:
    using Read = std::string (Parser::*)(const std::vector<Token>&);
    // One row of the statement table. Both word counts include the keyword itself, so "helpstring"
    // with its one text is 2 and 2.
    struct Rule {
        std::string_view keyword;
        size_t minWords;
        size_t maxWords;  // 0: any
        Read read;
    };
    static const Rule kRules[];

    // A name still to be resolved. It holds the naming type by index and not by pointer, since the
    // vector of types can move its elements as it grows.
    struct Pending {
        size_t type;
        std::string name;
        INT flags;
        size_t line;
    };

    std::string ReadLibrary(const std::vector<Token>& t)
    {
        if (haveLibrary_) {
            return "a second \"library\" statement";
        }
        // Splits at the first dot: "1.0" gives 1 and 0. "1" has no dot, "1." leaves an empty minor
        // part and "1.0.2" leaves "0.2", which is no number, so all three are bad versions.
        const size_t dot = t[3].text.find('.');
        const std::optional<LONG> major = dot == std::string::npos ? std::nullopt
                                                                   : ParseNumber(t[3].text.substr(0, dot));
        const std::optional<LONG> minor = dot == std::string::npos ? std::nullopt
                                                                   : ParseNumber(t[3].text.substr(dot + 1));
        // Both parts must fit a WORD. The tests below zero also catch large unsigned input, as
        // 0xFFFFFFFF arrives here as -1.
        if (!major || !minor || *major < 0 || *major > 0xFFFF || *minor < 0 || *minor > 0xFFFF) {
            return "bad version \"" + t[3].text + "\"";
        }
        const std::optional<LONG> lcid = ParseNumber(t[4].text);
        if (!lcid) {
            return "bad locale \"" + t[4].text + "\"";
        }
        library_->name = ToWide(t[1].text);
        if (!ParseGuid(ToWide(t[2].text), &library_->guid)) {
            return "bad identifier \"" + t[2].text + "\"";
        }
        library_->majorVersion = static_cast<WORD>(*major);
        library_->minorVersion = static_cast<WORD>(*minor);
        library_->lcid = static_cast<LCID>(*lcid);
        // Set last, once every field has been accepted; Statement refuses other keywords until
        // then.
        haveLibrary_ = true;
        return {};
    }

    // Shared by all statements that declare a type. Names are unique over the whole library
    // regardless of case and kind, external types included, which is what makes a later lookup by
    // name unambiguous.
    std::string NewType(const std::vector<Token>& t, TYPEKIND kind, bool external)
    {
        if (TypeNamed(t[1].text)) {
            return "a second type named \"" + t[1].text + "\"";
        }
        Type type;
        type.name = ToWide(t[1].text);
        type.kind = kind;
        type.external = external;
        if (!ParseGuid(ToWide(t[2].text), &type.guid)) {
            return "bad identifier \"" + t[2].text + "\"";
        }
        if (!external) {
            // The size before the push is the index the new type is about to get. With an external
            // type, an interface and a coclass declared in that order, own becomes {1, 2}.
            library_->own.push_back(library_->types.size());
        }
        library_->types.push_back(std::move(type));
        current_ = Current::Type;
        return {};
    }

    std::string ReadInterface(const std::vector<Token>& t)
    {
        // The table allows 3 to 5 words, so the form with 4, a colon without a base, has to be
        // refused here.
        if (t.size() != 3 && !(t.size() == 5 && t[3].text == ":")) {
            return "expected \"interface <name> <iid> [: <base>]\"";
        }
        std::string fault = NewType(t, TKIND_INTERFACE, false);
        if (fault.empty() && t.size() == 5) {
            // Only after NewType succeeded is the last element the new interface; after a fault it
            // would be an earlier type, or there would be none. A base carries no flags, hence the
            // 0.
            pending_.push_back(Pending{library_->types.size() - 1, t[4].text, 0, line_});
        }
        return fault;
    }
    std::string ReadCoclass(const std::vector<Token>& t) { return NewType(t, TKIND_COCLASS, false); }
    std::string ReadEnum(const std::vector<Token>& t) { return NewType(t, TKIND_ENUM, false); }
    std::string ReadExternal(const std::vector<Token>& t) { return NewType(t, TKIND_INTERFACE, true); }

    std::string ReadFlags(const std::vector<Token>& t)
    {
        // A "flags" line after a member still goes to the enclosing type, because members have no
        // flags.
        const bool ofLibrary = current_ == Current::Library;
        WORD& flags = ofLibrary ? library_->flags : CurrentType().flags;
        for (size_t i = 1; i < t.size(); ++i) {
            const std::optional<WORD> flag = ofLibrary ? FlagNamed(kLibraryFlags, t[i].text)
                                                       : FlagNamed(kTypeFlags, t[i].text);
            if (!flag) {
                return std::string("unknown ") + (ofLibrary ? "library" : "type") + " flag \"" + t[i].text + "\"";
            }
            // Flags accumulate, so several "flags" lines for one type add up and a repeated flag
            // changes nothing.
            flags |= *flag;
        }
        return {};
    }

    std::string ReadMember(const std::vector<Token>& t)
    {
        // The test for Library comes first because CurrentType needs at least one type, and there
        // is none while the cursor is on the library.
        if (current_ == Current::Library ||
            (CurrentType().kind != TKIND_INTERFACE && CurrentType().kind != TKIND_ENUM) || CurrentType().external) {
            return "\"member\" belongs to an interface or an enumeration";
        }
        const std::optional<LONG> number = ParseNumber(t[2].text);
        if (!number) {
            return "bad number \"" + t[2].text + "\"";
        }
        typelib::Member member;
        member.name = ToWide(t[1].text);
        member.number = *number;
        CurrentType().members.push_back(std::move(member));
        current_ = Current::Member;
        return {};
    }

    std::string ReadImplements(const std::vector<Token>& t)
    {
        if (current_ == Current::Library || CurrentType().kind != TKIND_COCLASS) {
            return "\"implements\" belongs to a coclass";
        }
        INT flags = 0;
        for (size_t i = 2; i < t.size(); ++i) {
            const std::optional<WORD> flag = FlagNamed(kImplementedFlags, t[i].text);
            if (!flag) {
                return "unknown interface flag \"" + t[i].text + "\"";
            }
            // Starting from 0 and adding by OR means that an "implements" line without flags is
            // valid and stores 0.
            flags |= *flag;
        }
        pending_.push_back(Pending{library_->types.size() - 1, t[1].text, flags, line_});
        return {};
    }

    std::string ReadHelpString(const std::vector<Token>& t)
    {
        if (!t[1].quoted) {
            return "the help string must be quoted";
        }
        CurrentDocumentation().helpString = ToWide(t[1].text);
        return {};
    }

    std::string ReadHelpContext(const std::vector<Token>& t)
    {
        const std::optional<LONG> number = ParseNumber(t[1].text);
        if (!number) {
            return "bad number \"" + t[1].text + "\"";
        }
        // The cast undoes the signed form that ParseNumber returns, so 0xFFFFFFFF is stored as
        // that value.
        CurrentDocumentation().helpContext = static_cast<DWORD>(*number);
        return {};
    }

    std::string ReadHelpFile(const std::vector<Token>& t)
    {
        if (!t[1].quoted) {
            return "the help file must be quoted";
        }
        // Goes to the library wherever the statement stands, unlike the help string and context,
        // which follow the cursor.
        library_->helpFile = ToWide(t[1].text);
        return {};
    }

    std::optional<size_t> TypeNamed(std::string_view name) const
    {
        const WString wide = ToWide(name);
        for (size_t i = 0; i < library_->types.size(); ++i) {
            if (kvx::EqualsNoCase(library_->types[i].name, wide)) {
                return i;
            }
        }
        return std::nullopt;
    }

    // The type declared last. Precondition: types is not empty, which holds whenever current_ is
    // Type or Member. The reference is good only until NewType adds another type.
    Type& CurrentType() { return library_->types.back(); }

    // Works because Library, Type and Member all derive from Documentation. The cursor does not
    // return to Library after the first type, so the library's own help string and context must
    // come before it.
    Documentation& CurrentDocumentation()
    {
        switch (current_) {
        case Current::Member:
            return CurrentType().members.back();
        case Current::Type:
            return CurrentType();
        case Current::Library:
            break;
        }
        return *library_;
    }

    enum class Current { Library, Type, Member };

    typelib::Library* library_;
    bool haveLibrary_ = false;
    Current current_ = Current::Library;
    std::vector<Pending> pending_;
    size_t line_ = 0;
};

// Defined after the class, where the readers it points to are declared. The minimum counts let the
// readers index their words without checking; "implements" allows 6, the keyword, a name and four
// flags. A 0 as maximum leaves "flags" open-ended.
const Parser::Rule Parser::kRules[] = {
    {"library", 5, 5, &Parser::ReadLibrary},       {"interface", 3, 5, &Parser::ReadInterface},
    {"coclass", 3, 3, &Parser::ReadCoclass},       {"enum", 3, 3, &Parser::ReadEnum},
    {"external", 3, 3, &Parser::ReadExternal},     {"flags", 2, 0, &Parser::ReadFlags},
    {"member", 3, 3, &Parser::ReadMember},         {"implements", 2, 6, &Parser::ReadImplements},
    {"helpstring", 2, 2, &Parser::ReadHelpString}, {"helpcontext", 2, 2, &Parser::ReadHelpContext},
    {"helpfile", 2, 2, &Parser::ReadHelpFile},
};

std::string Parser::Statement(const std::vector<Token>& t)
{
    // Needs at least one token, which Parse ensures by skipping blank lines.
    const std::string_view keyword = t[0].text;
    if (!haveLibrary_ && !EqualsNoCase(keyword, "library")) {
        return "the first statement must be \"library\"";
    }
    for (const Rule& rule : kRules) {
        if (EqualsNoCase(rule.keyword, keyword)) {
            if (t.size() < rule.minWords || (rule.maxWords && t.size() > rule.maxWords)) {
                return "wrong number of words for \"" + std::string(rule.keyword) + "\"";
            }
            return (this->*rule.read)(t);
        }
    }
    return "unknown statement \"" + t[0].text + "\"";
}

}  // namespace

// Clears both outputs first, so nothing from an earlier call survives. It stops at the first
// fault.
bool Parse(std::string_view text, Library* library, std::string* error)
{
    *library = Library{};
    error->clear();
    Parser parser(library);
    std::vector<Token> tokens;
    size_t lineNumber = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        const std::string_view line = text.substr(0, end);
        // Also steps over the '\n'. On a last line without one, it removes all that is left, which
        // ends the loop; a final '\n' does not produce an extra empty line.
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        // Counts comments and blank lines too, so that the number in a fault matches the line in
        // an editor.
        ++lineNumber;
        parser.SetLine(lineNumber);
        if (!Tokenize(line, &tokens)) {
            *error = "line " + std::to_string(lineNumber) + ": unterminated text";
            return false;
        }
        // Calling front() is valid because an unquoted token is never empty. A quoted first word
        // that starts with '#' is not a comment and goes on to Statement.
        if (tokens.empty() || (!tokens[0].quoted && tokens[0].text.front() == '#')) {
            continue;
        }
        if (std::string fault = parser.Statement(tokens); !fault.empty()) {
            *error = "line " + std::to_string(lineNumber) + ": " + fault;
            return false;
        }
    }
    *error = parser.Finish();
    return error->empty();
}

// Decided by pointer size, so it follows the build of the process and not the system it runs on.
SYSKIND ProcessSysKind() { return sizeof(void*) == 8 ? SYS_WIN64 : SYS_WIN32; }

}  // namespace kvx::typelib
