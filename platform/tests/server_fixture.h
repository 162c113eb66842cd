// Helpers of the tests that load libraries: the paths of the test server and
// the other built files, private copies of the server, and a dump of a
// registry tree for comparing what a registration wrote.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/libloader.h"
#include "platform/registry.h"
#include "platform/owners.h"
#include "platform/text.h"
#include "testing/test_support.h"

namespace kvx::test {

inline const std::string kServerPath = KVX_TEST_SERVER_PATH;
inline const std::string kPlatformLibraryPath = KVX_PLATFORM_LIBRARY_PATH;
inline const std::string kRegsvrPath = KVX_REGSVR_PATH;

// One "key|value name|value" line per value (and "key" per key without
// values) of the tree under root\path, sorted; paths relative to root.
inline std::vector<std::string> DumpTree(HKEY root, const std::string& path)
{
    std::vector<std::string> lines;
    RegKey opened;
    if (RegOpenKeyExW(root, ToWide(path).c_str(), 0, KEY_READ, opened.Out()) != ERROR_SUCCESS) {
        return lines;
    }
    const HKEY key = opened.get();
    bool hasValues = false;
    for (DWORD i = 0;; ++i) {
        OLECHAR name[256];
        DWORD nameLength = 256;
        DWORD type = 0;
        BYTE data[4096];
        DWORD size = sizeof(data);
        if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data, &size) != ERROR_SUCCESS) {
            break;
        }
        hasValues = true;
        std::string value = "?";
        if (type == REG_SZ) {
            value = ToNarrow(WStringView(reinterpret_cast<const OLECHAR*>(data), size / sizeof(OLECHAR) - 1));
        }
        lines.push_back(path + "|" + ToNarrow(WStringView(name, nameLength)) + "|" + value);
    }
    std::vector<WString> subKeys;
    registry::SubKeyNames(key, nullptr, &subKeys);
    opened.Reset();
    if (!hasValues && subKeys.empty()) {
        lines.push_back(path);
    }
    for (const WString& sub : subKeys) {
        const std::vector<std::string> below = DumpTree(root, path + "\\" + ToNarrow(sub));
        lines.insert(lines.end(), below.begin(), below.end());
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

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
