#pragma once

// Column exports to NumPy arrays and Python lists. The float and integer arrays are views on the
// column's own values; the boolean arrays and the list are new objects.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include "core/column.hpp"

namespace velto::python {

// Views with the Python column object `self` as their base. Throw std::runtime_error
// "Not a FLOAT64 column" / "Not an INT64 column" for a column of another type.
pybind11::array_t<double> to_numpy_float(const pybind11::object& self);
pybind11::array_t<std::int64_t> to_numpy_int(const pybind11::object& self);
// A new array of the column's booleans; throws "Not a BOOL column" for another type.
pybind11::array_t<bool> to_numpy_bool(const pybind11::object& self);
// TIMESTAMP: a datetime64[us] view with `self` as its base, nulls showing NaT; DATE: a new
// datetime64[D] array (NumPy's days take 8 bytes), nulls NaT. Throws std::runtime_error "Not a
// DATE or TIMESTAMP column" for another type.
pybind11::array to_numpy_datetime(const pybind11::object& self);
// A new array, True where the cell is null; works for every type.
pybind11::array_t<bool> get_null_mask(const Column& column);
// Every cell as a Python object, None for a null cell; strings are decoded as strict UTF-8, dates
// and timestamps become datetime objects (ValueError outside Python's years 1 to 9999).
pybind11::list to_python_list(const Column& column);

} // namespace velto::python
