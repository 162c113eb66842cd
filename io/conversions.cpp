/*
 * Parses the text of one printf-style item into a ConversionSpec and appends values to a caller's
 * string as that spec asks. Callers parse first, then pass the spec to an append function; the
 * functions share no state beyond these arguments and keep what the string already holds. Integers
 * and reals take the same path: the sign is split from the magnitude, std::to_chars makes the
 * digits without regard to locale, and AppendNumber joins sign, padding and digits. The typed
 * writes take no spec: integers go straight to decimal digits, while reals are formatted, read
 * back and rewritten if the value changed.
 */
#include "io/conversions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

namespace kvx {

namespace {

constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A decimal number at `pos` (all its digits are passed over); false when it
// does not fit in 32 bits.
bool ParseNumber(std::string_view text, size_t& pos, LONG& value)
{
    // Holding n at kMax + 1 keeps the multiplication inside 64 bits while the loop still consumes
    // every digit. For "99999999999" n stops at 2147483648, so value becomes 2147483647 and the
    // result is false. With no digit at pos, value is 0 and the result is true.
    constexpr int64_t kMax = std::numeric_limits<LONG>::max();
    int64_t n = 0;
    while (pos < text.size() && IsDigit(text[pos])) {
        n = std::min(n * 10 + (text[pos++] - '0'), kMax + 1);
    }
    value = static_cast<LONG>(std::min(n, kMax));
    return n <= kMax;
}

void SkipBlanks(std::string_view text, size_t& pos)
{
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t')) {
        ++pos;
    }
}

// Appends sign, zero padding and digits (or blanks around them) to the width.
void AppendNumber(std::string& out, const ConversionSpec& spec, std::string_view sign, std::string_view digits,
                  bool zeroPadding)
{
    // The sign counts towards the width. With width 8 and zero padding, "-" and "3.142" make 6
    // characters, so two zeros go between them: "-003.142". The left flag overrides zero padding,
    // because zeros on the right would change the number.
    const size_t length = sign.size() + digits.size();
    const size_t width = spec.width > 0 ? static_cast<size_t>(spec.width) : 0;
    const size_t pad = width > length ? width - length : 0;
    if (pad && !spec.left && !zeroPadding) {
        out.append(pad, ' ');
    }
    out.append(sign);
    if (pad && !spec.left && zeroPadding) {
        out.append(pad, '0');
    }
    out.append(digits);
    if (pad && spec.left) {
        out.append(pad, ' ');
    }
}

void AppendIntegerDigits(std::string& out, const ConversionSpec& spec, std::string_view sign, uint64_t magnitude)
{
    int base = 10;
    if (spec.conversion == 'o') {
        base = 8;
    } else if (spec.conversion == 'x' || spec.conversion == 'X') {
        base = 16;
    }
    // The longest case is a 64-bit value in octal, which needs 22 digits.
    char raw[64];
    size_t n = 0;
    if (!(magnitude == 0 && spec.precision == 0)) {  // precision 0 writes no digit for 0
        n = static_cast<size_t>(std::to_chars(raw, raw + sizeof raw, magnitude, base).ptr - raw);
    }
    // std::to_chars writes hexadecimal letters in lower case only.
    if (spec.conversion == 'X') {
        for (size_t i = 0; i < n; ++i) {
            if (raw[i] >= 'a' && raw[i] <= 'f') {
                raw[i] = static_cast<char>(raw[i] - 'a' + 'A');
            }
        }
    }
    const std::string_view digits(raw, n);
    // For integers the precision is a minimum digit count, applied before the width. With width 8
    // and precision 5, -42 becomes "00042", then "-00042" with two blanks in front.
    if (spec.precision > 0 && static_cast<size_t>(spec.precision) > n) {
        std::string padded(static_cast<size_t>(spec.precision) - n, '0');
        padded.append(digits);
        AppendNumber(out, spec, sign, padded, false);
        return;
    }
    // A precision switches the zero padding off, as in ISO C.
    AppendNumber(out, spec, sign, digits, spec.zero && spec.precision < 0);
}

std::string_view SignOf(const ConversionSpec& spec, bool negative)
{
    // A minus sign comes first, then the plus flag, which wins over the blank flag when both are
    // set.
    if (negative) {
        return "-";
    }
    if (spec.plus) {
        return "+";
    }
    return spec.space ? " " : "";
}

// Widens the exponent of a to_chars result in [first, last) to three digits
// ("e+03" becomes "e+003"); the room behind `last` must hold two more
// characters. Returns the new end.
char* WidenExponent(char* first, char* last)
{
    char* e = std::find(first, last, 'e');
    // Fixed text has no 'e', so find returns last and the text stays as it is.
    if (last - e < 2) {
        return last;
    }
    char* digits = e + 2;
    const ptrdiff_t missing = 3 - (last - digits);
    if (missing <= 0) {
        return last;
    }
    // The ranges overlap, so the digits move right starting from the last one; the gap is then
    // filled with zeros.
    std::copy_backward(digits, last, last + missing);
    std::fill(digits, digits + missing, '0');
    return last + missing;
}

}  // namespace

