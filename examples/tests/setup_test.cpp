/*
 * Tests the command line, the usage text, the store registration and the refusal text that the
 * examples share. The command lines are a table with one case per row, and the refusals are rows
 * within a single test. The store tests read the real example store of the source tree, found by
 * ExampleStore. The registration tests each work under their own ScopedRegistry and check both the
 * returned sentence and what the registry holds afterwards.
 */
#include "examples/setup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ivicfg/server.h"
#include "platform/cocreate.h"
#include "platform/registry.h"
#include "testing/test_support.h"

namespace kvx::example {
namespace {

using kvx::testing::ScopedRegistry;

// KVX_TEST_SOURCE_DIR wins when it is set. Otherwise the root is three steps up from this source
// file: /src/examples/tests/setup_test.cpp gives /src, so moving the file to another depth would
// break the path.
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
    // Compared with Arguments::name, so it may be a logical name as well.
    const char* resource;
    const char* problem;
};

void PrintTo(const CommandLine& c, std::ostream* os) { *os << c.name; }

// TwoNames expects the first name to be kept although the line is wrong, and HelpAndMore expects
// the extra argument to outweigh the help option.
const CommandLine kCommandLines[] = {
    {"None", {}, Arguments::Action::Run, "", ""},
    {"Resource", {"TCPIP::192.168.10.20::INSTR"}, Arguments::Action::Run, "TCPIP::192.168.10.20::INSTR", ""},
    {"LogicalName", {"KorvanixCards"}, Arguments::Action::Run, "KorvanixCards", ""},
    {"ShortHelp", {"-h"}, Arguments::Action::Help, "", ""},
    {"LongHelp", {"--help"}, Arguments::Action::Help, "", ""},
    {"HelpAndMore",
     {"--help", "x"},
     Arguments::Action::Wrong,
     "",
     "Too many arguments: \"x\" is one more than the one name."},
    {"UnknownOption", {"--verbose"}, Arguments::Action::Wrong, "", "Unknown option \"--verbose\"."},
    {"EmptyName", {""}, Arguments::Action::Wrong, "", "Unknown option \"\"."},
    {"TwoNames",
     {"KorvanixCards", "KorvanixBox"},
     Arguments::Action::Wrong,
     "KorvanixCards",
     "Too many arguments: \"KorvanixBox\" is one more than the one name."},
};

class CommandLineTest : public ::testing::TestWithParam<CommandLine> {};

TEST_P(CommandLineTest, AsksForWhatItSays)
{
    const CommandLine& c = GetParam();
    // argv[0] is the program's name, which ParseArguments skips; with no further argument argc is
    // 1.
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
    // Fatal on failure, since front() below needs at least one line.
    ASSERT_FALSE(names.empty());
    // The usage text calls KorvanixCards the default, and the store must list it first.
    EXPECT_EQ(names.front().rfind("KorvanixCards", 0), 0u);
    EXPECT_NE(names.front().find("PXI0::CARDS"), std::string::npos);
    const std::string usage = UsageText("korvanix_example", ExampleStore());
    EXPECT_EQ(usage.rfind("Usage: korvanix_example [RESOURCE | LOGICAL-NAME]\n", 0), 0u);
    // UsageText only indents the lines, so each must be found in it unchanged.
    for (const std::string& line : names) {
        EXPECT_NE(usage.find(line), std::string::npos) << line;
    }
    EXPECT_NE(usage.find("KORVANIX_CARDS"), std::string::npos);
    EXPECT_NE(usage.find("KORVANIX_REGISTRY"), std::string::npos);
}

TEST(ExampleUsage, AnUnreadableStoreIsSaidInPlaceOfTheNames)
{
    // A missing file is no error for the caller: the list has exactly one line, which the usage
    // text prints where the names would be.
    const std::vector<std::string> names = LogicalNames("/nonexistent/store.xml");
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names.front().rfind("(the store cannot be read: ", 0), 0u) << names.front();
}

