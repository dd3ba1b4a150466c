// InputFile: what a file gives through peeks, reads, seeks and rewinds, from a regular file and
// from a pipe, and the errors of a file that cannot be opened or read.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "csv/internal/input_file.hpp"
#include "scratch_file.hpp"

using namespace velto;
using test_support::ScratchFile;

namespace {

// One step on a file: a peek of `count` bytes, a read of up to `count` more, or a seek.
struct Step {
    enum { PEEK, READ, SEEK, REWIND } what;
    std::size_t count;
    std::string gives;   // the peeked bytes, or the bytes a read appends
    bool at_end = false; // what a read returns
};

struct Case {
    const char* name;
    std::string text;
    std::vector<Step> steps;
};

const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        {"a peek is read again",
         "0123456789",
         {{Step::PEEK, 4, "0123"}, {Step::READ, 3, "012"}, {Step::READ, 100, "3456789", true}}},
        {"a peek past the end",
         "0123456789",
         {{Step::PEEK, 20, "0123456789"},
          {Step::READ, 5, "01234"},
          {Step::READ, 10, "56789", true}}},
        {"a peek that grows",
         "0123456789",
         {{Step::PEEK, 2, "01"}, {Step::PEEK, 5, "01234"}, {Step::READ, 5, "01234"}}},
        // A read that fills its count has not seen the end yet.
        {"a read of the exact size",
         "0123456789",
         {{Step::READ, 10, "0123456789"}, {Step::READ, 1, "", true}}},
        {"a seek drops the peek",
         "0123456789",
         {{Step::PEEK, 4, "0123"}, {Step::SEEK, 6, ""}, {Step::READ, 10, "6789", true}}},
        {"a rewind after the end",
         "0123456789",
         {{Step::READ, 100, "0123456789", true}, {Step::REWIND, 0, ""}, {Step::READ, 3, "012"}}},
        {"an empty file", "", {{Step::PEEK, 4, ""}, {Step::READ, 4, "", true}}},
    };
    return all;
}

void run(csv::internal::InputFile& file, const std::vector<Step>& steps) {
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        SCOPED_TRACE(testing::Message() << "step " << i);
        csv::internal::ReadBuffer buffer;
        switch (step.what) {
        case Step::PEEK:
            EXPECT_EQ(file.peek(step.count), step.gives);
            break;
        case Step::READ:
            EXPECT_EQ(file.read_more(buffer, step.count), step.at_end);
            EXPECT_EQ(std::string(buffer.begin(), buffer.end()), step.gives);
            break;
        case Step::SEEK:
            file.seek(step.count);
            break;
        case Step::REWIND:
            file.rewind();
            break;
        }
    }
}

// A path that opens the read end of a pipe holding `text`, its write end closed.
class FilledPipe {
public:
    explicit FilledPipe(const std::string& text) {
        EXPECT_EQ(::pipe(ends_), 0);
        EXPECT_EQ(::write(ends_[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(ends_[1]);
    }
    FilledPipe(const FilledPipe&) = delete;
    FilledPipe& operator=(const FilledPipe&) = delete;
    ~FilledPipe() { ::close(ends_[0]); }
    std::string path() const { return "/proc/self/fd/" + std::to_string(ends_[0]); }

private:
    int ends_[2] = {-1, -1};
};

} // namespace

TEST(InputFile, PeeksReadsAndSeeksOfARegularFile) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const ScratchFile scratch(c.text);
        csv::internal::InputFile file(scratch.path());
        EXPECT_TRUE(file.seekable());
        EXPECT_EQ(file.size(), c.text.size());
        const auto stamp = file.stamp();
        ASSERT_TRUE(stamp.has_value());
        EXPECT_EQ(stamp->size, c.text.size());
        run(file, c.steps);
    }
}

// A pipe gives the same bytes where no step seeks; it has no size, no stamp, and cannot seek.
TEST(InputFile, PeeksAndReadsOfAPipe) {
    for (const Case& c : cases()) {
        const bool seeks = std::any_of(c.steps.begin(), c.steps.end(), [](const Step& step) {
            return step.what == Step::SEEK || step.what == Step::REWIND;
        });
        if (seeks) {
            continue;
        }
        SCOPED_TRACE(c.name);
        const FilledPipe pipe(c.text);
        csv::internal::InputFile file(pipe.path());
        EXPECT_FALSE(file.seekable());
        EXPECT_EQ(file.size(), 0u);
        EXPECT_FALSE(file.stamp().has_value());
        run(file, c.steps);
    }
    const FilledPipe pipe("a\n");
    csv::internal::InputFile file(pipe.path());
    try {
        file.rewind();
        ADD_FAILURE() << "a pipe rewound";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(error.what(), "Cannot read file: " + pipe.path());
    }
}

// A path that names no file, a directory, or holds a NUL byte opens nothing.
TEST(InputFile, PathsThatOpenNothing) {
    const ScratchFile scratch("x");
    const std::string missing = scratch.path() + ".none";
    const std::string folder = testing::TempDir();
    // The NUL ends the path where open() would read it: the file before it must not open.
    const std::string with_nul = scratch.path() + std::string(1, '\0') + "x";
    for (const std::string& path : {missing, folder, with_nul}) {
        try {
            csv::internal::InputFile file(path);
            ADD_FAILURE() << path << " opened";
        } catch (const std::runtime_error& error) {
            // what() ends at the NUL.
            EXPECT_EQ(std::string(error.what()),
                      "Cannot open file: " + path.substr(0, path.find('\0')));
        }
    }
}

TEST(InputFile, ReadErrorInTheMiddleIsReported) {
    // /proc/self/mem reads this process's memory: a mapped page followed by an unmapped one
    // gives one page of data, then EIO.
    const long page = ::sysconf(_SC_PAGESIZE);
    const auto page_size = static_cast<std::size_t>(page);
    void* pages =
        ::mmap(nullptr, 2 * page_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(pages, MAP_FAILED);
    std::memset(pages, 'x', page_size);
    ASSERT_EQ(::munmap(static_cast<char*>(pages) + page_size, page_size), 0);
    const int fd = ::open("/proc/self/mem", O_RDONLY);
    if (fd < 0) {
        ::munmap(pages, page_size);
        GTEST_SKIP() << "no /proc/self/mem";
    }
    ASSERT_EQ(::lseek(fd, static_cast<off_t>(reinterpret_cast<std::uintptr_t>(pages)), SEEK_SET),
              static_cast<off_t>(reinterpret_cast<std::uintptr_t>(pages)));
    csv::internal::ReadBuffer buffer;
    try {
        csv::internal::read_more(fd, "mem.csv", buffer, 4 * page_size);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& err) {
        EXPECT_STREQ(err.what(), "Cannot read file: mem.csv");
    }
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), std::string(page_size, 'x'));
    ::close(fd);
    ::munmap(pages, page_size);
}
