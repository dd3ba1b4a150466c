// Record reading and field splitting: what Python cannot reach directly (parse_line on texts
// that no record could hold, record boundaries, incomplete texts).

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iterator>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "csv/csv_reader.hpp"
#include "csv/internal/input_file.hpp"
#include "csv/internal/record_reader.hpp"
#include "csv/internal/record_stream.hpp"
#include "csv_texts.hpp"
#include "scratch_file.hpp"

using namespace velto;
using test_support::ScratchFile;

namespace {

using test_support::random_text;
using test_support::Texts;

// Every record of text, each as its field texts.
std::vector<Texts> records_of(const std::string& text, bool complete = true) {
    csv::internal::RecordReader reader(text, ',', complete);
    std::vector<csv::internal::FieldSpan> fields;
    std::vector<Texts> records;
    std::string scratch;
    while (reader.next(fields)) {
        Texts texts;
        for (const auto& field : fields) {
            texts.emplace_back(csv::internal::field_text(text, field, scratch));
        }
        records.push_back(texts);
    }
    return records;
}

// A byte-at-a-time reading of the same rules, to check the block-wise splitter against:
// records end at an LF outside quotes, fields at the delimiter's bytes outside quotes, a quote
// opens or closes a quoted run (a doubled one inside gives one quote), a CR outside quotes is
// dropped. nullopt when the text ends inside a quoted run.
std::optional<std::vector<Texts>> reference_records(const std::string& text,
                                                    const std::string& delimiter) {
    std::vector<Texts> records;
    Texts fields;
    std::string field;
    bool inside = false;
    bool pending = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        pending = true;
        if (inside) {
            if (c != '"') {
                field += c;
            } else if (i + 1 < text.size() && text[i + 1] == '"') {
                field += '"';
                ++i;
            } else {
                inside = false;
            }
        } else if (c == '"') {
            inside = true;
        } else if (c == '\n') {
            fields.push_back(field);
            records.push_back(fields);
            fields.clear();
            field.clear();
            pending = false;
        } else if (text.compare(i, delimiter.size(), delimiter) == 0) {
            fields.push_back(field);
            field.clear();
            i += delimiter.size() - 1;
        } else if (c != '\r') {
            field += c;
        }
    }
    if (inside) {
        return std::nullopt;
    }
    if (pending) {
        fields.push_back(field);
        records.push_back(fields);
    }
    return records;
}

// The splitter's delimiter for its bytes: § or a single byte.
csv::internal::Delimiter wide_or_byte(const std::string& delimiter) {
    return delimiter == "\xC2\xA7" ? csv::internal::Delimiter::of_code_point(U'§')
                                   : csv::internal::Delimiter(delimiter[0]);
}

} // namespace

// Every stop kernel this machine runs, on the same texts: on an AVX2 machine the narrower ones
// would otherwise never run.
TEST(RecordReader, AgreesWithAByteAtATimeReading) {
    for (const auto kernel : csv::internal::available_stop_kernels()) {
        std::mt19937_64 random(7);
        for (int round = 0; round < 20000; ++round) {
            const std::string text = random_text(random);
            const std::string delimiter = round % 3 == 0 ? ";" : round % 3 == 1 ? "," : "\xC2\xA7";
            const auto expected = reference_records(text, delimiter);
            csv::internal::RecordReader reader(text, wide_or_byte(delimiter), true, kernel);
            std::vector<csv::internal::FieldSpan> fields;
            std::vector<Texts> records;
            std::string scratch;
            try {
                while (reader.next(fields)) {
                    Texts texts;
                    for (const auto& field : fields) {
                        texts.emplace_back(csv::internal::field_text(text, field, scratch));
                    }
                    records.push_back(texts);
                }
            } catch (const std::runtime_error&) {
                ASSERT_FALSE(expected.has_value()) << text;
                continue;
            }
            ASSERT_TRUE(expected.has_value()) << text;
            ASSERT_EQ(records, *expected) << static_cast<int>(kernel) << ": " << text;
        }
    }
}