HRESULT ParseConversionSpec(std::string_view itemText, ConversionSpec& spec)
{
    spec = ConversionSpec();
    // The leading "%" is optional.
    size_t pos = itemText.empty() || itemText[0] != '%' ? 0 : 1;
    // Zeros are flags only until the first other digit, so "%-08.3lf" gives left, zero, width 8,
    // precision 3 and conversion 'f'.
    for (; pos < itemText.size(); ++pos) {
        const char c = itemText[pos];
        if (c == '-') {
            spec.left = true;
        } else if (c == '+') {
            spec.plus = true;
        } else if (c == ' ') {
            spec.space = true;
        } else if (c == '0') {
            spec.zero = true;
        } else if (c != '\t') {
            break;
        }
    }
    if (pos < itemText.size() && IsDigit(itemText[pos]) && !ParseNumber(itemText, pos, spec.width)) {
        return E_INVALIDARG;
    }
    SkipBlanks(itemText, pos);
    if (pos < itemText.size() && itemText[pos] == '.') {
        ++pos;
        const bool negative = pos < itemText.size() && itemText[pos] == '-';
        if (negative) {
            ++pos;
        }
        // A "." without digits leaves this at 0, which differs from no precision (-1).
        LONG precision = 0;
        // ParseNumber must run first, even for a negative precision, so that pos moves past the
        // digits.
        if (!ParseNumber(itemText, pos, precision) && !negative) {
            return E_INVALIDARG;
        }
        spec.precision = negative ? -1 : precision;  // a negative precision is none, however large
        SkipBlanks(itemText, pos);
    }
    if (!itemText.empty()) {
        spec.conversion = itemText.back();
    }
    return S_OK;
}

void AppendSignedInteger(std::string& out, const ConversionSpec& spec, int64_t value)
{
    const bool negative = value < 0;
    // Negating in unsigned arithmetic also covers the smallest int64_t, whose magnitude 2^63 has
    // no signed counterpart.
    const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    AppendIntegerDigits(out, spec, SignOf(spec, negative), magnitude);
}

void AppendUnsignedInteger(std::string& out, const ConversionSpec& spec, uint64_t value)
{
    // The empty sign means the plus and blank flags have no effect on unsigned values.
    AppendIntegerDigits(out, spec, "", value);
}

