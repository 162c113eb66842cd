// The registrar (registrar.h).
#include "platform/registrar.h"

#include <optional>
#include <vector>

#include "platform/boundary.h"
#include "platform/owners.h"
#include "platform/registry.h"

namespace kvx::registrar {
namespace {

// Turns a registration script into registry changes in two passes. The lexer cuts the text into
// tokens and fills in replacements, and the parser, one token ahead, builds a tree of roots, keys
// and values. Only when the whole text has parsed does the entry point walk that tree, calling
// Register or Unregister for each key below a root. Both recurse with the opened key as parent of
// the next level, but Register writes a key before its children while Unregister handles the
// children first.
enum class KeyFlag { None, NoRemove, ForceRemove, Delete };

// type decides which of the two fields counts; SetValue reads number for REG_DWORD and text
// otherwise.
struct ScriptValue {
    DWORD type = REG_SZ;
    WString text;      // REG_SZ
    DWORD number = 0;  // REG_DWORD
};

// Named values and subkeys are kept in separate lists, so Register writes all values of a key
// before its subkeys, whatever their order in the script. Without a defaultValue the key's default
// value is not written.
struct ScriptKey {
    WString name;
    KeyFlag flag = KeyFlag::None;
    std::optional<ScriptValue> defaultValue;
    std::vector<std::pair<WString, ScriptValue>> values;
    std::vector<ScriptKey> keys;
};

// key is one of the predefined handles from kRoots, so nothing here closes it.
struct ScriptRoot {
    HKEY key = nullptr;
    std::vector<ScriptKey> keys;
};

struct RootName {
    const OLECHAR* shortName;
    const OLECHAR* longName;
    HKEY key;
};

const RootName kRoots[] = {
    {OLESTR("HKCR"), OLESTR("HKEY_CLASSES_ROOT"), HKEY_CLASSES_ROOT},
    {OLESTR("HKCU"), OLESTR("HKEY_CURRENT_USER"), HKEY_CURRENT_USER},
    {OLESTR("HKLM"), OLESTR("HKEY_LOCAL_MACHINE"), HKEY_LOCAL_MACHINE},
    {OLESTR("HKU"), OLESTR("HKEY_USERS"), HKEY_USERS},
};

struct FlagName {
    const OLECHAR* name;
    KeyFlag flag;
};

const FlagName kFlags[] = {
    {OLESTR("NoRemove"), KeyFlag::NoRemove},
    {OLESTR("ForceRemove"), KeyFlag::ForceRemove},
    {OLESTR("Delete"), KeyFlag::Delete},
};

struct Token {
    enum Kind { End, Open, Close, Equals, Word } kind = End;
    WString text;
    bool quoted = false;
};

// These end a bare word even without a blank: a='x' gives the word a, an equals sign and the
// quoted word x. A closing brace is not among them, so abc} is a single word.
bool EndsWord(OLECHAR c) { return c == OLESTR('=') || c == OLESTR('\''); }

// Splits the script into tokens, replacing %NAME% inside words.
class Lexer {
public:
    Lexer(WStringView text, std::span<const Replacement> replacements) : text_(text), replacements_(replacements) {}

