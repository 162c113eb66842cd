#include "io/number_readers.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <limits>
#include <type_traits>

#include "interfaces/error_reporter.h"
#include "platform/owners.h"

namespace kvx {

namespace {

constexpr double kFloatMax = 3.4028234663852886e38;
constexpr double kFloatMinNormal = 1.1754943508222875e-38;
constexpr double kDoubleMinNormal = 2.2250738585072014e-308;

// The leading integer of a text: an optional sign, for radix 16 an optional
// "0x" before a hexadecimal digit, then the digits of the radix.
struct IntegerText {
    bool negative = false;
    std::uint64_t magnitude = 0;
    bool overflow = false;
};

bool ScanInteger(std::string_view s, int radix, IntegerText& out)
{
    size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        out.negative = s[i] == '-';
        ++i;
    }
    if (radix == 16 && i + 2 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X') &&
        IsRadixDigit(s[i + 2], 16)) {
        i += 2;
    }
    const size_t first = i;
    constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
    for (; i < s.size() && IsRadixDigit(s[i], radix); ++i) {
        const auto digit = static_cast<std::uint64_t>(HexDigitValue(s[i]));
        const auto r = static_cast<std::uint64_t>(radix);
        if (out.magnitude > (kMax - digit) / r) {
            out.overflow = true;
        } else {
            out.magnitude = out.magnitude * r + digit;
        }
    }
    return i > first;
}

// Whether a decimal text that does not fit a double is too small rather than
// too large: the decimal exponent of its first significant digit is negative.
bool IsUnderflow(std::string_view s)
{
    size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    long long integerDigits = 0;
    long long fractionDigits = 0;
    long long firstInteger = -1;   // index of the first non-zero integer digit
    long long firstFraction = -1;  // 1-based place of the first non-zero fraction digit
    bool fraction = false;
    for (; i < s.size() && (IsDecimalDigit(s[i]) || (s[i] == '.' && !fraction)); ++i) {
        if (s[i] == '.') {
            fraction = true;
        } else if (fraction) {
            ++fractionDigits;
            if (s[i] != '0' && firstFraction < 0) {
                firstFraction = fractionDigits;
            }
        } else {
            if (s[i] != '0' && firstInteger < 0) {
                firstInteger = integerDigits;
            }
            ++integerDigits;
        }
    }
    if (firstInteger < 0 && firstFraction < 0) {
        return true;  // all zeros
    }
    long long exponent = firstInteger >= 0 ? integerDigits - 1 - firstInteger : -firstFraction;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        const bool negative = i < s.size() && s[i] == '-';
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            ++i;
        }
        long long value = 0;
        for (; i < s.size() && IsDecimalDigit(s[i]); ++i) {
            value = std::min<long long>(value * 10 + (s[i] - '0'), 1LL << 40);
        }
        exponent += negative ? -value : value;
    }
    return exponent < 0;
}

HRESULT ConvertDecimalDouble(std::string_view text, double* result)
{
    std::string_view t = text;
    if (!t.empty() && t.front() == '+') {
        t.remove_prefix(1);
        if (!t.empty() && (t.front() == '+' || t.front() == '-')) {
            return E_UNEXPECTED;
        }
    }
    double value = 0;
    const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), value, std::chars_format::general);
    if (ec == std::errc::result_out_of_range) {
        if (!IsUnderflow(t)) {
            return E_UNEXPECTED;
        }
        value = (!t.empty() && t.front() == '-') ? -0.0 : 0.0;
    } else if (ec != std::errc() || std::isinf(value)) {
        return E_UNEXPECTED;
    }
    *result = value;
    return S_OK;
}

// A double in a radix other than 10 is read as a 32-bit integer; the two
// values at the ends of its range count as overflows.
HRESULT ConvertRadixDouble(std::string_view text, int radix, double* result)
{
    IntegerText number;
    if (!ScanInteger(text, radix, number) || number.overflow) {
        return E_UNEXPECTED;
    }
    const long long limit = 2147483647LL;
    if (number.magnitude >= static_cast<std::uint64_t>(limit) + (number.negative ? 1 : 0)) {
        return E_UNEXPECTED;
    }
    const auto magnitude = static_cast<long long>(number.magnitude);
    *result = static_cast<double>(number.negative ? -magnitude : magnitude);
    return S_OK;
}

HRESULT ConvertDouble(std::string_view text, int radix, double* result)
{
    return radix == 10 ? ConvertDecimalDouble(text, result) : ConvertRadixDouble(text, radix, result);
}

