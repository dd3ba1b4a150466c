#include "csv/file_ranges.hpp"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "core/interrupt.hpp"
#include "csv/internal/byte_source.hpp"
#include "csv/internal/column_workers.hpp"
#include "csv/internal/decompressor.hpp"
#include "csv/internal/field_types.hpp"
#include "csv/internal/header.hpp"
#include "csv/internal/input_chain.hpp"
#include "csv/internal/input_file.hpp"
#include "csv/internal/read_passes.hpp"
#include "csv/internal/record_reader.hpp"
#include "csv/internal/record_stream.hpp"
#include "csv/internal/transcoder.hpp"

namespace velto {

namespace {

using csv::internal::FileStamp;

// Enough of a file's head to tell each compression's magic bytes.
constexpr std::size_t magic_bytes = 4;
// The names need the first record only: a small window, so that the cost does not grow with the
// file, and as large as the check of the file's line ends, which this read makes for every range.
constexpr std::size_t names_window = std::size_t{1} << 16;
static_assert(names_window >= csv::internal::line_end_check_bytes);

// The file's encoding, where its quote and LF are one byte each, as the count takes them; and
// no nrows, which a range cannot count toward without the rows before it.
csv::internal::Encoding range_encoding(const CsvConfig& config) {
    if (config.nrows) {
        throw std::invalid_argument("A file read in ranges cannot have nrows");
    }
    const csv::internal::Encoding encoding = csv::internal::parse_encoding(config.encoding);
    if (encoding == csv::internal::Encoding::UTF16 || encoding == csv::internal::Encoding::UTF16_LE
        || encoding == csv::internal::Encoding::UTF16_BE) {
        throw std::invalid_argument("Cannot split " + config.encoding
                                    + " text into ranges: its quote and line feed are not single "
                                      "bytes");
    }
    return encoding;
}

// A regular, uncompressed file opened for a step on one of its ranges.
class RangeFile {
public:
    RangeFile(const std::string& path, const CsvConfig& config)
        : encoding_(range_encoding(config)), file_(path) {
        const auto stamp = file_.stamp();
        if (!stamp) {
            throw std::runtime_error("Cannot split a pipe into ranges: " + path);
        }
        if (csv::internal::detect_compression(file_.peek(magic_bytes))
            != csv::internal::Compression::NONE) {
            throw std::runtime_error("Cannot split a compressed file into ranges: " + path);
        }
        stamp_ = *stamp;
    }

    csv::internal::Encoding encoding() const { return encoding_; }
    csv::internal::InputFile& input() { return file_; }
    const FileStamp& stamp() const { return stamp_; }

    void check_within(std::uint64_t start, std::uint64_t end) const {
        if (start > end || end > stamp_.size) {
            throw std::invalid_argument("The range " + std::to_string(start) + " to "
                                        + std::to_string(end) + " is not within the file's "
                                        + std::to_string(stamp_.size) + " bytes");
        }
    }

    // Throws std::runtime_error "File changed while reading: " + path where the file is no
    // longer the one the range was planned on.
    void check_plan(const CsvRange& range) const {
        if (stamp_ != FileStamp{range.size, range.changed_ns}) {
            throw csv::internal::file_changed(file_.path());
        }
        check_within(range.start, range.end);
    }

private:
    csv::internal::Encoding encoding_;
    csv::internal::InputFile file_;
    FileStamp stamp_;
};

// The bytes [start, end) of a file, then its end. Throws std::runtime_error "File changed while
// reading: " + path where the file ends before them.
class RangeSource final : public csv::internal::ByteSource {
public:
    RangeSource(csv::internal::InputFile& file, std::uint64_t start, std::uint64_t end)
        : file_(file), start_(start), size_(end - start) {
        rewind();
    }

