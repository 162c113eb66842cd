// The pieces every reader shares: the token scanner with its options, the
// number conversions in each radix and the range checks of the typed reads.
#include <cmath>
#include <limits>

#include "io/number_readers.h"
#include "io/tests/read_fixture.h"
#include "io/text_readers.h"

namespace kvx::testing::token_scanner_test {
namespace {

// ---- the token scanner ---------------------------------------------------------

struct TokenCase {
    const char* name;
    std::string input;  // one message
    // -1 sets no limit. 0 stores nothing, yet with ScanConsumeToStop it still skips the token.
    LONG maxCount;
    const char* stop;  // "set:<characters>", "pattern:<%1[...]>" or "none"
    unsigned options;
    // Compared with the destination's description, in which a line feed shows as a backslash and
    // an n; hence "ab\\n" with a count of 3.
    const char* stored;
    LONG storedCount;
    // NUL when the message ends before a further character is seen. When the maximum ends the
    // token without consuming, it is the last stored character: 'c' for "abcdef" with 3.
    char stopChar;
    HRESULT status;
    // What a reader after this one would still find, which shows whether the stop character was
    // given back.
    const char* rest;
};

void PrintTo(const TokenCase& c, std::ostream* os) { *os << c.name; }

// Builds the stop test from the short text in a row, so the table can stay a plain array of
// constants.
StopTest StopOf(std::string_view spec)
{
    if (spec.substr(0, 4) == "set:") {
        // Everything after the colon counts, so "set: " is the set that holds one blank.
        return StopTest::Set(spec.substr(4));
    }
    // "none" matches neither prefix and keeps the default test, under which a token runs to its
    // maximum or to the end of the message.
    StopTest test;
    if (spec.substr(0, 8) == "pattern:") {
        // A malformed pattern in the table fails the test here, where the cause is plain, and not
        // later as a strange token.
        EXPECT_TRUE(StopTest::Pattern(spec.substr(8), test));
    }
    return test;
}

// Inside the Convert template further down, the parameter T hides this constant.
constexpr unsigned T = ScanTerminate;

// With a maximum of 3, "abcdef  gh" stores "abc". ScanConsumeToStop then drops "def" and both
// blanks, so 'g' is the stop character and "gh" is left. At a comma it takes the comma too:
// "abcdef,gh" also leaves "gh", but the stop character is ','. Quotes shield stop characters and
// are counted unless dropped: "a b" in quotes gives 5, or 3 with ScanDropQuotes. Under ScanQuotes,
// text outside quotes is passed over without being stored.
const TokenCase kTokens[] = {
    {"SkipBlanks", "  ab cd", -1, "set: ", ScanSkipBlanks | T, "ab", 2, ' ', M, " cd"},
    {"BlanksKeptWithoutSkip", "  ab", -1, "set: ", T, "", 0, ' ', M, "  ab"},
    {"MaximumWithoutConsume", "abcdef", 3, "set: ", T, "abc", 3, 'c', M, "def"},
    {"ConsumeToTheNextWord", "abcdef  gh", 3, "set: ", ScanConsumeToStop | T, "abc", 3, 'g', M, "gh"},
    {"ConsumeToAComma", "abcdef,gh", 3, "set:,", ScanConsumeToStop | T, "abc", 3, ',', M, "gh"},
    {"ConsumeToTheEnd", "abcdef", 3, "none", ScanConsumeToStop | T, "abc", 3, '\0', S_OK, ""},
    {"QuotesKeepTheBlankInside", "\"a b\" c", -1, "set: ", ScanQuotes | T, "\"a b\"", 5, ' ', M, " c"},
    {"QuotesDropped", "\"a b\" c", -1, "set: ", ScanQuotes | ScanDropQuotes | T, "a b", 3, ' ', M, " c"},
    {"UnquotedTextIsNotStored", "abc def", -1, "set: ", ScanQuotes | T, "", 0, ' ', M, " def"},
    {"SingleQuotes", "'x,y',z", -1, "set:,", ScanQuotes | ScanDropQuotes | T, "x,y", 3, ',', M, ",z"},
    {"DoubleQuoteInsideSingle", "'a\"b' c", -1, "set: ", ScanQuotes | ScanDropQuotes | T, "a\"b", 3, ' ', M, " c"},
    {"NoPushBack", "ab,cd", -1, "set:,", ScanNoPushBack | T, "ab", 2, ',', M, "cd"},
    {"KeepStop", "ab\ncd", -1, "set:\n", ScanKeepStop | T, "ab\\n", 3, '\n', M, "cd"},
    {"MaximumZero", "abc", 0, "set: ", T, "", 0, '\0', M, "abc"},
    {"MaximumZeroConsumes", "abc de", 0, "set: ", ScanConsumeToStop | T, "", 0, 'd', M, "de"},
    {"NulEndsASetToken", std::string("ab\0cd", 5), -1, "set:,", T, "ab", 2, '\0', M, ""},
    {"PatternStops", "12ab", -1, "pattern:%1[0-9]", T, "12", 2, 'a', M, "ab"},
    {"NegatedPattern", "ab;c", -1, "pattern:%1[^;,]", T, "ab", 2, ';', M, ";c"},
    {"NulDoesNotEndAPatternToken",
     std::string("1\0"
                 "2x",
                 4),
     -1, "pattern:%1[^x]", T, "1", 3, 'x', M, "x"},
    {"EndOfTheMessage", "abc", -1, "set: ", T, "abc", 3, '\0', S_OK, ""},
    {"StopAtTheEndIsGivenBack", "ab,", -1, "set:,", T, "ab", 2, ',', M, ","},
    {"StopAtTheEndDropped", "ab,", -1, "set:,", ScanNoPushBack | T, "ab", 2, '\0', S_OK, ""},
    {"WithoutStopTest", "a b,c", -1, "none", T, "a b,c", 5, '\0', S_OK, ""},
};

class TokenTest : public ReadEngineTest, public ::testing::WithParamInterface<TokenCase> {};

TEST_P(TokenTest, ScansByItsOptions)
{
    const TokenCase& c = GetParam();
    // S_OK marks the input as a complete message, so reaching its end is a regular end of the
    // token.
    Script({{c.input, S_OK}});
    Destination chars("c");
    // -1 here and 'X' below are values no row expects, so an output that is never written fails
    // the comparison.
    LONG stored = -1;
    char stopChar = 'X';
    ReadInput input(Buffer());
    EXPECT_EQ(c.status, ReadToken(input, c.maxCount, &stored, StopOf(c.stop), c.options, chars.chars, &stopChar));
    EXPECT_EQ(c.stored, chars.Describe());
    EXPECT_EQ(c.storedCount, stored);
    EXPECT_EQ(c.stopChar, stopChar);
    // Read after the scan, because it consumes what is left. "'x,y',z" leaves ",z" as the comma is
    // given back, while ScanNoPushBack leaves "cd" of "ab,cd".
    EXPECT_EQ(c.rest, Rest());
}

INSTANTIATE_TEST_SUITE_P(Scanner, TokenTest, ::testing::ValuesIn(kTokens),
                         [](const ::testing::TestParamInfo<TokenCase>& info) { return std::string(info.param.name); });

TEST_F(ReadEngineTest, TheWideTokenTakesEachByteAsOneCharacter)
{
    Script({{"a\xE9\xFF b", S_OK}});
    WString token;
    ReadInput input(Buffer());
    EXPECT_EQ(M, ReadToken(input, -1, nullptr, StopTest::Set(" "), 0, &token, nullptr));
    // Bytes above 7F become characters of the same value: E9 gives 00E9. They are neither decoded
    // through a code page nor sign-extended.
    EXPECT_EQ((WString{OLESTR('a'), 0xE9, 0xFF}), token);
    // Narrowing returns the original bytes, so the round trip loses nothing.
    EXPECT_EQ("a\xE9\xFF", NarrowBytes(token));
}

TEST_F(ReadEngineTest, ATokenWithoutDestinationIsDropped)
{
    Script({{"abc def", S_OK}});
    // A recognisable start value: without a destination the count must be left as it was, not set
    // to 0 or 3.
    LONG stored = 7;
    ReadInput input(Buffer());
    // The cast gives the null pointer a character type; a bare nullptr would not say whether the
    // narrow or the wide destination is meant.
    EXPECT_EQ(M, ReadToken(input, -1, &stored, StopTest::Set(" "), T, static_cast<char*>(nullptr), nullptr));
    EXPECT_EQ(7, stored);
    EXPECT_EQ(" def", Rest());
}

TEST(BracketSet, FormsAndFaults)
{
    StopTest stop;
    // The stop test is the reverse of the set: a negated "%[^,]" stops at the comma. It also stops
    // at NUL, unlike the negated pattern in kTokens, where a NUL is stored and counted.
    ASSERT_EQ(S_OK, ParseBracketSet("%[^,]", stop));
    EXPECT_TRUE(stop.IsStop(','));
    EXPECT_TRUE(stop.IsStop('\0'));
    EXPECT_FALSE(stop.IsStop('a'));
    // The width is skipped, a-c is a range, and the hyphen before the closing bracket stands for
    // itself. A set without negation does not stop at NUL.
    ASSERT_EQ(S_OK, ParseBracketSet("%5[a-c-]", stop));
    EXPECT_FALSE(stop.IsStop('b'));
    EXPECT_FALSE(stop.IsStop('-'));
    EXPECT_TRUE(stop.IsStop('d'));
    EXPECT_FALSE(stop.IsStop('\0'));
    EXPECT_EQ(E_INVALIDARG, ParseBracketSet("%s", stop));
    // Both brackets are present but in the wrong order, so looking for each of them alone would
    // not be enough.
    EXPECT_EQ(E_INVALIDARG, ParseBracketSet("%]x[", stop));
}

// ---- number conversions ----------------------------------------------------------

struct ConversionCase {
    const char* name;
    char type;  // d double, f float, I 64-bit, l long, h short, b BYTE
    const char* text;
    // Only 10 allows a fraction or an exponent for the floating types; 2, 8 and 16 appear with
    // whole digits.
    int radix;
    const char* value;  // "E" for E_UNEXPECTED
};

void PrintTo(const ConversionCase& c, std::ostream* os) { *os << c.name; }

// Turns every result into text, so one table can serve all the types. E_UNEXPECTED and other
// failures give different words, so a wrong error code cannot pass for the expected one.
template <class T>
std::string Convert(std::string_view text, int radix)
{
    T value{};
    const HRESULT hr = ConvertNumberText(text, &value, radix);
    if (hr == E_UNEXPECTED) {
        return "E";
    }
    if (FAILED(hr)) {
        return "failure";
    }
    if constexpr (std::is_floating_point_v<T>) {
        return Number(value);
    } else {
        // The cast brings every integer type to one overload that is wide enough for the 64-bit
        // rows; a BYTE comes out as digits.
        return std::to_string(static_cast<long long>(value));
    }
}

// Conversion takes the leading part that fits: "12.5E3" as a long gives 12. Without a sign, digits
// in radix 2, 8 or 16 fill the bits of the type, so FFFF as a short is -1 and 10000 fails. With a
// minus sign the signed range applies: -80000000 is the smallest long and -80000001 fails. Some
// end values are refused although they would fit, such as 7FFFFFFF read as a double or the
// smallest 64-bit number in decimal.
const ConversionCase kConversions[] = {
    {"DoublePlain", 'd', "1.5", 10, "1.5"},
    {"DoublePlus", 'd', "+2", 10, "2"},
    {"DoubleLeadingPoint", 'd', "-.5e1", 10, "-5"},
    {"DoubleTrailingPoint", 'd', "5.", 10, "5"},
    {"DoubleLeadingPart", 'd', "0,", 10, "0"},
    {"DoubleNothing", 'd', "", 10, "E"},
    {"DoubleLetters", 'd', "abc", 10, "E"},
    {"DoubleTwoSigns", 'd', "+-1", 10, "E"},
    {"DoubleOverflow", 'd', "1e999", 10, "E"},
    {"DoubleUnderflow", 'd', "1e-999", 10, "0"},
    {"DoubleLongUnderflow", 'd', "0.000000000000000000001e-400", 10, "0"},
    {"DoubleBigMantissaSmallExponent", 'd', "1000000000000e-320", 10, "1e-308"},
    {"DoubleHex", 'd', "7FFFFFFE", 16, "2147483646"},
    {"DoubleHexEndValue", 'd', "7FFFFFFF", 16, "E"},
    {"DoubleHexNegativeEndValue", 'd', "-80000000", 16, "E"},
    {"DoubleHexNegative", 'd', "-7FFFFFFF", 16, "-2147483647"},
    {"FloatOverflow", 'f', "3.5e38", 10, "E"},
    {"FloatBelowNormal", 'f', "1e-39", 10, "E"},
    {"FloatTinyIsZero", 'f', "1e-310", 10, "0"},
    {"FloatLargest", 'f', "3.4e38", 10, "3.399999952e+38"},
    {"Int64Large", 'I', "9223372036854775806", 10, "9223372036854775806"},
    {"Int64EndValue", 'I', "-9223372036854775808", 10, "E"},
    {"Int64Beyond", 'I', "99999999999999999999", 10, "E"},
    {"Int64HexHighBit", 'I', "8000000000000000", 16, "-9223372036854775808"},
    {"Int64HexTooLong", 'I', "10000000000000000", 16, "E"},
    {"LongHexPrefix", 'l', "0x1F", 16, "31"},
    {"LongHexPrefixUpper", 'l', "0X1f", 16, "31"},
    {"LongHexPrefixAlone", 'l', "0xg", 16, "0"},
    {"LongSmallest", 'l', "-2147483648", 10, "-2147483648"},
    {"LongBeyond", 'l', "2147483648", 10, "E"},
    {"LongFromReal", 'l', "12.5E3", 10, "12"},
    {"LongBinary", 'l', "11111111111111111111111111111111", 2, "-1"},
    {"LongNegativeHexSmallest", 'l', "-80000000", 16, "-2147483648"},
    {"LongNegativeHexBeyond", 'l', "-80000001", 16, "E"},
    {"ShortSmallest", 'h', "-32768", 10, "-32768"},
    {"ShortHexAllOnes", 'h', "FFFF", 16, "-1"},
    {"ShortHexBeyond", 'h', "10000", 16, "E"},
    {"ShortOctal", 'h', "177777", 8, "-1"},
    {"ByteLargest", 'b', "255", 10, "255"},
    {"ByteBeyond", 'b', "256", 10, "E"},
    {"ByteNegative", 'b', "-1", 10, "E"},
    {"ByteNegativeZero", 'b', "-0", 10, "0"},
    {"ByteHex", 'b', "FF", 16, "255"},
    {"ByteNegativeHex", 'b', "-1", 16, "E"},
};

// Needs no session or reporter, since a conversion answers by its status alone.
class ConversionTest : public ::testing::TestWithParam<ConversionCase> {};

TEST_P(ConversionTest, ConvertsInTheCLocale)
{
    const ConversionCase& c = GetParam();
    std::string value;
    // The type is a template argument and cannot come from a table, so the letter picks the
    // instantiation here. A new letter needs its own case, or it would run as a BYTE.
    switch (c.type) {
    case 'd':
        value = Convert<double>(c.text, c.radix);
        break;
    case 'f':
        value = Convert<float>(c.text, c.radix);
        break;
    case 'I':
        value = Convert<LONGLONG>(c.text, c.radix);
        break;
    case 'l':
        value = Convert<LONG>(c.text, c.radix);
        break;
    case 'h':
        value = Convert<SHORT>(c.text, c.radix);
        break;
    default:
        value = Convert<BYTE>(c.text, c.radix);
        break;
    }
    EXPECT_EQ(c.value, value);
}

INSTANTIATE_TEST_SUITE_P(Numbers, ConversionTest, ::testing::ValuesIn(kConversions),
                         [](const ::testing::TestParamInfo<ConversionCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(Conversion, NullResultAndRadixLetters)
{
    // A null result pointer is an error even when the text is a valid number.
    EXPECT_EQ(E_POINTER, ConvertNumberText<double>("1", nullptr, 10));
    EXPECT_EQ(E_POINTER, ConvertNumberText<BYTE>("1", nullptr, 10));
    EXPECT_EQ(10, RadixFromFormatLetter('1'));
    EXPECT_EQ(10, RadixFromFormatLetter('3'));
    EXPECT_EQ(2, RadixFromFormatLetter('B'));
    EXPECT_EQ(16, RadixFromFormatLetter('H'));
    EXPECT_EQ(8, RadixFromFormatLetter('Q'));
    // The letters are case-sensitive: 'H' is hexadecimal, while 'h' gives 0, meaning no radix.
    EXPECT_EQ(0, RadixFromFormatLetter('h'));
    EXPECT_TRUE(IsRadixDigit('f', 16));
    EXPECT_FALSE(IsRadixDigit('8', 8));
    EXPECT_FALSE(IsRadixDigit('2', 2));
    // '1' would be a digit in base 7, but that radix is not among the supported ones, so the
    // answer is false.
    EXPECT_FALSE(IsRadixDigit('1', 7));
}

// ---- range checks of the typed reads -----------------------------------------------

struct RangeCase {
    const char* name;
    char type;  // f float, l long, h short, b BYTE
    double value;
    // Holds only the detail; the test puts the common first line in front of it.
    const char* report;  // the detail, empty when the value fits
};

void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.name; }

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The limits apply to the value before its fraction is cut off: 254.7 fits a BYTE, while 255.5 and
// -0.1 do not, although cutting would give 255 and 0. NaN passes for a float, which can hold it,
// and is refused for the integers. For floats, 1e-39 is below the smallest normal value, about
// 1.18e-38, and is reported, while the far smaller 1e-310 is accepted.
const RangeCase kRanges[] = {
    {"ByteLargest", 'b', 255.0, ""},
    {"ByteZero", 'b', 0.0, ""},
    {"ByteFraction", 'b', 254.7, ""},
    {"ByteAbove", 'b', 255.5, "Overflow or underflow reading value of '2.555000e+02' into a BYTE."},
    {"ByteBelow", 'b', -0.1, "Overflow or underflow reading value of '-1.000000e-01' into a BYTE."},
    {"ByteNaN", 'b', kNaN, "Overflow or underflow reading value of 'nan' into a BYTE."},
    {"FloatBelowNormal", 'f', 1e-39,
     "Overflow or underflow reading value of '1.000000e-39' into a single-precision float."},
    {"FloatTiny", 'f', 1e-310, ""},
    {"FloatAbove", 'f', 3.5e38, "Overflow or underflow reading value of '3.500000e+38' into a single-precision float."},
    {"FloatNaN", 'f', kNaN, ""},
    {"LongLargest", 'l', 2147483647.0, ""},
    {"LongAbove", 'l', 2147483647.5, "Overflow or underflow reading value of '2.147484e+09' into a long."},
    {"LongSmallest", 'l', -2147483648.0, ""},
    {"LongNaN", 'l', kNaN, "Overflow or underflow reading value of 'nan' into a long."},
    {"ShortAbove", 'h', 32768.0, "Overflow or underflow reading value of '3.276800e+04' into a short."},
    {"ShortNaN", 'h', -kNaN, "Overflow or underflow reading value of '-nan' into a short."},
};

class RangeTest : public ScriptedSessionTest, public ::testing::WithParamInterface<RangeCase> {};

// Calls the check directly with the fixture's reporter; the session takes no part.
TEST_P(RangeTest, ReportsWhatDoesNotFit)
{
    const RangeCase& c = GetParam();
    HRESULT hr = E_FAIL;
    switch (c.type) {
    case 'f':
        hr = CheckReadRange<float>(reporter, c.value);
        break;
    case 'l':
        hr = CheckReadRange<LONG>(reporter, c.value);
        break;
    case 'h':
        hr = CheckReadRange<SHORT>(reporter, c.value);
        break;
    default:
        hr = CheckReadRange<BYTE>(reporter, c.value);
        break;
    }
    // An empty detail stands for a value that fits, and then the reporter must have stayed silent
    // as well.
    if (*c.report == '\0') {
        EXPECT_EQ(S_OK, hr);
        EXPECT_EQ(WString(), TakeErrorText());
    } else {
        EXPECT_EQ(kIoError, hr);
        EXPECT_EQ(OLESTR("Korvanix: I/O error: .\r\n") + W(c.report), TakeErrorText());
    }
}

INSTANTIATE_TEST_SUITE_P(Numbers, RangeTest, ::testing::ValuesIn(kRanges),
                         [](const ::testing::TestParamInfo<RangeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kvx::testing::token_scanner_test
