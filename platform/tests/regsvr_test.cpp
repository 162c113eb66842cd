// The registration tool, run as its own process on the test server.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/combase.h"
#include "platform/tests/server/test_server.h"
#include "platform/tests/server_fixture.h"

namespace {

// The status is the exit code the command ended with, or -1 when it could not be started or did
// not exit normally.
struct ToolRun {
    int status;
    std::string output;  // standard output and error
};

// The tool changes the registry in its own process and the checks read it back in this one, so a
// passing check shows that the change reached the shared registry.
class RegsvrTest : public kvx::test::ServerTest {
protected:
    // Runs the tool with the arguments (and extra environment assignments)
    // against the test's registry.
    ToolRun Regsvr(const std::string& arguments, const std::string& environment = "")
    {
        // The assignments before the program name hold for this one command. Arguments go in as
        // written, so callers quote their own paths and an empty string passes no argument at all;
        // 2>&1 sends error text down the same pipe.
        const std::string command = "KORVANIX_REGISTRY='" + File() + "' " + environment + " '" +
                                    kvx::test::kRegsvrPath + "' " + arguments + " 2>&1";
        ToolRun run{-1, {}};
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) {
            return run;
        }
        char buffer[256];
        // A line longer than 255 characters arrives in pieces that the appends join again. Reading
        // to the end before pclose lets the tool finish writing.
        while (std::fgets(buffer, sizeof(buffer), pipe)) {
            run.output += buffer;
        }
        // pclose returns a wait status, not an exit code, so it has to be decoded before it can be
        // compared with 0 to 5.
        const int status = ::pclose(pipe);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return run;
    }

    static std::vector<std::string> LibraryKeys()
    {
        return kvx::test::DumpTree(HKEY_CLASSES_ROOT,
                                   "TypeLib\\" + kvx::ToNarrow(kvx::GuidText(kvx::test::kTestLibrary)));
    }

    // A null value name asks for the key's default value. Finding it is enough here; the path
    // itself is not compared.
    static bool ClassRegistered()
    {
        kvx::WString path;
        return kvx::registry::QueryString(
                   HKEY_CLASSES_ROOT,
                   (OLESTR("CLSID\\") + kvx::GuidText(kvx::test::kTestThingClass) + OLESTR("\\InprocServer32")).c_str(),
                   nullptr, &path) == ERROR_SUCCESS;
    }
};

TEST_F(RegsvrTest, RegistersAndUnregisters)
{
    const ToolRun registered = Regsvr("'" + Server() + "'");
    EXPECT_EQ(registered.status, 0);
    EXPECT_EQ(registered.output, "DllRegisterServer in " + Server() + " succeeded.\n");
    EXPECT_TRUE(ClassRegistered());
    EXPECT_FALSE(LibraryKeys().empty());

    // This half depends on the first: it removes from the same registry file what the run above
    // has written.
    const ToolRun unregistered = Regsvr("/u '" + Server() + "'");
    EXPECT_EQ(unregistered.status, 0);
    EXPECT_EQ(unregistered.output, "DllUnregisterServer in " + Server() + " succeeded.\n");
    EXPECT_FALSE(ClassRegistered());
    EXPECT_TRUE(LibraryKeys().empty());
}

TEST_F(RegsvrTest, OptionsMayBeWrittenEitherWayAndSilenced)
{
    // Covers the dash and the capital letter together. The empty output shows that the success
    // message is silenced too, while the class is still registered.
    const ToolRun run = Regsvr("-S '" + Server() + "'");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "");
    EXPECT_TRUE(ClassRegistered());
    EXPECT_EQ(Regsvr("-U /s '" + Server() + "'").status, 0);
    EXPECT_FALSE(ClassRegistered());
}

TEST_F(RegsvrTest, ExitStatusTellsWhatFailed)
{
    struct Case {
        const char* label;
        std::string arguments;
        std::string environment;
        int status;
        std::string outputStart;
    };
    // Status 1 is a wrong command line, 3 a library that does not load, 4 a library without the
    // entry point and 5 an entry point that returned a failure.
    const Case cases[] = {
        {"NoLibrary", "", "", 1, "usage: regsvr [/u] [/s] <library>"},
        {"TwoLibraries", "a.so b.so", "", 1, "usage:"},
        {"UnknownOption", "/x '" + Server() + "'", "", 1, "usage:"},
        {"CannotLoad", "'" + (Folder() / "missing.so").string() + "'", "", 3, "The library "},
        {"NoEntryPoint", "'" + kvx::test::kPlatformLibraryPath + "'", "", 4, "The library "},
        {"EntryPointFails", "'" + Server() + "'", "KVX_TEST_SERVER_FAIL_REGISTER=1", 5,
         "DllRegisterServer in " + Server() + " failed: 0x80004005 Registration refused."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const ToolRun run = Regsvr(c.arguments, c.environment);
        EXPECT_EQ(run.status, c.status);
        // Compares just the beginning, so a case can leave out the text that follows; the whole
        // output is printed on a mismatch.
        EXPECT_EQ(run.output.substr(0, c.outputStart.size()), c.outputStart) << run.output;
    }
    // One check serves the whole table, because the cases share one registry and none may leave
    // the class behind.
    EXPECT_FALSE(ClassRegistered());
}

// The registration fails on the registry's file: the tool says which file,
// which key and the system's error.
TEST_F(RegsvrTest, AFailureOnTheRegistryFileIsToldInWords)
{
    struct Case {
        const char* label;
        mode_t mode;
        const char* extraLine;
        std::string why;
    };
    const Case cases[] = {
        {"ReadOnlyFile", 0444, "", "cannot be written: Permission denied"},
        {"UnreadableLine", 0644, "V\tCount\t4\ttwelve\n",
         "cannot be written: its line 3 cannot be read (a DWORD that is not a number)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string text = std::string("korvanix-registry 1\nK\tHKEY_CURRENT_USER\tSoftware\n") + c.extraLine;
        ::chmod(File().c_str(), 0644);
        // The temporary stream closes at the end of this statement, so the text is on disk before
        // the mode changes. The mode is first reset to 0644 because the read-only case leaves a
        // file that cannot be opened for writing.
        std::ofstream(File(), std::ios::binary) << text;
        ASSERT_EQ(::chmod(File().c_str(), c.mode), 0);
        const ToolRun run = Regsvr("'" + Server() + "'");
        EXPECT_EQ(run.status, 5);
        EXPECT_EQ(run.output,
                  "DllRegisterServer in " + Server() + " failed: 0x80004005\nThe cause: the registry file " + File() +
                      " named by KORVANIX_REGISTRY " + c.why + ", writing the key HKEY_CLASSES_ROOT\\CLSID\\" +
                      kvx::ToNarrow(kvx::GuidText(kvx::test::kTestThingClass)) + ".\n");
        // A failed registration must leave the file as it was, byte for byte, including the line
        // that cannot be read.
        std::ifstream in(File(), std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
    }
    ::chmod(File().c_str(), 0644);
}

}  // namespace
