/*
 * Backs the Python side of reading a CSV file range by range: schemas built from Python lists,
 * reprs and reductions for three value types, and four reading steps. Each reduction pairs the
 * bound class with an argument tuple, so unpickling calls the class and the tuple's order has to
 * match its constructor. Time zones cross that border as optional text, written by
 * schema_time_zones and read back by make_schema. The reading steps do no work of their own: they
 * run a library call inside run_read with the reader's configured thread count.
 */
#include "python/ranges.hpp"

#include <optional>
#include <stdexcept>
#include <utility>

#include <pybind11/stl.h>

#include "python/conversions.hpp"
#include "python/datetimes.hpp"

namespace py = pybind11;

namespace velto::python {

namespace {

// Spells a missing value as Python does, so the tuple in the repr reads as one Python would print.
std::string optional_text(const std::optional<std::uint64_t>& value) {
    return value ? std::to_string(*value) : "None";
}

} // namespace

CsvSchema make_schema(std::vector<std::string> names,
                      std::vector<DType> dtypes,
                      std::vector<bool> binary,
                      const std::optional<std::vector<std::optional<std::string>>>& time_zones) {
    // Runs before anything is indexed: the loop below reads time_zones once per name, so 2 names
    // with 1 zone would read past its end. Leaving time_zones out altogether is allowed.
    if (dtypes.size() != names.size() || binary.size() != names.size()
        || (time_zones && time_zones->size() != names.size())) {
        throw std::invalid_argument("A schema needs one dtype and one binary flag per name");
    }
    // Sized from names while it still holds its elements, as the return moves them out. Without
    // time_zones, each column stays naive.
    std::vector<TimeZone> zones(names.size(), TimeZone::NAIVE);
    for (std::size_t i = 0; time_zones && i < zones.size(); ++i) {
        zones[i] = zone_named((*time_zones)[i]);
    }
    // The order here is names, types, zones, binary, which differs from the parameters, where
    // binary comes before the zones.
    return CsvSchema{std::move(names), std::move(dtypes), std::move(zones), std::move(binary)};
}

// One entry per column in column order, the form make_schema takes as its last argument.
std::vector<std::optional<std::string>> schema_time_zones(const CsvSchema& schema) {
    std::vector<std::optional<std::string>> zones;
    for (const TimeZone zone : schema.zones) {
        zones.push_back(zone_name(zone));
    }
    return zones;
}

// Either record start may be absent: a first of 0 and no second print as record_start=(0, None).
std::string range_count_repr(const CsvRangeCount& count) {
    return "CsvRangeCount(start=" + std::to_string(count.start) + ", end="
           + std::to_string(count.end) + ", size=" + std::to_string(count.size) + ", changed_ns="
           + std::to_string(count.changed_ns) + ", quotes=" + std::to_string(count.quotes)
           + ", line_feeds=" + std::to_string(count.line_feeds) + ", record_start=("
           + optional_text(count.record_start[0]) + ", " + optional_text(count.record_start[1])
           + "), line_feeds_before=(" + std::to_string(count.line_feeds_before[0]) + ", "
           + std::to_string(count.line_feeds_before[1]) + "))";
}

std::string range_repr(const CsvRange& range) {
    return "CsvRange(start=" + std::to_string(range.start) + ", end=" + std::to_string(range.end)
           + ", line=" + std::to_string(range.line) + ", size=" + std::to_string(range.size)
           + ", changed_ns=" + std::to_string(range.changed_ns) + ")";
}

// The separator goes in front of each column but the first, so a schema without columns gives
// CsvSchema().
std::string schema_repr(const CsvSchema& schema) {
    std::string text = "CsvSchema(";
    for (std::size_t i = 0; i < schema.names.size(); ++i) {
        // Appended piece by piece: GCC's link-time pass saw an overflow in the chain of
        // temporaries.
        text += i == 0 ? "" : ", ";
        // Python's own repr quotes and escapes the name, so a quote or line feed in it cannot be
        // taken for the text around it. This calls the interpreter, so the GIL must be held.
        text += py::repr(py::str(schema.names[i])).cast<std::string>();
        text += ": ";
        text += dtype_name(schema.types[i]);
        text += schema.binary[i] ? " (binary)" : "";
    }
    return text + ")";
}

py::tuple reduce_range_count(const CsvRangeCount& count) {
    return py::make_tuple(py::type::of<CsvRangeCount>(),
                          py::make_tuple(count.start,
                                         count.end,
                                         count.size,
                                         count.changed_ns,
                                         count.quotes,
                                         count.line_feeds,
                                         count.record_start,
                                         count.line_feeds_before));
}

// The same order as in range_repr: line stands between end and size.
py::tuple reduce_range(const CsvRange& range) {
    return py::make_tuple(
        py::type::of<CsvRange>(),
        py::make_tuple(range.start, range.end, range.line, range.size, range.changed_ns));
}

// Arguments in make_schema's parameter order. The zones must go along: without them a UTC column
// would come back naive.
py::tuple reduce_schema(const CsvSchema& schema) {
    return py::make_tuple(
        py::type::of<CsvSchema>(),
        py::make_tuple(schema.names, schema.types, schema.binary, schema_time_zones(schema)));
}

// The lambda captures the arguments by reference, here and in the three steps below, so it must be
// done with them by the time run_read returns.
CsvRangeCount count_file_range(const CsvReader& reader,
                               const std::string& path,
                               std::uint64_t start,
                               std::uint64_t end) {
    return run_read(reader.config().threads, [&] { return count_range(reader, path, start, end); });
}

CsvSchema
file_range_schema(const CsvReader& reader, const std::string& path, const CsvRange& range) {
    return run_read(reader.config().threads, [&] { return range_schema(reader, path, range); });
}

// The schema is the caller's and is not worked out from this range, as file_range_schema would do.
Frame read_file_range(const CsvReader& reader,
                      const std::string& path,
                      const CsvRange& range,
                      const CsvSchema& schema) {
    return run_read(reader.config().threads,
                    [&] { return read_range(reader, path, range, schema); });
}

std::vector<CsvRange>
split_file_ranges(const CsvReader& reader, const std::string& path, std::size_t n) {
    return run_read(reader.config().threads, [&] { return split_ranges(reader, path, n); });
}

} // namespace velto::python
