/*
 * Checks CTraceContext from its settings to the finished trace file, mostly by comparing the whole
 * file with a literal text. TraceTest gives a test its own folder, registry, clock and time zone,
 * which makes file names, time stamps and style sheet paths predictable. A typical test takes a
 * context from Started, writes elements and attributes through it and closes it before reading the
 * file back, because closing writes the end tags that are still due. The sink tests follow the
 * same records into the event text. Where xmllint is installed, it gives a second judgement on
 * well-formedness.
 */
#include "trace/trace_context.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/registry.h"
#include "testing/test_support.h"
#include "testing/trace_sink.h"

namespace {

using kvx::CTraceContext;
using kvx::RegKey;
using kvx::TraceState;
using kvx::WString;

// The macro wraps a Win32 error code in an HRESULT: code 32 becomes 0x80070020 here, and code 3
// becomes 0x80070003 for the missing path below.
constexpr HRESULT kSharingViolation = HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION);
constexpr HRESULT kAccessDenied = E_ACCESSDENIED;
constexpr HRESULT kPathNotFound = HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
constexpr std::int64_t kStartTime = 1706709787;  // 2024-01-31 14:03:07 UTC

// The root appears as an empty-element tag because its start tag is still open when a file without
// records is closed. With one record inside, the file ends in a separate end tag instead.
constexpr char kEmptyFile[] = "<?xml version=\"1.0\"?>\r\n<TraceRecords/>\r\n";

WString W(const std::string& s) { return kvx::ToWide(s); }
std::string N(const WString& s) { return kvx::ToNarrow(s); }

// Binary mode keeps the CR LF pairs that the expected texts spell out. A file that can't be opened
// reads as an empty string, so a missing file shows up as a failed comparison and not as an
// exception.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces what the file held. The stream is a temporary, so the text is flushed and the file
// closed by the end of the statement, before a context looks for it.
void WriteAll(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Asks the shell whether the tool can be found. Tests that use it as an extra check leave that
// check out when it is missing; their byte comparisons still run.
bool HaveXmllint() { return std::system("command -v xmllint >/dev/null 2>&1") == 0; }

// Single quotes make the shell take spaces, ampersands and double quotes literally, so a path
// stays one word. The text itself must not contain a single quote, which would end the quoting
// early.
std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// True when xmllint parses the file as well-formed XML.
bool WellFormed(const std::string& path)
{
    return std::system(("xmllint --noout " + Quoted(path) + " 2>/dev/null").c_str()) == 0;
}

// The string value of an XPath expression, as xmllint evaluates it.
std::string XPathString(const std::string& path, const std::string& expression, const std::string& outPath)
{
    // The output goes through a file because std::system hands back the exit status and not the
    // text. The expression is wrapped in string(), so an attribute yields its value and not its
    // markup.
    const std::string command = "xmllint --xpath " + Quoted("string(" + expression + ")") + " " + Quoted(path) + " > " +
                                Quoted(outPath) + " 2>/dev/null";
    if (std::system(command.c_str()) != 0) {
        // A text that no expected value equals, so a failed run can't pass for an empty attribute.
        return "<xmllint failed>";
    }
    std::string text = ReadAll(outPath);
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();  // xmllint ends its output with a newline
    }
    return text;
}

// A sink: its presence makes the writer collect the event text.
using kvx::testing::RecordingSink;

// A temporary current directory, a registry of its own whose IVI root is a
// temporary folder, a fake clock and the time zone UTC.
class TraceTest : public ::testing::Test {
protected:
    // Saves the directory and the time zone before changing either. The TZ value is copied into a
    // string at once, since the pointer from getenv need not survive a later change of the
    // environment.
    void SetUp() override
    {
        savedCwd_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_.path());
        if (const char* tz = std::getenv("TZ")) {
            savedTz_ = tz;
            hadTz_ = true;
        }
        UseTimeZone("UTC0");
        ivi_ = dir_.file("ivi");
        std::filesystem::create_directories(ivi_);
        SetIviRoot(ivi_);
    }
    // Runs before the members are destroyed, so the process has left the temporary folder by the
    // time dir_ goes away. The error_code overload keeps a failed change of directory from
    // throwing here, and the time zone is still restored.
    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::current_path(savedCwd_, ignored);
        // The flag tells an unset TZ from one set to an empty text; savedTz_ is empty in both
        // cases.
        if (hadTz_) {
            kvx::SetEnvironmentValue("TZ", savedTz_.c_str());
        } else {
            kvx::SetEnvironmentValue("TZ", nullptr);
        }
        tzset();
    }

    // Setting the variable is not enough: tzset makes the C library read it again, and local times
    // depend on that.
    static void UseTimeZone(const char* tz)
    {
        kvx::SetEnvironmentValue("TZ", tz);
        tzset();
    }

    // Usable from a test body as well as from SetUp. A failed ASSERT_EQ leaves just this function;
    // the caller goes on with the test already marked as failed.
    static void SetIviRoot(const std::string& root)
    {
        ASSERT_EQ(kvx::registry::SetString(HKEY_LOCAL_MACHINE, OLESTR("SOFTWARE\\IVI"), OLESTR("IviStandardRootDir"),
                                           W(root)),
                  ERROR_SUCCESS);
    }

    // Deletes the whole key and not just the one value, so afterwards a lookup finds neither.
    static void RemoveIviRoot() { RegDeleteTreeW(HKEY_LOCAL_MACHINE, OLESTR("SOFTWARE\\IVI")); }

    std::string Cwd() const { return dir_.path().string(); }
    // SetUp does not create this folder. Whether it exists decides which style sheet folder a
    // context picks, so a test that expects it has to create it first.
    std::string CompanyFolder() const { return ivi_ + "/Components/Keltrava GmbH"; }
    std::string FallbackFolder() const { return ivi_ + "/Components/Quillmoor"; }

    // A context that writes to `name` (in the temporary folder).
    std::unique_ptr<CTraceContext> Started(const std::string& name)
    {
        // Uses EXPECT_EQ because the ASSERT macros can't be used in a function that returns a
        // value. A caller therefore gets a context even if the start failed, and its later checks
        // then fail as well.
        auto trace = std::make_unique<CTraceContext>();
        trace->SetTrace(true);
        trace->SetTraceName(W(dir_.file(name)));
        EXPECT_EQ(trace->StartIfRequested(), S_OK);
        return trace;
    }

    // One record: a Method with attributes and two childless parameters.
    static void WriteRecord(CTraceContext& trace, const char* name)
    {
        // Attributes go in before the first child, as starting a child closes the parent's start
        // tag. Three starts are matched by three ends, so the depth on return is the depth on
        // entry.
        trace.StartElement("Method", true);
        trace.WriteAttribute("Name", W(name));
        trace.WriteAttribute("Interface", OLESTR("IIviFgenOutput"));
        trace.StartElement("Parameter", true);
        trace.WriteAttribute("Name", OLESTR("Channel"));
        trace.WriteAttribute("Value", OLESTR("Channel1"));
        trace.EndElement(true);
        trace.StartElement("HRESULT", true);
        trace.WriteAttribute("Value", "0x00000000");
        trace.EndElement(true);
        trace.EndElement(true);
    }

    // Declared first and so destroyed last, after the registry and the clock that the tests use
    // along with it.
    kvx::testing::TempDir dir_;
    kvx::testing::ScopedRegistry registry_;
    // Stands still at kStartTime unless a test moves it with Set or Advance, so elapsed times in
    // the tests are exact.
    kvx::clock::ScopedNowForTesting clock_{kStartTime};
    std::string ivi_;
    std::filesystem::path savedCwd_;
    std::string savedTz_;
    bool hadTz_ = false;
};

// ---- settings --------------------------------------------------------------------------------

