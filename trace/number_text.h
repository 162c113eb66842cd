// Numbers as the trace writes them, formatted without the general-purpose
// conversions where a record needs speed.
#pragma once

#include <cstddef>

namespace kvx {

// The most characters that PutScientific6 writes.
constexpr size_t kScientific6Size = 32;

// Writes `value` as printf's "%.6e" does ("1.250000e-05"): one digit, the
// point, six digits, "e", the exponent's sign and at least two digits.
// Positive normal values are rounded to seven significant digits within a
// unit of the last digit of the exact result; zero, negative and other values
// are given to the standard conversion. Returns the end of the text.
char* PutScientific6(char* at, double value);

}  // namespace kvx
