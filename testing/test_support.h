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
class ScopedRegistry {
public:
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
    std::string previous_;
    size_t handlesBefore_;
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