    bool read_more(csv::internal::ReadBuffer& buffer, std::size_t max_bytes) override {
        if (left_ == 0) {
            return true;
        }
        const std::size_t before = buffer.size();
        const bool file_end = file_.read_more(
            buffer, static_cast<std::size_t>(std::min<std::uint64_t>(max_bytes, left_)));
        left_ -= buffer.size() - before;
        if (file_end && left_ != 0) {
            throw csv::internal::file_changed(file_.path());
        }
        return left_ == 0;
    }
    bool seekable() const override { return true; }
    void rewind() override {
        file_.seek(start_);
        left_ = size_;
    }
    std::size_t size() const override { return static_cast<std::size_t>(size_); }

private:
    csv::internal::InputFile& file_;
    std::uint64_t start_;
    std::uint64_t size_;
    std::uint64_t left_ = 0;
};

// Runs step(records, workers, columns) on the records of the range, with the file's names; a
// format error it throws is placed in the file.
template <typename Step>
auto read_in_range(const CsvReader& reader,
                   const std::string& path,
                   const CsvRange& range,
                   const Step& step) {
    const CsvConfig& config = reader.config();
    RangeFile file(path, config);
    file.check_plan(range);
    const csv::internal::Delimiter delimiter =
        csv::internal::Delimiter::of_code_point(config.delimiter);
    csv::internal::RangeColumns columns;
    {
        csv::internal::InputChain head(path, config.encoding);
        csv::internal::RecordStream records(head.text(), delimiter, names_window);
        csv::internal::Block first;
        columns.names = csv::internal::read_column_names(records, config, first);
    }
    columns.holds_header = range.start == 0;
    RangeSource source(file.input(), range.start, range.end);
    // Only the range that starts the file may start with a byte-order mark to drop.
    csv::internal::Encoding encoding = file.encoding();
    if (encoding == csv::internal::Encoding::UTF8_SIG && range.start != 0) {
        encoding = csv::internal::Encoding::UTF8;
    }
    std::unique_ptr<csv::internal::Transcoder> transcoder;
    csv::internal::ByteSource* text = &source;
    if (encoding != csv::internal::Encoding::UTF8) {
        transcoder =
            std::make_unique<csv::internal::Transcoder>(source, encoding, config.encoding, path);
        text = transcoder.get();
    }
    try {
        csv::internal::RecordStream records(
            *text, delimiter, csv::internal::read_window, true, range.start == 0);
        csv::internal::ColumnWorkers workers(csv::internal::resolve_threads(config.threads));
        return step(records, workers, columns);
    } catch (const CsvFormatError& error) {
        throw CsvFormatError(
            error.what(), range.line - 1 + error.line(), range.start + error.byte_offset());
    }
}

// The error of schemas that cannot be merged, or of one whose lists do not match its names.
constexpr char schemas_differ[] = "The schemas name different columns";

// A schema whose lists do not all have an entry per column.
void check_schema(const CsvSchema& schema) {
    if (schema.types.size() != schema.names.size() || schema.zones.size() != schema.names.size()
        || schema.binary.size() != schema.names.size()) {
        throw std::invalid_argument(schemas_differ);
    }
}

} // namespace

CsvRangeCount count_range(const CsvReader& reader,
                          const std::string& path,
                          std::uint64_t start,
                          std::uint64_t end) {
    RangeFile file(path, reader.config());
    file.check_within(start, end);
    CsvRangeCount count;
    count.start = start;
    count.end = end;
    count.size = file.stamp().size;
    count.changed_ns = file.stamp().changed_ns;
    // A record starts at the range's first byte where the byte before it is an LF outside quoted
    // runs, and at the file's start.
    std::array<bool, 2> quoted{false, true};
    std::array<bool, 2> done{false, false};
    if (start == 0 && end != 0) {
        count.record_start[0] = 0;
        done[0] = true;
    }
    const std::uint64_t from = start == 0 ? 0 : start - 1;
    RangeSource source(file.input(), from, end);
    csv::internal::ReadBuffer buffer;
    std::uint64_t position = from; // where the bytes of the buffer start in the file
    bool at_end = from == end;
    while (!at_end) {
        check_interrupt();
        buffer.clear();
        at_end = source.read_more(buffer, csv::internal::read_window);
        std::string_view bytes(buffer.data(), buffer.size());
        if (position < start && !bytes.empty()) {
            if (bytes.front() == '\n' && start < end) {
                count.record_start[0] = start;
                done[0] = true;
            }
            bytes.remove_prefix(1);
            position = start;
        }
        for (std::size_t parity = 0; parity < 2; ++parity) {
            if (done[parity]) {
                continue;
            }
            const std::size_t line_feed =
                csv::internal::first_unquoted_line_feed(bytes, quoted[parity]);
            if (line_feed == std::string_view::npos) {
                continue;
            }
            done[parity] = true;
            // A record starting at the range's end is the next range's.
            if (position + line_feed + 1 < end) {
                count.record_start[parity] = position + line_feed + 1;
                count.line_feeds_before[parity] =
                    count.line_feeds
                    + csv::internal::count_line_feeds(bytes.substr(0, line_feed + 1));
            }
        }
        count.quotes += csv::internal::count_bytes(bytes, '"');
        count.line_feeds += csv::internal::count_line_feeds(bytes);
        position += bytes.size();
    }
    return count;
}

std::vector<CsvRange> record_starts(const std::vector<CsvRangeCount>& counts) {
    if (counts.empty()) {
        throw std::invalid_argument("No counts to combine");
    }
    const CsvRangeCount& first = counts.front();
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const CsvRangeCount& count = counts[i];
        if (count.size != first.size || count.changed_ns != first.changed_ns) {
            throw std::runtime_error("File changed between the counts of its ranges");
        }
        const std::uint64_t expected_start = i == 0 ? 0 : counts[i - 1].end;
        if (count.start != expected_start || count.end < count.start
            || (i + 1 == counts.size() && count.end != count.size)) {
            throw std::invalid_argument(
                "The counts do not cover the file from its first byte to its last, in order");
        }
    }
    // Each range's own start, of the parity the quotes before it give, and its line.
    std::vector<std::optional<std::uint64_t>> starts(counts.size());
    std::vector<std::uint64_t> lines(counts.size(), 1);
    std::uint64_t quotes = 0;
    std::uint64_t line_feeds = 0;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        const std::size_t parity = quotes % 2;
        starts[i] = counts[i].record_start[parity];
        lines[i] = line_feeds + counts[i].line_feeds_before[parity] + 1;
        quotes += counts[i].quotes;
        line_feeds += counts[i].line_feeds;
    }
    // A range in which no record starts is empty, at the next one's start.
    std::vector<CsvRange> ranges(counts.size());
    std::uint64_t next = first.size;
    std::uint64_t next_line = line_feeds + 1;
    for (std::size_t i = counts.size(); i-- > 0;) {
        if (starts[i]) {
            next = *starts[i];
            next_line = lines[i];
        }
        const std::uint64_t end = i + 1 < counts.size() ? ranges[i + 1].start : first.size;
        ranges[i] = CsvRange{next, end, next_line, first.size, first.changed_ns};
    }
    return ranges;
}