// An integer of `bits` bits. Decimal texts go through the 64-bit conversion,
// whose two end values count as overflows, then the range of T. Texts in
// another radix that fit the bit width are read as two's-complement values.
template <class T>
HRESULT ConvertInteger(std::string_view text, int radix, T* result)
{
    constexpr int bits = std::numeric_limits<T>::digits + (std::is_signed_v<T> ? 1 : 0);
    constexpr auto lowest = static_cast<long long>(std::numeric_limits<T>::lowest());
    constexpr auto highest = static_cast<long long>(std::numeric_limits<T>::max());
    IntegerText number;
    if (!ScanInteger(text, radix, number) || number.overflow) {
        return E_UNEXPECTED;
    }
    constexpr std::uint64_t kSignBit = 1ULL << 63;
    long long value = 0;
    if (radix == 10) {
        // The 64-bit conversion; its two end values count as overflows.
        if (number.magnitude >= (number.negative ? kSignBit : kSignBit - 1)) {
            return E_UNEXPECTED;
        }
        value = number.negative ? -static_cast<long long>(number.magnitude) : static_cast<long long>(number.magnitude);
    } else if (number.negative) {
        if (number.magnitude > kSignBit) {
            return E_UNEXPECTED;
        }
        value = static_cast<long long>(0 - number.magnitude);
    } else if (bits < 32 && number.magnitude >= (1ULL << (bits % 32)) && number.magnitude <= 0xFFFFFFFFu) {
        // Wider than the destination: the writers give negative 8- and 16-bit
        // values the 32 bits of their two's complement, so such a text stands
        // for its sign-extended value, which the range check below holds to
        // the destination.
        value = static_cast<std::int32_t>(static_cast<std::uint32_t>(number.magnitude));
    } else {
        const std::uint64_t span = bits == 64 ? 0 : (1ULL << (bits % 64));  // 2^bits; 0 stands for 2^64
        if (bits < 64 && number.magnitude >= span) {
            return E_UNEXPECTED;
        }
        std::uint64_t bitsValue = number.magnitude;
        if (std::is_signed_v<T> && (bitsValue >> (bits - 1)) != 0) {
            bitsValue -= span;  // the two's-complement value, modulo 2^64
        }
        value = static_cast<long long>(bitsValue);
    }
    if (value < lowest || value > highest) {
        return E_UNEXPECTED;
    }
    *result = static_cast<T>(value);
    return S_OK;
}

// Decimal number states: 0 nothing yet, 1 integer digits, 2 after the point,
// 3 after the exponent letter, 4 in the exponent.
constexpr int kReject = -1;
constexpr int kDrop = -2;

// The next state: an optional sign, digits, an optional point with more
// digits, an optional exponent letter with an optional sign and digits;
// white space is dropped before the number only. Branches rather than a
// table: the states of a number are well predicted, and a table lookup
// would chain each character's state to the last one's load.
constexpr int NextDecimalState(int state, char c)
{
    if (IsDecimalDigit(c)) {
        return state <= 1 ? 1 : (state == 2 ? 2 : 4);
    }
    switch (c) {
    case '+':
    case '-':
        return state == 0 ? 1 : (state == 3 ? 4 : kReject);
    case '.':
        return state <= 1 ? 2 : kReject;
    case 'e':
    case 'E':
        return (state == 1 || state == 2) ? 3 : kReject;
    default:
        return (state == 0 && IsSpaceChar(c)) ? kDrop : kReject;
    }
}

// Whether a double fits a float: zero and the magnitudes up to the smallest
// normal double become zero or a denormal float.
bool FitsFloat(double value)
{
    const double magnitude = std::fabs(value);
    return !(magnitude > kFloatMax || (magnitude > kDoubleMinNormal && magnitude < kFloatMinNormal));
}