void AppendReal(std::string& out, const ConversionSpec& spec, double value)
{
    const char conversion = spec.conversion;
    const bool upper = conversion == 'E' || conversion == 'G';
    // signbit also catches negative zero, which a comparison with 0 would miss; -0.0 prints as
    // "-0.000000" by default.
    const std::string_view sign = SignOf(spec, std::signbit(value));
    const double magnitude = std::fabs(value);
    if (!std::isfinite(magnitude)) {
        const char* text = std::isnan(magnitude) ? (upper ? "NAN" : "nan") : (upper ? "INF" : "inf");
        AppendNumber(out, spec, sign, text, false);
        return;
    }
    const int precision = spec.precision < 0 ? 6 : spec.precision;
    std::chars_format format = std::chars_format::fixed;
    if (conversion == 'e' || conversion == 'E') {
        format = std::chars_format::scientific;
    } else if (conversion == 'g' || conversion == 'G') {
        format = std::chars_format::general;
    }
    // Room for the integer digits of a fixed text, the precision's digits,
    // point, exponent and its widening.
    const size_t room = static_cast<size_t>(precision) + 330;
    // The stack buffer serves precisions up to 182 (182 + 330 = 512); larger ones use the string.
    char small[512];
    std::string large;
    char* first = small;
    if (room > sizeof small) {
        large.resize(room);
        first = large.data();
    }
    // As in C, "g" counts significant digits and treats a precision of 0 as 1.
    const int digitsPrecision = format == std::chars_format::general && precision == 0 ? 1 : precision;
    // The two characters held back here are the room WidenExponent needs behind its end pointer.
    char* last = std::to_chars(first, first + room - 2, magnitude, format, digitsPrecision).ptr;
    last = WidenExponent(first, last);
    if (upper) {
        std::replace(first, last, 'e', 'E');
    }
    // Unlike for integers, a precision does not switch zero padding off here.
    AppendNumber(out, spec, sign, std::string_view(first, static_cast<size_t>(last - first)), spec.zero);
}

namespace {

template <class Real>
void AppendFaithfulFixed(std::string& out, Real value)
{
    ConversionSpec spec;
    spec.conversion = 'f';
    // The string may already hold earlier output, so both the read-back and the rewrite start from
    // this offset.
    const size_t start = out.size();
    AppendReal(out, spec, static_cast<double>(value));
    // A NaN never equals itself, so it would fail the comparison below; non-finite text is
    // therefore kept as written.
    if (!std::isfinite(value)) {
        return;
    }
    double back = 0;
    std::from_chars(out.data() + start, out.data() + out.size(), back);
    // Narrowing to Real before comparing lets a float keep its short text: 0.1f gives "0.100000",
    // which reads back as the same float though not as the same double.
    if (static_cast<Real>(back) == value) {
        return;
    }
    // The shortest fixed-point text of a double has at most 309 integer
    // digits, or "0." and 340 fraction digits.
    char text[360];
    // Passing value as Real, not widened to double, gives the shortest digits that identify it in
    // its own type. For the double 1e-7, "0.000000" read back as 0, so "0.0000001" replaces it.
    const char* last = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed).ptr;
    out.resize(start);
    out.append(text, static_cast<size_t>(last - text));
}

void AppendDecimal(std::string& out, int64_t value)
{
    char text[24];
    out.append(text, std::to_chars(text, text + sizeof text, value).ptr);
}

}  // namespace

void AppendTypedNumber(std::string& out, BYTE value) { AppendDecimal(out, value); }
void AppendTypedNumber(std::string& out, SHORT value) { AppendDecimal(out, value); }
void AppendTypedNumber(std::string& out, LONG value) { AppendDecimal(out, value); }
void AppendTypedNumber(std::string& out, float value) { AppendFaithfulFixed(out, value); }
void AppendTypedNumber(std::string& out, double value) { AppendFaithfulFixed(out, value); }

void AppendPadded(std::string& out, const ConversionSpec& spec, std::string_view text, bool cut)
{
    // Precision is a maximum length here, and -1 keeps the whole text. Width 6 and precision 3
    // turn "VOLTAGE" into "VOL" after three blanks; the zero flag is ignored.
    if (cut && spec.precision >= 0 && static_cast<size_t>(spec.precision) < text.size()) {
        text = text.substr(0, static_cast<size_t>(spec.precision));
    }
    const size_t width = spec.width > 0 ? static_cast<size_t>(spec.width) : 0;
    const size_t pad = width > text.size() ? width - text.size() : 0;
    if (!spec.left) {
        out.append(pad, ' ');
    }
    out.append(text);
    if (spec.left) {
        out.append(pad, ' ');
    }
}

}  // namespace kvx
