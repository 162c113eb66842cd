/*
 * Exercises string allocation, VARIANT clearing and copying, and type conversion by comparing
 * results with expected values. String lengths and conversions are table driven: a row holds an
 * input and its outcome, and one loop runs the rows under SCOPED_TRACE so that a failure names its
 * row. Ownership is watched through reference counts, pointer comparisons and the leak checks of a
 * sanitizer build. For conversions, MakeSource turns a row into a VARIANT, which is converted into
 * a separate destination first and in place second, and ExpectResult checks both. That order
 * matters because the in-place call overwrites the source.
 */
#include "platform/oleauto.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "platform/owners.h"
#include "platform/safearray.h"

namespace {

using kvx::WString;

// ---- BSTR -------------------------------------------------------------------

struct BstrLengthCase {
    const char* name;
    // A function instead of a ready string, so the allocation happens inside the test loop, which
    // also frees it.
    BSTR (*make)();
    // Whole characters only: the byte length halved and rounded down, so 3 bytes count as 1
    // character and 1 byte as 0.
    UINT chars;
    UINT bytes;
    const char* content;  // expected bytes (bytes of them)
};

// The content literals spell an OLECHAR as two bytes, low byte first, so three characters take six
// bytes. The row with an embedded zero passes its length explicitly, because SysAllocString would
// stop at that zero.
const BstrLengthCase kBstrLengthCases[] = {
    {"null", [] { return BSTR{nullptr}; }, 0, 0, ""},
    {"from zero-terminated", [] { return SysAllocString(OLESTR("abc")); }, 3, 6, "a\0b\0c\0"},
    {"empty", [] { return SysAllocString(OLESTR("")); }, 0, 0, ""},
    {"prefix of longer text", [] { return SysAllocStringLen(OLESTR("abcdef"), 2); }, 2, 4, "a\0b\0"},
    {"embedded zero", [] { return SysAllocStringLen(OLESTR("a\0b"), 3); }, 3, 6, "a\0\0\0b\0"},
    {"null source gives zeroed content", [] { return SysAllocStringLen(nullptr, 3); }, 3, 6, "\0\0\0\0\0\0"},
    {"odd byte length", [] { return SysAllocStringByteLen("abc", 3); }, 1, 3, "abc"},
    {"one byte", [] { return SysAllocStringByteLen("x", 1); }, 0, 1, "x"},
    {"even byte length", [] { return SysAllocStringByteLen("abcd", 4); }, 2, 4, "abcd"},
    {"null byte source", [] { return SysAllocStringByteLen(nullptr, 5); }, 2, 5, "\0\0\0\0\0"},
};

TEST(Bstr, LengthsContentAndTerminator)
{
    for (const auto& c : kBstrLengthCases) {
        SCOPED_TRACE(c.name);
        BSTR b = c.make();
        EXPECT_EQ(SysStringLen(b), c.chars);
        EXPECT_EQ(SysStringByteLen(b), c.bytes);
        // A null string reports zero for both lengths but has no memory to look at.
        if (b) {
            const auto* bytes = reinterpret_cast<const char*>(b);
            EXPECT_EQ(std::memcmp(bytes, c.content, c.bytes), 0);
            // A zero OLECHAR follows the text, also after an odd byte length.
            EXPECT_EQ(bytes[c.bytes], 0);
            // Rounding up finds the first whole character after the text. With 3 bytes the index
            // is 2, which is bytes 4 and 5, so the character-sized zero comes after the padding
            // byte checked above.
            EXPECT_EQ(b[(c.bytes + 1) / 2], 0);
        }
        SysFreeString(b);
    }
}

TEST(Bstr, NullSourceOfSysAllocStringGivesNull) { EXPECT_EQ(SysAllocString(nullptr), nullptr); }

// Twice this count does not fit the 32-bit byte length stored in front of a BSTR. The call has to
// fail; a wrapped size would give a block far smaller than the caller asked for.
TEST(Bstr, ImpossibleLengthFails) { EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr); }

