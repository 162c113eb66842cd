// The conversions of the write engine, rebuilt from an item's fields instead
// of handing the item's text to the C runtime: flags, width and precision are
// parsed once, and the value text is made in the C locale whatever the
// process's locale is. Widths and precisions size the text (in bytes); an
// allocation that fails throws std::bad_alloc, which the engine turns into
// E_OUTOFMEMORY.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/types.h"

namespace kvx {

// The fields of one printf conversion ("%-08.3lf": flags, width, precision, size, letter).
struct ConversionSpec {
    bool left = false;    // "-": pad on the right
    bool plus = false;    // "+": a sign for non-negative signed values
    bool space = false;   // " ": a blank for non-negative signed values
    bool zero = false;    // "0": pad numbers with zeros after the sign
    LONG width = -1;      // none
    LONG precision = -1;  // none
    char conversion = '\0';
};

// Parses an item text whose markers the item's writer has taken out: "%",
// then flags ("-", "+", "0", a blank; a TAB is dropped), the width, blanks,
// "." and the precision, blanks, size letters and the conversion letter (the
// text's last character). A "-" before the width digits is the "-" flag (so a
// "*" argument of -5 gives a left-aligned width of 5); a negative precision
// means no precision. Size letters are left to the writer. E_INVALIDARG when a
// width or precision does not fit in 32 bits.
HRESULT ParseConversionSpec(std::string_view itemText, ConversionSpec& spec);

// "d" and "i" of a signed value, "o", "u", "x" and "X" of an unsigned one.
void AppendSignedInteger(std::string& out, const ConversionSpec& spec, int64_t value);
void AppendUnsignedInteger(std::string& out, const ConversionSpec& spec, uint64_t value);

// "f", "e", "E", "g" and "G". The exponent has at least three digits
// ("1.500000e+003"); infinities and NaNs are "inf" and "nan" ("INF", "NAN" for
// the upper-case conversions), padded with blanks.
void AppendReal(std::string& out, const ConversionSpec& spec, double value);

// The text of a number that the typed and list writes send: "%d" of an
// integer (a BYTE as its unsigned value) and "%f" of a real. A real that "%f"
// would not give back as the same value of its type (a float compared as a
// float) is written in the shortest fixed-point text that does: 1e-7 as
// "0.0000001", never as "0.000000". Infinities and NaNs are "inf" and "nan".
void AppendTypedNumber(std::string& out, BYTE value);
void AppendTypedNumber(std::string& out, SHORT value);
void AppendTypedNumber(std::string& out, LONG value);
void AppendTypedNumber(std::string& out, float value);
void AppendTypedNumber(std::string& out, double value);

// "s" and "c": the text, cut to the precision (when `cut`), padded with blanks
// to the width.
void AppendPadded(std::string& out, const ConversionSpec& spec, std::string_view text, bool cut = true);

}  // namespace kvx