// A real that lies whole in the bytes at hand, followed there by a character
// that cannot continue it, is converted where it lies: the characters the
// decimal reader would accept are exactly those the conversion takes. False
// (nothing taken) in every other case, which the character-wise reader
// handles.
template <class T>
bool ReadRealAtHand(ReadInput& buffer, T* result)
{
    const std::string_view bytes = buffer.InlineBytes();
    size_t at = 0;
    while (at < bytes.size() && IsSpaceChar(bytes[at])) {
        ++at;
    }
    const bool plus = at < bytes.size() && bytes[at] == '+';
    const size_t first = plus ? at + 1 : at;
    const size_t lead = first < bytes.size() && bytes[first] == '-' && !plus ? first + 1 : first;
    if (lead >= bytes.size() || !(IsDecimalDigit(bytes[lead]) || bytes[lead] == '.')) {
        return false;  // no number, or one the conversion would read otherwise ("inf", "+-1")
    }
    double value = 0;
    const auto [end, ec] =
        std::from_chars(bytes.data() + first, bytes.data() + bytes.size(), value, std::chars_format::general);
    const auto stop = static_cast<size_t>(end - bytes.data());
    const auto couldContinue = [](char c) {
        return IsDecimalDigit(c) || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
    };
    if (ec != std::errc() || stop >= bytes.size() || couldContinue(bytes[stop])) {
        return false;
    }
    if constexpr (std::is_same_v<T, float>) {
        if (!FitsFloat(value)) {
            return false;
        }
    }
    buffer.TakeInline(stop);
    *result = static_cast<T>(value);
    return true;
}

template <class T>
HRESULT ReadDecimalText(ReadInput& buffer, LONG width, T* result, NumberText& text)
{
    if constexpr (std::is_floating_point_v<T>) {
        if (width == -1 && ReadRealAtHand(buffer, result)) {
            return S_IO_MORE_DATA;
        }
    }
    text.Clear();
    std::string_view direct;  // a number that lies whole in the bytes at hand
    int state = 0;
    LONG taken = 0;
    HRESULT status = S_IO_MORE_DATA;
    bool rejected = false;
    while (status == S_IO_MORE_DATA && taken != width) {
        // The bytes at hand first, without a read for each; a rejected one
        // is simply not taken.
        const std::string_view bytes = buffer.InlineBytes();
        if (!bytes.empty()) {
            const bool fresh = taken == 0;
            size_t first = bytes.size();
            size_t at = 0;
            for (; at < bytes.size() && taken != width; ++at) {
                const int next = NextDecimalState(state, bytes[at]);
                if (next == kReject) {
                    break;
                }
                if (next != kDrop) {
                    first = std::min(first, at);
                    ++taken;
                    state = next;
                }
            }
            const bool complete = at < bytes.size() || taken == width;
            const std::string_view accepted = first < at ? bytes.substr(first, at - first) : std::string_view();
            if (complete && fresh) {
                direct = accepted;
            } else {
                for (char c : accepted) {
                    text.Append(c);
                }
            }
            buffer.TakeInline(at);
            if (complete) {
                break;
            }
            continue;
        }
        char c = 0;
        bool delivered = false;
        status = buffer.Next(c, delivered);
        if (FAILED(status)) {
            return status;
        }
        if (!delivered) {
            break;
        }
        const int next = NextDecimalState(state, c);
        if (next == kDrop) {
            continue;
        }
        if (next == kReject) {
            rejected = true;
            break;
        }
        text.Append(c);
        ++taken;
        state = next;
    }
    T value{};
    // Converted before the give-back: a direct view lies in the buffer.
    const HRESULT converted = ConvertNumberText(direct.empty() ? text.View() : direct, &value, 10);
    if (rejected) {
        KVX_RETURN_IF_FAILED(GiveBack(buffer, status));
    }
    KVX_RETURN_IF_FAILED(converted);
    *result = value;
    return status;
}

// A number in the form an '@' letter names: decimal for '1', '2' and '3',
// else "#", the letter itself and the digits of its radix (not limited by
// the width).
template <class T>
HRESULT ReadRadixNumber(ReadInput& buffer, char letter, LONG width, T* result, NumberText& text)
{
    const int radix = RadixFromFormatLetter(letter);
    if (radix == 0) {
        return E_UNEXPECTED;
    }
    if (radix == 10) {
        return ReadDecimalText(buffer, width, result, text);
    }
    char c = 0;
    bool delivered = false;
    HRESULT status = ReadNonBlank(buffer, c, &delivered);
    KVX_RETURN_IF_FAILED(status);
    if (!delivered || c != '#' || status != S_IO_MORE_DATA) {
        return E_UNEXPECTED;
    }
    status = buffer.Next(c, delivered);
    KVX_RETURN_IF_FAILED(status);
    if (!delivered || c != letter) {
        return E_UNEXPECTED;
    }
    text.Clear();
    while (status == S_IO_MORE_DATA) {
        status = buffer.Next(c, delivered);
        KVX_RETURN_IF_FAILED(status);
        if (!delivered) {
            break;
        }
        if (!IsRadixDigit(c, radix)) {
            KVX_RETURN_IF_FAILED(GiveBack(buffer, status));
            break;
        }
        text.Append(c);
    }
    T value{};
    KVX_RETURN_IF_FAILED(ConvertNumberText(text.View(), &value, radix));
    *result = value;
    return status;
}

