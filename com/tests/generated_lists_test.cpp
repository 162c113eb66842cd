// What comes from the interface list, the identifiers and the project's
// version, compared with its source: the class's bases and interface map,
// the interfaces with error information, the type library's text, the
// registration scripts and the version block.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "com/tests/driver_object.h"
#include "framework/interface_map.h"
#include "generator/korvanix.h"
#include "platform/combase.h"
#include "resources/identifiers.h"
#include "resources/interface_rows.h"
#include "resources/server_resources.h"
#include "resources/version.h"

namespace kvx {
namespace {

using resources::InterfaceRow;
using resources::kInterfaceRows;

constexpr std::size_t kInterfaceCount = std::size(kInterfaceRows);

std::string Braced(const GUID& guid) { return ToNarrow(GuidText(guid)); }

using test::DriverObject;

// The lines of the type library's text that start with keyword, each
// without it.
std::vector<std::string> TypeLibraryLines(const std::string& keyword)
{
    std::vector<std::string> lines;
    std::istringstream text(resources::kTypeLibrary);
    for (std::string line; std::getline(text, line);) {
        // The search may match at position 0 only, so this is a prefix test and an indented line
        // doesn't count. The space keeps a longer word that begins with the keyword from matching.
        if (line.rfind(keyword + " ", 0) == 0) {
            lines.push_back(line.substr(keyword.size() + 1));
        }
    }
    return lines;
}

// Each interface of the list, as a type.
template <class F, class... I>
void ForEachInterface(F each, InterfaceList<I...>)
{
    (each(std::type_identity<I>()), ...);
}

TEST(GeneratedLists, InterfaceRowsAreTheInterfaceList)
{
    const char* const names[] = {
#define KVX_NAME(name, base) #name,
        KVX_INTERFACES(KVX_NAME)
#undef KVX_NAME
    };
    // The other counts come from the list itself and would follow a change to it. The literal
    // makes adding or removing an interface show up here.
    ASSERT_EQ(kInterfaceCount, 16u);
    ASSERT_EQ(std::size(names), kInterfaceCount);
    std::size_t i = 0;
    ForEachInterface(
        [&](auto type) {
            using I = typename decltype(type)::type;
            // The fold over the comma operator runs from left to right, so i moves through the
            // rows in step with the types. It is already advanced after this line, which is why
            // the name is read at i - 1.
            const InterfaceRow& row = kInterfaceRows[i++];
            EXPECT_EQ(row.name, names[i - 1]);
            EXPECT_EQ(kIidOf<I>, *row.iid) << row.name;
            // The declared interface derives from the base the list gives it.
            EXPECT_TRUE((std::is_base_of_v<typename BaseInterface<I>::type, I>)) << row.name;
            // Compares two truth values, so it fails both when a row says IUnknown for an
            // interface derived from another one and when a row names another base for a direct
            // child of IUnknown.
            EXPECT_EQ(row.base == "IUnknown", (std::is_same_v<typename BaseInterface<I>::type, IUnknown>)) << row.name;
            // The driver class answers it through its forwarder.
            EXPECT_TRUE((std::is_base_of_v<I, Korvanix>)) << row.name;
        },
        AllInterfaces());
    EXPECT_EQ(i, kInterfaceCount);
}

TEST(GeneratedLists, InterfaceMapEndsWithTheInterfaceListInOrder)
{
    const auto& map = kInterfaceMap<Korvanix>;
    // Four entries come before the list, so row 0 is at index 4 and row 15 at index 19, the last
    // of 20. Stopping on a wrong size keeps the loop below inside the map.
    ASSERT_EQ(std::size(map), 4 + kInterfaceCount);
    for (std::size_t i = 0; i < kInterfaceCount; ++i) {
        EXPECT_EQ(*map[4 + i].iid, *kInterfaceRows[i].iid) << kInterfaceRows[i].name;
    }
}

// An interface that others derive from is answered by the part of the first
// one of the list that does.
TEST(GeneratedLists, BaseInterfacesAreAnsweredByTheFirstDerivedPart)
{
    struct Case {
        const IID* base;
        const IID* derived;
    };
    const Case cases[] = {
        {&IID_IIviDriver, &IID_IKorvanix},
        {&IID_IIviComponentIdentity, &IID_IIviDriverIdentity},
    };
    DriverObject driver;
    for (const Case& c : cases) {
        ComPtr<IUnknown> base;
        ComPtr<IUnknown> derived;
        ASSERT_EQ(driver->QueryInterface(*c.base, base.OutVoid()), S_OK);
        ASSERT_EQ(driver->QueryInterface(*c.derived, derived.OutVoid()), S_OK);
        // Both pointers were stored through OutVoid with no cast between interface types, so equal
        // addresses mean that the same part of the object answered. Both references are still held
        // during the comparison.
        EXPECT_EQ(base.get(), derived.get()) << Braced(*c.base);
    }
}

TEST(GeneratedLists, ErrorInfoCoversTheInterfaceList)
{
    for (const InterfaceRow& row : kInterfaceRows) {
        EXPECT_TRUE(SupportsErrorInfo(*row.iid)) << row.name;
    }
}

TEST(GeneratedLists, TypeLibraryClassImplementsTheInterfaceListInOrder)
{
    std::vector<std::string> expected;
    for (const InterfaceRow& row : kInterfaceRows) {
        // The array decays to a pointer to its first row, so just that row gets " default". The
        // loop variable has to be a reference, since a copy would have an address of its own.
        expected.push_back(std::string(row.name) + (&row == kInterfaceRows ? " default" : ""));
    }
    EXPECT_EQ(TypeLibraryLines("implements"), expected);
}

TEST(GeneratedLists, TypeLibraryNamesEveryInterfaceWithItsIdentifier)
{
    std::vector<std::string> expected;
    for (const InterfaceRow& row : kInterfaceRows) {
        if (resources::IsIviInterface(row)) {
            expected.push_back(std::string(row.name) + " " + Braced(*row.iid));
        }
    }
    EXPECT_EQ(TypeLibraryLines("external"), expected);
    // These two are written out by hand because their lines carry more than the rows' names and
    // identifiers: IKorvanix also states its base.
    const std::vector<std::string> own = {
        "IKorvanix " + Braced(IID_IKorvanix) + " : IIviDriver",
        "IKorvanixChannel " + Braced(IID_IKorvanixChannel),
    };
    EXPECT_EQ(TypeLibraryLines("interface"), own);
    // Ties both groups to the whole list: with 2 own interfaces and 16 rows, 14 must be external.
    // A row that falls in neither group makes the sum too small.
    EXPECT_EQ(expected.size() + own.size(), kInterfaceCount);
}

TEST(GeneratedLists, TypeLibraryCarriesTheIdentifiers)
{
    // Comparing with a vector of one element also requires that the keyword starts exactly one
    // line.
    EXPECT_EQ(TypeLibraryLines("library"),
              std::vector<std::string>{"KorvanixLib " + Braced(LIBID_KorvanixLib) + " 1.0 0x409"});
    EXPECT_EQ(TypeLibraryLines("coclass"), std::vector<std::string>{"Korvanix " + Braced(CLSID_Korvanix)});
    EXPECT_EQ(TypeLibraryLines("enum"),
              std::vector<std::string>{"KorvanixErrorCodesEnum " + Braced(GUID_KorvanixErrorCodesEnum)});
    // length() stops at the first null character, while sizeof covers the whole array. Equality
    // means no null character cuts the text short, so TypeLibraryLines has read all of it.
    EXPECT_EQ(std::char_traits<char>::length(resources::kTypeLibrary), sizeof(resources::kTypeLibrary) - 1);
}

// The scripts write no identifier of their own: the registration fills in
// the class's, the library's and the application's.
TEST(GeneratedLists, RegistrationScriptsNameTheIdentifiersAsReplacements)
{
    // The first two groups of a GUID are enough to recognise one, with or without braces.
    const std::regex guid("[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-");
    const std::regex replacement("%([A-Za-z_]+)%");
    const std::set<std::string> known = {"APPID", "CLSID", "LIBID", "MODULE"};
    for (const char* script : {resources::kAppIdScript, resources::kClassScript}) {
        const std::string text(script);
        EXPECT_FALSE(std::regex_search(text, guid)) << text;
        // A default-constructed iterator marks the end. The iterator refers to text, which
        // therefore has to be a named string that outlives the loop. For "%CLSID%", group 1 is
        // "CLSID" and group 0 keeps the percent signs for the message.
        for (auto it = std::sregex_iterator(text.begin(), text.end(), replacement); it != std::sregex_iterator();
             ++it) {
            EXPECT_TRUE(known.count((*it)[1].str())) << (*it)[0].str();
        }
    }
    // The loop above also passes for a script without replacements, so the required ones are
    // looked for separately. MODULE is accepted there but not required here.
    EXPECT_NE(std::string(resources::kClassScript).find("%CLSID%"), std::string::npos);
    EXPECT_NE(std::string(resources::kClassScript).find("%LIBID%"), std::string::npos);
    EXPECT_NE(std::string(resources::kAppIdScript).find("%APPID%"), std::string::npos);
}

// The version of the top CMakeLists.txt's project() line.
std::string ProjectVersion()
{
    const char* source = std::getenv("KVX_TEST_SOURCE_DIR");
    // An ASSERT can't be used in a function that returns a value. The test is marked as failed but
    // runs on, so the next line falls back to the current folder instead of building a string from
    // null.
    EXPECT_NE(source, nullptr) << "KVX_TEST_SOURCE_DIR names the source folder";
    std::ifstream file(std::string(source ? source : ".") + "/CMakeLists.txt");
    std::ostringstream text;
    text << file.rdbuf();
    std::smatch match;
    // The match holds iterators into the searched string, so the string needs a name and must live
    // until the result is copied out.
    const std::string contents = text.str();
    EXPECT_TRUE(std::regex_search(contents, match, std::regex(R"(project\(Korvanix VERSION ([0-9.]+))")));
    // A failed search leaves the match empty, and the caller gets an empty string.
    return match.size() > 1 ? match[1].str() : std::string();
}

TEST(GeneratedLists, VersionIsTheProjectVersion)
{
    const std::string version = ProjectVersion();
    // Without a version to compare with, the checks below would only add misleading failures.
    ASSERT_FALSE(version.empty());
    EXPECT_EQ(ToNarrow(OleView(resources::kVersion.fileVersion)), version);
    EXPECT_EQ(ToNarrow(OleView(resources::kVersion.productVersion)), version);
    DriverObject driver;
    Bstr revision;
    // Asks a driver object too, so the version reported at run time is held to the same source as
    // the version block.
    ASSERT_EQ(driver->get_Revision(revision.Out()), S_OK);
    EXPECT_EQ(ToNarrow(revision.View()), version);
}

}  // namespace
}  // namespace kvx