TEST(Bstr, ReAllocReplacesAndAcceptsItsOwnText)
{
    BSTR b = SysAllocString(OLESTR("hello"));
    ASSERT_TRUE(SysReAllocString(&b, OLESTR("longer text")));
    EXPECT_EQ(kvx::OleView(b), OLESTR("longer text"));
    EXPECT_EQ(SysStringLen(b), 11u);

    // The source lies inside the string being replaced, so the new text has to be copied before
    // the old block is freed. Index 7 of "longer text" is the start of "text".
    ASSERT_TRUE(SysReAllocString(&b, b + 7));  // a tail of the old string
    EXPECT_EQ(kvx::OleView(b), OLESTR("text"));
    EXPECT_EQ(SysStringLen(b), 4u);
    SysFreeString(b);

    // Without a BSTR variable there is nowhere to store a result, so the call reports failure.
    EXPECT_FALSE(SysReAllocString(nullptr, OLESTR("x")));
}

// ---- VARIANT: clear and copy -----------------------------------------------

// An IUnknown that counts its references.
class CountingUnknown : public IUnknown {
public:
    // Refuses every interface and clears the output, as COM requires of a failed query.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** ppv) override
    {
        *ppv = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    // Only counts and never deletes, so the object can live on the stack and its count can still
    // be read after a release.
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    // Starts at 1 for the reference held by the test itself. A balanced sequence of calls
    // therefore ends at 1 again.
    ULONG refs = 1;
};

// Stores the pointer without calling AddRef. A caller that lets the VARIANT be cleared has to add
// the reference that the clear will give back.
VARIANT MakeUnknown(IUnknown* p)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_UNKNOWN;
    v.punkVal = p;
    return v;
}

TEST(Variant, InitMakesEmpty)
{
    VARIANT v;
    // A type other than VT_EMPTY is set first, so the check cannot pass on whatever the
    // uninitialized memory happened to hold.
    v.vt = VT_I4;
    VariantInit(&v);
    EXPECT_EQ(v.vt, VT_EMPTY);
}

TEST(Variant, ClearReleasesWhatItOwns)
{
    CountingUnknown unk;
    VARIANT v = MakeUnknown(&unk);
    // This is the reference the VARIANT owns: the count goes from 1 to 2, and the clear brings it
    // back to 1.
    unk.AddRef();
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(unk.refs, 1u);
    EXPECT_EQ(v.vt, VT_EMPTY);

    v.vt = VT_DISPATCH;
    // The interface pointers share one union slot, and IDispatch derives from IUnknown, so the
    // same object can stand in for a dispatch pointer.
    v.punkVal = &unk;
    unk.AddRef();
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(unk.refs, 1u);

    // A reference does not own its target.
    v.vt = VT_BYREF | VT_UNKNOWN;
    IUnknown* target = &unk;
    // No reference is added here. If the clear followed the pointer and released the target, the
    // count would fall to 0.
    v.byref = &target;
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(unk.refs, 1u);

    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(OLESTR("freed by clear"));  // the sanitizer build sees a leak
    EXPECT_EQ(VariantClear(&v), S_OK);

    v.vt = VT_ARRAY | VT_I4;
    v.parray = SafeArrayCreateVector(VT_I4, 0, 3);
    ASSERT_NE(v.parray, nullptr);
    EXPECT_EQ(VariantClear(&v), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);
}

TEST(Variant, ClearRefusesInvalidTypes)
{
    // Besides two bare numbers the list has flags on types that cannot carry them, VT_VARIANT
    // without VT_BYREF or VT_ARRAY, and a valid type with the 0x8000 bit added. A refused VARIANT
    // keeps its type, so a failed clear does not look like an empty value.
    for (const VARTYPE vt : {VARTYPE{15}, VARTYPE{24}, VARTYPE{VT_BYREF | VT_EMPTY}, VARTYPE{VT_ARRAY | VT_NULL},
                             VARTYPE{VT_VARIANT}, VARTYPE{0x8000 | VT_I4}}) {
        SCOPED_TRACE(vt);
        VARIANT v;
        VariantInit(&v);
        v.vt = vt;
        EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE);
        EXPECT_EQ(v.vt, vt);
    }
}

