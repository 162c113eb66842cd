/*
 * Runs registration scripts and compares the registry afterwards with lines of the form
 * key|name|value. Tests pass a script through Apply, which registers or removes with one shared
 * set of replacements, and read the outcome back with Dump. Keys planted by Set before or between
 * the runs show what a script must clear and what it must leave alone. Removal is tested after
 * registering the same script, since it undoes what that script wrote. Malformed scripts form a
 * table of their own and must fail in both directions without writing.
 */
#include "platform/registrar.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "testing/registry_dump.h"
#include "testing/test_support.h"

namespace kvx {
namespace {

using Lines = std::vector<std::string>;

// The second value contains a quote, so inserted text must not end the quoted string around it.
// The scripts spell both names in another case.
const registrar::Replacement kReplacements[] = {
    {OLESTR("APPID"), OLESTR("{11111111-2222-3333-4444-555555555555}")},
    {OLESTR("Module"), OLESTR("/opt/it's here/Korvanix.so")},
};

class RegistrarTest : public kvx::testing::RegistryTest {
protected:
    static HRESULT Apply(const char* script, bool doRegister)
    {
        return registrar::UpdateRegistryFromScript(ToWide(script), kReplacements, doRegister);
    }
    static Lines Dump(const char* path, HKEY root = HKEY_CLASSES_ROOT) { return test::DumpTree(root, path); }
    static Lines Sorted(Lines lines)
    {
        // Lets expected lines be written in reading order. A backslash sorts before a bar, so the
        // lines of subkeys come ahead of the values of their parent.
        std::sort(lines.begin(), lines.end());
        return lines;
    }
    // Plants a string below HKEY_CLASSES_ROOT; a null name means the default value of the key.
    static void Set(const OLECHAR* key, const OLECHAR* name, const OLECHAR* value)
    {
        ASSERT_EQ(registry::SetString(HKEY_CLASSES_ROOT, key, name, OleView(value)), ERROR_SUCCESS);
    }
};

// Covers the syntax in one script: a doubled quote stands for one quote, %% for one percent sign,
// and d 0x10 for the number 16. NoRemove keeps a key on removal, and ForceRemove empties it before
// it is written.
constexpr char kScript[] = R"(HKCR
{
	NoRemove Things
	{
		ForceRemove {6fd501f0-deb7-46c0-a79f-32fb6ca65db3} = s 'A Thing'
		{
			val AppID = s '%appid%'
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Both'
			}
			'Two Words' = s 'it''s 100%% done'
		}
		val Shared = s 'yes'
	}
	Plain.Name = s 'Plain'
	{
		Count = d 0x10
	}
}
hklm
{
	Software
	{
		Korvanix = s 'machine'
	}
}
)";