TEST_F(TraceTest, StartsWithTheDefaultSettings)
{
    // Made directly and not through Started, which would already have set the trace flag and the
    // name.
    CTraceContext trace;
    EXPECT_FALSE(trace.GetTrace());
    EXPECT_EQ(trace.GetTraceName(), OLESTR(""));
    EXPECT_EQ(trace.GetTraceTransform(), OLESTR(""));
    // Counted in bytes, while the save interval below is counted in minutes; the save check tests
    // further down pin both units.
    EXPECT_EQ(trace.GetTraceSizeMax(), 1000000);
    EXPECT_FALSE(trace.GetTraceArray());
    EXPECT_EQ(trace.GetTraceArraySizeMax(), 10);
    EXPECT_EQ(trace.GetTraceSaveInterval(), 1);
    EXPECT_EQ(trace.GetBaseName(), OLESTR(""));
    EXPECT_FALSE(trace.GetClosePending());
    EXPECT_EQ(trace.GetState(), TraceState::Closed);
    EXPECT_FALSE(trace.IsFileOpen());
    EXPECT_EQ(trace.GetDepth(), 0);
    EXPECT_FALSE(trace.IsStartTagOpen());
    EXPECT_EQ(trace.GetFileStartTime(), 0);
    EXPECT_EQ(trace.GetLastSaveTime(), 0);
    EXPECT_EQ(trace.GetProcessId(), kvx::clock::CurrentProcessId());
    EXPECT_EQ(trace.GetSinkCount(), 0u);
    EXPECT_EQ(trace.GetEventText(), "");
}

// One key and value pair with the outcome expected from it. Trailing members that a row leaves out
// keep the values given here, so a short row also states that the other settings did not change.
struct SettingCase {
    const OLECHAR* key;
    const OLECHAR* value;
    // S_FALSE marks a known key whose value is not a boolean word, in which case the setting keeps
    // its value. An unknown key gives S_OK, so the result alone doesn't tell whether anything was
    // applied.
    HRESULT result;
    bool known;
    // The settings afterwards (from the defaults, Trace and TraceArray true
    // before the pair so that a false word shows).
    bool trace = true;
    bool traceArray = true;
    const OLECHAR* traceName = OLESTR("");
    const OLECHAR* traceTransform = OLESTR("");
    std::int32_t sizeMax = 1000000;
    std::int32_t arraySizeMax = 10;
    std::int32_t saveInterval = 1;
};

