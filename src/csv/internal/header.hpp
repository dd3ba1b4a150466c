#pragma once

// The column names of a CSV file, from its header record or generated for a file without one,
// and the columns a read selects from them.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/column.hpp"
#include "core/dates.hpp"
#include "csv/internal/record_reader.hpp"

namespace velto::csv::internal {

// The column names of the header record whose fields were just split, each with its blanks at
// either end removed when `trim`. Throws CsvFormatError "CSV header contains an empty column
// name" or "Duplicate column name: " + name, placed in `text` at the record, which starts at
// `record_begin`.
std::vector<std::string> header_names(std::string_view text,
                                      std::size_t record_begin,
                                      const std::vector<FieldSpan>& fields,
                                      bool trim);
// col_0, col_1, ... for a file without a header.
std::vector<std::string> generated_names(std::size_t count);

// The columns a read returns, as positions into the names.
struct Selection {
    std::vector<std::size_t> positions;      // result order; a position may repeat
    std::vector<std::size_t> distinct;       // each selected position once
    std::vector<std::optional<DType>> given; // per entry of distinct: its type, when given
    // Per entry of distinct: its format, when date_formats names it (given is then DATE or
    // TIMESTAMP).
    std::vector<std::shared_ptr<const detail::DateFormat>> formats;
    // The first usecols entry that names no column or, when there is none, the first dtypes
    // name, then date_formats name, that names none.
    std::optional<std::string> missing;
};

// Every column in order without usecols; else the column each usecols entry names, in usecols
// order, repeats kept; each with its type from dtypes, or from its format in date_formats (see
// config_date_format), if there. When a name of any names no column, only `missing` is set:
// the caller reports it. Throws std::invalid_argument as config_dtype for a dtypes type that
// holds no values, as config_date_format for a bad format, and "Column " + name + " has a
// date format, and dtypes gives it " + type (name in double quotes) for a column that both
// name, unless dtypes gives the type the format reads.
Selection select_columns(
    const std::vector<std::string>& names,
    const std::optional<std::vector<std::string>>& usecols,
    const std::optional<std::map<std::string, DType>>& dtypes,
    const std::optional<std::map<std::string, std::string>>& date_formats = std::nullopt);

// The error a read raises for Selection::missing: std::runtime_error "Column not found: " + name.
std::runtime_error column_not_found(const std::string& name);

} // namespace velto::csv::internal
