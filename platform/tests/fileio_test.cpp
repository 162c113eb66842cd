/*
 * Checks the path helpers, the mapping of errno values to Windows codes and texts, and File, which
 * creates a file for writing and keeps other writers out while it is open. The path and error
 * tests mostly run through tables of cases, while the FileTest tests work in a temporary folder.
 * Contents are read back through ReadAll, which does not use File, to see what the file really
 * holds. The lock is tried from a second File in the same process as well as from a forked child.
 */
#include "platform/fileio.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testing/test_support.h"

namespace {

using kvx::WString;
using kvx::fileio::File;

// HRESULT_FROM_WIN32 puts the code in the low 16 bits under a failure prefix: sharing violation,
// 32, becomes 0x80070020.
constexpr HRESULT kSharingViolation = HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION);
// The same value as HRESULT_FROM_WIN32(ERROR_ACCESS_DENIED), 0x80070005, so it also matches
// results that were made from an errno value.
constexpr HRESULT kAccessDenied = E_ACCESSDENIED;
constexpr HRESULT kPathNotFound = HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);

WString W(const std::string& s) { return kvx::ToWide(s); }

// Gives empty text for a file that cannot be opened as well as for an empty one, so an empty
// result alone does not prove that the file exists.
std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Replaces earlier contents. The temporary stream is destroyed at the end of the statement, which
// closes the file, so the text can be read as soon as this returns.
void WriteAll(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// ---- paths ---------------------------------------------------------------------------

struct PathCase {
    const OLECHAR* path;
    // True when the path begins with a separator of either kind. A drive letter does not count, so
    // C:\t\x is not absolute.
    bool absolute;
    // True when there is no separator of either kind, which makes the empty path a bare name too.
    bool bare;
    // True for a dot anywhere in the last component, even as its first or last character. Dots in
    // folder names do not count: sub.d\trace has no extension.
    bool extension;
};

TEST(Paths, SplitsAtBothSeparators)
{
    const std::vector<PathCase> cases = {
        {OLESTR(""), false, true, false},
        {OLESTR("trace"), false, true, false},
        {OLESTR("trace.xml"), false, true, true},
        {OLESTR(".hidden"), false, true, true},
        {OLESTR("trace."), false, true, true},
        {OLESTR("/tmp/trace"), true, false, false},
        {OLESTR("/tmp/trace.log"), true, false, true},
        {OLESTR("/tmp.d/trace"), true, false, false},
        {OLESTR("sub/trace"), false, false, false},
        {OLESTR("sub\\trace"), false, false, false},
        {OLESTR("sub.d\\trace"), false, false, false},
        {OLESTR("sub\\trace.txt"), false, false, true},
        {OLESTR("\\abs\\trace"), true, false, false},
        {OLESTR("C:\\t\\x"), false, false, false},
        {OLESTR("C:\\t\\x.xml"), false, false, true},
        {OLESTR("dir/"), false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(kvx::ToNarrow(c.path));
        EXPECT_EQ(kvx::fileio::IsAbsolutePath(c.path), c.absolute);
        EXPECT_EQ(kvx::fileio::IsBareFileName(c.path), c.bare);
        EXPECT_EQ(kvx::fileio::HasExtension(c.path), c.extension);
    }
}

struct CombineCase {
    const OLECHAR* folder;
    const OLECHAR* name;
    const OLECHAR* expected;
};

TEST(Paths, CombinesWithTheNativeSeparator)
{
    const std::vector<CombineCase> cases = {
        {OLESTR("/tmp"), OLESTR("x.xml"), OLESTR("/tmp/x.xml")},
        {OLESTR("/tmp/"), OLESTR("x.xml"), OLESTR("/tmp/x.xml")},
        {OLESTR("C:\\IVI\\"), OLESTR("Components"), OLESTR("C:\\IVI\\Components")},
        {OLESTR(""), OLESTR("Components"), OLESTR("Components")},
        {OLESTR("/tmp"), OLESTR("/abs/x"), OLESTR("/abs/x")},
        {OLESTR("/tmp"), OLESTR("\\abs\\x"), OLESTR("\\abs\\x")},
        {OLESTR("/tmp"), OLESTR("C:\\t\\x"), OLESTR("/tmp/C:\\t\\x")},
        {OLESTR("rel"), OLESTR("sub/x"), OLESTR("rel/sub/x")},
        {OLESTR("/tmp"), OLESTR(""), OLESTR("/tmp/")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(kvx::ToNarrow(c.folder) + " + " + kvx::ToNarrow(c.name));
        EXPECT_EQ(kvx::fileio::CombinePath(c.folder, c.name), WString(c.expected));
    }
}

TEST(Paths, FullPathResolvesDotsFromTheCurrentFolder)
{
    const std::string current = kvx::ToNarrow(kvx::fileio::CurrentDirectory());
    // The folders named here are not created by the test, so the dots have to be resolved from the
    // text: in /a/b/../c/./d the two dots drop b and the single dot drops out, which leaves
    // /a/c/d. Runs of slashes shrink to one.
    const std::vector<std::pair<const OLECHAR*, std::string>> cases = {
        {OLESTR("/a/b/../c/./d"), "/a/c/d"},
        {OLESTR("//a///b"), "/a/b"},
        {OLESTR("x/y"), current + "/x/y"},
        {OLESTR("./x/../y"), current + "/y"},
    };
    for (const auto& [path, expected] : cases) {
        SCOPED_TRACE(kvx::ToNarrow(path));
        EXPECT_EQ(kvx::ToNarrow(kvx::fileio::FullPath(path)), expected);
    }
}

TEST(Paths, CurrentDirectoryIsTheProcesses)
{
    char buffer[4096];
    ASSERT_NE(::getcwd(buffer, sizeof buffer), nullptr);
    EXPECT_EQ(kvx::fileio::CurrentDirectory(), W(buffer));
}

TEST(Paths, TellsFoldersFromFiles)
{
    kvx::testing::TempDir dir;
    // The two escaped bytes are the UTF-8 form of one letter outside ASCII, so the name has to
    // survive the way to wide text and back before the file can be found.
    const std::string file = dir.file("a file \xC3\xA4.txt");
    WriteAll(file, "x");
    ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);

    EXPECT_TRUE(kvx::fileio::FolderExists(W(dir.path().string())));
    EXPECT_FALSE(kvx::fileio::FileExists(W(dir.path().string())));
    EXPECT_TRUE(kvx::fileio::FileExists(W(file)));
    EXPECT_FALSE(kvx::fileio::FolderExists(W(file)));
    // A FIFO is neither a folder nor a regular file, yet it counts as an existing file here.
    // CreateAlways still refuses to open one.
    EXPECT_TRUE(kvx::fileio::FileExists(W(dir.file("fifo"))));
    EXPECT_FALSE(kvx::fileio::FileExists(W(dir.file("missing"))));
    EXPECT_FALSE(kvx::fileio::FolderExists(W(dir.file("missing"))));
    EXPECT_FALSE(kvx::fileio::FileExists(OLESTR("")));
    EXPECT_FALSE(kvx::fileio::FolderExists(OLESTR("")));
}

// ---- errors ----------------------------------------------------------------------------

TEST(Errors, MapSystemNumbersToWindowsCodes)
{
    // ENOENT gives the code for a missing path and not the one for a missing file. The last two
    // rows, 0 and ECHILD, have no mapping of their own and show the fallback, ERROR_GEN_FAILURE.
    const std::vector<std::pair<int, LONG>> cases = {
        {ENOENT, ERROR_PATH_NOT_FOUND},
        {ENOTDIR, ERROR_PATH_NOT_FOUND},
        {EACCES, ERROR_ACCESS_DENIED},
        {EROFS, ERROR_ACCESS_DENIED},
        {EISDIR, ERROR_ACCESS_DENIED},
        {EWOULDBLOCK, ERROR_SHARING_VIOLATION},
        {ENOSPC, ERROR_DISK_FULL},
        {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
        {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
        {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
        {EBADF, ERROR_INVALID_HANDLE},
        {EIO, ERROR_WRITE_FAULT},
        {0, ERROR_GEN_FAILURE},
        {ECHILD, ERROR_GEN_FAILURE},
    };
    for (const auto& [error, win32] : cases) {
        SCOPED_TRACE(error);
        EXPECT_EQ(kvx::fileio::Win32ErrorFromErrno(error), win32);
        EXPECT_EQ(kvx::fileio::HResultFromErrno(error), HRESULT_FROM_WIN32(win32));
    }
    EXPECT_EQ(kvx::fileio::HResultFromErrno(EWOULDBLOCK), kSharingViolation);
}

// Each code that a system error number maps to has Windows' text; any other
// failure is named by its HRESULT.
TEST(Errors, FailuresHaveWindowsTexts)
{
    EXPECT_EQ(kvx::fileio::FailureText(kPathNotFound), W("The system cannot find the path specified."));
    EXPECT_EQ(kvx::fileio::FailureText(kAccessDenied), W("Access is denied."));
    EXPECT_EQ(kvx::fileio::FailureText(kSharingViolation),
              W("The process cannot access the file because it is being used by another process."));
    // Runs over a whole range of numbers, known or not, so a code that is added to the mapping
    // without a text is caught: its text would then contain HRESULT, as in the last check of this
    // test.
    for (int error = 0; error < 256; ++error) {
        SCOPED_TRACE(error);
        const WString text = kvx::fileio::FailureText(kvx::fileio::HResultFromErrno(error));
        EXPECT_EQ(text.find(OLESTR("HRESULT")), WString::npos) << kvx::ToNarrow(text);
        EXPECT_EQ(text.back(), OLESTR('.'));
    }
    EXPECT_EQ(kvx::fileio::FailureText(E_UNEXPECTED), W("HRESULT 0x8000FFFF"));
}

// ---- File ---------------------------------------------------------------------------------

class FileTest : public ::testing::Test {
protected:
    kvx::testing::TempDir dir_;
    // Has to stay below dir_, since members are initialised in the order of their declaration and
    // this one calls into dir_. It is only a name; the file does not exist until a test creates
    // it.
    std::string path_ = dir_.file("trace.xml");
};

TEST_F(FileTest, CreatesWritesAndMeasures)
{
    File file;
    EXPECT_FALSE(file.IsOpen());
    ASSERT_EQ(file.CreateAlways(W(path_)), S_OK);
    EXPECT_TRUE(file.IsOpen());
    EXPECT_EQ(file.Write("<?xml"), S_OK);
    // The explicit length keeps the null character and the x after it; a bare literal would end at
    // the null. With the 5 bytes written before and the empty write after, the size comes to 5 + 4
    // + 0 = 9.
    EXPECT_EQ(file.Write(std::string_view("\r\n\0x", 4)), S_OK);
    EXPECT_EQ(file.Write(""), S_OK);
    EXPECT_EQ(file.Flush(), S_OK);
    std::int64_t size = -1;
    EXPECT_EQ(file.Size(&size), S_OK);
    EXPECT_EQ(size, 9);
    EXPECT_EQ(file.Size(nullptr), E_POINTER);
    // An open File does not switch to another file, not even to the same path again, and has to be
    // closed first. The refusal leaves the open file as it was: the 9 bytes are still there after
    // Close.
    EXPECT_EQ(file.CreateAlways(W(path_)), E_UNEXPECTED);
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(ReadAll(path_), std::string("<?xml\r\n\0x", 9));

    EXPECT_EQ(file.Write("x"), HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
    EXPECT_EQ(file.Flush(), HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
    EXPECT_EQ(file.Size(&size), HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE));
}

TEST_F(FileTest, ReplacesAnExistingFile)
{
    WriteAll(path_, "old contents that are longer");
    File file;
    ASSERT_EQ(file.CreateAlways(W(path_)), S_OK);
    // The old contents go when the file is created, not at the first write.
    EXPECT_EQ(ReadAll(path_), "");
    file.Write("new");
    file.Close();
    EXPECT_EQ(ReadAll(path_), "new");
}

TEST_F(FileTest, SecondWriterGetsSharingViolationAndLeavesTheFileAlone)
{
    File first;
    ASSERT_EQ(first.CreateAlways(W(path_)), S_OK);
    first.Write("first writer's data");

    // Both objects belong to one process, so the lock has to belong to the open file. Classic
    // fcntl record locks belong to the process and would let the second one in.
    File second;
    // The lock has to be tested before the file is emptied. Truncating as part of opening would
    // destroy the first writer's data before the conflict was noticed.
    EXPECT_EQ(second.CreateAlways(W(path_)), kSharingViolation);
    EXPECT_FALSE(second.IsOpen());
    // The first writer has neither flushed nor closed its file, so this also shows that Write
    // passes its bytes on without holding them back in the object.
    EXPECT_EQ(ReadAll(path_), "first writer's data");

    // Readers are not stopped.
    std::ifstream reader(path_);
    EXPECT_TRUE(reader.good());

    first.Close();
    // A File whose CreateAlways failed can be used again. With the first writer gone, the same
    // call now succeeds and empties the file.
    EXPECT_EQ(second.CreateAlways(W(path_)), S_OK);
    EXPECT_EQ(ReadAll(path_), "");
}

TEST_F(FileTest, AnotherProcessGetsSharingViolation)
{
    File first;
    ASSERT_EQ(first.CreateAlways(W(path_)), S_OK);
    first.Write("kept");

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child works on a copy of the test's memory, where a failed check would not reach the
        // parent, so the outcome travels as the exit status. Leaving through _exit skips the
        // destructors, so the child does not tear down the fixture, including dir_, that the
        // parent still uses.
        File other;
        const HRESULT hr = other.CreateAlways(W(path_));
        ::_exit(hr == kSharingViolation ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadAll(path_), "kept");
}

TEST_F(FileTest, LockIsNotHandedToChildProcesses)
{
    File first;
    ASSERT_EQ(first.CreateAlways(W(path_)), S_OK);
    // A program started while the file is open must not keep it locked.
    const std::string command = "sleep 0";
    ASSERT_EQ(std::system(command.c_str()), 0);
    first.Close();
    File second;
    EXPECT_EQ(second.CreateAlways(W(path_)), S_OK);
}

TEST_F(FileTest, MovingHandsOverTheOpenFile)
{
    File first;
    ASSERT_EQ(first.CreateAlways(W(path_)), S_OK);
    File moved(std::move(first));
    // A File that has been moved from reads as closed, so just one object owns the open file.
    EXPECT_FALSE(first.IsOpen());  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(moved.IsOpen());
    File assigned;
    assigned = std::move(moved);
    EXPECT_TRUE(assigned.IsOpen());
    EXPECT_EQ(assigned.Write("ab"), S_OK);
    File other;
    // The lock is still held after two moves, as it goes along with the open file.
    EXPECT_EQ(other.CreateAlways(W(path_)), kSharingViolation);
    // Assigning an empty File closes the file held so far, which frees the lock and lets the other
    // writer in.
    assigned = File();
    EXPECT_EQ(other.CreateAlways(W(path_)), S_OK);
}

struct RefusedCase {
    const char* name;
    std::string path;
    HRESULT expected;
};

TEST_F(FileTest, RefusesWhatIsNoRegularFile)
{
    // Nobody reads from this FIFO, and a plain blocking open for writing would wait for a reader,
    // so the first case also shows that CreateAlways does not hang.
    ASSERT_EQ(::mkfifo(dir_.file("fifo").c_str(), 0600), 0);
    // The device is commonly writable by everyone, so a refusal cannot be left to permissions:
    // CreateAlways has to look at the type of what it opened.
    const std::vector<RefusedCase> cases = {
        {"FIFO without reader", dir_.file("fifo"), kAccessDenied},
        {"folder", dir_.path().string(), kAccessDenied},
        {"device", "/dev/null", kAccessDenied},
        {"missing folder", dir_.file("missing/trace.xml"), kPathNotFound},
        {"file as folder", path_ + "/x", kPathNotFound},
        {"empty name", "", kPathNotFound},
    };
    // Has to run before the loop, since the case that uses a file as a folder needs path_ to exist
    // as a file. The check after the loop shows that the failed attempt left its contents alone.
    WriteAll(path_, "x");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        File file;
        EXPECT_EQ(file.CreateAlways(W(c.path)), c.expected);
        EXPECT_FALSE(file.IsOpen());
    }
    EXPECT_EQ(ReadAll(path_), "x");
}

TEST_F(FileTest, ReadOnlyFileIsAccessDenied)
{
    if (::geteuid() == 0) {
        GTEST_SKIP() << "permissions do not apply to root";
    }
    WriteAll(path_, "x");
    // Takes write permission from the owner too. Deleting a file depends on the folder's
    // permissions and not on the file's, so this does not stand in the way of removing it later.
    ASSERT_EQ(::chmod(path_.c_str(), 0444), 0);
    File file;
    EXPECT_EQ(file.CreateAlways(W(path_)), kAccessDenied);
    EXPECT_EQ(ReadAll(path_), "x");
}

}  // namespace
