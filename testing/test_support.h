// Helpers shared by the tests of every folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/errorinfo.h"
#include "platform/owners.h"
#include "platform/combase.h"
#include "platform/registry.h"

namespace kvx::testing {

// The thread's error object, taken (the slot is empty afterwards).
struct CapturedError {
    bool present = false;
    GUID guid = GUID_NULL;
    std::string source;
    std::string description;
    std::string helpFile;
    DWORD helpContext = 0;
};

inline CapturedError TakeThreadError()
{
    CapturedError e;
    ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.Out()) != S_OK || !info) {
        return e;
    }
    e.present = true;
    info->GetGUID(&e.guid);
    Bstr source;
    Bstr description;
    Bstr helpFile;
    info->GetSource(source.Out());
    info->GetDescription(description.Out());
    info->GetHelpFile(helpFile.Out());
    info->GetHelpContext(&e.helpContext);
    e.source = ToNarrow(source.View());
    e.description = ToNarrow(description.View());
    e.helpFile = ToNarrow(helpFile.View());
    return e;
}

// A fresh temporary folder, removed with the object.
class TempDir {
public:
    TempDir()
    {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("kvx-test-" + std::to_string(clock::CurrentProcessId()) + "-" + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// Points the registry at an empty file of its own in a fresh temporary
// folder for the object's lifetime, so that tests never touch the user's
// registry and may run in parallel. At the end no key handle opened meanwhile
// may be left open.
// On Windows the predefined keys (HKEY_CLASSES_ROOT, HKEY_CURRENT_USER,
// HKEY_LOCAL_MACHINE) are redirected to fresh keys of their own instead, under
// HKEY_CURRENT_USER\Software\Korvanix tests, removed with the object.
class ScopedRegistry {
public:
#ifdef _WIN32
    ScopedRegistry() : root_(L"Software\\Korvanix tests\\" + dir_.path().filename().wstring())
    {
        for (size_t i = 0; i < kRedirected; ++i) {
            const std::wstring path = root_ + L"\\" + std::to_wstring(i);
            EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                      &keys_[i], nullptr),
                      ERROR_SUCCESS);
        }
        for (size_t i = 0; i < kRedirected; ++i) {
            EXPECT_EQ(RegOverridePredefKey(Predefined(i), keys_[i]), ERROR_SUCCESS);
        }
    }
    ~ScopedRegistry()
    {
        for (size_t i = 0; i < kRedirected; ++i) {
            RegOverridePredefKey(Predefined(i), nullptr);
            RegCloseKey(keys_[i]);
        }
        RegDeleteTreeW(HKEY_CURRENT_USER, root_.c_str());
    }
#else
    ScopedRegistry() : previous_(registry::FilePath()), handlesBefore_(registry::OpenHandleCount())
    {
        registry::UseFile(File());
        registry::Reset();
    }
    ~ScopedRegistry()
    {
        EXPECT_EQ(registry::OpenHandleCount(), handlesBefore_) << "a key handle was left open";
        registry::UseFile(previous_);
    }
#endif
    ScopedRegistry(const ScopedRegistry&) = delete;
    ScopedRegistry& operator=(const ScopedRegistry&) = delete;

    // The registry file and its folder.
    std::string File() const { return dir_.file("registry.txt"); }
    const std::filesystem::path& Folder() const { return dir_.path(); }

    // Registers clsid under ProgID as the COM server's registration does.
    void RegisterProgId(const CLSID& clsid, const OLECHAR* progId)
    {
        OLECHAR text[40];
        StringFromGUID2(clsid, text, 40);
        const WString path = WString(OLESTR("CLSID\\")) + text + OLESTR("\\ProgID");
        registry::SetString(HKEY_CLASSES_ROOT, path.c_str(), nullptr, OleView(progId));
    }

private:
    TempDir dir_;
#ifdef _WIN32
    static constexpr size_t kRedirected = 3;
    static HKEY Predefined(size_t i)
    {
        const HKEY keys[kRedirected] = {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE};
        return keys[i];
    }
    std::wstring root_;
    HKEY keys_[kRedirected] = {};
#else
    std::string previous_;
    size_t handlesBefore_;
#endif
};

// A test with a registry of its own (ScopedRegistry).
class RegistryTest : public ::testing::Test {
protected:
    std::string File() const { return registry_.File(); }
    const std::filesystem::path& Folder() const { return registry_.Folder(); }

private:
    ScopedRegistry registry_;
};

}  // namespace kvx::testing
