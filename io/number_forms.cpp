/*
 * Turns a write item's value into IEEE 488.2 text and appends it to the caller's string. The form
 * letter is cut out of the item text so that the remainder parses as an ordinary conversion, and
 * the value is then reduced to a rounded integer or a double. Decimal and real forms go straight
 * to the shared append helpers. Hexadecimal and octal fields are built apart and get their prefix
 * afterwards, while binary does its own digits and padding.
 */
#include "io/number_forms.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "io/conversions.h"

namespace kvx {

namespace {

// The integer that "@1", "@H", "@Q" and "@B" write, and the width in bits of
// its two's complement.
HRESULT IntegerOf(const ItemNumber& value, int64_t& integer, int& bits)
{
    if (value.kind != ItemNumber::Real) {
        integer = value.integer;
        bits = value.kind == ItemNumber::Integer64 ? 64 : 32;
        return S_OK;
    }
    const double rounded = std::floor(value.real + 0.5);  // halves upwards: -2.5 gives -2
    constexpr double kTwoTo63 = 9223372036854775808.0;
    // Written as a negated range test so that NaN, which fails both comparisons, is rejected too.
    // The upper bound is exclusive because 2^63 itself does not fit int64_t.
    if (!(rounded >= -kTwoTo63 && rounded < kTwoTo63)) {
        return E_INVALIDARG;  // NaN, infinite or beyond 64 bits
    }
    integer = static_cast<int64_t>(rounded);
    // The signed range decides: -1.0 gets 32 bits, but 3000000000.0 gets 64.
    const bool fits32 = integer >= std::numeric_limits<int32_t>::min() &&
                        integer <= std::numeric_limits<int32_t>::max();
    bits = fits32 ? 32 : 64;
    return S_OK;
}

uint64_t TwosComplement(int64_t integer, int bits)
{
    // Passing through uint32_t stops the sign extension: -1 gives FFFFFFFF at 32 bits, not sixteen
    // F digits.
    return bits == 32 ? static_cast<uint32_t>(static_cast<int32_t>(integer)) : static_cast<uint64_t>(integer);
}

double RealOf(const ItemNumber& value)
{
    // Integers beyond 2^53 can lose their low digits here: 9007199254740993 becomes
    // 9007199254740992.
    return value.kind == ItemNumber::Real ? value.real : static_cast<double>(value.integer);
}

// The conversion fields of an item text without its number form.
HRESULT SpecWithoutForm(std::string_view itemText, size_t at, ConversionSpec& spec)
{
    std::string rest(itemText);
    // "%-@H8x" becomes "%-8x"; a position past the end leaves the text whole.
    if (at < rest.size()) {
        rest.erase(at, 2);
    }
    return ParseConversionSpec(rest, spec);
}

// Puts "#H" or "#Q" into the field T: in place of up to two characters of
// its padding.
void AppendWithPrefix(std::string& out, const ConversionSpec& spec, std::string_view prefix, std::string_view t)
{
    if (spec.left) {
        size_t drop = 0;
        while (drop < 2 && drop < t.size() && t[t.size() - 1 - drop] == ' ') {
            ++drop;
        }
        out.append(prefix);
        out.append(t.substr(0, t.size() - drop));
        return;
    }
    if (!t.empty() && t[0] == ' ') {
        // A field of blanks only has no other character to find, so the count is held to its size.
        const size_t blanks = std::min(t.find_first_not_of(' '), t.size());
        const size_t drop = std::min<size_t>(2, blanks);
        out.append(t.substr(drop, blanks - drop));
        out.append(prefix);
        out.append(t.substr(blanks));
        return;
    }
    size_t drop = 0;
    if (!t.empty() && t[0] == '0' && spec.precision >= 0) {
        // Digits the precision asks for are kept: "00FF" with precision 4 loses nothing and
        // becomes "#H00FF".
        while (drop < 2 && t.size() - drop > static_cast<size_t>(spec.precision)) {
            ++drop;
        }
    } else if (!t.empty() && t[0] == '0') {
        // Leading zeros but the last character are padding.
        while (drop < 2 && drop + 1 < t.size() && t[drop] == '0') {
            // The last character stays even if it is 0, so "00" becomes "#H0".
            ++drop;
        }
    }
    out.append(prefix);
    out.append(t.substr(drop));
}

}  // namespace

// Every failure returns before anything is appended, so text is then unchanged.
HRESULT FormatIeeeNumber(std::string_view itemText, size_t at, const ItemNumber& value, std::string& text)
{
    if (at + 1 >= itemText.size() || itemText[at] != '@') {
        return E_INVALIDARG;
    }
    const char form = itemText[at + 1];
    if (form == 'B') {
        return FormatBinaryNumber(itemText, value, text);
    }
    ConversionSpec spec;
    HRESULT hr = SpecWithoutForm(itemText, at, spec);
    if (FAILED(hr)) {
        return hr;
    }
    int64_t integer = 0;
    int bits = 32;
    switch (form) {
    case '1':
        spec.conversion = 'd';
        hr = IntegerOf(value, integer, bits);
        if (SUCCEEDED(hr)) {
            AppendSignedInteger(text, spec, integer);
        }
        return hr;
    case '2':
    case '3':
        spec.conversion = form == '2' ? 'f' : 'E';
        AppendReal(text, spec, RealOf(value));
        return S_OK;
    case 'H':
    case 'Q': {
        spec.conversion = form == 'H' ? 'X' : 'o';
        hr = IntegerOf(value, integer, bits);
        if (FAILED(hr)) {
            return hr;
        }
        // Built apart from text, because the prefix step inspects the first and last characters of
        // this field alone.
        std::string field;
        AppendUnsignedInteger(field, spec, TwosComplement(integer, bits));
        AppendWithPrefix(text, spec, form == 'H' ? "#H" : "#Q", field);
        return S_OK;
    }
    default:
        return E_INVALIDARG;
    }
}

HRESULT FormatBinaryNumber(std::string_view itemText, const ItemNumber& value, std::string& text)
{
    ConversionSpec spec;
    HRESULT hr = SpecWithoutForm(itemText, itemText.find('@', 1), spec);
    int64_t integer = 0;
    int bits = 32;
    if (SUCCEEDED(hr)) {
        hr = IntegerOf(value, integer, bits);
    }
    if (FAILED(hr)) {
        return hr;
    }
    uint64_t u = TwosComplement(integer, bits);
    char digits[64];
    size_t n = 0;
    // Runs at least once, so zero gives "0". Bits come out lowest first, 6 as "011", hence the
    // reversal.
    do {
        digits[n++] = static_cast<char>('0' + (u & 1));
        u >>= 1;
    } while (u != 0);
    std::reverse(digits, digits + n);

    const size_t precision = spec.precision > 0 ? static_cast<size_t>(spec.precision) : 0;
    const size_t zeros = precision > n ? precision - n : 0;
    const size_t length = 2 + zeros + n;
    const size_t width = spec.width > 0 ? static_cast<size_t>(spec.width) : 0;
    const size_t pad = width > length ? width - length : 0;
    // An explicit precision or left alignment turns zero padding off. For 5 in width 8, "0" gives
    // "#B000101", while precision 4 gives two blanks and "#B0101".
    const bool zeroPad = !spec.left && spec.zero && spec.precision < 0;
    if (pad && !spec.left && !zeroPad) {
        text.append(pad, ' ');
    }
    text.append("#B");
    text.append(zeros + (zeroPad ? pad : 0), '0');
    text.append(digits, n);
    if (pad && spec.left) {
        text.append(pad, ' ');
    }
    return S_OK;
}

}  // namespace kvx
