#include "python/from_dict.hpp"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/column_builder.hpp"
#include "python/datetimes.hpp"

namespace py = pybind11;

namespace velto::python {

namespace {

DType infer_dtype(const py::list& cells) {
    for (const py::handle cell : cells) {
        if (cell.is_none()) {
            continue;
        }
        // bool before int: bool is an int subclass.
        if (PyBool_Check(cell.ptr())) {
            return DType::BOOL;
        }
        if (PyLong_Check(cell.ptr())) {
            return DType::INT64;
        }
        if (PyFloat_Check(cell.ptr())) {
            return DType::FLOAT64;
        }
        // datetime before date: datetime is a date subclass.
        if (is_datetime(cell)) {
            return DType::TIMESTAMP;
        }
        if (is_date(cell)) {
            return DType::DATE;
        }
        return DType::STRING;
    }
    return DType::STRING;
}

DType hint_dtype(const py::object& hint) {
    // None would convert to a null enum reference; the dispatcher takes a reference-cast error
    // escaping a binding for a signature mismatch, so the failed cast is reported as such here.
    if (hint.is_none()) {
        throw py::cast_error("");
    }
    return hint.cast<DType>();
}

// The exact built-in types take a direct path; everything else goes through the binding
// library's conversions with implicit conversion allowed, which also give the cast errors.
std::int64_t to_int64(const py::handle& cell) {
    if (PyLong_CheckExact(cell.ptr())) {
        int overflow = 0;
        const long long n = PyLong_AsLongLongAndOverflow(cell.ptr(), &overflow);
        if (overflow == 0 && !(n == -1 && PyErr_Occurred())) {
            return n;
        }
        PyErr_Clear();
    }
    return py::cast<std::int64_t>(cell);
}

double to_double(const py::handle& cell) {
    if (PyFloat_CheckExact(cell.ptr())) {
        return PyFloat_AS_DOUBLE(cell.ptr());
    }
    return py::cast<double>(cell);
}

bool to_bool(const py::handle& cell) {
    if (PyBool_Check(cell.ptr())) {
        return cell.ptr() == Py_True;
    }
    return py::cast<bool>(cell);
}

// The text of a cell in a text column is its str().
std::string to_text(const py::handle& cell) {
    if (PyUnicode_CheckExact(cell.ptr())) {
        return py::cast<std::string>(cell);
    }
    return py::cast<std::string>(py::str(cell));
}

// Calls null() for each None of the list and value(cell) for each other cell. Converting a cell
// may run Python code (__index__, __float__, __str__) that changes the list, so its length is
// read anew for every cell and each cell is held while it converts.
template <typename OnNull, typename OnCell>
void for_each_cell(const py::list& cells, const OnNull& null, const OnCell& value) {
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const py::object cell = cells[i];
        if (cell.is_none()) {
            null();
        } else {
            value(cell);
        }
    }
}

template <typename Convert>
Column typed_column(std::string name, DType dtype, const py::list& cells, Convert convert) {
    ColumnBuilder builder(dtype, cells.size());
    for_each_cell(
        cells,
        [&builder]() { builder.append_null(); },
        [&](const py::object& cell) { builder.append(convert(cell)); });
    return std::move(builder).finish(std::move(name));
}

// The zone of a TIMESTAMP column is that of its first datetime: naive without one.
TimeZone first_zone(const py::list& cells) {
    for (const py::handle cell : cells) {
        if (is_datetime(cell)) {
            const Value value = temporal_from_python(cell);
            if (const auto* timestamp = std::get_if<Timestamp>(&value)) {
                return timestamp->zone;
            }
        }
    }
    return TimeZone::NAIVE;
}

// Each cell appended by the column's own push_back, which refuses what its type cannot hold.
template <typename Convert>
Column appended(Column column, const py::list& cells, const Convert& convert) {
    for_each_cell(
        cells,
        [&column]() { column.push_null(); },
        [&](const py::object& cell) { column.push_back(convert(cell)); });
    return column;
}

Column build_column(std::string name, DType dtype, const py::list& cells) {
    switch (dtype) {
    case DType::INT64:
        return typed_column(std::move(name), dtype, cells, to_int64);
    case DType::FLOAT64:
        return typed_column(std::move(name), dtype, cells, to_double);
    case DType::BOOL:
        return typed_column(std::move(name), dtype, cells, to_bool);
    case DType::STRING:
        return typed_column(std::move(name), dtype, cells, to_text);
    case DType::DATE:
        return appended(Column(std::move(name), dtype), cells, temporal_from_python);
    case DType::TIMESTAMP:
        return appended(
            Column(std::move(name), dtype, first_zone(cells)), cells, temporal_from_python);
    default:
        // NULL_TYPE stores no values, and a type outside the members refuses every cell.
        return appended(Column(std::move(name), dtype), cells, [](const py::handle& cell) {
            return Value{to_text(cell)};
        });
    }
}

} // namespace

Frame frame_from_dict(const py::dict& cols_dict, const py::dict& dtype_hints) {
    Frame frame;
    // A snapshot of the entries holds a reference to each key and value, whatever the
    // conversions below do to the dict.
    const auto entries = py::reinterpret_steal<py::list>(PyDict_Items(cols_dict.ptr()));
    if (!entries) {
        throw py::error_already_set();
    }
    for (const py::handle entry : entries) {
        const py::handle key = PyTuple_GET_ITEM(entry.ptr(), 0);
        const py::handle value = PyTuple_GET_ITEM(entry.ptr(), 1);
        std::string name = key.cast<std::string>();
        const auto cells = PyList_Check(value.ptr())
                               ? py::reinterpret_borrow<py::list>(value)
                               : py::reinterpret_steal<py::list>(PySequence_List(value.ptr()));
        if (!cells) {
            throw py::error_already_set();
        }
        // Hints are looked up through the mapping protocol, so a dict subclass's own
        // __contains__ and __getitem__ are honoured.
        const py::str hint_key(name);
        const int has_hint = PySequence_Contains(dtype_hints.ptr(), hint_key.ptr());
        if (has_hint < 0) {
            throw py::error_already_set();
        }
        const DType dtype = has_hint != 0 ? hint_dtype(dtype_hints[hint_key]) : infer_dtype(cells);
        frame.add_column(build_column(std::move(name), dtype, cells));
    }
    return frame;
}

} // namespace velto::python
