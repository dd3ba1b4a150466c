// Reads bytes as a CSV file: the first bytes choose the configuration (delimiters of one byte
// and of several, column types given strictly or read as null, records too long truncated,
// skipped or refused), the rest is the file. The frame read must be well formed and follow the
// configuration, and a read on three threads must give the same frame or the same error; with a
// header, neither usecols nor nrows, and the default rules, read and scan_schema must agree on
// the names, on the types when the sample is the whole file, and on failure wherever the schema
// scan reads as far as the failure. A format error places the record at fault in the file, the
// same on any number of threads and in the scan. Through the input chain, the same bytes
// compressed with gzip, and the same text in Latin-1 read with that encoding, must give the same
// frame or the same error. Read in batches of a size the input picks, on one thread or three,
// the batches put end to end must be the frame, with the schema the batches report, or fail
// with the read's error. Cut into byte ranges at points the input picks, each counted, typed and
// read on its own, the ranges start at records, and their frames put end to end are the frame
// with its types, or a range fails with the read's error. Inputs of some lengths read dates and
// timestamps (try_parse_dates), and give the first named column a date format.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "csv/batch_reader.hpp"
#include "csv/csv_error.hpp"
#include "csv/csv_reader.hpp"
#include "csv/file_ranges.hpp"
#include "csv/internal/decompressor.hpp"
#include "csv/internal/record_reader.hpp"
#include "fuzz_common.hpp"
#if VELTO_HAVE_ZLIB
#include "gzip_writer.hpp"
#endif

namespace {

using velto::CsvConfig;
using velto::CsvReader;
using velto::Frame;

// Scratch files per fuzzing process, rewritten for every input and removed at exit.
std::string make_scratch_file() {
    std::string name = "/dev/shm/velto_fuzz_read_XXXXXX";
    int fd = ::mkstemp(name.data());
    if (fd < 0) {
        name = "/tmp/velto_fuzz_read_XXXXXX";
        fd = ::mkstemp(name.data());
    }
    fuzz::check(fd >= 0);
    ::close(fd);
    static std::vector<std::string> removed_at_exit;
    if (removed_at_exit.empty()) {
        std::atexit([] {
            for (const auto& path : removed_at_exit) {
                ::unlink(path.c_str());
            }
        });
    }
    removed_at_exit.push_back(name);
    return name;
}

const std::string& scratch_path() {
    static const std::string path = make_scratch_file();
    return path;
}

// The file a variant of the input (compressed or transcoded) is written to.
const std::string& variant_path() {
    static const std::string path = make_scratch_file();
    return path;
}

void write_file(std::string_view body, const std::string& path = scratch_path()) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
    fuzz::check(fd >= 0);
    fuzz::check(::write(fd, body.data(), body.size()) == static_cast<::ssize_t>(body.size()));
    ::close(fd);
}

// The non-blank records after the header, counted as the reader counts them, stopping at the
// first failure.
std::size_t data_records(std::string_view body, char32_t delimiter) {
    velto::csv::internal::RecordReader records(
        body, velto::csv::internal::Delimiter::of_code_point(delimiter));
    std::vector<velto::csv::internal::FieldSpan> fields;
    std::size_t count = 0;
    try {
        if (!records.next_header(fields)) {
            return 0;
        }
        while (records.next(fields)) {
            count += velto::csv::internal::is_blank_record(records.record()) ? 0 : 1;
        }
    } catch (const std::runtime_error&) {
    }
    return count;
}

void check_frame(const Frame& frame, const CsvConfig& config) {
    for (const auto& column : frame.columns()) {
        column.assert_type_consistency();
        fuzz::check(column.size() == frame.num_rows());
        fuzz::check(column.dtype() != velto::DType::NULL_TYPE);
    }
    if (config.nrows) {
        fuzz::check(frame.num_rows() <= *config.nrows);
    }
    if (config.usecols) {
        fuzz::check(frame.column_names() == *config.usecols);
    }
}

