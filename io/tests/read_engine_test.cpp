// The read engine over a scripted transport: each row gives the reply in
// chunks (S_IO_MORE_DATA or END after each), the format, what the items
// stored, the status, what a following "%t" sees and how many transport
// reads the format made.
#include <sstream>

#include "io/tests/read_fixture.h"

namespace kvx::testing::read_engine_test {
namespace {

// One format against one scripted reply. For example, %d on " 42,7" stores 42 and gives the comma
// back, so the rest is ",7"; the status is M because part of the message is left, and one
// transport read was enough.
struct ReadRow {
    const char* name;
    // A chunk with M is continued by the next one. A chunk with S_OK ends its message, so a "next"
    // after it is a separate reply, which the format must leave whole.
    std::vector<ReadChunk> chunks;
    // A # takes its number from the arguments, as a width or a count, but inside a set such as
    // %[#] it is an ordinary character. An item with * stores nothing, yet its # still takes an
    // argument: %*#d%d uses an n and then an l.
    const char* format;
    // The codes must follow the order in which the format takes its arguments: %#hb needs "n ha",
    // the count and then the array of shorts.
    const char* destinations;  // codes of Destination, separated by blanks
    // On success the engine writes the number it stored over this count: room for 5 and the reply
    // 1,2,3 leave 3. If an element fails, as in 1,x with a count of 4, the 4 stays although the
    // first element is stored.
    LONG count;                // the initial value of an "n" destination
    // A dash stands for a destination that received nothing, [] for an array without stored
    // elements and null for a SAFEARRAY that was not made. A SAFEARRAY shows its element type
    // before the brackets, as in I4[1,0].
    const char* stored;        // the destinations described, joined by " | "
    // S_OK when the format reached the end of the message, M when input is left in it. A block or
    // raw item that the end of the message cuts short also gives S_OK, and so does the empty
    // format, which reads nothing.
    HRESULT status;
    // What a failed item consumed stays consumed: %d on "+a" leaves nothing, and a literal comma
    // against ";x" leaves x.
    const char* rest;
    // 0 shows that the transport was never asked, as with a negative count. A number higher than
    // the row's would mean that the format went on reading after its message had ended.
    size_t reads;
};

void PrintTo(const ReadRow& row, std::ostream* os) { *os << row.name; }

// The size is passed because the data holds zero bytes, at which a string made from the pointer
// alone would stop.
std::string Bytes(const char* data, size_t size) { return std::string(data, size); }

// The shorts 1 to 4, most significant byte first. They take 8 bytes, so a block of them starts
// with #18. The table below copies from this string during its own initialization, so this
// definition must stay above it.
const std::string kShorts = Bytes("\x00\x01\x00\x02\x00\x03\x00\x04", 8);

// Widths count a 0x prefix: %3x on 0x1F takes 0x1, stores 1 and leaves F. Non-decimal texts are
// two's complement, so FFFFFFFF gives a LONG of -1. With the @ forms a short accepts 32 bits if
// the value fits: FFFF8000 is -32768, but FFFF7FFF would be -32769 and fails. A block longer than
// its array is still read to its stated end: eight bytes into two shorts store 1 and 2, and the
// rest starts after the eighth byte.
const ReadRow kRows[] = {
    // ---- the engine and literals
    {"EmptyFormat", {{"abc", S_OK}}, "", "", 0, "", S_OK, "abc", 0},
    {"ItemsAfterTheEndAreNotRun", {{"5", S_OK}}, "%d%d", "l l", 0, "5 | -", S_OK, "", 1},
    {"LiteralMismatch", {{";x", S_OK}}, ",", "", 0, "", E_UNEXPECTED, "x", 1},
    {"BlankCommaWithoutBlanks", {{",x", S_OK}}, " ,", "", 0, "", M, "x", 1},
    {"BlankCommaWithBlanks", {{"   ,x", S_OK}}, " ,", "", 0, "", M, "x", 1},
    {"InnerBlankRun", {{"a   b!", S_OK}}, "a b", "", 0, "", M, "!", 1},
    {"InnerBlankRunEmpty", {{"ab!", S_OK}}, "a b", "", 0, "", M, "!", 1},
    {"TrailingBlankTakesABlank", {{"V  x", S_OK}}, "V ", "", 0, "", M, " x", 1},
    {"TrailingBlankGivesBackOther", {{"Vx", S_OK}}, "V ", "", 0, "", M, "x", 1},
    {"PercentLiteral", {{"%5", S_OK}}, "%%%d", "l", 0, "5", S_OK, "", 1},
    {"HashIsWidthAndCount", {{"abcdefghijk lm", S_OK}}, "%#s", "n c", 8, "7 | abcdefg", M, "lm", 1},
    {"HashInASetTakesNoArgument", {{"##a", S_OK}}, "%[#]", "c", 0, "##", M, "a", 1},
    {"SuppressedTakesNoDestination", {{"1 2", S_OK}}, "%*d%d", "l", 0, "2", S_OK, "", 1},
    {"SuppressedHashTakesTheCount", {{"12345 6", S_OK}}, "%*#d%d", "n l", 3, "3 | 45", M, " 6", 1},
    {"NegativeHashRefused", {{"1", S_OK}}, "%#d", "n l", -1, "-1 | -", E_INVALIDARG, "1", 0},
    {"NegativeListCountRefused", {{"1", S_OK}}, "%,#d", "n la", -3, "-3 | []", E_INVALIDARG, "1", 0},

    // ---- integers and reals
    {"IntegerGivesBackComma", {{" 42,7", S_OK}}, "%d", "l", 0, "42", M, ",7", 1},
    {"SignThenLetter", {{"+a", S_OK}}, "%d", "l", 0, "-", E_UNEXPECTED, "", 1},
    {"SignWithWidthOne", {{"-5", S_OK}}, "%1d", "l", 0, "-", E_UNEXPECTED, "5", 1},
    {"HexPrefix", {{"0x1F", S_OK}}, "%x", "l", 0, "31", S_OK, "", 1},
    {"HexWidthCountsThePrefix", {{"0x1F", S_OK}}, "%3x", "l", 0, "1", M, "F", 1},
    {"HexPrefixReachesTheWidth", {{"0x1F", S_OK}}, "%2x", "l", 0, "-", E_UNEXPECTED, "1F", 1},
    {"HexWidthOneStopsAtTheZero", {{"0x1F", S_OK}}, "%1x", "l", 0, "0", M, "x1F", 1},
    {"IntegerIsDecimal", {{"010", S_OK}}, "%i", "l", 0, "10", S_OK, "", 1},
    {"ByteOverflow", {{"256", S_OK}}, "%bd", "b", 0, "-", E_UNEXPECTED, "", 1},
    {"ByteNegative", {{"-1", S_OK}}, "%bd", "b", 0, "-", E_UNEXPECTED, "", 1},
    {"ShortMaximum", {{"32767", S_OK}}, "%hd", "h", 0, "32767", S_OK, "", 1},
    {"ShortOverflow", {{"32768", S_OK}}, "%hd", "h", 0, "-", E_UNEXPECTED, "", 1},
    {"LongOverflow", {{"2147483648", S_OK}}, "%d", "l", 0, "-", E_UNEXPECTED, "", 1},
    {"Int64EndValueRefused", {{"9223372036854775807", S_OK}}, "%Id", "I", 0, "-", E_UNEXPECTED, "", 1},
    {"Int64Large", {{"-9223372036854775807", S_OK}}, "%Id", "I", 0, "-9223372036854775807", S_OK, "", 1},
    {"RadixHex", {{"#H1F", S_OK}}, "%@Hd", "l", 0, "31", S_OK, "", 1},
    {"RadixHexLowerCaseLetter", {{"#h1F", S_OK}}, "%@Hd", "l", 0, "-", E_UNEXPECTED, "1F", 1},
    {"RadixBinary", {{"#B101", S_OK}}, "%@Bd", "l", 0, "5", S_OK, "", 1},
    {"RadixOctal", {{"#Q17", S_OK}}, "%@Qd", "l", 0, "15", S_OK, "", 1},
    {"RadixIgnoresTheWidth", {{"#H1F2 ", S_OK}}, "%@H2d", "l", 0, "498", M, " ", 1},
    {"DecimalFormIntoInteger", {{"12.5E3", S_OK}}, "%@2d", "l", 0, "12", S_OK, "", 1},
    {"RealGivesBackComma", {{"1.5e,", S_OK}}, "%f", "f", 0, "1.5", M, ",", 1},
    {"RealWidth", {{"1.2345", S_OK}}, "%3lf", "d", 0, "1.2", M, "345", 1},
    {"FloatUnderflow", {{"1e-40", S_OK}}, "%f", "f", 0, "-", E_UNEXPECTED, "", 1},
    {"DoubleSmall", {{"1e-40", S_OK}}, "%lf", "d", 0, "1e-40", S_OK, "", 1},
    {"DoubleOverflow", {{"1e999", S_OK}}, "%lf", "d", 0, "-", E_UNEXPECTED, "", 1},
    {"DoubleUnderflowIsZero", {{"-1e-999", S_OK}}, "%lf", "d", 0, "-0", S_OK, "", 1},
    {"DoubleWithPlusAndPoint", {{"+.5E+1", S_OK}}, "%le", "d", 0, "5", S_OK, "", 1},
    {"RadixRealEndValue", {{"#H7FFFFFFF", S_OK}}, "%@Hf", "f", 0, "-", E_UNEXPECTED, "", 1},
    {"RadixReal", {{"#H7FFFFFFE", S_OK}}, "%@Hlf", "d", 0, "2147483646", S_OK, "", 1},
    {"RealInTheMiddle", {{" -.5;x", S_OK}}, "%lf", "d", 0, "-0.5", M, ";x", 1},
    {"RealWithPlusInTheMiddle", {{"+1e3 x", S_OK}}, "%lf", "d", 0, "1000", M, " x", 1},
    {"RealEndsAtASecondPoint", {{"1.5.2;", S_OK}}, "%lf", "d", 0, "1.5", M, ".2;", 1},
    {"RealInfinityIsNoNumber", {{"inf;", S_OK}}, "%lf", "d", 0, "-", E_UNEXPECTED, "inf;", 1},
    {"RealOverflowInTheMiddle", {{"1e999;", S_OK}}, "%lf", "d", 0, "-", E_UNEXPECTED, ";", 1},
    {"RealUnderflowInTheMiddle", {{"1e-999;", S_OK}}, "%lf", "d", 0, "0", M, ";", 1},
    {"FloatUnderflowInTheMiddle", {{"1e-40;", S_OK}}, "%f", "f", 0, "-", E_UNEXPECTED, ";", 1},
    {"RealSignsOnly", {{"+-1;", S_OK}}, "%lf", "d", 0, "-", E_UNEXPECTED, "-1;", 1},
    {"NumberEndsTheMessage", {{"42", S_OK}}, "%d", "l", 0, "42", S_OK, "", 1},
    {"NumberAcrossChunks", {{"4", M}, {"2", S_OK}}, "%d", "l", 0, "42", S_OK, "", 2},
    {"NumberBeforeAHiddenTerminator", {{"42", M}, {"\n", S_OK}}, "%d", "l", 0, "42", S_OK, "", 2},
    {"NothingIsNoNumber", {{"", S_OK}}, "%d", "l", 0, "-", E_UNEXPECTED, "", 1},
    {"BlanksThenTheEnd", {{" ", M}, {"\n", S_OK}}, "%d", "l", 0, "-", E_UNEXPECTED, "", 2},
    {"NullDestination", {{"42 ", S_OK}}, "%d", "", 0, "", E_INVALIDARG, " ", 1},

    // ---- no read past the end of a message
    {"HexZeroAtTheEnd", {{"0", S_OK}}, "%x", "l", 0, "0", S_OK, "", 1},
    {"LoneSignAtTheEnd", {{"-", S_OK}}, "%d", "l", 0, "-", E_UNEXPECTED, "", 1},
    {"RadixHashAtTheEnd", {{"#", S_OK}}, "%@Hd", "l", 0, "-", E_UNEXPECTED, "", 1},
    {"RadixLetterAtTheEnd", {{"#H", S_OK}}, "%@Hd", "l", 0, "-", E_UNEXPECTED, "", 1},

    // ---- non-decimal texts read back as two's-complement values
    {"HexAllOnesIntoLong", {{"FFFFFFFF", S_OK}}, "%x", "l", 0, "-1", S_OK, "", 1},
    {"RadixAllOnesIntoLong", {{"#HFFFFFFFF", S_OK}}, "%@Hd", "l", 0, "-1", S_OK, "", 1},
    {"HexHighBitRegister", {{"80000000", S_OK}}, "%x", "l", 0, "-2147483648", S_OK, "", 1},
    {"HexAllOnesIntoShort", {{"FFFF", S_OK}}, "%hx", "h", 0, "-1", S_OK, "", 1},
    {"HexAllOnesIntoInt64", {{"FFFFFFFFFFFFFFFF", S_OK}}, "%Ix", "I", 0, "-1", S_OK, "", 1},
    {"HexBeyondTheWidth", {{"100000000", S_OK}}, "%x", "l", 0, "-", E_UNEXPECTED, "", 1},
    {"HexIntoByte", {{"FF", S_OK}}, "%bx", "b", 0, "255", S_OK, "", 1},
    {"OctalAllOnes", {{"37777777777", S_OK}}, "%o", "l", 0, "-1", S_OK, "", 1},
    {"NegativeHex", {{"-1F", S_OK}}, "%x", "l", 0, "-31", S_OK, "", 1},
    // the 32-bit two's complement that the writers give narrower values
    {"RadixShortOfThirtyTwoBits", {{"#HFFFFFFFF", S_OK}}, "%@Hhd", "h", 0, "-1", S_OK, "", 1},
    {"RadixShortLowestOfThirtyTwoBits", {{"#HFFFF8000", S_OK}}, "%@Hhd", "h", 0, "-32768", S_OK, "", 1},
    {"RadixShortBelowItsRange", {{"#HFFFF7FFF", S_OK}}, "%@Hhd", "h", 0, "-", E_UNEXPECTED, "", 1},
    {"RadixShortAboveItsRange", {{"#H00010000", S_OK}}, "%@Hhd", "h", 0, "-", E_UNEXPECTED, "", 1},
    {"RadixShortBeyondThirtyTwoBits", {{"#H1FFFFFFFF", S_OK}}, "%@Hhd", "h", 0, "-", E_UNEXPECTED, "", 1},
    {"RadixOctalShortOfThirtyTwoBits", {{"#Q37777777776", S_OK}}, "%@Qhd", "h", 0, "-2", S_OK, "", 1},
    {"RadixBinaryShortOfThirtyTwoBits",
     {{"#B" + std::string(31, '1') + "0", S_OK}},
     "%@Bhd",
     "h",
     0,
     "-2",
     S_OK,
     "",
     1},
    {"RadixByteRefusesANegativeValue", {{"#HFFFFFFFF", S_OK}}, "%@Hbd", "b", 0, "-", E_UNEXPECTED, "", 1},
    {"RadixByteOfThirtyTwoBits", {{"#H000000FF", S_OK}}, "%@Hbd", "b", 0, "255", S_OK, "", 1},
    {"RadixListOfShorts", {{"#HFFFFFFFF,#H12C", S_OK}}, "%@H,2hd", "ha", 0, "[-1,300]", S_OK, "", 1},

    // ---- strings, sets, characters
    {"WordSkipsBlanks", {{"  abc def", S_OK}}, "%s", "c", 0, "abc", M, " def", 1},
    {"WordWidthDropsTheRest", {{"abcdefgh ij", S_OK}}, "%5s", "c", 0, "abcd", M, "ij", 1},
    {"WordKeepsATab", {{"a\tb c", S_OK}}, "%s", "c", 0, "a\\tb", M, " c", 1},
    {"ToNewline", {{"line1\nline2", S_OK}}, "%T", "c", 0, "line1\\n", M, "line2", 1},
    {"ToEnd", {{"rest of it", S_OK}}, "%t", "c", 0, "rest of it", S_OK, "", 1},
    {"ToEndWidth", {{"rest of it", S_OK}}, "%4t", "c", 0, "res", S_OK, "", 1},
    {"SetRun", {{"123abc", S_OK}}, "%[0-9]", "c", 0, "123", M, "abc", 1},
    {"NegatedSingle", {{"12,34", S_OK}}, "%[^,]", "c", 0, "12", M, ",34", 1},
    {"NegatedRange", {{"ab;cd", S_OK}}, "%[^;:]", "c", 0, "ab", M, ";cd", 1},
    {"SetWidthCounts", {{"12345", S_OK}}, "%3[0-9]", "c", 0, "123", M, "45", 1},
    {"WordIntoBstr", {{"hello world", S_OK}}, "%$Bs", "B", 0, "hello", M, " world", 1},
    {"WordIntoString", {{"hello world", S_OK}}, "%$Cs", "W", 0, "hello", M, " world", 1},
    {"OneChar", {{"xyz", S_OK}}, "%c", "c", 0, "x", M, "yz", 1},
    {"CharsToTheEnd", {{"ab", S_OK}}, "%3c", "c", 0, "ab", S_OK, "", 1},
    {"CharsCounted", {{"abcd", S_OK}}, "%#c", "n c", 2, "2 | ab", M, "cd", 1},
    {"CharsSuppressed", {{"abcd", S_OK}}, "%*3c", "", 0, "", M, "d", 1},

    // ---- enumerations
    {"EnumStopsAtTheLongestText", {{" AC,", S_OK}}, "%{Pair}s", "l", 0, "1", M, ",", 1},
    {"EnumLongestTextPrefix", {{"OFFSET", S_OK}}, "%{Mode}s", "l", 0, "0", M, "SET", 1},
    {"VariantBool", {{"ON", S_OK}}, "%{VARIANT_BOOL}s", "h", 0, "1", S_OK, "", 1},
    {"VariantBoolNameInAnyCase", {{"OFF", S_OK}}, "%{variant_bool}s", "h", 0, "0", S_OK, "", 1},
    {"EnumDropsQuotes", {{"\"ON\" x", S_OK}}, "%{Mode}Qs", "l", 0, "1", M, " x", 1},
    {"EnumUnknownText", {{"XX", S_OK}}, "%{Mode}s", "l", 0, "-", E_UNEXPECTED, "", 1},
    {"EnumSet", {{"SIN1", S_OK}}, "%{Mode}[A-Z]", "l", 0, "2", M, "1", 1},

    // ---- lists
    {"ListToTheEnd", {{"1,2,3", S_OK}}, "%,5d", "la", 0, "[1,2,3]", S_OK, "", 1},
    {"ListCount", {{"1,2,3", S_OK}}, "%,#d", "n la", 5, "3 | [1,2,3]", S_OK, "", 1},
    {"ListStopsAtItsCount", {{"1,2,3", S_OK}}, "%,2d", "la", 0, "[1,2]", M, "3", 1},
    {"ListOtherSeparator", {{"1;2", S_OK}}, "%(;)#d", "n la", 4, "2 | [1,2]", S_OK, "", 1},
    {"ListGivesBackANonSeparator", {{"1,2", S_OK}}, "%(;)#d", "n la", 4, "1 | [1]", M, ",2", 1},
    {"ListThenWord", {{"1,2 abc", S_OK}}, "%,5d%s", "la c", 0, "[1,2] | abc", S_OK, "", 1},
    {"ListOfBlankSeparators", {{"1 2  3", S_OK}}, "%(s)#d", "n la", 5, "3 | [1,2,3]", S_OK, "", 1},
    {"ListOfBytesInHex", {{"#HFF,#H10", S_OK}}, "%@H,2bd", "ba", 0, "[255,16]", S_OK, "", 1},
    {"ListIntoSafeArray", {{"1.5,2.5", S_OK}}, "%,$Slf", "S", 0, "R8[1.5,2.5]", S_OK, "", 1},
    {"ListOfFloats", {{"0.5, 2", S_OK}}, "%,3f", "fa", 0, "[0.5,2]", S_OK, "", 1},
    {"ListOfBstrsWithAnEmptyOne", {{"ab,,cd", S_OK}}, "%,#$Bs", "n Ba", 4, "3 | [ab,,cd,-]", S_OK, "", 1},
    {"ListOfBstrsBlankAndComma", {{"ab , cd", S_OK}}, "%(,s)2$Bs", "Ba", 0, "[ab,cd,-,-]", S_OK, "", 1},
    {"ListOfStringObjects", {{"x,yz", S_OK}}, "%,2$Cs", "Wa", 0, "[x,yz,,]", S_OK, "", 1},
    {"ListOfPlainStrings", {{"ab,cd,ef", S_OK}}, "%10,3s", "pa", 0, "[ab,cd,ef]", S_OK, "", 1},
    {"ListOfPlainStringsAtTheWidth", {{"abc,d", S_OK}}, "%2,3s", "pa", 0, "[ab,-,-]", M, "c,d", 1},
    {"ListOfStringObjectsIntoAnArray", {{"a,b", S_OK}}, "%,$S$Cs", "S", 0, "null", E_UNEXPECTED, "b", 1},
    {"ListOfEnums", {{"ON,SIN,OFF", S_OK}}, "%{Mode},#s", "n la", 5, "3 | [1,2,0]", S_OK, "", 1},
    {"ListOfVariantBools", {{"ON,OFF", S_OK}}, "%{VARIANT_BOOL},#s", "n ha", 5, "2 | [1,0]", S_OK, "", 1},
    {"ListOfVariantBoolsLowerCase", {{"ON", S_OK}}, "%{variant_bool},#s", "n ha", 5, "1 | [1]", S_OK, "", 1},
    {"ListOfEnumsIntoAnArray", {{"ON,OFF", S_OK}}, "%{Mode},$Ss", "S", 0, "I4[1,0]", S_OK, "", 1},
    {"ListSuppressed", {{"1,2,3 x", S_OK}}, "%*,d", "", 0, "", M, "x", 1},
    {"ListWithoutCount", {{"1,2", S_OK}}, "%,d", "la", 0, "[]", E_UNEXPECTED, "1,2", 0},
    {"ListElementFails", {{"1,x", S_OK}}, "%,#d", "n la", 4, "4 | [1]", E_UNEXPECTED, "x", 1},

    // ---- blocks and raw data
    {"BlockOfShorts", {{"#18" + kShorts + "xy", S_OK}}, "%#hb", "n ha", 4, "4 | [1,2,3,4]", M, "xy", 1},
    {"BlockLongerThanTheArray", {{"#18" + kShorts + "xy", S_OK}}, "%#hb", "n ha", 2, "2 | [1,2]", M, "xy", 1},
    {"BlockShorterThanTheArray", {{"#18" + kShorts + "xy", S_OK}}, "%#hb", "n ha", 10, "4 | [1,2,3,4]", M, "xy", 1},
    {"BlockWithoutCount", {{"#12ab", S_OK}}, "%hb", "ha", 0, "[]", E_UNEXPECTED, "ab", 1},
    {"BlockIntoSafeArray", {{"#14" + kShorts.substr(0, 4), S_OK}}, "%$Shb", "S", 0, "I2[1,2]", S_OK, "", 1},
    {"BlockBadDigitCount", {{"#Axyz", S_OK}}, "%b", "", 0, "", E_UNEXPECTED, "xyz", 1},
    {"BlockSuppressed", {{"#15ABCDEfg", S_OK}}, "%*b", "", 0, "", M, "fg", 1},
    {"RawLittleEndian",
     {{Bytes("\x01\x00\x02\x00\x03\x00zz", 8), S_OK}},
     "%#!olhy",
     "n ha",
     3,
     "3 | [1,2,3]",
     M,
     "zz",
     1},
    {"RawBigEndian", {{Bytes("\x00\x01\x00\x02\x00\x03zz", 8), S_OK}}, "%#hy", "n ha", 3, "3 | [1,2,3]", M, "zz", 1},
    {"RawBytesMarkedLittleEndian", {{"abc", S_OK}}, "%2!oly", "ba", 0, "[97,98]", M, "c", 1},
    {"RawToTheEndIntoSafeArray", {{"abc", S_OK}}, "%$Sy", "S", 0, "UI1[97,98,99]", S_OK, "", 1},
    {"RawSuppressedWithCount", {{"abcde", S_OK}}, "%*#y", "n", 2, "2", M, "cde", 1},
    {"RawSuppressedToTheEnd", {{"xabc", S_OK}}, "%c%*y", "c", 0, "x", S_OK, "", 1},

    // ---- block headers that end early or lie
    {"BlockOfZeroLength", {{"#10xy", S_OK}}, "%#b", "n ba", 4, "0 | []", M, "xy", 1},
    {"BlockIndefinite", {{"#0abcd", S_OK}}, "%#b", "n ba", 3, "3 | [97,98,99]", M, "d", 1},
    {"BlockHashAtTheEnd", {{"#", S_OK}}, "%#b", "n ba", 3, "3 | []", E_UNEXPECTED, "", 1},
    // a block or raw item that the message's end cuts short ends with it: the
    // next reply stays whole
    {"BlockCutByTheMessageEnd", {{"#14AB", S_OK}, {"next", S_OK}}, "%#b", "n ba", 4, "2 | [65,66]", S_OK, "next", 1},
    {"BlockCutByAnEndInItsBuffer",
     {{"#18AB", M}, {"CD", S_OK}, {"next", S_OK}},
     "%#b",
     "n ba",
     8,
     "4 | [65,66,67,68]",
     S_OK,
     "next",
     2},
    {"RawCutByTheMessageEnd",
     {{"xab", S_OK}, {"next", S_OK}},
     "%c%#y",
     "c n ba",
     4,
     "x | 2 | [97,98]",
     S_OK,
     "next",
     1},
    {"RawIntoSafeArrayCutByTheMessageEnd",
     {{"#12ab", S_OK}, {"next", S_OK}},
     "%*3c%4$Sy",
     "S",
     0,
     "UI1[97,98]",
     S_OK,
     "next",
     1},
    {"SuppressedBlockCutByTheMessageEnd", {{"#15AB", S_OK}, {"next", S_OK}}, "%*b", "", 0, "", S_OK, "next", 1},
    {"BlockEndedWithItsHeader", {{"#12", S_OK}, {"next", S_OK}}, "%#b", "n ba", 4, "0 | []", S_OK, "next", 1},
    {"IndefiniteBlockEndedWithItsHeader", {{"#0", S_OK}, {"next", S_OK}}, "%#b", "n ba", 4, "0 | []", S_OK, "next", 1},
    {"SuppressedRawCutByTheMessageEnd", {{"xab", S_OK}, {"next", S_OK}}, "%c%*4y", "c", 0, "x", S_OK, "next", 1},
    {"BlockDigitAtTheEnd", {{"#2", S_OK}}, "%#b", "n ba", 3, "3 | []", E_UNEXPECTED, "", 1},
    {"BlockLengthCut", {{"#21", S_OK}}, "%#b", "n ba", 3, "3 | []", E_UNEXPECTED, "", 1},
    {"BlockLengthNotADigit", {{"#2-1ab", S_OK}}, "%#b", "n ba", 3, "3 | []", E_UNEXPECTED, "ab", 1},
    {"BlockIndefiniteIntoANewArray", {{"#0ab", S_OK}}, "%$Sb", "S", 0, "null", E_OUTOFMEMORY, "ab", 1},
    {"BlockIndefiniteSuppressed", {{"#0ab", S_OK}}, "%*b", "", 0, "", E_OUTOFMEMORY, "ab", 1},
    {"BlockNamingHugeLengthIsDrained", {{"#9999999999abcdef", S_OK}}, "%#b", "n ba", 2, "2 | [97,98]", S_OK, "", 1},
    {"BlockNamingHugeLengthIntoAnArray",
     {{"#9999999999abcdef", S_OK}},
     "%$Sb",
     "S",
     0,
     "UI1[97,98,99,100,101,102]",
     S_OK,
     "",
     1},
    {"BlockOfOddLengthIntoAnArray",
     {{"#17" + kShorts.substr(0, 6) + "z", S_OK}},
     "%$Shb",
     "S",
     0,
     "I2[1,2,3]",
     S_OK,
     "",
     1},
};

// Gives the engine's fixture a row as its parameter. GoogleTest makes a new fixture object for
// each row, so what one row leaves unread does not reach the next.
class ReadRowTest : public ReadEngineTest, public ::testing::WithParamInterface<ReadRow> {};

TEST_P(ReadRowTest, StoresStatusRestAndReads)
{
    const ReadRow& row = GetParam();
    Script(row.chunks);
    // owned keeps the destinations alive until they have been described, while destinations is the
    // plain pointer list that ScanInto takes. Each destination is its own heap object, so its
    // pointer stays valid when owned grows.
    std::vector<std::unique_ptr<Destination>> owned;
    std::vector<Destination*> destinations;
    std::istringstream codes(row.destinations);
    // Extraction by words splits the codes at blanks. An empty string gives no destination at all,
    // as the rows with only literals or suppressed items need.
    for (std::string code; codes >> code;) {
        owned.push_back(std::make_unique<Destination>(code, row.count));
        destinations.push_back(owned.back().get());
    }
    // The scan fills the destinations through these pointers, so it has to come before they are
    // described. A failing status does not end the test: what was stored before the failure is
    // compared too.
    EXPECT_EQ(row.status, ScanInto(row.format, destinations));
    std::string stored;
    for (Destination* d : destinations) {
        stored += (stored.empty() ? "" : " | ") + d->Describe();
    }
    EXPECT_EQ(row.stored, stored);
    // The reads are counted before Rest is called, because Rest asks for input itself and could
    // add reads that the format did not make.
    EXPECT_EQ(row.reads, session.readCounts.size());
    // This comes last because it uses up the remaining input. In rows with a second reply it must
    // see "next" whole, which fails if the format took any of it.
    EXPECT_EQ(row.rest, Rest());
}

// The row's name becomes part of the test's name, so it has to be unique in the table and consist
// of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Read, ReadRowTest, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<ReadRow>& info) { return std::string(info.param.name); });

// ---- the engine's arguments ---------------------------------------------------

TEST_F(ReadEngineTest, NullBufferAndFormatsThatDoNotSplit)
{
    // A typed null in place of an argument list. The missing buffer has to be refused before any
    // argument is fetched through it.
    va_list* none = nullptr;
    EXPECT_EQ(E_INVALIDARG, FormattedRead(nullptr, &enums, OLESTR("%d"), none));
    Script({{"1", S_OK}});
    LONG value = 0;
    // The %d in front is valid and the reply would satisfy it, but %X is not a known item. The
    // format is split as a whole before its first item runs, so nothing is read, as the empty
    // readCounts below confirms.
    EXPECT_EQ(E_UNEXPECTED, Scan("%d %X", &value));
    // ll is no size prefix in these formats; a 64-bit integer is written %Id.
    EXPECT_EQ(E_UNEXPECTED, Scan("%lld", &value));
    EXPECT_TRUE(session.readCounts.empty());
}

TEST_F(ReadEngineTest, EnumerationItemsNeedAFormatter)
{
    Script({{"ON", S_OK}});
    LONG value = 0;
    va_list args;
    // Calls FormattedRead directly so that the formatter can be null. The lambda is variadic
    // because the engine takes its destinations through a va_list pointer.
    const auto scan = [&](const char* format, ...) {
        va_start(args, format);
        // The status is kept in a variable so that va_end runs before the return; each va_start
        // needs its va_end in the same function.
        const HRESULT hr = FormattedRead(session.Buffer(), nullptr, ToWide(format), &args);
        va_end(args);
        return hr;
    };
    // ON is a known text of Mode and the destination is good, so only the missing formatter can
    // explain the refusal.
    EXPECT_EQ(E_INVALIDARG, scan("%{Mode}s", &value));
}

TEST_F(ReadEngineTest, QuotedEnumerationTextsReachTheFormatter)
{
    LONG value = -1;
    Script({{"'ON' x", S_OK}});
    // Under q the single quotes are handed on as part of the text, and the formatter knows no text
    // 'ON' with quotes.
    EXPECT_EQ(E_UNEXPECTED, Scan("%{Mode}qs", &value));
    Script({{"\"ON\"", S_OK}});
    // Under Q the double quotes are removed first, so the formatter gets a plain ON.
    EXPECT_EQ(S_OK, Scan("%{Mode}Qs", &value));
    Script({{"ON", S_OK}});
    // Without a quote mark in the input, a q item hands the formatter an empty text, which it does
    // not know either.
    EXPECT_EQ(E_UNEXPECTED, Scan("%{Mode}qs", &value));
    // One entry for each scan, in order, including those that failed. This pins down what the
    // engine passed on, which the status alone would not show.
    EXPECT_EQ((std::vector<std::string>{"'ON'", "ON", ""}), enums.texts);
    // The 1 was stored by the second scan; the failed third one left it alone.
    EXPECT_EQ(1, value);
}

TEST_F(ReadEngineTest, BlocksFollowTheBuffersByteOrder)
{
    // In this order the bytes 01 00 00 00 mean 1; most significant byte first they would give
    // 16777216. The digits of the block header are text and are read the same way in both orders.
    Buffer().SetBigEndian(false);
    Script({{"#18" + Bytes("\x01\x00\x00\x00\x02\x00\x00\x00", 8), S_OK}});
    // Going in, this is the room in values; the scan writes the number of stored elements back to
    // it.
    LONG count = 2;
    LONG values[2] = {};
    EXPECT_EQ(S_OK, Scan("%#lb", &count, values));
    EXPECT_EQ(1, values[0]);
    EXPECT_EQ(2, values[1]);
    Buffer().SetBigEndian(true);
    // 3F F8 followed by six zero bytes is 1.5 as an IEEE double with its most significant byte
    // first: the exponent field 3FF stands for a factor of 1, and the fraction adds one half.
    Script({{"#18" + Bytes("\x3F\xF8\x00\x00\x00\x00\x00\x00", 8), S_OK}});
    double real = 0;
    // Must be set again, since real has room for a single element and the count still holds the 2
    // of the first block.
    count = 1;
    EXPECT_EQ(S_OK, Scan("%#Zb", &count, &real));
    EXPECT_EQ(1.5, real);
}

// ---- SAFEARRAY destinations: replaced on success, kept on failure -------------

TEST_F(ReadEngineTest, ANewArrayReplacesTheCallersOnlyOnSuccess)
{
    // One LONG, which starts as 0, so an untouched array is described as I4[0].
    SAFEARRAY* array = SafeArrayCreateVector(VT_I4, 0, 1);
    Script({{"1.5,x", S_OK}});
    // The first element converts and the second fails at x. The array begun for the new list is
    // given up, and the caller still holds its own.
    EXPECT_EQ(E_UNEXPECTED, Scan("%,$Slf", &array));
    EXPECT_EQ("I4[0]", DescribeArray(array));
    // The header promises 4 bytes but the message ends after 2, so the list is one short long and
    // the scan still succeeds.
    Script({{"#14ab", S_OK}});
    EXPECT_EQ(S_OK, Scan("%$Shb", &array));
    // a is 0x61 and b is 0x62, so the short is 0x6162, or 24930. The element type has gone from I4
    // to I2, so this is a new array and not the old one refilled.
    EXPECT_EQ("I2[24930]", DescribeArray(array));
    // array now points to the new array, which is the caller's to destroy just as the first one
    // was.
    SafeArrayDestroy(array);
}

TEST_F(ReadEngineTest, AListWithoutElementsKeepsTheCallersArray)
{
    SAFEARRAY* array = SafeArrayCreateVector(VT_R8, 0, 2);
    Script({{"1.5", S_OK}});
    // A count of 0 asks for no elements, so 1.5 stays unread and the status is M. No empty array
    // is made to replace the caller's, which keeps its two zeros.
    EXPECT_EQ(M, Scan("%,0$Slf", &array));
    EXPECT_EQ("R8[0,0]", DescribeArray(array));
    SafeArrayDestroy(array);
}

TEST_F(ReadEngineTest, ALockedCallersArrayIsNotReplaced)
{
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 1);
    // A locked SAFEARRAY cannot be destroyed, so the engine has no way to put a new one in its
    // place.
    ASSERT_EQ(S_OK, SafeArrayLock(array));
    // Keeps the address, since the contents alone would not show whether the pointer had been
    // exchanged.
    SAFEARRAY* held = array;
    Script({{"abc", S_OK}});
    // The reply itself is good; the error comes from the lock on the old array and reaches the
    // caller unchanged.
    EXPECT_EQ(DISP_E_ARRAYISLOCKED, Scan("%$Sy", &array));
    EXPECT_EQ(held, array);
    // The unlock has to come first, or SafeArrayDestroy would refuse and the array would leak.
    SafeArrayUnlock(array);
    SafeArrayDestroy(array);
}

TEST_F(ReadEngineTest, StringListsReplaceTheCallersArray)
{
    // Has the element type of the incoming list but three elements, so the replacement shows in
    // the size and the texts.
    SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, 3);
    Script({{"a,b", S_OK}});
    LONG count = 5;
    // The 5 is a limit, not a size: two strings arrive, the new array gets exactly two elements
    // and the count comes back as 2.
    EXPECT_EQ(S_OK, Scan("%,#$S$Bs", &count, &array));
    EXPECT_EQ("BSTR[a,b]", DescribeArray(array));
    EXPECT_EQ(2, count);
    SafeArrayDestroy(array);
}

}  // namespace
}  // namespace kvx::testing::read_engine_test
