// Text conversion between UTF-16 (OLECHAR) and narrow text: UTF-8, and the
// thread's ANSI code page (UTF-8 too where the platform has no other).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/types.h"

#ifndef _WIN32
#define CP_ACP 0
#define CP_UTF8 65001

// Windows semantics: cchWideChar/cbMultiByte -1 means zero-terminated (the
// terminator is converted and counted); a zero output size asks for the
// needed size. Returns the number of units written (or needed), 0 on failure.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR mb, int cbMultiByte, LPWSTR wide, int cchWideChar);
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int cchWideChar, LPSTR mb, int cbMultiByte,
                        LPCSTR defaultChar, BOOL* usedDefaultChar);
#endif

namespace kvx {

using WString = std::basic_string<OLECHAR>;
using WStringView = std::basic_string_view<OLECHAR>;

// UTF-8 to UTF-16; invalid sequences become U+FFFD.
WString ToWide(std::string_view narrow);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string ToNarrow(WStringView wide);

// The thread's ANSI code page: the narrow text of the instrument, the card
// library and IVI-C callers (UTF-8 where the platform has no other).
#ifdef _WIN32
inline constexpr UINT kAnsiCodePage = CP_THREAD_ACP;
#else
inline constexpr UINT kAnsiCodePage = CP_ACP;
#endif
// UTF-16 to narrow text in the thread's ANSI code page; characters outside
// it become the code page's default character.
std::string ToAnsi(WStringView wide);
// Narrow text in the thread's ANSI code page to UTF-16.
WString FromAnsi(std::string_view narrow);

// Length of a zero-terminated OLECHAR string (0 for null).
size_t OleLen(const OLECHAR* s);
// A view of a zero-terminated OLECHAR string (empty for null).
inline WStringView OleView(const OLECHAR* s) { return s ? WStringView(s, OleLen(s)) : WStringView(); }

// ASCII case mapping, as the driver's configuration names use it.
WString ToLower(WStringView s);
WString ToUpper(WStringView s);
bool EqualsNoCase(WStringView a, WStringView b);

// The blanks of the C locale: space, TAB, CR, LF, VT and FF.
constexpr bool IsAsciiBlank(OLECHAR c)
{
    return c == OLESTR(' ') || c == OLESTR('\t') || c == OLESTR('\r') || c == OLESTR('\n') || c == OLESTR('\v') ||
           c == OLESTR('\f');
}
// The value of a hexadecimal digit (either case); -1 for any other character.
constexpr int HexDigitValue(char c)
{
    return (c >= '0' && c <= '9')   ? c - '0'
           : (c >= 'a' && c <= 'f') ? c - 'a' + 10
           : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                    : -1;
}

// s without the blanks at both ends.
WStringView TrimBlanks(WStringView s);
// The leading decimal integer of s after optional blanks and a sign; 0 when
// there is none. Held to the 32-bit range.
std::int32_t LeadingInteger(WStringView s);

}  // namespace kvx