TEST_F(TraceTest, AppliesTheDriverSetupKeys)
{
    // Numbers beyond the 32-bit range stop at its ends and don't wrap: "99999999999" gives
    // 2147483647 and "-99999999999" gives -2147483648.
    constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
    constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
    // Keys match without regard to case or surrounding blanks, and so do the boolean words. Names
    // are stored as given, blanks included. Numbers are read from the front up to the first
    // character that doesn't fit: "  -12abc" gives -12, "1e6" gives 1, and "abc" or "- 5" gives 0,
    // still with S_OK.
    const std::vector<SettingCase> cases = {
        {OLESTR("Trace"), OLESTR("true"), S_OK, true},
        {OLESTR("Trace"), OLESTR("false"), S_OK, true, false},
        {OLESTR("TRACE"), OLESTR(" VI_FALSE "), S_OK, true, false},
        {OLESTR("trace"), OLESTR("0"), S_OK, true, false},
        {OLESTR("Trace"), OLESTR("vi_true"), S_OK, true},
        {OLESTR("Trace"), OLESTR("yes"), S_FALSE, true},
        {OLESTR("Trace"), OLESTR(""), S_FALSE, true},
        {OLESTR("Trace"), OLESTR("10"), S_FALSE, true},
        {OLESTR("TraceArray"), OLESTR("False"), S_OK, true, true, false},
        {OLESTR("tracearray"), OLESTR("\tVi_False\r\n"), S_OK, true, true, false},
        {OLESTR("TraceArray"), OLESTR("1"), S_OK, true},
        {OLESTR("TraceArray"), OLESTR("2"), S_FALSE, true},
        {OLESTR("TraceName"), OLESTR(" my trace "), S_OK, true, true, true, OLESTR(" my trace ")},
        {OLESTR("TRACENAME"), OLESTR("C:\\t\\x"), S_OK, true, true, true, OLESTR("C:\\t\\x")},
        {OLESTR("TraceTransform"), OLESTR("mine.xsl"), S_OK, true, true, true, OLESTR(""), OLESTR("mine.xsl")},
        {OLESTR("TraceSizeMax"), OLESTR("500"), S_OK, true, true, true, OLESTR(""), OLESTR(""), 500},
        {OLESTR("tracesizemax"), OLESTR("  -12abc"), S_OK, true, true, true, OLESTR(""), OLESTR(""), -12},
        {OLESTR("TraceSizeMax"), OLESTR("+7"), S_OK, true, true, true, OLESTR(""), OLESTR(""), 7},
        {OLESTR("TraceSizeMax"), OLESTR("abc"), S_OK, true, true, true, OLESTR(""), OLESTR(""), 0},
        {OLESTR("TraceSizeMax"), OLESTR(""), S_OK, true, true, true, OLESTR(""), OLESTR(""), 0},
        {OLESTR("TraceSizeMax"), OLESTR("- 5"), S_OK, true, true, true, OLESTR(""), OLESTR(""), 0},
        {OLESTR("TraceSizeMax"), OLESTR("1e6"), S_OK, true, true, true, OLESTR(""), OLESTR(""), 1},
        {OLESTR("TraceSizeMax"), OLESTR("2147483647"), S_OK, true, true, true, OLESTR(""), OLESTR(""), kMax},
        {OLESTR("TraceSizeMax"), OLESTR("99999999999"), S_OK, true, true, true, OLESTR(""), OLESTR(""), kMax},
        {OLESTR("TraceSizeMax"), OLESTR("-2147483648"), S_OK, true, true, true, OLESTR(""), OLESTR(""), kMin},
        {OLESTR("TraceSizeMax"), OLESTR("-99999999999"), S_OK, true, true, true, OLESTR(""), OLESTR(""), kMin},
        {OLESTR("TraceArraySizeMax"), OLESTR("5"), S_OK, true, true, true, OLESTR(""), OLESTR(""), 1000000, 5},
        {OLESTR("TraceSaveInterval"), OLESTR("3 minutes"), S_OK, true, true, true, OLESTR(""), OLESTR(""), 1000000, 10,
         3},
        {OLESTR(" TraceSaveInterval "), OLESTR("0"), S_OK, true, true, true, OLESTR(""), OLESTR(""), 1000000, 10, 0},
        {OLESTR("Model"), OLESTR("Rk2.52x"), S_OK, false},
        {OLESTR("TraceNames"), OLESTR("x"), S_OK, false},
        {OLESTR(""), OLESTR("x"), S_OK, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(N(c.key) + "=" + N(c.value));
        CTraceContext trace;
        trace.SetTrace(true);
        trace.SetTraceArray(true);
        // Starts as the opposite of the expected answer, so the check below fails if ApplySetting
        // leaves the flag untouched.
        bool known = !c.known;
        EXPECT_EQ(trace.ApplySetting(c.key, c.value, known), c.result);
        EXPECT_EQ(known, c.known);
        EXPECT_EQ(trace.GetTrace(), c.trace);
        EXPECT_EQ(trace.GetTraceArray(), c.traceArray);
        EXPECT_EQ(trace.GetTraceName(), c.traceName);
        EXPECT_EQ(trace.GetTraceTransform(), c.traceTransform);
        EXPECT_EQ(trace.GetTraceSizeMax(), c.sizeMax);
        EXPECT_EQ(trace.GetTraceArraySizeMax(), c.arraySizeMax);
        EXPECT_EQ(trace.GetTraceSaveInterval(), c.saveInterval);
    }
}

// Turning Trace off through a setting also closes the file. The Method still open at that point is
// ended first, and having no child it becomes an empty-element tag.
TEST_F(TraceTest, TraceFalseThroughTheSetupEndsAnOpenFile)
{
    auto trace = Started("setup.xml");
    trace->StartElement("Method", true);
    bool known = false;
    EXPECT_EQ(trace->ApplySetting(OLESTR("Trace"), OLESTR("False"), known), S_OK);
    EXPECT_TRUE(known);
    EXPECT_FALSE(trace->GetTrace());
    EXPECT_FALSE(trace->IsFileOpen());
    EXPECT_EQ(trace->GetState(), TraceState::Closed);
    EXPECT_EQ(ReadAll(dir_.file("setup.xml")),
              "<?xml version=\"1.0\"?>\r\n<TraceRecords>\r\n\t<Method/>\r\n</TraceRecords>\r\n");
}

// Closing resets what belongs to the file but none of the settings. Trace in particular stays
// true, unlike after StopTracing, so the same context can start another file.
TEST_F(TraceTest, SettingsOutliveTheFile)
{
    auto trace = Started("keep.xml");
    trace->SetTraceSizeMax(77);
    trace->SetTraceArray(true);
    trace->SetBaseName(OLESTR("Korvanix"));
    EXPECT_EQ(trace->CloseTraceFile(), S_OK);
    EXPECT_TRUE(trace->GetTrace());
    EXPECT_EQ(trace->GetTraceName(), W(dir_.file("keep.xml")));
    EXPECT_EQ(trace->GetTraceSizeMax(), 77);
    EXPECT_TRUE(trace->GetTraceArray());
    EXPECT_EQ(trace->GetBaseName(), OLESTR("Korvanix"));
}

// ---- names and folders -------------------------------------------------------------

struct NameCase {
    // The style sheet test reuses this struct, and there the field holds the style sheet's name.
    std::string traceName;
    std::string expected;  // "~" stands for the current directory
};

// Replaces a "~" at the very start and nowhere else. Searching backwards from position 0 can match
// only there, so the call is a plain prefix test.
std::string Expand(const std::string& pattern, const std::string& cwd)
{
    return pattern.rfind("~", 0) == 0 ? cwd + pattern.substr(1) : pattern;
}

// The ending .xml is added when the part after the last separator has no dot. Both slash and
// backslash separate, so "sub.d\name" gets the ending although its folder has a dot, while
// "mytrace." keeps its bare dot. A name that starts with a separator is left where it points;
// others get the current directory in front, even "C:\t\x", and "./" is not tidied away.
TEST_F(TraceTest, MakesTraceFileNames)
{
    const std::vector<NameCase> cases = {
        {"mytrace", "~/mytrace.xml"},
        {"mytrace.log", "~/mytrace.log"},
        {"mytrace.", "~/mytrace."},
        {"C:\\t\\x", "~/C:\\t\\x.xml"},
        {"C:\\t\\x.txt", "~/C:\\t\\x.txt"},
        {"sub/name", "~/sub/name.xml"},
        {"sub.d/name", "~/sub.d/name.xml"},
        {"sub.d\\name", "~/sub.d\\name.xml"},
        {"./name", "~/./name.xml"},
        {"/abs/dir/name", "/abs/dir/name.xml"},
        {"/abs/dir.d/name.x", "/abs/dir.d/name.x"},
        {"\\abs\\name", "\\abs\\name.xml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.traceName);
        EXPECT_EQ(N(CTraceContext::MakeTraceFileName(W(c.traceName))), Expand(c.expected, Cwd()));
    }
}

struct DefaultNameCase {
    // A POSIX time zone text, in which the sign counts hours west of UTC. "CET-1" is therefore one
    // hour ahead of UTC.
    const char* timeZone;
    std::int64_t time;
    const char* baseName;
    std::string expected;
};

TEST_F(TraceTest, MakesDefaultFileNamesFromTheLocalTime)
{
    // The second row is 13:03:07 in UTC and 14:03:07 local time, so it gives the same name as the
    // first. The March rows show that month, day and time fields are padded to two digits. A time
    // too large for a calendar date leaves the stamp empty but keeps the underscore and the
    // ending, and an empty base name leaves a leading underscore.
    const std::vector<DefaultNameCase> cases = {
        {"UTC0", kStartTime, "Korvanix", "~/Korvanix_2024-01-31_14-03-07.xml"},
        {"CET-1", kStartTime - 3600, "Korvanix", "~/Korvanix_2024-01-31_14-03-07.xml"},
        {"UTC0", 1709611506, "Korvanix", "~/Korvanix_2024-03-05_04-05-06.xml"},
        {"UTC0", 1709611506, "", "~/_2024-03-05_04-05-06.xml"},
        {"UTC0", std::numeric_limits<std::int64_t>::max(), "Korvanix", "~/Korvanix_.xml"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.timeZone) + " " + std::to_string(c.time));
        // Has to come before the name is made, because the zone is applied while the time is
        // converted.
        UseTimeZone(c.timeZone);
        EXPECT_EQ(N(CTraceContext::MakeDefaultTraceFileName(W(c.baseName), c.time)), Expand(c.expected, Cwd()));
    }
}

struct FolderCase {
    const char* name;
    // "" removes the registry value; "~" stands for the IVI root.
    std::string root;
    // Decides between the two folders. The fallback is never created in this test and is still
    // expected, so its existence is not a condition.
    bool companyFolderExists;
    std::string expected;
};

// The company folder is chosen if it exists under the registered root, otherwise the fallback is
// returned. A root that already ends in a separator doesn't get a second one.
TEST_F(TraceTest, FindsTheStyleSheetFolder)
{
    const std::vector<FolderCase> cases = {
        {"company folder present", "~", true, "~/Components/Keltrava GmbH"},
        {"company folder missing", "~", false, "~/Components/Quillmoor"},
        {"root with separator", "~/", true, "~/Components/Keltrava GmbH"},
        {"no root, relative company folder missing", "", false, "Components/Quillmoor"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The rows share one root folder, so what an earlier row created has to go before this
        // row's state is set up.
        std::filesystem::remove_all(CompanyFolder());
        if (c.companyFolderExists) {
            std::filesystem::create_directories(CompanyFolder());
        }
        if (c.root.empty()) {
            RemoveIviRoot();
        } else {
            // Cuts off the "~", so "~/" becomes the root folder with a trailing slash.
            SetIviRoot(ivi_ + c.root.substr(1));
        }
        const std::string expected = c.expected.rfind("~", 0) == 0 ? ivi_ + c.expected.substr(1) : c.expected;
        EXPECT_EQ(N(CTraceContext::GetStyleSheetFolder()), expected);
    }
}

// Without a registered root the path has no folder in front, and the existence check works from
// the current directory. SetUp made that the temporary folder, which is why the company folder
// created there is found.
TEST_F(TraceTest, StyleSheetFolderWithoutRootIsRelative)
{
    RemoveIviRoot();
    std::filesystem::create_directories(dir_.file("Components/Keltrava GmbH"));
    EXPECT_EQ(CTraceContext::GetStyleSheetFolder(), OLESTR("Components/Keltrava GmbH"));
}

TEST_F(TraceTest, StyleSheetRootOfAnotherTypeCountsAsMissing)
{
    RegKey key;
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, OLESTR("SOFTWARE\\IVI"), 0, KEY_ALL_ACCESS, key.Out()), ERROR_SUCCESS);
    const DWORD number = 7;
    // Replaces the string that SetUp stored under the same name with a number. The value then
    // exists but can't be used as a path, and the result is the same as with no root at all.
    ASSERT_EQ(RegSetValueExW(key.get(), OLESTR("IviStandardRootDir"), 0, REG_DWORD,
                             reinterpret_cast<const BYTE*>(&number), sizeof number),
              ERROR_SUCCESS);
    EXPECT_EQ(CTraceContext::GetStyleSheetFolder(), OLESTR("Components/Quillmoor"));
}

