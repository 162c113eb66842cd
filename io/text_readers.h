// The text readers of the read engine: %c (raw characters), %T (to a line
// feed, kept), %t (to the end of the message), %s (a word ended by a blank),
// %[set] and %[^set], and the enumeration items %{name}s and %{name}[set],
// whose text the session's enumeration formatter turns into a value.
//
// String items deliver into a character array, a BSTR ("$B") or a wide
// string object ("$C"). A character array without a width has no bound: it
// must hold the whole field (the caller's duty); with a width w it needs w
// bytes, or w + 1 for %[set] without '#'.
#pragma once

#include <string_view>

#include "io/read_engine.h"

namespace kvx {

// Item handlers (read item types 7 to 11, 13 and 14).
HRESULT ReadCharItem(ReadItemCall& call);
HRESULT ReadToNewline(ReadItemCall& call);
HRESULT ReadToEnd(ReadItemCall& call);
HRESULT ReadStringItem(ReadItemCall& call);
HRESULT ReadCharSetItem(ReadItemCall& call);
HRESULT ReadEnumItem(ReadItemCall& call);
HRESULT ReadEnumSetItem(ReadItemCall& call);

// The stop test of a bracket set in an item: "[^x]" stops at x alone; any
// other set stops at the characters outside it. E_INVALIDARG without '['
// or ']'.
HRESULT ParseBracketSet(std::string_view item, StopTest& stop);

// Parses an enumeration text and stores the value (as a long, or its low 16
// bits as a short) only when the formatter knows the text.
HRESULT StoreEnumValue(IEnumFormatter& formatter, std::string_view enumName, WStringView text, LONG* value);
HRESULT StoreEnumValue(IEnumFormatter& formatter, std::string_view enumName, WStringView text, SHORT* value);

}  // namespace kvx