TEST(Variant, CopyIsDeepForStringsAndArraysAndAddRefsInterfaces)
{
    VARIANT src;
    VariantInit(&src);
    src.vt = VT_BSTR;
    // Three bytes are one and a half characters. A copy sized by SysStringLen would carry over 2
    // bytes and lose the "c".
    src.bstrVal = SysAllocStringByteLen("abc", 3);
    VARIANT dest;
    VariantInit(&dest);
    ASSERT_EQ(VariantCopy(&dest, &src), S_OK);
    EXPECT_EQ(dest.vt, VT_BSTR);
    EXPECT_NE(dest.bstrVal, src.bstrVal);
    EXPECT_EQ(SysStringByteLen(dest.bstrVal), 3u);
    EXPECT_EQ(std::memcmp(dest.bstrVal, "abc", 3), 0);
    // The source is overwritten by plain assignment below, which frees nothing, so its string has
    // to go first. The destination keeps its own string for the next copy to replace.
    VariantClear(&src);

    // The destination is cleared first: its string is freed (sanitizer) and
    // its interface released.
    CountingUnknown unk;
    // The source borrows the test's own reference. The copy adds one for the destination, which
    // makes 2.
    src = MakeUnknown(&unk);
    ASSERT_EQ(VariantCopy(&dest, &src), S_OK);
    EXPECT_EQ(unk.refs, 2u);
    CountingUnknown old;
    VARIANT held = MakeUnknown(&old);
    // One reference for the test and one for the VARIANT about to be overwritten. The copy must
    // release the second, taking the count from 2 to 1.
    old.AddRef();
    ASSERT_EQ(VariantCopy(&held, &dest), S_OK);
    EXPECT_EQ(old.refs, 1u);
    // The test, the first destination and this second copy hold one reference each.
    EXPECT_EQ(unk.refs, 3u);
    VariantClear(&held);
    VariantClear(&dest);
    EXPECT_EQ(unk.refs, 1u);

    // Overwritten without a clear on purpose: the interface pointer in it was borrowed, and
    // clearing it would take the count to 0.
    src.vt = VT_ARRAY | VT_I4;
    src.parray = SafeArrayCreateVector(VT_I4, 0, 2);
    ASSERT_NE(src.parray, nullptr);
    LONG index = 1;
    LONG value = 42;
    ASSERT_EQ(SafeArrayPutElement(src.parray, &index, &value), S_OK);
    ASSERT_EQ(VariantCopy(&dest, &src), S_OK);
    EXPECT_EQ(dest.vt, VT_ARRAY | VT_I4);
    EXPECT_NE(dest.parray, src.parray);
    // The source array is destroyed before the copy is read, so the 42 can only come from storage
    // of the copy's own.
    VariantClear(&src);
    LONG copied = 0;
    ASSERT_EQ(SafeArrayGetElement(dest.parray, &index, &copied), S_OK);
    EXPECT_EQ(copied, 42);
    VariantClear(&dest);
}

TEST(Variant, CopyOntoItselfAndBadSource)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(OLESTR("same"));
    // Clearing the destination first, as an ordinary copy does, would free the very string that is
    // to be copied.
    EXPECT_EQ(VariantCopy(&v, &v), S_OK);
    EXPECT_EQ(kvx::OleView(v.bstrVal), OLESTR("same"));

    VARIANT bad;
    VariantInit(&bad);
    bad.vt = 15;
    // The source type has to be checked before the destination is cleared, otherwise a failed copy
    // would cost the caller the old value.
    EXPECT_EQ(VariantCopy(&v, &bad), DISP_E_BADVARTYPE);
    EXPECT_EQ(kvx::OleView(v.bstrVal), OLESTR("same"));  // untouched
    VariantClear(&v);
}