// Equal storage, bit for bit (so NaNs compare equal to themselves).
bool same_column(const velto::Column& a, const velto::Column& b) {
    if (a.name() != b.name() || a.dtype() != b.dtype() || a.zone() != b.zone()
        || !(a.validity() == b.validity()) || a.data().index() != b.data().index()) {
        return false;
    }
    bool same = true;
    velto::visit_values(a.data(), [&](const auto& values) {
        using Values = std::decay_t<decltype(values)>;
        const auto& others = std::get<Values>(b.data());
        if constexpr (std::is_same_v<Values,
                                     velto::Strings> || std::is_same_v<Values, velto::Bitmap>) {
            same = values == others;
        } else {
            same =
                values.size() == others.size()
                && (values.empty()
                    || std::memcmp(values.data(), others.data(), values.size() * sizeof values[0])
                           == 0);
        }
    });
    return same;
}

// What a read or a scan failed with, and where for a format error.
struct Failure {
    std::string message;
    std::uint64_t line = 0;
    std::uint64_t byte_offset = 0;

    explicit Failure(const std::runtime_error& error) : message(error.what()) {
        if (const auto* format = dynamic_cast<const velto::CsvFormatError*>(&error)) {
            line = format->line();
            byte_offset = format->byte_offset();
        }
    }
    Failure() = default;
    bool operator==(const Failure&) const = default;
};

// A format error's place: a record start in the body, on the line its LFs before it give.
void check_place(const Failure& failure, std::string_view body) {
    if (failure.line == 0) {
        return;
    }
    fuzz::check(failure.byte_offset <= body.size());
    const auto before = body.substr(0, failure.byte_offset);
    fuzz::check(failure.line == velto::csv::internal::count_line_feeds(before) + 1);
    fuzz::check(before.empty() || before.back() == '\n' || before == "\xEF\xBB\xBF");
}

void check_same_read(const CsvConfig& config,
                     const std::string& path,
                     const Frame& frame,
                     const Failure& error) {
    try {
        const Frame other = CsvReader(config).read(path);
        fuzz::check(error.message.empty() && other.num_cols() == frame.num_cols());
        for (std::size_t i = 0; i < frame.num_cols(); ++i) {
            fuzz::check(same_column(frame.column(i), other.column(i)));
        }
    } catch (const std::runtime_error& other_error) {
        fuzz::check(error == Failure(other_error));
    }
}

// Cell `row` of `a` and cell `other_row` of `b`, of one type, are the same (NaNs by their bits).
bool same_cell(const velto::Column& a,
               std::size_t row,
               const velto::Column& b,
               std::size_t other_row) {
    if (a.is_null(row) || b.is_null(other_row)) {
        return a.is_null(row) == b.is_null(other_row);
    }
    const velto::Value value = a.at(row);
    const velto::Value other = b.at(other_row);
    if (const auto* number = std::get_if<double>(&value)) {
        return std::memcmp(number, &std::get<double>(other), sizeof(double)) == 0;
    }
    return value == other;
}

