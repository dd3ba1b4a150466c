#pragma once

// Conversions between Python objects and cell values. Each type test looks at the object's
// type only; a failed cast throws the binding library's cast error.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <pybind11/pybind11.h>

#include "core/column.hpp"
#include "core/frame.hpp"
#include "csv/csv_error.hpp"
#include "csv/csv_reader.hpp"
#include "python/interrupt.hpp"

namespace velto::python {

// The element conversion of Column.push_back into a column of type `dtype` (None is handled by
// the caller as push_null): a DATE or TIMESTAMP column takes a date or datetime alone; for the
// other types bool, then int (int64 range), then float, then (STRING only) a date or datetime,
// else str/bytes/bytearray as a string. Anything else throws the binding library's cast error.
Value value_from_python(const pybind11::handle& obj, DType dtype);

// The fill-value conversion: str, then bool, then int, then float, then datetime, then date;
// anything else is the empty Value without an error.
Value fill_value_from_python(const pybind11::handle& obj);

// The empty Value gives None; strings are decoded as strict UTF-8; dates and timestamps give
// datetime objects, and raise ValueError outside Python's years 1 to 9999.
pybind11::object value_to_python(const Value& value);

// A dict of str to str with keys in the order of the pairs; both decoded as strict UTF-8.
pybind11::dict ordered_dict(const std::vector<std::pair<std::string, std::string>>& pairs);

// CsvConfig(delimiter=',', ...): every field the CsvConfig class binds, in the order it binds
// them, each value as repr() writes it; a field bound later shows up with no change here.
std::string config_repr(const CsvConfig& config);

// RuntimeError with the message the binding library's own translation gives, and a note of where
// the record at fault starts.
[[noreturn]] void raise_format_error(const CsvFormatError& error);

// Runs call(), a read of a file: Ctrl-C stops it (python/interrupt.hpp), a CSV format error
// raises as raise_format_error does, and with `threads` other than 1 it lets go of the
// interpreter lock while it runs: it touches no Python object until it returns, so other Python
// threads may run throughout, and its blocking calls have no lock to let go of.
template <typename Call> auto run_read(std::uint32_t threads, const Call& call) {
    try {
        return interruptible([&]() {
            if (threads == 1) {
                return call();
            }
            const pybind11::gil_scoped_release unlocked;
            const InterruptScope lock_released(&sigint_pending);
            return call();
        });
    } catch (const CsvFormatError& error) {
        raise_format_error(error);
    }
}

// reader.read(path); a read configured for more than one thread lets go of the interpreter lock
// while it runs. Ctrl-C stops it (python/interrupt.hpp); a CSV format error raises RuntimeError
// with its message, and a note of where the record at fault starts.
Frame read_csv(const CsvReader& reader, const std::string& path);
// reader.scan_schema(path) as an ordered dict, stopped and failing as read_csv.
pybind11::dict scan_csv_schema(const CsvReader& reader, const std::string& path);

// CsvConfig.dtypes from Python: each type a DType member or its text name; None resets. Throws
// std::invalid_argument as config_dtype, a refused member being reported by its name ("null").
using DTypeOrName = std::variant<DType, std::string>;
void set_dtypes(CsvConfig& config, const std::optional<std::map<std::string, DTypeOrName>>& types);
// CsvConfig.date_formats from Python: each format checked (config_date_format) before any is
// kept; None resets.
void set_date_formats(CsvConfig& config,
                      const std::optional<std::map<std::string, std::string>>& formats);

} // namespace velto::python
