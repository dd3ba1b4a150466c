// The interrupt hook from the inside: where a read and each cleaning operation ask it, that a
// stop unwinds (the sanitizer runs see that nothing leaks), and that only the thread that
// installed it ever calls it.

#include <cstdio>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "core/interrupt.hpp"
#include "csv/csv_reader.hpp"
#include "ops/cleaning.hpp"
#include "scratch_file.hpp"

using namespace velto;

namespace {

// What the test hook saw: how often it was called, on which threads, and at which call it says
// to stop (0: never).
struct HookLog {
    std::mutex mutex;
    int calls = 0;
    int stop_at = 0;
    std::vector<std::thread::id> threads;
};
HookLog hook_log;

bool test_hook() {
    const std::lock_guard<std::mutex> lock(hook_log.mutex);
    hook_log.threads.push_back(std::this_thread::get_id());
    return ++hook_log.calls == hook_log.stop_at;
}

// Installs the test hook, stopping at call `stop_at` (0: never), for the scope's life.
class Hooked {
public:
    explicit Hooked(int stop_at) : scope_(&test_hook) {
        const std::lock_guard<std::mutex> lock(hook_log.mutex);
        hook_log.calls = 0;
        hook_log.stop_at = stop_at;
        hook_log.threads.clear();
    }
    int calls() {
        const std::lock_guard<std::mutex> lock(hook_log.mutex);
        return hook_log.calls;
    }
    bool only_on_this_thread() {
        const std::lock_guard<std::mutex> lock(hook_log.mutex);
        for (const auto& id : hook_log.threads) {
            if (id != std::this_thread::get_id()) {
                return false;
            }
        }
        return true;
    }

private:
    InterruptScope scope_;
};

// About 20 MB, several read windows: an int column that widens to float on its last row (so
// that the read converts it twice) and a text column.
const std::string& big_csv() {
    static const std::string text = [] {
        std::string out = "n,t\n";
        constexpr int rows = 1'500'000;
        for (int row = 0; row < rows; ++row) {
            out += (row == rows - 1 ? "0.5" : std::to_string(row)) + ",text "
                   + std::to_string(row % 97) + "\n";
        }
        return out;
    }();
    return text;
}

Frame read_with(const std::string& path, std::uint32_t threads) {
    CsvConfig config;
    config.threads = threads;
    return CsvReader(config).read(path);
}

// A frame of three million rows: int64, float64, text with blanks to strip, and nulls.
Frame big_frame() {
    constexpr std::size_t rows = 3'000'000;
    Column ints("i", DType::INT64);
    Column floats("x", DType::FLOAT64);
    Column texts("s", DType::STRING);
    for (std::size_t row = 0; row < rows; ++row) {
        const auto n = static_cast<std::int64_t>(row % 1000);
        if (row % 10 == 0) {
            ints.push_null();
        } else {
            ints.push_back(Value{n});
        }
        floats.push_back(Value{static_cast<double>(n) / 4});
        texts.push_back(Value{std::string(" Word ") + std::to_string(n)});
    }
    return Frame({ints, floats, texts});
}

} // namespace

TEST(Interrupt, WithoutAHookNothingStops) {
    EXPECT_NO_THROW(check_interrupt());
    const test_support::ScratchFile file("a\n1\n");
    EXPECT_EQ(read_with(file.path(), 1).num_rows(), 1U);
}

TEST(Interrupt, ScopesNestAndEnd) {
    {
        Hooked outer(1);
        {
            const InterruptScope inner(nullptr);
            EXPECT_NO_THROW(check_interrupt());
        }
        EXPECT_THROW(check_interrupt(), Interrupted);
    }
    EXPECT_NO_THROW(check_interrupt());
}

TEST(Interrupt, ReadAsksEveryFewMegabytesAndStops) {
    const test_support::ScratchFile file(big_csv());
    for (const std::uint32_t threads : {1U, 3U}) {
        int asked = 0;
        {
            Hooked hooked(0);
            const Frame frame = read_with(file.path(), threads);
            EXPECT_EQ(frame.num_rows(), 1'500'000U);
            asked = hooked.calls();
            // Both passes, a look every 4 MB of records: about ten.
            EXPECT_GE(asked, 6) << threads;
            EXPECT_LE(asked, 20) << threads;
            EXPECT_TRUE(hooked.only_on_this_thread()) << threads;
        }
        // A stop at the first look, at the last one (in the second pass), and between.
        for (const int stop_at : {1, asked / 2, asked}) {
            Hooked hooked(stop_at);
            EXPECT_THROW(read_with(file.path(), threads), Interrupted) << threads << " " << stop_at;
            EXPECT_EQ(hooked.calls(), stop_at);
        }
    }
}

TEST(Interrupt, EveryCleaningOperationAsksAndStops) {
    const Frame frame = big_frame();
    const std::vector<std::pair<std::string, std::function<Frame()>>> operations = {
        {"drop_nulls", [&] { return drop_nulls(frame, std::nullopt); }},
        {"fill_nulls", [&] { return fill_nulls(frame, Value{std::int64_t{0}}, std::nullopt); }},
        {"drop_duplicates", [&] { return drop_duplicates(frame, std::nullopt, "first"); }},
        {"strip_whitespace", [&] { return strip_whitespace(frame, std::nullopt); }},
        {"normalize_case", [&] { return normalize_case(frame, std::nullopt, "title"); }},
        {"rename_columns",
         [&] {
             return rename_columns(frame, {{"i", "j"}});
         }},
        {"cast_types",
         [&] {
             return cast_types(frame, {{"s", "int64"}});
         }},
    };
    for (const auto& [name, operation] : operations) {
        int asked = 0;
        {
            Hooked hooked(0);
            EXPECT_EQ(operation().num_cols(), frame.num_cols()) << name;
            asked = hooked.calls();
            // At least once per column.
            EXPECT_GE(asked, 3) << name;
        }
        for (const int stop_at : {1, asked}) {
            Hooked hooked(stop_at);
            EXPECT_THROW(operation(), Interrupted) << name << " " << stop_at;
        }
    }
}

TEST(Interrupt, LongRowLoopsAskWithinAColumn) {
    // One column of three million rows: the loops over its rows ask every million or so.
    const Frame frame = big_frame();
    const std::vector<std::pair<std::string, std::function<Frame()>>> operations = {
        {"drop_duplicates", [&] { return drop_duplicates(frame, {{"s"}}, "last"); }},
        {"strip_whitespace", [&] { return strip_whitespace(frame, {{"s"}}); }},
        {"cast_types",
         [&] {
             return cast_types(frame, {{"s", "float64"}});
         }},
    };
    for (const auto& [name, operation] : operations) {
        Hooked hooked(0);
        operation();
        // The three columns, and three looks within the long loops over one of them.
        EXPECT_GE(hooked.calls(), 3 + 3) << name;
    }
}
