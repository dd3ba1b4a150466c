// The module entry: every class, enumeration and function of _velto_cpp, registered in order.
// Each binding converts its arguments, calls one native operation and converts the result.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "core/column.hpp"
#include "core/frame.hpp"
#include "csv/csv_config.hpp"
#include "csv/csv_reader.hpp"
#include "ops/cleaning.hpp"
#include "python/arrow_capsules.hpp"
#include "python/conversions.hpp"
#include "python/from_dict.hpp"
#include "python/instance_guard.hpp"
#include "python/numpy_export.hpp"
#include "python/pickling.hpp"

namespace py = pybind11;
using namespace velto;

PYBIND11_MODULE(_velto_cpp, m) {
    // Given to every method bound from a function pointer: see instance_guard.hpp.
    const python::self_not_none self_not_none;
    m.doc() = "velto C++ backend";

    py::enum_<DType>(m, "DType")
        .value("STRING", DType::STRING)
        .value("INT64", DType::INT64)
        .value("FLOAT64", DType::FLOAT64)
        .value("BOOL", DType::BOOL)
        .value("NULL_TYPE", DType::NULL_TYPE)
        .export_values();

    py::class_<Column> column_class(m, "Column");
    python::refuse_bare_new(column_class);
    column_class.def(py::init<std::string, DType>(), py::arg("name"), py::arg("dtype"))
        .def("name", &Column::name, self_not_none)
        .def("dtype", &Column::dtype, self_not_none)
        .def("size", &Column::size, self_not_none)
        .def("is_null", &Column::is_null, self_not_none)
        .def("memory_usage", &Column::memory_usage, self_not_none)
        .def("push_null", &Column::push_null, self_not_none)
        .def("push_back",
             [](Column& self, const py::handle& value) {
                 if (value.is_none()) {
                     self.push_null();
                 } else {
                     self.push_back(python::value_from_python(value));
                 }
             })
        .def("at",
             [](const Column& self, std::size_t i) -> py::object {
                 if (self.is_null(i)) {
                     return py::none();
                 }
                 return python::value_to_python(self.at(i));
             })
        .def("to_numpy_float", &python::to_numpy_float, self_not_none)
        .def("to_numpy_int", &python::to_numpy_int, self_not_none)
        .def("to_numpy_bool", &python::to_numpy_bool, self_not_none)
        .def("get_null_mask", &python::get_null_mask, self_not_none)
        .def("to_python_list", &python::to_python_list, self_not_none)
        .def("__arrow_c_schema__", &python::column_arrow_schema, self_not_none)
        .def("__arrow_c_array__",
             &python::column_arrow_array,
             self_not_none,
             py::arg("requested_schema") = py::none())
        .def("__reduce_ex__", &python::reduce_column, self_not_none, py::arg("protocol"));

    // Columns handed out by a frame are references into it (the frame's deque keeps them at
    // fixed addresses); reference_internal keeps the frame alive while such a column lives.
    py::class_<Frame> frame_class(m, "Frame");
    python::refuse_bare_new(frame_class);
    frame_class.def(py::init<>())
        .def("shape", &Frame::shape, self_not_none)
        .def("num_rows", &Frame::num_rows, self_not_none)
        .def("num_cols", &Frame::num_cols, self_not_none)
        .def("column_names", &Frame::column_names, self_not_none)
        .def("dtypes", &Frame::dtypes, self_not_none)
        .def("memory_usage", &Frame::memory_usage, self_not_none)
        .def("has_column", &Frame::has_column, self_not_none)
        .def(
            "column_by_index",
            [](Frame& self, std::size_t i) -> Column& { return self.mutable_column(i); },
            py::return_value_policy::reference_internal)
        .def(
            "column_by_name",
            [](Frame& self, const std::string& name) -> Column& {
                return self.mutable_column(self.column_index(name));
            },
            py::return_value_policy::reference_internal)
        .def("add_column", &Frame::add_column, self_not_none)
        .def("clone", &Frame::clone, self_not_none)
        .def_static("from_dict",
                    &python::frame_from_dict,
                    py::arg("cols_dict"),
                    py::arg("dtype_hints") = py::dict())
        .def_static("from_arrow", &python::frame_from_arrow, py::arg("source"))
        .def("__arrow_c_stream__",
             &python::frame_arrow_stream,
             self_not_none,
             py::arg("requested_schema") = py::none())
        .def("__reduce_ex__", &python::reduce_frame, self_not_none, py::arg("protocol"));

    // Plain fields with the library's own conversions: a one-character str below U+0100 as the
    // delimiter byte, a fresh list on every read of usecols, a non-negative int or None as nrows,
    // a non-negative int as threads; a fresh dict of DType members on every read of dtypes.
    py::class_<CsvConfig> config_class(m, "CsvConfig");
    python::refuse_bare_new(config_class);
    config_class.def(py::init<>())
        .def_readwrite("delimiter", &CsvConfig::delimiter)
        .def_readwrite("has_header", &CsvConfig::has_header)
        .def_readwrite("usecols", &CsvConfig::usecols)
        .def_readwrite("nrows", &CsvConfig::nrows)
        .def_readwrite("encoding", &CsvConfig::encoding)
        .def_readwrite("trim_headers", &CsvConfig::trim_headers)
        .def_readwrite("threads", &CsvConfig::threads)
        .def_property(
            "dtypes", [](const CsvConfig& self) { return self.dtypes; }, &python::set_dtypes)
        .def_readwrite("null_values", &CsvConfig::null_values);

    py::class_<CsvReader> reader_class(m, "CsvReader");
    python::refuse_bare_new(reader_class);
    reader_class.def(py::init<const CsvConfig&>(), py::arg("config") = CsvConfig())
        .def("read",
             [](const CsvReader& self, const std::string& path) {
                 return python::read_csv(self, path);
             })
        .def("scan_schema", [](const CsvReader& self, const std::string& path) {
            return python::ordered_dict(self.scan_schema(path));
        });

    m.def("drop_nulls", &drop_nulls, py::arg("frame"), py::arg("subset") = py::none());
    m.def(
        "fill_nulls",
        [](const Frame& frame, const py::handle& value, const Subset& subset) {
            return fill_nulls(frame, python::fill_value_from_python(value), subset);
        },
        py::arg("frame"),
        py::arg("value"),
        py::arg("subset") = py::none());
    m.def("drop_duplicates",
          &drop_duplicates,
          py::arg("frame"),
          py::arg("subset") = py::none(),
          py::arg("keep") = "first");
    m.def("strip_whitespace", &strip_whitespace, py::arg("frame"), py::arg("subset") = py::none());
    m.def("normalize_case",
          &normalize_case,
          py::arg("frame"),
          py::arg("subset") = py::none(),
          py::arg("case_type") = "lower");
    m.def("rename_columns", &rename_columns, py::arg("frame"), py::arg("mapping"));
    m.def("cast_types", &cast_types, py::arg("frame"), py::arg("mapping"));

    // What pickles of columns and frames load through, and the buffers they are made of.
    m.def("_column_from_parts", &python::column_from_parts);
    m.def("_frame_from_parts", &python::frame_from_parts);
    py::class_<python::StorageBytes> storage_bytes_class(m, "_StorageBytes", py::buffer_protocol());
    python::refuse_bare_new(storage_bytes_class);
    storage_bytes_class.def_buffer(&python::storage_bytes_buffer);
}