// The letter after an '@' past the item's first character; 0 when none.
char RadixLetterOf(std::string_view item)
{
    // Items are a few characters long: a plain loop beats a library search.
    for (size_t at = 1; at < item.size(); ++at) {
        if (item[at] == '@') {
            return at + 1 < item.size() ? item[at + 1] : '?';
        }
    }
    return '\0';
}

template <class T>
HRESULT ReadAndStore(ReadItemCall& call, const ReadItemModifiers& modifiers)
{
    NumberText text;
    T value{};
    HRESULT status = S_OK;
    if constexpr (std::is_floating_point_v<T>) {
        status = ReadDecimalNumber(call.buffer, call.item, modifiers.width, &value, text);
    } else {
        status = ReadInteger(call.buffer, call.item, modifiers.width, &value, text);
    }
    if (FAILED(status) || modifiers.suppress) {
        return status;
    }
    const HRESULT stored = StoreReadValue(value, call.args);
    return FAILED(stored) ? stored : status;
}

template <class T>
HRESULT ReportRange(IErrorReporter& reporter, double x, const char* destination)
{
    char text[160];
    std::snprintf(text, sizeof text, "Overflow or underflow reading value of '%e' into %s.", x, destination);
    return reporter.ReportIoError(ToWide(text));
}

}  // namespace

int RadixFromFormatLetter(char letter)
{
    switch (letter) {
    case '1':
    case '2':
    case '3':
        return 10;
    case 'B':
        return 2;
    case 'H':
        return 16;
    case 'Q':
        return 8;
    default:
        return 0;
    }
}

bool IsRadixDigit(char c, int radix)
{
    switch (radix) {
    case 2:
        return c == '0' || c == '1';
    case 8:
        return c >= '0' && c <= '7';
    case 10:
        return IsDecimalDigit(c);
    case 16:
        return HexDigitValue(c) >= 0;
    default:
        return false;
    }
}

template <class T>
HRESULT ConvertNumberText(std::string_view text, T* result, int radix)
{
    if (!result) {
        return E_POINTER;
    }
    if constexpr (std::is_same_v<T, double>) {
        return ConvertDouble(text, radix, result);
    } else if constexpr (std::is_same_v<T, float>) {
        double value = 0;
        KVX_RETURN_IF_FAILED(ConvertDouble(text, radix, &value));
        if (!FitsFloat(value)) {
            return E_UNEXPECTED;
        }
        *result = static_cast<float>(value);
        return S_OK;
    } else {
        return ConvertInteger(text, radix, result);
    }
}

template <class T>
HRESULT ReadInteger(ReadInput& buffer, std::string_view item, LONG width, T* result, NumberText& text)
{
    if (const char letter = RadixLetterOf(item)) {
        return ReadRadixNumber(buffer, letter, width, result, text);
    }
    const char conversion = item.empty() ? 'd' : item.back();
    const int radix = (conversion == 'x' || conversion == 'X') ? 16
                                                               : ((conversion == 'o' || conversion == 'O') ? 8 : 10);
    text.Clear();
    char c = 0;
    bool delivered = false;
    HRESULT status = ReadNonBlank(buffer, c, &delivered);
    KVX_RETURN_IF_FAILED(status);
    if (!delivered) {
        return E_UNEXPECTED;
    }
    text.Append(c);
    LONG taken = 1;
    const auto next = [&] { return status = buffer.Next(c, delivered); };
    if (c == '+' || c == '-') {
        // A lone sign at the end of the message is no number.
        if (width == 1 || status != S_IO_MORE_DATA) {
            return E_UNEXPECTED;
        }
        KVX_RETURN_IF_FAILED(next());
        if (!delivered || !IsRadixDigit(c, radix)) {
            return E_UNEXPECTED;
        }
        text.Append(c);
        taken = 2;
    }
    if (radix == 16 && c == '0' && status == S_IO_MORE_DATA && taken != width) {
        KVX_RETURN_IF_FAILED(next());
        if (delivered) {
            text.Append(c);
            ++taken;
            if (c == 'x') {
                if (taken == width || status != S_IO_MORE_DATA) {
                    return E_UNEXPECTED;
                }
                KVX_RETURN_IF_FAILED(next());
                if (!delivered || !IsRadixDigit(c, 16)) {
                    return E_UNEXPECTED;
                }
                text.Append(c);
                ++taken;
            }
        }
    }
    while (status == S_IO_MORE_DATA && taken != width && IsRadixDigit(c, radix)) {
        KVX_RETURN_IF_FAILED(next());
        if (!delivered) {
            break;
        }
        if (IsRadixDigit(c, radix)) {
            text.Append(c);
            ++taken;
        }
    }
    if (delivered && !IsRadixDigit(c, radix)) {
        KVX_RETURN_IF_FAILED(GiveBack(buffer, status));
    }
    T value{};
    KVX_RETURN_IF_FAILED(ConvertNumberText(text.View(), &value, radix));
    *result = value;
    return status;
}

