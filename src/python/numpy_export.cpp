#include "python/numpy_export.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "python/datetimes.hpp"

namespace py = pybind11;

namespace velto::python {

namespace {

// A view of the column's values as NumPy elements of `dtype`, with `self` as its base.
template <typename T>
py::array view_of(const py::object& self, const Column& column, py::dtype dtype) {
    // The array outlives this call, so the column must own its buffer alone (pinning may copy
    // it first) and never free it while it lives; the array's base `self` keeps it alive.
    column.pin_values();
    const auto& values = std::get<Buffer<T>>(column.data());
    if (values.data() == nullptr) {
        // Nothing was ever stored, so there is no memory to share.
        return py::array(dtype, 0);
    }
    return py::array(dtype, {values.size()}, {sizeof(T)}, values.data(), self);
}

template <typename T>
py::array_t<T> view_of(const py::object& self, DType expected, const char* refusal) {
    const auto& column = self.cast<const Column&>();
    if (column.dtype() != expected) {
        throw std::runtime_error(refusal);
    }
    // The array's dtype is T's: only its C++ type changes.
    return py::reinterpret_steal<py::array_t<T>>(
        view_of<T>(self, column, py::dtype::of<T>()).release());
}

// Each day as an int64, and NaT where the validity has no bit: a select without a branch, so that
// nulls cost nothing. With AVX2, which the clones' resolver looks for once, four days go through
// an instruction.
[[gnu::target_clones("avx2", "default")]] void days_to_numpy(const std::int32_t* days,
                                                             const std::uint64_t* valid,
                                                             std::int64_t* out,
                                                             std::size_t count) {
    for (std::size_t base = 0; base < count; base += 64) {
        const std::uint64_t word = valid[base / 64];
        const std::size_t cells = std::min<std::size_t>(64, count - base);
        for (std::size_t j = 0; j < cells; ++j) {
            const auto keep = -static_cast<std::int64_t>((word >> j) & 1);
            out[base + j] = (std::int64_t{days[base + j]} & keep) | (null_timestamp & ~keep);
        }
    }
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

py::array to_numpy_datetime(const py::object& self) {
    const auto& column = self.cast<const Column&>();
    if (column.dtype() == DType::TIMESTAMP) {
        // Null slots hold the smallest int64, NumPy's NaT.
        return view_of<std::int64_t>(self, column, py::dtype("datetime64[us]"));
    }
    if (column.dtype() != DType::DATE) {
        throw std::runtime_error("Not a DATE or TIMESTAMP column");
    }
    const auto& days = std::get<Buffer<std::int32_t>>(column.data());
    py::array result(py::dtype("datetime64[D]"), static_cast<py::ssize_t>(days.size()));
    auto* out = static_cast<std::int64_t*>(result.mutable_data());
    days_to_numpy(days.data(), column.validity().words(), out, days.size());
    return result;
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
    case DType::DATE:
        return cells_to_list(
            std::get<Buffer<std::int32_t>>(column.data()), validity, [](std::int32_t days) {
                return date_to_python(days).release().ptr();
            });
    case DType::TIMESTAMP:
        return cells_to_list(std::get<Buffer<std::int64_t>>(column.data()),
                             validity,
                             [zone = column.zone()](std::int64_t micros) {
                                 return timestamp_to_python(micros, zone).release().ptr();
                             });
    default:
        // NULL_TYPE, and type numbers outside the members: every cell is None and no storage is
        // read, so the validity itself serves as the sequence of cells, all taken as null.
        return cells_to_list(
            validity, Bitmap(validity.size(), false), [](bool) { return new_none(); });
    }
}

} // namespace velto::python
