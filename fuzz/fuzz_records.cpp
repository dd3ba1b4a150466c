// Splits bytes into records and fields with the record reader and checks: every field lies inside
// its record and fields follow one another, a delimiter apart (a field kept without its quotes
// taken with them); a text cut after one of its LFs (an incomplete text) delivers a prefix of the
// records of the whole text; parse_line on a delivered record gives the same field texts as the
// reader did; every stop kernel the processor runs gives the same records; split a block at a
// time, under limits the input chooses, the text gives the same records but the blank ones (and
// the long ones, where the limits skip them), and the same failure. Delimiters of one byte and
// of several (UTF-8 characters above U+007F, whose bytes texts hold only now and then) are
// chosen by the input.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "csv/csv_reader.hpp"
#include "csv/internal/record_reader.hpp"
#include "fuzz_common.hpp"

namespace {

using velto::csv::internal::FieldSpan;
using Record = std::vector<std::string>;

// Records until the end of the text or the first failure; `failed` says which it was.
std::vector<Record> all_records(std::string_view text,
                                char32_t delimiter,
                                bool complete,
                                bool& failed,
                                velto::csv::internal::StopKernel kernel,
                                std::vector<Record>* kept = nullptr) {
    const auto split_at = velto::csv::internal::Delimiter::of_code_point(delimiter);
    velto::csv::internal::RecordReader reader(text, split_at, complete, kernel);
    std::vector<FieldSpan> fields;
    std::vector<Record> records;
    std::string scratch;
    failed = false;
    try {
        while (reader.next(fields)) {
            const std::string_view record = reader.record();
            const auto begin = static_cast<std::size_t>(record.data() - text.data());
            const std::size_t end = begin + record.size();
            fuzz::check(!fields.empty());
            // The bytes of each field with its quotes, where it was kept as the bytes between
            // them (one quoted run, nothing to rebuild).
            std::vector<FieldSpan> raw = fields;
            for (FieldSpan& field : raw) {
                fuzz::check(field.begin <= field.end);
                if (!field.needs_unescape && field.begin > begin && text[field.begin - 1] == '"') {
                    fuzz::check(field.end < end && text[field.end] == '"');
                    --field.begin;
                    ++field.end;
                }
            }
            fuzz::check(raw.front().begin == begin && raw.back().end == end);
            for (std::size_t i = 1; i < raw.size(); ++i) {
                // Neighbouring fields are separated by exactly one delimiter.
                fuzz::check(raw[i].begin == raw[i - 1].end + split_at.size());
                fuzz::check(
                    split_at.is_at(text.data() + raw[i - 1].end, text.data() + raw[i].begin));
            }
            Record texts;
            for (const auto& field : fields) {
                texts.emplace_back(velto::csv::internal::field_text(text, field, scratch));
            }
            // A record read alone, as one line, splits the same way: LFs in it are all quoted.
            velto::CsvConfig config;
            config.delimiter = delimiter;
            if (delimiter != U'\n') {
                fuzz::check(velto::CsvReader(config).parse_line(std::string(record)) == texts);
            }
            if (kept != nullptr && !velto::csv::internal::is_blank_record(record)) {
                kept->push_back(texts);
            }
            records.push_back(std::move(texts));
        }
    } catch (const std::runtime_error& error) {
        fuzz::check(complete && std::string_view(error.what()) == "Unterminated quoted CSV record");
        failed = true;
    }
    return records;
}

// The records but the blank ones, split into blocks of at most `records` records and about
// `fields` fields, under `limits` on each record's fields, until the end of the text or the first
// failure.
std::vector<Record> block_records(std::string_view text,
                                  char32_t delimiter,
                                  bool& failed,
                                  velto::csv::internal::RecordLimits limits,
                                  std::size_t records,
                                  std::size_t fields) {
    velto::csv::internal::RecordReader reader(
        text, velto::csv::internal::Delimiter::of_code_point(delimiter));
    velto::csv::internal::Block block;
    std::vector<Record> out;
    std::string scratch;
    failed = false;
    while (!failed && !reader.at_end()) {
        block.clear();
        try {
            limits.fields = fields;
            limits.records = records;
            reader.append_records(block, limits);
        } catch (const std::runtime_error&) {
            failed = true;
        }
        for (std::size_t row = 0; row < block.rows(); ++row) {
            Record texts;
            for (std::size_t i = 0; i < block.fields_of(row); ++i) {
                texts.emplace_back(
                    velto::csv::internal::field_text(text, *block.field(row, i), scratch));
            }
            out.push_back(std::move(texts));
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    static constexpr char32_t delimiters[] = {
        U',', U';', U'\t', U'|', U'"', U'\r', U'\n', U' ', U'§', U'€', U'😀', U'\u0100'};
    const char32_t delimiter = delimiters[data[0] % std::size(delimiters)];
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

    const auto best = velto::csv::internal::best_stop_kernel();
    bool failed = false;
    std::vector<Record> kept;
    const auto whole = all_records(text, delimiter, true, failed, best, &kept);
    bool failed_in_blocks = false;
    fuzz::check(
        block_records(text, delimiter, failed_in_blocks, {}, 1 + data[0] / 8 % 4, 1 + data[0] / 32)
            == kept
        && failed_in_blocks == failed);
    // Records longer than a limit the input chooses: left out, or the first of them fails the
    // split after the records before it.
    velto::csv::internal::RecordLimits limits;
    limits.max_record_fields = 1 + data[0] / 16 % 4;
    limits.skip_long_records = (data[0] & 0x40) != 0;
    std::vector<Record> within;
    bool long_failure = false;
    for (const Record& record : kept) {
        if (record.size() > limits.max_record_fields) {
            long_failure = !limits.skip_long_records;
            if (long_failure) {
                break;
            }
            continue;
        }
        within.push_back(record);
    }
    bool failed_within = false;
    fuzz::check(block_records(text, delimiter, failed_within, limits, 1 + data[0] % 3, 3) == within
                && failed_within == (long_failure || failed));
    for (const auto kernel : velto::csv::internal::available_stop_kernels()) {
        bool failed_here = false;
        fuzz::check(kernel == best
                    || (all_records(text, delimiter, true, failed_here, kernel) == whole
                        && failed_here == failed));
    }
    const std::size_t last_lf = text.rfind('\n');
    if (last_lf != std::string_view::npos) {
        bool failed_part = false;
        const auto part =
            all_records(text.substr(0, last_lf + 1), delimiter, false, failed_part, best);
        // Without a failure the whole text delivers at least what its part did.
        fuzz::check(failed || part.size() <= whole.size());
        for (std::size_t i = 0; i < part.size() && i < whole.size(); ++i) {
            fuzz::check(part[i] == whole[i]);
        }
    }
    return 0;
}
