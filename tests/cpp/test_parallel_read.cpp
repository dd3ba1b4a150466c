// The parallel read from the inside, where a thread sanitizer can watch it: the worker pool and
// a read on several threads against the same read on one.

#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "csv/batch_reader.hpp"
#include "csv/column_workers.hpp"
#include "csv/csv_reader.hpp"
#include "scratch_file.hpp"

using namespace velto;

namespace {

std::string generated_csv(int rows) {
    std::string text = "n,late,t,q\n";
    for (int row = 0; row < rows; ++row) {
        const std::string late = row == rows - 2 ? "1.5" : std::to_string(row % 7);
        const std::string quoted = row % 11 == 0 ? "\"a,\"\"b\"\"\nc\"" : "";
        text += std::to_string(row) + "," + late + ",t" + std::to_string(row % 13) + "," + quoted
                + "\n";
        if (row % 500 == 0) {
            text += "\n";
        }
    }
    return text;
}

Frame read_with(const std::string& path, std::uint32_t threads, CsvConfig config = {}) {
    config.threads = threads;
    return CsvReader(config).read(path);
}

} // namespace

TEST(ColumnWorkers, EveryTaskRunsOnceAndErrorsReachTheCaller) {
    detail::ColumnWorkers workers(4);
    for (int round = 0; round < 50; ++round) {
        std::vector<std::atomic<int>> calls(37);
        workers.run(calls.size(), [&](std::size_t i, std::size_t) { ++calls[i]; });
        for (const auto& count : calls) {
            ASSERT_EQ(count.load(), 1);
        }
    }
    EXPECT_THROW(workers.run(10,
                             [](std::size_t i, std::size_t) {
                                 if (i == 7) {
                                     throw std::runtime_error("seven");
                                 }
                             }),
                 std::runtime_error);
    // The pool still works after a failed round.
    std::atomic<int> total = 0;
    workers.run(5, [&](std::size_t, std::size_t) { ++total; });
    EXPECT_EQ(total.load(), 5);
}

namespace {

// Thread starts that fail from the k-th on, as under a limit on processes or on memory.
template <typename Failure> struct FailingStarts {
    static inline int left = 0;
    static std::thread start(std::function<void()> work) {
        if (left-- <= 0) {
            throw Failure();
        }
        return detail::start_thread(std::move(work));
    }
};

struct NoMoreThreads : std::system_error {
    NoMoreThreads()
        : std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again)) {}
};

} // namespace

TEST(ColumnWorkers, ThreadsThatCannotStartLeaveTheWorkToThoseThatDid) {
    for (const int started : {0, 1, 3}) {
        FailingStarts<NoMoreThreads>::left = started;
        detail::ColumnWorkers workers(8, &FailingStarts<NoMoreThreads>::start);
        ASSERT_EQ(workers.size(), static_cast<std::size_t>(started) + 1);
        std::vector<std::atomic<int>> calls(37);
        workers.run(calls.size(), [&](std::size_t i, std::size_t) { ++calls[i]; });
        for (const auto& count : calls) {
            ASSERT_EQ(count.load(), 1);
        }
    }
}

TEST(ColumnWorkers, AnyOtherFailureWhileStartingJoinsTheStartedThreads) {
    // Without the join, the started threads would end the process (std::terminate) or wait
    // forever on a pool that is gone.
    FailingStarts<std::bad_alloc>::left = 2;
    EXPECT_THROW(detail::ColumnWorkers(8, &FailingStarts<std::bad_alloc>::start), std::bad_alloc);
}