    // False on malformed text.
    bool Next(Token& token)
    {
        // Append only adds to the text, so the previous token must be cleared first.
        token = Token{};
        while (pos_ < text_.size() && IsAsciiBlank(text_[pos_])) {
            ++pos_;
        }
        // The end of the text is a success with kind End, and further calls give End again.
        if (pos_ == text_.size()) {
            return true;
        }
        const OLECHAR c = text_[pos_];
        // A brace that starts a word ("{6fd501f0-...}") is part of it.
        const bool standsAlone = pos_ + 1 == text_.size() || IsAsciiBlank(text_[pos_ + 1]);
        if ((c == OLESTR('{') && standsAlone) || c == OLESTR('}') || c == OLESTR('=')) {
            ++pos_;
            token.kind = c == OLESTR('{') ? Token::Open : c == OLESTR('}') ? Token::Close : Token::Equals;
            return true;
        }
        token.kind = Token::Word;
        if (c == OLESTR('\'')) {
            token.quoted = true;
            ++pos_;
            for (;;) {
                if (pos_ == text_.size()) {
                    return false;  // no closing quote
                }
                if (text_[pos_] == OLESTR('\'')) {
                    // A doubled quote is one literal quote: 'it''s' becomes it's. A single one
                    // closes the word.
                    if (pos_ + 1 < text_.size() && text_[pos_ + 1] == OLESTR('\'')) {
                        token.text += OLESTR('\'');
                        pos_ += 2;
                        continue;
                    }
                    ++pos_;
                    break;
                }
                if (!Append(token.text)) {
                    return false;
                }
            }
            return true;
        }
        while (pos_ < text_.size() && !IsAsciiBlank(text_[pos_]) && !EndsWord(text_[pos_])) {
            if (!Append(token.text)) {
                return false;
            }
        }
        return true;
    }

private:
    // Appends the character at pos_ or the replacement that starts there.
    bool Append(WString& out)
    {
        if (text_[pos_] != OLESTR('%')) {
            out += text_[pos_++];
            return true;
        }
        // The search for the closing % runs through the rest of the script, past blanks and
        // quotes. A literal percent sign must therefore be doubled, as in 100%%.
        const size_t end = text_.find(OLESTR('%'), pos_ + 1);
        if (end == WStringView::npos) {
            return false;
        }
        const WStringView name = text_.substr(pos_ + 1, end - pos_ - 1);
        pos_ = end + 1;
        if (name.empty()) {
            out += OLESTR('%');
            return true;
        }
        // The first replacement with a matching name wins. Its value goes straight to the output
        // and is not scanned again, so a % inside it stays a plain character.
        for (const Replacement& r : replacements_) {
            if (EqualsNoCase(r.name, name)) {
                out += r.value;
                return true;
            }
        }
        return false;  // unknown replacement
    }

    // A view only: the script and the replacements must outlive the lexer.
    WStringView text_;
    std::span<const Replacement> replacements_;
    size_t pos_ = 0;
};

class Parser {
public:
    Parser(WStringView text, std::span<const Replacement> replacements) : lexer_(text, replacements) {}

    bool Parse(std::vector<ScriptRoot>& roots)
    {
        // Loads the first token. From here on each parsing step expects its first token in token_
        // and leaves the token after its last one there.
        if (!Advance()) {
            return false;
        }
        while (token_.kind != Token::End) {
            ScriptRoot root;
            // The root is looked up before Advance overwrites token_; an unknown name gives null
            // and fails the script.
            if (token_.kind != Token::Word || !(root.key = RootKey(token_.text)) || !Advance()) {
                return false;
            }
            // Without an owner, a val entry directly below a predefined key is refused.
            if (!ParseBody(root.keys, nullptr)) {
                return false;
            }
            roots.push_back(std::move(root));
        }
        return true;
    }

private:
    bool Advance() { return lexer_.Next(token_); }

    static HKEY RootKey(WStringView name)
    {
        for (const RootName& root : kRoots) {
            if (EqualsNoCase(name, OleView(root.shortName)) || EqualsNoCase(name, OleView(root.longName))) {
                return root.key;
            }
        }
        return nullptr;
    }

    // Quoting takes away the special meaning, so 'val' or 'Delete' can be used as a key name.
    bool IsKeyword(const OLECHAR* keyword) const
    {
        return token_.kind == Token::Word && !token_.quoted && EqualsNoCase(token_.text, OleView(keyword));
    }