// The example store is registered for every later process, as ivicfg-store
// registers a store; a store registered before is left as it is.
TEST(ExampleStoreRegistration, RegistersTheStoreForEveryProcessUnlessOneIs)
{
    ScopedRegistry registry;
    // Nothing is registered yet, so this call has to write the registration that is read back
    // below.
    EXPECT_EQ(RegisterStore(ExampleStore()), "");
    ivicfg::Registration registration;
    WString error;
    ASSERT_EQ(ivicfg::ReadRegistration(registration, error), S_OK);
    EXPECT_EQ(ToNarrow(registration.serverLibrary), KVX_IVICFG_SERVER_PATH);
    EXPECT_EQ(ToNarrow(registration.masterLocation), ExampleStore());
    EXPECT_FALSE(com::IsClassRegistered(ivicfg::CLSID_IviConfigStore)) << "no class of the process's own";

    // Changes the location alone and leaves the library in place, so RegisterStore finds both
    // parts and returns early. The path need not exist: a registered store is respected without
    // being opened.
    ASSERT_EQ(ivicfg::SetMasterLocation(OLESTR("/elsewhere/store.xml")), ERROR_SUCCESS);
    EXPECT_EQ(RegisterStore(ExampleStore()), "");
    // Read again, because registration still holds the values from before the change.
    ASSERT_EQ(ivicfg::ReadRegistration(registration, error), S_OK);
    EXPECT_EQ(ToNarrow(registration.masterLocation), "/elsewhere/store.xml");
}

TEST(ExampleStoreRegistration, AFailureSaysItsCauseAndLeavesNothingRegistered)
{
    ScopedRegistry registry;
    // Lies in the test's own folder and is a directory, which cannot serve as a registry file.
    const std::string folder = (registry.Folder() / "folder").string();
    std::filesystem::create_directories(folder);
    registry::UseFile(folder);
    // The whole sentence is compared: the fixed opening, the cause from the registry and the full
    // stop that RegisterStore adds.
    EXPECT_EQ(RegisterStore(ExampleStore()),
              "The example configuration store cannot be registered: the registry file " + folder + " is a directory.");
    // S_FALSE says that there was nothing to unregister. It is itself a success code, so the test
    // compares the exact value; SUCCEEDED would not tell it from S_OK.
    EXPECT_EQ(ivicfg::UnregisterServer(), S_FALSE);
    registry::UseFile(registry.File());
}

}  // namespace
}  // namespace kvx::example

namespace kvx::example {
namespace {

// A refused Initialize is one block: the resource, the driver's message, the
// cause on the lines after it, and what to do for the refusal's code.
TEST(ExampleRefusal, IsOneBlockWithTheCauseAndWhatToDo)
{
    struct Row {
        unsigned code;
        std::string description;
        // Only the start of the block, so that long advice need not be repeated in full.
        std::string expected;
    };
    // The rows take the three ways through the advice table: a match by HRESULT, a match by IVI-C
    // status and no match. They also mix CR LF with LF, and the last has a single line and
    // therefore no cause.
    const Row rows[] = {
        {0x80047060u,
         "Korvanix: Unknown resource.\r\nResource descriptor = PXI0::CARDS.\r\nDevice /dev/vcrd0 does "
         "not exist.",
         "Initialize refused (0x80047060):\n  resource:    R\n  message:     Korvanix: Unknown resource.\n"
         "  cause:       Resource descriptor = PXI0::CARDS.\n               Device /dev/vcrd0 does not exist.\n"
         "  what to do:  give a resource descriptor"},
        {0xBFFA0001u, "Korvanix: Instrument error detected.\nCard refused.",
         "Initialize refused (0xBFFA0001):\n  resource:    R\n  message:     Korvanix: Instrument error detected.\n"
         "  cause:       Card refused.\n  what to do:  check the card set that KORVANIX_CARDS names"},
        {0x80004005u, "Something.",
         "Initialize refused (0x80004005):\n  resource:    R\n  message:     Something.\n"
         "  what to do:  see the message above\n"},
    };
    for (const Row& row : rows) {
        const std::string text = RefusalText("Initialize", "R", row.code, row.description);
        // substr stops at the end of a shorter text, so a block that is cut off fails the
        // comparison rather than throwing.
        EXPECT_EQ(text.substr(0, row.expected.size()), row.expected);
        EXPECT_EQ(text.back(), '\n');
    }
}

}  // namespace
}  // namespace kvx::example