TEST_F(TraceTest, MakesStyleSheetPaths)
{
    // Without this folder the expected paths would start with the fallback folder.
    std::filesystem::create_directories(CompanyFolder());
    // A name without an ending gets .xslt, and a relative one is put under the style sheet folder,
    // even with a subfolder in it. Starting a file treats that last case differently: there a
    // relative path with a separator is kept as it is.
    const std::vector<NameCase> cases = {
        {"trace", CompanyFolder() + "/trace.xslt"},
        {"trace.xslt", CompanyFolder() + "/trace.xslt"},
        {"mine.xsl", CompanyFolder() + "/mine.xsl"},
        {"sub/mine", CompanyFolder() + "/sub/mine.xslt"},
        {"/abs/mine", "/abs/mine.xslt"},
        {"/abs/mine.xsl", "/abs/mine.xsl"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.traceName);
        EXPECT_EQ(N(CTraceContext::MakeStyleSheetPath(W(c.traceName))), c.expected);
    }
}

// ---- the file's frame ----------------------------------------------------------------------

TEST_F(TraceTest, EmptyFileHasExactlyTheFrame)
{
    // The name has no ending here, so the check below also covers the .xml that the start adds.
    auto trace = Started("empty");
    EXPECT_EQ(trace->GetFileName(), W(dir_.file("empty.xml")));
    EXPECT_EQ(trace->GetState(), TraceState::Writing);
    EXPECT_TRUE(trace->IsFileOpen());
    EXPECT_EQ(trace->GetFileStartTime(), kStartTime);
    EXPECT_EQ(trace->GetDepth(), 1);
    // The root's closing bracket is held back until it is known whether a child follows. That lets
    // an element without children end in "/>" and leaves the file at "<TraceRecords" for now.
    EXPECT_TRUE(trace->IsStartTagOpen());
    ASSERT_EQ(trace->GetOpenElements().size(), 1u);
    EXPECT_EQ(trace->GetOpenElements()[0].name, "TraceRecords");
    // Read while the context still has the file open: the header is in the file as soon as the
    // start returns, without a save check or a close.
    EXPECT_EQ(ReadAll(dir_.file("empty.xml")), "<?xml version=\"1.0\"?>\r\n<TraceRecords");

    // Set by hand to show that closing clears it, since it is false by default.
    trace->SetClosePending(true);
    EXPECT_EQ(trace->CloseTraceFile(), S_OK);
    EXPECT_EQ(trace->GetState(), TraceState::Closed);
    EXPECT_FALSE(trace->GetClosePending());
    EXPECT_FALSE(trace->IsFileOpen());
    EXPECT_EQ(trace->GetDepth(), 0);
    EXPECT_EQ(ReadAll(dir_.file("empty.xml")), kEmptyFile);
    if (HaveXmllint()) {
        EXPECT_TRUE(WellFormed(dir_.file("empty.xml")));
    }
}

TEST_F(TraceTest, DoesNotStartWithoutTrace)
{
    CTraceContext trace;
    trace.SetTraceName(W(dir_.file("off.xml")));
    // Tracing that was not asked for is no failure: the call reports S_OK and creates no file.
    EXPECT_EQ(trace.StartIfRequested(), S_OK);
    EXPECT_EQ(trace.GetState(), TraceState::Closed);
    EXPECT_FALSE(std::filesystem::exists(dir_.file("off.xml")));
}

TEST_F(TraceTest, DefaultNameUsesTheBaseNameAndTheStartTime)
{
    CTraceContext trace;
    trace.SetTrace(true);
    // With no trace name set, the start builds one from this base name and the clock's time, in
    // the current directory.
    trace.SetBaseName(OLESTR("Korvanix"));
    ASSERT_EQ(trace.StartIfRequested(), S_OK);
    EXPECT_EQ(N(trace.GetFileName()), Cwd() + "/Korvanix_2024-01-31_14-03-07.xml");
    trace.CloseTraceFile();
    EXPECT_EQ(ReadAll(dir_.file("Korvanix_2024-01-31_14-03-07.xml")), kEmptyFile);
}

TEST_F(TraceTest, WritesNestedElementsWithTabsAndCrLf)
{
    auto trace = Started("nested.xml");
    WriteRecord(*trace, "put_Enabled");

    trace->StartElement("Method", true);
    trace->WriteAttribute("Name", OLESTR("ConfigureArbWaveform"));
    // The root counts as level 1, so Method is at 2, Parameter at 3 and Element at 4. An element
    // is indented by one tab fewer than its depth: an Element at depth 4 gets three tabs.
    EXPECT_EQ(trace->GetDepth(), 2);
    trace->StartElement("Parameter", true);
    trace->WriteAttribute("Name", OLESTR("Data"));
    trace->WriteAttribute("DataType", OLESTR("Double[]"));
    for (const OLECHAR* value : {OLESTR("0.5"), OLESTR("-1")}) {
        trace->StartElement("Element", true);
        EXPECT_EQ(trace->GetDepth(), 4);
        trace->WriteAttribute("Value", value);
        trace->EndElement(true);
    }
    trace->EndElement(true);
    trace->StartElement("Execution", true);
    trace->EndElement(true);
    trace->EndElement(true);
    EXPECT_EQ(trace->GetDepth(), 1);
    // The first record closed the root's start tag, and it stays closed however often the depth
    // returns to 1.
    EXPECT_FALSE(trace->IsStartTagOpen());
    trace->CloseTraceFile();

    const std::string expected =
        "<?xml version=\"1.0\"?>\r\n"
        "<TraceRecords>\r\n"
        "\t<Method Name=\"put_Enabled\" Interface=\"IIviFgenOutput\">\r\n"
        "\t\t<Parameter Name=\"Channel\" Value=\"Channel1\"/>\r\n"
        "\t\t<HRESULT Value=\"0x00000000\"/>\r\n"
        "\t</Method>\r\n"
        "\t<Method Name=\"ConfigureArbWaveform\">\r\n"
        "\t\t<Parameter Name=\"Data\" DataType=\"Double[]\">\r\n"
        "\t\t\t<Element Value=\"0.5\"/>\r\n"
        "\t\t\t<Element Value=\"-1\"/>\r\n"
        "\t\t</Parameter>\r\n"
        "\t\t<Execution/>\r\n"
        "\t</Method>\r\n"
        "</TraceRecords>\r\n";
    EXPECT_EQ(ReadAll(dir_.file("nested.xml")), expected);
    if (HaveXmllint()) {
        EXPECT_TRUE(WellFormed(dir_.file("nested.xml")));
    }
}

// A text attribute goes in unchanged when it is plain printable ASCII and is
// escaped as its wide form otherwise, whatever the position of the first
// other character (the plain test reads several bytes at a time).
TEST_F(TraceTest, NarrowAttributesAreEscapedAsTheirWideForm)
{
    std::vector<std::string> values = {"", "a", "ab", "abc", "0x00000000", "put_Enabled", "IIviFgenOutput"};
    // Markup, white space with its own escapes, control characters, a valid two-byte character and
    // a byte that is not valid UTF-8. The two-byte entry makes its values one byte longer than the
    // chosen length.
    for (const std::string other : {"&", "<", ">", "\"", "\t", "\n", "\r", "\x1F", "\x7F", "\xC3\xA9", "\xFF"}) {
        // Lengths at and next to 4, 8 and 16 put the odd character at the start, inside and at the
        // end of a group of bytes, and in the remainder. They add up to 65 places, so 11 texts
        // give 715 values besides the seven plain ones.
        for (size_t length : {1u, 3u, 4u, 7u, 8u, 9u, 16u, 17u}) {
            for (size_t at = 0; at < length; ++at) {
                std::string value(length, 'x');
                value.replace(at, 1, other);
                values.push_back(value);
            }
        }
    }
    auto narrow = Started("narrow.xml");
    auto wide = Started("wide.xml");
    for (const std::string& value : values) {
        narrow->StartElement("Element", true);
        narrow->WriteAttribute("Value", std::string_view(value));
        // Writing several attributes in one call must give the same bytes as the three single
        // calls on the wide side, including when the middle one needs escaping.
        narrow->WriteAttributes({{"First", "1"}, {"Second", value}, {"Third", "3"}});
        narrow->EndElement(true);
        wide->StartElement("Element", true);
        wide->WriteAttribute("Value", W(value));
        wide->WriteAttribute("First", OLESTR("1"));
        wide->WriteAttribute("Second", W(value));
        wide->WriteAttribute("Third", OLESTR("3"));
        wide->EndElement(true);
    }
    narrow->CloseTraceFile();
    wide->CloseTraceFile();
    EXPECT_EQ(ReadAll(dir_.file("narrow.xml")), ReadAll(dir_.file("wide.xml")));
    if (HaveXmllint()) {
        EXPECT_TRUE(WellFormed(dir_.file("narrow.xml")));
    }
}

