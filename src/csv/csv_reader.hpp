#pragma once

// CsvReader: loads a CSV file into a Frame with a type inferred per column, or reports the
// inferred types of a file's columns from a sample of its records.

#include <string>
#include <utility>
#include <vector>

#include "core/column.hpp"
#include "core/frame.hpp"
#include "csv/csv_config.hpp"
#include "csv/csv_error.hpp"

namespace velto {

// The columns of the frame a read of a file gives, in its order (a name that usecols repeats
// repeats), with their types; `binary` marks a STRING column holding a cell that is not valid
// UTF-8, which Arrow exports as binary.
struct CsvSchema {
    std::vector<std::string> names;
    std::vector<DType> types;
    std::vector<TimeZone> zones; // a TIMESTAMP column's; NAIVE for the others
    std::vector<bool> binary;
};

class CsvReader {
public:
    explicit CsvReader(const CsvConfig& config) : config_(config) {}

    const CsvConfig& config() const { return config_; }

    // The field texts of one record, at least one, split at the configured delimiter outside
    // quoted runs. Never fails: a text ending inside a quoted run ends its last field there.
    std::vector<std::string> parse_line(const std::string& line) const;

    // csv::internal::infer_type and csv::internal::promote_type (csv/internal/field_types.hpp), the
    // rules a read types its columns by.
    static DType infer_type(const std::string& text);
    static DType promote_type(DType a, DType b);
    // The text as a cell of the given type; the empty Value (null) for an empty text and for a
    // number that is missing or out of range. BOOL is true only for "true" in any case.
    static Value parse_value(const std::string& text, DType type);

    // A gzip or zstd file is decompressed as it is read (csv/internal/input_chain.hpp). Throws
    // std::runtime_error: "Unsupported encoding: " + encoding, "Cannot open file: " + path,
    // "Cannot read file: " + path (also for a corrupt compressed file, and with " (gzip support
    // not built)" or zstd appended), "Invalid " + encoding + " text in file: " + path,
    // "Column not found: " + a usecols or dtypes name; CsvFormatError (placed in the file):
    // "Unterminated quoted CSV record", "CSV header contains an empty column name",
    // "Duplicate column name: " + name, "CSV lines end in CR alone; convert them to LF or CR
    // LF" (see RecordStream), too_many_fields (csv/internal/record_reader.hpp) under
    // OnBadLines::ERROR, and under DTypeErrors::RAISE "Cannot read " + the field + " as " + type +
    // " in column " + name (field and name quoted, cut to 40 characters, bytes that are not UTF-8
    // as \xNN), the first of them in the file whatever the threads; Interrupted when the calling
    // thread's interrupt hook says so (checked every few megabytes).
    Frame read(const std::string& path) const;
    // (name, dtype name) per header name, in header order, from the first 100 non-blank data
    // records; usecols, nrows, has_header, dtype_errors and on_bad_lines are not consulted, and
    // no value is checked. Throws as read, but for a missing usecols entry, records too long and
    // values, and only for what it reads.
    std::vector<std::pair<std::string, std::string>> scan_schema(const std::string& path) const;
    // The columns read would give, from a pass over the whole file that types them and keeps no
    // cells, with every option read honours. Throws what read throws.
    CsvSchema read_schema(const std::string& path) const;

private:
    CsvConfig config_;
};

} // namespace velto
