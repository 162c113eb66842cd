// The IEEE 488.2 number forms of integer and real write items: "@1" NR1
// (decimal integer), "@2" NR2 (fixed point), "@3" NR3 (exponential), "@H"
// hexadecimal "#H" data, "@Q" octal "#Q" data and "@B" binary "#B" data. The
// form stands between the flags and the width ("%-@H8x").
//
// Integer values are used as they are. A real is rounded to the nearest
// integer, halves upwards, for "@1", "@H", "@Q" and "@B"; "@2" and "@3" use
// every value as a double. "@H", "@Q" and "@B" write a negative value as its
// two's complement: 32 bits for 8-, 16- and 32-bit values and for reals, 64
// for 64-bit values (and for reals whose rounded value needs more than 32
// bits). A real without a rounded 64-bit value (NaN, infinite, out of range)
// has no integer form: E_INVALIDARG.
#pragma once

#include <string>
#include <string_view>

#include "platform/types.h"

namespace kvx {

// A value of an item, as its size letter picks it.
struct ItemNumber {
    enum Kind { Integer32, Integer64, Real };
    Kind kind = Integer32;
    LONGLONG integer = 0;  // Integer32 (8-, 16- and 32-bit values) and Integer64
    double real = 0;       // Real (floats are widened)

    static ItemNumber Of(BYTE v) { return {Integer32, v, 0}; }
    static ItemNumber Of(SHORT v) { return {Integer32, v, 0}; }
    static ItemNumber Of(LONG v) { return {Integer32, v, 0}; }
    static ItemNumber Of(LONGLONG v) { return {Integer64, v, 0}; }
    static ItemNumber Of(float v) { return {Real, 0, v}; }
    static ItemNumber Of(double v) { return {Real, 0, v}; }
};

// Appends the value in the number form whose "@" stands at `at` of the
// prepared item text (every "*" replaced by its argument). The form and its
// letter, and any size letter, leave the conversion; the rest of the flags,
// the width and the precision apply as in a printf conversion. "@H" and "@Q"
// put their prefix inside the field: it takes the place of up to two
// characters of padding, so a field keeps its width when its padding has two
// characters or more ("%0@H8x" of 255 is "#H0000FF").
HRESULT FormatIeeeNumber(std::string_view itemText, size_t at, const ItemNumber& value, std::string& text);

// Appends the "@B" form: "#B" and the binary digits (at least the precision's
// number of them), padded to the width with blanks in front, with blanks
// behind ("-"), or with zeros after "#B" ("0" without a precision).
HRESULT FormatBinaryNumber(std::string_view itemText, const ItemNumber& value, std::string& text);

}  // namespace kvx