    // "{ entries }" at the current token; values go to owner (null: none allowed).
    bool ParseBody(std::vector<ScriptKey>& keys, ScriptKey* owner)
    {
        if (token_.kind != Token::Open || !Advance()) {
            return false;
        }
        while (token_.kind != Token::Close) {
            // Also catches End, so a missing closing brace fails instead of looping.
            if (token_.kind != Token::Word) {
                return false;
            }
            if (IsKeyword(OLESTR("val"))) {
                if (!owner || !Advance() || token_.kind != Token::Word) {
                    return false;
                }
                WString name = token_.text;
                ScriptValue value;
                if (!Advance() || !ParseAssignment(value)) {
                    return false;
                }
                owner->values.emplace_back(std::move(name), std::move(value));
                continue;
            }
            ScriptKey key;
            if (!token_.quoted) {
                for (const FlagName& flag : kFlags) {
                    if (IsKeyword(flag.name)) {
                        key.flag = flag.flag;
                    }
                }
                // The word after a flag is taken as the name without another keyword check:
                // NoRemove Delete names a key called Delete.
                if (key.flag != KeyFlag::None && (!Advance() || token_.kind != Token::Word)) {
                    return false;
                }
            }
            key.name = token_.text;
            // An empty name, possible through '' or an empty replacement, would address the parent
            // key itself when the tree is applied.
            if (key.name.empty() || !Advance()) {
                return false;
            }
            if (token_.kind == Token::Equals) {
                ScriptValue value;
                if (!ParseAssignment(value)) {
                    return false;
                }
                key.defaultValue = std::move(value);
            }
            // key joins the list only after its body is parsed, so the owner pointer passed down
            // stays valid while the lists grow.
            if (token_.kind == Token::Open && !ParseBody(key.keys, &key)) {
                return false;
            }
            keys.push_back(std::move(key));
        }
        return Advance();  // past the closing brace
    }

    // "= s 'text'" or "= d number" at the current token.
    bool ParseAssignment(ScriptValue& value)
    {
        if (token_.kind != Token::Equals || !Advance()) {
            return false;
        }
        // Must be remembered now, as the next Advance replaces the token that tells s from d.
        const bool text = IsKeyword(OLESTR("s"));
        if (!text && !IsKeyword(OLESTR("d"))) {
            return false;
        }
        if (!Advance() || token_.kind != Token::Word) {
            return false;
        }
        if (text) {
            value.type = REG_SZ;
            value.text = token_.text;
        } else {
            value.type = REG_DWORD;
            if (!ParseNumber(token_.text, value.number)) {
                return false;
            }
        }
        return Advance();
    }

    static bool ParseNumber(WStringView text, DWORD& number)
    {
        unsigned base = 10;
        if (text.size() > 2 && text[0] == OLESTR('0') && (text[1] == OLESTR('x') || text[1] == OLESTR('X'))) {
            base = 16;
            text.remove_prefix(2);
        }
        if (text.empty()) {
            return false;
        }
        // 64 bits leave room for one digit beyond the DWORD range before the check: 4294967295 is
        // accepted, 4294967296 is refused. 0x1F runs 1, then 1 * 16 + 15 = 31.
        std::uint64_t value = 0;
        for (OLECHAR c : text) {
            // Without the range check the cast could fold a wide character into a digit: U+0131
            // would become 0x31, the digit 1.
            const int digit = c < 0x80 ? HexDigitValue(static_cast<char>(c)) : -1;
            if (digit < 0 || static_cast<unsigned>(digit) >= base) {
                return false;
            }
            value = value * base + static_cast<unsigned>(digit);
            if (value > 0xFFFFFFFFu) {
                return false;
            }
        }
        number = static_cast<DWORD>(value);
        return true;
    }

    Lexer lexer_;
    Token token_;
};

HRESULT FromStatus(LONG status) { return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status); }

bool Missing(LONG status) { return status == ERROR_FILE_NOT_FOUND || status == ERROR_KEY_DELETED; }

HRESULT SetValue(HKEY key, const OLECHAR* name, const ScriptValue& value)
{
    if (value.type == REG_DWORD) {
        return FromStatus(RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value.number),
                                         sizeof(value.number)));
    }
    // The size counts the terminating zero: abc takes (3 + 1) * 2 = 8 bytes with 16-bit
    // characters.
    const DWORD bytes = static_cast<DWORD>((value.text.size() + 1) * sizeof(OLECHAR));
    return FromStatus(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.text.c_str()), bytes));
}

