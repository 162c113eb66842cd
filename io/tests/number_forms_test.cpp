/*
 * Checks the number forms written with @ in a directive: the decimal forms 1, 2 and 3 and the
 * hexadecimal, octal and binary forms with their #H, #Q and #B prefixes. A table of FormCase rows
 * runs through PrintNumber, which passes each value to a Printer with the argument type that its
 * kind calls for, and the test compares status and text. Two more tests cover a width taken from
 * the arguments and direct calls of the formatting functions, where the caller says where the form
 * begins.
 */
#include "io/number_forms.h"

#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "io/tests/recording_buffer.h"

namespace kvx::testing {
namespace {

// One number through the engine: the format, the value, the text.
struct FormCase {
    const char* name;
    const char* format;
    // The kind stored in here must agree with the size letter of the format, because PrintNumber
    // picks the argument type by it.
    ItemNumber value;
    HRESULT hr;
    // Empty for the rows that fail: a refused number leaves no partial text.
    std::string text;
};

void PrintTo(const FormCase& c, std::ostream* os) { *os << c.name; }

class NumberFormTest : public ::testing::TestWithParam<FormCase> {};

// The engine takes the value as the item's size letter says.
HRESULT PrintNumber(Printer& print, const char* format, const ItemNumber& value)
{
    switch (value.kind) {
    case ItemNumber::Integer32:
        // Shorts and bytes travel as int too, by the usual promotion of variadic arguments, so the
        // %@Hhd and %@Hbd rows also come through here.
        return print(format, static_cast<int>(value.integer));
    case ItemNumber::Integer64:
        return print(format, static_cast<LONGLONG>(value.integer));
    case ItemNumber::Real:
        break;
    }
    return print(format, value.real);
}

TEST_P(NumberFormTest, WritesTheForm)
{
    const FormCase& c = GetParam();
    Printer print;
    EXPECT_EQ(c.hr, PrintNumber(print, c.format, c.value));
    EXPECT_EQ(Bytes(c.text), print.buffer.written);
}

// The parameter types of these three helpers select the kind: a LONG for 32 bits, a LONGLONG for
// 64, a double for reals.
ItemNumber I(LONG v) { return ItemNumber::Of(v); }
ItemNumber I64(LONGLONG v) { return ItemNumber::Of(v); }
ItemNumber R(double v) { return ItemNumber::Of(v); }

INSTANTIATE_TEST_SUITE_P(
    IeeeForms, NumberFormTest,
    ::testing::Values(
        FormCase{"Nr1OfInteger", "%@1d", I(-3), S_OK, "-3"}, FormCase{"Nr1RoundsHalfUp", "%@1f", R(2.5), S_OK, "3"},
        FormCase{"Nr1MinusHalf", "%@1f", R(-2.5), S_OK, "-2"},
        FormCase{"Nr1MinusTwoPointSix", "%@1f", R(-2.6), S_OK, "-3"},
        FormCase{"Nr1WithFlags", "%+0@16d", I(42), S_OK, "+00042"},
        FormCase{"Nr1OfBigReal", "%@1f", R(1e10), S_OK, "10000000000"},
        FormCase{"Nr1OfNaN", "%@1f", R(std::numeric_limits<double>::quiet_NaN()), E_INVALIDARG, ""},
        FormCase{"Nr1OfInfinity", "%@1f", R(std::numeric_limits<double>::infinity()), E_INVALIDARG, ""},
        FormCase{"Nr1BeyondInt64", "%@1f", R(1e19), E_INVALIDARG, ""},
        FormCase{"Nr2OfInteger", "%@2d", I(7), S_OK, "7.000000"},
        FormCase{"Nr2WithPrecision", "%@2.1f", R(0.25), S_OK, "0.2"},
        FormCase{"Nr3", "%@3.2f", R(1500.0), S_OK, "1.50E+003"},
        FormCase{"Nr3OfInteger", "%@3d", I(255), S_OK, "2.550000E+002"},
        FormCase{"HexPlain", "%@Hx", I(255), S_OK, "#HFF"}, FormCase{"HexInWidth", "%@H8x", I(255), S_OK, "    #HFF"},
        FormCase{"HexLeft", "%-@H8x", I(255), S_OK, "#HFF    "},
        FormCase{"HexZeros", "%0@H8x", I(255), S_OK, "#H0000FF"},
        FormCase{"HexNarrowWidth", "%@H3x", I(255), S_OK, "#HFF"},
        FormCase{"HexPrecision", "%@H.4x", I(255), S_OK, "#H00FF"},
        FormCase{"HexZeroPaddedZero", "%0@H2x", I(0), S_OK, "#H0"},
        FormCase{"HexOfMinusOne", "%@Hd", I(-1), S_OK, "#HFFFFFFFF"},
        FormCase{"HexOfShortMinusOne", "%@Hhd", I(-1), S_OK, "#HFFFFFFFF"},
        FormCase{"HexOfByte", "%@Hbd", I(-1), S_OK, "#HFF"},
        FormCase{"HexOfInt64MinusOne", "%@HId", I64(-1), S_OK, "#HFFFFFFFFFFFFFFFF"},
        FormCase{"HexOfRealRounds", "%@Hf", R(254.5), S_OK, "#HFF"},
        FormCase{"HexOfNegativeReal", "%@Hf", R(-1.0), S_OK, "#HFFFFFFFF"},
        FormCase{"HexOfRealBeyond32Bits", "%@Hf", R(-4294967296.0), S_OK, "#HFFFFFFFF00000000"},
        FormCase{"OctalPlain", "%@Qo", I(8), S_OK, "#Q10"},
        FormCase{"OctalBlankPadding", "%@Q6o", I(8), S_OK, "  #Q10"},
        FormCase{"BinaryPlain", "%@Bd", I(5), S_OK, "#B101"}, FormCase{"BinaryWidth", "%@B8d", I(5), S_OK, "   #B101"},
        FormCase{"BinaryLeft", "%-@B8d", I(5), S_OK, "#B101   "},
        FormCase{"BinaryZeros", "%0@B8d", I(5), S_OK, "#B000101"},
        FormCase{"BinaryPrecision", "%@B.6d", I(5), S_OK, "#B000101"},
        FormCase{"BinaryPrecisionAndWidth", "%@B12.6d", I(5), S_OK, "    #B000101"},
        FormCase{"BinaryPrecisionBeatsZero", "%0@B12.6d", I(5), S_OK, "    #B000101"},
        FormCase{"BinaryWide", "%@B12d", I(5), S_OK, "       #B101"},
        FormCase{"BinaryOfZero", "%@Bd", I(0), S_OK, "#B0"},
        FormCase{"BinaryOfMinusOne", "%@Bd", I(-1), S_OK, "#B" + std::string(32, '1')},
        FormCase{"BinaryOfShortMinusOne", "%@Bhd", I(-1), S_OK, "#B" + std::string(32, '1')},
        FormCase{"BinaryOfInt64MinusOne", "%@BId", I64(-1), S_OK, "#B" + std::string(64, '1')},
        FormCase{"BinaryOfReal", "%@Bf", R(2.5), S_OK, "#B11"},
        FormCase{"BinaryOfNaN", "%@Bf", R(std::numeric_limits<double>::quiet_NaN()), E_INVALIDARG, ""}),
    [](const ::testing::TestParamInfo<FormCase>& info) { return std::string(info.param.name); });

TEST(NumberForms, StarWidthOfForm)
{
    Printer print;
    // A negative star width means left-justified in its absolute value, so -8 puts the four blanks
    // after #HFF.
    EXPECT_EQ(S_OK, print("%@H*x|%@H*x", 8, 255, -8, 255));
    EXPECT_EQ(Bytes("    #HFF|#HFF    "), print.buffer.written);
}

TEST(NumberForms, PositionOfTheFormIsChecked)
{
    std::string text;
    // The 1 is the index at which the @ must stand. These three calls fail because there is a d at
    // that place, because nothing follows the @, and because X is no known form.
    EXPECT_EQ(E_INVALIDARG, FormatIeeeNumber("%d", 1, ItemNumber::Of(LONG{1}), text));
    EXPECT_EQ(E_INVALIDARG, FormatIeeeNumber("%@", 1, ItemNumber::Of(LONG{1}), text));
    EXPECT_EQ(E_INVALIDARG, FormatIeeeNumber("%@Xd", 1, ItemNumber::Of(LONG{1}), text));
    // This function takes no index. The BYTE 6 is written without leading zeros, as 110.
    EXPECT_EQ(S_OK, FormatBinaryNumber("%@Bd", ItemNumber::Of(BYTE{6}), text));
    EXPECT_EQ("#B110", text);
}

}  // namespace
}  // namespace kvx::testing
