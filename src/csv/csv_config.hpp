#pragma once

// CsvConfig: the options of one CsvReader. Plain data; copying it copies the lists and maps.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/column.hpp"
#include "core/dates.hpp"

namespace velto {

// What a read does with a record that has more fields than the file has columns: drops the
// fields past the last column, fails the read, or leaves the record out.
enum class OnBadLines : unsigned char { TRUNCATE, ERROR, SKIP };
// What a read does with a field of a column given its type (CsvConfig::dtypes) that is no value
// of that type: fails the read, or reads the field as null.
enum class DTypeErrors : unsigned char { RAISE, AS_NULL };

struct CsvConfig {
    // Separates fields outside quoted runs: a code point up to U+10FFFF, matched as its UTF-8
    // bytes in the text read (after transcoding). The quote never separates, LF separates only
    // within a record's text (parse_line), and CR separates before it is dropped.
    char32_t delimiter = U',';
    // Whether the first record names the columns (read only; the schema scan always assumes so).
    bool has_header = true;
    // Columns to load, in result order; a name may repeat. Absent: every column.
    std::optional<std::vector<std::string>> usecols;
    // Most data rows to load; blank records never count.
    std::optional<std::uint64_t> nrows;
    // The file's text encoding (csv/internal/transcoder.hpp): UTF-8 is read as it is, others are
    // transcoded to UTF-8 as they are read.
    std::string encoding = "utf-8";
    // Strip ASCII whitespace around header names.
    bool trim_headers = true;
    // Threads a read may convert columns on, the calling one included; 0: one per processor
    // available to the process. The result is the same whatever the number.
    std::uint32_t threads = 1;
    // Columns read as a given type instead of an inferred one, by name, so that a column given
    // STRING keeps "08123" as it is. A field of such a column must be wholly a value of the type
    // (csv/internal/field_types.hpp, read_given_int64 and its kin); dtype_errors says what one that
    // is not becomes. Types that hold values only (NULL_TYPE is refused with "Unknown dtype:
    // null"). A read fails, like for a usecols entry, on a name the file lacks; the schema scan
    // passes over such a name. Ordered, so that the name reported among several missing ones
    // does not depend on hashing.
    std::optional<std::map<std::string, DType>> dtypes;
    DTypeErrors dtype_errors = DTypeErrors::RAISE;
    // Field texts that mean null, like an empty field, in inference and conversion alike;
    // compared with the text after quote handling, untrimmed.
    std::optional<std::vector<std::string>> null_values;
    // Records with more fields than there are columns (the header's names, or the fields of the
    // first record without a header), wherever the extra fields are. Shorter records are padded
    // with nulls whatever this says. Skipped records count toward nrows no more than blank ones.
    OnBadLines on_bad_lines = OnBadLines::TRUNCATE;
    // Whether inference also reads dates and timestamps in their ISO 8601 forms
    // (core/dates.hpp, read_temporal): DATE, and TIMESTAMP naive or UTC. A column of dates and
    // naive timestamps is a naive TIMESTAMP column; naive and UTC timestamps together, text.
    bool try_parse_dates = false;
    // Columns read by a format (core/dates.hpp, DateFormat), by name: DATE, or TIMESTAMP when
    // the format holds %H (UTC when it holds %z), with their texts checked as dtypes checks
    // them. A name the file lacks fails a read as a dtypes name does.
    std::optional<std::map<std::string, std::string>> date_formats;
};

// The delimiter Python may set: any code point but the quote, CR and LF, which could not
// separate fields as one reads them. Throws std::invalid_argument "The delimiter cannot be a
// double quote, CR or LF".
char32_t config_delimiter(char32_t delimiter);

// The type a dtypes entry may name: "string", "int64", "float64", "bool", "date" or "timestamp".
// Throws std::invalid_argument "Unknown dtype: " + name for any other text.
DType config_dtype(std::string_view name);
// The same check for a type given as a member: any other (NULL_TYPE) is refused by its name,
// "Unknown dtype: null".
DType config_dtype(DType dtype);
// The format of a date_formats entry for column `name`. Throws std::invalid_argument "Invalid
// date format " + format + " for column " + name + ": " + the reason DateFormat gives, format
// and name in double quotes.
detail::DateFormat config_date_format(std::string_view name, std::string_view format);

// The options by their names ("truncate", "error", "skip"; "raise", "null"), and back. Throws
// std::invalid_argument "Unknown on_bad_lines: " + name or "Unknown dtype_errors: " + name.
OnBadLines config_on_bad_lines(std::string_view name);
std::string_view on_bad_lines_name(OnBadLines rule);
DTypeErrors config_dtype_errors(std::string_view name);
std::string_view dtype_errors_name(DTypeErrors rule);

} // namespace velto
