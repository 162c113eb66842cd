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
#include "trace/trace_context.h"

namespace {

using kvx::CConfigMap;
using kvx::CDriver;
using kvx::InherentFlags;
using kvx::WString;
using kvx::testing::DriverTest;
using kvx::testing::TakeErrorDescription;
using kvx::testing::TestDriver;

using Pairs = std::vector<std::pair<WString, WString>>;

constexpr HRESULT kInvalidValue = static_cast<HRESULT>(0x80047010);
constexpr HRESULT kUnknownOptionValue = static_cast<HRESULT>(0x8004704C);

// The pairs of a map in the map's order.
Pairs InOrder(const CConfigMap<WString>& map)
{
    Pairs pairs;
    map.ForEach([&](const WString& k, const WString& v) { pairs.emplace_back(k, v); });
    return pairs;
}

Pairs Sorted(Pairs pairs)
{
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

std::string Narrow(const WString& s) { return kvx::ToNarrow(s); }

// ---- ParseNameValuePairs -----------------------------------------------------------

TEST(ParseNameValuePairs, FindsPairsAsThePatternDoes)
{
    struct Case {
        const char16_t* text;
        Pairs expected;
    };
    const Case cases[] = {
        {u"", {}},
        {u"a=b", {{u"a", u"b"}}},
        {u"Simulate=True,RangeCheck=0", {{u"Simulate", u"True"}, {u"RangeCheck", u"0"}}},
        {u"simulate = VI_TRUE", {{u"simulate", u"VI_TRUE"}}},
        {u"a=b=c", {{u"a", u"b"}}},
        {u"=b", {}},
        {u"a=", {}},
        {u"a=,b=c", {{u"b", u"c"}}},
        {u"a==b", {}},
        {u"a=b,=c,d=e", {{u"a", u"b"}, {u"d", u"e"}}},
        {u"Model = A B", {{u"Model", u"A B"}}},
        {u"x=1=2,y=3", {{u"x", u"1"}, {u"y", u"3"}}},
        {u"a=b c=d", {{u"a", u"b c"}}},
        {u"a=b c=d,e=f", {{u"a", u"b c"}, {u"e", u"f"}}},
        {u"noequals,a=b", {{u"a", u"b"}}},
        {u"a=b,noequals", {{u"a", u"b"}}},
        {u"   ", {}},
        {u",,,,", {}},
        {u"a=1,a=2", {{u"a", u"2"}}},
        {u"a=1,A=2", {{u"a", u"1"}, {u"A", u"2"}}},
        {u" =b", {{u"", u"b"}}},  // blank sides match, then trim to empty
        {u"a= ", {{u"a", u""}}},
        {u"\ta\r\n=\v b\f ", {{u"a", u"b"}}},
        {u"\u3000a\u00A0=\u2003b\u3000", {{u"a", u"b"}}},
        {u"DriverSetup=Model=X", {{u"DriverSetup", u"Model"}}},
        {u"M\u00F6del=\u00E9t\u00E9", {{u"M\u00F6del", u"\u00E9t\u00E9"}}},
        {u",a=b,", {{u"a", u"b"}}},
    };
    for (const Case& c : cases) {
        CConfigMap<WString> map;
        EXPECT_EQ(CDriver::ParseNameValuePairs(c.text, map), S_OK);
        EXPECT_EQ(Sorted(InOrder(map)), Sorted(c.expected)) << "text: " << Narrow(c.text);
    }
}

// The search as written out: try every position from the current one until
// one starts a match, without skipping.
Pairs ReferencePairs(const WString& text)
{
    const auto isRunChar = [](char16_t c) { return c != u',' && c != u'='; };
    CConfigMap<WString> map;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t start = pos;
        bool matched = false;
        for (; start < text.size() && !matched; ++start) {
            size_t e = start;
            while (e < text.size() && isRunChar(text[e])) {
                ++e;
            }
            if (e == start || e + 1 >= text.size() || text[e] != u'=' || !isRunChar(text[e + 1])) {
                continue;
            }
            size_t v = e + 1;
            while (v < text.size() && isRunChar(text[v])) {
                ++v;
            }
            map.SetAt(kvx::TrimWideSpace(text.substr(start, e - start)),
                      kvx::TrimWideSpace(text.substr(e + 1, v - e - 1)));
            pos = v;
            matched = true;
        }
        if (!matched) {
            break;
        }
    }
    return InOrder(map);
}

TEST(ParseNameValuePairs, AgreesWithAPositionByPositionSearch)
{
    const char16_t alphabet[] = {u'a', u'b', u'A', u' ', u',', u'='};
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0x7FFF;
    };
    for (int round = 0; round < 20000; ++round) {
        WString text;
        const size_t length = next() % 14;
        for (size_t i = 0; i < length; ++i) {
            text += alphabet[next() % std::size(alphabet)];
        }
        CConfigMap<WString> map;
        CDriver::ParseNameValuePairs(text, map);
        ASSERT_EQ(InOrder(map), ReferencePairs(text)) << "text: '" << Narrow(text) << "'";
    }
}

