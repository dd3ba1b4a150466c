// The parallel read from the inside, where a thread sanitizer can watch it: the worker pool,
// columns written in place by several threads at once, and a read in rounds on several threads
// against the same records taken on one.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <new>
#include <optional>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/column_builder.hpp"
#include "csv/batch_reader.hpp"
#include "csv/csv_reader.hpp"
#include "csv/internal/column_state.hpp"
#include "csv/internal/column_workers.hpp"
#include "csv/internal/input_file.hpp"
#include "csv/internal/parallel_read.hpp"
#include "csv/internal/record_stream.hpp"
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
    csv::internal::ColumnWorkers workers(4);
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
    // The pool still works after a failed round, runs one task on each thread, and counts the
    // time its rounds took.
    std::atomic<int> total = 0;
    std::atomic<int> elsewhere = 0;
    const double before = workers.parallel_seconds();
    workers.run_on_each([&](std::size_t i, std::size_t thread) {
        ++total;
        elsewhere += i != thread ? 1 : 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    EXPECT_EQ(total.load(), 4);
    EXPECT_EQ(elsewhere.load(), 0);
    EXPECT_GE(workers.parallel_seconds() - before, 0.002);
}

namespace {

// Thread starts that fail from the k-th on, as under a limit on processes or on memory.
template <typename Failure> struct FailingStarts {
    static inline int left = 0;
    static std::thread start(std::function<void()> work) {
        if (left-- <= 0) {
            throw Failure();
        }
        return csv::internal::start_thread(std::move(work));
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
        csv::internal::ColumnWorkers workers(8, &FailingStarts<NoMoreThreads>::start);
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
    EXPECT_THROW(csv::internal::ColumnWorkers(8, &FailingStarts<std::bad_alloc>::start),
                 std::bad_alloc);
}

TEST(ColumnWorkers, NeverMoreThreadsThanProcessors) {
    const std::size_t processors = csv::internal::resolve_threads(0);
    EXPECT_GE(processors, 1U);
    EXPECT_EQ(csv::internal::resolve_threads(100'000), processors);
    EXPECT_EQ(csv::internal::resolve_threads(1), 1U);
}

TEST(ParallelRead, SameFrameAsOneThread) {
    // Larger than one read of the file, so that blocks are split and converted across reads.
    const test_support::ScratchFile file(generated_csv(300'000));
    const Frame expected = read_with(file.path(), 1);
    for (const std::uint32_t threads : {0U, 2U, 3U, 8U}) {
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

// Dates read on threads: columns that widen late (a date column meeting a naive timestamp, one
// meeting a UTC one), and a given timestamp whose first value, which settles its zone, comes
// after many rounds of nulls; the same frame, and the same error at a value of the other zone.
TEST(ParallelRead, DatesOnThreadsAreTheReadOnOne) {
    constexpr int rows = 200'000;
    std::string text = "d,widens,texty,given\n";
    for (int row = 0; row < rows; ++row) {
        const std::string day = "20" + std::to_string(10 + row % 15) + "-0"
                                + std::to_string(1 + row % 9) + "-1" + std::to_string(row % 10);
        const std::string widens = row == rows - 3 ? day + " 10:30:00.5" : day;
        const std::string texty = row == rows - 5 ? day + "T10:30Z" : day;
        const std::string given =
            row < rows / 2 ? "" : day + "T0" + std::to_string(row % 10) + ":15+01";
        text += day + "," + widens + "," + texty + "," + given + "\n";
    }
    const test_support::ScratchFile file(text);
    CsvConfig config;
    config.try_parse_dates = true;
    config.dtypes = {{"given", DType::TIMESTAMP}};
    const Frame expected = read_with(file.path(), 1, config);
    ASSERT_EQ(expected.column(1).dtype(), DType::TIMESTAMP);
    ASSERT_EQ(expected.column(2).dtype(), DType::STRING);
    ASSERT_EQ(expected.column(3).zone(), TimeZone::UTC);
    for (const std::uint32_t threads : {2U, 3U}) {
        const Frame frame = read_with(file.path(), threads, config);
        for (std::size_t c = 0; c < frame.num_cols(); ++c) {
            const Column& got = frame.column(c);
            const Column& want = expected.column(c);
            ASSERT_EQ(got.dtype(), want.dtype()) << threads;
            ASSERT_EQ(got.zone(), want.zone()) << threads;
            ASSERT_EQ(got.size(), want.size()) << threads;
            for (std::size_t row = 0; row < got.size(); ++row) {
                ASSERT_EQ(got.at(row), want.at(row)) << threads << " " << c << " " << row;
            }
        }
    }
    text.insert(text.find('\n', text.size() * 3 / 4) + 1, "2010-01-10,,,2010-01-10 10:00\n");
    const test_support::ScratchFile mixed(text);
    const auto failure = [&](std::uint32_t threads) {
        try {
            read_with(mixed.path(), threads, config);
        } catch (const CsvFormatError& error) {
            return std::string(error.what()) + " " + std::to_string(error.line());
        }
        return std::string("no error");
    };
    const std::string error = failure(1);
    EXPECT_EQ(error.rfind("Cannot read \"2010-01-10 10:00\" as timestamp in column \"given\"", 0),
              0U)
        << error;
    for (const std::uint32_t threads : {2U, 3U}) {
        EXPECT_EQ(failure(threads), error) << threads;
    }
}

namespace {

void expect_same_column(const Column& got, const Column& want, const std::string& label) {
    ASSERT_EQ(got.dtype(), want.dtype()) << label;
    ASSERT_EQ(got.size(), want.size()) << label;
    for (std::size_t row = 0; row < got.size(); ++row) {
        ASSERT_EQ(got.at(row), want.at(row)) << label << " row " << row;
    }
}

// The cells of part `part` of a column of `type`: nulls at the ends of some parts and here and
// there inside, so that validity and bool words shared by two parts get bits from both.
void fill_part(ColumnBuilder& builder, std::size_t part, std::size_t cells, std::mt19937& random) {
    for (std::size_t i = 0; i < cells; ++i) {
        const bool edge = i == 0 || i + 1 == cells;
        if ((edge && part % 2 == 0) || random() % 5 == 0) {
            builder.append_null();
            continue;
        }
        const auto value = static_cast<std::int64_t>(random() % 1000);
        switch (builder.dtype()) {
        case DType::INT64:
            builder.append(value);
            break;
        case DType::FLOAT64:
            builder.append(static_cast<double>(value) / 4);
            break;
        case DType::BOOL:
            builder.append(value % 2 == 0);
            break;
        default:
            builder.append(std::string(static_cast<std::size_t>(value % 40),
                                       static_cast<char>('a' + value % 26)));
            break;
        }
    }
}

} // namespace

// Parts of odd sizes, written into one room by a thread each, give the column that appending
// them in order gives: no bit of a word two parts share is lost.
TEST(ParallelRead, PartsWrittenAtOnceGiveTheCellsAppendedInOrder) {
    const std::vector<std::size_t> sizes = {1, 63, 64, 65, 130, 7, 0, 200};
    for (const DType type : {DType::INT64, DType::FLOAT64, DType::BOOL, DType::STRING}) {
        std::mt19937 random(7);
        std::vector<ColumnBuilder> parts;
        ColumnBuilder expected(type);
        ColumnBuilder built(type);
        // Cells before the room, a null among them, so that it starts inside a word.
        for (ColumnBuilder* builder : {&expected, &built}) {
            std::mt19937 head(3);
            fill_part(*builder, 0, 5, head);
        }
        std::size_t cells = 0;
        std::size_t bytes = 0;
        for (std::size_t part = 0; part < sizes.size(); ++part) {
            parts.emplace_back(type);
            fill_part(parts.back(), part, sizes[part], random);
            cells += sizes[part];
            bytes += parts.back().text_bytes(sizes[part]);
        }
        random.seed(7);
        for (std::size_t part = 0; part < sizes.size(); ++part) {
            fill_part(expected, part, sizes[part], random);
        }
        ColumnBuilder::CellRoom at = built.open_cells(cells, bytes);
        std::vector<std::thread> writers;
        for (std::size_t part = 0; part < sizes.size(); ++part) {
            writers.emplace_back([&built, &parts, at, part, &sizes] {
                built.write_cells(at, parts[part], sizes[part]);
            });
            at.cell += sizes[part];
            at.byte += parts[part].text_bytes(sizes[part]);
        }
        for (auto& writer : writers) {
            writer.join();
        }
        // Cells appended after the room follow it.
        built.append_null();
        expected.append_null();
        expect_same_column(std::move(built).finish("c"),
                           std::move(expected).finish("c"),
                           std::string(dtype_name(type)));
    }
}

namespace {

// A file whose columns go through every way a round may take them: an int column that turns
// float near the end and one that turns text in the first round (both converted again later),
// one empty for its first rows, bools with nulls, quoted and escaped texts with null markers,
// short records, and blank lines.
std::string varied_csv(int rows) {
    std::string text = "n,late,early,sparse,flag,text\n";
    for (int row = 0; row < rows; ++row) {
        text += std::to_string(row) + ",";
        text += (row == rows - 3 ? std::string("2.5") : std::to_string(row % 9)) + ",";
        text += (row == 40 ? std::string("x") : std::to_string(row)) + ",";
        text += (row < 3000 ? std::string() : std::to_string(row % 5)) + ",";
        if (row % 97 == 5) {
            text += "\n"; // a short record
            continue;
        }
        text += (row % 3 == 0 || row % 64 == 63 ? std::string() : row % 2 ? "true" : "False");
        text += ",";
        if (row % 13 == 0) {
            text += "\"q,\"\"" + std::to_string(row) + "\"\"\"";
        } else if (row % 17 == 0) {
            text += "NA";
        } else if (row % 5 != 0) {
            text += "t" + std::to_string(row % 101);
        }
        text += "\n";
        if (row % 700 == 0) {
            text += "\n\n";
        }
    }
    return text;
}

// The states of a read of `path` and the records kept: taken a block at a time on the calling
// thread, or with `threads` in rounds of a ParallelRead, through a window of `window` bytes.
struct TakenColumns {
    std::vector<csv::internal::ColumnState> states;
    std::uint64_t kept = 0;
};

TakenColumns take_columns(const std::string& path,
                          std::size_t threads,
                          std::size_t window,
                          const csv::internal::NullMarkers& markers) {
    csv::internal::InputFile file(path);
    csv::internal::RecordStream records(file, ',', window);
    std::vector<csv::internal::FieldSpan> header;
    records.next_header(header);
    TakenColumns taken;
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < header.size(); ++i) {
        taken.states.emplace_back(1000, std::nullopt, DTypeErrors::RAISE, &markers);
        positions.push_back(i);
    }
    std::string scratch;
    if (threads == 1) {
        csv::internal::Block block;
        while (records.append_records(block, {.fields = 5000}, true) != 0) {
            taken.kept += block.rows();
            for (std::size_t i = 0; i < taken.states.size(); ++i) {
                taken.states[i].take_block(records.text(), block, positions[i], scratch);
            }
            block.clear();
        }
        return taken;
    }
    csv::internal::ColumnWorkers workers(threads);
    csv::internal::RoundColumns columns{
        taken.states,
        positions,
        {},
        [](std::string_view, const csv::internal::Block&, std::span<const std::size_t>) {
            return std::optional<CsvFormatError>();
        }};
    csv::internal::ParallelRead rounds(
        records, workers, std::move(columns), 4000, std::size_t{1} << 22);
    taken.kept = rounds.read_to_end();
    return taken;
}

} // namespace

// Rounds on 2, 3 and 8 threads (more than the processors, which a read itself never starts)
// leave every column as one thread does: the cells of the parts written before a column widened
// as well as those after, through windows small enough for many rounds to read on.
TEST(ParallelRead, RoundsOnAnyNumberOfThreadsTakeWhatOneThreadTakes) {
    const test_support::ScratchFile file(varied_csv(60'000));
    const csv::internal::NullMarkers markers(std::vector<std::string>{"NA"});
    for (const std::size_t window : {std::size_t{1} << 16, std::size_t{1} << 22}) {
        for (const std::size_t threads : {2U, 3U, 8U}) {
            TakenColumns got = take_columns(file.path(), threads, window, markers);
            TakenColumns want = take_columns(file.path(), 1, window, markers);
            ASSERT_EQ(got.kept, want.kept) << threads;
            for (std::size_t i = 0; i < got.states.size(); ++i) {
                const std::string label = std::to_string(threads) + " threads, column "
                                          + std::to_string(i) + ", window "
                                          + std::to_string(window);
                ASSERT_EQ(got.states[i].needs_reconversion(), want.states[i].needs_reconversion())
                    << label;
                if (!want.states[i].needs_reconversion()) {
                    expect_same_column(std::move(got.states[i]).finish("c", got.kept),
                                       std::move(want.states[i]).finish("c", want.kept),
                                       label);
                }
            }
        }
    }
}

// A round's text holds while the stream keeps its generation: past a refill that takes bytes
// read ahead, until read_ahead writes over them; never past one that reads in place.
TEST(ParallelRead, RoundTextHoldsUntilTheStreamLetsItGo) {
    const test_support::ScratchFile file(varied_csv(20'000));
    csv::internal::InputFile input(file.path());
    csv::internal::RecordStream records(input, ',', std::size_t{1} << 16);
    std::vector<csv::internal::FieldSpan> fields;
    const auto to_end_of_text = [&] {
        while (records.position() < records.text().size()) {
            ASSERT_TRUE(records.next(fields));
        }
    };
    const std::uint64_t first = records.text_generation();
    to_end_of_text();
    records.read_ahead(std::size_t{1} << 16);
    ASSERT_TRUE(records.read_on_keeping_text());
    EXPECT_TRUE(records.holds_text(first));
    const std::uint64_t second = records.text_generation();
    EXPECT_NE(second, first);
    records.read_ahead(std::size_t{1} << 16);
    EXPECT_FALSE(records.holds_text(first));
    EXPECT_TRUE(records.holds_text(second));
    to_end_of_text();
    ASSERT_TRUE(records.read_on_keeping_text());
    to_end_of_text();
    const std::uint64_t third = records.text_generation();
    ASSERT_TRUE(records.read_on());
    EXPECT_FALSE(records.holds_text(third));
    EXPECT_TRUE(records.holds_text(records.text_generation()));
}
