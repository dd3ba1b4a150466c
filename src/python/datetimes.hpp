#pragma once

// Python's datetime.date and datetime.datetime objects as DATE and TIMESTAMP cells, and back.
// The datetime module is imported the first time one of these is called.

#include <cstdint>
#include <optional>
#include <string>

#include <pybind11/pybind11.h>

#include "core/column.hpp"

namespace velto::python {

// A TimeZone as Python names it: None for NAIVE, "UTC". Any other name throws
// std::invalid_argument "time_zone must be None or 'UTC'".
TimeZone zone_named(const std::optional<std::string>& name);
std::optional<std::string> zone_name(TimeZone zone);

// Whether obj is a datetime.date, or a datetime.datetime (its subclass), or of a subclass of one.
bool is_date(const pybind11::handle& obj);
bool is_datetime(const pybind11::handle& obj);

// The cell of a datetime (a Timestamp: a naive one as it is, an aware one converted to UTC) or of
// a date (a Date); the empty Value for a datetime that is not equal to itself (pandas.NaT). Any
// other object throws the binding library's cast error, whose message begins "Unable to cast
// Python instance of type"; an exception raised by a datetime's tzinfo or comparison
// propagates.
Value temporal_from_python(const pybind11::handle& obj);

// New datetime.date and datetime.datetime objects, aware in UTC for a UTC timestamp. A cell that
// Python cannot hold throws std::invalid_argument "Date 10000-01-01 lies outside Python's years 1
// to 9999" (or "Timestamp ...").
pybind11::object date_to_python(std::int32_t days);
pybind11::object timestamp_to_python(std::int64_t micros, TimeZone zone);

} // namespace velto::python
