#include "python/conversions.hpp"

#include <cstdint>
#include <string>

namespace py = pybind11;

namespace velto::python {

namespace {

// bool cannot be subclassed, so its exact-type test and the subclass test agree.
bool is_bool(const py::handle& obj) {
    return PyBool_Check(obj.ptr()) != 0;
}
bool is_int(const py::handle& obj) {
    return PyLong_Check(obj.ptr()) != 0;
}
bool is_float(const py::handle& obj) {
    return PyFloat_Check(obj.ptr()) != 0;
}
bool is_str(const py::handle& obj) {
    return PyUnicode_Check(obj.ptr()) != 0;
}

} // namespace

Value value_from_python(const py::handle& obj) {
    if (is_bool(obj)) {
        return Value{obj.ptr() == Py_True};
    }
    if (is_int(obj)) {
        return Value{obj.cast<std::int64_t>()};
    }
    if (is_float(obj)) {
        return Value{obj.cast<double>()};
    }
    return Value{obj.cast<std::string>()};
}

Value fill_value_from_python(const py::handle& obj) {
    if (is_str(obj)) {
        return Value{obj.cast<std::string>()};
    }
    if (is_bool(obj)) {
        return Value{obj.ptr() == Py_True};
    }
    if (is_int(obj)) {
        return Value{obj.cast<std::int64_t>()};
    }
    if (is_float(obj)) {
        return Value{obj.cast<double>()};
    }
    return Value{};
}

py::object value_to_python(const Value& value) {
    struct ToPython {
        py::object operator()(std::monostate) const { return py::none(); }
        py::object operator()(const std::string& s) const { return py::str(s); }
        py::object operator()(std::int64_t n) const { return py::int_(n); }
        py::object operator()(double x) const { return py::float_(x); }
        py::object operator()(bool b) const { return py::bool_(b); }
    };
    return std::visit(ToPython{}, value);
}

py::dict ordered_dict(const std::vector<std::pair<std::string, std::string>>& pairs) {
    py::dict result;
    for (const auto& [key, value] : pairs) {
        result[py::str(key)] = py::str(value);
    }
    return result;
}

Frame read_csv(const CsvReader& reader, const std::string& path) {
    if (reader.config().threads == 1) {
        return reader.read(path);
    }
    // The read touches no Python object until it returns, so other Python threads may run.
    const py::gil_scoped_release unlocked;
    return reader.read(path);
}

void set_dtypes(CsvConfig& config, const std::optional<std::map<std::string, DTypeOrName>>& types) {
    if (!types) {
        config.dtypes.reset();
        return;
    }
    std::map<std::string, DType> checked;
    for (const auto& [name, type] : *types) {
        const auto* member = std::get_if<DType>(&type);
        checked.emplace(
            name,
            config_dtype(member != nullptr ? dtype_name(*member) : std::get<std::string>(type)));
    }
    config.dtypes = std::move(checked);
}

} // namespace velto::python
