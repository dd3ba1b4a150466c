/*
 * Turns Python objects into Value and back, and carries out the configuration, schema and reading
 * calls made from Python. Type tests run on the raw Python object and their order matters, because
 * Python's types overlap. Setters check their whole input before they assign to the config, while
 * the reads pass their work to run_read as a lambda along with a thread count.
 */
#include "python/conversions.hpp"

#include <cstdint>
#include <string>

#include "csv/csv_config.hpp"
#include "csv/csv_error.hpp"
#include "python/datetimes.hpp"
#include "python/errors.hpp"
#include "python/interrupt.hpp"

namespace py = pybind11;

namespace velto::python {

namespace {

// bool cannot be subclassed, so its exact-type test and the subclass test agree.
bool is_bool(const py::handle& obj) {
    return PyBool_Check(obj.ptr()) != 0;
}
// Also true for True and False, since Python's bool is a subclass of int; callers must therefore
// test is_bool first.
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

// `dtype` only steers dates and timestamps; otherwise the object's own type picks the alternative,
// so an int given for a float column stays an int64. An int beyond 64 bits makes the cast throw.
Value value_from_python(const py::handle& obj, DType dtype) {
    if (dtype == DType::DATE || dtype == DType::TIMESTAMP) {
        return temporal_from_python(obj);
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
    // A date is accepted for a STRING column without being turned into text here; for the
    // remaining dtypes it falls through to the string cast, which throws.
    if (dtype == DType::STRING && is_date(obj)) {
        return temporal_from_python(obj);
    }
    return Value{obj.cast<std::string>()};
}

// With no dtype to go by, an object of no listed type gives the empty Value instead of an error,
// and None ends there too.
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
    if (is_date(obj)) {
        return temporal_from_python(obj);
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
        py::object operator()(Date d) const { return date_to_python(d.days); }
        py::object operator()(Timestamp t) const { return timestamp_to_python(t.micros, t.zone); }
    };
    return std::visit(ToPython{}, value);
}

// A repeated key keeps its first position but takes the last value: (a, x), (b, y), (a, z) gives
// {a: z, b: y}.
py::dict ordered_dict(const std::vector<std::pair<std::string, std::string>>& pairs) {
    py::dict result;
    for (const auto& [key, value] : pairs) {
        result[py::str(key)] = py::str(value);
    }
    return result;
}

std::string config_repr(const CsvConfig& config) {
    const py::handle cls = py::type::of<CsvConfig>();
    // The fields as Python reads them, from a Python copy of the config.
    const py::object fields = py::cast(config);
    std::string text = "CsvConfig(";
    bool first = true;
    // A class dict keeps the order in which the fields were bound.
    for (const auto& [name, member] :
         py::reinterpret_borrow<py::dict>(reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_dict)) {
        // Methods and dunder entries share the class dict; only properties are fields.
        if (PyObject_TypeCheck(member.ptr(), &PyProperty_Type) == 0) {
            continue;
        }
        text += first ? "" : ", ";
        first = false;
        text += name.cast<std::string>() + "=" + py::repr(fields.attr(name)).cast<std::string>();
    }
    return text + ")";
}

void raise_format_error(const CsvFormatError& error) {
    set_error(PyExc_RuntimeError, error.what());
    // Constructing this takes the pending Python error over, which gives an exception object the
    // note can be attached to before it is thrown.
    py::error_already_set raised;
    raised.value().attr("add_note")("at line " + std::to_string(error.line()) + " (byte offset "
                                    + std::to_string(error.byte_offset()) + ")");
    throw raised;
}

Frame read_csv(const CsvReader& reader, const std::string& path) {
    return run_read(reader.config().threads, [&] { return reader.read(path); });
}

py::dict scan_csv_schema(const CsvReader& reader, const std::string& path) {
    return ordered_dict(run_read(1, [&] { return reader.scan_schema(path); }));
}

void set_dtypes(CsvConfig& config, const std::optional<std::map<std::string, DTypeOrName>>& types) {
    if (!types) {
        config.dtypes.reset();
        return;
    }
    // Filled aside so that a type that throws midway leaves the config's earlier dtypes in place.
    std::map<std::string, DType> checked;
    for (const auto& [name, type] : *types) {
        const auto* member = std::get_if<DType>(&type);
        checked.emplace(name,
                        member != nullptr ? config_dtype(*member)
                                          : config_dtype(std::get<std::string>(type)));
    }
    config.dtypes = std::move(checked);
}

void set_date_formats(CsvConfig& config,
                      const std::optional<std::map<std::string, std::string>>& formats) {
    // Called only for its check: the formats are stored as given, and a throw here comes before
    // the assignment. No map at all clears the setting.
    if (formats) {
        for (const auto& [name, format] : *formats) {
            config_date_format(name, format);
        }
    }
    config.date_formats = formats;
}

} // namespace velto::python