CsvSchema range_schema(const CsvReader& reader, const std::string& path, const CsvRange& range) {
    return read_in_range(reader,
                         path,
                         range,
                         [&](csv::internal::RecordStream& records,
                             csv::internal::ColumnWorkers& workers,
                             const csv::internal::RangeColumns& columns) {
                             return csv::internal::type_columns(
                                        records, reader.config(), workers, &columns)
                                 .schema();
                         });
}

CsvSchema merge_schemas(const std::vector<CsvSchema>& schemas) {
    if (schemas.empty()) {
        throw std::invalid_argument("No schemas to merge");
    }
    CsvSchema merged = schemas.front();
    check_schema(merged);
    for (const CsvSchema& schema : schemas) {
        check_schema(schema);
        if (schema.names != merged.names) {
            throw std::invalid_argument(schemas_differ);
        }
        for (std::size_t i = 0; i < merged.types.size(); ++i) {
            const csv::internal::ReadType type = csv::internal::promote_read_type(
                {merged.types[i], merged.zones[i]}, {schema.types[i], schema.zones[i]});
            merged.types[i] = type.dtype;
            merged.zones[i] = type.zone;
            merged.binary[i] = merged.binary[i] || schema.binary[i];
        }
    }
    for (std::size_t i = 0; i < merged.types.size(); ++i) {
        const csv::internal::ReadType type =
            csv::internal::resolved(csv::internal::ReadType{merged.types[i], merged.zones[i]});
        merged.types[i] = type.dtype;
        merged.zones[i] = type.zone;
    }
    return merged;
}

Frame read_range(const CsvReader& reader,
                 const std::string& path,
                 const CsvRange& range,
                 const CsvSchema& schema) {
    const CsvConfig& config = reader.config();
    return read_in_range(
        reader,
        path,
        range,
        [&](csv::internal::RecordStream& records,
            csv::internal::ColumnWorkers& workers,
            const csv::internal::RangeColumns& named) {
            const csv::internal::Selection selection = csv::internal::select_columns(
                named.names, config.usecols, config.dtypes, config.date_formats);
            if (selection.missing) {
                throw csv::internal::column_not_found(*selection.missing);
            }
            std::vector<std::string> selected;
            for (const std::size_t position : selection.positions) {
                selected.push_back(named.names[position]);
            }
            check_schema(schema);
            if (schema.names != selected) {
                throw std::invalid_argument("The schema does not name the columns read");
            }
            // The schema is in the frame's order, where a column that usecols repeats repeats.
            csv::internal::RangeColumns columns = named;
            for (const std::size_t position : selection.distinct) {
                const auto at =
                    std::find(selection.positions.begin(), selection.positions.end(), position);
                const auto i = static_cast<std::size_t>(at - selection.positions.begin());
                columns.types.push_back(csv::internal::resolved(
                    csv::internal::ReadType{schema.types[i], schema.zones[i]}));
            }
            return csv::internal::read_range_records(records, config, workers, columns);
        });
}

std::vector<CsvRange>
split_ranges(const CsvReader& reader, const std::string& path, std::size_t n) {
    if (n == 0) {
        throw std::invalid_argument("n must be at least 1");
    }
    const std::uint64_t size = RangeFile(path, reader.config()).stamp().size;
    std::vector<CsvRangeCount> counts;
    counts.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // In 128 bits: a size times a count of ranges may not fit in 64.
        const auto cut = [&](std::size_t k) {
            return static_cast<std::uint64_t>(static_cast<unsigned __int128>(size) * k / n);
        };
        counts.push_back(count_range(reader, path, cut(i), cut(i + 1)));
    }
    return record_starts(counts);
}

} // namespace velto