// The file read in batches of `batch_size` rows: every batch but the last full, the first one
// even for no rows, each with the names and types of the frame and the schema, and the cells of
// its rows of the frame; or the read's error, from the first batch or a later one.
void check_batches(const CsvConfig& config,
                   std::size_t batch_size,
                   const Frame& frame,
                   const Failure& error) {
    std::size_t row = 0;
    std::size_t batches_read = 0;
    try {
        velto::CsvBatchReader batches(config, scratch_path(), batch_size);
        const velto::CsvSchema schema = batches.schema();
        while (const auto batch = batches.next()) {
            // Where the read fails, batches before the fault may come (dtypes for every column).
            if (!error.message.empty()) {
                continue;
            }
            fuzz::check(schema.names == frame.column_names());
            fuzz::check(batch->num_cols() == frame.num_cols());
            fuzz::check(batch->num_rows() <= batch_size);
            fuzz::check(batches_read == 0 || batch->num_rows() > 0);
            // Only the last batch may be short.
            fuzz::check(row % batch_size == 0);
            for (std::size_t i = 0; i < frame.num_cols(); ++i) {
                const velto::Column& column = batch->column(i);
                column.assert_type_consistency();
                fuzz::check(column.name() == frame.column(i).name());
                fuzz::check(column.dtype() == frame.column(i).dtype());
                fuzz::check(column.dtype() == schema.types[i]);
                fuzz::check(column.zone() == frame.column(i).zone());
                fuzz::check(column.zone() == schema.zones[i]);
                fuzz::check(column.size() == batch->num_rows());
                fuzz::check(!schema.binary[i] || !frame.column(i).is_valid_utf8());
                for (std::size_t r = 0; r < column.size(); ++r) {
                    fuzz::check(same_cell(frame.column(i), row + r, column, r));
                }
            }
            row += batch->num_rows();
            ++batches_read;
        }
        fuzz::check(error.message.empty() && row == frame.num_rows() && batches_read != 0);
        fuzz::check(!batches.next());
    } catch (const std::runtime_error& batch_error) {
        fuzz::check(error == Failure(batch_error));
    }
}

// The file cut at `cuts` (sorted, within it) into ranges: each starts at a record (past an LF
// with an even count of quotes before it), and every range counted, typed and read on its own
// gives the frame's rows in order, of the frame's types, or one fails as the read failed. A
// missing usecols or dtypes name may be reported by a range before a fault that read reports
// first.
void check_ranges(const CsvConfig& config,
                  std::string_view body,
                  const std::vector<std::uint64_t>& cuts,
                  const Frame& frame,
                  const Failure& error) {
    const CsvReader reader(config);
    std::vector<velto::CsvRangeCount> counts;
    try {
        std::uint64_t start = 0;
        for (const std::uint64_t cut : cuts) {
            counts.push_back(velto::count_range(reader, scratch_path(), start, cut));
            start = cut;
        }
        counts.push_back(velto::count_range(reader, scratch_path(), start, body.size()));
    } catch (const std::invalid_argument&) {
        fuzz::check(config.nrows.has_value());
        return;
    } catch (const std::runtime_error&) {
        fuzz::check(velto::csv::internal::detect_compression(body)
                    != velto::csv::internal::Compression::NONE);
        return;
    }
    fuzz::check(!config.nrows
                && velto::csv::internal::detect_compression(body)
                       == velto::csv::internal::Compression::NONE);
    const std::vector<velto::CsvRange> ranges = velto::record_starts(counts);
    for (const velto::CsvRange& range : ranges) {
        const auto before = body.substr(0, range.start);
        fuzz::check(
            range.start == 0 || range.start == body.size()
            || (before.back() == '\n' && velto::csv::internal::count_bytes(before, '"') % 2 == 0));
        fuzz::check(range.line == velto::csv::internal::count_line_feeds(before) + 1);
    }
    try {
        std::vector<velto::CsvSchema> schemas;
        for (const velto::CsvRange& range : ranges) {
            schemas.push_back(velto::range_schema(reader, scratch_path(), range));
        }
        const velto::CsvSchema schema = velto::merge_schemas(schemas);
        std::size_t row = 0;
        for (const velto::CsvRange& range : ranges) {
            const Frame part = velto::read_range(reader, scratch_path(), range, schema);
            fuzz::check(error.message.empty() && part.num_cols() == frame.num_cols());
            for (std::size_t i = 0; i < frame.num_cols(); ++i) {
                const velto::Column& column = part.column(i);
                column.assert_type_consistency();
                fuzz::check(column.name() == frame.column(i).name());
                fuzz::check(column.dtype() == frame.column(i).dtype());
                // A column given TIMESTAMP takes its zone from its first value; one with no value
                // in any range leaves the merged schema nothing to tell it from a column without
                // values, which the merge makes STRING.
                fuzz::check(column.dtype() == schema.types[i]
                            || (column.dtype() == velto::DType::TIMESTAMP
                                && schema.types[i] == velto::DType::STRING
                                && frame.column(i).null_count() == frame.column(i).size()));
                fuzz::check(!schema.binary[i] || !frame.column(i).is_valid_utf8());
                fuzz::check(row + column.size() <= frame.num_rows());
                for (std::size_t r = 0; r < column.size(); ++r) {
                    fuzz::check(same_cell(frame.column(i), row + r, column, r));
                }
            }
            row += part.num_rows();
        }
        fuzz::check(error.message.empty() && row == frame.num_rows());
    } catch (const std::runtime_error& range_error) {
        const Failure failure(range_error);
        if (failure.message.starts_with("Column not found: ")) {
            fuzz::check(!error.message.empty());
        } else {
            fuzz::check(failure == error);
        }
    }
}

