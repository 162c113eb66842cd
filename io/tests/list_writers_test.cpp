/*
 * Feeds list directives to a Printer and compares the returned status and the bytes that reach its
 * recording buffer. Four tables of PrintCase rows cover integers, reals, strings and enumerations,
 * and the callable in each row makes one print call. A list comes either as a plain pointer with a
 * count in the format, or as a SAFEARRAY, marked $S, which brings its own bounds and element type.
 * Two further tests use a buffer that accepts only part of the output and a list of 10000
 * elements.
 */
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "io/tests/recording_buffer.h"
#include "testing/messages.h"

namespace kvx::testing::list_writers_test {
namespace {

// A pointer tells the writer nothing about its length, so a row's count may not exceed the
// elements here. The Tab row asks for two of the three to show that the count ends the list.
const LONG kOneTwoThree[] = {1, 2, 3};
const LONG kSevenEight[] = {7, 8};
const BYTE kBytes[] = {255, 0, 7};
// The -1 shows how far a short is widened: plain %hx keeps 16 bits and gives ffff, while the %@H
// form goes to 32 bits and gives #HFFFFFFFF.
const SHORT kShorts[] = {-1, 300};
// -9000000000 does not fit in 32 bits, so a writer that took the element for a LONG would print
// another number.
const LONGLONG kBig[] = {-9000000000, 64};
// These values are exact in binary, so -2.25 at one decimal and 0.125 at two are true ties. The
// rows expect the even digit: -2.2 and 0.12.
const float kFloats[] = {1.5f, -2.25f, 3.0f, 0.125f};
const double kDoubles[] = {1.5, -2.25};
// The %@1 form rounds halves upwards, not away from zero: 2.5 gives 3 and -2.5 gives -2, while
// -2.6 lies nearer to -3.
const float kHalves[] = {2.5f, -2.5f, -2.6f};
const SHORT kBools[] = {-1, 0};
// Mode prints these as TRIANGLE and SINE. Being LONGs, they also serve as the wrong element type
// for VARIANT_BOOL, which needs VT_I2.
const LONG kModes[] = {2, 0};

// Star arguments come in format order: %*,*d with 4, 2 means width 4 and two elements, so 7 and 8
// are each padded to four characters and the comma is not. A pointer without a count gives
// E_UNEXPECTED; a null pointer or a negative count gives E_INVALIDARG; a count of zero is valid
// and writes nothing. A SAFEARRAY must have one dimension, start at index 0 and hold the element
// type that the directive names, so VT_I2 under %d is refused.
INSTANTIATE_TEST_SUITE_P(
    Integers, PrintTest,
    ::testing::Values(
        PrintCase{"PointerWithoutCount", [](Printer& p) { return p("%,d", kOneTwoThree); }, E_UNEXPECTED, {}},
        PrintCase{"Comma", [](Printer& p) { return p("%,3d", kOneTwoThree); }, S_OK, Bytes("1,2,3")},
        PrintCase{"Semicolon", [](Printer& p) { return p("%(;)3d", kOneTwoThree); }, S_OK, Bytes("1;2;3")},
        PrintCase{"Colon", [](Printer& p) { return p("%(:)3d", kOneTwoThree); }, S_OK, Bytes("1:2:3")},
        PrintCase{"Blank", [](Printer& p) { return p("%(s)3d", kOneTwoThree); }, S_OK, Bytes("1 2 3")},
        PrintCase{"Tab", [](Printer& p) { return p("%(t)2d", kOneTwoThree); }, S_OK, Bytes("1\t2")},
        PrintCase{"CarriageReturn", [](Printer& p) { return p("%(r)2d", kOneTwoThree); }, S_OK, Bytes("1\r2")},
        PrintCase{"LineFeedWithoutEnd", [](Printer& p) { return p("%(n)3d", kOneTwoThree); }, S_OK, Bytes("1\n2\n3")},
        PrintCase{"StarWidthAndCount", [](Printer& p) { return p("%*,*d", 4, 2, kSevenEight); }, S_OK,
                  Bytes("   7,   8")},
        PrintCase{"ZeroCount", [](Printer& p) { return p("[%,0d]", kOneTwoThree); }, S_OK, Bytes("[]")},
        PrintCase{"NegativeStarCount", [](Printer& p) { return p("%,*d", -3, kOneTwoThree); }, E_INVALIDARG, {}},
        PrintCase{
            "NullPointer", [](Printer& p) { return p("%,2d", static_cast<const LONG*>(nullptr)); }, E_INVALIDARG, {}},
        PrintCase{"Bytes", [](Printer& p) { return p("%,3bd", kBytes); }, S_OK, Bytes("255,0,7")},
        PrintCase{"ShortsHex", [](Printer& p) { return p("%,2hx", kShorts); }, S_OK, Bytes("ffff,12c")},
        PrintCase{"Int64Count", [](Printer& p) { return p("%,2Id", kBig); }, S_OK, Bytes("-9000000000,64")},
        PrintCase{"Int64WithoutCount", [](Printer& p) { return p("%,Id", kBig); }, E_UNEXPECTED, {}},
        PrintCase{"HexForm", [](Printer& p) { return p("%@H,2hd", kShorts); }, S_OK, Bytes("#HFFFFFFFF,#H12C")},
        PrintCase{"LongArray",
                  WithArray(VT_I4, 3, kOneTwoThree, [](Printer& p, SAFEARRAY* a) { return p("%,$Sd", a); }), S_OK,
                  Bytes("1,2,3")},
        PrintCase{"Int64Array", WithArray(VT_I8, 2, kBig, [](Printer& p, SAFEARRAY* a) { return p("%,$SId", a); }),
                  S_OK, Bytes("-9000000000,64")},
        PrintCase{"ByteArray", WithArray(VT_UI1, 3, kBytes, [](Printer& p, SAFEARRAY* a) { return p("%(;)$Sbd", a); }),
                  S_OK, Bytes("255;0;7")},
        PrintCase{"ArrayOfOtherType",
                  WithArray(VT_I2, 2, kShorts, [](Printer& p, SAFEARRAY* a) { return p("%,$Sd", a); }),
                  E_INVALIDARG,
                  {}},
        PrintCase{"ArrayNotZeroBased",
                  WithArray(
                      VT_I4, 3, kOneTwoThree, [](Printer& p, SAFEARRAY* a) { return p("%,$Sd", a); }, 1),
                  E_INVALIDARG,
                  {}},
        PrintCase{"ArrayTwoDimensional",
                  [](Printer& p) { return p("%,$Sd", TestArray::TwoDimensional().get()); },
                  E_INVALIDARG,
                  {}},
        PrintCase{
            "NullArray", [](Printer& p) { return p("%,$Sd", static_cast<SAFEARRAY*>(nullptr)); }, E_INVALIDARG, {}}),
    PrintCaseName);

// With $S the count is only an upper limit: 10 over four floats writes four. A count of 0 there
// means the whole array, unlike the pointer form, where it writes nothing. %f wants VT_R4 and %lf
// wants VT_R8; neither is converted to the other.
INSTANTIATE_TEST_SUITE_P(
    Reals, PrintTest,
    ::testing::Values(
        PrintCase{"FloatArrayCountCut",
                 WithArray(VT_R4, 4, kFloats, [](Printer& p, SAFEARRAY* a) { return p("%5.2,10$Sf", a); }), S_OK,
                 Bytes(" 1.50,-2.25, 3.00, 0.12")},
        PrintCase{"FloatArrayAll",
                 WithArray(VT_R4, 4, kFloats, [](Printer& p, SAFEARRAY* a) { return p("%.1,$Sf", a); }), S_OK,
                 Bytes("1.5,-2.2,3.0,0.1")},
        PrintCase{"FloatArrayZeroCount",
                 WithArray(VT_R4, 2, kFloats, [](Printer& p, SAFEARRAY* a) { return p("%,0$Sf", a); }), S_OK,
                 Bytes("1.500000,-2.250000")},
        PrintCase{"DoubleArrayForFloats",
                 WithArray(VT_R8, 2, kDoubles, [](Printer& p, SAFEARRAY* a) { return p("%,$Sf", a); }),
                 E_INVALIDARG, {}},
        PrintCase{"DoubleArray",
                 WithArray(VT_R8, 2, kDoubles, [](Printer& p, SAFEARRAY* a) { return p("%,$Slf", a); }), S_OK,
                 Bytes("1.500000,-2.250000")},
        PrintCase{"DoublesByPointer", [](Printer& p) { return p("%(;)2Le", kDoubles); }, S_OK,
                 Bytes("1.500000e+000;-2.250000e+000")},
        PrintCase{"FloatsByPointer", [](Printer& p) { return p("%,2g", kFloats); }, S_OK, Bytes("1.5,-2.25")},
        PrintCase{"Nr1Rounding", [](Printer& p) { return p("%@1,3f", kHalves); }, S_OK, Bytes("3,-2,-3")},
        PrintCase{"FailingElementKeepsThoseBefore",
                 [](Printer& p) {
                     // NaN has no integer form, so the list fails at its second element. By then
                     // the 1 and the separator are written, and they stay in the buffer.
                     const double values[] = {1.0, std::numeric_limits<double>::quiet_NaN(), 2.0};
                     return p("%@1,3lf", values);
                 },
                 E_INVALIDARG, Bytes("1,")}),
    PrintCaseName);

// $B after $S says that the elements are BSTRs. A null BSTR counts as an empty string, so %Qs
// still puts quotes round it. Without $B, or with $C, the array form itself is refused with
// E_UNEXPECTED, whereas a valid format over the wrong element type gives E_INVALIDARG.
INSTANTIATE_TEST_SUITE_P(
    Strings, PrintTest,
    ::testing::Values(
        PrintCase{"BstrArrayQuoted",
                 WithBstrs({"a", "b"}, [](Printer& p, SAFEARRAY* a) { return p("%,$S$Bqs", a); }), S_OK,
                 Bytes("'a','b'")},
        PrintCase{"NullBstrElement",
                 WithBstrs({"a", nullptr, "c"}, [](Printer& p, SAFEARRAY* a) { return p("%(;)$S$BQs", a); }), S_OK,
                 Bytes("\"a\";\"\";\"c\"")},
        PrintCase{"ArrayOfNarrowStrings",
                 WithBstrs({"a"}, [](Printer& p, SAFEARRAY* a) { return p("%,$Ss", a); }), E_UNEXPECTED, {}},
        PrintCase{"ArrayOfStringObjects",
                 WithBstrs({"a"}, [](Printer& p, SAFEARRAY* a) { return p("%,$S$Cs", a); }), E_UNEXPECTED, {}},
        PrintCase{"ArrayOfLongsForBstrs",
                 WithArray(VT_I4, 2, kSevenEight, [](Printer& p, SAFEARRAY* a) { return p("%,$S$Bs", a); }),
                 E_INVALIDARG, {}},
        PrintCase{"BstrPointer",
                 [](Printer& p) {
                     BSTR values[] = {SysAllocString(OLESTR("x")), nullptr};
                     // The minus pads on the right, so x gets two blanks and the null element
                     // becomes three. The status is kept in hr so that the string can be freed
                     // before the return.
                     const HRESULT hr = p("%-3,2$Bs|", values);
                     SysFreeString(values[0]);
                     return hr;
                 },
                 S_OK, Bytes("x  ,   |")},
        PrintCase{"StringObjects",
                 [](Printer& p) {
                     const WString values[] = {OLESTR("SIN"), OLESTR("SQU")};
                     return p("%(s)2$Cs", values);
                 },
                 S_OK, Bytes("SIN SQU")},
        PrintCase{"NarrowStrings",
                 [](Printer& p) {
                     const char* values[] = {"abc", nullptr, "de"};
                     // The precision applies to each element: abc is cut to ab, and the null
                     // pointer gives an empty element between two commas.
                     return p("%.2,3s", values);
                 },
                 S_OK, Bytes("ab,,de")},
        PrintCase{"NarrowStringsQuotedNull",
                 [](Printer& p) {
                     const char* values[] = {nullptr};
                     return p("%,1qs", values);
                 },
                 S_OK, Bytes("''")}),
    PrintCaseName);

// The letter case of VARIANT_BOOL in the braces sets the case of the texts: variant_bool gives on
// and off. Quotes are added before padding: 'TRIANGLE' in quotes has 10 characters and overruns
// the width of 9, while 'SINE' has 6 and gets three blanks.
INSTANTIATE_TEST_SUITE_P(
    Enumerations, PrintTest,
    ::testing::Values(
        PrintCase{"VariantBoolPointer", [](Printer& p) { return p("%{VARIANT_BOOL},2s", kBools); }, S_OK,
                  Bytes("ON,OFF")},
        PrintCase{"VariantBoolNameIgnoresCase", [](Printer& p) { return p("%{variant_bool},2s", kBools); }, S_OK,
                  Bytes("on,off")},
        PrintCase{"VariantBoolArray",
                  WithArray(VT_I2, 2, kBools, [](Printer& p, SAFEARRAY* a) { return p("%{VARIANT_BOOL}(;)$Ss", a); }),
                  S_OK, Bytes("ON;OFF")},
        PrintCase{"VariantBoolArrayOfLongs",
                  WithArray(VT_I4, 2, kModes, [](Printer& p, SAFEARRAY* a) { return p("%{Variant_Bool},$Ss", a); }),
                  E_INVALIDARG,
                  {}},
        PrintCase{"ModeArray",
                  WithArray(VT_I4, 2, kModes, [](Printer& p, SAFEARRAY* a) { return p("%{ Mode }-9(s)$Sqs|", a); }),
                  S_OK, Bytes("'TRIANGLE' 'SINE'   |")},
        PrintCase{"UnknownValueKeepsThoseBefore",
                  [](Printer& p) {
                      // 1 is SQUARE, but 9 has no text in Mode, so the call fails after the first
                      // element and its separator are written.
                      const LONG values[] = {1, 9};
                      return p("%{Mode},2s", values);
                  },
                  kInvalidValue, Bytes("SQUARE,")},
        PrintCase{"NoFormatter",
                  [](Printer& p) {
                      p.formatterArgument = nullptr;
                      return p("%{Mode},2s", kModes);
                  },
                  E_INVALIDARG,
                  {}}),
    PrintCaseName);

TEST(ListItems, ElementTakenInPartIsUnexpected)
{
    Printer print;
    // The buffer takes three bytes, so 1,2 gets through and the rest of 1,2,3 does not. The call
    // must report that instead of returning success for a cut list.
    print.buffer.takeAtMost = 3;
    EXPECT_EQ(E_UNEXPECTED, print("%,3d", kOneTwoThree));
    EXPECT_EQ(Bytes("1,2"), print.buffer.written);
}

TEST(ListItems, LongListIsWrittenWhole)
{
    // 10000 elements make 38890 digits and 9999 commas, 48889 characters before the newline.
    std::vector<LONG> values(10000);
    std::string expected;
    for (size_t i = 0; i < values.size(); ++i) {
        values[i] = static_cast<LONG>(i);
        expected += (i ? "," : "") + std::to_string(i);
    }
    Printer print;
    // The count in the format must match values.size(); a larger one would read past the end of
    // the vector.
    ASSERT_EQ(S_OK, print("%,10000d\n", values.data()));
    EXPECT_EQ((Written{expected + "\n", {expected.size() + 1}}), print.buffer.written);
}

}  // namespace
}  // namespace kvx::testing::list_writers_test
