/*
 * Exercises a registry API that keeps its keys and values in a text file, checking status codes,
 * handle behaviour and the exact bytes of that file. A typical test opens a key with Create,
 * writes through SetString or SetDword and reads back through GetString or SubkeyNames, while Key
 * closes the handle when the scope ends. The fixture supplies File() and Folder(), and the choice
 * of registry file is state shared by the whole process, so a test that calls UseFile with another
 * path switches back to File() before it ends. Later tests write the file by hand, change its
 * permissions or links, and use threads and forked children to check sharing.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/test_support.h"

namespace {

using kvx::WString;

// Closes a key at the end of a scope.
class Key {
public:
    Key() = default;
    ~Key()
    {
        // A failed open or create leaves the handle null, so there is nothing to close. The check
        // on the close is non-fatal because a fatal gtest assertion cannot be used in a
        // destructor.
        if (h_) {
            EXPECT_EQ(RegCloseKey(h_), ERROR_SUCCESS);
        }
    }
    // A copy would close the same handle twice, and the second close would give
    // ERROR_INVALID_HANDLE and fail the test.
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    // The call that receives this address overwrites the handle without closing the old one, so
    // pass a Key here only while it is still empty, for example after an earlier attempt failed.
    HKEY* Out() { return &h_; }
    HKEY get() const { return h_; }

private:
    HKEY h_ = nullptr;
};

// Missing parent keys are made on the way. The default access allows reads and writes; pass
// disposition to learn whether the key was made or was already there.
LONG Create(HKEY parent, const OLECHAR* path, Key& key, DWORD* disposition = nullptr, REGSAM access = KEY_ALL_ACCESS)
{
    return RegCreateKeyExW(parent, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, key.Out(), disposition);
}

LONG SetString(HKEY key, const OLECHAR* name, kvx::WStringView text, DWORD type = REG_SZ)
{
    // A view need not end in a zero, so the text is copied into a string that does. The size
    // counts bytes and includes the terminator: "abc" is passed as (3 + 1) * 2 = 8 bytes.
    const WString terminated(text);
    return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(terminated.c_str()),
                          static_cast<DWORD>((terminated.size() + 1) * sizeof(OLECHAR)));
}

LONG SetDword(HKEY key, const OLECHAR* name, DWORD value)
{
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

// The string value, or nothing when the query fails.
std::optional<WString> GetString(HKEY key, const OLECHAR* subKey, const OLECHAR* name)
{
    WString text;
    // Each failure becomes nullopt, so a missing key, a missing value and an unusable file look
    // alike here. Tests that care about the reason call the API directly or look at FileProblem. A
    // null subKey reads from key itself, and a null name reads the default value.
    if (kvx::registry::QueryString(key, subKey, name, &text) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    return text;
}

std::vector<WString> SubkeyNames(HKEY key)
{
    std::vector<WString> names;
    // The index has no upper bound; the loop ends on the first status other than success. The key
    // must not gain or lose subkeys meanwhile, or the indexes would shift.
    for (DWORD i = 0;; ++i) {
        OLECHAR name[256];
        // This is the capacity in characters going in and the name's length without its terminator
        // coming out, so it is set again in each round. Left at 5 after "Alpha", it would make the
        // next call refuse a name of five or more characters.
        DWORD length = 256;
        const LONG result = RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (result != ERROR_SUCCESS) {
            // Another status marks the test as failed, but the names gathered so far are still
            // returned.
            EXPECT_EQ(result, ERROR_NO_MORE_ITEMS);
            return names;
        }
        names.emplace_back(name, length);
    }
}

// Adds nothing to the shared fixture, from which File() and Folder() come. The parameterised
// fixtures further down derive from this class, so they start from the same state.
class RegistryTest : public kvx::testing::RegistryTest {};

// ---- keys -------------------------------------------------------------------

TEST_F(RegistryTest, CreateMakesTheWholePathAndThenOpensIt)
{
    Key created;
    DWORD disposition = 0;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, OLESTR("Software\\Korvanix\\Test"), created, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));

    // The first handle is still open here, so this also shows that one key can be open through two
    // handles. The disposition is what tells the two calls apart.
    Key again;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, OLESTR("Software\\Korvanix\\Test"), again, &disposition), ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));

    // Nothing created this level by name; it exists only because the longer path was created.
    Key middle;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, OLESTR("Software\\Korvanix"), 0, KEY_READ, middle.Out()), ERROR_SUCCESS);
    // The hives are separate trees.
    Key other;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, OLESTR("Software\\Korvanix"), 0, KEY_READ, other.Out()),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(other.get(), nullptr);
    // Relative to an open key; an empty path is the key itself.
    Key relative;
    EXPECT_EQ(RegOpenKeyExW(middle.get(), OLESTR("Test"), 0, KEY_READ, relative.Out()), ERROR_SUCCESS);
    Key self;
    EXPECT_EQ(RegOpenKeyExW(middle.get(), nullptr, 0, KEY_READ, self.Out()), ERROR_SUCCESS);
    // Opening a key through itself gives a second handle that needs its own close. Were it the
    // same handle, the two Key destructors would close it twice.
    EXPECT_NE(self.get(), middle.get());
}

TEST_F(RegistryTest, NamesCompareWithoutCaseAndKeepTheirSpelling)
{
    Key created;
    ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, OLESTR("SOFTWARE\\IVI"), created), ERROR_SUCCESS);
    ASSERT_EQ(SetString(created.get(), OLESTR("IviStandardRootDir"), OLESTR("C:\\IVI")), ERROR_SUCCESS);

    Key opened;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, OLESTR("software\\ivi"), 0, KEY_ALL_ACCESS, opened.Out()),
              ERROR_SUCCESS);
    EXPECT_EQ(GetString(opened.get(), nullptr, OLESTR("ivistandardrootdir")), WString(OLESTR("C:\\IVI")));
    // Writing under another spelling replaces the value and keeps its name.
    ASSERT_EQ(SetString(opened.get(), OLESTR("IVISTANDARDROOTDIR"), OLESTR("D:\\IVI")), ERROR_SUCCESS);
    // Enumeration gives the spelling under which the value was first written, while the lookup
    // above matched without regard to case.
    OLECHAR name[64];
    DWORD length = 64;
    ASSERT_EQ(RegEnumValueW(opened.get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(WString(name, length), OLESTR("IviStandardRootDir"));
    // One entry only: the write in capitals replaced the value instead of adding a second one. The
    // length left at 18 by the call above does not matter, as index 1 is already past the end.
    EXPECT_EQ(RegEnumValueW(opened.get(), 1, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(GetString(HKEY_LOCAL_MACHINE, OLESTR("Software\\Ivi"), OLESTR("IviStandardRootDir")),
              WString(OLESTR("D:\\IVI")));
    // Opening "software" and "Software" made no second key beside "SOFTWARE". The exact list also
    // relies on the hive being empty when the test starts.
    EXPECT_EQ(SubkeyNames(HKEY_LOCAL_MACHINE), std::vector<WString>{OLESTR("SOFTWARE")});
}

TEST_F(RegistryTest, BadPathsAreRefused)
{
    struct Case {
        const OLECHAR* path;
        LONG result;
    };
    // The limit applies to one name within a path, and 256 characters is refused. The string has
    // to outlive the table below, which keeps only a pointer into it.
    const WString tooLong(256, OLESTR('k'));
    const Case cases[] = {
        {OLESTR("\\Leading"), ERROR_BAD_PATHNAME},
        {OLESTR("Double\\\\Separator"), ERROR_BAD_PATHNAME},
        {tooLong.c_str(), ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(kvx::ToNarrow(c.path));
        Key key;
        EXPECT_EQ(Create(HKEY_CURRENT_USER, c.path, key), c.result);
        // A refused create must leave the handle null, or the destructor of Key would try to close
        // it.
        EXPECT_EQ(key.get(), nullptr);
    }
    // One separator at the end is accepted and is not part of the name. Since "Trailing" is then
    // the only subkey, the check also shows that the refused paths left nothing behind, not even
    // the "Double" before the empty part.
    Key trailing;
    EXPECT_EQ(Create(HKEY_CURRENT_USER, OLESTR("Trailing\\"), trailing), ERROR_SUCCESS);
    EXPECT_EQ(SubkeyNames(HKEY_CURRENT_USER), std::vector<WString>{OLESTR("Trailing")});
}

TEST_F(RegistryTest, SubkeysEnumerateInNameOrder)
{
    Key parent;
    ASSERT_EQ(Create(HKEY_CLASSES_ROOT, OLESTR("CLSID"), parent), ERROR_SUCCESS);
    // Created out of order, so that the order of creation cannot pass for the order of names.
    for (const OLECHAR* name : {OLESTR("beta"), OLESTR("Alpha"), OLESTR("gamma")}) {
        Key child;
        ASSERT_EQ(Create(parent.get(), name, child), ERROR_SUCCESS);
    }
    EXPECT_EQ(SubkeyNames(parent.get()), (std::vector<WString>{OLESTR("Alpha"), OLESTR("beta"), OLESTR("gamma")}));

    // A buffer without room for the terminator.
    OLECHAR name[5];
    // "Alpha" has five letters and needs six places with its terminator, so a capacity of 5 is one
    // too small and the call must fail rather than cut the name short.
    DWORD length = 5;
    EXPECT_EQ(RegEnumKeyExW(parent.get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    // Six places are just enough. The length going in counts the terminator and the one coming out
    // does not, hence 6 in and 5 out.
    length = 6;
    OLECHAR longer[6];
    EXPECT_EQ(RegEnumKeyExW(parent.get(), 0, longer, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(WString(longer), OLESTR("Alpha"));
}

// ---- values -----------------------------------------------------------------

TEST_F(RegistryTest, StringQueriesFollowTheByteCountRules)
{
    Key key;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, OLESTR("Values"), key), ERROR_SUCCESS);
    ASSERT_EQ(SetString(key.get(), OLESTR("Text"), OLESTR("abc")), ERROR_SUCCESS);
    // Sizes in value queries count bytes, not characters: four characters of two bytes give 8.
    const DWORD needed = 4 * sizeof(OLECHAR);  // with the terminator

    // Size only.
    DWORD type = 0;
    // With no data pointer the call succeeds whatever the size going in, and reports the size a
    // caller should allocate.
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(key.get(), OLESTR("Text"), nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(size, needed);

    struct Case {
        DWORD buffer;
        LONG result;
    };
    // The sizes tried are 0, 7, 8 and 18 bytes, so the boundary is tested on both sides: one byte
    // short fails and an exact fit succeeds.
    for (const Case& c : {Case{0, ERROR_MORE_DATA}, Case{needed - 1, ERROR_MORE_DATA}, Case{needed, ERROR_SUCCESS},
                          Case{needed + 10, ERROR_SUCCESS}}) {
        SCOPED_TRACE(c.buffer);
        // The real buffer always has 18 bytes, so the declared size alone decides the result. The
        // filler is not zero, so a terminator that was never written cannot look as if it had
        // been.
        std::vector<BYTE> data(needed + 10, 0xEE);
        size = c.buffer;
        EXPECT_EQ(RegQueryValueExW(key.get(), OLESTR("Text"), nullptr, nullptr, data.data(), &size), c.result);
        // The needed size is reported on failure too, and a larger buffer is told the 8 bytes
        // used, not its own 18.
        EXPECT_EQ(size, needed);
        if (c.result == ERROR_SUCCESS) {
            EXPECT_EQ(std::memcmp(data.data(), OLESTR("abc"), needed), 0);
        }
    }
    EXPECT_EQ(RegQueryValueExW(key.get(), OLESTR("Missing"), nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    // A buffer without a size is refused, as the call could not know how much it may write. The
    // address of type only serves as a pointer that is not null.
    EXPECT_EQ(RegQueryValueExW(key.get(), OLESTR("Text"), nullptr, nullptr, reinterpret_cast<BYTE*>(&type), nullptr),
              ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryTest, StringsAreStoredWithExactlyOneTerminator)
{
    Key key;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, OLESTR("Values"), key), ERROR_SUCCESS);
    struct Case {
        const char* name;
        const OLECHAR* data;
        DWORD bytes;
    };
    // Each row must end up as "abc" with one terminator, 8 bytes. Six bytes are three characters
    // and gain a terminator; the seventh byte is half a character and is dropped; sixteen bytes
    // hold "abc", a zero, "def" and a zero, and are cut at the first zero. This cut belongs to
    // writing through the API: a zero in text that comes from the file is kept, as a later test
    // checks.
    const Case cases[] = {
        {"without terminator", OLESTR("abc"), 6},
        {"odd byte count", OLESTR("abc"), 7},
        {"text after a zero", OLESTR("abc\0def"), 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(RegSetValueExW(key.get(), OLESTR("Text"), 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(c.data),
                                 c.bytes),
                  ERROR_SUCCESS);
        DWORD type = 0;
        DWORD size = 0;
        ASSERT_EQ(RegQueryValueExW(key.get(), OLESTR("Text"), nullptr, &type, nullptr, &size), ERROR_SUCCESS);
        EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
        EXPECT_EQ(size, 4 * sizeof(OLECHAR));
        EXPECT_EQ(GetString(key.get(), nullptr, OLESTR("Text")), WString(OLESTR("abc")));
    }
}

TEST_F(RegistryTest, TheDefaultValueHasTheEmptyName)
{
    Key key;
    ASSERT_EQ(Create(HKEY_CLASSES_ROOT, OLESTR("Korvanix.Korvanix"), key), ERROR_SUCCESS);
    DWORD size = 0;
    // Not set yet.
    EXPECT_EQ(RegQueryValueExW(key.get(), nullptr, nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
    // A null name and an empty name mean the same value. It is written through one and read
    // through the other, in both directions, and then deleted through null and looked up through
    // the empty name.
    ASSERT_EQ(SetString(key.get(), nullptr, OLESTR("Korvanix Class")), ERROR_SUCCESS);
    EXPECT_EQ(GetString(key.get(), nullptr, OLESTR("")), WString(OLESTR("Korvanix Class")));
    ASSERT_EQ(SetString(key.get(), OLESTR(""), OLESTR("Renamed")), ERROR_SUCCESS);
    EXPECT_EQ(GetString(HKEY_CLASSES_ROOT, OLESTR("Korvanix.Korvanix"), nullptr), WString(OLESTR("Renamed")));
    EXPECT_EQ(RegDeleteValueW(key.get(), nullptr), ERROR_SUCCESS);
    EXPECT_EQ(RegQueryValueExW(key.get(), OLESTR(""), nullptr, nullptr, nullptr, &size), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, DwordValues)
{
    Key key;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, OLESTR("Values"), key), ERROR_SUCCESS);
    // The top bit is set, so a value that went through a signed number on its way to the file and
    // back would show up.
    ASSERT_EQ(SetDword(key.get(), OLESTR("Count"), 0xDEADBEEF), ERROR_SUCCESS);
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof(value);
    ASSERT_EQ(RegQueryValueExW(key.get(), OLESTR("Count"), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(size, sizeof(DWORD));
    EXPECT_EQ(value, 0xDEADBEEFu);
    // A DWORD is four bytes, no more, no less.
    const BYTE bytes[8] = {};
    // The byte count must match the type exactly; two bytes are not widened and eight are not cut.
    EXPECT_EQ(RegSetValueExW(key.get(), OLESTR("Count"), 0, REG_DWORD, bytes, 2), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegSetValueExW(key.get(), OLESTR("Count"), 0, REG_DWORD, bytes, 8), ERROR_INVALID_PARAMETER);
    // Not a string.
    WString text;
    // QueryString does not turn a number into text; a value of another type is an error of its
    // own, distinct from a missing value.
    EXPECT_EQ(kvx::registry::QueryString(key.get(), nullptr, OLESTR("Count"), &text), ERROR_UNSUPPORTED_TYPE);
}

TEST_F(RegistryTest, DeletingValues)
{
    Key key;
    ASSERT_EQ(Create(HKEY_CURRENT_USER, OLESTR("Values"), key), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(key.get(), OLESTR("Gone"), 1), ERROR_SUCCESS);
    // The name is matched without regard to case, so the second call, with the original spelling,
    // finds nothing left.
    EXPECT_EQ(RegDeleteValueW(key.get(), OLESTR("GONE")), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueW(key.get(), OLESTR("Gone")), ERROR_FILE_NOT_FOUND);
}

// ---- deletion ---------------------------------------------------------------

TEST_F(RegistryTest, AKeyWithSubkeysIsNotDeleted)
{
    {
        // The inner scope closes the handle before the deletions start, so the results below
        // depend on the tree alone and not on an open handle.
        Key leaf;
        ASSERT_EQ(Create(HKEY_CLASSES_ROOT, OLESTR("AppID\\Korvanix.dll"), leaf), ERROR_SUCCESS);
        ASSERT_EQ(SetString(leaf.get(), OLESTR("AppID"), OLESTR("{X}")), ERROR_SUCCESS);
    }
    // Only subkeys block a deletion. The leaf below goes although it holds a value, and once it is
    // gone the same call on the parent succeeds.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, OLESTR("AppID")), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, OLESTR("appid\\KORVANIX.DLL")), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, OLESTR("AppID\\Korvanix.dll")), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, OLESTR("AppID")), ERROR_SUCCESS);
    EXPECT_TRUE(SubkeyNames(HKEY_CLASSES_ROOT).empty());
    // The predefined keys themselves stay.
    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, OLESTR("")), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteKeyW(HKEY_CLASSES_ROOT, nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryTest, DeleteTreeRemovesEverythingBelow)
{
    Key deep;
    // This handle stays open on purpose while its key is deleted through another path.
    ASSERT_EQ(Create(HKEY_CLASSES_ROOT, OLESTR("CLSID\\{A}\\InprocServer32"), deep), ERROR_SUCCESS);
    ASSERT_EQ(SetString(deep.get(), OLESTR("ThreadingModel"), OLESTR("Both")), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteTreeW(HKEY_CLASSES_ROOT, OLESTR("CLSID\\{A}")), ERROR_SUCCESS);
    Key clsid;
    // Only {A} and what lies below it are removed; the parent that the path passes through
    // remains, now empty.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, OLESTR("CLSID"), 0, KEY_READ, clsid.Out()), ERROR_SUCCESS);
    EXPECT_TRUE(SubkeyNames(clsid.get()).empty());
    // A handle to a key deleted behind it.
    DWORD size = 0;
    // Reads, writes and creating a child all report the deleted key rather than a missing value,
    // and the write does not bring the key back. The handle itself must still close with success,
    // because the destructor of Key checks that.
    EXPECT_EQ(RegQueryValueExW(deep.get(), OLESTR("ThreadingModel"), nullptr, nullptr, nullptr, &size),
              ERROR_KEY_DELETED);
    EXPECT_EQ(SetString(deep.get(), OLESTR("ThreadingModel"), OLESTR("Both")), ERROR_KEY_DELETED);
    Key child;
    EXPECT_EQ(Create(deep.get(), OLESTR("Child"), child), ERROR_KEY_DELETED);
}

// ---- handles and access -----------------------------------------------------

TEST_F(RegistryTest, HandlesAreCheckedAndClosedOnce)
{
    // A raw handle is used because the test closes it twice itself; Key would add a third close
    // that fails.
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, OLESTR("Handles"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // The variable still holds the old handle value, so this checks that a closed handle is
    // recognised and refused. The query below checks the same for reads.
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(key, nullptr, nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(nullptr), ERROR_INVALID_HANDLE);
    // Predefined keys are accepted by a close. The tests after this one go on using them.
    EXPECT_EQ(RegCloseKey(HKEY_LOCAL_MACHINE), ERROR_SUCCESS);
    // The address of a local variable is a readable pointer that was never given out as a handle,
    // so it must be recognised as foreign rather than used.
    int notAKey = 0;
    EXPECT_EQ(RegDeleteValueW(reinterpret_cast<HKEY>(&notAKey), OLESTR("x")), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, OLESTR("Handles"), 0, KEY_READ, nullptr), ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryTest, AccessFollowsTheRightsTheHandleWasOpenedWith)
{
    {
        Key create;
        ASSERT_EQ(Create(HKEY_CURRENT_USER, OLESTR("Rights"), create), ERROR_SUCCESS);
        ASSERT_EQ(SetDword(create.get(), OLESTR("Value"), 1), ERROR_SUCCESS);
    }
    Key readOnly;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, OLESTR("Rights"), 0, KEY_READ, readOnly.Out()), ERROR_SUCCESS);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueExW(readOnly.get(), OLESTR("Value"), nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
    // Rights belong to the handle, not to the key: the key was made with full access, yet this
    // handle cannot change it.
    EXPECT_EQ(SetDword(readOnly.get(), OLESTR("Value"), 2), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValueW(readOnly.get(), OLESTR("Value")), ERROR_ACCESS_DENIED);
    Key child;
    EXPECT_EQ(Create(readOnly.get(), OLESTR("Child"), child), ERROR_ACCESS_DENIED);

    Key writeOnly;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, OLESTR("Rights"), 0, KEY_WRITE, writeOnly.Out()), ERROR_SUCCESS);
    // Write access does not include read access, neither for values nor for listing subkeys.
    EXPECT_EQ(RegQueryValueExW(writeOnly.get(), OLESTR("Value"), nullptr, nullptr, nullptr, &size),
              ERROR_ACCESS_DENIED);
    OLECHAR name[16];
    DWORD length = 16;
    EXPECT_EQ(RegEnumKeyExW(writeOnly.get(), 0, name, &length, nullptr, nullptr, nullptr, nullptr),
              ERROR_ACCESS_DENIED);
    EXPECT_EQ(SetDword(writeOnly.get(), OLESTR("Value"), 2), ERROR_SUCCESS);
    // The same Key is filled a second time. That is possible because the attempt through the
    // read-only handle failed and left it empty.
    EXPECT_EQ(Create(writeOnly.get(), OLESTR("Child"), child), ERROR_SUCCESS);
}

// ---- the file ---------------------------------------------------------------

TEST_F(RegistryTest, AnyTextRoundTripsThroughTheFile)
{
    // The texts are picked to clash with the file's format, in which tabs part the fields, line
    // ends part the records and a backslash starts an escape. Surrogates without a partner have no
    // valid UTF-8 form, so they need a form of their own in the file to survive.
    const WString texts[] = {
        WString(OLESTR("plain")),
        WString(OLESTR("back\\slash \\n not a newline")),
        WString(OLESTR("line\nbreak\r\nand\ttab")),
        WString(OLESTR("K\tlooks like a record\nV\tx\t1\ty")),
        WString(OLESTR("\u00e9\u4e2d\U0001F600 non-ASCII")),
        WString(OLESTR("lone \xD800 high and \xDC00 low surrogates, reversed \xDC00\xD800")),
        WString(OLESTR("control \x01\x1F\x7F")),
        WString(OLESTR("  spaces kept  ")),
        WString(OLESTR("")),
    };
    {
        Key key;
        ASSERT_EQ(Create(HKEY_CURRENT_USER, OLESTR("Key\twith\ntab and newline \xD83D"), key), ERROR_SUCCESS);
        for (size_t i = 0; i < std::size(texts); ++i) {
            // Each text is used both in the name and as the value, so both are tested. The prefix
            // keeps the name of the last, empty text from being the default value's name.
            const WString name = OLESTR("name ") + texts[i];
            ASSERT_EQ(SetString(key.get(), name.c_str(), texts[i]), ERROR_SUCCESS);
        }
        const BYTE binary[] = {0x00, 0xFF, 0x10, 0x0A};
        ASSERT_EQ(RegSetValueExW(key.get(), OLESTR("binary"), 0, REG_BINARY, binary, sizeof(binary)), ERROR_SUCCESS);
    }
    // A fresh read of the file.
    kvx::registry::UseFile(File() + ".other");
    kvx::registry::UseFile(File());
    Key key;
    // The letters differ in case from the name that was created, so matching without case must
    // also work on names read back from the file.
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, OLESTR("key\tWITH\ntab and newline \xD83D"), 0, KEY_READ, key.Out()),
              ERROR_SUCCESS);
    for (size_t i = 0; i < std::size(texts); ++i) {
        const WString name = OLESTR("name ") + texts[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(GetString(key.get(), nullptr, name.c_str()), texts[i]);
    }
    // The buffer is larger than the value, so the size of 4 has to come from what was stored. That
    // check is fatal because the lines after it index into the bytes.
    BYTE binary[8] = {};
    DWORD type = 0;
    DWORD size = sizeof(binary);
    ASSERT_EQ(RegQueryValueExW(key.get(), OLESTR("binary"), nullptr, &type, binary, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    ASSERT_EQ(size, 4u);
    EXPECT_EQ(binary[1], 0xFF);
    EXPECT_EQ(binary[3], 0x0A);
}

TEST_F(RegistryTest, EachFileIsItsOwnRegistry)
{
    {
        Key key;
        ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, OLESTR("SOFTWARE\\IVI"), key), ERROR_SUCCESS);
        ASSERT_EQ(SetString(key.get(), OLESTR("IviStandardRootDir"), OLESTR("/opt/ivi")), ERROR_SUCCESS);
    }
    kvx::registry::UseFile(File() + ".other");
    EXPECT_EQ(GetString(HKEY_LOCAL_MACHINE, OLESTR("SOFTWARE\\IVI"), OLESTR("IviStandardRootDir")), std::nullopt);
    kvx::registry::UseFile(File());
    EXPECT_EQ(kvx::registry::FilePath(), File());
    EXPECT_EQ(GetString(HKEY_LOCAL_MACHINE, OLESTR("SOFTWARE\\IVI"), OLESTR("IviStandardRootDir")),
              WString(OLESTR("/opt/ivi")));
    // Reset empties the current file's registry, where UseFile only changes which one is looked
    // at.
    EXPECT_EQ(kvx::registry::Reset(), ERROR_SUCCESS);
    EXPECT_EQ(GetString(HKEY_LOCAL_MACHINE, OLESTR("SOFTWARE\\IVI"), OLESTR("IviStandardRootDir")), std::nullopt);
}

TEST_F(RegistryTest, AForeignFileIsNeitherReadNorOverwritten)
{
    const std::string foreign = "<registry>not ours</registry>\n";
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // first query reads it.
    std::ofstream(File()) << foreign;
    DWORD size = 0;
    // An unusable file has its own code, so a caller can tell it from a missing value. The write
    // is refused with the same code, which is what keeps the foreign text intact.
    EXPECT_EQ(RegQueryValueExW(HKEY_CURRENT_USER, OLESTR("x"), nullptr, nullptr, nullptr, &size), ERROR_BADDB);
    EXPECT_EQ(SetDword(HKEY_CURRENT_USER, OLESTR("x"), 1), ERROR_BADDB);
    std::ifstream in(File());
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), foreign);
    // Reset takes the file over.
    EXPECT_EQ(kvx::registry::Reset(), ERROR_SUCCESS);
    EXPECT_EQ(SetDword(HKEY_CURRENT_USER, OLESTR("x"), 1), ERROR_SUCCESS);
}

std::string ReadFile(const std::string& path)
{
    // Binary mode keeps the line ends as they are, since callers compare the exact bytes.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST_F(RegistryTest, AFileWithCrLfLineEndingsIsRead)
{
    // The first line marks the format. A K line names a key by its parts, starting with the
    // predefined key, and the V lines after it belong to that key, with name, type number and
    // data. The double backslash in the source is a single one in the file, so the text holds an
    // escaped tab.
    std::ofstream(File(), std::ios::binary) << "korvanix-registry 1\r\n"
                                               "K\tHKEY_CURRENT_USER\r\n"
                                               "K\tHKEY_CURRENT_USER\tSoftware\r\n"
                                               "V\tText\t1\tone\\ttwo\r\n"
                                               "V\tNumber\t4\t42\r\n";
    EXPECT_EQ(GetString(HKEY_CURRENT_USER, OLESTR("Software"), OLESTR("Text")), WString(OLESTR("one\ttwo")));
    Key key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, OLESTR("Software"), 0, KEY_ALL_ACCESS, key.Out()), ERROR_SUCCESS);
    DWORD number = 0;
    DWORD size = sizeof(number);
    EXPECT_EQ(RegQueryValueExW(key.get(), OLESTR("Number"), nullptr, nullptr, reinterpret_cast<BYTE*>(&number), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(number, 42u);
    // Written back with the values it had.
    EXPECT_EQ(SetDword(key.get(), OLESTR("Other"), 7), ERROR_SUCCESS);
    // A write puts out the whole file in one fixed form: plain line feeds, the predefined keys
    // even when they are empty, and values in order of name, so Number and Other come before Text
    // although Text came first in the input.
    EXPECT_EQ(ReadFile(File()),
              "korvanix-registry 1\nK\tHKEY_CLASSES_ROOT\nK\tHKEY_CURRENT_USER\nK\tHKEY_CURRENT_USER\tSoftware\n"
              "V\tNumber\t4\t42\nV\tOther\t4\t7\nV\tText\t1\tone\\ttwo\nK\tHKEY_LOCAL_MACHINE\nK\tHKEY_USERS\n");
}

// A line the stand-in cannot read: reading skips it, and nothing is written
// to the file (writing it back would drop what the line holds); the problem
// names the file and the line.
TEST_F(RegistryTest, ALineThatCannotBeReadStopsEveryWriteAndIsNamed)
{
    struct Row {
        const char* label;
        const char* line;  // line 4 of the file
        const char* why;
    };
    // Each row breaks one rule of the format. 4294967296 is one above the largest DWORD, "abc" has
    // three hex digits and so no whole number of bytes, and the line with a missing field has
    // three of its four.
    const Row rows[] = {
        {"UnknownEscapeInAValue", "V\tEscaped\t1\tC:\\q\\x", "a text with an unknown escape"},
        {"UnknownEscapeInAKey", "K\tHKEY_CURRENT_USER\tSoftware\tA\\qB", "a text with an unknown escape"},
        {"DwordNotANumber", "V\tCount\t4\ttwelve", "a DWORD that is not a number"},
        {"DwordTooLarge", "V\tCount\t4\t4294967296", "a DWORD that is not a number"},
        {"OddHexDigits", "V\tBytes\t3\tabc", "binary data that is not pairs of hex digits"},
        {"MissingField", "V\tText\t1", "a value line without its four fields"},
        {"UnknownRoot", "K\tHKEY_SOMEWHERE\tSoftware", "a key under no predefined key"},
        {"NeitherKeyNorValue", "X\tsomething", "a line that is neither a key nor a value"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const std::string text = std::string(
                                     "korvanix-registry 1\nK\tHKEY_CURRENT_USER\tSoftware\n"
                                     "V\tKept\t1\tyes\n") +
                                 row.line + "\nV\tAfter\t1\tvalue\n";
        // The file is replaced behind the module's back in each round, so the read below has to
        // notice the change. Data left from the previous row would lead to the wrong reason in the
        // message.
        std::ofstream(File(), std::ios::binary) << text;
        EXPECT_EQ(GetString(HKEY_CURRENT_USER, OLESTR("Software"), OLESTR("Kept")), WString(OLESTR("yes")));
        EXPECT_EQ(kvx::registry::SetString(HKEY_CURRENT_USER, OLESTR("Software"), OLESTR("New"), OLESTR("x")),
                  ERROR_BADDB);
        // FileProblem speaks of the call just before it, so it is read directly after the failed
        // write.
        EXPECT_EQ(kvx::registry::FileProblem(),
                  "the registry file " + File() + " cannot be written: its line 4 cannot be read (" + row.why + ")");
        EXPECT_EQ(kvx::registry::DeleteTree(HKEY_CURRENT_USER, OLESTR("Software")), ERROR_BADDB);
        EXPECT_EQ(ReadFile(File()), text);
        // The refused value must not linger in memory either, where a read would find it although
        // the file never got it.
        EXPECT_EQ(GetString(HKEY_CURRENT_USER, OLESTR("Software"), OLESTR("New")), std::nullopt);
    }
    // Once the line is mended, writes go on.
    std::ofstream(File(), std::ios::binary) << "korvanix-registry 1\nK\tHKEY_CURRENT_USER\tSoftware\n";
    EXPECT_EQ(kvx::registry::SetString(HKEY_CURRENT_USER, OLESTR("Software"), OLESTR("New"), OLESTR("x")),
              ERROR_SUCCESS);
}

// A zero inside a value's text, which a file may hold raw or as \u0000, is
// kept whole: reads give the whole text, and a later write of the file keeps
// it (as \u0000).
TEST_F(RegistryTest, AZeroInsideAValuesTextIsKeptByTheNextWrite)
{
    // The raw zero is added as a string of length one, because a zero inside a literal would end
    // the text there when it becomes a std::string. The second value carries the escaped form and
    // another string type.
    const std::string text = std::string("korvanix-registry 1\nK\tHKEY_CURRENT_USER\tSoftware\n") +
                             "V\tRaw\t1\tbefore" + std::string(1, '\0') + "after\n" + "V\tEscaped\t2\tone\\u0000two\n";
    std::ofstream(File(), std::ios::binary) << text;
    // Queries the bytes directly so that the stored size is checked as well as the text. A fatal
    // assertion in here leaves only this lambda, and the test goes on with the next call.
    const auto expectWhole = [](const OLECHAR* name, kvx::WStringView whole) {
        SCOPED_TRACE(kvx::ToNarrow(kvx::OleView(name)));
        Key key;
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, OLESTR("Software"), 0, KEY_READ, key.Out()), ERROR_SUCCESS);
        std::vector<BYTE> data(64, 0xEE);
        DWORD size = static_cast<DWORD>(data.size());
        ASSERT_EQ(RegQueryValueExW(key.get(), name, nullptr, nullptr, data.data(), &size), ERROR_SUCCESS);
        // One terminator is counted after the whole text: (12 + 1) * 2 = 26 bytes for the first
        // value and (7 + 1) * 2 = 16 for the second, both within the 64 of the buffer.
        ASSERT_EQ(size, (whole.size() + 1) * sizeof(OLECHAR));
        EXPECT_EQ(std::memcmp(data.data(), whole.data(), whole.size() * sizeof(OLECHAR)), 0);
    };
    // The length is given because the constructor would otherwise stop at the inner zero: six
    // letters, the zero and five letters make 12.
    const WString raw(OLESTR("before\0after"), 12);
    const WString escaped(OLESTR("one\0two"), 7);
    expectWhole(OLESTR("Raw"), raw);
    expectWhole(OLESTR("Escaped"), escaped);

    // Another value written: the file keeps both texts whole.
    ASSERT_EQ(SetDword(HKEY_CURRENT_USER, OLESTR("x"), 1), ERROR_SUCCESS);
    const std::string written = ReadFile(File());
    // A zero that was raw in the input is written as an escape, so both values have the same form
    // from now on. Each keeps its type number.
    EXPECT_NE(written.find("V\tRaw\t1\tbefore\\u0000after\n"), std::string::npos) << written;
    EXPECT_NE(written.find("V\tEscaped\t2\tone\\u0000two\n"), std::string::npos) << written;
    // Going to another file and back makes the checks below read the form just written, not the
    // text the test wrote by hand.
    kvx::registry::UseFile(File() + ".other");
    kvx::registry::UseFile(File());
    expectWhole(OLESTR("Raw"), raw);
    expectWhole(OLESTR("Escaped"), escaped);
}

// KORVANIX_REGISTRY may name a symbolic link (or a chain of them, absolute or
// relative, to a file that need not exist yet): writes go to the file at the
// end of the chain, atomically as to any file, and every link stays a link.
struct LinkedFile {
    const char* name;
    bool relative;    // the links name their targets relative to their folder
    int links;        // 1: link -> file; 2: link -> link -> file
    bool fileExists;  // the file holds a registry before the first write
};
// gtest finds this by overload lookup and uses it to print a row by its name; without it a failure
// would show the row's raw bytes.
void PrintTo(const LinkedFile& row, std::ostream* os) { *os << row.name; }

class RegistryLinkTest : public RegistryTest, public ::testing::WithParamInterface<LinkedFile> {};

TEST_P(RegistryLinkTest, WritesGoToTheTargetAndKeepTheLink)
{
    const LinkedFile& row = GetParam();
    namespace fs = std::filesystem;
    const fs::path folder = Folder() / "linked";
    fs::create_directories(folder / "real");
    const fs::path target = folder / "real" / "registry.txt";
    if (row.fileExists) {
        std::ofstream(target, std::ios::binary) << "korvanix-registry 1\nK\tHKEY_CURRENT_USER\tSoftware\n"
                                                   "V\tOld\t1\tkept\n";
    }
    const fs::path first = folder / "first.txt";
    // A relative target is resolved from the folder that holds the link, not from the working
    // directory. Code that opened "real/registry.txt" as it stands would look in the wrong place.
    fs::create_symlink(row.relative ? fs::path("real/registry.txt") : target, first);
    // The path handed to UseFile. With one link it is the same as first, so the two link checks
    // below look at one link; with two it is the outer end of the chain.
    fs::path named = first;
    if (row.links == 2) {
        named = folder / "second.txt";
        fs::create_symlink(row.relative ? fs::path("first.txt") : first, named);
    }
    kvx::registry::UseFile(named.string());

    ASSERT_EQ(kvx::registry::SetString(HKEY_CURRENT_USER, OLESTR("Software"), OLESTR("New"), OLESTR("x")),
              ERROR_SUCCESS);
    // The second write goes through whatever the first one left. Had the first replaced a link
    // with a plain file, the values would end up there and not in the target.
    ASSERT_EQ(kvx::registry::SetString(HKEY_CURRENT_USER, OLESTR("Software"), OLESTR("Newer"), OLESTR("y")),
              ERROR_SUCCESS);
    EXPECT_TRUE(fs::is_symlink(first));
    EXPECT_TRUE(fs::is_symlink(named));
    // symlink_status does not follow links, so this shows that the target is itself a file and was
    // not turned into a link.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
    // Nothing else was left beside the links or the file (the lock of the
    // file aside).
    std::vector<std::string> entries;
    // Walking the folder and its subfolders would bring up a temporary file left by a write,
    // whether beside a link or beside the target. The list is sorted because a directory iterator
    // promises no order.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder)) {
        entries.push_back(entry.path().lexically_relative(folder).generic_string());
    }
    std::sort(entries.begin(), entries.end());
    // The lock lies beside the real file, not beside the link, so writers that come in through
    // different links meet at the same lock.
    std::vector<std::string> expected = {"first.txt", "real", "real/registry.txt", "real/registry.txt.lock"};
    // Appending keeps the list sorted, as "second.txt" comes after the "real" entries.
    if (row.links == 2) {
        expected.push_back("second.txt");
    }
    EXPECT_EQ(entries, expected);

    // The file itself holds what was written, and what it held before.
    kvx::registry::UseFile(target.string());
    EXPECT_EQ(GetString(HKEY_CURRENT_USER, OLESTR("Software"), OLESTR("New")), WString(OLESTR("x")));
    EXPECT_EQ(GetString(HKEY_CURRENT_USER, OLESTR("Software"), OLESTR("Newer")), WString(OLESTR("y")));
    EXPECT_EQ(GetString(HKEY_CURRENT_USER, OLESTR("Software"), OLESTR("Old")),
              row.fileExists ? std::optional<WString>(OLESTR("kept")) : std::nullopt);
    kvx::registry::UseFile(File());
}

INSTANTIATE_TEST_SUITE_P(Links, RegistryLinkTest,
                         ::testing::Values(LinkedFile{"Absolute", false, 1, true},
                                           LinkedFile{"Relative", true, 1, true}, LinkedFile{"Chain", true, 2, true},
                                           LinkedFile{"ToAFileNotMadeYet", false, 1, false}),
                         [](const ::testing::TestParamInfo<LinkedFile>& info) { return std::string(info.param.name); });

// A link that leads back to itself cannot be written; the problem says why.
TEST_F(RegistryTest, ALoopOfLinksIsNotWritten)
{
    const std::filesystem::path loop = Folder() / "loop.txt";
    // The target is relative to the link's own folder, so the link points to itself and following
    // it never ends.
    std::filesystem::create_symlink("loop.txt", loop);
    kvx::registry::UseFile(loop.string());
    std::thread([&] {
        // Only failure is required here, not a certain code; the cause is checked through the text
        // of the problem.
        EXPECT_NE(SetDword(HKEY_CURRENT_USER, OLESTR("x"), 1), ERROR_SUCCESS);
        EXPECT_EQ(kvx::registry::FileProblem(),
                  "the registry file " + loop.string() + " cannot be written: Too many levels of symbolic links");
    }).join();
    EXPECT_TRUE(std::filesystem::is_symlink(loop));
    kvx::registry::UseFile(File());
}

// Write permission is judged by the file's permission bits as well, so that a
// file made read-only stays so for root too.
TEST_F(RegistryTest, AReadOnlyFileIsNotReplacedAndAnyOtherKeepsItsPermissions)
{
    ASSERT_EQ(SetDword(HKEY_CURRENT_USER, OLESTR("x"), 1), ERROR_SUCCESS);
    // Writing replaces the file, so its mode has to be carried over. 0600 is set by hand so that a
    // file made anew with ordinary permissions would be noticed.
    ASSERT_EQ(::chmod(File().c_str(), 0600), 0);
    ASSERT_EQ(SetDword(HKEY_CURRENT_USER, OLESTR("x"), 2), ERROR_SUCCESS);
    struct stat status {};
    ASSERT_EQ(::stat(File().c_str(), &status), 0);
    // The mask drops the file type, which st_mode holds in the same number as the permissions.
    EXPECT_EQ(status.st_mode & 07777, 0600u);

    ASSERT_EQ(::chmod(File().c_str(), 0444), 0);
    const std::string before = ReadFile(File());
    // On a thread of its own, so that its first failure is this one.
    std::thread([&] {
        EXPECT_EQ(kvx::registry::SetString(HKEY_CURRENT_USER, OLESTR("Software\\Vendor"), OLESTR("Value"), OLESTR("v")),
                  ERROR_ACCESS_DENIED);
        const std::string problem = "the registry file " + File() + " cannot be written: Permission denied";
        EXPECT_EQ(kvx::registry::FileProblem(), problem);
        // The value is missing, but the file can be read, so this call clears FileProblem. The
        // check after it shows that FirstFileFailure still keeps the earlier failure, together
        // with the key that was being written.
        EXPECT_EQ(GetString(HKEY_CURRENT_USER, OLESTR("Software"), OLESTR("Value")), std::nullopt);
        EXPECT_EQ(kvx::registry::FileProblem(), "");
        EXPECT_EQ(kvx::registry::FirstFileFailure(), problem + ", writing the key HKEY_CURRENT_USER\\Software\\Vendor");
    }).join();
    // The same refusal on the main thread, this time for a value directly under a predefined key.
    EXPECT_EQ(SetDword(HKEY_CURRENT_USER, OLESTR("x"), 3), ERROR_ACCESS_DENIED);
    EXPECT_EQ(ReadFile(File()), before);
    ASSERT_EQ(::stat(File().c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0444u);
    // Makes the file writable again before the fixture is done with it.
    ASSERT_EQ(::chmod(File().c_str(), 0644), 0);
}

TEST_F(RegistryTest, TheFileComesFromTheEnvironment)
{
    const char* savedVariable = std::getenv("KORVANIX_REGISTRY");
    // Copied at once, because the pointer from getenv may no longer hold once setenv changes the
    // variable.
    const std::optional<std::string> saved = savedVariable ? std::optional<std::string>(savedVariable) : std::nullopt;
    const char* savedHomeVariable = std::getenv("HOME");
    const std::optional<std::string> savedHome = savedHomeVariable ? std::optional<std::string>(savedHomeVariable)
                                                                   : std::nullopt;

    // Neither the folder nor the file exists yet, so the write below has to make both.
    const std::string configured = (Folder() / "configured" / "reg.txt").string();
    ::setenv("KORVANIX_REGISTRY", configured.c_str(), 1);
    kvx::registry::UseFile("");  // back to the default
    EXPECT_EQ(kvx::registry::FilePath(), configured);
    EXPECT_EQ(SetDword(HKEY_CURRENT_USER, OLESTR("Here"), 1), ERROR_SUCCESS);  // creates the folder
    EXPECT_TRUE(std::filesystem::exists(configured));

    ::unsetenv("KORVANIX_REGISTRY");
    ::setenv("HOME", Folder().c_str(), 1);
    // The variables are looked up anew after this call, so it has to come after both changes. With
    // no variable set, the path is built from HOME.
    kvx::registry::UseFile("");
    EXPECT_EQ(kvx::registry::FilePath(), (Folder() / ".korvanix" / "registry.txt").string());

    // No else branch is needed, as the variable is already unset at this point. HOME was set
    // above, so it needs one.
    if (saved) {
        ::setenv("KORVANIX_REGISTRY", saved->c_str(), 1);
    }
    if (savedHome) {
        ::setenv("HOME", savedHome->c_str(), 1);
    } else {
        ::unsetenv("HOME");
    }
    kvx::registry::UseFile(File());
}

// Sets or unsets an environment variable for one scope.
class ScopedVariable {
public:
    // A null value unsets the variable. The old value is copied before the change, and its absence
    // is remembered as an empty optional, so that the destructor can tell a variable that was
    // unset from one that was set to nothing.
    ScopedVariable(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedVariable()
    {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        } else {
            ::unsetenv(name_);
        }
    }
    // Two copies would both restore the old value, the later one undoing changes made in between.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    // Only the pointer is kept, so the name has to outlive the object; the string literals passed
    // in this file do.
    const char* name_;
    std::optional<std::string> old_;
};

// A registry file that cannot serve: how it is chosen ({dir} is the test's
// folder), what is there, and why a read and a write fail.
enum class Chosen { Variable, Home, Program };

struct BadFileRow {
    const char* name;
    Chosen chosen;
    const char* path;
    const char* content;       // null: a folder at the path; "": nothing there
    const char* readProblem;   // "" when a read succeeds
    const char* writeProblem;  // a prefix
};

void PrintTo(const BadFileRow& row, std::ostream* out) { *out << row.name; }

// In the last row {dir}/file is a plain file, so nothing can exist below it. A read then counts as
// an empty registry and gives no problem, while a write fails. Its text ends after "cannot be
// written: " because the reason that follows is not fixed here.
const BadFileRow kBadFileRows[] = {
    {"DirectoryByVariable", Chosen::Variable, "{dir}/reg", nullptr,
     "the registry file {dir}/reg named by KORVANIX_REGISTRY is a directory",
     "the registry file {dir}/reg named by KORVANIX_REGISTRY is a directory"},
    {"DirectoryAtHome", Chosen::Home, "{dir}/.korvanix/registry.txt", nullptr,
     "the registry file {dir}/.korvanix/registry.txt (the default, as KORVANIX_REGISTRY is not set) is a directory",
     "the registry file {dir}/.korvanix/registry.txt (the default, as KORVANIX_REGISTRY is not set) is a directory"},
    {"ForeignFile", Chosen::Program, "{dir}/reg", "<registry>not ours</registry>\n",
     "the registry file {dir}/reg is not a registry file", "the registry file {dir}/reg is not a registry file"},
    {"FolderIsAFile", Chosen::Variable, "{dir}/file/reg", "", "",
     "the registry file {dir}/file/reg named by KORVANIX_REGISTRY cannot be written: "},
};

class BadFileTest : public RegistryTest, public ::testing::WithParamInterface<BadFileRow> {
protected:
    std::string Fill(std::string text) const
    {
        const std::string dir = Folder().string();
        // The search goes on behind the inserted folder, so the inserted text is not searched
        // again and the loop ends. The 5 below is the length of "{dir}".
        for (auto at = text.find("{dir}"); at != std::string::npos; at = text.find("{dir}", at + dir.size())) {
            text.replace(at, 5, dir);
        }
        return text;
    }
};

TEST_P(BadFileTest, TheProblemNamesTheFileAndWhatChoseIt)
{
    const BadFileRow& row = GetParam();
    const std::string path = Fill(row.path);
    // A null content makes a folder at the path, a text makes a file there, and an empty text
    // leaves the path alone. For the home row this makes a folder named registry.txt at the
    // default path.
    if (!row.content) {
        std::filesystem::create_directories(path);
    } else if (*row.content) {
        std::ofstream(path) << row.content;
    }
    std::ofstream(Folder() / "file") << "";
    // Both variables must be set before UseFile is called with an empty path, which goes back to
    // the environment. Only the Variable rows set this one; the others unset it, so a value from
    // outside cannot decide the path.
    ScopedVariable variable("KORVANIX_REGISTRY", row.chosen == Chosen::Variable ? path.c_str() : nullptr);
    ScopedVariable home("HOME", Folder().c_str());
    kvx::registry::UseFile(row.chosen == Chosen::Program ? path : "");

    // The value is missing in each row, whether or not the file can be read, so only FileProblem
    // tells the cases apart.
    EXPECT_EQ(GetString(HKEY_CURRENT_USER, OLESTR("Software"), OLESTR("Value")), std::nullopt);
    EXPECT_EQ(kvx::registry::FileProblem(), Fill(row.readProblem));
    EXPECT_NE(SetDword(HKEY_CURRENT_USER, OLESTR("x"), 1), ERROR_SUCCESS);
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // problem begins with the expected text.
    EXPECT_EQ(kvx::registry::FileProblem().rfind(Fill(row.writeProblem), 0), 0u) << kvx::registry::FileProblem();
    // A call that does not fail on the file clears the problem.
    kvx::registry::UseFile(File());
    EXPECT_EQ(GetString(HKEY_CURRENT_USER, OLESTR("Software"), OLESTR("Value")), std::nullopt);
    EXPECT_EQ(kvx::registry::FileProblem(), "");
}

INSTANTIATE_TEST_SUITE_P(Registry, BadFileTest, ::testing::ValuesIn(kBadFileRows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RegistryTest, ThreadsOfOneProcessShareTheRegistry)
{
    constexpr int kThreads = 4;
    constexpr int kValuesEach = 20;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value, since the loop changes it while the threads run. A fatal
        // assertion in here ends only its own thread's function, and the join below still works.
        threads.emplace_back([t] {
            Key key;
            // The threads share the parent "Threads", which any of them may be the first to
            // create, and each writes below a key of its own.
            const WString path = kvx::ToWide("Threads\\T" + std::to_string(t));
            ASSERT_EQ(Create(HKEY_CURRENT_USER, path.c_str(), key), ERROR_SUCCESS);
            for (int v = 0; v < kValuesEach; ++v) {
                const WString name = kvx::ToWide(std::to_string(v));
                ASSERT_EQ(SetDword(key.get(), name.c_str(), static_cast<DWORD>(v)), ERROR_SUCCESS);
                // Reads the parent's default value, which is never set, so that reads through
                // another key mix with the writes of the threads.
                ASSERT_EQ(GetString(HKEY_CURRENT_USER, OLESTR("Threads"), nullptr), std::nullopt);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    Key parent;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, OLESTR("Threads"), 0, KEY_READ, parent.Out()), ERROR_SUCCESS);
    // Four subkeys under one parent show that creating it at the same time from several threads
    // lost none of them.
    EXPECT_EQ(SubkeyNames(parent.get()).size(), static_cast<size_t>(kThreads));
    for (int t = 0; t < kThreads; ++t) {
        Key key;
        const WString path = kvx::ToWide(std::string("T") + std::to_string(t));
        ASSERT_EQ(RegOpenKeyExW(parent.get(), path.c_str(), 0, KEY_READ, key.Out()), ERROR_SUCCESS);
        DWORD value = 0;
        DWORD size = sizeof(value);
        // "19" is the last name each thread writes, kValuesEach - 1, so finding it shows that the
        // thread got to the end. It has to follow if that constant changes.
        EXPECT_EQ(RegQueryValueExW(key.get(), OLESTR("19"), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
                  ERROR_SUCCESS);
        EXPECT_EQ(value, 19u);
    }
}

// ---- other processes --------------------------------------------------------

// Runs body in a child process; its exit status is 0 when body returned true.
pid_t RunChild(bool (*body)(int), int argument)
{
    // The child leaves through _exit, so it does not run the parent's exit handlers or go on with
    // the remaining tests. body is a plain function pointer, so a lambda passed here cannot
    // capture and gets its input through argument.
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::_exit(body(argument) ? 0 : 1);
    }
    return pid;
}

bool ExitedCleanly(pid_t pid)
{
    int status = 0;
    // Waits until the child has ended. A child killed by a signal counts as a failure, just like
    // one that returned a non-zero status.
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(RegistryTest, AnotherProcessSeesTheChangesAtOnce)
{
    // Read once here so that this process has the file cached.
    EXPECT_EQ(GetString(HKEY_CURRENT_USER, OLESTR("Shared"), OLESTR("From")), std::nullopt);
    const pid_t child = RunChild(
        [](int) {
            // No gtest checks are used in the child: they would be recorded in its own copy of the
            // process, and the parent sees only the exit status.
            HKEY key = nullptr;
            if (RegCreateKeyExW(HKEY_CURRENT_USER, OLESTR("Shared"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                nullptr) != ERROR_SUCCESS) {
                return false;
            }
            const bool set = SetString(key, OLESTR("From"), OLESTR("child")) == ERROR_SUCCESS;
            RegCloseKey(key);
            return set;
        },
        0);
    // The wait comes before the read, so the child's write is complete. The parent must then
    // notice that its cached view is out of date.
    ASSERT_TRUE(ExitedCleanly(child));
    EXPECT_EQ(GetString(HKEY_CURRENT_USER, OLESTR("Shared"), OLESTR("From")), WString(OLESTR("child")));
}

TEST_F(RegistryTest, ConcurrentWritersOfSeveralProcessesLoseNothing)
{
    constexpr int kChildren = 4;
    constexpr int kValuesEach = 25;
    std::vector<pid_t> children;
    for (int c = 0; c < kChildren; ++c) {
        // All children are started before the first wait, so their writes can overlap.
        children.push_back(RunChild(
            [](int index) {
                for (int v = 0; v < kValuesEach; ++v) {
                    // The index makes the names distinct across children, so no write replaces
                    // another and each must leave a value of its own.
                    const WString name = kvx::ToWide("child" + std::to_string(index) + "-" + std::to_string(v));
                    if (SetDword(HKEY_CURRENT_USER, name.c_str(), static_cast<DWORD>(v)) != ERROR_SUCCESS) {
                        return false;
                    }
                }
                return true;
            },
            c));
    }
    for (pid_t child : children) {
        EXPECT_TRUE(ExitedCleanly(child));
    }
    DWORD count = 0;
    // Counts the values by asking for each index until one fails; the index that fails is the
    // number of values.
    for (;; ++count) {
        OLECHAR name[64];
        DWORD length = 64;
        if (RegEnumValueW(HKEY_CURRENT_USER, count, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS) {
            break;
        }
    }
    // 4 children with 25 values each make 100. A writer that saved the file from an outdated view
    // would drop another's values and lower the count.
    EXPECT_EQ(count, static_cast<DWORD>(kChildren * kValuesEach));
}

}  // namespace