TEST(Variant, OwnerCopiesAreIndependent)
{
    kvx::Variant a;
    a.get().vt = VT_BSTR;
    a.get().bstrVal = SysAllocString(OLESTR("text"));
    kvx::Variant b(a);
    kvx::Variant c;
    c = a;
    // Self-assignment must keep the string and not free it before copying.
    c = c;
    // With the original gone, the two copies are readable only if both made their own string.
    a.Clear();
    EXPECT_EQ(kvx::OleView(b.get().bstrVal), OLESTR("text"));
    EXPECT_EQ(kvx::OleView(c.get().bstrVal), OLESTR("text"));
    EXPECT_NE(b.get().bstrVal, c.get().bstrVal);
}

// ---- VariantChangeType -------------------------------------------------------

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One conversion and its outcome. The source type decides whether num or text is used, and the
// target type decides between expectNum and expectText. A double holds every SHORT and LONG
// exactly, so one field serves all the numeric types.
struct ChangeCase {
    VARTYPE from;
    double num;           // source value of a numeric or boolean source
    const OLECHAR* text;  // source value of a string source
    VARTYPE to;
    USHORT flags;
    // For a failure code the expected values are ignored, and the test checks instead that the
    // destination did not change.
    HRESULT hr;
    double expectNum;           // result of a numeric or boolean target
    const OLECHAR* expectText;  // result of a string target
};

// Shorthands for the table.
ChangeCase Num(VARTYPE from, double v, VARTYPE to, HRESULT hr, double expect = 0)
{
    // The flags stay 0, and the default expectation serves the rows that fail and those that give
    // zero.
    return {from, v, nullptr, to, 0, hr, expect, nullptr};
}
ChangeCase NumToText(VARTYPE from, double v, const OLECHAR* expect, USHORT flags = 0)
{
    // Success is fixed here, so a conversion to text that should fail needs another helper.
    return {from, v, nullptr, VT_BSTR, flags, S_OK, 0, expect};
}
ChangeCase Str(const OLECHAR* v, VARTYPE to, HRESULT hr, double expect = 0)
{
    // A null text becomes a null BSTR, which the table treats like a string without a number.
    return {VT_BSTR, 0, v, to, 0, hr, expect, nullptr};
}

// VARIANT_TRUE is -1, not 1, so a true result in the table is -1.0 and is cast back when it is
// checked.
constexpr double T = VARIANT_TRUE;
constexpr double F = VARIANT_FALSE;

