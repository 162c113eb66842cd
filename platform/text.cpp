// UTF-8 <-> UTF-16 and ANSI code page conversion and ASCII case helpers.
#include "platform/text.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one code point from UTF-8 at text[pos], advancing pos. A malformed
// sequence yields U+FFFD and consumes its maximal valid prefix (at least one
// byte), so that a following well-formed sequence is not swallowed.
char32_t DecodeUtf8(const unsigned char* text, size_t size, size_t& pos)
{
    const unsigned char lead = text[pos++];
    if (lead < 0x80) {
        return lead;
    }
    int trail = 0;
    char32_t cp = 0;
    unsigned char lo = 0x80;  // allowed range of the first trail byte
    unsigned char hi = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        trail = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        trail = 2;
        cp = lead & 0x0F;
        if (lead == 0xE0) {
            lo = 0xA0;  // no overlong forms
        } else if (lead == 0xED) {
            hi = 0x9F;  // no encoded surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        trail = 3;
        cp = lead & 0x07;
        if (lead == 0xF0) {
            lo = 0x90;
        } else if (lead == 0xF4) {
            hi = 0x8F;  // nothing above U+10FFFF
        }
    } else {
        return kReplacement;
    }
    for (int i = 0; i < trail; ++i) {
        if (pos >= size) {
            return kReplacement;
        }
        const unsigned char b = text[pos];
        if (b < lo || b > hi) {
            return kReplacement;
        }
        lo = 0x80;
        hi = 0xBF;
        cp = (cp << 6) | (b & 0x3F);
        ++pos;
    }
    return cp;
}

// Decodes one code point from UTF-16 at text[pos], advancing pos; an
// unpaired surrogate yields U+FFFD and *replaced is set.
char32_t DecodeUtf16(const OLECHAR* text, size_t size, size_t& pos, bool* replaced)
{
    const char32_t unit = text[pos++];
    if (unit < 0xD800 || unit > 0xDFFF) {
        return unit;
    }
    if (unit <= 0xDBFF && pos < size && text[pos] >= 0xDC00 && text[pos] <= 0xDFFF) {
        const char32_t low = text[pos++];
        return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
    }
    if (replaced) {
        *replaced = true;
    }
    return kReplacement;
}

// Appends the UTF-16 form of cp to out (when out is not null) and returns the
// number of units.
size_t EncodeUtf16(char32_t cp, OLECHAR* out)
{
    if (cp < 0x10000) {
        if (out) {
            out[0] = static_cast<OLECHAR>(cp);
        }
        return 1;
    }
    if (out) {
        cp -= 0x10000;
        out[0] = static_cast<OLECHAR>(0xD800 + (cp >> 10));
        out[1] = static_cast<OLECHAR>(0xDC00 + (cp & 0x3FF));
    }
    return 2;
}

size_t EncodeUtf8(char32_t cp, char* out)
{
    if (cp < 0x80) {
        if (out) {
            out[0] = static_cast<char>(cp);
        }
        return 1;
    }
    if (cp < 0x800) {
        if (out) {
            out[0] = static_cast<char>(0xC0 | (cp >> 6));
            out[1] = static_cast<char>(0x80 | (cp & 0x3F));
        }
        return 2;
    }
    if (cp < 0x10000) {
        if (out) {
            out[0] = static_cast<char>(0xE0 | (cp >> 12));
            out[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out[2] = static_cast<char>(0x80 | (cp & 0x3F));
        }
        return 3;
    }
    if (out) {
        out[0] = static_cast<char>(0xF0 | (cp >> 18));
        out[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[3] = static_cast<char>(0x80 | (cp & 0x3F));
    }
    return 4;
}

// Converts UTF-8 to UTF-16 into out (null: count only); returns the units.
size_t Utf8ToUtf16(const char* narrow, size_t size, OLECHAR* out)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(narrow);
    size_t pos = 0;
    size_t count = 0;
    while (pos < size) {
        count += EncodeUtf16(DecodeUtf8(bytes, size, pos), out ? out + count : nullptr);
    }
    return count;
}

// Converts UTF-16 to UTF-8 into out (null: count only); returns the bytes.
size_t Utf16ToUtf8(const OLECHAR* wide, size_t size, char* out, bool* replaced)
{
    size_t pos = 0;
    size_t count = 0;
    while (pos < size) {
        count += EncodeUtf8(DecodeUtf16(wide, size, pos, replaced), out ? out + count : nullptr);
    }
    return count;
}

#ifndef _WIN32
bool IsSupportedCodePage(UINT codePage) { return codePage == CP_ACP || codePage == CP_UTF8; }
#endif

constexpr OLECHAR AsciiLower(OLECHAR c)
{
    return (c >= OLESTR('A') && c <= OLESTR('Z')) ? static_cast<OLECHAR>(c + (OLESTR('a') - OLESTR('A'))) : c;
}
constexpr OLECHAR AsciiUpper(OLECHAR c)
{
    return (c >= OLESTR('a') && c <= OLESTR('z')) ? static_cast<OLECHAR>(c - (OLESTR('a') - OLESTR('A'))) : c;
}

}  // namespace

#ifndef _WIN32

int MultiByteToWideChar(UINT codePage, DWORD /*flags*/, LPCSTR mb, int cbMultiByte, LPWSTR wide, int cchWideChar)
{
    if (!IsSupportedCodePage(codePage) || !mb || cbMultiByte == 0 || cbMultiByte < -1 || cchWideChar < 0 ||
        (cchWideChar > 0 && !wide)) {
        return 0;
    }
    // With -1 the terminator is part of the input and so of the output.
    const size_t size = cbMultiByte == -1 ? std::strlen(mb) + 1 : static_cast<size_t>(cbMultiByte);
    const size_t needed = Utf8ToUtf16(mb, size, nullptr);
    if (needed > static_cast<size_t>(INT_MAX)) {
        return 0;
    }
    if (cchWideChar == 0) {
        return static_cast<int>(needed);
    }
    if (needed > static_cast<size_t>(cchWideChar)) {
        return 0;  // buffer too small
    }
    Utf8ToUtf16(mb, size, wide);
    return static_cast<int>(needed);
}

