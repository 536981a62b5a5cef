// A scratch directory of its own per test, and the songtool run in process with its output kept.
#pragma once

#include <cstdio>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tools/songtool/songtool_cli.h"

// Each test gets a private scratch directory, and songtool runs in process with its output
// captured for the test to check.
class SongtoolTest : public testing::Test {
protected:
    void SetUp() override
    {
        // The directory is named after the current test, so tests never share files under the
        // gtest temporary directory.
        directory_ = std::filesystem::path(testing::TempDir()) /
                     ("songtool_" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
        // Clearing first means files left by an earlier run of the same test cannot leak into this
        // one.
        std::filesystem::remove_all(directory_);
        std::filesystem::create_directories(directory_);
    }
    void TearDown() override { std::filesystem::remove_all(directory_); }

    std::string path(const std::string& name) const { return (directory_ / name).string(); }

    // Writes the data in binary, replacing any file of that name, and returns the full path so it
    // can be passed straight to run().
    std::string write(const std::string& name, const std::string& data) const
    {
        FILE* file = std::fopen(path(name).c_str(), "wb");
        std::fwrite(data.data(), 1, data.size(), file);
        std::fclose(file);
        return path(name);
    }

    // The whole file, or "<missing>" when it cannot be opened.
    static std::string read(const std::string& file)
    {
        std::string data;
        FILE* f = std::fopen(file.c_str(), "rb");
        if (f == nullptr)
            return "<missing>";
        char buffer[4096];
        size_t n = 0;
        // Reads in chunks of up to 4096 bytes until fread returns 0, so files of any length are
        // read whole, including embedded zero bytes.
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            data.append(buffer, n);
        std::fclose(f);
        return data;
    }

    int run(const std::vector<std::string>& args)
    {
        // Clearing both streams first means each call's output holds only that run's text.
        out_.clear();
        err_.clear();
        // Returns songtool's exit status.
        return songtool::runSongtool(args, out_, err_);
    }

    std::filesystem::path directory_;
    std::string out_, err_;
};
