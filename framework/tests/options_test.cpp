/*
 * Checks how option text becomes driver state: text is split into name=value pairs, the pairs go
 * into a map ordered by bins, and they are then applied one by one to the inherent flags, the
 * instrument model and the trace settings. The map's order decides what has already been applied
 * when a bad value stops the work, so several tables depend on the bins of their names.
 * ParseNameValuePairs is tested alone, partly against a slow reference search, while the other
 * tests run the driver and read or write its fields directly. Tables that use the driver share one
 * instance among their rows, so they reset state before each call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "framework/driver.h"
#include "framework/tests/test_driver.h"
#include "testing/messages.h"
#include "trace/trace_context.h"

namespace {

using kvx::testing::kInvalidValue;
using kvx::testing::kUnknownOptionValue;

using kvx::CConfigMap;
using kvx::CDriver;
using kvx::InherentFlags;
using kvx::WString;
using kvx::testing::DriverTest;
using kvx::testing::TakeErrorDescription;
using kvx::testing::TestDriver;

using Pairs = std::vector<std::pair<WString, WString>>;

// The pairs of a map in the map's order.
Pairs InOrder(const CConfigMap<WString>& map)
{
    Pairs pairs;
    map.ForEach([&](const WString& k, const WString& v) { pairs.emplace_back(k, v); });
    return pairs;
}

// Orders by name and then by value, so that two lists can be compared without depending on the
// map's bins. The list is taken by value, which leaves the caller's copy in its own order.
Pairs Sorted(Pairs pairs)
{
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

using kvx::ToNarrow;

// ---- ParseNameValuePairs -----------------------------------------------------------

TEST(ParseNameValuePairs, FindsPairsAsThePatternDoes)
{
    struct Case {
        const OLECHAR* text;
        Pairs expected;
    };
    // A pair is a run of characters other than comma and equals sign, then an equals sign, then
    // another such run, with at least one character on both sides. The search goes on behind a
    // matched value, so "a=b=c" gives only a=b: the rest, "=c", has no name. In "a=,b=c" the first
    // sign has no value behind it, and b=c is found further on. Names that differ in case stay
    // apart, and a repeated name ends up with its last value.
    const Case cases[] = {
        {OLESTR(""), {}},
        {OLESTR("a=b"), {{OLESTR("a"), OLESTR("b")}}},
        {OLESTR("Simulate=True,RangeCheck=0"),
         {{OLESTR("Simulate"), OLESTR("True")}, {OLESTR("RangeCheck"), OLESTR("0")}}},
        {OLESTR("simulate = VI_TRUE"), {{OLESTR("simulate"), OLESTR("VI_TRUE")}}},
        {OLESTR("a=b=c"), {{OLESTR("a"), OLESTR("b")}}},
        {OLESTR("=b"), {}},
        {OLESTR("a="), {}},
        {OLESTR("a=,b=c"), {{OLESTR("b"), OLESTR("c")}}},
        {OLESTR("a==b"), {}},
        {OLESTR("a=b,=c,d=e"), {{OLESTR("a"), OLESTR("b")}, {OLESTR("d"), OLESTR("e")}}},
        {OLESTR("Model = A B"), {{OLESTR("Model"), OLESTR("A B")}}},
        {OLESTR("x=1=2,y=3"), {{OLESTR("x"), OLESTR("1")}, {OLESTR("y"), OLESTR("3")}}},
        {OLESTR("a=b c=d"), {{OLESTR("a"), OLESTR("b c")}}},
        {OLESTR("a=b c=d,e=f"), {{OLESTR("a"), OLESTR("b c")}, {OLESTR("e"), OLESTR("f")}}},
        {OLESTR("noequals,a=b"), {{OLESTR("a"), OLESTR("b")}}},
        {OLESTR("a=b,noequals"), {{OLESTR("a"), OLESTR("b")}}},
        {OLESTR("   "), {}},
        {OLESTR(",,,,"), {}},
        {OLESTR("a=1,a=2"), {{OLESTR("a"), OLESTR("2")}}},
        {OLESTR("a=1,A=2"), {{OLESTR("a"), OLESTR("1")}, {OLESTR("A"), OLESTR("2")}}},
        {OLESTR(" =b"), {{OLESTR(""), OLESTR("b")}}},  // blank sides match, then trim to empty
        {OLESTR("a= "), {{OLESTR("a"), OLESTR("")}}},
        {OLESTR("\ta\r\n=\v b\f "), {{OLESTR("a"), OLESTR("b")}}},
        {OLESTR("\u3000a\u00A0=\u2003b\u3000"), {{OLESTR("a"), OLESTR("b")}}},
        {OLESTR("DriverSetup=Model=X"), {{OLESTR("DriverSetup"), OLESTR("Model")}}},
        {OLESTR("M\u00F6del=\u00E9t\u00E9"), {{OLESTR("M\u00F6del"), OLESTR("\u00E9t\u00E9")}}},
        {OLESTR(",a=b,"), {{OLESTR("a"), OLESTR("b")}}},
    };
    for (const Case& c : cases) {
        CConfigMap<WString> map;
        EXPECT_EQ(CDriver::ParseNameValuePairs(c.text, map), S_OK);
        // The table lists pairs in the order of the text but the map yields them by bin, so both
        // sides are sorted first.
        EXPECT_EQ(Sorted(InOrder(map)), Sorted(c.expected)) << "text: " << ToNarrow(c.text);
    }
}

// The search as written out: try every position from the current one until
// one starts a match, without skipping.
Pairs ReferencePairs(const WString& text)
{
    // Blanks count as run characters, which is why a side made of blanks only can still match.
    const auto isRunChar = [](OLECHAR c) { return c != OLESTR(',') && c != OLESTR('='); };
    CConfigMap<WString> map;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t start = pos;
        bool matched = false;
        // A failed start moves on by one character, so a run without a usable sign is scanned
        // again from its second character, its third and so on. That is slow but leaves no
        // shortcut to get wrong.
        for (; start < text.size() && !matched; ++start) {
            size_t e = start;
            while (e < text.size() && isRunChar(text[e])) {
                ++e;
            }
            // The four tests reject an empty name, a text that ends at or before the sign, a run
            // ended by a comma, and a value without a first character. The length test has to come
            // before the reads of text[e] and text[e + 1], which it keeps inside the text.
            if (e == start || e + 1 >= text.size() || text[e] != OLESTR('=') || !isRunChar(text[e + 1])) {
                continue;
            }
            size_t v = e + 1;
            while (v < text.size() && isRunChar(text[v])) {
                ++v;
            }
            // Trimming comes after the match, so " =b" is stored as an empty name with the value b
            // instead of being skipped.
            map.SetAt(kvx::TrimWideSpace(text.substr(start, e - start)),
                      kvx::TrimWideSpace(text.substr(e + 1, v - e - 1)));
            // The next search starts at the character that ended the value. For "x=1=2,y=3" that
            // is position 3, the second sign; neither it nor "2" starts a match, and y=3 is found
            // from position 6.
            pos = v;
            matched = true;
        }
        // Without a match pos has not moved, so going on would repeat the same search forever.
        // After a match pos has grown by at least three characters, which ends the outer loop in
        // time.
        if (!matched) {
            break;
        }
    }
    return InOrder(map);
}

TEST(ParseNameValuePairs, AgreesWithAPositionByPositionSearch)
{
    // Two letters and one capital make repeated names and names differing only in case likely in
    // short texts; the blank exercises trimming, and the other two are the separators.
    const OLECHAR alphabet[] = {OLESTR('a'), OLESTR('b'), OLESTR('A'), OLESTR(' '), OLESTR(','), OLESTR('=')};
    // A fixed seed produces the same texts on every run, so a failure can be repeated.
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        // Unsigned arithmetic wraps at 32 bits by definition. The result is taken from the upper
        // bits, as the low bits of such a generator repeat after short periods, and lies between 0
        // and 32767.
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    for (int round = 0; round < 20000; ++round) {
        WString text;
        // Lengths run from 0 to 13, so the empty text is covered too.
        const size_t length = next() % 14;
        for (size_t i = 0; i < length; ++i) {
            text += alphabet[next() % std::size(alphabet)];
        }
        CConfigMap<WString> map;
        CDriver::ParseNameValuePairs(text, map);
        // The lists are compared unsorted: both maps must also have received their names in the
        // same sequence, since that shows in the order within a bin. The assertion ends the test
        // at the first text that differs.
        ASSERT_EQ(InOrder(map), ReferencePairs(text)) << "text: '" << ToNarrow(text) << "'";
    }
}

TEST(ParseNameValuePairs, KeepsTheFirstPlaceOfARepeatedNameAndAddsToTheMap)
{
    CConfigMap<WString> map;
    // Put in beforehand to show that parsing adds to the caller's map and does not clear it.
    map.SetAt(OLESTR("f"), OLESTR("kept"));
    CDriver::ParseNameValuePairs(OLESTR("a=1,r=2,a=3"), map);
    // f in bin 0; a and r in bin 12, newest first; a keeps its first place.
    EXPECT_EQ(InOrder(map),
              (Pairs{{OLESTR("f"), OLESTR("kept")}, {OLESTR("r"), OLESTR("2")}, {OLESTR("a"), OLESTR("3")}}));
}

TEST(ParseNameValuePairs, HandlesLongTextsWithoutPairs)
{
    const WString run(100000, OLESTR('x'));
    CConfigMap<WString> map;
    // The tail of 100000 characters has no sign. A search that retries each position, as
    // ReferencePairs does, would take about 5,000,000,000 steps over it, so a parser that lost its
    // skipping would show up as a very long run, not as a wrong result.
    CDriver::ParseNameValuePairs(run + OLESTR("=") + run + OLESTR(",") + run, map);
    ASSERT_EQ(map.Count(), 1u);
    // The same run serves as name and value, so looking it up must return an equal text.
    EXPECT_EQ(*map.Lookup(run), run);
}

// ---- option string -------------------------------------------------------------------

class OptionsTest : public DriverTest {
protected:
    // Dereferences without a null check, so the fixture's driver must already have its trace
    // context.
    kvx::CTraceContext& Trace() { return *driver->GetTraceContext(); }
};

// The six flags as "0"/"1" characters, in their order.
std::string FlagText(const InherentFlags& f)
{
    std::string s;
    // The order of this list must match the indexes in FlagsFromText. With it, "000100" means that
    // only rangeCheck is set.
    for (bool b : {f.cache, f.interchangeCheck, f.queryInstrumentStatus, f.rangeCheck, f.recordCoercions, f.simulate}) {
        s += b ? '1' : '0';
    }
    return s;
}

// The reverse of FlagText. It reads positions 0 to 5 without checking the length, so the text
// needs six characters; a character other than '1' gives false.
InherentFlags FlagsFromText(const std::string& s)
{
    InherentFlags f;
    f.cache = s[0] == '1';
    f.interchangeCheck = s[1] == '1';
    f.queryInstrumentStatus = s[2] == '1';
    f.rangeCheck = s[3] == '1';
    f.recordCoercions = s[4] == '1';
    f.simulate = s[5] == '1';
    return f;
}

TEST_F(OptionsTest, SetsFlagsStoresOptionsAndReportsBadValues)
{
    struct Case {
        const OLECHAR* options;
        const char* flagsBefore;  // cache, interchangeCheck, queryInstrStatus, rangeCheck, recordCoercions, simulate
        HRESULT hr;
        // On failure these are the flags as left by the pairs handled before the bad one, as
        // nothing is rolled back.
        const char* flagsAfter;
        // These are the lower-case keys as stored, whose bins can differ from those of the names
        // as written: Simulate is processed from bin 15 but kept under simulate in bin 6.
        Pairs initOptions;  // in the map's order
        const OLECHAR* error;
    };
    // Option names are recognised in any case, while values keep their spelling when stored. The
    // parser still treats Simulate and simulate as two names, so both are processed in bin order,
    // and the capitalised one has the last word wherever it stands in the text.
    // Simulate=true,Simulate=false is one repeated name, so only false ever reaches the flag. A
    // blank side survives parsing as an empty string and is then refused by ProcessInitOption.
    const Case cases[] = {
        {OLESTR("Simulate=True,RangeCheck=0"),
         "000100",
         S_OK,
         "000001",
         {{OLESTR("simulate"), OLESTR("True")}, {OLESTR("rangecheck"), OLESTR("0")}},
         OLESTR("")},
        {OLESTR("simulate = VI_TRUE"), "000000", S_OK, "000001", {{OLESTR("simulate"), OLESTR("VI_TRUE")}}, OLESTR("")},
        {OLESTR("Simulate=yes"),
         "000000",
         kUnknownOptionValue,
         "000000",
         {},
         OLESTR("Korvanix: The yes value in the option string is unknown.")},
        {OLESTR("Foo=1"), "000000", S_OK, "000000", {{OLESTR("foo"), OLESTR("1")}}, OLESTR("")},
        {OLESTR("Cache=vi_true,InterchangeCheck=TRUE,QueryInstrStatus=1,RangeCheck=true,RecordCoercions=VI_TRUE,")
             OLESTR("Simulate=1"),
         "000000",
         S_OK,
         "111111",
         {{OLESTR("interchangecheck"), OLESTR("TRUE")},
          {OLESTR("simulate"), OLESTR("1")},
          {OLESTR("rangecheck"), OLESTR("true")},
          {OLESTR("queryinstrstatus"), OLESTR("1")},
          {OLESTR("cache"), OLESTR("vi_true")},
          {OLESTR("recordcoercions"), OLESTR("VI_TRUE")}},
         OLESTR("")},
        {OLESTR("cache=False,interchangecheck=vi_false,queryinstrstatus=0,rangecheck=FALSE,recordcoercions=0,")
             OLESTR("simulate=VI_FALSE"),
         "111111",
         S_OK,
         "000000",
         {{OLESTR("interchangecheck"), OLESTR("vi_false")},
          {OLESTR("simulate"), OLESTR("VI_FALSE")},
          {OLESTR("rangecheck"), OLESTR("FALSE")},
          {OLESTR("queryinstrstatus"), OLESTR("0")},
          {OLESTR("cache"), OLESTR("False")},
          {OLESTR("recordcoercions"), OLESTR("0")}},
         OLESTR("")},
        // Two case variants: simulate (bin 6) before Simulate (bin 15).
        {OLESTR("Simulate=true,simulate=false"),
         "000000",
         S_OK,
         "000001",
         {{OLESTR("simulate"), OLESTR("true")}},
         OLESTR("")},
        {OLESTR("simulate=false,Simulate=true"),
         "000000",
         S_OK,
         "000001",
         {{OLESTR("simulate"), OLESTR("true")}},
         OLESTR("")},
        {OLESTR("Simulate=true,Simulate=false"),
         "000000",
         S_OK,
         "000000",
         {{OLESTR("simulate"), OLESTR("false")}},
         OLESTR("")},
        {OLESTR("   "), "000001", S_OK, "000001", {}, OLESTR("")},
        {OLESTR(",,,"), "000001", S_OK, "000001", {}, OLESTR("")},
        {OLESTR(""), "000001", S_OK, "000001", {}, OLESTR("")},
        {OLESTR(" =1"),
         "000000",
         kInvalidValue,
         "000000",
         {},
         OLESTR("Korvanix: Invalid value (0) for method ProcessInitOption, parameter strNameIn.")},
        {OLESTR("Simulate= "),
         "000000",
         kInvalidValue,
         "000000",
         {},
         OLESTR("Korvanix: Invalid value (0) for method ProcessInitOption, parameter strValueIn.")},
        {OLESTR("Simulate=on"),
         "000001",
         kUnknownOptionValue,
         "000001",
         {},
         OLESTR("Korvanix: The on value in the option string is unknown.")},
        // foo (bin 0) and x (bin 1) come before Simulate (bin 15); trace (bin 16) after it.
        {OLESTR("trace=1,Simulate=bad,foo=1,x=2"),
         "000000",
         kUnknownOptionValue,
         "000000",
         {{OLESTR("foo"), OLESTR("1")}, {OLESTR("x"), OLESTR("2")}},
         OLESTR("Korvanix: The bad value in the option string is unknown.")},
        // Simulate and Cache share bin 15: the newer, Cache, comes first.
        {OLESTR("Simulate=bad1,Cache=bad2"),
         "000000",
         kUnknownOptionValue,
         "000000",
         {},
         OLESTR("Korvanix: The bad2 value in the option string is unknown.")},
        // RangeCheck (bin 3) is set before Simulate fails.
        {OLESTR("Simulate=maybe,RangeCheck=1"),
         "000000",
         kUnknownOptionValue,
         "000100",
         {{OLESTR("rangecheck"), OLESTR("1")}},
         OLESTR("Korvanix: The maybe value in the option string is unknown.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("options: " + ToNarrow(c.options));
        // Starting flags are set per row, so that a row can show a flag being cleared, or left
        // alone when the text holds no pairs.
        driver->flags_ = FlagsFromText(c.flagsBefore);
        // No row expects this pair, so it proves that ProcessOptionString drops earlier options
        // even when the text is empty or the first pair fails.
        driver->initOptions_.SetAt(OLESTR("stale"), OLESTR("1"));
        EXPECT_EQ(driver->ProcessOptionString(c.options), c.hr);
        EXPECT_EQ(FlagText(driver->flags_), c.flagsAfter);
        EXPECT_EQ(InOrder(driver->initOptions_), c.initOptions);
        EXPECT_EQ(TakeErrorDescription(), c.error);
    }
}

TEST_F(OptionsTest, InitOptionReportsTheValueAsGivenAndStoresItTrimmed)
{
    // The message quotes the untrimmed value, hence the two blanks on both sides of yes in the
    // expected text. Blanks reach this point only in a direct call, since the parser trims its
    // pairs.
    EXPECT_EQ(driver->ProcessInitOption(OLESTR("Simulate"), OLESTR(" yes ")), kUnknownOptionValue);
    EXPECT_EQ(TakeErrorDescription(), OLESTR("Korvanix: The  yes  value in the option string is unknown."));
    // Name and value are both trimmed before they are compared and stored, so the flag is set and
    // the later lookup returns VI_TRUE without blanks.
    EXPECT_EQ(driver->ProcessInitOption(OLESTR("  RangeCheck\t"), OLESTR(" VI_TRUE ")), S_OK);
    EXPECT_TRUE(driver->flags_.rangeCheck);
    EXPECT_EQ(driver->GetInitOption(OLESTR("RANGECHECK")), OLESTR("VI_TRUE"));
    EXPECT_EQ(driver->ProcessInitOption(OLESTR(""), OLESTR("1")), kInvalidValue);
    EXPECT_EQ(TakeErrorDescription(),
              OLESTR("Korvanix: Invalid value (0) for method ProcessInitOption, parameter strNameIn."));
    EXPECT_EQ(driver->ProcessInitOption(OLESTR("Cache"), OLESTR("")), kInvalidValue);
    EXPECT_EQ(TakeErrorDescription(),
              OLESTR("Korvanix: Invalid value (0) for method ProcessInitOption, parameter strValueIn."));
}

// A driver setup runs from behind its sign to the end of the string, commas included, and only the
// text before the keyword is read as options. Thus Simulate=true placed after DriverSetup= becomes
// a driver setup option and leaves the simulate flag alone.
TEST_F(OptionsTest, SplitsOffTheDriverSetupPart)
{
    struct Case {
        const OLECHAR* options;
        HRESULT hr;
        bool simulate;
        const OLECHAR* driverSetup;  // the DriverSetup string afterwards
        const OLECHAR* model;
        Pairs initOptions;
        Pairs driverSetupOptions;
    };
    // The keyword directly followed by its sign is looked for first, in any case and even inside a
    // value: "Foo=myDriverSetup=..." leaves foo=my. Failing that, the first keyword followed by a
    // space counts if only blanks stand before the sign or the end of the text. A tab right behind
    // the keyword does not qualify, so that text is parsed as ordinary pairs, giving
    // driversetup=Model.
    const Case cases[] = {
        {OLESTR("Simulate=true, DriverSetup=Model=Rk2.52x, Trace=true"),
         S_OK,
         true,
         OLESTR("Model=Rk2.52x, Trace=true"),
         OLESTR("Rk2.52x"),
         {{OLESTR("simulate"), OLESTR("true")}},
         {{OLESTR("trace"), OLESTR("true")}, {OLESTR("model"), OLESTR("Rk2.52x")}}},
        {OLESTR("DriverSetup = Model=Rk2.52x"),
         S_OK,
         false,
         OLESTR(" Model=Rk2.52x"),
         OLESTR("Rk2.52x"),
         {},
         {{OLESTR("model"), OLESTR("Rk2.52x")}}},
        {OLESTR("DriverSetup \t  =Model=Rk2.52x"),
         S_OK,
         false,
         OLESTR("Model=Rk2.52x"),
         OLESTR("Rk2.52x"),
         {},
         {{OLESTR("model"), OLESTR("Rk2.52x")}}},
        {OLESTR("DriverSetupX=1"),
         S_OK,
         false,
         OLESTR("old"),
         OLESTR("old"),
         {{OLESTR("driversetupx"), OLESTR("1")}},
         {{OLESTR("old"), OLESTR("1")}}},
        {OLESTR("driversetup=Model=Rk2.52x"),
         S_OK,
         false,
         OLESTR("Model=Rk2.52x"),
         OLESTR("Rk2.52x"),
         {},
         {{OLESTR("model"), OLESTR("Rk2.52x")}}},
        {OLESTR("Simulate=1,DriverSetup   "),
         S_OK,
         true,
         OLESTR(""),
         OLESTR("old"),
         {{OLESTR("simulate"), OLESTR("1")}},
         {}},
        {OLESTR("Simulate=1,DriverSetup="),
         S_OK,
         true,
         OLESTR(""),
         OLESTR("old"),
         {{OLESTR("simulate"), OLESTR("1")}},
         {}},
        {OLESTR("DriverSetup x=1"),
         S_OK,
         false,
         OLESTR("old"),
         OLESTR("old"),
         {{OLESTR("driversetup x"), OLESTR("1")}},
         {{OLESTR("old"), OLESTR("1")}}},
        // The keyword with its sign is found anywhere, also after a spaced one.
        {OLESTR("DriverSetup x=1,DriverSetup=Model=Rk2.52x"),
         S_OK,
         false,
         OLESTR("Model=Rk2.52x"),
         OLESTR("Rk2.52x"),
         {{OLESTR("driversetup x"), OLESTR("1")}},
         {{OLESTR("model"), OLESTR("Rk2.52x")}}},
        // Only the first spaced keyword counts: a later one followed by "=" is no driver setup.
        {OLESTR("DriverSetup x=1,DriverSetup =Model=Rk2.52x"),
         S_OK,
         false,
         OLESTR("old"),
         OLESTR("old"),
         {{OLESTR("driversetup"), OLESTR("Model")}, {OLESTR("driversetup x"), OLESTR("1")}},
         {{OLESTR("old"), OLESTR("1")}}},
        {OLESTR("Simulate=1,DRIVERSETUP\t=Model=Rk2.52x"),
         S_OK,
         true,
         OLESTR("old"),
         OLESTR("old"),
         {{OLESTR("simulate"), OLESTR("1")}, {OLESTR("driversetup"), OLESTR("Model")}},
         {{OLESTR("old"), OLESTR("1")}}},
        {OLESTR("Foo=myDriverSetup=Model=Rk6.57x"),
         S_OK,
         false,
         OLESTR("Model=Rk6.57x"),
         OLESTR("Rk6.57x"),
         {{OLESTR("foo"), OLESTR("my")}},
         {{OLESTR("model"), OLESTR("Rk6.57x")}}},
        {OLESTR("DriverSetup=Model=Rk6.57x,Simulate=true"),
         S_OK,
         false,
         OLESTR("Model=Rk6.57x,Simulate=true"),
         OLESTR("Rk6.57x"),
         {},
         {{OLESTR("model"), OLESTR("Rk6.57x")}, {OLESTR("simulate"), OLESTR("true")}}},
        {OLESTR("DriverSetup=NumPhases:4"),
         S_OK,
         false,
         OLESTR("NumPhases:4"),
         OLESTR("old"),
         {},
         {{OLESTR("numphases"), OLESTR("4")}}},
        // A failing driver setup stops before any option pair.
        {OLESTR("Simulate=true,DriverSetup=Trace=maybe"),
         kUnknownOptionValue,
         false,
         OLESTR("Trace=maybe"),
         OLESTR("old"),
         {},
         {{OLESTR("trace"), OLESTR("maybe")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("options: " + ToNarrow(c.options));
        driver->flags_ = InherentFlags{};
        // The "old" marks tell a driver setup that was not found, which leaves text and pairs as
        // they were, from an empty one, which clears both but keeps the model.
        driver->driverSetup_ = OLESTR("old");
        driver->instrumentModel_ = OLESTR("old");
        // Pairs from the row before must go first, because a row without a driver setup keeps
        // whatever the map holds.
        driver->driverSetupOptions_.RemoveAll();
        driver->driverSetupOptions_.SetAt(OLESTR("old"), OLESTR("1"));
        EXPECT_EQ(driver->ProcessOptionString(c.options), c.hr);
        EXPECT_EQ(driver->flags_.simulate, c.simulate);
        EXPECT_EQ(driver->driverSetup_, c.driverSetup);
        EXPECT_EQ(driver->instrumentModel_, c.model);
        EXPECT_EQ(InOrder(driver->initOptions_), c.initOptions);
        EXPECT_EQ(Sorted(InOrder(driver->driverSetupOptions_)), Sorted(c.driverSetupOptions));
        (void)TakeErrorDescription();
    }
}

// ---- driver setup ----------------------------------------------------------------------

TEST_F(OptionsTest, DriverSetupSetsTheModelAndTheTraceSettings)
{
    // Numbers are read from the front of the value up to the first character that does not fit:
    // -12abc gives -12, +5 gives 5, and x, with no digits, gives 0 without an error. NumPhases:4
    // is accepted with its colon and counts as the ninth of the ten pairs.
    ASSERT_EQ(driver->ProcessDriverSetup(OLESTR("Model=Rk6.57x, TraceName=mytrace, TraceTransform=my.xslt, ")
                                             OLESTR("TraceSizeMax=  -12abc, TraceArray=VI_TRUE, TraceArraySizeMax=x, ")
                                                 OLESTR("TraceSaveInterval=+5, Trace=TRUE, NumPhases:4, Other=o")),
              S_OK);
    EXPECT_EQ(driver->instrumentModel_, OLESTR("Rk6.57x"));
    EXPECT_TRUE(Trace().GetTrace());
    EXPECT_EQ(Trace().GetTraceName(), OLESTR("mytrace"));
    EXPECT_EQ(Trace().GetTraceTransform(), OLESTR("my.xslt"));
    EXPECT_EQ(Trace().GetTraceSizeMax(), -12);
    EXPECT_TRUE(Trace().GetTraceArray());
    EXPECT_EQ(Trace().GetTraceArraySizeMax(), 0);
    EXPECT_EQ(Trace().GetTraceSaveInterval(), 5);
    EXPECT_EQ(driver->GetDriverSetupOption(OLESTR("NumPhases")), OLESTR("4"));
    // The stored option keeps the trimmed text, not the number that was read from it.
    EXPECT_EQ(driver->GetDriverSetupOption(OLESTR("TRACESIZEMAX")), OLESTR("-12abc"));
    EXPECT_EQ(driver->GetDriverSetupOption(OLESTR("other")), OLESTR("o"));
    EXPECT_EQ(driver->driverSetupOptions_.Count(), 10u);

    // A later driver setup changes only the keys it names.
    ASSERT_EQ(driver->ProcessDriverSetup(OLESTR("MODEL=Rk2.52x,tracearray=0")), S_OK);
    EXPECT_EQ(driver->instrumentModel_, OLESTR("Rk2.52x"));
    EXPECT_FALSE(Trace().GetTraceArray());
    EXPECT_EQ(Trace().GetTraceName(), OLESTR("mytrace"));
    EXPECT_TRUE(Trace().GetTrace());
    EXPECT_EQ(driver->driverSetup_, OLESTR("MODEL=Rk2.52x,tracearray=0"));
    // The map holds only the pairs of the latest text, although the trace name and trace flag set
    // by the earlier one are still in effect. A missing option therefore does not mean that its
    // setting is back at a default.
    EXPECT_EQ(InOrder(driver->driverSetupOptions_),
              (Pairs{{OLESTR("model"), OLESTR("Rk2.52x")}, {OLESTR("tracearray"), OLESTR("0")}}));
}

// Unlike ProcessInitOption, which stores nothing for an unknown word, the driver setup stores the
// pair before it checks the value. The rejected pair can therefore be looked up after the error.
TEST_F(OptionsTest, DriverSetupReportsBadBooleanWordsAndKeepsThePair)
{
    struct Case {
        const OLECHAR* setup;
        const OLECHAR* error;
        const OLECHAR* model;  // "old" when the failure came first
        // Pairs stored up to and including the failing one; those that come later in the
        // processing order, such as Model in the third row, are absent.
        Pairs stored;
    };
    const Case cases[] = {
        {OLESTR("Trace=maybe"),
         OLESTR("Korvanix: The maybe value in the option string is unknown."),
         OLESTR("old"),
         {{OLESTR("trace"), OLESTR("maybe")}}},
        {OLESTR("TraceArray=2"),
         OLESTR("Korvanix: The 2 value in the option string is unknown."),
         OLESTR("old"),
         {{OLESTR("tracearray"), OLESTR("2")}}},
        // Trace (bin 1) is processed before Model (bin 5).
        {OLESTR("Model=Rk2.52x,Trace=yes"),
         OLESTR("Korvanix: The yes value in the option string is unknown."),
         OLESTR("old"),
         {{OLESTR("trace"), OLESTR("yes")}}},
        // TraceTransform (bin 0) comes before Trace and stays set.
        {OLESTR("Trace=no,TraceTransform=t.xslt"),
         OLESTR("Korvanix: The no value in the option string is unknown."),
         OLESTR("old"),
         {{OLESTR("trace"), OLESTR("no")}, {OLESTR("tracetransform"), OLESTR("t.xslt")}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("setup: " + ToNarrow(c.setup));
        driver->instrumentModel_ = OLESTR("old");
        // Both switches start as true, so a rejected word that was taken as false would be
        // noticed.
        Trace().SetTrace(true);
        Trace().SetTraceArray(true);
        EXPECT_EQ(driver->ProcessDriverSetup(c.setup), kUnknownOptionValue);
        EXPECT_EQ(TakeErrorDescription(), c.error);
        EXPECT_EQ(driver->instrumentModel_, c.model);
        EXPECT_TRUE(Trace().GetTrace());
        EXPECT_TRUE(Trace().GetTraceArray());
        EXPECT_EQ(InOrder(driver->driverSetupOptions_), c.stored);
    }
    // Only the last row sets the transform, so finding it here shows that the error on Trace did
    // not undo it.
    EXPECT_EQ(Trace().GetTraceTransform(), OLESTR("t.xslt"));
}

// Here the name is trimmed but the value is not, in contrast to ProcessInitOption. Through
// ProcessDriverSetup the difference does not show, because the parser has already trimmed the
// value.
TEST_F(OptionsTest, DriverSetupOptionUsesTheValueAsGiven)
{
    EXPECT_EQ(driver->ProcessDriverSetupOption(OLESTR("  Model "), OLESTR(" Rk2 ")), S_OK);
    EXPECT_EQ(driver->instrumentModel_, OLESTR(" Rk2 "));
    EXPECT_EQ(driver->GetDriverSetupOption(OLESTR("model")), OLESTR(" Rk2 "));
}

// The colon form is recognised only in this exact spelling. The text numphases:4 keeps its colon,
// has no equals sign and so yields no pair, while NumPhases:2 is stored as numphases with the
// value 2. The saved driver setup still holds the text as it was passed in.
TEST_F(OptionsTest, OnlyTheExactNumPhasesColonBecomesAPair)
{
    EXPECT_EQ(driver->ProcessDriverSetup(OLESTR("numphases:4,NumPhases:2")), S_OK);
    EXPECT_EQ(InOrder(driver->driverSetupOptions_), (Pairs{{OLESTR("numphases"), OLESTR("2")}}));
    EXPECT_EQ(driver->driverSetup_, OLESTR("numphases:4,NumPhases:2"));
}

TEST_F(OptionsTest, TraceFalseWithoutAFileClearsTraceAndSucceeds)
{
    Trace().SetTrace(true);
    ASSERT_EQ(Trace().GetState(), kvx::TraceState::Closed);
    EXPECT_EQ(driver->ProcessDriverSetup(OLESTR("Trace=false")), S_OK);
    EXPECT_FALSE(Trace().GetTrace());
    // Trace is already off by now, so this covers switching it off a second time as well as the
    // other spelling of false.
    EXPECT_EQ(driver->ProcessDriverSetup(OLESTR("Trace=VI_FALSE")), S_OK);
    EXPECT_FALSE(Trace().GetTrace());
    EXPECT_EQ(TakeErrorDescription(), OLESTR(""));
}

TEST_F(OptionsTest, TraceFalseWithAnOpenFileEndsTheFile)
{
    // The path becomes a value in the setup text, so it must not contain a comma or an equals
    // sign, which would cut it short.
    const std::string path = ::testing::TempDir() + "options_test_trace_false.xml";
    ASSERT_EQ(driver->ProcessDriverSetup(OLESTR("Trace=true,TraceName=") + kvx::ToWide(path)), S_OK);
    ASSERT_EQ(Trace().StartTraceFile(), S_OK);
    // Makes sure that a file is really being written; otherwise Trace=0 would only repeat the case
    // without a file.
    ASSERT_EQ(Trace().GetState(), kvx::TraceState::Writing);

    EXPECT_EQ(driver->ProcessDriverSetup(OLESTR("Trace=0")), S_OK);
    EXPECT_FALSE(Trace().GetTrace());
    EXPECT_EQ(Trace().GetState(), kvx::TraceState::Closed);
    EXPECT_FALSE(Trace().IsFileOpen());

    // Binary mode keeps the carriage return, which text mode on Windows would drop, and the
    // expected ending includes it.
    std::ifstream file(path, std::ios::binary);
    // The extra parentheses around the first argument keep this from being read as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::string end = "<TraceRecords/>\r\n";
    // Must hold before the subtraction below: with a shorter text the unsigned difference would
    // wrap and substr would throw.
    ASSERT_GE(text.size(), end.size());
    EXPECT_EQ(text.substr(text.size() - end.size()), end);
    // Closed before removal, since Windows does not delete a file that is still open this way.
    file.close();
    std::remove(path.c_str());
}

TEST_F(OptionsTest, OptionStringDriverSetupFollowsTheSessionsOne)
{
    // The configuration store's driver setup first, then the option string's.
    ASSERT_EQ(driver->ProcessDriverSetup(OLESTR("Model=Rk2.52x,TraceName=session,NumPhases:2")), S_OK);
    // The second driver setup overrides the model and replaces the stored text and pairs, but the
    // trace name it does not mention stays as the session set it.
    ASSERT_EQ(driver->ProcessOptionString(OLESTR("Simulate=1,DriverSetup=Model=Rk6.52x")), S_OK);
    EXPECT_EQ(driver->instrumentModel_, OLESTR("Rk6.52x"));
    EXPECT_EQ(Trace().GetTraceName(), OLESTR("session"));
    EXPECT_EQ(driver->driverSetup_, OLESTR("Model=Rk6.52x"));
    EXPECT_EQ(InOrder(driver->driverSetupOptions_), (Pairs{{OLESTR("model"), OLESTR("Rk6.52x")}}));
    // The earlier NumPhases pair went with the old map, and asking for a name that is not stored
    // gives an empty string.
    EXPECT_EQ(driver->GetDriverSetupOption(OLESTR("numphases")), OLESTR(""));
}

}  // namespace
