#pragma once

// The steps that read one CSV file in byte ranges (csv/file_ranges.hpp) as CsvReader's methods,
// and the small objects they hand from one machine to another: CsvRangeCount, CsvRange and
// CsvSchema, each pickled as a call of its class with its fields.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>

#include "core/frame.hpp"
#include "csv/csv_reader.hpp"
#include "csv/file_ranges.hpp"

namespace velto::python {

// CsvSchema(names, dtypes, binary). Throws std::invalid_argument "A schema needs one dtype and
// one binary flag per name".
CsvSchema make_schema(std::vector<std::string> names,
                      std::vector<DType> dtypes,
                      std::vector<bool> binary,
                      const std::optional<std::vector<std::optional<std::string>>>& time_zones);
// Per column: "UTC" for a UTC TIMESTAMP column, None for any other.
std::vector<std::optional<std::string>> schema_time_zones(const CsvSchema& schema);

// The __repr__ and __reduce__ of each class.
std::string range_count_repr(const CsvRangeCount& count);
std::string range_repr(const CsvRange& range);
std::string schema_repr(const CsvSchema& schema);
pybind11::tuple reduce_range_count(const CsvRangeCount& count);
pybind11::tuple reduce_range(const CsvRange& range);
pybind11::tuple reduce_schema(const CsvSchema& schema);

// The reader's steps, stopped by Ctrl-C and failing as read_csv.
CsvRangeCount count_file_range(const CsvReader& reader,
                               const std::string& path,
                               std::uint64_t start,
                               std::uint64_t end);
CsvSchema
file_range_schema(const CsvReader& reader, const std::string& path, const CsvRange& range);
Frame read_file_range(const CsvReader& reader,
                      const std::string& path,
                      const CsvRange& range,
                      const CsvSchema& schema);
std::vector<CsvRange>
split_file_ranges(const CsvReader& reader, const std::string& path, std::size_t n);

} // namespace velto::python
