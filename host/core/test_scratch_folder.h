#pragma once

// For tests only: a folder of the running test's own, removed with it.

#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <system_error>
#include <unistd.h>

namespace kestry {

class TestScratchFolder {
public:
    explicit TestScratchFolder(const std::string& prefix)
        : m_path(std::filesystem::temp_directory_path()
            / (prefix + "-" + std::to_string(::getpid()) + "-"
                + testing::UnitTest::GetInstance()->current_test_info()->name()))
    {
        std::filesystem::remove_all(m_path);
        std::filesystem::create_directories(m_path);
    }
    ~TestScratchFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TestScratchFolder(const TestScratchFolder&) = delete;
    TestScratchFolder& operator=(const TestScratchFolder&) = delete;

    const std::filesystem::path& path() const
    {
        return m_path;
    }

private:
    std::filesystem::path m_path;
};

}