// Rounding to even also decides the limits: 2147483647.5 would become 2147483648 and overflows,
// while -2147483648.5 becomes -2147483648 and fits. Strings follow the same rule on the way to
// integers, so "2.5" gives 2. Booleans test for nonzero without rounding, which makes 0.001 true.
// Doubles are written with at most 15 significant digits. A string too large for a double
// overflows, but one too small, such as "1e-400", succeeds as 0.
const std::vector<ChangeCase> kChangeCases = {
    // empty
    Num(VT_EMPTY, 0, VT_I2, S_OK, 0),
    Num(VT_EMPTY, 0, VT_I4, S_OK, 0),
    Num(VT_EMPTY, 0, VT_R8, S_OK, 0),
    Num(VT_EMPTY, 0, VT_BOOL, S_OK, F),
    NumToText(VT_EMPTY, 0, OLESTR("")),
    // integers
    Num(VT_I2, -5, VT_I4, S_OK, -5),
    Num(VT_I2, -5, VT_R8, S_OK, -5),
    Num(VT_I2, 0, VT_BOOL, S_OK, F),
    Num(VT_I2, 7, VT_BOOL, S_OK, T),
    NumToText(VT_I2, -32768, OLESTR("-32768")),
    Num(VT_I4, 32767, VT_I2, S_OK, 32767),
    Num(VT_I4, 32768, VT_I2, DISP_E_OVERFLOW),
    Num(VT_I4, -32768, VT_I2, S_OK, -32768),
    Num(VT_I4, -32769, VT_I2, DISP_E_OVERFLOW),
    Num(VT_I4, -2147483648.0, VT_R8, S_OK, -2147483648.0),
    Num(VT_I4, -1, VT_BOOL, S_OK, T),
    NumToText(VT_I4, 2147483647, OLESTR("2147483647")),
    // doubles: rounding half to even
    Num(VT_R8, 2.5, VT_I4, S_OK, 2),
    Num(VT_R8, 3.5, VT_I4, S_OK, 4),
    Num(VT_R8, -2.5, VT_I4, S_OK, -2),
    Num(VT_R8, -3.5, VT_I4, S_OK, -4),
    Num(VT_R8, 0.5, VT_I4, S_OK, 0),
    Num(VT_R8, 1.5, VT_I2, S_OK, 2),
    Num(VT_R8, 2.4999, VT_I4, S_OK, 2),
    Num(VT_R8, 2.5001, VT_I4, S_OK, 3),
    Num(VT_R8, -0.4, VT_I4, S_OK, 0),
    // doubles: limits
    Num(VT_R8, 2147483647.4, VT_I4, S_OK, 2147483647),
    Num(VT_R8, 2147483647.5, VT_I4, DISP_E_OVERFLOW),
    Num(VT_R8, -2147483648.5, VT_I4, S_OK, -2147483648.0),
    Num(VT_R8, -2147483648.6, VT_I4, DISP_E_OVERFLOW),
    Num(VT_R8, 1e300, VT_I4, DISP_E_OVERFLOW),
    Num(VT_R8, kNaN, VT_I4, DISP_E_OVERFLOW),
    Num(VT_R8, 32767.49, VT_I2, S_OK, 32767),
    Num(VT_R8, 32767.5, VT_I2, DISP_E_OVERFLOW),
    Num(VT_R8, -32768.5, VT_I2, S_OK, -32768),
    Num(VT_R8, -32768.51, VT_I2, DISP_E_OVERFLOW),
    Num(VT_R8, 0.0, VT_BOOL, S_OK, F),
    Num(VT_R8, 0.001, VT_BOOL, S_OK, T),
    // doubles as text
    NumToText(VT_R8, 100, OLESTR("100")),
    NumToText(VT_R8, -2.5, OLESTR("-2.5")),
    NumToText(VT_R8, 0.1, OLESTR("0.1")),
    NumToText(VT_R8, 1.0 / 3, OLESTR("0.333333333333333")),
    NumToText(VT_R8, 123456789012345678.0, OLESTR("1.23456789012346E+17")),
    NumToText(VT_R8, 1e20, OLESTR("1E+20")),
    NumToText(VT_R8, 1.5e-7, OLESTR("1.5E-07")),
    NumToText(VT_R8, -0.0, OLESTR("0")),
    // booleans
    Num(VT_BOOL, 1, VT_I2, S_OK, -1),
    Num(VT_BOOL, 1, VT_I4, S_OK, -1),
    Num(VT_BOOL, 1, VT_R8, S_OK, -1),
    Num(VT_BOOL, 0, VT_I4, S_OK, 0),
    NumToText(VT_BOOL, 1, OLESTR("-1")),
    NumToText(VT_BOOL, 0, OLESTR("0")),
    NumToText(VT_BOOL, 1, OLESTR("True"), VARIANT_ALPHABOOL),
    NumToText(VT_BOOL, 0, OLESTR("False"), VARIANT_ALPHABOOL),
    // strings to numbers
    Str(OLESTR("42"), VT_I4, S_OK, 42),
    Str(OLESTR(" \t42  "), VT_I4, S_OK, 42),
    Str(OLESTR("+7"), VT_I2, S_OK, 7),
    Str(OLESTR("-7"), VT_I4, S_OK, -7),
    Str(OLESTR("2.5"), VT_I4, S_OK, 2),
    Str(OLESTR("3.5"), VT_I4, S_OK, 4),
    Str(OLESTR("1e3"), VT_I4, S_OK, 1000),
    Str(OLESTR("1.5E2"), VT_R8, S_OK, 150),
    Str(OLESTR("-1.25e-2"), VT_R8, S_OK, -0.0125),
    Str(OLESTR(".5"), VT_R8, S_OK, 0.5),
    Str(OLESTR("5."), VT_R8, S_OK, 5),
    Str(OLESTR("2147483647"), VT_I4, S_OK, 2147483647),
    Str(OLESTR("2147483648"), VT_I4, DISP_E_OVERFLOW),
    Str(OLESTR("-2147483648"), VT_I4, S_OK, -2147483648.0),
    Str(OLESTR("32768"), VT_I2, DISP_E_OVERFLOW),
    Str(OLESTR("1e400"), VT_R8, DISP_E_OVERFLOW),
    Str(OLESTR("-1e400"), VT_R8, DISP_E_OVERFLOW),
    Str(OLESTR("1e-400"), VT_R8, S_OK, 0),
    Str(OLESTR(""), VT_I4, DISP_E_TYPEMISMATCH),
    Str(OLESTR("   "), VT_R8, DISP_E_TYPEMISMATCH),
    Str(nullptr, VT_I4, DISP_E_TYPEMISMATCH),
    Str(OLESTR("abc"), VT_I4, DISP_E_TYPEMISMATCH),
    Str(OLESTR("12abc"), VT_I4, DISP_E_TYPEMISMATCH),
    Str(OLESTR("1 2"), VT_I4, DISP_E_TYPEMISMATCH),
    Str(OLESTR("--1"), VT_I4, DISP_E_TYPEMISMATCH),
    Str(OLESTR("+-1"), VT_I4, DISP_E_TYPEMISMATCH),
    Str(OLESTR("."), VT_R8, DISP_E_TYPEMISMATCH),
    Str(OLESTR("1e"), VT_R8, DISP_E_TYPEMISMATCH),
    Str(OLESTR("inf"), VT_R8, DISP_E_TYPEMISMATCH),
    Str(OLESTR("nan"), VT_R8, DISP_E_TYPEMISMATCH),
    Str(OLESTR("0x10"), VT_I4, DISP_E_TYPEMISMATCH),
    Str(OLESTR("\u0661"), VT_I4, DISP_E_TYPEMISMATCH),  // an Arabic-Indic digit
    Str(OLESTR("True"), VT_I4, DISP_E_TYPEMISMATCH),
    // strings to booleans
    Str(OLESTR("True"), VT_BOOL, S_OK, T),
    Str(OLESTR("tRuE"), VT_BOOL, S_OK, T),
    Str(OLESTR(" false "), VT_BOOL, S_OK, F),
    Str(OLESTR("FALSE"), VT_BOOL, S_OK, F),
    Str(OLESTR("0"), VT_BOOL, S_OK, F),
    Str(OLESTR("-3.5"), VT_BOOL, S_OK, T),
    Str(OLESTR("yes"), VT_BOOL, DISP_E_TYPEMISMATCH),
    Str(OLESTR("Truex"), VT_BOOL, DISP_E_TYPEMISMATCH),
    Str(OLESTR("#TRUE#"), VT_BOOL, DISP_E_TYPEMISMATCH),
    // unsupported and invalid types
    Num(VT_I4, 1, VT_EMPTY, DISP_E_TYPEMISMATCH),
    Num(VT_I4, 1, VT_R4, DISP_E_TYPEMISMATCH),
    Num(VT_I4, 1, VT_UNKNOWN, DISP_E_TYPEMISMATCH),
    Num(VT_I4, 1, VT_ARRAY | VT_I4, DISP_E_TYPEMISMATCH),
    Num(VT_R4, 1, VT_I4, DISP_E_TYPEMISMATCH),
    Num(VT_NULL, 0, VT_I4, DISP_E_TYPEMISMATCH),
    Num(VT_I4, 1, 15, DISP_E_BADVARTYPE),
    Num(15, 0, VT_I4, DISP_E_BADVARTYPE),
};

