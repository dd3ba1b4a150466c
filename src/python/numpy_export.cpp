#include "python/numpy_export.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace py = pybind11;

namespace velto::python {

namespace {

template <typename T>
py::array_t<T> view_of(const py::object& self, DType expected, const char* refusal) {
    const auto& column = self.cast<const Column&>();
    if (column.dtype() != expected) {
        throw std::runtime_error(refusal);
    }
    // The array outlives this call, so the column must own its buffer alone (pinning may copy
    // it first) and never free it while it lives; the array's base `self` keeps it alive.
    column.pin_values();
    const auto& values = std::get<Buffer<T>>(column.data());
    if (values.data() == nullptr) {
        // Nothing was ever stored, so there is no memory to share.
        return py::array_t<T>(0);
    }
    return py::array_t<T>({values.size()}, {sizeof(T)}, values.data(), self);
}

// One byte per bit, each flipped when `invert` is set.
py::array_t<bool> bools_to_array(const Bitmap& bits, bool invert) {
    py::array_t<bool> result(static_cast<py::ssize_t>(bits.size()));
    bool* out = result.mutable_data();
    for (std::size_t i = 0; i < bits.size(); ++i) {
        out[i] = bits[i] != invert;
    }
    return result;
}

PyObject* checked(PyObject* obj) {
    if (obj == nullptr) {
        throw py::error_already_set();
    }
    return obj;
}

PyObject* new_none() {
    return Py_NewRef(Py_None);
}

// Fills a pre-sized list: one Python object per cell, None for a null one.
template <typename Values, typename Make>
py::list cells_to_list(const Values& values, const Bitmap& validity, Make make) {
    auto list = py::reinterpret_steal<py::list>(
        checked(PyList_New(static_cast<Py_ssize_t>(values.size()))));
    for (std::size_t i = 0; i < values.size(); ++i) {
        PyObject* item = validity[i] ? checked(make(values[i])) : new_none();
        PyList_SET_ITEM(list.ptr(), static_cast<Py_ssize_t>(i), item);
    }
    return list;
}

} // namespace

py::array_t<double> to_numpy_float(const py::object& self) {
    return view_of<double>(self, DType::FLOAT64, "Not a FLOAT64 column");
}

py::array_t<std::int64_t> to_numpy_int(const py::object& self) {
    return view_of<std::int64_t>(self, DType::INT64, "Not an INT64 column");
}

py::array_t<bool> to_numpy_bool(const py::object& self) {
    const auto& column = self.cast<const Column&>();
    if (column.dtype() != DType::BOOL) {
        throw std::runtime_error("Not a BOOL column");
    }
    return bools_to_array(std::get<Bitmap>(column.data()), false);
}

py::array_t<bool> get_null_mask(const Column& column) {
    return bools_to_array(column.validity(), true);
}

py::list to_python_list(const Column& column) {
    const Bitmap& validity = column.validity();
    switch (column.dtype()) {
    case DType::STRING:
        return cells_to_list(std::get<Strings>(column.data()), validity, [](std::string_view s) {
            return PyUnicode_DecodeUTF8(s.data(), static_cast<Py_ssize_t>(s.size()), "strict");
        });
    case DType::INT64:
        return cells_to_list(std::get<Buffer<std::int64_t>>(column.data()),
                             validity,
                             [](std::int64_t n) { return PyLong_FromLongLong(n); });
    case DType::FLOAT64:
        return cells_to_list(std::get<Buffer<double>>(column.data()), validity, [](double x) {
            return PyFloat_FromDouble(x);
        });
    case DType::BOOL:
        return cells_to_list(std::get<Bitmap>(column.data()), validity, [](bool b) {
            return Py_NewRef(b ? Py_True : Py_False);
        });
    default:
        // NULL_TYPE, and type numbers outside the members: every cell is None and no storage is
        // read, so the validity itself serves as the sequence of cells, all taken as null.
        return cells_to_list(
            validity, Bitmap(validity.size(), false), [](bool) { return new_none(); });
    }
}

} // namespace velto::python