// Records split a block at a time, under limits, are those that next gives one by one without
// the blank ones (and those too long, when the limits skip them), in blocks that stop where the
// limits say; the reader then stands where it would, with the same LFs counted, and a failure
// (a record too long, when the limits refuse them) comes after the same records.
TEST(RecordReader, BlocksAgreeWithRecordByRecordSplitting) {
    std::mt19937_64 random(5);
    for (int round = 0; round < 20000; ++round) {
        const std::string whole = random_text(random);
        const bool complete = round % 2 == 0;
        const std::string text = complete ? whole : whole.substr(0, whole.rfind('\n') + 1);
        // A CR delimiter makes blank records of several fields.
        const std::string delimiter = round % 5 == 0 ? "\r" : round % 5 == 1 ? "\xC2\xA7" : ",";
        const std::size_t max_record_fields = round % 3 == 0 ? SIZE_MAX : 1 + random() % 3;
        const bool skip_long_records = random() % 2 == 0;
        std::vector<Texts> expected;
        std::vector<std::size_t> expected_ends; // where the reader stands after each record
        bool expected_failure = false;
        csv::internal::RecordReader one(text, wide_or_byte(delimiter), complete);
        std::vector<csv::internal::FieldSpan> fields;
        std::string scratch;
        try {
            while (one.next(fields)) {
                const bool blank = csv::internal::is_blank_record(one.record());
                if (!blank && fields.size() > max_record_fields) {
                    if (skip_long_records) {
                        continue;
                    }
                    expected_failure = true;
                    break;
                }
                if (!blank) {
                    Texts texts;
                    for (const auto& field : fields) {
                        texts.emplace_back(csv::internal::field_text(text, field, scratch));
                    }
                    expected.push_back(texts);
                    expected_ends.push_back(one.position());
                }
            }
        } catch (const std::runtime_error&) {
            expected_failure = true;
        }

        csv::internal::RecordReader reader(text, wide_or_byte(delimiter), complete);
        csv::internal::Block block;
        std::vector<Texts> records;
        // The records a call added, also when it failed after them.
        const auto take_added = [&](std::size_t rows_before) {
            for (std::size_t row = rows_before; row < block.rows(); ++row) {
                Texts texts;
                for (std::size_t i = 0; i < block.fields_of(row); ++i) {
                    texts.emplace_back(
                        csv::internal::field_text(text, *block.field(row, i), scratch));
                }
                records.push_back(texts);
            }
        };
        bool failed = false;
        while (!failed) {
            if (random() % 2 == 0) {
                block.clear();
            }
            const std::size_t rows_before = block.rows();
            const std::size_t fields_before = block.size();
            csv::internal::RecordLimits limits;
            limits.max_record_fields = max_record_fields;
            limits.skip_long_records = skip_long_records;
            limits.records = 1 + random() % 3;
            limits.fields = fields_before + random() % 5;
            limits.start_before = random() % 4 == 0 ? random() % (text.size() + 1) : SIZE_MAX;
            const std::size_t position = reader.position();
            std::size_t added = 0;
            try {
                added = reader.append_records(block, limits);
            } catch (const std::runtime_error&) {
                failed = true;
            }
            take_added(rows_before);
            if (failed) {
                break;
            }
            ASSERT_EQ(block.rows(), rows_before + added) << text;
            ASSERT_LE(added, limits.records) << text;
            // Only the last record added may reach past the field limit.
            if (added != 0) {
                ASSERT_LT(block.view().starts[block.rows() - 1],
                          std::max(limits.fields, 1 + fields_before))
                    << text;
            }
            const csv::internal::Block::View view = block.view();
            std::size_t width = view.rows == 0 ? 0 : block.fields_of(0);
            for (std::size_t row = 1; row < view.rows; ++row) {
                width = block.fields_of(row) == width ? width : 0;
            }
            ASSERT_EQ(view.width, width) << text;
            if (added != 0) {
                // Past the last record added, and past any blank ones after it.
                ASSERT_GE(reader.position(), expected_ends.at(records.size() - 1)) << text;
            }
            if (reader.position() == position && limits.start_before > position
                && limits.fields > fields_before) {
                // No limit stopped it: the end of the text, or of the records it holds whole.
                break;
            }
        }
        ASSERT_EQ(failed, expected_failure) << text;
        ASSERT_EQ(records, expected) << text;
        if (!failed) {
            ASSERT_EQ(reader.line_feeds(), one.line_feeds()) << text;
        }
    }
}

// A record start found from any byte on, from the count of quotes before it, is the one the
// reader reaches splitting record by record, quoted runs spanning lines and all.
TEST(RecordReader, RecordStartFromAnyByte) {
    std::mt19937_64 random(11);
    for (int round = 0; round < 2000; ++round) {
        const std::string text = random_text(random);
        csv::internal::RecordReader reader(text, ',', false);
        std::vector<csv::internal::FieldSpan> fields;
        std::vector<std::size_t> starts = {0};
        while (reader.next(fields)) {
            starts.push_back(reader.position());
        }
        for (std::size_t at = 0; at <= text.size(); ++at) {
            // Past the last whole record only the end of the text is left.
            std::size_t expected = text.size();
            for (const std::size_t start : starts) {
                if (start >= at) {
                    expected = start;
                    break;
                }
            }
            ASSERT_EQ(csv::internal::record_start_at_or_after(text, 0, at), expected)
                << at << ": " << text;
        }
    }
}

