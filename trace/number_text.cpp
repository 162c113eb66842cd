#include "trace/number_text.h"

#include <charconv>
#include <cstdint>

namespace kvx {
namespace {

// Values from here to the top are scaled by the loop below; others go to the
// standard conversion.
constexpr double kSmallest = 1e-290;
constexpr double kLargest = 1e290;

char* PutDigits(char* at, std::uint32_t value, int count)
{
    for (int i = count - 1; i >= 0; --i) {
        at[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    return at + count;
}

}  // namespace

char* PutScientific6(char* at, double value)
{
    if (!(value >= kSmallest && value <= kLargest)) {
        return std::to_chars(at, at + kScientific6Size, value, std::chars_format::scientific, 6).ptr;
    }
    // value = mantissa * 10^exponent with 1 <= mantissa < 10.
    int exponent = 0;
    double mantissa = value;
    for (; mantissa >= 1e8; mantissa /= 1e8) {
        exponent += 8;
    }
    for (; mantissa >= 10; mantissa /= 10) {
        ++exponent;
    }
    for (; mantissa < 1e-8; mantissa *= 1e8) {
        exponent -= 8;
    }
    for (; mantissa < 1; mantissa *= 10) {
        --exponent;
    }
    auto digits = static_cast<std::uint32_t>(mantissa * 1e6 + 0.5);  // positive: half rounds up
    if (digits >= 10000000) {                                        // rounded up to the next power of ten
        digits /= 10;
        ++exponent;
    }
    at = PutDigits(at, digits / 1000000, 1);
    *at++ = '.';
    at = PutDigits(at, digits % 1000000, 6);
    *at++ = 'e';
    *at++ = exponent < 0 ? '-' : '+';
    const auto magnitude = static_cast<std::uint32_t>(exponent < 0 ? -exponent : exponent);
    return PutDigits(at, magnitude, magnitude >= 100 ? 3 : 2);
}

}  // namespace kvx