// An element written in one piece reads as the same element written part by
// part, nested or not, in the file and in the event text.
TEST_F(TraceTest, PlainElementIsTheElementWrittenPartByPart)
{
    RecordingSink sink;  // outlives the contexts that hold it
    const CTraceContext::Attribute attributes[] = {{"Name", "val"}, {"Value", "true"}};
    // Writes the same record in either form. It has two children on purpose: the first has to
    // close Method's start tag, and the second has to find it closed already.
    const auto write = [&](CTraceContext& trace, bool inOnePiece) {
        trace.StartElement("Method", true);
        trace.WritePlainAttributes({{"Name", "put_Enabled"}});
        for (int i = 0; i < 2; ++i) {
            if (inOnePiece) {
                trace.WritePlainElement("Parameter", attributes, true);
            } else {
                trace.StartElement("Parameter", true);
                trace.WritePlainAttributes(attributes);
                trace.EndElement(true);
            }
        }
        trace.EndElement(true);
    };
    auto whole = Started("whole.xml");
    auto parts = Started("parts.xml");
    // Added after the start, so both event texts begin with the bracket that closes the root's
    // start tag.
    whole->AddSink(&sink);
    parts->AddSink(&sink);
    write(*whole, true);
    write(*parts, false);
    EXPECT_EQ(whole->GetDepth(), 1);
    EXPECT_FALSE(whole->IsStartTagOpen());
    // Compared before the files are closed, because closing empties the event text and two empty
    // texts would match for no good reason.
    EXPECT_EQ(whole->GetEventText(), parts->GetEventText());
    whole->CloseTraceFile();
    parts->CloseTraceFile();
    whole->ClearSinks();
    parts->ClearSinks();
    EXPECT_EQ(ReadAll(dir_.file("whole.xml")),
              "<?xml version=\"1.0\"?>\r\n"
              "<TraceRecords>\r\n"
              "\t<Method Name=\"put_Enabled\">\r\n"
              "\t\t<Parameter Name=\"val\" Value=\"true\"/>\r\n"
              "\t\t<Parameter Name=\"val\" Value=\"true\"/>\r\n"
              "\t</Method>\r\n"
              "</TraceRecords>\r\n");
    EXPECT_EQ(ReadAll(dir_.file("whole.xml")), ReadAll(dir_.file("parts.xml")));
}

TEST_F(TraceTest, AttributesNeedAnOpenStartTag)
{
    auto trace = Started("attributes.xml");
    trace->StartElement("Method", true);
    // Ends Method, and the root's start tag was closed when Method began. No start tag is left for
    // the attribute below, which therefore can't slip into the root either.
    trace->EndElement(true);
    trace->WriteAttribute("Late", OLESTR("x"));  // the start tag is closed: dropped
    trace->CloseTraceFile();
    EXPECT_EQ(ReadAll(dir_.file("attributes.xml")),
              "<?xml version=\"1.0\"?>\r\n<TraceRecords>\r\n\t<Method/>\r\n</TraceRecords>\r\n");
}

// Without an open file the calls succeed and have no effect, so callers need not ask first. The
// unmatched EndElement calls do not take the depth below zero, and the sink shows that no event
// text is collected either.
TEST_F(TraceTest, PrimitivesWithoutFileDoNothing)
{
    RecordingSink sink;  // outlives the context that holds it
    CTraceContext trace;
    trace.AddSink(&sink);
    EXPECT_EQ(trace.StartElement("Method", true), S_OK);
    EXPECT_EQ(trace.WriteAttribute("Name", OLESTR("x")), S_OK);
    EXPECT_EQ(trace.EndElement(true), S_OK);
    EXPECT_EQ(trace.EndElement(true), S_OK);
    EXPECT_EQ(trace.GetDepth(), 0);
    EXPECT_EQ(trace.GetEventText(), "");
    EXPECT_EQ(trace.CheckSaveInterval(), S_OK);
    EXPECT_EQ(trace.CloseTraceFile(), S_OK);
}

// ---- style sheet ------------------------------------------------------------------------------

struct StyleSheetCase {
    const char* name;
    std::string transform;         // TraceTransform before the start
    std::string styleSheetToMake;  // relative to the company folder, "" for none
    std::string resolved;          // "@" stands for the company folder
    // True in just those rows where the resolved file exists. A reference to a missing style sheet
    // is left out of the file, though the resolved path is still stored as the setting.
    bool lineWritten;
};

