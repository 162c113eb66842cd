/*
 * Pins down the GUID text conversions, the task allocator and the look-ups between class IDs and
 * ProgIDs. The GUID tests turn values into text through TextOf and read them back with
 * CLSIDFromString. The tests on fixtures derived from RegistryTest write default values under
 * HKEY_CLASSES_ROOT where a case needs them and then query, since the look-ups answer from those
 * keys. Outputs are often preset to a value other than the expected one, so that a call that
 * writes nothing is noticed.
 */
#include "platform/combase.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/errorinfo.h"
#include "platform/registry.h"
#include "testing/test_support.h"

namespace {

using kvx::WString;

constexpr GUID kCombaseClass = {0x0A1B2C3D, 0x4E5F, 0x6071, {0x82, 0x93, 0xA4, 0xB5, 0xC6, 0xD7, 0xE8, 0xF9}};
// The text form of kCombaseClass, so the two have to change together. The first three fields print
// as whole numbers and the last eight bytes one by one, with a dash after the second: 0x82, 0x93
// becomes 8293.
constexpr const OLECHAR* kClassText = OLESTR("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");

WString TextOf(REFGUID guid)
{
    // 32 digits, 4 dashes and 2 braces make 38 characters, and the terminating null makes 39.
    // StringFromGUID2 counts the null in its result, hence the 39 expected below.
    OLECHAR text[39];
    EXPECT_EQ(StringFromGUID2(guid, text, 39), 39);
    return WString(text);
}

// ---- GUID text --------------------------------------------------------------

TEST(GuidText, IsBracedUpperCaseWithFieldsInTheirByteOrder)
{
    EXPECT_EQ(TextOf(kCombaseClass), kClassText);
    EXPECT_EQ(TextOf(IID_IErrorInfo), OLESTR("{1CF2B120-547D-101B-8E65-08002B2BD119}"));
    EXPECT_EQ(TextOf(GUID_NULL), OLESTR("{00000000-0000-0000-0000-000000000000}"));
}

TEST(GuidText, NeedsRoomForAllThirtyNineCharacters)
{
    OLECHAR text[39] = {OLESTR('x')};
    // Room for 38 would fit the visible text but not its terminating null. The call then returns 0
    // and leaves the first character as it was, so nothing cut short is handed out.
    EXPECT_EQ(StringFromGUID2(kCombaseClass, text, 38), 0);
    EXPECT_EQ(text[0], OLESTR('x'));
    EXPECT_EQ(StringFromGUID2(kCombaseClass, nullptr, 39), 0);
}

TEST(GuidText, RoundTripsThroughClsidFromString)
{
    // The values cover all bits clear, all bits set, top bits that a signed conversion would
    // spread, and fields that need leading zeros: 0x0180 has to print as 0180 and 0x0A as 0A.
    const GUID guids[] = {
        GUID_NULL,
        IID_IUnknown,
        IID_IErrorInfo,
        kCombaseClass,
        {0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {0x80000001, 0x8001, 0x0180, {0x01, 0x80, 0x7F, 0x10, 0x00, 0x0A, 0xA0, 0x09}},
    };
    for (const GUID& guid : guids) {
        const WString text = TextOf(guid);
        SCOPED_TRACE(kvx::ToNarrow(text));
        CLSID parsed = kCombaseClass;
        ASSERT_EQ(CLSIDFromString(text.c_str(), &parsed), S_OK);
        EXPECT_EQ(parsed, guid);
        // Lower case reads the same.
        ASSERT_EQ(CLSIDFromString(kvx::ToLower(text).c_str(), &parsed), S_OK);
        EXPECT_EQ(parsed, guid);
    }
}

// Text without braces is looked up as a ProgID: in a registry of the test's own.
class GuidTextTest : public kvx::testing::RegistryTest {};

TEST_F(GuidTextTest, MalformedTextIsAClassStringError)
{
    // Five of the braced entries keep the correct length of 38: the wrong digit, the blank, the
    // two moved dashes and the sign. A length check alone would let them through, so each position
    // has to be checked as well.
    const OLECHAR* malformed[] = {
        OLESTR(""),
        OLESTR("{"),
        OLESTR("0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"),     // no braces (and no such ProgID)
        OLESTR("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"),    // no closing brace
        OLESTR("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}x"),  // text after it
        OLESTR("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F}"),    // one digit short
        OLESTR("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F90}"),  // one digit more
        OLESTR("{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8G9}"),   // not a hex digit
        OLESTR("{0A1B2C3D 4E5F-6071-8293-A4B5C6D7E8F9}"),   // blank for a dash
        OLESTR("{0A1B2C3D4-E5F-6071-8293-A4B5C6D7E8F9}"),   // dash moved
        OLESTR("{0A1B2C3D-4E5F-6071-82934-5B5C6D7E8F9}"),   // last dash moved
        OLESTR("{+A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}"),   // sign
    };
    for (const OLECHAR* text : malformed) {
        SCOPED_TRACE(kvx::ToNarrow(text));
        // Starts as a real class ID, so the comparison with CLSID_NULL shows that a failing call
        // clears the output.
        CLSID parsed = kCombaseClass;
        EXPECT_EQ(CLSIDFromString(text, &parsed), CO_E_CLASSSTRING);
        EXPECT_EQ(parsed, CLSID_NULL);
    }
}

TEST(GuidText, NullArguments)
{
    CLSID parsed = kCombaseClass;
    // Null text succeeds and means CLSID_NULL, whereas the empty text in the test above is an
    // error.
    EXPECT_EQ(CLSIDFromString(nullptr, &parsed), S_OK);
    EXPECT_EQ(parsed, CLSID_NULL);
    EXPECT_EQ(CLSIDFromString(kClassText, nullptr), E_INVALIDARG);
}

// ---- task memory --------------------------------------------------------------

TEST(TaskMemory, AllocatesEvenZeroBytesAndReallocates)
{
    void* empty = CoTaskMemAlloc(0);
    EXPECT_NE(empty, nullptr);
    CoTaskMemFree(empty);
    auto* bytes = static_cast<unsigned char*>(CoTaskMemAlloc(4));
    ASSERT_NE(bytes, nullptr);
    // Marks the last byte of the small block, so the check after growing it to 4096 bytes shows
    // that the contents were carried over up to their old end.
    bytes[3] = 0x5A;
    bytes = static_cast<unsigned char*>(CoTaskMemRealloc(bytes, 4096));
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(bytes[3], 0x5A);
    CoTaskMemFree(bytes);
    CoTaskMemFree(nullptr);
}

// ---- ProgID look-ups ----------------------------------------------------------

class ProgIdTest : public kvx::testing::RegistryTest {
protected:
    // Writes the default value of HKEY_CLASSES_ROOT\path.
    static void SetDefault(const WString& path, const WString& text)
    {
        // The null value name selects the key's default value. A failed ASSERT leaves only this
        // helper, so the calling test runs on with the failure recorded.
        ASSERT_EQ(kvx::registry::SetString(HKEY_CLASSES_ROOT, path.c_str(), nullptr, text), ERROR_SUCCESS);
    }

    // ProgIDFromCLSID as a string; the HRESULT goes to *hr.
    static WString ProgIdOf(REFCLSID clsid, HRESULT* hr)
    {
        LPOLESTR progId = reinterpret_cast<LPOLESTR>(&progId);  // garbage that must be replaced
        *hr = ProgIDFromCLSID(clsid, &progId);
        // A failed call has to leave null, so there is nothing to free. On success the string is
        // task memory owned by the caller, which is why it is copied before it is freed.
        if (FAILED(*hr)) {
            EXPECT_EQ(progId, nullptr);
            return WString();
        }
        WString text(progId);
        CoTaskMemFree(progId);
        return text;
    }
};

TEST_F(ProgIdTest, ARegisteredClassGivesItsProgId)
{
    SetDefault(OLESTR("CLSID\\") + WString(kClassText) + OLESTR("\\ProgID"), OLESTR("Korvanix.Korvanix.1"));
    HRESULT hr = E_FAIL;
    EXPECT_EQ(ProgIdOf(kCombaseClass, &hr), OLESTR("Korvanix.Korvanix.1"));
    EXPECT_EQ(hr, S_OK);
}

TEST_F(ProgIdTest, TheClassKeyMayBeWrittenInLowerCase)
{
    SetDefault(OLESTR("clsid\\") + kvx::ToLower(kClassText) + OLESTR("\\progid"), OLESTR("Korvanix.Korvanix.1"));
    HRESULT hr = E_FAIL;
    EXPECT_EQ(ProgIdOf(kCombaseClass, &hr), OLESTR("Korvanix.Korvanix.1"));
    EXPECT_EQ(hr, S_OK);
}

TEST_F(ProgIdTest, AnUnregisteredClassHasNoProgId)
{
    struct Case {
        const char* name;
        WString path;  // a default value written first; empty for none
        WString value;
    };
    const WString classKey = OLESTR("CLSID\\") + WString(kClassText);
    // Writing to ProgID\Sub creates the ProgID key on the way without giving it a value, which is
    // how the fourth case gets a key that exists but says nothing. An empty value counts as no
    // ProgID either.
    const Case cases[] = {
        {"nothing registered", OLESTR(""), OLESTR("")},
        {"another class", OLESTR("CLSID\\") + TextOf(IID_IUnknown) + OLESTR("\\ProgID"), OLESTR("Other.Class")},
        {"class key without ProgID key", classKey, OLESTR("Korvanix Class")},
        {"ProgID key without value", classKey + OLESTR("\\ProgID\\Sub"), OLESTR("x")},
        {"empty ProgID", classKey + OLESTR("\\ProgID"), OLESTR("")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each case from an empty registry; otherwise keys written for one case would still
        // be there for the next and could decide its result.
        ASSERT_EQ(kvx::registry::Reset(), ERROR_SUCCESS);
        if (!c.path.empty()) {
            SetDefault(c.path, c.value);
        }
        HRESULT hr = S_OK;
        // The returned text is not needed, as ProgIdOf itself checks that a failure leaves null.
        // hr starts as S_OK, so the error has to come from the call.
        ProgIdOf(kCombaseClass, &hr);
        EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);
    }
    EXPECT_EQ(ProgIDFromCLSID(kCombaseClass, nullptr), E_INVALIDARG);
}

TEST_F(ProgIdTest, ClsidFromProgIdReadsTheClsidKey)
{
    // Case is varied on both sides: the stored class text is in lower case, and the ProgID is
    // asked for in a different case from the key's.
    SetDefault(OLESTR("Korvanix.Korvanix\\CLSID"), kvx::ToLower(kClassText));
    CLSID clsid = CLSID_NULL;
    EXPECT_EQ(CLSIDFromProgID(OLESTR("korvanix.KORVANIX"), &clsid), S_OK);
    EXPECT_EQ(clsid, kCombaseClass);
    // CLSIDFromString takes a ProgID too.
    clsid = CLSID_NULL;
    EXPECT_EQ(CLSIDFromString(OLESTR("Korvanix.Korvanix"), &clsid), S_OK);
    EXPECT_EQ(clsid, kCombaseClass);
}

TEST_F(ProgIdTest, ClsidFromProgIdFailsForUnknownOrBrokenEntries)
{
    SetDefault(OLESTR("Broken.Class\\CLSID"), OLESTR("not a guid"));
    // The key Outer\Inner\CLSID exists and holds a valid class, yet asking for Outer\Inner has to
    // fail: a ProgID names a single key and is not followed as a path.
    SetDefault(OLESTR("Outer\\Inner\\CLSID"), kClassText);
    const OLECHAR* progIds[] = {OLESTR("Unknown.Class"), OLESTR("Broken.Class"), OLESTR(""), OLESTR("Outer\\Inner")};
    for (const OLECHAR* progId : progIds) {
        SCOPED_TRACE(kvx::ToNarrow(progId));
        CLSID clsid = kCombaseClass;
        EXPECT_EQ(CLSIDFromProgID(progId, &clsid), CO_E_CLASSSTRING);
        EXPECT_EQ(clsid, CLSID_NULL);
    }
    CLSID clsid = CLSID_NULL;
    // Null is refused here, unlike in CLSIDFromString, where null text gives CLSID_NULL and S_OK.
    EXPECT_EQ(CLSIDFromProgID(nullptr, &clsid), E_INVALIDARG);
    EXPECT_EQ(CLSIDFromProgID(OLESTR("Broken.Class"), nullptr), E_INVALIDARG);
}

}  // namespace
