// Helpers shared by the tests of every folder.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

#include <unistd.h>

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
                ("kvx-test-" + std::to_string(::getpid()) + "-" + std::to_string(rd()));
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

// Points the registry at an empty file of its own for the object's lifetime.
class ScopedRegistry {
public:
    ScopedRegistry() : previous_(registry::FilePath())
    {
        registry::UseFile(dir_.file("registry"));
        registry::Reset();
    }
    ~ScopedRegistry() { registry::UseFile(previous_); }
    ScopedRegistry(const ScopedRegistry&) = delete;
    ScopedRegistry& operator=(const ScopedRegistry&) = delete;

    // Registers clsid under ProgID as the COM server's registration does.
    void RegisterProgId(const CLSID& clsid, const OLECHAR* progId)
    {
        OLECHAR text[40];
        StringFromGUID2(clsid, text, 40);
        WString path = OLESTR("CLSID\\");
        path += text;
        path += OLESTR("\\ProgID");
        RegKey key;
        RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.Out(), nullptr);
        const size_t bytes = (OleLen(progId) + 1) * sizeof(OLECHAR);
        RegSetValueExW(key.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(progId),
                       static_cast<DWORD>(bytes));
    }

private:
    TempDir dir_;
    std::string previous_;
};

}  // namespace kvx::testing
