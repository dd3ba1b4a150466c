// RecordStream: records read through a window that refills, reads ahead and rewinds are those
// of the whole text, and a text whose lines end in CR alone is refused.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "csv/internal/input_file.hpp"
#include "csv/internal/record_reader.hpp"
#include "csv/internal/record_stream.hpp"
#include "csv_texts.hpp"
#include "scratch_file.hpp"

using namespace velto;
using test_support::random_text;
using test_support::ScratchFile;
using test_support::Texts;

namespace {

// The header and then every record of a stream or a reader over the whole text, each as its
// field texts; nullopt when the text ends inside a quoted run.
template <typename Records>
std::optional<std::vector<Texts>> all_records(
    Records& records,
    const std::function<std::string_view()>& text,
    const std::function<void()>& between = [] {}) {
    std::vector<csv::internal::FieldSpan> fields;
    std::vector<Texts> out;
    std::string scratch;
    try {
        for (bool more = records.next_header(fields); more; more = records.next(fields)) {
            Texts texts;
            for (const auto& field : fields) {
                texts.emplace_back(csv::internal::field_text(text(), field, scratch));
            }
            out.push_back(texts);
            between();
        }
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
    return out;
}

// Whether a stream refuses the text as one whose lines end in CR alone: the start of its first
// read, of `window` bytes at most, holds no LF but a CR outside quoted runs, other than a CR
// that ends those bytes short of the end of the text.
bool refuses_lone_crs(std::string_view text, std::size_t window) {
    const std::string_view first =
        text.substr(0, std::min(window, csv::internal::line_end_check_bytes));
    if (first.find('\n') != std::string_view::npos) {
        return false;
    }
    const bool whole = window > text.size() && first.size() == text.size();
    bool quoted = false;
    for (std::size_t i = 0; i < first.size(); ++i) {
        quoted = quoted != (first[i] == '"');
        if (first[i] == '\r' && !quoted && (i + 1 < first.size() || whole)) {
            return true;
        }
    }
    return false;
}

} // namespace

// A stream refuses a text whose first read holds a CR outside quoted runs and no LF, as a file
// whose lines end in CR alone does, at the text's start; a CR that may be the first of a CR LF
// pair cut by the read does not count.
TEST(RecordStream, RefusesLinesEndingInCrAlone) {
    const ScratchFile scratch;
    struct Case {
        std::string text;
        std::size_t window;
        bool refused;
    };
    const Case cases[] = {
        {"a,b\r1,2\r", 64, true},
        {"a,b\r", 64, true},
        {"\"a\rb\",c", 64, false}, // the CR is quoted
        {"a,b\r\n1,2\r\n", 64, false},
        {"a,b\r\n1,2\r\n", 4, false}, // the read ends between CR and LF
        {"a,b\r1,2\r\n", 4, false},
        {"ab\r1,2\r\n", 4, true}, // a CR before the end of the first read
        {"a,b\r1,2\r\n", 64, false},
        // Only the first 64 KiB count, as much as the schema scan reads at first.
        {"a,b\r" + std::string(70'000, 'x') + "\n1,2\n", 1 << 20, true},
        {"a,b" + std::string(70'000, 'x') + "\r1,2\r", 1 << 20, false},
        {std::string(65'535, 'x') + "\r\n1,2\n", 1 << 20, false},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(refuses_lone_crs(c.text, c.window), c.refused) << c.text;
        std::FILE* out = std::fopen(scratch.path().c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(c.text.data(), 1, c.text.size(), out);
        std::fclose(out);
        csv::internal::InputFile file(scratch.path());
        try {
            csv::internal::RecordStream stream(file, ',', c.window);
            EXPECT_FALSE(c.refused) << c.text;
        } catch (const CsvFormatError& error) {
            EXPECT_TRUE(c.refused) << c.text;
            EXPECT_STREQ(error.what(), "CSV lines end in CR alone; convert them to LF or CR LF");
            EXPECT_EQ(error.line(), 1U);
            EXPECT_EQ(error.byte_offset(), 0U);
        }
    }
}

// Records read through a small window, carried over from one read to the next, and read again
// after a rewind, are those of the whole text: from a regular file, and from a pipe (which
// cannot seek, so the stream keeps it whole).
TEST(RecordStream, WindowsAgreeWithTheWholeText) {
    const ScratchFile scratch;
    const std::string& path = scratch.path();
    std::mt19937_64 random(11);
    for (int round = 0; round < 3000; ++round) {
        const std::string text =
            (round % 5 == 0 ? "\xEF\xBB\xBF" : "") + random_text(random) + random_text(random);
        const char delimiter = round % 3 == 0 ? ';' : ',';
        csv::internal::RecordReader whole(text, delimiter);
        const auto expected = all_records(whole, [&] { return std::string_view(text); });
        for (const std::size_t window : {1, 3, 16, 64}) {
            const bool pipe = window == 16;
            int pipe_ends[2] = {-1, -1};
            std::string source = path;
            if (pipe) {
                ASSERT_EQ(::pipe(pipe_ends), 0);
                ASSERT_EQ(::write(pipe_ends[1], text.data(), text.size()),
                          static_cast<ssize_t>(text.size()));
                ::close(pipe_ends[1]);
                source = "/proc/self/fd/" + std::to_string(pipe_ends[0]);
            } else {
                std::FILE* out = std::fopen(path.c_str(), "wb");
                ASSERT_NE(out, nullptr);
                std::fwrite(text.data(), 1, text.size(), out);
                std::fclose(out);
            }
            csv::internal::InputFile file(source);
            if (refuses_lone_crs(text, window)) {
                EXPECT_THROW(csv::internal::RecordStream(file, delimiter, window), CsvFormatError);
                if (pipe) {
                    ::close(pipe_ends[0]);
                }
                continue;
            }
            csv::internal::RecordStream stream(file, delimiter, window);
            const auto text_of = [&] { return stream.text(); };
            ASSERT_EQ(all_records(stream, text_of), expected) << text << " window " << window;
            if (expected) {
                stream.rewind();
                ASSERT_EQ(all_records(stream, text_of), expected) << text << " window " << window;
            }
            if (pipe) {
                ::close(pipe_ends[0]);
            }
        }
    }
}

// Reading ahead between records, a piece at a time, changes nothing the stream gives: short
// records, and records longer than the window whose bytes carried over from one read to the
// next do not fit in the room kept for them before the bytes read ahead.
TEST(RecordStream, ReadingAheadChangesNothing) {
    const ScratchFile scratch;
    const std::string& path = scratch.path();
    std::mt19937_64 random(5);
    for (int round = 0; round < 300; ++round) {
        std::string text;
        for (auto records = random() % 12; records > 0; --records) {
            if (random() % 4 == 0) {
                text += '"';
                text.append(70'000 + random() % 1000, 'q');
                text += "\",x\n";
            } else {
                text += random_text(random);
            }
        }
        std::FILE* out = std::fopen(path.c_str(), "wb");
        ASSERT_NE(out, nullptr);
        std::fwrite(text.data(), 1, text.size(), out);
        std::fclose(out);
        csv::internal::RecordReader whole(text, ',');
        const auto expected = all_records(whole, [&] { return std::string_view(text); });
        for (const std::size_t window : {64, 4096, 1 << 16}) {
            csv::internal::InputFile file(path);
            if (refuses_lone_crs(text, window)) {
                EXPECT_THROW(csv::internal::RecordStream(file, ',', window), CsvFormatError);
                continue;
            }
            csv::internal::RecordStream stream(file, ',', window);
            const auto text_of = [&] { return stream.text(); };
            const auto read_ahead = [&] { stream.read_ahead(1 + random() % (2 * window)); };
            ASSERT_EQ(all_records(stream, text_of, read_ahead), expected) << window;
            if (expected) {
                stream.rewind();
                ASSERT_EQ(all_records(stream, text_of, read_ahead), expected) << window;
            }
        }
    }
}

// Reading on where bytes were read ahead leaves the text read until then as it was, so that the
// records split from it can still be converted while the next ones are split; the texts follow
// on from one another. Without bytes read ahead, and at the end of the file, it does nothing.
TEST(RecordStream, ReadingOnKeepsTheTextBeforeIt) {
    const ScratchFile scratch;
    std::mt19937_64 random(3);
    std::string text;
    for (int row = 0; text.size() < 50'000; ++row) {
        text += std::to_string(row) + ",\"a," + std::string(random() % 40, 'b') + "\"\n";
    }
    std::FILE* out = std::fopen(scratch.path().c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(text.data(), 1, text.size(), out);
    std::fclose(out);
    csv::internal::InputFile file(scratch.path());
    csv::internal::RecordStream stream(file, ',', 1024);
    EXPECT_FALSE(stream.read_on_keeping_text());
    std::vector<csv::internal::FieldSpan> fields;
    std::string delivered;
    int reads = 0;
    while (true) {
        while (stream.append_buffered(fields)) {
            fields.clear();
        }
        const std::string_view before = stream.text();
        const std::string copy(before);
        delivered += before.substr(0, stream.position());
        stream.read_ahead(1 + random() % 3000);
        if (!stream.read_on_keeping_text()) {
            break;
        }
        ++reads;
        ASSERT_EQ(before, copy);
    }
    EXPECT_GT(reads, 20);
    EXPECT_EQ(delivered, text);
}