// Stops at the first failure and does not undo what was already written.
HRESULT Register(HKEY parent, const ScriptKey& entry)
{
    if (entry.flag == KeyFlag::ForceRemove || entry.flag == KeyFlag::Delete) {
        // DeleteTree reports a missing key as success, so a first registration passes here.
        KVX_RETURN_IF_FAILED(FromStatus(registry::DeleteTree(parent, entry.name.c_str())));
        if (entry.flag == KeyFlag::Delete) {
            return S_OK;
        }
    }
    RegKey key;
    // Opens the key if it exists; values and subkeys the script doesn't name are then left alone.
    KVX_RETURN_IF_FAILED(FromStatus(RegCreateKeyExW(parent, entry.name.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                                    KEY_ALL_ACCESS, nullptr, key.Out(), nullptr)));
    if (entry.defaultValue) {
        KVX_RETURN_IF_FAILED(SetValue(key.get(), nullptr, *entry.defaultValue));
    }
    for (const auto& [name, value] : entry.values) {
        KVX_RETURN_IF_FAILED(SetValue(key.get(), name.c_str(), value));
    }
    for (const ScriptKey& child : entry.keys) {
        KVX_RETURN_IF_FAILED(Register(key.get(), child));
    }
    return S_OK;
}

// Keeps the first failure.
void Note(HRESULT& first, HRESULT hr)
{
    if (SUCCEEDED(first) && FAILED(hr)) {
        first = hr;
    }
}

HRESULT Unregister(HKEY parent, const ScriptKey& entry)
{
    RegKey key;
    const LONG opened = RegOpenKeyExW(parent, entry.name.c_str(), 0, KEY_ALL_ACCESS, key.Out());
    // With the key gone, nothing below it can be left to remove.
    if (Missing(opened)) {
        return S_OK;
    }
    KVX_RETURN_IF_FAILED(FromStatus(opened));
    HRESULT first = S_OK;
    // Children go first because RegDeleteKeyW refuses a key that still has subkeys. A failing
    // child is noted and its siblings are still tried.
    for (const ScriptKey& child : entry.keys) {
        Note(first, Unregister(key.get(), child));
    }
    if (entry.flag == KeyFlag::NoRemove) {
        for (const auto& [name, value] : entry.values) {
            const LONG status = RegDeleteValueW(key.get(), name.c_str());
            Note(first, Missing(status) ? S_OK : FromStatus(status));
        }
        return first;
    }
    // Lists what survived the loop above: foreign subkeys, but also NoRemove children. Either kind
    // keeps this key in place too, and that is no failure.
    std::vector<WString> left;
    Note(first, FromStatus(registry::SubKeyNames(key.get(), nullptr, &left)));
    // Windows removes a deleted key only once its last handle is closed, so ours is closed before
    // the deletion.
    key.Reset();
    if (SUCCEEDED(first) && left.empty()) {
        const LONG status = RegDeleteKeyW(parent, entry.name.c_str());
        Note(first, Missing(status) ? S_OK : FromStatus(status));
    }
    return first;
}

}  // namespace

HRESULT UpdateRegistryFromScript(WStringView script, std::span<const Replacement> replacements, bool doRegister)
{
    return ExceptionBoundary([&]() -> HRESULT {
        std::vector<ScriptRoot> roots;
        if (!Parser(script, replacements).Parse(roots)) {
            return DISP_E_EXCEPTION;
        }
        HRESULT first = S_OK;
        for (const ScriptRoot& root : roots) {
            for (const ScriptKey& key : root.keys) {
                if (doRegister) {
                    // Registration returns on the first failure, as later entries may build on
                    // earlier ones; removal below carries on and remembers it.
                    KVX_RETURN_IF_FAILED(Register(root.key, key));
                } else {
                    Note(first, Unregister(root.key, key));
                }
            }
        }
        return first;
    });
}

}  // namespace kvx::registrar