TEST_F(RegistrarTest, RegistersKeysValuesAndReplacements)
{
    ASSERT_EQ(Apply(kScript, true), S_OK);
    const Lines expected = {
        "Things|Shared|yes",
        "Things\\{6fd501f0-deb7-46c0-a79f-32fb6ca65db3}||A Thing",
        "Things\\{6fd501f0-deb7-46c0-a79f-32fb6ca65db3}|AppID|{11111111-2222-3333-4444-555555555555}",
        "Things\\{6fd501f0-deb7-46c0-a79f-32fb6ca65db3}\\InprocServer32||/opt/it's here/Korvanix.so",
        "Things\\{6fd501f0-deb7-46c0-a79f-32fb6ca65db3}\\InprocServer32|ThreadingModel|Both",
        "Things\\{6fd501f0-deb7-46c0-a79f-32fb6ca65db3}\\Two Words||it's 100% done",
    };
    EXPECT_EQ(Dump("Things"), Sorted(expected));
    // The dump shows a question mark for a value that is not a string, so the number is read
    // directly below.
    EXPECT_EQ(Dump("Plain.Name"), Sorted({"Plain.Name||Plain", "Plain.Name\\Count||?"}));
    DWORD count = 0;
    // Goes in as the size of the buffer and comes back as the number of bytes read.
    DWORD size = sizeof(count);
    DWORD type = 0;
    RegKey key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, OLESTR("Plain.Name\\Count"), 0, KEY_READ, key.Out()), ERROR_SUCCESS);
    ASSERT_EQ(RegQueryValueExW(key.get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(&count), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(count, 16u);
    EXPECT_EQ(Dump("Software\\Korvanix", HKEY_LOCAL_MACHINE), (Lines{"Software\\Korvanix||machine"}));
}

TEST_F(RegistrarTest, ForceRemoveClearsTheKeyBeforeWritingIt)
{
    // A subkey the script never mentions, placed below the ForceRemove key, so only clearing the
    // whole key can remove it.
    Set(OLESTR("Things\\{6fd501f0-deb7-46c0-a79f-32fb6ca65db3}\\Stale"), nullptr, OLESTR("old"));
    Set(OLESTR("Plain.Name\\Kept"), nullptr, OLESTR("other"));
    ASSERT_EQ(Apply(kScript, true), S_OK);
    EXPECT_EQ(Dump("Things\\{6fd501f0-deb7-46c0-a79f-32fb6ca65db3}\\Stale"), Lines{});
    EXPECT_EQ(Dump("Plain.Name\\Kept"), (Lines{"Plain.Name\\Kept||other"})) << "only ForceRemove clears";
}

TEST_F(RegistrarTest, RemovalKeepsNoRemoveKeysAndWhatOthersWrote)
{
    Set(OLESTR("Things\\Other"), nullptr, OLESTR("someone else's"));
    Set(OLESTR("Things"), OLESTR("Foreign"), OLESTR("value"));
    ASSERT_EQ(Apply(kScript, true), S_OK);
    // Added between registering and removing. This subkey keeps Plain.Name alive together with its
    // default value, while the Count key written by the script goes.
    Set(OLESTR("Plain.Name\\Added"), nullptr, OLESTR("later"));
    ASSERT_EQ(Apply(kScript, false), S_OK);
    // Things stays because of NoRemove. It loses Shared, which the script wrote, and keeps the
    // value and subkey written by others.
    EXPECT_EQ(Dump("Things"), Sorted({"Things\\Other||someone else's", "Things|Foreign|value"}));
    EXPECT_EQ(Dump("Plain.Name"), Sorted({"Plain.Name\\Added||later", "Plain.Name||Plain"}))
        << "a key with keys the script did not write stays";
    EXPECT_EQ(Dump("Software", HKEY_LOCAL_MACHINE), Lines{}) << "emptied keys without NoRemove go";
    // Removing again finds nothing to remove.
    EXPECT_EQ(Apply(kScript, false), S_OK);
}

TEST_F(RegistrarTest, DeleteRemovesOnRegistration)
{
    // The key gets a subkey so that delete has to remove a whole tree.
    Set(OLESTR("Old.Name\\CLSID"), nullptr, OLESTR("x"));
    ASSERT_EQ(Apply("HKCR\n{\n\tdelete Old.Name\n\tNew.Name = s 'n'\n}\n", true), S_OK);
    EXPECT_EQ(Dump("Old.Name"), Lines{});
    EXPECT_EQ(Dump("New.Name"), (Lines{"New.Name||n"}));
}

TEST_F(RegistrarTest, KeywordsAndReplacementNamesIgnoreCase)
{
    // Root, flag, value keyword, type letter and replacement name all use unusual case here, and
    // the root is given by its full name.
    ASSERT_EQ(Apply("hkey_classes_root {\n NOREMOVE Things { VAL x = S '%aPpId%' }\n}", true), S_OK);
    EXPECT_EQ(Dump("Things"), (Lines{"Things|x|{11111111-2222-3333-4444-555555555555}"}));
}

// The text is appended to an opening that is already inside HKCR, so a case that is not about
// braces has to close that block itself.
struct MalformedScript {
    const char* name;
    const char* text;
};

// Found by the test framework through argument lookup; failures then show the case name instead of
// raw pointers.
void PrintTo(const MalformedScript& c, std::ostream* os) { *os << c.name; }

class MalformedScriptTest : public RegistrarTest, public ::testing::WithParamInterface<MalformedScript> {};

TEST_P(MalformedScriptTest, ChangesNothing)
{
    // First is valid and comes before the error. If keys were written while parsing, it would be
    // left behind, so the whole script has to be parsed before the registry changes.
    const std::string text = std::string("HKCR\n{\n\tFirst = s 'written?'\n") + GetParam().text;
    EXPECT_EQ(Apply(text.c_str(), true), DISP_E_EXCEPTION);
    EXPECT_EQ(Dump("First"), Lines{});
    EXPECT_EQ(Apply(text.c_str(), false), DISP_E_EXCEPTION);
}

// Each row breaks one rule. The empty text leaves the HKCR block open, UnknownRoot closes it first
// and fails on the next root, and 0x100000000 is one more than 32 bits can hold.
const MalformedScript kMalformed[] = {
    {"UnknownRoot", "}\nHKXX\n{\n}\n"},
    {"MissingClosingBrace", ""},
    {"UnclosedQuote", "\tKey = s 'open\n}\n"},
    {"UnknownReplacement", "\tKey = s '%NOPE%'\n}\n"},
    {"UnclosedReplacement", "\tKey = s '%APPID'\n}\n"},
    {"UnknownValueType", "\tKey = b '00'\n}\n"},
    {"BadNumber", "\tKey = d 12x\n}\n"},
    {"NumberTooLarge", "\tKey = d 0x100000000\n}\n"},
    {"ValueWithoutName", "\tKey\n\t{\n\t\tval = s 'x'\n\t}\n}\n"},
    {"ValueAtTheRoot", "\tval x = s 'y'\n}\n"},
    {"FlagWithoutKey", "\tNoRemove\n}\n"},
    {"StrayEquals", "\t= s 'x'\n}\n"},
};

// The case names become part of the test names, so they have to be unique and made of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, MalformedScriptTest, ::testing::ValuesIn(kMalformed),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kvx