TEST_F(TraceTest, ResolvesAndReferencesTheStyleSheet)
{
    std::filesystem::create_directories(CompanyFolder() + "/sub");
    // An empty setting means trace.xslt in the company folder. A bare name gets that folder, and
    // .xslt if it has no ending. A name with a separator is kept as it is, so "sub/x.xsl" is
    // looked for from the current directory, where there is none.
    const std::vector<StyleSheetCase> cases = {
        {"default present", "", "trace.xslt", "@/trace.xslt", true},
        {"default missing", "", "", "@/trace.xslt", false},
        {"bare name", "mine", "mine.xslt", "@/mine.xslt", true},
        {"bare name with extension", "mine.xsl", "mine.xsl", "@/mine.xsl", true},
        {"bare name missing", "mine", "", "@/mine.xslt", false},
        {"relative path kept", "sub/x.xsl", "", "sub/x.xsl", false},
        {"absolute path kept", "@/sub/x.xsl", "sub/x.xsl", "@/sub/x.xsl", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears style sheets left by earlier rows; otherwise "bare name missing" would find the
        // mine.xslt made two rows before. Removing a file that isn't there is no error.
        for (const char* f : {"trace.xslt", "mine.xslt", "mine.xsl", "sub/x.xsl"}) {
            std::filesystem::remove(CompanyFolder() + "/" + f);
        }
        if (!c.styleSheetToMake.empty()) {
            WriteAll(CompanyFolder() + "/" + c.styleSheetToMake, "<xsl/>");
        }
        auto expand = [&](const std::string& s) { return s.rfind("@", 0) == 0 ? CompanyFolder() + s.substr(1) : s; };
        // A new file name for each row, so a row can't read what the one before it wrote.
        const std::string file = "sheet" + std::to_string(n++) + ".xml";
        CTraceContext trace;
        trace.SetTrace(true);
        trace.SetTraceName(W(dir_.file(file)));
        trace.SetTraceTransform(W(expand(c.transform)));
        ASSERT_EQ(trace.StartTraceFile(), S_OK);
        trace.CloseTraceFile();
        // Read after closing: the resolved path replaces the setting and stays there for a later
        // start.
        EXPECT_EQ(N(trace.GetTraceTransform()), expand(c.resolved));
        // The C++ literal stands for "file:" and two backslashes, with the path right after them.
        const std::string line = "<?xml-stylesheet type=\"text/xsl\" href=\"file:\\\\" + expand(c.resolved) +
                                 "\"?>\r\n";
        const std::string expected = "<?xml version=\"1.0\"?>\r\n" + (c.lineWritten ? line : std::string()) +
                                     "<TraceRecords/>\r\n";
        EXPECT_EQ(ReadAll(dir_.file(file)), expected);
    }
}

TEST_F(TraceTest, StyleSheetReferenceIsEscaped)
{
    // Folder and file name together contain the four characters that need escaping in a
    // double-quoted attribute. The file must really exist, or the reference would be left out and
    // there would be nothing to check.
    const std::string folder = dir_.file("a&b \"q\"");
    std::filesystem::create_directories(folder);
    WriteAll(folder + "/t<1>.xslt", "<xsl/>");
    CTraceContext trace;
    trace.SetTrace(true);
    trace.SetTraceName(W(dir_.file("escaped.xml")));
    trace.SetTraceTransform(W(folder + "/t<1>.xslt"));
    ASSERT_EQ(trace.StartTraceFile(), S_OK);
    trace.CloseTraceFile();
    const std::string text = ReadAll(dir_.file("escaped.xml"));
    EXPECT_NE(text.find("href=\"file:\\\\" + Cwd() + "/a&amp;b &quot;q&quot;/t&lt;1&gt;.xslt\"?>\r\n"),
              std::string::npos);
    if (HaveXmllint()) {
        EXPECT_TRUE(WellFormed(dir_.file("escaped.xml")));
    }
}

// ---- escaping -----------------------------------------------------------------------------------

struct EscapeCase {
    const char* name;
    WString value;
    std::string expected;
};

// Needs no fixture, as the function depends on nothing but its argument.
TEST(EscapeXmlAttribute, KeepsTheFileWellFormedAndTheTextIntact)
{
    // Line ends and tabs become numeric references because a parser turns raw ones in an attribute
    // into spaces. What XML 1.0 does not allow, such as other control characters, U+FFFE and lone
    // surrogates, becomes U+FFFD, the bytes EF BF BD. Of two high surrogates before a low one, the
    // first is replaced and the second forms the pair. The apostrophe stays, since values stand in
    // double quotes, and text that looks like an entity is escaped again.
    const std::vector<EscapeCase> cases = {
        {"empty", OLESTR(""), ""},
        {"plain", OLESTR("Channel1"), "Channel1"},
        {"markup", OLESTR("a<b & \"c\""), "a&lt;b &amp; &quot;c&quot;"},
        {"greater and apostrophe", OLESTR("x>'y'"), "x&gt;'y'"},
        {"line ends and tab", OLESTR("a\r\nb\tc"), "a&#13;&#10;b&#9;c"},
        {"other control characters", WString(OLESTR("a\0b\x01\x1F"), 5),
         "a\xEF\xBF\xBD"
         "b\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"DEL kept", OLESTR("\x7F"), "\x7F"},
        {"non-characters", OLESTR("\uFFFE\uFFFF"), "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"two-byte", OLESTR("\u00E4"), "\xC3\xA4"},
        {"three-byte", OLESTR("\u20AC"), "\xE2\x82\xAC"},
        {"surrogate pair", OLESTR("\U0001F600"), "\xF0\x9F\x98\x80"},
        {"high surrogate alone", WString(1, OLECHAR(0xD83D)) + OLESTR("x"), "\xEF\xBF\xBDx"},
        {"high surrogate at the end", WString(1, OLECHAR(0xD83D)), "\xEF\xBF\xBD"},
        {"low surrogate alone", WString(1, OLECHAR(0xDE00)) + OLESTR("x"), "\xEF\xBF\xBDx"},
        {"two high surrogates", WString{OLECHAR(0xD83D), OLECHAR(0xD83D), OLECHAR(0xDE00)},
         "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
        {"entity text stays text", OLESTR("&amp;"), "&amp;amp;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kvx::EscapeXmlAttribute(c.value), c.expected);
    }
}

TEST_F(TraceTest, EscapedAttributesParseBackToTheirText)
{
    if (!HaveXmllint()) {
        GTEST_SKIP() << "xmllint is not installed";
    }
    struct RoundTrip {
        WString value;
        // Equals the input except where a character had to be replaced; those come back as U+FFFD,
        // so what they were is lost.
        std::string parsed;  // what a parser gives back
    };
    // The last value needs its length of 15 spelled out, as it has a zero in the middle: "bell",
    // the control character, " nul", the zero and " lone" are 4 + 1 + 4 + 1 + 5.
    const std::vector<RoundTrip> values = {
        {OLESTR("a<b & \"c\" > d"), "a<b & \"c\" > d"},
        {OLESTR("line1\r\nline2\tcolumn"), "line1\r\nline2\tcolumn"},
        {OLESTR("\u00E4\u20AC\U0001F600"), "\xC3\xA4\xE2\x82\xAC\xF0\x9F\x98\x80"},
        {WString(OLESTR("bell\x07 nul\0 lone"), 15) + WString(1, OLECHAR(0xDC00)),
         "bell\xEF\xBF\xBD nul\xEF\xBF\xBD lone\xEF\xBF\xBD"},
    };
    auto trace = Started("escaping.xml");
    for (const auto& v : values) {
        trace->StartElement("Method", true);
        trace->WriteAttribute("Value", v.value);
        trace->EndElement(true);
    }
    trace->StartElement("Narrow", true);
    // Sends an invalid UTF-8 byte through the narrow overload, next to a character that needs
    // escaping.
    trace->WriteAttribute("Value", std::string_view("ok\xFF<"));
    trace->EndElement(true);
    trace->CloseTraceFile();

    const std::string file = dir_.file("escaping.xml");
    // Stops here if the file doesn't parse, because every lookup below would then fail for the
    // same reason.
    ASSERT_TRUE(WellFormed(file));
    for (size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(i);
        // XPath counts positions from 1, hence the i + 1.
        EXPECT_EQ(XPathString(file, "/TraceRecords/Method[" + std::to_string(i + 1) + "]/@Value", dir_.file("out.txt")),
                  values[i].parsed);
    }
    EXPECT_EQ(XPathString(file, "/TraceRecords/Narrow/@Value", dir_.file("out.txt")), "ok\xEF\xBF\xBD<");
}

// ---- save check ---------------------------------------------------------------------------------

struct SaveCase {
    // In minutes, while the elapsed time is in seconds.
    std::int32_t interval;
    std::int64_t elapsed;  // seconds after the last save
    bool saves;
};

TEST_F(TraceTest, SavesOnceTheIntervalHasPassed)
{
    // The rows fit a comparison of whole elapsed minutes, cut toward zero, with the interval. For
    // 2 minutes, 119 s count as 1 and don't save, while 120 s count as 2 and do. If the clock went
    // back 59 s, that counts as 0 and saves with interval 0; 60 s back counts as -1 and doesn't.
    const std::vector<SaveCase> cases = {
        {1, 0, false}, {1, 59, false}, {1, 60, true},   {1, 61, true},  {2, 119, false}, {2, 120, true},
        {0, 0, true},  {-1, 0, true},  {1, -60, false}, {0, -59, true}, {0, -60, false}, {5, 3600, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.interval) + " min, " + std::to_string(c.elapsed) + " s");
        // The row before moved the clock. Its context was destroyed at the end of the loop body,
        // so save.xml can be opened again.
        clock_.Set(kStartTime);
        auto trace = Started("save.xml");
        trace->SetTraceSaveInterval(c.interval);
        // The first check after creation always saves.
        EXPECT_EQ(trace->CheckSaveInterval(), S_OK);
        EXPECT_EQ(trace->GetLastSaveTime(), kStartTime);
        // A size limit that the file passes shows whether the size was read.
        trace->SetTraceSizeMax(0);
        clock_.Set(kStartTime + c.elapsed);
        EXPECT_EQ(trace->CheckSaveInterval(), S_OK);
        // The time moves with a save, even with one that finds the file too large and stops the
        // tracing. A check that comes too early leaves it alone.
        EXPECT_EQ(trace->GetLastSaveTime(), c.saves ? kStartTime + c.elapsed : kStartTime);
        EXPECT_EQ(trace->GetState(), c.saves ? TraceState::StoppedBySize : TraceState::Writing);
    }
}

TEST_F(TraceTest, SizeLimitStopsTracingAndTheFileStillEnds)
{
    auto trace = Started("limit.xml");
    // Less than the 36 bytes of the header and open root tag, so the first check already exceeds
    // it.
    trace->SetTraceSizeMax(0);
    EXPECT_EQ(trace->CheckSaveInterval(), S_OK);
    EXPECT_EQ(trace->GetState(), TraceState::StoppedBySize);
    // Stopping by size changes the state and nothing else here: the file stays open and Trace
    // stays true, so a close still has to follow to end the document.
    EXPECT_TRUE(trace->IsFileOpen());
    EXPECT_TRUE(trace->GetTrace());

    // A further check in the stopped state keeps it.
    clock_.Advance(60);
    EXPECT_EQ(trace->CheckSaveInterval(), S_OK);
    EXPECT_EQ(trace->GetState(), TraceState::StoppedBySize);

    trace->CloseTraceFile();
    EXPECT_EQ(trace->GetState(), TraceState::Closed);
    EXPECT_EQ(ReadAll(dir_.file("limit.xml")), kEmptyFile);
}

struct LimitCase {
    std::int32_t limit;
    bool trace;
    // What CheckSaveInterval returns. Reaching the size limit is reported through the state, with
    // S_OK as the result.
    HRESULT result;
    TraceState state;
};

TEST_F(TraceTest, ComparesTheSizeWithTheLimit)
{
    // The header and the open root tag: 23 + 13 bytes.
    constexpr std::int32_t kHeaderSize = 36;
    // The file may reach the limit but not pass it: 36 bytes against a limit of 36 go on, and
    // against 35 they stop. Negative limits mean that there is no limit. With Trace off the check
    // fails before it can stop anything, although a limit of 0 would be passed.
    const std::vector<LimitCase> cases = {
        {kHeaderSize, true, S_OK, TraceState::Writing},
        {kHeaderSize - 1, true, S_OK, TraceState::StoppedBySize},
        {-1, true, S_OK, TraceState::Writing},
        {std::numeric_limits<std::int32_t>::min(), true, S_OK, TraceState::Writing},
        {0, false, E_UNEXPECTED, TraceState::Writing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.limit) + (c.trace ? " tracing" : " not tracing"));
        clock_.Set(kStartTime);
        auto trace = Started("size.xml");
        trace->SetTraceSizeMax(c.limit);
        // The plain setter leaves the file open, unlike the Trace setting in ApplySetting, so this
        // row reaches the check with a file but without tracing.
        trace->SetTrace(c.trace);
        EXPECT_EQ(trace->CheckSaveInterval(), c.result);
        EXPECT_EQ(trace->GetState(), c.state);
        // Holds for the failing row too: the time is noted even when the check returns
        // E_UNEXPECTED.
        EXPECT_EQ(trace->GetLastSaveTime(), kStartTime);
    }
}

// ---- starting and stopping ------------------------------------------------------------------

TEST_F(TraceTest, RefusesToStartWhileAFileIsOpen)
{
    auto trace = Started("first.xml");
    // A new name is accepted while a file is open but has no effect on that file; it counts from
    // the next start on.
    trace->SetTraceName(W(dir_.file("second.xml")));
    EXPECT_EQ(trace->StartTraceFile(), E_UNEXPECTED);
    trace->SetTraceSizeMax(0);
    trace->CheckSaveInterval();
    ASSERT_EQ(trace->GetState(), TraceState::StoppedBySize);
    // Stopped by size still means that a file is open, so a start is refused in that state just as
    // while writing. The files checked below don't exist because the refusal comes before anything
    // is created.
    EXPECT_EQ(trace->StartTraceFile(), E_UNEXPECTED);
    EXPECT_EQ(trace->WriteTraceFileHeader(W(dir_.file("third.xml"))), E_UNEXPECTED);
    EXPECT_FALSE(std::filesystem::exists(dir_.file("second.xml")));
    EXPECT_FALSE(std::filesystem::exists(dir_.file("third.xml")));
    EXPECT_EQ(trace->GetFileName(), W(dir_.file("first.xml")));
}

TEST_F(TraceTest, ClosedAndStartedAgainWritesANewFile)
{
    auto trace = Started("one.xml");
    WriteRecord(*trace, "Close");
    trace->CloseTraceFile();
    // Moves the clock so that the second start time can be told from the first.
    clock_.Advance(5);
    trace->SetTraceName(W(dir_.file("two.xml")));
    ASSERT_EQ(trace->StartTraceFile(), S_OK);
    EXPECT_EQ(trace->GetFileStartTime(), kStartTime + 5);
    WriteRecord(*trace, "Initialize");
    trace->CloseTraceFile();
    const std::string one = ReadAll(dir_.file("one.xml"));
    const std::string two = ReadAll(dir_.file("two.xml"));
    EXPECT_NE(one.find("Name=\"Close\""), std::string::npos);
    EXPECT_NE(two.find("Name=\"Initialize\""), std::string::npos);
    // The end tag has 15 characters and the line end 2, which makes 17.
    EXPECT_EQ(one.substr(one.size() - 17), "</TraceRecords>\r\n");
    EXPECT_EQ(two.substr(two.size() - 17), "</TraceRecords>\r\n");
}

TEST_F(TraceTest, TwoContextsOnOneDefaultNameShareNothing)
{
    CTraceContext first;
    CTraceContext second;
    // The same base name and the same stopped clock lead both contexts to the same file name.
    for (CTraceContext* t : {&first, &second}) {
        t->SetTrace(true);
        t->SetBaseName(OLESTR("Korvanix"));
    }
    ASSERT_EQ(first.StartIfRequested(), S_OK);
    WriteRecord(first, "put_Enabled");
    const std::string path = dir_.file("Korvanix_2024-01-31_14-03-07.xml");
    // Taken before the second start, to show that the refused attempt neither empties nor changes
    // the file.
    const std::string before = ReadAll(path);

    // The first context holds the file against a second writer, and the second stays as if it had
    // not been started, with no start time set.
    EXPECT_EQ(second.StartIfRequested(), kSharingViolation);
    EXPECT_EQ(second.GetState(), TraceState::Closed);
    EXPECT_FALSE(second.IsFileOpen());
    EXPECT_EQ(second.GetFileStartTime(), 0);
    EXPECT_EQ(ReadAll(path), before);

    WriteRecord(first, "Close");
    first.CloseTraceFile();
    const std::string text = ReadAll(path);
    // A match at position 0 means that the earlier content is still there unchanged at the front
    // and the new record was added behind it.
    EXPECT_EQ(text.rfind(before, 0), 0u);
    EXPECT_NE(text.find("Name=\"Close\""), std::string::npos);
    if (HaveXmllint()) {
        EXPECT_TRUE(WellFormed(path));
    }
    // Once the first has let go, the name is free again.
    EXPECT_EQ(second.StartIfRequested(), S_OK);
}

struct RefusedNameCase {
    const char* name;
    std::string traceName;
    HRESULT result;
};

TEST_F(TraceTest, RefusesNamesThatAreNoRegularFile)
{
    // The name already ends in .xml, so the start doesn't add an ending and meets exactly this
    // folder.
    std::filesystem::create_directories(dir_.file("folder.xml"));
    std::vector<RefusedNameCase> cases = {
        {"folder", dir_.file("folder.xml"), kAccessDenied},
        {"missing folder", dir_.file("missing/trace.xml"), kPathNotFound},
    };
#ifndef _WIN32  // FIFOs and links to devices are POSIX file system entries
    // Opening a FIFO for writing normally waits for a reader, and there is none here. The start
    // has to refuse it without blocking, or the test would hang.
    ASSERT_EQ(::mkfifo(dir_.file("fifo.xml").c_str(), 0600), 0);
    // The link has an ordinary trace name, but it leads to a device, and the start must turn that
    // down as well.
    ASSERT_EQ(::symlink("/dev/null", dir_.file("device.xml").c_str()), 0);
    cases.push_back({"FIFO", dir_.file("fifo.xml"), kAccessDenied});
    cases.push_back({"device", dir_.file("device.xml"), kAccessDenied});
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CTraceContext trace;
        trace.SetTrace(true);
        trace.SetTraceName(W(c.traceName));
        EXPECT_EQ(trace.StartIfRequested(), c.result);
        EXPECT_EQ(trace.GetState(), TraceState::Closed);
        EXPECT_FALSE(trace.IsFileOpen());
        EXPECT_EQ(trace.GetTraceTransform(), OLESTR(""));  // nothing resolved either
    }
}

struct StopCase {
    const char* name;
    bool open;
    // This flag and the next one make sense only together with open, as both need a file to work
    // on.
    bool stopBySize;
    bool openRecord;
    std::string expected;  // the file afterwards, "" when none was opened
};

TEST_F(TraceTest, StopTracingInEveryState)
{
    // In the third row two elements are open besides the root. Stopping ends them from the inside
    // out, so the childless Parameter becomes an empty-element tag and Method gets an end tag of
    // its own.
    const std::vector<StopCase> cases = {
        {"closed", false, false, false, ""},
        {"writing", true, false, false, kEmptyFile},
        {"writing inside a record", true, false, true,
         "<?xml version=\"1.0\"?>\r\n<TraceRecords>\r\n\t<Method Name=\"Initialize\">\r\n"
         "\t\t<Parameter/>\r\n\t</Method>\r\n</TraceRecords>\r\n"},
        {"stopped by size", true, true, false, kEmptyFile},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = "stop" + std::to_string(n++) + ".xml";
        CTraceContext trace;
        trace.SetTrace(true);
        trace.SetTraceName(W(dir_.file(file)));
        if (c.open) {
            ASSERT_EQ(trace.StartTraceFile(), S_OK);
        }
        if (c.stopBySize) {
            // A limit of 0 is enough because the first check after a start saves and compares the
            // size without waiting for the interval.
            trace.SetTraceSizeMax(0);
            trace.CheckSaveInterval();
            ASSERT_EQ(trace.GetState(), TraceState::StoppedBySize);
        }
        if (c.openRecord) {
            trace.StartElement("Method", true);
            trace.WriteAttribute("Name", OLESTR("Initialize"));
            trace.StartElement("Parameter", true);
        }
        // Succeeds with no file open as well, so a caller need not look at the state first.
        EXPECT_EQ(trace.StopTracing(), S_OK);
        EXPECT_FALSE(trace.GetTrace());
        EXPECT_EQ(trace.GetState(), TraceState::Closed);
        EXPECT_FALSE(trace.IsFileOpen());
        EXPECT_EQ(trace.GetDepth(), 0);
        if (c.expected.empty()) {
            EXPECT_FALSE(std::filesystem::exists(dir_.file(file)));
        } else {
            EXPECT_EQ(ReadAll(dir_.file(file)), c.expected);
        }
        // Stopping again changes nothing.
        EXPECT_EQ(trace.StopTracing(), S_OK);
        EXPECT_FALSE(trace.GetTrace());
    }
}

TEST_F(TraceTest, DestructionEndsEveryOpenElement)
{
    {
        // The inner scope ends the context without a call to CloseTraceFile, which leaves the
        // closing to the destructor.
        auto trace = Started("destroyed.xml");
        WriteRecord(*trace, "put_Enabled");
        trace->StartElement("Method", true);
        trace->WriteAttribute("Name", OLESTR("Close"));
        trace->StartElement("Parameter", true);
        trace->StartElement("Element", true);
        // Four levels are open when the scope ends: the root, Method, Parameter and Element. The
        // expected text shows them ended in reverse order, with the last one as an empty-element
        // tag.
        trace->WriteAttribute("Value", OLESTR("1"));
    }
    const std::string expected =
        "<?xml version=\"1.0\"?>\r\n"
        "<TraceRecords>\r\n"
        "\t<Method Name=\"put_Enabled\" Interface=\"IIviFgenOutput\">\r\n"
        "\t\t<Parameter Name=\"Channel\" Value=\"Channel1\"/>\r\n"
        "\t\t<HRESULT Value=\"0x00000000\"/>\r\n"
        "\t</Method>\r\n"
        "\t<Method Name=\"Close\">\r\n"
        "\t\t<Parameter>\r\n"
        "\t\t\t<Element Value=\"1\"/>\r\n"
        "\t\t</Parameter>\r\n"
        "\t</Method>\r\n"
        "</TraceRecords>\r\n";
    EXPECT_EQ(ReadAll(dir_.file("destroyed.xml")), expected);
    if (HaveXmllint()) {
        EXPECT_TRUE(WellFormed(dir_.file("destroyed.xml")));
    }
    // The name is free again once the context is gone.
    auto again = Started("destroyed.xml");
    EXPECT_EQ(again->GetState(), TraceState::Writing);
}

TEST_F(TraceTest, FailedHeaderChangesNothing)
{
    CTraceContext trace;
    trace.SetTrace(true);
    // Calls the header step directly, without StartTraceFile around it. The open fails as the
    // folder is missing, and the empty TraceTransform below shows that no style sheet path was
    // stored before that.
    EXPECT_EQ(trace.WriteTraceFileHeader(W(dir_.file("missing/x.xml"))), kPathNotFound);
    EXPECT_EQ(trace.GetState(), TraceState::Closed);
    EXPECT_EQ(trace.GetTraceTransform(), OLESTR(""));
    EXPECT_EQ(trace.GetDepth(), 0);
    EXPECT_EQ(trace.GetFileStartTime(), 0);
}

// ---- event text for the sinks -------------------------------------------------------------------

TEST_F(TraceTest, EventTextStaysEmptyWithoutSinks)
{
    auto trace = Started("nosink.xml");
    WriteRecord(*trace, "put_Enabled");
    // Collecting depends on a sink being present; the record itself goes to the file either way.
    EXPECT_EQ(trace->GetEventText(), "");
}

TEST_F(TraceTest, EventTextMirrorsTheRecordWhileASinkExists)
{
    // Declared before the context, so it is still there when the context lets go of it.
    RecordingSink sink;
    auto trace = std::make_unique<CTraceContext>();
    trace->AddSink(&sink);
    EXPECT_EQ(trace->GetSinkCount(), 1u);
    // Adding a sink takes one reference, which ClearSinks or the destructor gives back.
    EXPECT_EQ(sink.refs(), 1u);
    trace->SetTrace(true);
    trace->SetTraceName(W(dir_.file("sink.xml")));
    ASSERT_EQ(trace->StartTraceFile(), S_OK);
    EXPECT_EQ(trace->GetEventText(), "");  // the frame is not an event

    WriteRecord(*trace, "put_Enabled");
    const std::string record =
        "\t<Method Name=\"put_Enabled\" Interface=\"IIviFgenOutput\">\r\n"
        "\t\t<Parameter Name=\"Channel\" Value=\"Channel1\"/>\r\n"
        "\t\t<HRESULT Value=\"0x00000000\"/>\r\n"
        "\t</Method>\r\n";
    // The first record also carries the end of the root's start tag.
    EXPECT_EQ(trace->GetEventText(), ">\r\n" + record);
    trace->ClearEventText();

    // Text written with toEvent false stays out; attributes always go in.
    trace->StartElement("Method", false);
    trace->WriteAttribute("Name", OLESTR("x"));
    trace->EndElement(false);
    // What is left is the attribute with its leading space, without a tag around it. A caller that
    // passes false for an element and wants no trace of it in the event text must not write
    // attributes to it.
    EXPECT_EQ(trace->GetEventText(), " Name=\"x\"");

    // Leaves text that nobody has collected, to show that closing the file throws it away.
    trace->StartElement("Method", true);
    trace->CloseTraceFile();
    EXPECT_EQ(trace->GetEventText(), "");

    trace->ClearSinks();
    EXPECT_EQ(sink.refs(), 0u);
    trace.reset();
}

TEST_F(TraceTest, SinksAreReleasedWithTheContext)
{
    RecordingSink sink;
    {
        CTraceContext trace;
        trace.AddSink(&sink);
        // Adding the same sink twice is not filtered: the context holds two references and has to
        // release both.
        trace.AddSink(&sink);
        EXPECT_EQ(sink.refs(), 2u);
    }
    EXPECT_EQ(sink.refs(), 0u);
}

}  // namespace