TEST(ColumnWorkers, NeverMoreThreadsThanProcessors) {
    const std::size_t processors = detail::resolve_threads(0);
    EXPECT_GE(processors, 1U);
    EXPECT_EQ(detail::resolve_threads(100'000), processors);
    EXPECT_EQ(detail::resolve_threads(1), 1U);
}

TEST(ParallelRead, SameFrameAsOneThread) {
    // Larger than one read of the file, so that blocks are split and converted across reads.
    const test_support::ScratchFile file(generated_csv(300'000));
    const Frame expected = read_with(file.path(), 1);
    for (const std::uint32_t threads : {0U, 2U, 5U}) {
        const Frame frame = read_with(file.path(), threads);
        ASSERT_EQ(frame.column_names(), expected.column_names()) << threads;
        for (std::size_t c = 0; c < frame.num_cols(); ++c) {
            const Column& got = frame.column(c);
            const Column& want = expected.column(c);
            ASSERT_EQ(got.dtype(), want.dtype()) << threads;
            ASSERT_EQ(got.size(), want.size()) << threads;
            for (std::size_t row = 0; row < got.size(); ++row) {
                ASSERT_EQ(got.at(row), want.at(row)) << threads << " " << c << " " << row;
            }
        }
    }
}

// Batches on several threads, and their typing pass in rounds, give the frame of a read on one,
// and two threads taking batches at once never both get in: one of them is refused.
TEST(ParallelRead, BatchesOnThreadsAreTheReadOnOne) {
    const test_support::ScratchFile file(generated_csv(300'000));
    const Frame expected = read_with(file.path(), 1);
    CsvConfig config;
    config.threads = 3;
    CsvBatchReader batches(config, file.path(), 7'000);
    std::vector<Frame> got;
    std::atomic<int> refused{0};
    const auto take = [&](std::vector<Frame>& into) {
        while (true) {
            try {
                auto batch = batches.next();
                if (!batch) {
                    return;
                }
                into.push_back(std::move(*batch));
            } catch (const std::runtime_error& error) {
                ASSERT_STREQ(error.what(), "Another thread is reading from these batches");
                ++refused;
                std::this_thread::yield();
            }
        }
    };
    std::vector<Frame> other;
    std::thread second([&] { take(other); });
    take(got);
    second.join();
    // Each batch went to one thread: the rows of both make the whole.
    std::size_t rows = 0;
    for (const auto& frames : {got, other}) {
        for (const Frame& frame : frames) {
            ASSERT_EQ(frame.column_names(), expected.column_names());
            rows += frame.num_rows();
        }
    }
    ASSERT_EQ(rows, expected.num_rows());
    // Alone, one thread's batches end to end are the read.
    CsvBatchReader alone(config, file.path(), 7'000);
    std::size_t row = 0;
    while (const auto batch = alone.next()) {
        for (std::size_t c = 0; c < batch->num_cols(); ++c) {
            ASSERT_EQ(batch->column(c).dtype(), expected.column(c).dtype());
            for (std::size_t r = 0; r < batch->num_rows(); ++r) {
                ASSERT_EQ(batch->column(c).at(r), expected.column(c).at(row + r)) << c;
            }
        }
        row += batch->num_rows();
    }
    ASSERT_EQ(row, expected.num_rows());
}

// A read that fails at a field of a given type or at a record too long fails where it does on
// one thread; one that skips such records, or reads such fields as null, gives the same frame.
TEST(ParallelRead, SameErrorAsOneThread) {
    std::string text = generated_csv(200'000);
    text.insert(text.find('\n', text.size() / 2) + 1, "1,2,t,,extra\n");
    const test_support::ScratchFile file(text);
    CsvConfig given;
    given.dtypes = {{"late", DType::INT64}};
    CsvConfig bad_lines;
    bad_lines.on_bad_lines = OnBadLines::ERROR;
    for (const CsvConfig& config : {given, bad_lines}) {
        const auto failure = [&](std::uint32_t threads) {
            try {
                read_with(file.path(), threads, config);
            } catch (const CsvFormatError& error) {
                return std::string(error.what()) + " " + std::to_string(error.line()) + " "
                       + std::to_string(error.byte_offset());
            }
            return std::string("no error");
        };
        const std::string expected = failure(1);
        EXPECT_NE(expected, "no error");
        for (const std::uint32_t threads : {2U, 5U}) {
            EXPECT_EQ(failure(threads), expected) << threads;
        }
    }
    given.dtype_errors = DTypeErrors::AS_NULL;
    bad_lines.on_bad_lines = OnBadLines::SKIP;
    for (const CsvConfig& config : {given, bad_lines}) {
        const Frame expected = read_with(file.path(), 1, config);
        const Frame frame = read_with(file.path(), 3, config);
        ASSERT_EQ(frame.num_rows(), expected.num_rows());
        for (std::size_t c = 0; c < frame.num_cols(); ++c) {
            for (std::size_t row = 0; row < frame.num_rows(); ++row) {
                ASSERT_EQ(frame.column(c).at(row), expected.column(c).at(row)) << c << " " << row;
            }
        }
    }
}
