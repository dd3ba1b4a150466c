#pragma once

// One CSV file read in byte ranges, each on a machine of its own, none of which reads the whole
// file: the quotes counted in each raw range give, combined in order, the exact record start of
// every range; a typing pass per range, merged, gives the whole file's types; each range then
// reads the records that start in it. Every step returns a few numbers or names.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/frame.hpp"
#include "csv/csv_reader.hpp"

namespace velto {

// What one raw byte range [start, end) of a file holds, for record_starts to combine.
struct CsvRangeCount {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    // The file's size and time of change (nanoseconds since 1970) when it was counted.
    std::uint64_t size = 0;
    std::int64_t changed_ns = 0;
    std::uint64_t quotes = 0;     // the quote bytes in the range
    std::uint64_t line_feeds = 0; // the LF bytes in the range
    // Per count of quotes before the range, even then odd: the first record start in the range
    // (just past an LF outside quoted runs, or the file's start), none where no record starts in
    // it; and the LFs in the range before that start.
    std::array<std::optional<std::uint64_t>, 2> record_start;
    std::array<std::uint64_t, 2> line_feeds_before{};

    bool operator==(const CsvRangeCount&) const = default;
};

// The records of a file that start at or after `start` and before `end`, each a record start or
// the file's end (start == end: none), for a file of `size` bytes changed at `changed_ns`. The
// record at `start` starts on line `line`, counted from 1.
struct CsvRange {
    std::uint64_t start = 0;
    std::uint64_t end = 0;
    std::uint64_t line = 1;
    std::uint64_t size = 0;
    std::int64_t changed_ns = 0;

    bool operator==(const CsvRange&) const = default;
};

// Each of count_range, range_schema, read_range and split_ranges refuses a read it cannot split:
// std::invalid_argument "A file read in ranges cannot have nrows" and "Cannot split " +
// encoding + " text into ranges: its quote and line feed are not single bytes" (UTF-16), then
// std::runtime_error "Cannot split a compressed file into ranges: " + path and "Cannot split a
// pipe into ranges: " + path (any file that is not a regular one). They throw as
// CsvReader::read for a file that cannot be opened or read.

// Counts the quotes and LFs of the bytes [start, end) of a file, and finds the first record
// start in them under either parity; reads the byte before them too, and no other. Throws
// std::invalid_argument "The range " + start + " to " + end + " is not within the file's " +
// size + " bytes".
CsvRangeCount count_range(const CsvReader& reader,
                          const std::string& path,
                          std::uint64_t start,
                          std::uint64_t end);

// The ranges of records the counts of consecutive raw ranges, from the file's first byte to its
// last, give: one per count, in order, each from its first record start, of the parity the
// quotes before it give, to the next one's (a raw range in which no record starts gives an empty
// range). Throws std::invalid_argument "No counts to combine" and "The counts do not cover the
// file from its first byte to its last, in order", and std::runtime_error "File changed between
// the counts of its ranges" when their sizes or times of change differ.
std::vector<CsvRange> record_starts(const std::vector<CsvRangeCount>& counts);

// The columns a read of the range gives, with the types its own records give them (NULL_TYPE
// for a column without values there), from a typing pass over those records alone. The names
// come from the file's start, the header's or, without one, as many as its first non-blank
// record has fields. Throws what CsvReader::read_schema throws for those records (a format
// error placed in the file: its line and byte offset), and std::runtime_error "File changed
// while reading: " + path when the file's size or time of change is not the range's.
CsvSchema range_schema(const CsvReader& reader, const std::string& path, const CsvRange& range);

// The schemas of the ranges of one file combined, with the promotion a read types a column by,
// into the file's: a column without values anywhere becomes STRING, and one holding a cell that
// is not valid UTF-8 in any range is marked so. Throws std::invalid_argument "No schemas to
// merge" and "The schemas name different columns".
CsvSchema merge_schemas(const std::vector<CsvSchema>& schemas);

// The records of the range as a frame of the schema's columns and types (a merge_schemas
// result: NULL_TYPE reads as STRING). The frames of a file's ranges, in order and put end to
// end, are CsvReader::read's frame of the file. Throws as range_schema, and
// std::invalid_argument "The schema does not name the columns read" when its names are not
// those the reader selects.
Frame read_range(const CsvReader& reader,
                 const std::string& path,
                 const CsvRange& range,
                 const CsvSchema& schema);

// The file cut into `n` raw ranges of about equal size, counted and combined here: the
// ranges of records record_starts gives. Throws as count_range, and std::invalid_argument
// "n must be at least 1".
std::vector<CsvRange> split_ranges(const CsvReader& reader, const std::string& path, std::size_t n);

} // namespace velto
