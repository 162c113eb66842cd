#include "examples/setup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ivicfg/server.h"
#include "platform/registry.h"
#include "testing/test_support.h"

namespace kvx::example {
namespace {

using kvx::testing::ScopedRegistry;

std::string ExampleStore()
{
    const char* root = std::getenv("KVX_TEST_SOURCE_DIR");
    const std::filesystem::path base = root ? std::filesystem::path(root)
                                            : std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
    return (base / "ivicfg" / "example-store.xml").string();
}

// A command line and what it asks for.
struct CommandLine {
    const char* name;
    std::vector<const char*> arguments;  // after the program's name
    Arguments::Action action;
    const char* resource;
    const char* problem;
};

void PrintTo(const CommandLine& c, std::ostream* os) { *os << c.name; }

const CommandLine kCommandLines[] = {
    {"None", {}, Arguments::Action::Run, "", ""},
    {"Resource", {"TCPIP::192.168.10.20::INSTR"}, Arguments::Action::Run, "TCPIP::192.168.10.20::INSTR", ""},
    {"LogicalName", {"KorvanixCards"}, Arguments::Action::Run, "KorvanixCards", ""},
    {"ShortHelp", {"-h"}, Arguments::Action::Help, "", ""},
    {"LongHelp", {"--help"}, Arguments::Action::Help, "", ""},
    {"HelpAndMore", {"--help", "x"}, Arguments::Action::Wrong, "",
     "Too many arguments: \"x\" is one more than the one name."},
    {"UnknownOption", {"--verbose"}, Arguments::Action::Wrong, "", "Unknown option \"--verbose\"."},
    {"EmptyName", {""}, Arguments::Action::Wrong, "", "Unknown option \"\"."},
    {"TwoNames", {"KorvanixCards", "KorvanixBox"}, Arguments::Action::Wrong, "KorvanixCards",
     "Too many arguments: \"KorvanixBox\" is one more than the one name."},
};

class CommandLineTest : public ::testing::TestWithParam<CommandLine> {};

TEST_P(CommandLineTest, AsksForWhatItSays)
{
    const CommandLine& c = GetParam();
    std::vector<const char*> argv{"korvanix_example"};
    argv.insert(argv.end(), c.arguments.begin(), c.arguments.end());
    const Arguments parsed = ParseArguments(static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(parsed.action, c.action);
    EXPECT_EQ(parsed.name, c.resource);
    EXPECT_EQ(parsed.problem, c.problem);
}

INSTANTIATE_TEST_SUITE_P(Example, CommandLineTest, ::testing::ValuesIn(kCommandLines),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ExampleUsage, ListsTheLogicalNamesOfTheStoreWithTheirResources)
{
    const std::vector<std::string> names = LogicalNames(ExampleStore());
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front().rfind("KorvanixCards", 0), 0u);
    EXPECT_NE(names.front().find("PXI0::CARDS"), std::string::npos);
    const std::string usage = UsageText("korvanix_example", ExampleStore());
    EXPECT_EQ(usage.rfind("Usage: korvanix_example [RESOURCE | LOGICAL-NAME]\n", 0), 0u);
    for (const std::string& line : names) {
        EXPECT_NE(usage.find(line), std::string::npos) << line;
    }
    EXPECT_NE(usage.find("KORVANIX_CARDS"), std::string::npos);
    EXPECT_NE(usage.find("KORVANIX_REGISTRY"), std::string::npos);
}

TEST(ExampleUsage, AnUnreadableStoreIsSaidInPlaceOfTheNames)
{
    const std::vector<std::string> names = LogicalNames("/nonexistent/store.xml");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names.front().rfind("(the store cannot be read: ", 0), 0u) << names.front();
}

TEST(ExampleStoreRegistration, MakesTheStoreTheProcesssStore)
{
    ScopedRegistry registry;
    EXPECT_EQ(RegisterStore(ExampleStore()), "");
    WString location;
    EXPECT_EQ(registry::QueryString(HKEY_CURRENT_USER, ivicfg::kServerKey, ivicfg::kProcessDefaultLocationValue,
                                    &location),
              ERROR_SUCCESS);
    EXPECT_EQ(ToNarrow(location), ExampleStore());
    EXPECT_EQ(ivicfg::UnregisterServer(), S_OK);
}

TEST(ExampleStoreRegistration, AFailureSaysItsCauseAndLeavesNothingRegistered)
{
    ScopedRegistry registry;
    const std::string folder = (registry.Folder() / "folder").string();
    std::filesystem::create_directories(folder);
    registry::UseFile(folder);
    EXPECT_EQ(RegisterStore(ExampleStore()),
              "The example configuration store cannot be registered: the registry file " + folder +
                  " is a directory.");
    EXPECT_EQ(ivicfg::UnregisterServer(), S_FALSE);
    registry::UseFile(registry.File());
}

}  // namespace
}  // namespace kvx::example
