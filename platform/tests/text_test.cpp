/*
 * Pins down the conversions between UTF-16 and narrow text and the small helpers that measure,
 * compare, trim and parse UTF-16 strings. The conversion tests walk through tables whose rows hold
 * both spellings of a text, and SCOPED_TRACE names the row that failed. Valid text has to survive
 * both directions; malformed text is checked one way only, because a replacement character cannot
 * be turned back into what it replaced.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/tests/ansi_text.h"
namespace {

using kvx::WString;

struct RoundTrip {
    const char* name;
    std::string utf8;
    WString utf16;
};

// The rows sit at the edges of the encodings: U+FFFF is the last character with three bytes and
// one unit, U+10000 the first with four bytes and a surrogate pair. The embedded zero needs
// explicit lengths, as a plain literal would end at the zero.
const std::vector<RoundTrip> kRoundTrips = {
    {"empty", "", OLESTR("")},
    {"ASCII", "Korvanix 1.0", OLESTR("Korvanix 1.0")},
    {"two-byte", "\xC3\xA4\xC3\x9F", OLESTR("\u00E4\u00DF")},
    {"three-byte", "\xE2\x82\xAC 5", OLESTR("\u20AC 5")},
    {"last BMP character", "\xEF\xBF\xBF", OLESTR("\uFFFF")},
    {"surrogate pair", "\xF0\x9F\x98\x80", OLESTR("\U0001F600")},
    {"highest code point", "\xF4\x8F\xBF\xBF", OLESTR("\U0010FFFF")},
    {"mixed", "a\xF0\x90\x80\x80z\xC3\xA4", OLESTR("a\U00010000z\u00E4")},
    {"embedded zero", std::string("a\0b", 3), WString(OLESTR("a\0b"), 3)},
};

TEST(Text, RoundTripsBothWays)
{
    for (const auto& c : kRoundTrips) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kvx::ToWide(c.utf8), c.utf16);
        EXPECT_EQ(kvx::ToNarrow(c.utf16), c.utf8);
        EXPECT_EQ(kvx::ToNarrow(kvx::ToWide(c.utf8)), c.utf8);
    }
    EXPECT_EQ(kvx::ToWide("\xF0\x9F\x98\x80").size(), 2u);  // one pair, two units
}

// Narrow text in the ANSI code page: code page 1252 on Windows (the Windows
// tests run in it), UTF-8 elsewhere.
struct AnsiRow {
    const char* name;
    WString wide;
    std::string narrow;
};

// AnsiText receives the bytes of code page 1252 first and the UTF-8 bytes second. The euro
// literals are split before the 5 because a hex escape would otherwise swallow that digit.
const std::vector<AnsiRow> kAnsiRows = {
    {"empty", OLESTR(""), ""},
    {"ASCII", OLESTR("*IDN?"), "*IDN?"},
    {"Latin letters", OLESTR("\u00C4 \u00DF"), kvx::testing::AnsiText("\xC4 \xDF", "\xC3\x84 \xC3\x9F")},
    {"euro sign", OLESTR("\u20AC") OLESTR("5"),
     kvx::testing::AnsiText("\x80"
                            "5",
                            "\xE2\x82\xAC"
                            "5")},
    {"embedded zero", WString(OLESTR("\u00E4\0b"), 3),
     kvx::testing::AnsiText(std::string("\xE4\0b", 3), std::string("\xC3\xA4\0b", 4))},
};

TEST(Text, AnsiCodePageBothWays)
{
#ifdef _WIN32
    ASSERT_EQ(GetACP(), 1252u);
#endif
    for (const auto& c : kAnsiRows) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kvx::ToAnsi(c.wide), c.narrow);
        EXPECT_EQ(kvx::FromAnsi(c.narrow), c.wide);
    }
}

struct Malformed {
    const char* name;
    std::string utf8;
    WString utf16;
};

// A sequence that starts well but is cut short gives one U+FFFD, as E2 82 before A does. Bytes
// that cannot belong together are replaced singly: 80 may not follow E0, so E0 80 AF gives three.
const std::vector<Malformed> kMalformedUtf8 = {
    {"truncated at end", "a\xC3", OLESTR("a\uFFFD")},
    {"truncated before ASCII",
     "\xE2\x82"
     "A",
     OLESTR("\uFFFD") "A"},
    {"stray continuation", "\x80x", OLESTR("\uFFFDx")},
    {"overlong", "\xC0\xAF", OLESTR("\uFFFD\uFFFD")},
    {"overlong three-byte", "\xE0\x80\xAF", OLESTR("\uFFFD\uFFFD\uFFFD")},
    {"encoded surrogate", "\xED\xA0\x80", OLESTR("\uFFFD\uFFFD\uFFFD")},
    {"above U+10FFFF", "\xF4\x90\x80\x80", OLESTR("\uFFFD\uFFFD\uFFFD\uFFFD")},
    {"invalid lead",
     "\xFF"
     "b",
     OLESTR("\uFFFD") "b"},
};

TEST(Text, MalformedUtf8BecomesReplacementCharacters)
{
    for (const auto& c : kMalformedUtf8) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kvx::ToWide(c.utf8), c.utf16);
    }
}

TEST(Text, UnpairedSurrogatesBecomeReplacementCharacters)
{
    const std::string fffd = "\xEF\xBF\xBD";
    EXPECT_EQ(kvx::ToNarrow(WString{0xD83D}), fffd);
    EXPECT_EQ(kvx::ToNarrow(WString{0xDE00, OLESTR('a')}), fffd + "a");
    EXPECT_EQ(kvx::ToNarrow(WString{0xD83D, OLESTR('a')}), fffd + "a");
    // The first D83D stands alone, and the second forms a pair with DE00. Replacing the first must
    // therefore not consume the unit after it.
    EXPECT_EQ(kvx::ToNarrow(WString{0xD83D, 0xD83D, 0xDE00}), fffd + "\xF0\x9F\x98\x80");
}

// A length of -1 means that the text ends at its zero, and the terminator is then counted: 1 + 1 +
// 2 + 1 = 5. A null buffer of size 0 only asks for the size needed.
TEST(Text, MultiByteToWideCharSizes)
{
    const char* text = "a\xC3\xA4\xF0\x9F\x98\x80";                       // 1 + 1 + 2 units
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0), 5);  // with terminator
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, text, 3, nullptr, 0), 2);    // no terminator

    // Filled with ones, so that a missing terminator would show up as extra characters in the
    // comparison below.
    OLECHAR buffer[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, buffer, 8), 5);
    EXPECT_EQ(WString(buffer), OLESTR("a\u00E4\U0001F600"));
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, -1, buffer, 4), 0);  // too small

    // Refused arguments answer 0: a null source, a source length of 0, and code page 1252 given by
    // number.
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, nullptr, -1, buffer, 8), 0);
    EXPECT_EQ(MultiByteToWideChar(CP_UTF8, 0, text, 0, buffer, 8), 0);
    EXPECT_EQ(MultiByteToWideChar(1252, 0, text, -1, buffer, 8), 0);
}

TEST(Text, WideCharToMultiByteSizes)
{
    const OLECHAR* text = OLESTR("a\u00E4\U0001F600");  // 1 + 2 + 4 bytes
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr), 8);
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, 2, nullptr, 0, nullptr, nullptr), 3);

    char buffer[16] = {};
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, 16, nullptr, nullptr), 8);
    EXPECT_EQ(std::string(buffer), "a\xC3\xA4\xF0\x9F\x98\x80");
    // The text takes 7 bytes and its terminator one more, so a buffer of 7 is one short.
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, 7, nullptr, nullptr), 0);

    // UTF-8 takes no default character; the ANSI code page reports its use.
    BOOL used = TRUE;
    EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, text, -1, buffer, 16, nullptr, &used), 0);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, text, -1, buffer, 16, nullptr, &used), 8);
    EXPECT_EQ(used, FALSE);
    // A low surrogate without its high half becomes U+FFFD, which takes three bytes in UTF-8; the
    // terminator makes it 4.
    const OLECHAR lone[] = {0xDC00, 0};
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, lone, -1, buffer, 16, nullptr, &used), 4);
    EXPECT_EQ(used, TRUE);
}

TEST(Text, OleLenAndView)
{
    EXPECT_EQ(kvx::OleLen(nullptr), 0u);
    EXPECT_EQ(kvx::OleLen(OLESTR("")), 0u);
    EXPECT_EQ(kvx::OleLen(OLESTR("abc")), 3u);
    EXPECT_TRUE(kvx::OleView(nullptr).empty());
}

TEST(Text, CaseMappingTouchesAsciiLettersOnly)
{
    // The characters @ and [ enclose the capital letters in ASCII, as ` and { enclose the small
    // ones, so a range that is off by one shows here.
    EXPECT_EQ(kvx::ToLower(OLESTR("Channel1 \u00C4Z@[")), OLESTR("channel1 \u00C4z@["));
    EXPECT_EQ(kvx::ToUpper(OLESTR("channel1 \u00E4z`{")), OLESTR("CHANNEL1 \u00E4Z`{"));
    EXPECT_TRUE(kvx::EqualsNoCase(OLESTR("Korvanix"), OLESTR("kORVANIX")));
    EXPECT_TRUE(kvx::EqualsNoCase(OLESTR(""), OLESTR("")));
    EXPECT_FALSE(kvx::EqualsNoCase(OLESTR("abc"), OLESTR("abcd")));
    EXPECT_FALSE(kvx::EqualsNoCase(OLESTR("\u00C4"), OLESTR("\u00E4")));
    EXPECT_FALSE(kvx::EqualsNoCase(OLESTR("@"), OLESTR("`")));  // 0x40 and 0x60 differ by the case bit only
}

TEST(Text, TrimBlanksTakesTheCLocaleBlanksAtBothEnds)
{
    EXPECT_EQ(kvx::TrimBlanks(OLESTR(" \t\r\n\v\fa b\f\v\n\r\t ")), OLESTR("a b"));
    EXPECT_EQ(kvx::TrimBlanks(OLESTR(" \t ")), OLESTR(""));
    EXPECT_EQ(kvx::TrimBlanks(OLESTR("")), OLESTR(""));
    EXPECT_EQ(kvx::TrimBlanks(OLESTR("\u00A0x\u3000")), OLESTR("\u00A0x\u3000"));  // other white space stays
}

TEST(Text, LeadingIntegerReadsTheDigitsAfterBlanksAndSign)
{
    struct Case {
        const OLECHAR* text;
        std::int32_t value;
    };
    // Reading stops at the first character that is not a digit, and a sign without a digit
    // directly behind it gives 0. Values out of range are clamped: 2147483648 becomes 2147483647.
    // The smallest value is written as a subtraction because 2147483648 does not fit an int before
    // the minus applies.
    const Case cases[] = {
        {OLESTR("42"), 42},
        {OLESTR("  \t+17abc"), 17},
        {OLESTR("-8,9"), -8},
        {OLESTR("007"), 7},
        {OLESTR(""), 0},
        {OLESTR("abc"), 0},
        {OLESTR("+"), 0},
        {OLESTR("- 5"), 0},
        {OLESTR("\u00A05"), 0},
        {OLESTR("2147483647"), 2147483647},
        {OLESTR("2147483648"), 2147483647},
        {OLESTR("99999999999999999999"), 2147483647},
        {OLESTR("-2147483648"), -2147483647 - 1},
        {OLESTR("-99999999999999999999"), -2147483647 - 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kvx::LeadingInteger(c.text), c.value) << kvx::ToNarrow(c.text);
    }
}

}  // namespace
