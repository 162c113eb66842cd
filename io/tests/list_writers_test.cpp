#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "io/tests/recording_buffer.h"

namespace kvx::testing {
namespace {

struct ListCase {
    const char* name;
    std::function<HRESULT(Printer&)> call;
    HRESULT hr;
    Written written;
};

void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class ListItemTest : public ::testing::TestWithParam<ListCase> {};

TEST_P(ListItemTest, WritesTheElements)
{
    const ListCase& c = GetParam();
    Printer print;
    EXPECT_EQ(c.hr, c.call(print));
    EXPECT_EQ(c.written, print.buffer.written);
}

std::string CaseName(const ::testing::TestParamInfo<ListCase>& info) { return info.param.name; }

const LONG kOneTwoThree[] = {1, 2, 3};
const LONG kSevenEight[] = {7, 8};
const BYTE kBytes[] = {255, 0, 7};
const SHORT kShorts[] = {-1, 300};
const LONGLONG kBig[] = {-9000000000, 64};
const float kFloats[] = {1.5f, -2.25f, 3.0f, 0.125f};
const double kDoubles[] = {1.5, -2.25};
const float kHalves[] = {2.5f, -2.5f, -2.6f};
const SHORT kBools[] = {-1, 0};
const LONG kModes[] = {2, 0};

template <class Call>
std::function<HRESULT(Printer&)> WithArray(VARTYPE type, ULONG count, const void* data, Call call, LONG lower = 0)
{
    return [=](Printer& p) {
        TestArray array(type, count, data, lower);
        return call(p, array.get());
    };
}

template <class Call>
std::function<HRESULT(Printer&)> WithBstrs(std::vector<const char*> texts, Call call)
{
    return [=](Printer& p) {
        TestArray array(texts);
        return call(p, array.get());
    };
}

INSTANTIATE_TEST_SUITE_P(
    Integers, ListItemTest,
    ::testing::Values(
        ListCase{"PointerWithoutCount", [](Printer& p) { return p("%,d", kOneTwoThree); }, E_UNEXPECTED, {}},
        ListCase{"Comma", [](Printer& p) { return p("%,3d", kOneTwoThree); }, S_OK, Bytes("1,2,3")},
        ListCase{"Semicolon", [](Printer& p) { return p("%(;)3d", kOneTwoThree); }, S_OK, Bytes("1;2;3")},
        ListCase{"Colon", [](Printer& p) { return p("%(:)3d", kOneTwoThree); }, S_OK, Bytes("1:2:3")},
        ListCase{"Blank", [](Printer& p) { return p("%(s)3d", kOneTwoThree); }, S_OK, Bytes("1 2 3")},
        ListCase{"Tab", [](Printer& p) { return p("%(t)2d", kOneTwoThree); }, S_OK, Bytes("1\t2")},
        ListCase{"CarriageReturn", [](Printer& p) { return p("%(r)2d", kOneTwoThree); }, S_OK, Bytes("1\r2")},
        ListCase{"LineFeedWithoutEnd", [](Printer& p) { return p("%(n)3d", kOneTwoThree); }, S_OK,
                 Bytes("1\n2\n3")},
        ListCase{"StarWidthAndCount", [](Printer& p) { return p("%*,*d", 4, 2, kSevenEight); }, S_OK,
                 Bytes("   7,   8")},
        ListCase{"ZeroCount", [](Printer& p) { return p("[%,0d]", kOneTwoThree); }, S_OK, Bytes("[]")},
        ListCase{"NegativeStarCount", [](Printer& p) { return p("%,*d", -3, kOneTwoThree); }, E_INVALIDARG, {}},
        ListCase{"NullPointer", [](Printer& p) { return p("%,2d", static_cast<const LONG*>(nullptr)); },
                 E_INVALIDARG, {}},
        ListCase{"Bytes", [](Printer& p) { return p("%,3bd", kBytes); }, S_OK, Bytes("255,0,7")},
        ListCase{"ShortsHex", [](Printer& p) { return p("%,2hx", kShorts); }, S_OK, Bytes("ffff,12c")},
        ListCase{"Int64Count", [](Printer& p) { return p("%,2Id", kBig); }, S_OK, Bytes("-9000000000,64")},
        ListCase{"Int64WithoutCount", [](Printer& p) { return p("%,Id", kBig); }, E_UNEXPECTED, {}},
        ListCase{"HexForm", [](Printer& p) { return p("%@H,2hd", kShorts); }, S_OK,
                 Bytes("#HFFFFFFFF,#H12C")},
        ListCase{"LongArray",
                 WithArray(VT_I4, 3, kOneTwoThree, [](Printer& p, SAFEARRAY* a) { return p("%,$Sd", a); }), S_OK,
                 Bytes("1,2,3")},
        ListCase{"Int64Array",
                 WithArray(VT_I8, 2, kBig, [](Printer& p, SAFEARRAY* a) { return p("%,$SId", a); }), S_OK,
                 Bytes("-9000000000,64")},
        ListCase{"ByteArray",
                 WithArray(VT_UI1, 3, kBytes, [](Printer& p, SAFEARRAY* a) { return p("%(;)$Sbd", a); }), S_OK,
                 Bytes("255;0;7")},
        ListCase{"ArrayOfOtherType",
                 WithArray(VT_I2, 2, kShorts, [](Printer& p, SAFEARRAY* a) { return p("%,$Sd", a); }),
                 E_INVALIDARG, {}},
        ListCase{"ArrayNotZeroBased",
                 WithArray(VT_I4, 3, kOneTwoThree, [](Printer& p, SAFEARRAY* a) { return p("%,$Sd", a); }, 1),
                 E_INVALIDARG, {}},
        ListCase{"ArrayTwoDimensional", [](Printer& p) { return p("%,$Sd", TestArray::TwoDimensional().get()); },
                 E_INVALIDARG, {}},
        ListCase{"NullArray", [](Printer& p) { return p("%,$Sd", static_cast<SAFEARRAY*>(nullptr)); }, E_INVALIDARG,
                 {}}),
    CaseName);

INSTANTIATE_TEST_SUITE_P(
    Reals, ListItemTest,
    ::testing::Values(
        ListCase{"FloatArrayCountCut",
                 WithArray(VT_R4, 4, kFloats, [](Printer& p, SAFEARRAY* a) { return p("%5.2,10$Sf", a); }), S_OK,
                 Bytes(" 1.50,-2.25, 3.00, 0.12")},
        ListCase{"FloatArrayAll",
                 WithArray(VT_R4, 4, kFloats, [](Printer& p, SAFEARRAY* a) { return p("%.1,$Sf", a); }), S_OK,
                 Bytes("1.5,-2.2,3.0,0.1")},
        ListCase{"FloatArrayZeroCount",
                 WithArray(VT_R4, 2, kFloats, [](Printer& p, SAFEARRAY* a) { return p("%,0$Sf", a); }), S_OK,
                 Bytes("1.500000,-2.250000")},
        ListCase{"DoubleArrayForFloats",
                 WithArray(VT_R8, 2, kDoubles, [](Printer& p, SAFEARRAY* a) { return p("%,$Sf", a); }),
                 E_INVALIDARG, {}},
        ListCase{"DoubleArray",
                 WithArray(VT_R8, 2, kDoubles, [](Printer& p, SAFEARRAY* a) { return p("%,$Slf", a); }), S_OK,
                 Bytes("1.500000,-2.250000")},
        ListCase{"DoublesByPointer", [](Printer& p) { return p("%(;)2Le", kDoubles); }, S_OK,
                 Bytes("1.500000e+000;-2.250000e+000")},
        ListCase{"FloatsByPointer", [](Printer& p) { return p("%,2g", kFloats); }, S_OK, Bytes("1.5,-2.25")},
        ListCase{"Nr1Rounding", [](Printer& p) { return p("%@1,3f", kHalves); }, S_OK, Bytes("3,-2,-3")},
        ListCase{"FailingElementKeepsThoseBefore",
                 [](Printer& p) {
                     const double values[] = {1.0, std::numeric_limits<double>::quiet_NaN(), 2.0};
                     return p("%@1,3lf", values);
                 },
                 E_INVALIDARG, Bytes("1,")}),
    CaseName);

INSTANTIATE_TEST_SUITE_P(
    Strings, ListItemTest,
    ::testing::Values(
        ListCase{"BstrArrayQuoted",
                 WithBstrs({"a", "b"}, [](Printer& p, SAFEARRAY* a) { return p("%,$S$Bqs", a); }), S_OK,
                 Bytes("'a','b'")},
        ListCase{"NullBstrElement",
                 WithBstrs({"a", nullptr, "c"}, [](Printer& p, SAFEARRAY* a) { return p("%(;)$S$BQs", a); }), S_OK,
                 Bytes("\"a\";\"\";\"c\"")},
        ListCase{"ArrayOfNarrowStrings",
                 WithBstrs({"a"}, [](Printer& p, SAFEARRAY* a) { return p("%,$Ss", a); }), E_UNEXPECTED, {}},
        ListCase{"ArrayOfStringObjects",
                 WithBstrs({"a"}, [](Printer& p, SAFEARRAY* a) { return p("%,$S$Cs", a); }), E_UNEXPECTED, {}},
        ListCase{"ArrayOfLongsForBstrs",
                 WithArray(VT_I4, 2, kSevenEight, [](Printer& p, SAFEARRAY* a) { return p("%,$S$Bs", a); }),
                 E_INVALIDARG, {}},
        ListCase{"BstrPointer",
                 [](Printer& p) {
                     BSTR values[] = {SysAllocString(OLESTR("x")), nullptr};
                     const HRESULT hr = p("%-3,2$Bs|", values);
                     SysFreeString(values[0]);
                     return hr;
                 },
                 S_OK, Bytes("x  ,   |")},
        ListCase{"StringObjects",
                 [](Printer& p) {
                     const WString values[] = {OLESTR("SIN"), OLESTR("SQU")};
                     return p("%(s)2$Cs", values);
                 },
                 S_OK, Bytes("SIN SQU")},
        ListCase{"NarrowStrings",
                 [](Printer& p) {
                     const char* values[] = {"abc", nullptr, "de"};
                     return p("%.2,3s", values);
                 },
                 S_OK, Bytes("ab,,de")},
        ListCase{"NarrowStringsQuotedNull",
                 [](Printer& p) {
                     const char* values[] = {nullptr};
                     return p("%,1qs", values);
                 },
                 S_OK, Bytes("''")}),
    CaseName);

INSTANTIATE_TEST_SUITE_P(
    Enumerations, ListItemTest,
    ::testing::Values(
        ListCase{"VariantBoolPointer", [](Printer& p) { return p("%{VARIANT_BOOL},2s", kBools); }, S_OK,
                 Bytes("ON,OFF")},
        ListCase{"VariantBoolNameIgnoresCase", [](Printer& p) { return p("%{variant_bool},2s", kBools); }, S_OK,
                 Bytes("on,off")},
        ListCase{"VariantBoolArray",
                 WithArray(VT_I2, 2, kBools, [](Printer& p, SAFEARRAY* a) { return p("%{VARIANT_BOOL}(;)$Ss", a); }),
                 S_OK, Bytes("ON;OFF")},
        ListCase{"VariantBoolArrayOfLongs",
                 WithArray(VT_I4, 2, kModes, [](Printer& p, SAFEARRAY* a) { return p("%{Variant_Bool},$Ss", a); }),
                 E_INVALIDARG, {}},
        ListCase{"ModeArray",
                 WithArray(VT_I4, 2, kModes, [](Printer& p, SAFEARRAY* a) { return p("%{ Mode }-9(s)$Sqs|", a); }),
                 S_OK, Bytes("'TRIANGLE' 'SINE'   |")},
        ListCase{"UnknownValueKeepsThoseBefore",
                 [](Printer& p) {
                     const LONG values[] = {1, 9};
                     return p("%{Mode},2s", values);
                 },
                 static_cast<HRESULT>(0x80047010), Bytes("SQUARE,")},
        ListCase{"NoFormatter",
                 [](Printer& p) {
                     p.formatterArgument = nullptr;
                     return p("%{Mode},2s", kModes);
                 },
                 E_INVALIDARG, {}}),
    CaseName);

TEST(ListItems, ElementTakenInPartIsUnexpected)
{
    Printer print;
    print.buffer.takeAtMost = 3;
    EXPECT_EQ(E_UNEXPECTED, print("%,3d", kOneTwoThree));
    EXPECT_EQ(Bytes("1,2"), print.buffer.written);
}

TEST(ListItems, LongListIsWrittenWhole)
{
    std::vector<LONG> values(10000);
    std::string expected;
    for (size_t i = 0; i < values.size(); ++i) {
        values[i] = static_cast<LONG>(i);
        expected += (i ? "," : "") + std::to_string(i);
    }
    Printer print;
    ASSERT_EQ(S_OK, print("%,10000d\n", values.data()));
    EXPECT_EQ((Written{expected + "\n", {expected.size() + 1}}), print.buffer.written);
}

}  // namespace
}  // namespace kvx::testing