// The caller owns the result and has to clear it, since a string row allocates.
VARIANT MakeSource(const ChangeCase& c)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = c.from;
    switch (c.from) {
    case VT_I2:
        v.iVal = static_cast<SHORT>(c.num);
        break;
    case VT_I4:
        v.lVal = static_cast<LONG>(c.num);
        break;
    case VT_R4:
        v.fltVal = static_cast<float>(c.num);
        break;
    case VT_R8:
        v.dblVal = c.num;
        break;
    case VT_BOOL:
        // Rows write true as 1, and the value stored is -1. This is why a boolean source is
        // expected to give -1 as a number.
        v.boolVal = c.num != 0 ? VARIANT_TRUE : VARIANT_FALSE;
        break;
    case VT_BSTR:
        v.bstrVal = SysAllocString(c.text);
        break;
    // Types without a value, and invalid types, need nothing beyond the type set above.
    default:
        break;
    }
    return v;
}

// A failed ASSERT here leaves only this helper. The calling loop goes on with the next check, so
// one bad row does not hide the others.
void ExpectResult(const ChangeCase& c, const VARIANT& v)
{
    // The type is checked first because reading another member of the union would compare
    // unrelated bytes.
    ASSERT_EQ(v.vt, c.to);
    switch (c.to) {
    case VT_BOOL:
        EXPECT_EQ(v.boolVal, static_cast<VARIANT_BOOL>(c.expectNum));
        break;
    case VT_I2:
        EXPECT_EQ(v.iVal, static_cast<SHORT>(c.expectNum));
        break;
    case VT_I4:
        EXPECT_EQ(v.lVal, static_cast<LONG>(c.expectNum));
        break;
    case VT_R8:
        // Allows a few units in the last place, as decimal text such as "-1.25e-2" has no exact
        // binary form.
        EXPECT_DOUBLE_EQ(v.dblVal, c.expectNum);
        break;
    case VT_BSTR:
        // Even an empty result must be an allocated string: VT_EMPTY converts to "" and not to a
        // null BSTR.
        ASSERT_NE(v.bstrVal, nullptr);
        EXPECT_EQ(WString(kvx::OleView(v.bstrVal)), WString(c.expectText));
        EXPECT_EQ(SysStringLen(v.bstrVal), kvx::OleLen(c.expectText));
        break;
    default:
        // A row that succeeds with a target type not handled above fails loudly instead of passing
        // unchecked.
        FAIL() << "no check for target " << c.to;
    }
}

