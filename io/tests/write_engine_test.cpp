/*
 * Drives FormattedWrite through tables of formats and arguments and compares the status and the
 * exact bytes that reach a recording buffer, along with the offsets at which an end was signalled.
 * Text written before an item fails stays in the buffer, so failing rows state their bytes too.
 * Separate tests then cover a buffer that refuses data, exhausted memory and the process locale.
 * The last group runs Printf on a scripted session, where formatting comes first, then the flush
 * and then the status check, and a failed item stops the steps after it.
 */
#include <clocale>
#include <cmath>
#include <functional>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "io/format_engines.h"
#include "io/tests/recording_buffer.h"
#include "io/tests/scripted_transport.h"
#include "testing/messages.h"

namespace kvx::testing::write_engine_test {
namespace {

using namespace std::string_literals;

TEST_P(PrintTest, WritesExactly)
{
    const PrintCase& c = GetParam();
    // A new printer per case, so neither bytes nor a changed formatter carry over to the next row.
    Printer print;
    EXPECT_EQ(c.hr, c.call(print));
    // The comparison covers the end offsets as well as the bytes, so a missing or additional end
    // fails the case even when the text is right.
    EXPECT_EQ(c.written, print.buffer.written);
}

// Named constants, because infinity and NaN have no literal to write in the rows.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The numbers in braces are the offsets just after each newline: in "a\nb\n\nc" the newlines end
// at 2, 4 and 5. The whole format is split before anything is written, so a bad item at the end
// suppresses even the valid "A" and "%d" before it.
INSTANTIATE_TEST_SUITE_P(
    Literals, PrintTest,
    ::testing::Values(
        PrintCase{"PercentAndNewline", [](Printer& p) { return p("A%%B\n"); }, S_OK, {"A%B\n", {4}}},
        PrintCase{"EveryNewlineEnds", [](Printer& p) { return p("a\nb\n\nc"); }, S_OK, {"a\nb\n\nc", {2, 4, 5}}},
        PrintCase{"NoNewlineNoEnd", [](Printer& p) { return p("*RST"); }, S_OK, Bytes("*RST")},
        PrintCase{"EmptyFormat", [](Printer& p) { return p(""); }, S_OK, {}},
        PrintCase{"SplitFailureWritesNothing", [](Printer& p) { return p("A%d%X", 1); }, E_UNEXPECTED, {}},
        PrintCase{"LonePercentAtEnd", [](Printer& p) { return p("50%"); }, E_UNEXPECTED, {}}),
    PrintCaseName);

// The size letters cut the argument: 300 as a byte is 300 - 256 = 44, and 70000 as a short is
// 70000 - 65536 = 4464. Zero padding gives way to left alignment and to a precision, so "%06.3d"
// of -7 yields "  -007". A negative star width means left alignment, a negative star precision
// means none, and a width that does not fit 32 bits is refused before any output.
INSTANTIATE_TEST_SUITE_P(
    Integers, PrintTest,
    ::testing::Values(
        PrintCase{"Decimal", [](Printer& p) { return p("%d", -42); }, S_OK, Bytes("-42")},
        PrintCase{"ByteOf300", [](Printer& p) { return p("%bd", 300); }, S_OK, Bytes("44")},
        PrintCase{"ByteHexOfMinusOne", [](Printer& p) { return p("%bx", -1); }, S_OK, Bytes("ff")},
        PrintCase{"ShortOf70000", [](Printer& p) { return p("%hd", 70000); }, S_OK, Bytes("4464")},
        PrintCase{"ShortUnsigned", [](Printer& p) { return p("%hu", -1); }, S_OK, Bytes("65535")},
        PrintCase{"Int64Hex", [](Printer& p) { return p("%Ix", LONGLONG{-1}); }, S_OK, Bytes("ffffffffffffffff")},
        PrintCase{"Int64Decimal", [](Printer& p) { return p("%Id", LONGLONG{-9000000000}); }, S_OK,
                  Bytes("-9000000000")},
        PrintCase{"LongSizeLetter", [](Printer& p) { return p("%ld", 7); }, S_OK, Bytes("7")},
        PrintCase{"Unsigned", [](Printer& p) { return p("%u", -1); }, S_OK, Bytes("4294967295")},
        PrintCase{"Octal", [](Printer& p) { return p("%o", 8); }, S_OK, Bytes("10")},
        PrintCase{"I", [](Printer& p) { return p("%i", 12); }, S_OK, Bytes("12")},
        PrintCase{"StarWidth", [](Printer& p) { return p("%*d", 5, 42); }, S_OK, Bytes("   42")},
        PrintCase{"NegativeStarWidth", [](Printer& p) { return p("%*d", -5, 42); }, S_OK, Bytes("42   ")},
        PrintCase{"ZerosThenStar", [](Printer& p) { return p("%0*d", 5, -42); }, S_OK, Bytes("-0042")},
        PrintCase{"Plus", [](Printer& p) { return p("%+d", 5); }, S_OK, Bytes("+5")},
        PrintCase{"BlankFlag", [](Printer& p) { return p("% d", 5); }, S_OK, Bytes(" 5")},
        PrintCase{"PlusOnUnsigned", [](Printer& p) { return p("%+u", 5); }, S_OK, Bytes("5")},
        PrintCase{"BlankAfterWidth", [](Printer& p) { return p("%5 d", 42); }, S_OK, Bytes("   42")},
        PrintCase{"TabAfterPercent", [](Printer& p) { return p("%\t5d", 42); }, S_OK, Bytes("   42")},
        PrintCase{"LeftAligned", [](Printer& p) { return p("%-5d|", 42); }, S_OK, Bytes("42   |")},
        PrintCase{"LeftBeatsZero", [](Printer& p) { return p("%-05d|", 42); }, S_OK, Bytes("42   |")},
        PrintCase{"Precision", [](Printer& p) { return p("%.3d", 7); }, S_OK, Bytes("007")},
        PrintCase{"PrecisionBeatsZero", [](Printer& p) { return p("%06.3d", -7); }, S_OK, Bytes("  -007")},
        PrintCase{"ZeroPrecisionOfZero", [](Printer& p) { return p("[%.0d]", 0); }, S_OK, Bytes("[]")},
        PrintCase{"NegativeStarPrecisionIsNone", [](Printer& p) { return p("%.*d", -3, 7); }, S_OK, Bytes("7")},
        PrintCase{"WideStarWidth", [](Printer& p) { return p("%*d", 100000, 1); }, S_OK,
                  Bytes(std::string(99999, ' ') + "1")},
        PrintCase{"WidthBeyond32Bits", [](Printer& p) { return p("%9999999999d", 1); }, E_INVALIDARG, {}}),
    PrintCaseName);

// Exponents have at least three digits, so 1500 gives "e+003" while "e+300" stays as it is.
// Infinity is padded with blanks even under the zero flag. The most negative int works as a
// precision, where any negative value means the default of six, but not as a width: its magnitude,
// 2147483648, does not fit an int. The long results show that text of several hundred characters
// arrives whole.
INSTANTIATE_TEST_SUITE_P(
    Reals, PrintTest,
    ::testing::Values(
        PrintCase{"WidthAndPrecision", [](Printer& p) { return p("%5.2f", 3.14159); }, S_OK, Bytes(" 3.14")},
        PrintCase{"ThreeDigitExponent", [](Printer& p) { return p("%e", 1500.0); }, S_OK, Bytes("1.500000e+003")},
        PrintCase{"UpperExponent", [](Printer& p) { return p("%.1E", 2.5e-7); }, S_OK, Bytes("2.5E-007")},
        PrintCase{"LongExponentKept", [](Printer& p) { return p("%.0e", 1e300); }, S_OK, Bytes("1e+300")},
        PrintCase{"GeneralShort", [](Printer& p) { return p("%g", 100.0); }, S_OK, Bytes("100")},
        PrintCase{"GeneralExponent", [](Printer& p) { return p("%g", 1e-5); }, S_OK, Bytes("1e-005")},
        PrintCase{"GeneralUpper", [](Printer& p) { return p("%G", 1e20); }, S_OK, Bytes("1E+020")},
        PrintCase{"LAndLTakeDoubles", [](Printer& p) { return p("%lf %Lf", 2.5, 0.25); }, S_OK,
                  Bytes("2.500000 0.250000")},
        PrintCase{"ZeroPadded", [](Printer& p) { return p("%08.2f", -3.5); }, S_OK, Bytes("-0003.50")},
        PrintCase{"PlusSign", [](Printer& p) { return p("%+.1f", 0.0); }, S_OK, Bytes("+0.0")},
        PrintCase{"NegativeZero", [](Printer& p) { return p("%.1f", -0.0); }, S_OK, Bytes("-0.0")},
        PrintCase{"Infinity", [](Printer& p) { return p("%f", kInf); }, S_OK, Bytes("inf")},
        PrintCase{"NegativeInfinityPadded", [](Printer& p) { return p("%06f", -kInf); }, S_OK, Bytes("  -inf")},
        PrintCase{"UpperNaN", [](Printer& p) { return p("%E", kNaN); }, S_OK, Bytes("NAN")},
        PrintCase{"NegativeStarPrecisionIsNone", [](Printer& p) { return p("%.*f", -3, 2.5); }, S_OK,
                  Bytes("2.500000")},
        PrintCase{"MostNegativeStarPrecision",
                  [](Printer& p) { return p("%.*e", std::numeric_limits<int>::min(), 2.5); }, S_OK,
                  Bytes("2.500000e+000")},
        PrintCase{"MostNegativeStarWidth",
                  [](Printer& p) { return p("%*f", std::numeric_limits<int>::min(), 2.5); },
                  E_INVALIDARG,
                  {}},
        PrintCase{"LongPrecision", [](Printer& p) { return p("%.400f", 1.0); }, S_OK,
                  Bytes("1." + std::string(400, '0'))},
        PrintCase{"LargeFixed", [](Printer& p) { return p("%.0f", 1e300); }, S_OK,
                  Bytes("100000000000000005250476025520442024870446858110815915491585411551180245798890819578637137"
                        "508044786404370444383288387817694252323536043057564479218478670698284838720092657580373783"
                        "023379478809005936895323497079994508111903896764088007465274278014249457925878882005684283"
                        "8115669472196386865459400540160")},
        PrintCase{"MinimumDouble", [](Printer& p) { return p("%.3e", 4.9406564584124654e-324); }, S_OK,
                  Bytes("4.941e-324")}),
    PrintCaseName);

// Quotes are added before precision and width apply. "%.3Qs" of "abcdef" therefore gives the
// opening quote and "ab" with no closing quote, and "%6Qs" of "ab" needs two blanks for its four
// characters. A char takes the low 8 bits, so 0x141 prints as 0x41, "A". A null string in any of
// the three forms is an error, not empty text.
INSTANTIATE_TEST_SUITE_P(
    CharsAndStrings, PrintTest,
    ::testing::Values(
        PrintCase{"Char", [](Printer& p) { return p("%c", 'A'); }, S_OK, Bytes("A")},
        PrintCase{"CharLowBits", [](Printer& p) { return p("%c", 0x141); }, S_OK, Bytes("A")},
        PrintCase{"CharLeftInWidth", [](Printer& p) { return p("%-3c|", 'x'); }, S_OK, Bytes("x  |")},
        PrintCase{"CharPrecisionIgnored", [](Printer& p) { return p("%3.0c", 'x'); }, S_OK, Bytes("  x")},
        PrintCase{"ZeroChar", [](Printer& p) { return p("a%cb", 0); }, S_OK, Bytes("a\0b"s)},
        PrintCase{"String", [](Printer& p) { return p(":SOUR:FUNC %s\n", "SIN"); }, S_OK, {":SOUR:FUNC SIN\n", {15}}},
        PrintCase{"StringWidth", [](Printer& p) { return p("%5s|%-5s|", "ab", "cd"); }, S_OK, Bytes("   ab|cd   |")},
        PrintCase{"StringPrecision", [](Printer& p) { return p("%.2s", "abcdef"); }, S_OK, Bytes("ab")},
        PrintCase{"SingleQuotes", [](Printer& p) { return p("%qs", "abc"); }, S_OK, Bytes("'abc'")},
        PrintCase{"PrecisionCutsQuote", [](Printer& p) { return p("%.3Qs", "abcdef"); }, S_OK, Bytes("\"ab")},
        PrintCase{"QuotesCountInWidth", [](Printer& p) { return p("%6Qs", "ab"); }, S_OK, Bytes("  \"ab\"")},
        PrintCase{"StarWidthAndPrecision", [](Printer& p) { return p("%-*.*s|", 4, 2, "abc"); }, S_OK, Bytes("ab  |")},
        PrintCase{"Bstr",
                  [](Printer& p) {
                      BSTR b = SysAllocString(OLESTR("\u00e9t\u00e9"));
                      // The status is kept in a variable so that the string can be freed before
                      // returning; printing does not take it over.
                      const HRESULT hr = p("%$Bqs", b);
                      SysFreeString(b);
                      return hr;
                  },
                  S_OK, Bytes("'" + AnsiText("\xe9t\xe9", "\xc3\xa9t\xc3\xa9") + "'")},
        PrintCase{"BstrUpToNul",
                  [](Printer& p) {
                      // The explicit length is needed to get a null character inside the string.
                      // Printing stops there, so just "ab" appears although the BSTR is five
                      // characters long.
                      BSTR b = SysAllocStringLen(OLESTR("ab\0cd"), 5);
                      const HRESULT hr = p("%$Bs", b);
                      SysFreeString(b);
                      return hr;
                  },
                  S_OK, Bytes("ab")},
        PrintCase{"StringObject",
                  [](Printer& p) {
                      // The object is passed by address, as a class with its own constructors
                      // cannot portably travel through variable arguments.
                      const WString s = OLESTR("volt");
                      return p("%-6$Cs|", &s);
                  },
                  S_OK, Bytes("volt  |")},
        PrintCase{"NullBstr", [](Printer& p) { return p("A%$Bs", static_cast<BSTR>(nullptr)); }, E_INVALIDARG,
                  Bytes("A")},
        PrintCase{
            "NullString", [](Printer& p) { return p("%s", static_cast<const char*>(nullptr)); }, E_INVALIDARG, {}},
        PrintCase{"NullStringObject",
                  [](Printer& p) { return p("%$Cs", static_cast<const WString*>(nullptr)); },
                  E_INVALIDARG,
                  {}}),
    PrintCaseName);

// VARIANT_BOOL looks at 16 bits: 0x1FFFF is cut to 0xFFFF, which is -1 or true. Other enumerations
// use all 32, so 0x10001 is refused rather than taken for 1, "SQUARE". Blanks around the name are
// ignored, and quotes, width and precision work as for strings: "%{Mode}.3qs" cuts 'TRIANGLE-like
// names after the quote and two letters.
INSTANTIATE_TEST_SUITE_P(
    Enumerations, PrintTest,
    ::testing::Values(
        PrintCase{"VariantBoolTakes16Bits", [](Printer& p) { return p("%{VARIANT_BOOL}s", 0x1FFFF); }, S_OK,
                  Bytes("ON")},
        PrintCase{"VariantBoolNameIgnoresCase", [](Printer& p) { return p("%{variant_bool}s", 0x2FFFF); }, S_OK,
                  Bytes("on")},
        PrintCase{"LeftInWidth", [](Printer& p) { return p("%{ Mode }-8s|", 1); }, S_OK, Bytes("SQUARE  |")},
        PrintCase{"QuotedWithPrecision", [](Printer& p) { return p("%{Mode}.3qs", 2); }, S_OK, Bytes("'TR")},
        PrintCase{"StarWidth", [](Printer& p) { return p("%{Mode}*s", 6, 0); }, S_OK, Bytes("  SINE")},
        PrintCase{"Takes32Bits", [](Printer& p) { return p("%{Mode}s", 0x10001); }, kInvalidValue, {}},
        PrintCase{"UnknownName", [](Printer& p) { return p("x%{Other}s", 0); }, kInvalidValue, Bytes("x")},
        PrintCase{"NoFormatter",
                  [](Printer& p) {
                      // Without a formatter the status is E_INVALIDARG, which differs from the
                      // kInvalidValue given for a name the formatter does not know.
                      p.formatterArgument = nullptr;
                      return p("%{Mode}s", 0);
                  },
                  E_INVALIDARG,
                  {}}),
    PrintCaseName);

// The end offset 28 is the full length of the command line, newline included. Star width, star
// precision and value are taken in that order, so 7, 2 and 1.5 give "1.50" padded to seven
// characters.
INSTANTIATE_TEST_SUITE_P(Sequences, PrintTest,
                         ::testing::Values(PrintCase{"CommandWithTwoValues",
                                                     [](Printer& p) { return p(":FREQ %.6e;:VOLT %d\n", 1500.0, 5); },
                                                     S_OK,
                                                     {":FREQ 1.500000e+003;:VOLT 5\n", {28}}},
                                           PrintCase{"ThirdItemFails",
                                                     [](Printer& p) {
                                                         // "1" and the comma are already in the buffer when
                                                         // the null string is met, and they are not taken
                                                         // back.
                                                         return p("%d,%s", 1, static_cast<const char*>(nullptr));
                                                     },
                                                     E_INVALIDARG, Bytes("1,")},
                                           PrintCase{"ArgumentsInItemOrder",
                                                     [](Printer& p) { return p("%*.*f|%s|%c", 7, 2, 1.5, "x", 'y'); },
                                                     S_OK, Bytes("   1.50|x|y")}),
                         PrintCaseName);

// ---- the engine and the buffer -------------------------------------------

TEST(WriteEngine, NullBufferIsRefused)
{
    // A typed variable gives the call a null cursor of the right type. The format has no items, so
    // no argument would be fetched from it.
    va_list* none = nullptr;
    EXPECT_EQ(E_INVALIDARG, FormattedWrite(nullptr, nullptr, OLESTR("x"), none));
}

TEST(WriteEngine, ValueTakenInPartIsUnexpected)
{
    Printer print;
    // The buffer accepts two of the five digits. The engine does not offer the rest again but ends
    // with an error, leaving "12" behind.
    print.buffer.takeAtMost = 2;
    EXPECT_EQ(E_UNEXPECTED, print("%d", 12345));
    EXPECT_EQ(Bytes("12"), print.buffer.written);
}

TEST(WriteEngine, BufferFailureEndsTheFormat)
{
    Printer print;
    // The literal "a" and the number are separate writes. The second fails, its status is returned
    // unchanged and "b" is not attempted.
    print.buffer.writesBeforeFailure = 1;
    EXPECT_EQ(E_ABORT, print("a%db", 7));
    EXPECT_EQ(Bytes("a"), print.buffer.written);
}

TEST(WriteEngine, ExhaustedMemoryBecomesOutOfMemory)
{
    Printer print;
    // The exception is raised inside the formatter and must not leave the engine; the caller sees
    // a status instead, with the text before the item already written.
    print.formatter.throwBadAlloc = true;
    EXPECT_EQ(E_OUTOFMEMORY, print("x%{Mode}s", 1));
    EXPECT_EQ(Bytes("x"), print.buffer.written);
}

TEST(WriteEngine, NumbersIgnoreTheProcessLocale)
{
    // Copied into a string because later setlocale calls may overwrite the storage behind the
    // returned pointer.
    const std::string old = std::setlocale(LC_ALL, nullptr);
    bool switched = false;
    // Locale names are spelled differently between systems. A name that is not installed returns
    // null and leaves the locale as it was, so the next one can be tried.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
        if (std::setlocale(LC_ALL, name)) {
            switched = true;
            break;
        }
    }
    Printer print;
    const HRESULT hr = print("%.2f %e", 1.5, 2.0);
    // Restored before the expectations, since the locale belongs to the whole process and would
    // affect the tests that follow.
    std::setlocale(LC_ALL, old.c_str());
    EXPECT_EQ(S_OK, hr);
    EXPECT_EQ(Bytes("1.50 2.000000e+000"), print.buffer.written);
    // The expectations have already run by now; the skip merely reports that they ran without a
    // decimal comma to resist.
    if (!switched) {
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    }
}

// ---- Printf on a session -----------------------------------------------------

class PrintfSessionTest : public ScriptedSessionTest {};

TEST_F(PrintfSessionTest, SendsTheCommandWithEndThenChecks)
{
    EXPECT_EQ(S_OK, session.Printf(OLESTR(":FREQ %.6e;:VOLT %d\n"), 1500.0, 5));
    // The format ends in a newline of its own, and the flush must not add a second one.
    EXPECT_EQ((std::vector<WriteRecord>{{":FREQ 1.500000e+003;:VOLT 5\n", true}}), session.writes);
    EXPECT_EQ(1, poller.calls);
}

TEST_F(PrintfSessionTest, FlushAddsTheTerminator)
{
    // "%,3d" takes a pointer to three values and separates them by commas. The temporary vector
    // lives until the full expression ends, so the pointer stays valid during the call.
    EXPECT_EQ(S_OK, session.Printf(OLESTR("%s %,3d"), "LIST", std::vector<LONG>{1, 2, 3}.data()));
    EXPECT_EQ((std::vector<WriteRecord>{{"LIST 1,2,3\n", true}}), session.writes);
}

TEST_F(PrintfSessionTest, UncheckedLeavesTextWithoutNewlineInTheBuffer)
{
    // With neither a newline in the format nor a flush by this form, the text waits until
    // FlushWrite completes it.
    EXPECT_EQ(S_OK, session.PrintfUnchecked(OLESTR("*RST;%s"), "*CLS"));
    EXPECT_TRUE(session.writes.empty());
    EXPECT_EQ(S_OK, session.FlushWrite(true, IO_TIMEOUT_UNCHANGED));
    EXPECT_EQ((std::vector<WriteRecord>{{"*RST;*CLS\n", true}}), session.writes);
    EXPECT_EQ(0, poller.calls);
}

TEST_F(PrintfSessionTest, FailedItemSkipsFlushAndCheck)
{
    // The number before the null string formats without trouble, yet nothing goes out: the failure
    // comes before the newline, and the flush is skipped.
    EXPECT_EQ(E_INVALIDARG, session.Printf(OLESTR("A%d%s\n"), 1, static_cast<const char*>(nullptr)));
    EXPECT_TRUE(session.writes.empty());
    EXPECT_EQ(0, poller.calls);
}

TEST_F(PrintfSessionTest, VPrintfTakesTheCallersCursor)
{
    // A variadic lambda supplies a real argument list, and its capture of this gives access to the
    // session.
    const auto call = [this](const OLECHAR* format, ...) {
        va_list args;
        va_start(args, format);
        // The address is passed so that the callee advances this very list; after a pass by value
        // its position would be indeterminate.
        const HRESULT hr = session.VPrintf(format, &args, IO_TIMEOUT_UNCHANGED);
        // Continues where the call stopped. The format uses up 1 and 2, so the next argument must
        // be 99; another value would mean too few or too many were taken.
        const int next = va_arg(args, int);
        va_end(args);
        EXPECT_EQ(99, next);
        return hr;
    };
    EXPECT_EQ(S_OK, call(OLESTR("%d;%d"), 1, 2, 99));
    EXPECT_EQ((std::vector<WriteRecord>{{"1;2\n", true}}), session.writes);
}

}  // namespace
}  // namespace kvx::testing::write_engine_test
