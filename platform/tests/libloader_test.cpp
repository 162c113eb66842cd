/*
 * Checks the Windows-style module calls on private copies of the test server: loading by path,
 * counting references, finding exports, and turning handles or addresses into modules and file
 * names. Most tests load a copy, inspect it through its handle and free it again; a module stays
 * loaded until as many references are freed as were taken. Failures are told through the thread's
 * last error, which the tests usually set to 0 first so that an old code cannot pass for a new
 * one.
 */
#include "platform/libloader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "platform/tests/server/test_server.h"
#include "platform/tests/server_fixture.h"

namespace {

using kvx::test::ServerTest;

// A null module stands for the program. The text is cut at the returned length, so a failed call
// gives an empty string.
std::string FileName(HMODULE module)
{
    OLECHAR path[4096];
    const DWORD length = GetModuleFileNameW(module, path, 4096);
    return kvx::ToNarrow(kvx::WStringView(path, length));
}

HMODULE CallHandleExport(HMODULE module, const char* name)
{
    const auto proc = reinterpret_cast<kvx::test::TestServerHandleProc>(GetProcAddress(module, name));
    // A missing export gives null, which then fails the caller's comparison instead of crashing.
    return proc ? proc() : nullptr;
}

class LibLoaderTest : public ServerTest {};

TEST_F(LibLoaderTest, LoadingCallsDllMainWithTheModuleHandle)
{
    HMODULE module = LoadLibraryW(ServerW().c_str());
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(CallHandleExport(module, kvx::test::kAttachedInstanceExport), module);
    EXPECT_EQ(CallHandleExport(module, kvx::test::kOwnModuleExport), module);
    // Looking up a handle takes no reference, which is why the single FreeLibrary below unloads
    // the module.
    EXPECT_EQ(GetModuleHandleW(ServerW().c_str()), module);
    EXPECT_EQ(FileName(module), Server());
    EXPECT_TRUE(FreeLibrary(module));
    EXPECT_FALSE(IsLoaded(Server()));
}

TEST_F(LibLoaderTest, ARelativePathIsTakenFromTheCurrentFolder)
{
    const std::string relative = std::filesystem::relative(Server(), std::filesystem::current_path()).string();
    HMODULE module = LoadLibraryW(kvx::ToWide(relative).c_str());
    ASSERT_NE(module, nullptr);
    // The stored name is the full path, although a relative one was loaded.
    EXPECT_EQ(FileName(module), Server());
    EXPECT_EQ(GetModuleHandleW(kvx::ToWide(relative).c_str()), module);
    FreeLibrary(module);
}

TEST_F(LibLoaderTest, EachLoadAddsAReference)
{
    HMODULE first = LoadLibraryW(ServerW().c_str());
    HMODULE second = LoadLibraryW(ServerW().c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_TRUE(IsLoaded(Server()));
    EXPECT_TRUE(FreeLibrary(second));
    EXPECT_FALSE(IsLoaded(Server()));
}

TEST_F(LibLoaderTest, CopiesAtTwoPathsAreTwoModules)
{
    // The same content at another path, so modules must be told apart by path.
    const std::string other = CopyServer("other/server.so");
    HMODULE a = LoadLibraryW(ServerW().c_str());
    HMODULE b = LoadLibraryW(kvx::ToWide(other).c_str());
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(a, b);
    EXPECT_EQ(FileName(b), other);
    FreeLibrary(a);
    FreeLibrary(b);
}

TEST_F(LibLoaderTest, ARefusingDllMainFailsTheLoad)
{
    ::setenv("KVX_TEST_SERVER_REFUSE_LOAD", "1", 1);
    SetLastError(0);
    HMODULE module = LoadLibraryW(ServerW().c_str());
    ::unsetenv("KVX_TEST_SERVER_REFUSE_LOAD");
    EXPECT_EQ(module, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DLL_INIT_FAILED));
    // The file had to be mapped before its DllMain could refuse, so the failed load must also let
    // go of it.
    EXPECT_FALSE(IsLoaded(Server()));
}

TEST_F(LibLoaderTest, FailedLoadsTellWhy)
{
    const std::string text = (Folder() / "notes.txt").string();
    // The temporary stream closes at the end of this statement, so the file is complete before it
    // is loaded.
    std::ofstream(text) << "not a library";
    struct Case {
        std::string name;
        DWORD error;
    };
    const Case cases[] = {
        {(Folder() / "missing.so").string(), ERROR_MOD_NOT_FOUND},
        {"kvx-no-such-library.so", ERROR_MOD_NOT_FOUND},
        {text, ERROR_BAD_EXE_FORMAT},
        {"", ERROR_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two rows expect the same code, so without the reset the second could pass on what the
        // first left.
        SetLastError(0);
        EXPECT_EQ(LoadLibraryW(kvx::ToWide(c.name).c_str()), nullptr);
        EXPECT_EQ(GetLastError(), c.error);
    }
    SetLastError(0);
    EXPECT_EQ(LoadLibraryW(nullptr), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_FALSE(FreeLibrary(nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST_F(LibLoaderTest, GetProcAddressFindsOnlyTheModulesOwnExports)
{
    HMODULE module = LoadLibraryW(ServerW().c_str());
    ASSERT_NE(module, nullptr);
    EXPECT_NE(GetProcAddress(module, "DllGetClassObject"), nullptr);
    // Defined by the platform library that the server uses, not by the server.
    SetLastError(0);
    // A plain dlsym on the handle would also search the libraries this one depends on and find the
    // function there.
    EXPECT_EQ(GetProcAddress(module, "SysAllocString"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    EXPECT_EQ(GetProcAddress(module, "NoSuchExport"), nullptr);
    EXPECT_EQ(GetProcAddress(module, nullptr), nullptr);
    FreeLibrary(module);
}

TEST_F(LibLoaderTest, AModuleNotLoadedHasNoHandle)
{
    SetLastError(0);
    EXPECT_EQ(GetModuleHandleW(ServerW().c_str()), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

TEST_F(LibLoaderTest, TheProgramsHandleAndFileName)
{
    HMODULE program = GetModuleHandleW(nullptr);
    ASSERT_NE(program, nullptr);
    EXPECT_EQ(kvx::ThisModule(), program);
    HMODULE fromAddress = nullptr;
    // The address is that of a function in the test program. With the refcount unchanged, no
    // FreeLibrary is owed for the handle.
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                       GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                   reinterpret_cast<LPCWSTR>(&FileName), &fromAddress));
    EXPECT_EQ(fromAddress, program);
    const std::string path = FileName(nullptr);
    // Depends on the name of the test executable and must follow it if that is renamed.
    EXPECT_EQ(std::filesystem::path(path).filename(), "platform_tests");
    EXPECT_EQ(FileName(program), path);
}

TEST_F(LibLoaderTest, AHandleFromAnAddressMayHoldAReference)
{
    HMODULE module = LoadLibraryW(ServerW().c_str());
    ASSERT_NE(module, nullptr);
    const FARPROC inside = GetProcAddress(module, "DllCanUnloadNow");
    HMODULE held = nullptr;
    // Without the unchanged-refcount flag the handle owns a reference: freeing the first one
    // leaves the module loaded, freeing this one unloads it.
    ASSERT_TRUE(GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS, reinterpret_cast<LPCWSTR>(inside), &held));
    EXPECT_EQ(held, module);
    FreeLibrary(module);
    EXPECT_TRUE(IsLoaded(Server()));
    FreeLibrary(held);
    EXPECT_FALSE(IsLoaded(Server()));
    EXPECT_FALSE(GetModuleHandleExW(0, nullptr, nullptr));
}

TEST_F(LibLoaderTest, AFileNameThatDoesNotFitIsCut)
{
    HMODULE module = LoadLibraryW(ServerW().c_str());
    ASSERT_NE(module, nullptr);
    OLECHAR buffer[8];
    SetLastError(0);
    // Seven characters and the terminator fill the buffer. The result is the buffer size, 8, not
    // the 7 characters copied, and together with the last error it tells a cut name from a whole
    // one.
    EXPECT_EQ(GetModuleFileNameW(module, buffer, 8), 8u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(kvx::ToNarrow(kvx::OleView(buffer)), Server().substr(0, 7));
    EXPECT_EQ(GetModuleFileNameW(module, buffer, 0), 0u);
    FreeLibrary(module);
}

TEST_F(LibLoaderTest, APathOfMaxPathCharactersDoesNotFitMaxPath)
{
    std::string folder = "deep";
    // Each turn adds 11 characters and the loop stops at the first path of at least MAX_PATH, 260.
    // A path of exactly 260 would need 261 places with its terminator, so it is cut as well.
    while ((Folder() / folder / "server.so").string().size() < MAX_PATH) {
        folder += "/abcdefghij";
    }
    const std::string path = CopyServer(folder + "/server.so");
    HMODULE module = LoadLibraryW(kvx::ToWide(path).c_str());
    ASSERT_NE(module, nullptr);
    OLECHAR buffer[MAX_PATH];
    SetLastError(0);
    EXPECT_EQ(GetModuleFileNameW(module, buffer, MAX_PATH), static_cast<DWORD>(MAX_PATH));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(FileName(module), path);
    FreeLibrary(module);
}

TEST(LastErrorTest, EachThreadHasItsOwn)
{
    SetLastError(ERROR_ACCESS_DENIED);
    // Not 0, so the check proves that the new thread really read a 0 of its own.
    DWORD seen = 1;
    std::thread([&] { seen = GetLastError(); }).join();
    EXPECT_EQ(seen, 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
}

}  // namespace