int WideCharToMultiByte(UINT codePage, DWORD /*flags*/, LPCWSTR wide, int cchWideChar, LPSTR mb, int cbMultiByte,
                        LPCSTR defaultChar, BOOL* usedDefaultChar)
{
    if (!IsSupportedCodePage(codePage) || !wide || cchWideChar == 0 || cchWideChar < -1 || cbMultiByte < 0 ||
        (cbMultiByte > 0 && !mb)) {
        return 0;
    }
    // UTF-8 has no default character; only the ANSI code page accepts the
    // arguments (and reports replaced unpaired surrogates through them).
    if (codePage == CP_UTF8 && (defaultChar || usedDefaultChar)) {
        return 0;
    }
    const size_t size = cchWideChar == -1 ? kvx::OleLen(wide) + 1 : static_cast<size_t>(cchWideChar);
    bool replaced = false;
    const size_t needed = Utf16ToUtf8(wide, size, nullptr, &replaced);
    if (needed > static_cast<size_t>(INT_MAX)) {
        return 0;
    }
    if (cbMultiByte != 0) {
        if (needed > static_cast<size_t>(cbMultiByte)) {
            return 0;  // buffer too small
        }
        Utf16ToUtf8(wide, size, mb, nullptr);
    }
    if (usedDefaultChar) {
        *usedDefaultChar = replaced ? TRUE : FALSE;
    }
    return static_cast<int>(needed);
}

#endif  // _WIN32

namespace kvx {

WString ToWide(std::string_view narrow)
{
    WString out(Utf8ToUtf16(narrow.data(), narrow.size(), nullptr), OLESTR('\0'));
    Utf8ToUtf16(narrow.data(), narrow.size(), out.data());
    return out;
}

std::string ToNarrow(WStringView wide)
{
    std::string out(Utf16ToUtf8(wide.data(), wide.size(), nullptr, nullptr), '\0');
    Utf16ToUtf8(wide.data(), wide.size(), out.data(), nullptr);
    return out;
}

std::string ToAnsi(WStringView wide)
{
    if (std::all_of(wide.begin(), wide.end(), [](OLECHAR c) { return c < 0x80; })) {
        // The same characters in every code page: narrowed as they are.
        return std::string(wide.begin(), wide.end());
    }
    if (wide.size() > static_cast<size_t>(INT_MAX)) {
        throw std::bad_alloc();
    }
    const int units = static_cast<int>(wide.size());
    const int bytes = WideCharToMultiByte(kAnsiCodePage, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(std::max(bytes, 0)), '\0');
    if (bytes > 0) {
        (void)WideCharToMultiByte(kAnsiCodePage, 0, wide.data(), units, out.data(), bytes, nullptr, nullptr);
    }
    return out;
}

WString FromAnsi(std::string_view narrow)
{
    if (std::all_of(narrow.begin(), narrow.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        // The same characters in every code page: widened as they are.
        return WString(narrow.begin(), narrow.end());
    }
    if (narrow.size() > static_cast<size_t>(INT_MAX)) {
        throw std::bad_alloc();
    }
    const int bytes = static_cast<int>(narrow.size());
    const int units = MultiByteToWideChar(kAnsiCodePage, 0, narrow.data(), bytes, nullptr, 0);
    WString out(static_cast<size_t>(std::max(units, 0)), OLESTR('\0'));
    if (units > 0) {
        (void)MultiByteToWideChar(kAnsiCodePage, 0, narrow.data(), bytes, out.data(), units);
    }
    return out;
}

size_t OleLen(const OLECHAR* s)
{
    if (!s) {
        return 0;
    }
    size_t n = 0;
    while (s[n] != 0) {
        ++n;
    }
    return n;
}

WString ToLower(WStringView s)
{
    WString out(s);
    for (OLECHAR& c : out) {
        c = AsciiLower(c);
    }
    return out;
}

WString ToUpper(WStringView s)
{
    WString out(s);
    for (OLECHAR& c : out) {
        c = AsciiUpper(c);
    }
    return out;
}

bool EqualsNoCase(WStringView a, WStringView b)
{
    if (a.size() != b.size()) {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i) {
        if (AsciiLower(a[i]) != AsciiLower(b[i])) {
            return false;
        }
    }
    return true;
}

WStringView TrimBlanks(WStringView s)
{
    while (!s.empty() && IsAsciiBlank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && IsAsciiBlank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

std::int32_t LeadingInteger(WStringView s)
{
    size_t i = 0;
    while (i < s.size() && IsAsciiBlank(s[i])) {
        ++i;
    }
    bool negative = false;
    if (i < s.size() && (s[i] == OLESTR('+') || s[i] == OLESTR('-'))) {
        negative = s[i] == OLESTR('-');
        ++i;
    }
    constexpr std::int64_t kLimit = std::int64_t{INT32_MAX} + 1;
    std::int64_t magnitude = 0;
    for (; i < s.size() && s[i] >= OLESTR('0') && s[i] <= OLESTR('9'); ++i) {
        magnitude = std::min(magnitude * 10 + (s[i] - OLESTR('0')), kLimit);
    }
    const std::int64_t value = negative ? -magnitude : magnitude;
    return static_cast<std::int32_t>(std::min<std::int64_t>(value, INT32_MAX));
}

}  // namespace kvx
