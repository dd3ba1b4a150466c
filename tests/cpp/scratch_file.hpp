#pragma once

// A file of the test's own in the test temp folder, removed when it goes out of scope however the
// test ends. The process id keeps two runs at once apart, the counter two files of one run.

#include <cstdio>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

namespace velto::test_support {

class ScratchFile {
public:
    ScratchFile()
        : path_(testing::TempDir() + "velto_test_" + std::to_string(::getpid()) + "_"
                + std::to_string(next_number()) + ".csv") {}
    // The file, holding `text`.
    explicit ScratchFile(const std::string& text) : ScratchFile() {
        std::ofstream(path_, std::ios::binary) << text;
    }
    ScratchFile(const ScratchFile&) = delete;
    ScratchFile& operator=(const ScratchFile&) = delete;
    ~ScratchFile() { std::remove(path_.c_str()); }

    const std::string& path() const { return path_; }

private:
    static int next_number() {
        static int count = 0;
        return count++;
    }
    std::string path_;
};

} // namespace velto::test_support