std::string Describe(const ChangeCase& c)
{
    std::string s = "from vt " + std::to_string(c.from) + " ";
    if (c.from != VT_BSTR) {
        // std::to_string prints six decimals, so a small source such as 1.5e-7 shows as 0.000000
        // in the trace.
        s += std::to_string(c.num);
    } else {
        // The quotes tell a null string apart from one that holds the word null.
        s += c.text ? '"' + kvx::ToNarrow(c.text) + '"' : std::string("null");
    }
    return s + " to vt " + std::to_string(c.to) + " flags " + std::to_string(c.flags);
}

TEST(VariantChangeType, ConversionTable)
{
    for (const ChangeCase& c : kChangeCases) {
        SCOPED_TRACE(Describe(c));

        // Into a separate destination, which keeps its value on failure.
        VARIANT src = MakeSource(c);
        VARIANT dest;
        VariantInit(&dest);
        dest.vt = VT_I4;
        // A marker value that owns nothing. It shows whether a failed conversion wrote to the
        // destination, and overwriting it cannot leak.
        dest.lVal = 12345;
        EXPECT_EQ(VariantChangeType(&dest, &src, c.flags, c.to), c.hr);
        if (SUCCEEDED(c.hr)) {
            ExpectResult(c, dest);
            EXPECT_EQ(src.vt, c.from);  // the source is not touched
        } else {
            EXPECT_EQ(dest.vt, VT_I4);
            EXPECT_EQ(dest.lVal, 12345);
        }
        VariantClear(&dest);

        // In place.
        const HRESULT inPlace = VariantChangeType(&src, &src, c.flags, c.to);
        EXPECT_EQ(inPlace, c.hr);
        if (SUCCEEDED(c.hr)) {
            ExpectResult(c, src);
        } else {
            EXPECT_EQ(src.vt, c.from);
        }
        // VariantClear refuses type 15, and such a row owns nothing that would need freeing.
        if (src.vt != 15) {
            VariantClear(&src);
        }
    }
}

