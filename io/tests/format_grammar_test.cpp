/*
 * Checks how format strings split into typed items, how the pattern dialect is rewritten for the
 * regex engine, how matchers are built, and how list markers and enumeration names are cut out of
 * an item. Table-driven checks pair a case struct with a PrintTo, a TEST_P body and an
 * instantiation that names each test after its case. Split goes through the parsers of the two
 * grammars, while SplitWith builds a matcher from a table of its own by way of CFormatRegexOnce
 * and ParseFormat.
 */
#include "io/format_grammar.h"

#include <random>
#include <span>
#include <string>
#include <tuple>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace kvx {
namespace {

enum class Grammar { Write, Read };

// One item expected from a split: its type and its text.
struct Expected {
    // Literal text has type 0 and a plain %d type 1 in both grammars, so some tests below write
    // the bare numbers.
    LONG type;
    std::string text;

    bool operator==(const Expected&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Expected; without it a failure would show raw bytes.
void PrintTo(const Expected& e, std::ostream* os) { *os << "{" << e.type << ", \"" << e.text << "\"}"; }

struct SplitCase {
    // Becomes the last part of the test name, so it may hold only letters, digits and underscores
    // and must be unique within its instantiation.
    const char* name;
    Grammar grammar;
    std::string format;
    HRESULT hr;
    std::vector<Expected> items;  // on E_UNEXPECTED: the items before the text that no pattern matches
};

// Runs the parser of the chosen grammar. The result goes out through hr and a failure does not
// return early, so the items found before it can still be checked.
std::vector<Expected> Split(Grammar grammar, std::string_view format, HRESULT* hr)
{
    FormatItemList items;
    *hr = grammar == Grammar::Write ? ParseWriteFormat(format, items) : ParseReadFormat(format, items);
    std::vector<Expected> result;
    for (const FormatItem& item : items) {
        // An item holds an offset and a length, so its text must be read from the very format that
        // was split. The copy lets the result outlive a temporary format.
        result.push_back({item.type, std::string(ItemText(format, item))});
    }
    return result;
}

void PrintTo(const SplitCase& c, std::ostream* os) { *os << c.name; }

class SplitTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, SplitsIntoItems)
{
    const SplitCase& c = GetParam();
    HRESULT hr = S_OK;
    const std::vector<Expected> items = Split(c.grammar, c.format, &hr);
    EXPECT_EQ(c.hr, hr);
    EXPECT_EQ(c.items, items);
}

constexpr Grammar W = Grammar::Write;
constexpr Grammar R = Grammar::Read;
constexpr HRESULT UNEXPECTED = E_UNEXPECTED;

// Single characters tell close forms apart: %bd is one integer, %b alone a block, and "%b d" a
// block followed by the literal " d". Blanks may follow the percent sign, the flags, the width or
// the precision, but not the point, so "%.2 f" is an item and "%5. 2f" is not. A star replaces a
// width and cannot follow one: %*d passes, %5*d fails. In "A%dB%XC%d" the split keeps "A", "%d"
// and "B", then stops at %X and never reaches the last %d.
INSTANTIATE_TEST_SUITE_P(
    WriteGrammar, SplitTest,
    ::testing::Values(
        SplitCase{"PercentPercent", W, "%%", S_OK, {{WriteItemLiteral, "%%"}}},
        SplitCase{"TextThenPercentPercent", W, "100%%", S_OK, {{WriteItemLiteral, "100"}, {WriteItemLiteral, "%%"}}},
        SplitCase{"CommandWithReal",
                  W,
                  ":FREQ %.6e\n",
                  S_OK,
                  {{WriteItemLiteral, ":FREQ "}, {WriteItemReal, "%.6e"}, {WriteItemLiteral, "\n"}}},
        SplitCase{"ByteInteger", W, "%bd", S_OK, {{WriteItemInteger, "%bd"}}},
        SplitCase{"ByteIntegerWithWidth", W, "%9bi", S_OK, {{WriteItemInteger, "%9bi"}}},
        SplitCase{"BlockAlone", W, "%b", S_OK, {{WriteItemDefiniteBlock, "%b"}}},
        SplitCase{"BlockWithCount", W, "%9b", S_OK, {{WriteItemDefiniteBlock, "%9b"}}},
        SplitCase{"BlockThenBlankD", W, "%b d", S_OK, {{WriteItemDefiniteBlock, "%b"}, {WriteItemLiteral, " d"}}},
        SplitCase{"BlankAfterWidth", W, "%5 d", S_OK, {{WriteItemInteger, "%5 d"}}},
        SplitCase{"BlankFlag", W, "% d", S_OK, {{WriteItemInteger, "% d"}}},
        SplitCase{"TabAfterPercent", W, "%\t5d", S_OK, {{WriteItemInteger, "%\t5d"}}},
        SplitCase{"BlankAmongFlags", W, "%- 5d", S_OK, {{WriteItemInteger, "%- 5d"}}},
        SplitCase{"BlankAfterPrecision", W, "%.2 f", S_OK, {{WriteItemReal, "%.2 f"}}},
        SplitCase{"BlankInsidePrecision", W, "%5. 2f", UNEXPECTED, {}},
        SplitCase{"StarAfterWidth", W, "%5*d", UNEXPECTED, {}},
        SplitCase{"StarAfterPrecision", W, "%.5*d", UNEXPECTED, {}},
        SplitCase{"StarWidth", W, "%*d", S_OK, {{WriteItemInteger, "%*d"}}},
        SplitCase{"ZerosThenStar", W, "%00*.*d", S_OK, {{WriteItemInteger, "%00*.*d"}}},
        SplitCase{"CommaList", W, "%,d", S_OK, {{WriteItemIntegerList, "%,d"}}},
        SplitCase{"SemicolonList", W, "%(;)d", S_OK, {{WriteItemIntegerList, "%(;)d"}}},
        SplitCase{"BlankListFromArray", W, "%(s)10$Sd", S_OK, {{WriteItemIntegerList, "%(s)10$Sd"}}},
        SplitCase{"TwoSeparators", W, "%(;:)d", UNEXPECTED, {}},
        SplitCase{"StarWidthAndCount", W, "%*,*d", S_OK, {{WriteItemIntegerList, "%*,*d"}}},
        SplitCase{"Int64List", W, "%,2Id", S_OK, {{WriteItemIntegerList, "%,2Id"}}},
        SplitCase{"RealListFromArray", W, "%5.2,10$Sf", S_OK, {{WriteItemRealList, "%5.2,10$Sf"}}},
        SplitCase{"DoubleList", W, "%,$Slf", S_OK, {{WriteItemRealList, "%,$Slf"}}},
        SplitCase{"VariantBoolEnum", W, "%{VARIANT_BOOL}s", S_OK, {{WriteItemEnum, "%{VARIANT_BOOL}s"}}},
        SplitCase{"EnumList", W, "%{ Mode_2 }(s)3$Sqs", S_OK, {{WriteItemEnumList, "%{ Mode_2 }(s)3$Sqs"}}},
        SplitCase{"EnumLeftAligned", W, "%{ Mode }-8s", S_OK, {{WriteItemEnum, "%{ Mode }-8s"}}},
        SplitCase{"RealWithPrecision", W, "%5.2f", S_OK, {{WriteItemReal, "%5.2f"}}},
        SplitCase{"IndefiniteBlock", W, "%B", S_OK, {{WriteItemIndefiniteBlock, "%B"}}},
        SplitCase{"IndefiniteBlockFromArray", W, "%$SB", S_OK, {{WriteItemIndefiniteBlock, "%$SB"}}},
        SplitCase{"ShortBlock", W, "%3hb", S_OK, {{WriteItemDefiniteBlock, "%3hb"}}},
        SplitCase{"LongBlock", W, "%lb", S_OK, {{WriteItemDefiniteBlock, "%lb"}}},
        SplitCase{"DoubleBlockStarCount", W, "%*Zb", S_OK, {{WriteItemDefiniteBlock, "%*Zb"}}},
        SplitCase{"RawShorts", W, "%2hy", S_OK, {{WriteItemRawBinary, "%2hy"}}},
        SplitCase{"RawLittleEndianLongs", W, "%2!olly", S_OK, {{WriteItemRawBinary, "%2!olly"}}},
        SplitCase{"RawFromArray", W, "%$Sy", S_OK, {{WriteItemRawBinary, "%$Sy"}}},
        SplitCase{"CharSetIsNoWriteItem", W, "%[abc]", UNEXPECTED, {}},
        SplitCase{"HashIsNoWriteItem", W, "%#d", UNEXPECTED, {}},
        SplitCase{"Char", W, "%-3c", S_OK, {{WriteItemChar, "%-3c"}}},
        SplitCase{"String", W, "%10.3s", S_OK, {{WriteItemString, "%10.3s"}}},
        SplitCase{"BstrString", W, "%$Bs", S_OK, {{WriteItemString, "%$Bs"}}},
        SplitCase{"QuotedStarString", W, "%-*.*Qs", S_OK, {{WriteItemString, "%-*.*Qs"}}},
        SplitCase{"BstrStringList", W, "%,$S$Bqs", S_OK, {{WriteItemStringList, "%,$S$Bqs"}}},
        SplitCase{"HexForm", W, "%@H8x", S_OK, {{WriteItemInteger, "%@H8x"}}},
        SplitCase{"FlagBeforeForm", W, "%-@H8x", S_OK, {{WriteItemInteger, "%-@H8x"}}},
        SplitCase{"BlanksAfterForm", W, "%@H 8x", S_OK, {{WriteItemInteger, "%@H 8x"}}},
        SplitCase{"FormAfterWidth", W, "%8@Hx", UNEXPECTED, {}},
        SplitCase{"FormAfterPrecision", W, "%.4@Hx", UNEXPECTED, {}}, SplitCase{"UpperCaseX", W, "%X", UNEXPECTED, {}},
        SplitCase{"UpperCaseD", W, "%D", UNEXPECTED, {}}, SplitCase{"LongLong", W, "%lld", UNEXPECTED, {}},
        SplitCase{"LonePercentAtEnd", W, "abc%", UNEXPECTED, {{WriteItemLiteral, "abc"}}},
        SplitCase{"PercentWidthPercent", W, "%5%", UNEXPECTED, {}},
        SplitCase{"StopsAtTheFirstNonItem",
                  W,
                  "A%dB%XC%d",
                  UNEXPECTED,
                  {{WriteItemLiteral, "A"}, {WriteItemInteger, "%d"}, {WriteItemLiteral, "B"}}},
        SplitCase{"Empty", W, "", S_OK, {}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

// The same text can be judged differently here than by the write grammar: %#d and %(;:)d are
// items, while %5.2f and %B are not. Inside square brackets # is an ordinary member, so %[#] is a
// character set without a width. Names such as UpperCaseX can recur because the instantiation
// prefix keeps the full test names apart.
INSTANTIATE_TEST_SUITE_P(
    ReadGrammar, SplitTest,
    ::testing::Values(
        SplitCase{"PercentPercent", R, "100%%", S_OK, {{ReadItemLiteral, "100"}, {ReadItemLiteral, "%%"}}},
        SplitCase{"Suppressed", R, "%*d", S_OK, {{ReadItemInteger, "%*d"}}},
        SplitCase{"HashWidth", R, "%#d", S_OK, {{ReadItemInteger, "%#d"}}},
        SplitCase{"TwoSeparators", R, "%(;:)d", S_OK, {{ReadItemIntegerList, "%(;:)d"}}},
        SplitCase{"CountedList", R, "%,#d", S_OK, {{ReadItemIntegerList, "%,#d"}}},
        SplitCase{"SuppressedList", R, "%*,d", S_OK, {{ReadItemIntegerList, "%*,d"}}},
        SplitCase{"DoubleList", R, "%,$Slf", S_OK, {{ReadItemRealList, "%,$Slf"}}},
        SplitCase{"RealWithPrecision", R, "%5.2f", UNEXPECTED, {}},
        SplitCase{"IndefiniteBlock", R, "%B", UNEXPECTED, {}},
        SplitCase{"Block", R, "%#b", S_OK, {{ReadItemBlock, "%#b"}}},
        SplitCase{"Raw", R, "%2!olhy", S_OK, {{ReadItemRawBinary, "%2!olhy"}}},
        SplitCase{"Chars", R, "%5c", S_OK, {{ReadItemChar, "%5c"}}},
        SplitCase{"ToNewline", R, "%$BT", S_OK, {{ReadItemToNewline, "%$BT"}}},
        SplitCase{"ToEnd", R, "%t", S_OK, {{ReadItemToEnd, "%t"}}},
        SplitCase{"String", R, "%10s", S_OK, {{ReadItemString, "%10s"}}},
        SplitCase{"CharSet", R, "%[abc]", S_OK, {{ReadItemCharSet, "%[abc]"}}},
        SplitCase{"NegatedCharSet", R, "%[^,]", S_OK, {{ReadItemCharSet, "%[^,]"}}},
        SplitCase{"HashInsideSet", R, "%[#]", S_OK, {{ReadItemCharSet, "%[#]"}}},
        SplitCase{"StringList", R, "%10,3s", S_OK, {{ReadItemStringList, "%10,3s"}}},
        SplitCase{"Enum", R, "%{VARIANT_BOOL}s", S_OK, {{ReadItemEnum, "%{VARIANT_BOOL}s"}}},
        SplitCase{"EnumCharSet", R, "%{Mode}[A-Z]", S_OK, {{ReadItemEnumCharSet, "%{Mode}[A-Z]"}}},
        SplitCase{"EnumList", R, "%{Waveform},#s", S_OK, {{ReadItemEnumList, "%{Waveform},#s"}}},
        SplitCase{"ResponseWithTwoItems",
                  R,
                  "%d,%lf\n",
                  S_OK,
                  {{ReadItemInteger, "%d"}, {ReadItemLiteral, ","}, {ReadItemReal, "%lf"}, {ReadItemLiteral, "\n"}}},
        SplitCase{"UpperCaseX", R, "%X", UNEXPECTED, {}}, SplitCase{"LongLong", R, "%lld", UNEXPECTED, {}},
        SplitCase{"LonePercentAtEnd", R, "x%", UNEXPECTED, {{ReadItemLiteral, "x"}}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

// ---- the traps ---------------------------------------------------------------

TEST(FormatGrammar, LongLiteralSplitsIntoOneItem)
{
    // Long enough to exhaust the stack of a matcher that recurses once per character.
    const std::string format(200000, 'a');
    for (Grammar grammar : {W, R}) {
        HRESULT hr = E_FAIL;
        const std::vector<Expected> items = Split(grammar, format + "%d", &hr);
        EXPECT_EQ(S_OK, hr);
        ASSERT_EQ(2u, items.size());
        EXPECT_EQ(200000u, items[0].text.size());
        // The extra parentheses keep the macro from taking the comma inside the braces as the end
        // of its argument.
        EXPECT_EQ((Expected{1, "%d"}), items[1]);
    }
}

TEST(FormatGrammar, ManyItemsSplitInTextOrder)
{
    std::string format;
    for (int i = 0; i < 20000; ++i) {
        format += "%d,";
    }
    FormatItemList items;
    ASSERT_EQ(S_OK, ParseWriteFormat(format, items));
    // Each round adds "%d" and ",", so 20000 rounds give 40000 items over 60000 bytes. Index 39998
    // is the last "%d", which starts three bytes before the end, at 59997.
    ASSERT_EQ(40000u, items.size());
    EXPECT_EQ(WriteItemInteger, items[39998].type);
    EXPECT_EQ(static_cast<LONG>(format.size() - 3), items[39998].offset);
}

TEST(FormatGrammar, EveryByteIsOneCharacter)
{
    // Bytes that are no valid UTF-8 are literal text like any other.
    const std::string format = "\xff\xfe%d\x80";
    HRESULT hr = E_FAIL;
    EXPECT_EQ((std::vector<Expected>{{0, "\xff\xfe"}, {1, "%d"}, {0, "\x80"}}), Split(W, format, &hr));
    EXPECT_EQ(S_OK, hr);
}

TEST(FormatGrammar, TablesHoldThirteenAndSixteenPatterns)
{
    // The counts and these two entries pin the table layout. Literal text must stay at index 0,
    // since the tests expect type 0 for it and RunsSplitAsTheEngineSplitsThem replaces that entry.
    EXPECT_EQ(13u, WriteFormatPatterns().size());
    EXPECT_EQ(16u, ReadFormatPatterns().size());
    EXPECT_STREQ("[^%]+|(%%)", WriteFormatPatterns()[0]);
    EXPECT_STREQ("%\\b*(\\*\\b*)?(\\z|#\\b*)?c", ReadFormatPatterns()[7]);
}

struct TranslationCase {
    const char* name;
    const char* dialect;
    const char* translated;  // null: not of the dialect
};

void PrintTo(const TranslationCase& c, std::ostream* os) { *os << c.name; }

class TranslationTest : public ::testing::TestWithParam<TranslationCase> {};

TEST_P(TranslationTest, RewritesIntoTheEngineSyntax)
{
    const TranslationCase& c = GetParam();
    std::string translated;
    const bool ok = TranslateFormatPattern(c.dialect, translated);
    if (!c.translated) {
        EXPECT_FALSE(ok);
        // Leaves before the comparison below, which would read a string through a null pointer.
        return;
    }
    ASSERT_TRUE(ok);
    EXPECT_EQ(c.translated, translated);
}

// A choice binds only the elements right beside it, where common regex syntax would split the
// whole pattern: "a,|(b)c" means a, then a comma or b, then c, and the rewrite adds a (?:...)
// group to say so. Parentheses turn into groups that do not capture, braces into groups that do.
// \z becomes a run of digits and \b a blank or tab. A choice with one side missing, an unclosed
// bracket, a back reference or a quantifier with nothing before it is refused.
INSTANTIATE_TEST_SUITE_P(
    FormatGrammar, TranslationTest,
    ::testing::Values(
        TranslationCase{"ChoiceBindsNeighbours", "a,|(b)c", "a(?:,|(?:b))c"},
        TranslationCase{"ThreeWayChoice", "(x)|(y)|(z)w", "(?:(?:x)|(?:y)|(?:z))w"},
        TranslationCase{"PointThenDigitsOrStar", "(\\.\\z|\\*\\b*)", "(?:\\.(?:(?:[0-9]+)|\\*)[ \\t]*)"},
        TranslationCase{"DollarThenBOrC", "(\\$B|C\\b*)?", "(?:\\$(?:B|C)[ \\t]*)?"},
        TranslationCase{"BracesCapture", "^{a}|{b}", "^(?:(a)|(b))"},
        TranslationCase{"ClassWithEscapedBracket", "[^\\]]*", "[^\\]]*"},
        TranslationCase{"ClassWithRange", "[a-zA-Z0-9_]+", "[a-zA-Z0-9_]+"},
        TranslationCase{"ClassWithLeadingMinus", "[-+0 ]*", "[\\-+0 ]*"},
        TranslationCase{"EscapedPunctuation", "\\!\\{\\}", "!\\{\\}"}, TranslationCase{"UnclosedGroup", "(ab", nullptr},
        TranslationCase{"UnclosedClass", "[ab", nullptr}, TranslationCase{"ChoiceAtTheEnd", "a|", nullptr},
        TranslationCase{"ChoiceAtTheStart", "|a", nullptr}, TranslationCase{"BackReference", "\\1", nullptr},
        TranslationCase{"LoneQuantifier", "*a", nullptr}),
    [](const ::testing::TestParamInfo<TranslationCase>& info) { return std::string(info.param.name); });

TEST(FormatGrammar, FirstMatchNotLongest)
{
    // The first pattern that matches wins, with its first match.
    const char* const table[] = {"ab?", "abc"};
    CFormatRegexOnce once(table);
    const CFormatRegex* regex = nullptr;
    ASSERT_EQ(S_OK, once.Get(&regex));
    FormatItemList items;
    // "ab?" takes "ab", although the second entry would match the whole format. The remaining "c"
    // matches neither, so the result is E_UNEXPECTED with one item of length 2.
    EXPECT_EQ(E_UNEXPECTED, ParseFormat(*regex, "abc", items));
    ASSERT_EQ(1u, items.size());
    EXPECT_EQ(0, items[0].type);
    EXPECT_EQ(2, items[0].length);
}

// Items of a split as (type, offset, length), with the split's result.
struct SplitResult {
    HRESULT hr;
    std::vector<std::tuple<LONG, LONG, LONG>> items;

    bool operator==(const SplitResult&) const = default;
};

void PrintTo(const SplitResult& r, std::ostream* os)
{
    *os << "hr " << std::hex << r.hr << std::dec;
    for (const auto& [type, offset, length] : r.items) {
        *os << " {" << type << ", " << offset << ", " << length << "}";
    }
}

// Builds a matcher for this one table and splits with it. A failed build comes back as the result
// with no items, before the unset matcher could be used.
SplitResult SplitWith(std::span<const char* const> table, std::string_view format)
{
    CFormatRegexOnce once(table);
    const CFormatRegex* regex = nullptr;
    SplitResult result{once.Get(&regex), {}};
    if (result.hr != S_OK) {
        return result;
    }
    FormatItemList items;
    result.hr = ParseFormat(*regex, format, items);
    for (const FormatItem& item : items) {
        result.items.emplace_back(item.type, item.offset, item.length);
    }
    return result;
}

// A run of bytes outside a set is found without the engine only where the run
// is the whole pattern or the first branch of a choice that is the whole
// pattern; the engine decides the other forms.
struct RunCase {
    const char* name;
    const char* pattern;
    const char* format;
    HRESULT hr;
    std::vector<std::tuple<LONG, LONG, LONG>> items;
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class RunTest : public ::testing::TestWithParam<RunCase> {};

TEST_P(RunTest, SplitsAsTheEngineDoes)
{
    const RunCase& c = GetParam();
    const char* const table[] = {c.pattern};
    EXPECT_EQ((SplitResult{c.hr, c.items}), SplitWith(table, c.format));
}

// ChoiceThenMore shows why a run cannot simply be taken whole: in "[^%]+|(%%)x" the choice covers
// only its neighbours, and an x must follow. On "abx" the run first takes all three bytes, then
// gives the last one back so that x matches, and the item has length 3. On "ab" there is no x to
// give back, so nothing matches. In SetOfTwo either byte of the set ends the run, which stops
// "xya" before the a.
INSTANTIATE_TEST_SUITE_P(
    FormatGrammar, RunTest,
    ::testing::Values(RunCase{"RunAlone", "[^%]+", "ab%", E_UNEXPECTED, {{0, 0, 2}}},
                      RunCase{"RunOrPercents", "[^%]+|(%%)", "ab%%c", S_OK, {{0, 0, 2}, {0, 2, 2}, {0, 4, 1}}},
                      RunCase{"SetOfTwo", "[^%a]+|(%%)", "xya", E_UNEXPECTED, {{0, 0, 2}}},
                      RunCase{"ChoiceThenMore", "[^%]+|(%%)x", "abx", S_OK, {{0, 0, 3}}},
                      RunCase{"ChoiceThenMoreMissing", "[^%]+|(%%)x", "ab", E_UNEXPECTED, {}},
                      RunCase{"RunThenMore", "[^%]+x", "ab", E_UNEXPECTED, {}},
                      RunCase{"StarRun", "[^%]*", "ab", S_OK, {{0, 0, 2}}},
                      RunCase{"EscapedSet", "[^\\]]+", "a]b", E_UNEXPECTED, {{0, 0, 1}}},
                      RunCase{"RunAfterText", "x[^%]+|(%%)", "xab", S_OK, {{0, 0, 3}}}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return std::string(info.param.name); });

// Each grammar splits every format as it does when its literal-text pattern is
// written in a form that leaves every byte to the engine.
TEST(FormatGrammar, RunsSplitAsTheEngineSplitsThem)
{
    // The percent sign stands here four times and is drawn that much more often, so conversions
    // are frequent. The last byte lies outside ASCII.
    constexpr char kAlphabet[] = "%%%%ad.6*lLe x\t,$S()[]{}#!-+0Bqs\xe9";
    for (const auto& grammar : {WriteFormatPatterns(), ReadFormatPatterns()}) {
        // The replacement below is equal in meaning only to this exact entry; if the table
        // changes, the test stops here rather than compare two different grammars.
        ASSERT_STREQ("[^%]+|(%%)", grammar[0]);
        std::vector<const char*> engineOnly(grammar.begin(), grammar.end());
        // The group around the run means it is no longer a bare first branch, which leaves it to
        // the engine. The order of entries stays the same, so item types remain comparable.
        engineOnly[0] = "([^%]+)|(%%)";
        CFormatRegexOnce fast(grammar);
        CFormatRegexOnce slow(engineOnly);
        const CFormatRegex* fastRegex = nullptr;
        const CFormatRegex* slowRegex = nullptr;
        ASSERT_EQ(S_OK, fast.Get(&fastRegex));
        ASSERT_EQ(S_OK, slow.Get(&slowRegex));
        // A fixed seed, set anew for each grammar, gives both the same 20000 formats in every run,
        // so a failure can be repeated.
        std::mt19937 random(27);
        for (int n = 0; n < 20000; ++n) {
            std::string format(1 + random() % 12, ' ');
            for (char& c : format) {
                c = kAlphabet[random() % (sizeof kAlphabet - 1)];
            }
            FormatItemList fastItems;
            FormatItemList slowItems;
            const HRESULT fastHr = ParseFormat(*fastRegex, format, fastItems);
            ASSERT_EQ(ParseFormat(*slowRegex, format, slowItems), fastHr) << format;
            // Must stop the test on a difference, because the loop below indexes both lists by the
            // size of one.
            ASSERT_EQ(slowItems.size(), fastItems.size()) << format;
            for (size_t i = 0; i < fastItems.size(); ++i) {
                ASSERT_EQ(slowItems[i].type, fastItems[i].type) << format;
                ASSERT_EQ(slowItems[i].length, fastItems[i].length) << format;
            }
        }
    }
}

TEST(FormatGrammar, EmptyTableFails)
{
    CFormatRegexOnce once({});
    const CFormatRegex* regex = nullptr;
    EXPECT_EQ(E_FAIL, once.Get(&regex));
}

TEST(FormatGrammar, FailedBuildIsTriedAgain)
{
    const char* table[] = {"a(b"};
    CFormatRegexOnce once(table);
    const CFormatRegex* regex = nullptr;
    EXPECT_EQ(E_FAIL, once.Get(&regex));
    // Takes effect because the failure is not remembered and the next Get reads the caller's array
    // again. The array therefore has to outlive once. A success is kept: the third call returns
    // the same matcher.
    table[0] = "a(b)";
    ASSERT_EQ(S_OK, once.Get(&regex));
    const CFormatRegex* again = nullptr;
    ASSERT_EQ(S_OK, once.Get(&again));
    EXPECT_EQ(regex, again);
}

TEST(FormatGrammar, TwoThreadsBuildOneMatcher)
{
    // A local object gives the threads an unbuilt matcher to compete for, whatever earlier tests
    // have already used.
    CFormatRegexOnce once(WriteFormatPatterns());
    const CFormatRegex* first = nullptr;
    const CFormatRegex* second = nullptr;
    HRESULT hr1 = E_FAIL;
    HRESULT hr2 = E_FAIL;
    std::thread a([&] { hr1 = once.Get(&first); });
    std::thread b([&] { hr2 = once.Get(&second); });
    a.join();
    b.join();
    EXPECT_EQ(S_OK, hr1);
    EXPECT_EQ(S_OK, hr2);
    EXPECT_EQ(first, second);
}

// ---- list markers, enumeration names ----------------------------------------

struct SeparatorCase {
    const char* name;
    std::string item;
    HRESULT hr;
    std::string rest;  // the item afterwards
    LONG count;
    std::string separators;
};

void PrintTo(const SeparatorCase& c, std::ostream* os) { *os << c.name; }

class ListSeparatorTest : public ::testing::TestWithParam<SeparatorCase> {};

TEST_P(ListSeparatorTest, TakesMarkerAndCountOut)
{
    const SeparatorCase& c = GetParam();
    std::string item = c.item;
    // Values that no successful case expects, so an output left unwritten shows up as a
    // difference.
    LONG count = 99;
    std::string separators = "x";
    EXPECT_EQ(c.hr, ParseListSeparators(item, &count, separators));
    // After a failure the outputs are not compared, which is why the failing rows can hold empty
    // strings and 0 there.
    if (SUCCEEDED(c.hr)) {
        EXPECT_EQ(c.rest, item);
        EXPECT_EQ(c.count, count);
        EXPECT_EQ(c.separators, separators);
    }
}

// Marker and count are cut out and the rest closes up: "%5.2,10$Sf" loses ",10" and leaves
// "%5.2$Sf" with count 10. In "%, 7d" the blank stays, giving "% d". Without digits right after
// the marker or its blanks the count is -1, so the 64 in "%,I64d" is not taken. In parentheses s,
// t, r and n stand for blank, tab, carriage return and line feed. A malformed marker or a negative
// count gives E_INVALIDARG, an item with no marker E_UNEXPECTED.
INSTANTIATE_TEST_SUITE_P(
    FormatGrammar, ListSeparatorTest,
    ::testing::Values(SeparatorCase{"Comma", "%,d", S_OK, "%d", -1, ","},
                      SeparatorCase{"CommaWithCount", "%5.2,10$Sf", S_OK, "%5.2$Sf", 10, ","},
                      SeparatorCase{"Parenthesised", "%(;)3d", S_OK, "%d", 3, ";"},
                      SeparatorCase{"Letters", "%(strn,;:)d", S_OK, "%d", -1, " \t\r\n,;:"},
                      SeparatorCase{"BlanksBeforeCount", "%, 7d", S_OK, "% d", 7, ","},
                      SeparatorCase{"Int64SizeIsNoCount", "%,I64d", S_OK, "%I64d", -1, ","},
                      SeparatorCase{"Int64WithCount", "%,2I64d", S_OK, "%I64d", 2, ","},
                      SeparatorCase{"CountHeldAtLongMax", "%,99999999999d", S_OK, "%d", 2147483647, ","},
                      SeparatorCase{"NegativeCount", "%,-3d", E_INVALIDARG, "", 0, ""},
                      SeparatorCase{"UnknownLetter", "%(x)d", E_INVALIDARG, "", 0, ""},
                      SeparatorCase{"UnclosedMarker", "%(,d", E_INVALIDARG, "", 0, ""},
                      SeparatorCase{"NoMarker", "%d", E_UNEXPECTED, "", 0, ""}),
    [](const ::testing::TestParamInfo<SeparatorCase>& info) { return std::string(info.param.name); });

TEST(FormatGrammar, CutsTheEnumerationName)
{
    std::string item = "%{ Mode_2 }(s)3$Sqs";
    std::string name;
    // The blanks inside the braces are dropped from the name, and the braces go with it. What is
    // left starts with a list marker in the form that ParseListSeparators takes.
    ASSERT_TRUE(CutEnumName(item, name));
    EXPECT_EQ("Mode_2", name);
    EXPECT_EQ("%(s)3$Sqs", item);

    item = "%d";
    // An old value shows that a refused item leaves the name untouched rather than cleared.
    name = "old";
    EXPECT_FALSE(CutEnumName(item, name));
    EXPECT_EQ("old", name);
    EXPECT_EQ("%d", item);
}

TEST(FormatGrammar, VariantBoolNameIgnoresCase)
{
    EXPECT_TRUE(IsVariantBoolEnumName("VARIANT_BOOL"));
    EXPECT_TRUE(IsVariantBoolEnumName("variant_bool"));
    EXPECT_TRUE(IsVariantBoolEnumName("Variant_Bool"));
    // The extra S makes sure that the whole name is compared, not only its first twelve
    // characters.
    EXPECT_FALSE(IsVariantBoolEnumName("VARIANT_BOOLS"));
    EXPECT_FALSE(IsVariantBoolEnumName("Mode"));
}

}  // namespace
}  // namespace kvx