TEST(ParseNameValuePairs, KeepsTheFirstPlaceOfARepeatedNameAndAddsToTheMap)
{
    CConfigMap<WString> map;
    map.SetAt(u"f", u"kept");
    CDriver::ParseNameValuePairs(u"a=1,r=2,a=3", map);
    // f in bin 0; a and r in bin 12, newest first; a keeps its first place.
    EXPECT_EQ(InOrder(map), (Pairs{{u"f", u"kept"}, {u"r", u"2"}, {u"a", u"3"}}));
}

TEST(ParseNameValuePairs, HandlesLongTextsWithoutPairs)
{
    const WString run(100000, u'x');
    CConfigMap<WString> map;
    CDriver::ParseNameValuePairs(run + u"=" + run + u"," + run, map);
    ASSERT_EQ(map.Count(), 1u);
    EXPECT_EQ(*map.Lookup(run), run);
}

// ---- option string -------------------------------------------------------------------

class OptionsTest : public DriverTest {
protected:
    kvx::CTraceContext& Trace() { return *driver->GetTraceContext(); }
};

// The six flags as "0"/"1" characters, in their order.
std::string FlagText(const InherentFlags& f)
{
    std::string s;
    for (bool b : {f.cache, f.interchangeCheck, f.queryInstrumentStatus, f.rangeCheck, f.recordCoercions,
                   f.simulate}) {
        s += b ? '1' : '0';
    }
    return s;
}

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
        const char16_t* options;
        const char* flagsBefore;  // cache, interchangeCheck, queryInstrStatus, rangeCheck, recordCoercions, simulate
        HRESULT hr;
        const char* flagsAfter;
        Pairs initOptions;  // in the map's order
        const char16_t* error;
    };
    const Case cases[] = {
        {u"Simulate=True,RangeCheck=0", "000100", S_OK, "000001",
         {{u"simulate", u"True"}, {u"rangecheck", u"0"}}, u""},
        {u"simulate = VI_TRUE", "000000", S_OK, "000001", {{u"simulate", u"VI_TRUE"}}, u""},
        {u"Simulate=yes", "000000", kUnknownOptionValue, "000000", {},
         u"Korvanix: The yes value in the option string is unknown."},
        {u"Foo=1", "000000", S_OK, "000000", {{u"foo", u"1"}}, u""},
        {u"Cache=vi_true,InterchangeCheck=TRUE,QueryInstrStatus=1,RangeCheck=true,RecordCoercions=VI_TRUE,"
         u"Simulate=1",
         "000000", S_OK, "111111",
         {{u"interchangecheck", u"TRUE"},
          {u"simulate", u"1"},
          {u"rangecheck", u"true"},
          {u"queryinstrstatus", u"1"},
          {u"cache", u"vi_true"},
          {u"recordcoercions", u"VI_TRUE"}},
         u""},
        {u"cache=False,interchangecheck=vi_false,queryinstrstatus=0,rangecheck=FALSE,recordcoercions=0,"
         u"simulate=VI_FALSE",
         "111111", S_OK, "000000",
         {{u"interchangecheck", u"vi_false"},
          {u"simulate", u"VI_FALSE"},
          {u"rangecheck", u"FALSE"},
          {u"queryinstrstatus", u"0"},
          {u"cache", u"False"},
          {u"recordcoercions", u"0"}},
         u""},
        // Two case variants: simulate (bin 6) before Simulate (bin 15).
        {u"Simulate=true,simulate=false", "000000", S_OK, "000001", {{u"simulate", u"true"}}, u""},
        {u"simulate=false,Simulate=true", "000000", S_OK, "000001", {{u"simulate", u"true"}}, u""},
        {u"Simulate=true,Simulate=false", "000000", S_OK, "000000", {{u"simulate", u"false"}}, u""},
        {u"   ", "000001", S_OK, "000001", {}, u""},
        {u",,,", "000001", S_OK, "000001", {}, u""},
        {u"", "000001", S_OK, "000001", {}, u""},
        {u" =1", "000000", kInvalidValue, "000000", {},
         u"Korvanix: Invalid value (0) for method ProcessInitOption, parameter strNameIn."},
        {u"Simulate= ", "000000", kInvalidValue, "000000", {},
         u"Korvanix: Invalid value (0) for method ProcessInitOption, parameter strValueIn."},
        {u"Simulate=on", "000001", kUnknownOptionValue, "000001", {},
         u"Korvanix: The on value in the option string is unknown."},
        // foo (bin 0) and x (bin 1) come before Simulate (bin 15); trace (bin 16) after it.
        {u"trace=1,Simulate=bad,foo=1,x=2", "000000", kUnknownOptionValue, "000000",
         {{u"foo", u"1"}, {u"x", u"2"}}, u"Korvanix: The bad value in the option string is unknown."},
        // Simulate and Cache share bin 15: the newer, Cache, comes first.
        {u"Simulate=bad1,Cache=bad2", "000000", kUnknownOptionValue, "000000", {},
         u"Korvanix: The bad2 value in the option string is unknown."},
        // RangeCheck (bin 3) is set before Simulate fails.
        {u"Simulate=maybe,RangeCheck=1", "000000", kUnknownOptionValue, "000100", {{u"rangecheck", u"1"}},
         u"Korvanix: The maybe value in the option string is unknown."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("options: " + Narrow(c.options));
        driver->flags_ = FlagsFromText(c.flagsBefore);
        driver->initOptions_.SetAt(u"stale", u"1");
        EXPECT_EQ(driver->ProcessOptionString(c.options), c.hr);
        EXPECT_EQ(FlagText(driver->flags_), c.flagsAfter);
        EXPECT_EQ(InOrder(driver->initOptions_), c.initOptions);
        EXPECT_EQ(TakeErrorDescription(), c.error);
    }
}