TEST(VariantChangeType, FailedInPlaceKeepsTheSourceString)
{
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(OLESTR("not a number"));
    EXPECT_EQ(VariantChangeType(&v, &v, 0, VT_I4), DISP_E_TYPEMISMATCH);
    // An ASSERT, since the string member may be read only while the type is still VT_BSTR.
    ASSERT_EQ(v.vt, VT_BSTR);
    EXPECT_EQ(kvx::OleView(v.bstrVal), OLESTR("not a number"));
    VariantClear(&v);
}

TEST(VariantChangeType, SameTypeCopiesDeeply)
{
    kvx::Variant src;
    src.get().vt = VT_BSTR;
    src.get().bstrVal = SysAllocString(OLESTR("text"));
    kvx::Variant dest;
    ASSERT_EQ(VariantChangeType(&dest, &src, 0, VT_BSTR), S_OK);
    // Sharing the pointer would make both owners free the same string.
    EXPECT_NE(dest.get().bstrVal, src.get().bstrVal);
    EXPECT_EQ(kvx::OleView(dest.get().bstrVal), OLESTR("text"));
}

TEST(VariantChangeType, ReadsThroughReferences)
{
    LONG value = -12;
    VARIANT ref;
    VariantInit(&ref);
    // A reference owns nothing, so this VARIANT is reused below and never cleared.
    ref.vt = VT_BYREF | VT_I4;
    ref.plVal = &value;
    kvx::Variant dest;
    ASSERT_EQ(VariantChangeType(&dest, &ref, 0, VT_BSTR), S_OK);
    EXPECT_EQ(kvx::OleView(dest.get().bstrVal), OLESTR("-12"));

    kvx::Variant inner;
    inner.get().vt = VT_BSTR;
    inner.get().bstrVal = SysAllocString(OLESTR("2.5"));
    // Two steps are needed here: follow the pointer to the inner VARIANT, then parse its string
    // "2.5" into a double.
    ref.vt = VT_BYREF | VT_VARIANT;
    ref.pvarVal = inner.ptr();
    ASSERT_EQ(VariantChangeType(&dest, &ref, 0, VT_R8), S_OK);
    EXPECT_EQ(dest.get().dblVal, 2.5);
    ASSERT_EQ(VariantChangeType(&dest, &ref, 0, VT_BSTR), S_OK);
    // Asking for the type the target already has must still copy, or the destination would free a
    // string that belongs to the inner VARIANT.
    EXPECT_NE(dest.get().bstrVal, inner.get().bstrVal);
    EXPECT_EQ(kvx::OleView(dest.get().bstrVal), OLESTR("2.5"));

    ref.vt = VT_BYREF | VT_I4;
    // A reference that points nowhere has to be reported as an invalid argument and not followed.
    ref.plVal = nullptr;
    EXPECT_EQ(VariantChangeType(&dest, &ref, 0, VT_R8), E_INVALIDARG);
}

}  // namespace