TEST(ParseLine, TwoStateTable) {
    struct Case {
        std::string line;
        Texts fields;
    };
    const Case cases[] = {
        {"a,,b", {"a", "", "b"}},
        {"a,", {"a", ""}},
        {"", {""}},
        {"\"a,b\",c", {"a,b", "c"}},
        {"\"say \"\"hi\"\"\"", {"say \"hi\""}},
        {"ab\"c,d\"e,f", {"abc,de", "f"}},
        {"\"abc\"def", {"abcdef"}},
        {"\"\"", {""}},
        {" a , b ", {" a ", " b "}},
        {"a,b\r", {"a", "b"}},
        {"a\nb,c", {"a\nb", "c"}}, // LF outside quotes is an ordinary byte here
        {"\"open,x", {"open,x"}},  // ends inside a quoted run: no error
        {"\"a\"\"", {"a\""}},      // a doubled quote at the very end
        {"\"\r\n\",\r", {"\r\n", ""}},
        {std::string("a\0b,c", 5), {std::string("a\0b", 3), "c"}},
    };
    const CsvReader reader{CsvConfig{}};
    for (const auto& c : cases) {
        EXPECT_EQ(reader.parse_line(c.line), c.fields) << '"' << c.line << '"';
    }
}

TEST(ParseLine, DelimiterPrecedence) {
    struct Case {
        char32_t delimiter;
        std::string line;
        Texts fields;
    };
    // The quote test comes before the delimiter test, and that before LF and CR are looked at. A
    // delimiter above U+007F is its UTF-8 bytes: € (E2 82 AC) splits, ₂ (E2 82 82) does not.
    const Case cases[] = {
        {U'"', "a\"b,c\"d", {"ab,cd"}},
        {U'\n', "a\nb", {"a", "b"}},
        {U'\r', "a\rb", {"a", "b"}},
        {U'€', "a€b\"€\"€₂\xE2\x82", {"a", "b€", "₂\xE2\x82"}},
        {U'€', "\"x\"€\"y\"€", {"x", "y", ""}},
    };
    for (const auto& c : cases) {
        CsvConfig config;
        config.delimiter = c.delimiter;
        EXPECT_EQ(CsvReader(config).parse_line(c.line), c.fields) << static_cast<int>(c.delimiter);
    }
}

TEST(RecordReader, RecordsSpanLinesWhileAQuoteIsOpen) {
    struct Case {
        std::string text;
        std::vector<Texts> records;
    };
    const Case cases[] = {
        {"a,b\n\"x\ny\",z\n\nlast", {{"a", "b"}, {"x\ny", "z"}, {""}, {"last"}}},
        {"\"\"\"\n\"\n", {{"\"\n"}}},
        {"\r\n\"a\r\nb\"\r\n", {{""}, {"a\r\nb"}}},
        {"", {}},
        {"\n", {{""}}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(records_of(c.text), c.records) << '"' << c.text << '"';
    }
}

TEST(RecordReader, DelimiterLfNeverSplitsARecord) {
    csv::internal::RecordReader reader("a\nb", '\n');
    std::vector<csv::internal::FieldSpan> fields;
    ASSERT_TRUE(reader.next(fields));
    EXPECT_EQ(fields.size(), 1U);
    EXPECT_EQ(reader.record(), "a");
}

TEST(RecordReader, UnterminatedQuote) {
    for (const std::string text : {"\"", "a\n\"b\n", "x,\"y\"\"\n"}) {
        try {
            records_of(text);
            ADD_FAILURE() << text;
        } catch (const std::runtime_error& err) {
            EXPECT_STREQ(err.what(), "Unterminated quoted CSV record");
        }
    }
}

TEST(RecordReader, IncompleteTextLeavesTheOpenRecord) {
    // Cut after an LF inside a quoted run: the open record waits for more input.
    EXPECT_EQ(records_of("a\n\"b\n", false), (std::vector<Texts>{{"a"}}));
    EXPECT_EQ(records_of("a\nb\n", false), (std::vector<Texts>{{"a"}, {"b"}}));
}

TEST(RecordReader, HeaderDropsTheByteOrderMark) {
    std::vector<csv::internal::FieldSpan> fields;
    const std::string bom_only = "\xEF\xBB\xBF";
    csv::internal::RecordReader reader(bom_only, ',');
    ASSERT_TRUE(reader.next_header(fields));
    EXPECT_EQ(reader.record(), "");
    EXPECT_FALSE(reader.next(fields));

    // The mark is removed before splitting, even when a delimiter is one of its bytes.
    const std::string text = "\xEF\xBB\xBF"
                             "a\xBB"
                             "b\n";
    csv::internal::RecordReader marked(text, '\xBB');
    ASSERT_TRUE(marked.next_header(fields));
    EXPECT_EQ(fields.size(), 2U);
    EXPECT_EQ(marked.record(),
              "a\xBB"
              "b");
}

TEST(RecordReader, BlankRecords) {
    struct Case {
        std::string record;
        bool blank;
    };
    const Case cases[] = {{"", true}, {"\r", true}, {"\r\r", true}, {" ", false}, {"\r,", false}};
    for (const auto& c : cases) {
        EXPECT_EQ(csv::internal::is_blank_record(c.record), c.blank) << '"' << c.record << '"';
    }
}
