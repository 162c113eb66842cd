// Helpers of the tests that load libraries: the paths of the test server and
// the other built files, private copies of the server, and a dump of a
// registry tree for comparing what a registration wrote.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/libloader.h"
#include "platform/registry.h"
#include "platform/owners.h"
#include "platform/text.h"
#include "testing/registry_dump.h"
#include "testing/test_support.h"

namespace kvx::test {

inline const std::string kServerPath = KVX_TEST_SERVER_PATH;
inline const std::string kPlatformLibraryPath = KVX_PLATFORM_LIBRARY_PATH;
inline const std::string kRegsvrPath = KVX_REGSVR_PATH;

// A registry of its own and a private copy of the test server library, so
// that each test loads and unloads a module no other test holds.
class ServerTest : public kvx::testing::RegistryTest {
protected:
    void SetUp() override
    {
        RegistryTest::SetUp();
        server_ = CopyServer("server.so");
    }

    // A copy of the test server in the test's folder under that name.
    std::string CopyServer(const std::string& name) const
    {
        const std::filesystem::path target = Folder() / name;
        std::filesystem::create_directories(target.parent_path());
        std::filesystem::copy_file(kServerPath, target, std::filesystem::copy_options::overwrite_existing);
        return target.string();
    }

    bool IsLoaded(const std::string& path) const { return GetModuleHandleW(ToWide(path).c_str()) != nullptr; }

    const std::string& Server() const { return server_; }
    WString ServerW() const { return ToWide(server_); }

private:
    std::string server_;
};

}  // namespace kvx::test