// The UTF-8 text of the bytes read as Latin-1: a delimiter above U+007F that Latin-1 has is one
// byte in the body and two in this text, and splits both the same way.
std::string latin1_to_utf8(std::string_view bytes) {
    std::string out;
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xC0 | byte >> 6);
            out += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return out;
}

// The body's variants through the input chain read as the body does.
void check_variants(const CsvConfig& config,
                    std::string_view body,
                    const Frame& frame,
                    const Failure& error) {
    if (velto::csv::internal::detect_compression(body) != velto::csv::internal::Compression::NONE) {
        return; // the body itself was read decompressed
    }
#if VELTO_HAVE_ZLIB
    write_file(velto::test_support::gzip_compressed(body), variant_path());
    check_same_read(config, variant_path(), frame, error);
#endif
    // Read as Latin-1, the body's bytes give the text they are in UTF-8.
    Frame utf8_frame;
    Failure utf8_error;
    write_file(latin1_to_utf8(body), variant_path());
    try {
        utf8_frame = CsvReader(config).read(variant_path());
    } catch (const std::runtime_error& utf8_read_error) {
        utf8_error = Failure(utf8_read_error);
    }
    CsvConfig latin1 = config;
    latin1.encoding = "latin-1";
    write_file(body, variant_path());
    check_same_read(latin1, variant_path(), utf8_frame, utf8_error);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    // § and ¤ are in Latin-1 (one byte there), € and 😀 are not.
    static constexpr char32_t delimiters[] = {
        U',', U';', U'\t', U'|', U'"', U'\r', U'\n', U' ', U'§', U'¤', U'€', U'😀'};
    CsvConfig config;
    config.delimiter = delimiters[static_cast<std::size_t>((data[0] & 0x07) | (data[1] & 0x80) >> 4)
                                  % std::size(delimiters)];
    config.has_header = (data[0] & 0x08) == 0;
    config.trim_headers = (data[0] & 0x10) == 0;
    if ((data[0] & 0x20) != 0) {
        config.nrows = data[1] % 8;
    }
    // The names at the head of the body, so that some of them exist.
    const std::string_view head(reinterpret_cast<const char*>(data) + 2,
                                std::min<std::size_t>(size - 2, 16));
    std::vector<std::string> head_names;
    const velto::csv::internal::Delimiter split_at =
        velto::csv::internal::Delimiter::of_code_point(config.delimiter);
    for (std::size_t at = 0; head_names.size() < 4 && at < head.size();) {
        std::size_t end = at;
        while (end < head.size() && !split_at.is_at(head.data() + end, head.data() + head.size())) {
            ++end;
        }
        head_names.emplace_back(head.substr(at, end - at));
        at = end + split_at.size();
    }
    if ((data[0] & 0x40) != 0) {
        config.usecols = head_names;
        config.usecols->resize(std::min<std::size_t>(head_names.size(), data[1] % 4 + 1));
    }
    // Columns given a type, strictly or as null; records too long truncated, skipped or refused.
    if ((data[1] & 0x08) != 0 && !head_names.empty()) {
        static constexpr velto::DType types[] = {velto::DType::INT64,
                                                 velto::DType::FLOAT64,
                                                 velto::DType::BOOL,
                                                 velto::DType::STRING,
                                                 velto::DType::DATE,
                                                 velto::DType::TIMESTAMP};
        config.dtypes.emplace();
        for (std::size_t i = 0; i < head_names.size(); ++i) {
            (*config.dtypes)[head_names[i]] = types[(data[1] >> 4 ^ i) % std::size(types)];
        }
        config.dtype_errors =
            (data[1] & 0x40) != 0 ? velto::DTypeErrors::AS_NULL : velto::DTypeErrors::RAISE;
    }
    config.on_bad_lines = static_cast<velto::OnBadLines>(data[1] / 16 % 3);
    config.try_parse_dates = size % 3 != 0;
    if (size % 7 == 3 && !head_names.empty()) {
        static constexpr const char* formats[] = {
            "%d/%m/%Y", "%Y-%m-%d %H:%M:%S.%f", "%Y%m%dT%H%M%z", "%m.%d.%Y %H"};
        const std::string& name = head_names[0];
        if (config.dtypes) {
            config.dtypes->erase(name);
        }
        config.date_formats.emplace();
        (*config.date_formats)[name] = formats[size % std::size(formats)];
    }
    const std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);
    write_file(body);
    const CsvReader reader(config);

    Failure read_failure;
    Frame frame;
    try {
        frame = reader.read(scratch_path());
        check_frame(frame, config);
    } catch (const std::runtime_error& error) {
        read_failure = Failure(error);
    }
    check_place(read_failure, body);
    CsvConfig threaded = config;
    threaded.threads = 3;
    check_same_read(threaded, scratch_path(), frame, read_failure);
    if ((data[0] & 0x80) != 0) {
        check_variants(config, body, frame, read_failure);
    }
    check_batches(size % 2 == 0 ? config : threaded, size % 5 + 1, frame, read_failure);
    // Up to four cuts anywhere in the file, the same for the same input.
    std::minstd_rand cut_at(static_cast<std::uint32_t>(size * 31 + data[0] * 7 + data[size - 1]));
    std::vector<std::uint64_t> cuts(cut_at() % 5);
    for (auto& cut : cuts) {
        cut = cut_at() % (body.size() + 1);
    }
    std::sort(cuts.begin(), cuts.end());
    check_ranges(size % 3 == 0 ? threaded : config, body, cuts, frame, read_failure);
    Failure scan_failure;
    std::vector<std::pair<std::string, std::string>> schema;
    try {
        schema = reader.scan_schema(scratch_path());
    } catch (const std::runtime_error& error) {
        scan_failure = Failure(error);
    }
    check_place(scan_failure, body);
    const std::string& read_error = read_failure.message;
    const std::string& scan_error = scan_failure.message;
    // The scan checks no values and reads long records as truncate does.
    if (!config.has_header || config.usecols || config.nrows || config.dtypes || config.date_formats
        || config.on_bad_lines != velto::OnBadLines::TRUNCATE) {
        return 0;
    }
    // The scan reads no more than read does: it never fails where read succeeds, and where
    // both fail it is on the same fault. Read fails alone only past the scan's sample.
    fuzz::check(scan_error.empty() || scan_failure == read_failure);
    if (!read_error.empty()) {
        fuzz::check(!scan_error.empty()
                    || (read_error == "Unterminated quoted CSV record"
                        && data_records(body, config.delimiter) >= 100));
        return 0;
    }
    fuzz::check(schema.size() == frame.num_cols());
    const bool whole_file = data_records(body, config.delimiter) <= 100;
    for (std::size_t i = 0; i < schema.size(); ++i) {
        fuzz::check(schema[i].first == frame.column(i).name());
        fuzz::check(!whole_file || schema[i].second == velto::dtype_name(frame.column(i).dtype()));
    }
    return 0;
}