template <class T>
HRESULT ReadDecimalNumber(ReadInput& buffer, std::string_view item, LONG width, T* result, NumberText& text)
{
    if (const char letter = RadixLetterOf(item)) {
        return ReadRadixNumber(buffer, letter, width, result, text);
    }
    return ReadDecimalText(buffer, width, result, text);
}

HRESULT ReadTypedNumber(ReadInput& buffer, double* result, NumberText& text)
{
    constexpr LONG kWidth = 100;
    return ReadDecimalText(buffer, kWidth, result, text);
}

template <class T>
HRESULT CheckReadRange(IErrorReporter& reporter, double x)
{
    if constexpr (std::is_same_v<T, float>) {
        const double magnitude = std::fabs(x);
        if (magnitude > kFloatMax || (magnitude > kDoubleMinNormal && magnitude < kFloatMinNormal)) {
            return ReportRange<T>(reporter, x, "a single-precision float");
        }
        return S_OK;
    } else {
        constexpr auto lowest = static_cast<double>(std::numeric_limits<T>::lowest());
        constexpr auto highest = static_cast<double>(std::numeric_limits<T>::max());
        if (std::isnan(x) || x > highest || x < lowest) {
            const char* name = std::is_same_v<T, LONG> ? "a long" : (std::is_same_v<T, SHORT> ? "a short" : "a BYTE");
            return ReportRange<T>(reporter, x, name);
        }
        return S_OK;
    }
}

#define KVX_NUMBER_READERS(T) \
    template HRESULT ReadInteger<T>(ReadInput&, std::string_view, LONG, T*, NumberText&); \
    template HRESULT ReadDecimalNumber<T>(ReadInput&, std::string_view, LONG, T*, NumberText&); \
    template HRESULT ConvertNumberText<T>(std::string_view, T*, int);
KVX_NUMBER_READERS(BYTE)
KVX_NUMBER_READERS(SHORT)
KVX_NUMBER_READERS(LONG)
KVX_NUMBER_READERS(LONGLONG)
#undef KVX_NUMBER_READERS
template HRESULT ReadDecimalNumber<float>(ReadInput&, std::string_view, LONG, float*, NumberText&);
template HRESULT ReadDecimalNumber<double>(ReadInput&, std::string_view, LONG, double*, NumberText&);
template HRESULT ConvertNumberText<float>(std::string_view, float*, int);
template HRESULT ConvertNumberText<double>(std::string_view, double*, int);
template HRESULT CheckReadRange<float>(IErrorReporter&, double);
template HRESULT CheckReadRange<LONG>(IErrorReporter&, double);
template HRESULT CheckReadRange<SHORT>(IErrorReporter&, double);
template HRESULT CheckReadRange<BYTE>(IErrorReporter&, double);

HRESULT ReadIntegerItem(ReadItemCall& call)
{
    ReadItemModifiers modifiers;
    KVX_RETURN_IF_FAILED(ParseReadItemModifiers(call.item, call.args, modifiers));
    const char size = call.item.size() >= 2 ? call.item[call.item.size() - 2] : '\0';
    switch (size) {
    case 'b':
        return ReadAndStore<BYTE>(call, modifiers);
    case 'h':
        return ReadAndStore<SHORT>(call, modifiers);
    case 'I':
        return ReadAndStore<LONGLONG>(call, modifiers);
    default:
        return ReadAndStore<LONG>(call, modifiers);
    }
}

HRESULT ReadRealItem(ReadItemCall& call)
{
    ReadItemModifiers modifiers;
    KVX_RETURN_IF_FAILED(ParseReadItemModifiers(call.item, call.args, modifiers));
    const char size = call.item.size() >= 2 ? call.item[call.item.size() - 2] : '\0';
    return (size == 'l' || size == 'L') ? ReadAndStore<double>(call, modifiers) : ReadAndStore<float>(call, modifiers);
}

}  // namespace kvx
