/*
 * Checks how resources are found and read in a loaded module. Each table row loads the test
 * server, looks up one resource by type and number, and expects either its opening text or a
 * particular error. Found data is read twice, through the Windows-style calls and through
 * kvx::ReadModuleResource, and both must agree. A last test uses a module that has no resources.
 */
#include "platform/resource.h"

#include <gtest/gtest.h>

#include "platform/tests/server_fixture.h"

namespace {

// A null startsWith selects the failure branch, and error is compared in that branch alone.
struct ResourceCase {
    const char* label;
    const OLECHAR* type;  // null: RT_VERSION
    WORD id;
    const char* startsWith;  // null: not found
    DWORD error;
};

// The two failing rows differ in what is absent: REGISTRY exists but has no number 102, whereas no
// BITMAP type exists.
const ResourceCase kCases[] = {
    {"TypeLibrary", OLESTR("TYPELIB"), 1, "# The test server's type library", 0},
    {"TypeNamesIgnoreCase", OLESTR("typelib"), 1, "# The test server's type library", 0},
    {"Script", OLESTR("REGISTRY"), 101, "HKCR", 0},
    {"VersionBlock", nullptr, 1, "CompanyName=", 0},
    {"MissingNumber", OLESTR("REGISTRY"), 102, nullptr, ERROR_RESOURCE_NAME_NOT_FOUND},
    {"MissingType", OLESTR("BITMAP"), 1, nullptr, ERROR_RESOURCE_TYPE_NOT_FOUND},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ResourceCase.
void PrintTo(const ResourceCase& c, std::ostream* os) { *os << c.label; }

class ResourceTest : public kvx::test::ServerTest, public ::testing::WithParamInterface<ResourceCase> {};

TEST_P(ResourceTest, FindsTheModulesResources)
{
    const ResourceCase& c = GetParam();
    HMODULE module = LoadLibraryW(ServerW().c_str());
    ASSERT_NE(module, nullptr);
    // Cleared so that the error read below comes from the lookup and not from an earlier call.
    SetLastError(0);
    HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(c.id), c.type ? c.type : RT_VERSION);
    if (!c.startsWith) {
        EXPECT_EQ(found, nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    } else {
        ASSERT_NE(found, nullptr);
        const auto* bytes = static_cast<const char*>(LockResource(LoadResource(module, found)));
        ASSERT_NE(bytes, nullptr);
        // The length comes from SizeofResource, so the data need not end in a zero.
        const std::string_view text(bytes, SizeofResource(module, found));
        EXPECT_EQ(text.substr(0, std::string_view(c.startsWith).size()), c.startsWith);
        std::string_view read;
        EXPECT_TRUE(kvx::ReadModuleResource(module, MAKEINTRESOURCEW(c.id), c.type ? c.type : RT_VERSION, &read));
        EXPECT_EQ(read, text);
    }
    FreeLibrary(module);
}

// The labels become test names, so they must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, ResourceTest, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ResourceTableTest, AModuleWithoutResourcesHasNone)
{
    HMODULE module = LoadLibraryW(kvx::ToWide(kvx::test::kPlatformLibraryPath).c_str());
    ASSERT_NE(module, nullptr);
    SetLastError(0);
    EXPECT_EQ(FindResourceW(module, MAKEINTRESOURCEW(1), OLESTR("TYPELIB")), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));
    // Starts non-empty to show that a failed read resets the output.
    std::string_view bytes = "x";
    EXPECT_FALSE(kvx::ReadModuleResource(module, MAKEINTRESOURCEW(1), OLESTR("TYPELIB"), &bytes));
    EXPECT_TRUE(bytes.empty());
    EXPECT_EQ(LoadResource(module, nullptr), nullptr);
    EXPECT_EQ(SizeofResource(module, nullptr), 0u);
    FreeLibrary(module);
}

}  // namespace
