// A test fixture whose registry lives in a fresh temporary folder, so that
// tests never touch the user's registry and may run in parallel.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "platform/registry.h"

namespace kvx::test {

class TempRegistryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        static std::atomic<int> counter{0};
        folder_ = std::filesystem::temp_directory_path() /
                  ("kvx-registry-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::remove_all(folder_);
        std::filesystem::create_directories(folder_);
        file_ = (folder_ / "registry.txt").string();
        kvx::registry::UseFile(file_);
        handlesBefore_ = kvx::registry::OpenHandleCount();
    }

    void TearDown() override
    {
        EXPECT_EQ(kvx::registry::OpenHandleCount(), handlesBefore_) << "a test leaked a key handle";
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }

    const std::string& File() const { return file_; }
    const std::filesystem::path& Folder() const { return folder_; }

private:
    std::filesystem::path folder_;
    std::string file_;
    size_t handlesBefore_ = 0;
};

}  // namespace kvx::test