TEST_F(OptionsTest, InitOptionReportsTheValueAsGivenAndStoresItTrimmed)
{
    EXPECT_EQ(driver->ProcessInitOption(u"Simulate", u" yes "), kUnknownOptionValue);
    EXPECT_EQ(TakeErrorDescription(), u"Korvanix: The  yes  value in the option string is unknown.");
    EXPECT_EQ(driver->ProcessInitOption(u"  RangeCheck\t", u" VI_TRUE "), S_OK);
    EXPECT_TRUE(driver->flags_.rangeCheck);
    EXPECT_EQ(driver->GetInitOption(u"RANGECHECK"), u"VI_TRUE");
    EXPECT_EQ(driver->ProcessInitOption(u"", u"1"), kInvalidValue);
    EXPECT_EQ(TakeErrorDescription(),
              u"Korvanix: Invalid value (0) for method ProcessInitOption, parameter strNameIn.");
    EXPECT_EQ(driver->ProcessInitOption(u"Cache", u""), kInvalidValue);
    EXPECT_EQ(TakeErrorDescription(),
              u"Korvanix: Invalid value (0) for method ProcessInitOption, parameter strValueIn.");
}

TEST_F(OptionsTest, SplitsOffTheDriverSetupPart)
{
    struct Case {
        const char16_t* options;
        HRESULT hr;
        bool simulate;
        const char16_t* driverSetup;  // the DriverSetup string afterwards
        const char16_t* model;
        Pairs initOptions;
        Pairs driverSetupOptions;
    };
    const Case cases[] = {
        {u"Simulate=true, DriverSetup=Model=Rk2.52x, Trace=true", S_OK, true, u"Model=Rk2.52x, Trace=true",
         u"Rk2.52x", {{u"simulate", u"true"}}, {{u"trace", u"true"}, {u"model", u"Rk2.52x"}}},
        {u"DriverSetup = Model=Rk2.52x", S_OK, false, u" Model=Rk2.52x", u"Rk2.52x", {}, {{u"model", u"Rk2.52x"}}},
        {u"DriverSetup \t  =Model=Rk2.52x", S_OK, false, u"Model=Rk2.52x", u"Rk2.52x", {}, {{u"model", u"Rk2.52x"}}},
        {u"DriverSetupX=1", S_OK, false, u"old", u"old", {{u"driversetupx", u"1"}}, {{u"old", u"1"}}},
        {u"driversetup=Model=Rk2.52x", S_OK, false, u"Model=Rk2.52x", u"Rk2.52x", {}, {{u"model", u"Rk2.52x"}}},
        {u"Simulate=1,DriverSetup   ", S_OK, true, u"", u"old", {{u"simulate", u"1"}}, {}},
        {u"Simulate=1,DriverSetup=", S_OK, true, u"", u"old", {{u"simulate", u"1"}}, {}},
        {u"DriverSetup x=1", S_OK, false, u"old", u"old", {{u"driversetup x", u"1"}}, {{u"old", u"1"}}},
        // The keyword with its sign is found anywhere, also after a spaced one.
        {u"DriverSetup x=1,DriverSetup=Model=Rk2.52x", S_OK, false, u"Model=Rk2.52x", u"Rk2.52x",
         {{u"driversetup x", u"1"}}, {{u"model", u"Rk2.52x"}}},
        // Only the first spaced keyword counts: a later one followed by "=" is no driver setup.
        {u"DriverSetup x=1,DriverSetup =Model=Rk2.52x", S_OK, false, u"old", u"old",
         {{u"driversetup", u"Model"}, {u"driversetup x", u"1"}}, {{u"old", u"1"}}},
        {u"Simulate=1,DRIVERSETUP\t=Model=Rk2.52x", S_OK, true, u"old", u"old",
         {{u"simulate", u"1"}, {u"driversetup", u"Model"}}, {{u"old", u"1"}}},
        {u"Foo=myDriverSetup=Model=Rk6.57x", S_OK, false, u"Model=Rk6.57x", u"Rk6.57x", {{u"foo", u"my"}},
         {{u"model", u"Rk6.57x"}}},
        {u"DriverSetup=Model=Rk6.57x,Simulate=true", S_OK, false, u"Model=Rk6.57x,Simulate=true", u"Rk6.57x", {},
         {{u"model", u"Rk6.57x"}, {u"simulate", u"true"}}},
        {u"DriverSetup=NumPhases:4", S_OK, false, u"NumPhases:4", u"old", {}, {{u"numphases", u"4"}}},
        // A failing driver setup stops before any option pair.
        {u"Simulate=true,DriverSetup=Trace=maybe", kUnknownOptionValue, false, u"Trace=maybe", u"old", {},
         {{u"trace", u"maybe"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("options: " + Narrow(c.options));
        driver->flags_ = InherentFlags{};
        driver->driverSetup_ = u"old";
        driver->instrumentModel_ = u"old";
        driver->driverSetupOptions_.RemoveAll();
        driver->driverSetupOptions_.SetAt(u"old", u"1");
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
    ASSERT_EQ(driver->ProcessDriverSetup(u"Model=Rk6.57x, TraceName=mytrace, TraceTransform=my.xslt, "
                                          u"TraceSizeMax=  -12abc, TraceArray=VI_TRUE, TraceArraySizeMax=x, "
                                          u"TraceSaveInterval=+5, Trace=TRUE, NumPhases:4, Other=o"),
              S_OK);
    EXPECT_EQ(driver->instrumentModel_, u"Rk6.57x");
    EXPECT_TRUE(Trace().GetTrace());
    EXPECT_EQ(Trace().GetTraceName(), u"mytrace");
    EXPECT_EQ(Trace().GetTraceTransform(), u"my.xslt");
    EXPECT_EQ(Trace().GetTraceSizeMax(), -12);
    EXPECT_TRUE(Trace().GetTraceArray());
    EXPECT_EQ(Trace().GetTraceArraySizeMax(), 0);
    EXPECT_EQ(Trace().GetTraceSaveInterval(), 5);
    EXPECT_EQ(driver->GetDriverSetupOption(u"NumPhases"), u"4");
    EXPECT_EQ(driver->GetDriverSetupOption(u"TRACESIZEMAX"), u"-12abc");
    EXPECT_EQ(driver->GetDriverSetupOption(u"other"), u"o");
    EXPECT_EQ(driver->driverSetupOptions_.Count(), 10u);

    // A later driver setup changes only the keys it names.
    ASSERT_EQ(driver->ProcessDriverSetup(u"MODEL=Rk2.52x,tracearray=0"), S_OK);
    EXPECT_EQ(driver->instrumentModel_, u"Rk2.52x");
    EXPECT_FALSE(Trace().GetTraceArray());
    EXPECT_EQ(Trace().GetTraceName(), u"mytrace");
    EXPECT_TRUE(Trace().GetTrace());
    EXPECT_EQ(driver->driverSetup_, u"MODEL=Rk2.52x,tracearray=0");
    EXPECT_EQ(InOrder(driver->driverSetupOptions_), (Pairs{{u"model", u"Rk2.52x"}, {u"tracearray", u"0"}}));
}

TEST_F(OptionsTest, DriverSetupReportsBadBooleanWordsAndKeepsThePair)
{
    struct Case {
        const char16_t* setup;
        const char16_t* error;
        const char16_t* model;  // "old" when the failure came first
        Pairs stored;
    };
    const Case cases[] = {
        {u"Trace=maybe", u"Korvanix: The maybe value in the option string is unknown.", u"old",
         {{u"trace", u"maybe"}}},
        {u"TraceArray=2", u"Korvanix: The 2 value in the option string is unknown.", u"old",
         {{u"tracearray", u"2"}}},
        // Trace (bin 1) is processed before Model (bin 5).
        {u"Model=Rk2.52x,Trace=yes", u"Korvanix: The yes value in the option string is unknown.", u"old",
         {{u"trace", u"yes"}}},
        // TraceTransform (bin 0) comes before Trace and stays set.
        {u"Trace=no,TraceTransform=t.xslt", u"Korvanix: The no value in the option string is unknown.", u"old",
         {{u"trace", u"no"}, {u"tracetransform", u"t.xslt"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("setup: " + Narrow(c.setup));
        driver->instrumentModel_ = u"old";
        Trace().SetTrace(true);
        Trace().SetTraceArray(true);
        EXPECT_EQ(driver->ProcessDriverSetup(c.setup), kUnknownOptionValue);
        EXPECT_EQ(TakeErrorDescription(), c.error);
        EXPECT_EQ(driver->instrumentModel_, c.model);
        EXPECT_TRUE(Trace().GetTrace());
        EXPECT_TRUE(Trace().GetTraceArray());
        EXPECT_EQ(InOrder(driver->driverSetupOptions_), c.stored);
    }
    EXPECT_EQ(Trace().GetTraceTransform(), u"t.xslt");
}

TEST_F(OptionsTest, DriverSetupOptionUsesTheValueAsGiven)
{
    EXPECT_EQ(driver->ProcessDriverSetupOption(u"  Model ", u" Rk2 "), S_OK);
    EXPECT_EQ(driver->instrumentModel_, u" Rk2 ");
    EXPECT_EQ(driver->GetDriverSetupOption(u"model"), u" Rk2 ");
}

TEST_F(OptionsTest, OnlyTheExactNumPhasesColonBecomesAPair)
{
    EXPECT_EQ(driver->ProcessDriverSetup(u"numphases:4,NumPhases:2"), S_OK);
    EXPECT_EQ(InOrder(driver->driverSetupOptions_), (Pairs{{u"numphases", u"2"}}));
    EXPECT_EQ(driver->driverSetup_, u"numphases:4,NumPhases:2");
}

TEST_F(OptionsTest, TraceFalseWithoutAFileClearsTraceAndSucceeds)
{
    Trace().SetTrace(true);
    ASSERT_EQ(Trace().GetState(), kvx::TraceState::Closed);
    EXPECT_EQ(driver->ProcessDriverSetup(u"Trace=false"), S_OK);
    EXPECT_FALSE(Trace().GetTrace());
    EXPECT_EQ(driver->ProcessDriverSetup(u"Trace=VI_FALSE"), S_OK);
    EXPECT_FALSE(Trace().GetTrace());
    EXPECT_EQ(TakeErrorDescription(), u"");
}

TEST_F(OptionsTest, TraceFalseWithAnOpenFileEndsTheFile)
{
    const std::string path = ::testing::TempDir() + "options_test_trace_false.xml";
    ASSERT_EQ(driver->ProcessDriverSetup(u"Trace=true,TraceName=" + kvx::ToWide(path)), S_OK);
    ASSERT_EQ(Trace().StartTraceFile(), S_OK);
    ASSERT_EQ(Trace().GetState(), kvx::TraceState::Writing);

    EXPECT_EQ(driver->ProcessDriverSetup(u"Trace=0"), S_OK);
    EXPECT_FALSE(Trace().GetTrace());
    EXPECT_EQ(Trace().GetState(), kvx::TraceState::Closed);
    EXPECT_FALSE(Trace().IsFileOpen());

    std::ifstream file(path, std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    const std::string end = "<TraceRecords/>\r\n";
    ASSERT_GE(text.size(), end.size());
    EXPECT_EQ(text.substr(text.size() - end.size()), end);
    file.close();
    std::remove(path.c_str());
}

TEST_F(OptionsTest, OptionStringDriverSetupFollowsTheSessionsOne)
{
    // The configuration store's driver setup first, then the option string's.
    ASSERT_EQ(driver->ProcessDriverSetup(u"Model=Rk2.52x,TraceName=session,NumPhases:2"), S_OK);
    ASSERT_EQ(driver->ProcessOptionString(u"Simulate=1,DriverSetup=Model=Rk6.52x"), S_OK);
    EXPECT_EQ(driver->instrumentModel_, u"Rk6.52x");
    EXPECT_EQ(Trace().GetTraceName(), u"session");
    EXPECT_EQ(driver->driverSetup_, u"Model=Rk6.52x");
    EXPECT_EQ(InOrder(driver->driverSetupOptions_), (Pairs{{u"model", u"Rk6.52x"}}));
    EXPECT_EQ(driver->GetDriverSetupOption(u"numphases"), u"");
}

}  // namespace
