// Tests of the driver library as clients load it: a registry of the test's
// own and a private copy of the library in the test's folder, loaded through
// the platform's loader.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/cocreate.h"
#include "platform/inproc_server.h"
#include "platform/libloader.h"
#include "platform/tests/unload.h"
#include "platform/text.h"
#include "testing/test_support.h"

namespace kvx::test {

inline const std::string kDriverLibraryPath = KVX_DRIVER_LIBRARY_PATH;

class DriverLibraryTest : public kvx::testing::RegistryTest {
protected:
    void SetUp() override
    {
        RegistryTest::SetUp();
        library_ = CopyLibrary(Folder() / "bin" / "Korvanix.so");
    }

    void TearDown() override
    {
        UnloadUnusedLibraries();
        EXPECT_FALSE(IsLoaded(library_)) << "a test left an object or a lock of the driver library";
        RegistryTest::TearDown();
    }

    static std::string CopyLibrary(const std::filesystem::path& target)
    {
        std::filesystem::create_directories(target.parent_path());
        std::filesystem::copy_file(kDriverLibraryPath, target, std::filesystem::copy_options::overwrite_existing);
        return target.string();
    }

    static bool IsLoaded(const std::string& path) { return GetModuleHandleW(ToWide(path).c_str()) != nullptr; }

    const std::string& Library() const { return library_; }

    // Loads the library at path for the call of one of its exports.
    template <class Function, class... Args>
    static HRESULT CallExport(const std::string& path, const char* name, Args... args)
    {
        HMODULE module = LoadLibraryW(ToWide(path).c_str());
        if (!module) {
            ADD_FAILURE() << "cannot load " << path;
            return E_FAIL;
        }
        // Through void*: Windows declares FARPROC with another return type.
        const auto entry = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
        const HRESULT hr = entry ? entry(args...) : E_NOTIMPL;
        FreeLibrary(module);
        return hr;
    }

    HRESULT Register(const std::string& path) const
    {
        return CallExport<HRESULT(STDAPICALLTYPE*)()>(path, "DllRegisterServer");
    }
    HRESULT Unregister(const std::string& path) const
    {
        return CallExport<HRESULT(STDAPICALLTYPE*)()>(path, "DllUnregisterServer");
    }
    HRESULT Register() const { return Register(library_); }
    HRESULT Unregister() const { return Unregister(library_); }

private:
    std::string library_;
};

}  // namespace kvx::test
