// The module entry: every class, enumeration and function of _velto_cpp, registered in order.
// Each binding converts its arguments, calls one native operation and converts the result.
// Docstrings come from the stub (python/docstrings.hpp); an argument that a call has always
// taken by position alone is named but stays positional-only, so no call that failed starts to
// work.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "core/column.hpp"
#include "core/frame.hpp"
#include "core/repr.hpp"
#include "csv/batch_reader.hpp"
#include "csv/csv_config.hpp"
#include "csv/csv_reader.hpp"
#include "csv/file_ranges.hpp"
#include "ops/cleaning.hpp"
#include "python/arrow_capsules.hpp"
#include "python/batches.hpp"
#include "python/conversions.hpp"
#include "python/datetimes.hpp"
#include "python/docstrings.hpp"
#include "python/errors.hpp"
#include "python/from_dict.hpp"
#include "python/instance_guard.hpp"
#include "python/interrupt.hpp"
#include "python/numpy_export.hpp"
#include "python/paths.hpp"
#include "python/pickling.hpp"
#include "python/ranges.hpp"

namespace py = pybind11;
using namespace velto;
using python::doc;
using python::Interruptible;

// Registration runs from top to bottom, and the order matters where a binding needs a type already
// known: the default of CsvReader's config argument is converted on the spot, which works only
// after CsvConfig is bound. An exception thrown in this body fails the import with ImportError, so
// a missing docstring shows up there and not at a later call.
PYBIND11_MODULE(_velto_cpp, m) {
    // Given to every method bound from a function pointer: see instance_guard.hpp.
    const python::self_not_none self_not_none;
    m.doc() = doc("");
    m.attr("__version__") = VELTO_VERSION;
    // Registered for this module alone, so exceptions from other extension modules do not pass
    // through it. pybind11 tries local translators before global ones, and whatever this one
    // rethrows goes on to the next.
    py::register_local_exception_translator(&python::translate_undecodable_message);

    py::enum_<DType> dtype_class(m, "DType", doc("DType"));
    dtype_class.value("STRING", DType::STRING)
        .value("INT64", DType::INT64)
        .value("FLOAT64", DType::FLOAT64)
        .value("BOOL", DType::BOOL)
        .value("NULL_TYPE", DType::NULL_TYPE)
        .value("DATE", DType::DATE)
        .value("TIMESTAMP", DType::TIMESTAMP)
        .export_values()
        // By its code, so that every protocol pickles it (below 2, copyreg would end the process).
        // The module holds the class for as long as the method can run.
        .def("__reduce__", [cls = py::handle(dtype_class)](DType dtype) {
            // A pickle holds the class and the integer code, and loading calls DType(code). The
            // codes are therefore part of the pickle format: renumbering the members would make
            // existing pickles load as another type. cls is a borrowed handle, since an owning
            // reference captured by a method of the class would form a cycle.
            return py::make_tuple(cls, py::make_tuple(static_cast<int>(dtype)));
        });

    py::class_<Column> column_class(m, "Column", doc("Column"));
    python::refuse_bare_new(column_class);
    // self_not_none matters on the methods without a py::arg, where a None self could get through
    // as a null pointer; a py::arg makes pybind11 add the self entry, with None refused, by
    // itself. A lambda that takes self by reference refuses None too, as a null pointer cannot
    // become a reference.
    column_class
        .def(py::init([](std::string name, DType dtype, const std::optional<std::string>& zone) {
                 // zone_named runs while the arguments are evaluated, so a name other than None or
                 // 'UTC' raises ValueError before any column exists.
                 return Column(std::move(name), dtype, python::zone_named(zone));
             }),
             py::arg("name"),
             py::arg("dtype"),
             py::kw_only(),
             py::arg("time_zone") = py::none(),
             doc("Column.__init__"))
        .def("name", &Column::name, self_not_none, doc("Column.name"))
        .def("dtype", &Column::dtype, self_not_none, doc("Column.dtype"))
        .def(
            "time_zone",
            [](const Column& self) { return python::zone_name(self.zone()); },
            doc("Column.time_zone"))
        .def("size", &Column::size, self_not_none, doc("Column.size"))
        .def("is_null",
             &Column::is_null,
             self_not_none,
             py::arg("i"),
             py::pos_only(),
             doc("Column.is_null"))
        .def("memory_usage", &Column::memory_usage, self_not_none, doc("Column.memory_usage"))
        .def("push_null", &Column::push_null, self_not_none, doc("Column.push_null"))
        .def(
            "push_back",
            [](Column& self, const py::handle& value) {
                if (value.is_none()) {
                    self.push_null();
                } else {
                    // Outside DATE and TIMESTAMP columns the conversion follows the object's own
                    // type: 5 becomes an integer Value even for a BOOL column, and it is then up
                    // to push_back to refuse what the column cannot hold.
                    self.push_back(python::value_from_python(value, self.dtype()));
                }
            },
            py::arg("value"),
            py::pos_only(),
            doc("Column.push_back"))
        .def(
            "at",
            [](const Column& self, std::size_t i) -> py::object {
                // The null test comes first, so at is asked only for cells that hold a value.
                if (self.is_null(i)) {
                    return py::none();
                }
                return python::value_to_python(self.at(i));
            },
            py::arg("i"),
            py::pos_only(),
            doc("Column.at"))
        .def("to_numpy_float", &python::to_numpy_float, self_not_none, doc("Column.to_numpy_float"))
        .def("to_numpy_int", &python::to_numpy_int, self_not_none, doc("Column.to_numpy_int"))
        .def("to_numpy_bool", &python::to_numpy_bool, self_not_none, doc("Column.to_numpy_bool"))
        .def("to_numpy_datetime",
             &python::to_numpy_datetime,
             self_not_none,
             doc("Column.to_numpy_datetime"))
        .def("get_null_mask", &python::get_null_mask, self_not_none, doc("Column.get_null_mask"))
        .def("to_python_list", &python::to_python_list, self_not_none, doc("Column.to_python_list"))
        .def(
            "__repr__",
            [](const Column& self) { return repr(self); },
            self_not_none,
            doc("Column.__repr__"))
        .def("__arrow_c_schema__",
             &python::column_arrow_schema,
             self_not_none,
             doc("Column.__arrow_c_schema__"))
        .def("__arrow_c_array__",
             &python::column_arrow_array,
             self_not_none,
             py::arg("requested_schema") = py::none(),
             doc("Column.__arrow_c_array__"))
        .def("__reduce_ex__",
             &python::reduce_column,
             self_not_none,
             py::arg("protocol"),
             doc("Column.__reduce_ex__"));

    // Columns handed out by a frame are references into it (the frame's deque keeps them at
    // fixed addresses); reference_internal keeps the frame alive while such a column lives.
    py::class_<Frame> frame_class(m, "Frame", doc("Frame"));
    python::refuse_bare_new(frame_class);
    // column_by_index and column_by_name hand out live references: a push through one changes the
    // frame itself. The empty dict that dtype_hints defaults to is made once, here, and shared by
    // all calls, which works because frame_from_dict only looks hints up and writes nothing to the
    // dict.
    frame_class.def(py::init<>(), doc("Frame.__init__"))
        .def("shape", &Frame::shape, self_not_none, doc("Frame.shape"))
        .def("num_rows", &Frame::num_rows, self_not_none, doc("Frame.num_rows"))
        .def("num_cols", &Frame::num_cols, self_not_none, doc("Frame.num_cols"))
        .def("column_names", &Frame::column_names, self_not_none, doc("Frame.column_names"))
        .def("dtypes", &Frame::dtypes, self_not_none, doc("Frame.dtypes"))
        .def("memory_usage", &Frame::memory_usage, self_not_none, doc("Frame.memory_usage"))
        .def("has_column",
             &Frame::has_column,
             self_not_none,
             py::arg("name"),
             py::pos_only(),
             doc("Frame.has_column"))
        .def(
            "column_by_index",
            [](Frame& self, std::size_t i) -> Column& { return self.mutable_column(i); },
            py::return_value_policy::reference_internal,
            py::arg("i"),
            py::pos_only(),
            doc("Frame.column_by_index"))
        .def(
            "column_by_name",
            [](Frame& self, const std::string& name) -> Column& {
                return self.mutable_column(self.column_index(name));
            },
            py::return_value_policy::reference_internal,
            py::arg("name"),
            py::pos_only(),
            doc("Frame.column_by_name"))
        .def("add_column",
             &Frame::add_column,
             self_not_none,
             py::arg("column"),
             py::pos_only(),
             doc("Frame.add_column"))
        .def("clone", &Frame::clone, self_not_none, doc("Frame.clone"))
        .def_static("from_dict",
                    &python::frame_from_dict,
                    py::arg("cols_dict"),
                    py::arg("dtype_hints") = py::dict(),
                    doc("Frame.from_dict"))
        .def_static(
            "from_arrow", &python::frame_from_arrow, py::arg("source"), doc("Frame.from_arrow"))
        .def(
            "__repr__",
            [](const Frame& self) { return repr(self); },
            self_not_none,
            doc("Frame.__repr__"))
        .def("__arrow_c_stream__",
             &python::frame_arrow_stream,
             self_not_none,
             py::arg("requested_schema") = py::none(),
             doc("Frame.__arrow_c_stream__"))
        .def("__reduce_ex__",
             &python::reduce_frame,
             self_not_none,
             py::arg("protocol"),
             doc("Frame.__reduce_ex__"));

    // Plain fields with the library's own conversions: a one-character str as the delimiter
    // (neither the quote, CR nor LF), a fresh list on every read of usecols, a non-negative int or
    // None as nrows, a non-negative int as threads; a fresh dict of DType members on every read
    // of dtypes; the options' names as str. Their contract leaves them without docstrings; the
    // repr shows every field bound here.
    py::class_<CsvConfig> config_class(m, "CsvConfig", doc("CsvConfig"));
    python::refuse_bare_new(config_class);
    // The config has no pickled form, unlike the range and schema classes below. A __reduce__
    // bound on this class later would have to take the place of this call, or it would only become
    // a second overload behind the one that throws.
    python::refuse_pickling(config_class);
    // def_readwrite stores whatever converts to the field's type and checks nothing more, whereas
    // the def_property fields have a setter that can refuse a value, so a field with a rule on its
    // values needs the second form. Since usecols gives a fresh list on each read, appending to
    // that list leaves the config as it was; a change takes effect by assigning a whole list.
    config_class.def(py::init<>(), doc("CsvConfig.__init__"))
        .def_property(
            "delimiter",
            [](const CsvConfig& self) { return self.delimiter; },
            // bytes as ever: one byte, or one character in UTF-8 below U+0100.
            [](CsvConfig& self, const std::variant<char32_t, char>& delimiter) {
                // The variant tries char32_t first, so a str of one character lands there and the
                // char alternative is left for bytes. A non-null pointer here therefore means that
                // Python passed bytes.
                const auto* byte = std::get_if<char>(&delimiter);
                // Going through unsigned char keeps a high byte positive: 0xA7 is 167, while a
                // signed char would hold -89 and widen to 4294967207. The field is assigned only
                // once config_delimiter has returned, so a delimiter refused by an exception
                // leaves the former one in place. The setters of dtype_errors and on_bad_lines
                // work in the same order.
                self.delimiter =
                    config_delimiter(byte != nullptr ? static_cast<unsigned char>(*byte)
                                                     : std::get<char32_t>(delimiter));
            })
        .def_readwrite("has_header", &CsvConfig::has_header)
        .def_readwrite("usecols", &CsvConfig::usecols)
        .def_readwrite("nrows", &CsvConfig::nrows)
        .def_readwrite("encoding", &CsvConfig::encoding)
        .def_readwrite("trim_headers", &CsvConfig::trim_headers)
        .def_readwrite("threads", &CsvConfig::threads)
        .def_property(
            "dtypes", [](const CsvConfig& self) { return self.dtypes; }, &python::set_dtypes)
        .def_property(
            "dtype_errors",
            [](const CsvConfig& self) { return dtype_errors_name(self.dtype_errors); },
            [](CsvConfig& self, const std::string& name) {
                self.dtype_errors = config_dtype_errors(name);
            })
        .def_readwrite("null_values", &CsvConfig::null_values)
        .def_property(
            "on_bad_lines",
            [](const CsvConfig& self) { return on_bad_lines_name(self.on_bad_lines); },
            [](CsvConfig& self, const std::string& name) {
                self.on_bad_lines = config_on_bad_lines(name);
            })
        .def_readwrite("try_parse_dates", &CsvConfig::try_parse_dates)
        .def_property(
            "date_formats",
            [](const CsvConfig& self) { return self.date_formats; },
            &python::set_date_formats)
        .def("__repr__", &python::config_repr, self_not_none, doc("CsvConfig.__repr__"));

    // A file read in batches. Shared with the Arrow streams made of it, which read from it on
    // the consumer's thread; it lets only one thread in at a time.
    using BatchesHandle = std::shared_ptr<CsvBatchReader>;
    // The holder has to be this shared_ptr type, because methods below take and return it. With
    // the default holder, a unique_ptr, a stream could not share ownership and outlive the Python
    // object.
    py::class_<CsvBatchReader, BatchesHandle> batches_class(m, "CsvBatches", doc("CsvBatches"));
    python::refuse_bare_new(batches_class);
    python::refuse_pickling(batches_class);
    // Iterating returns the object itself, so a second for loop goes on with the same reader and
    // does not start a fresh pass over the file.
    batches_class
        .def(py::init([](const py::args&, const py::kwargs&) -> BatchesHandle {
                 // The factory accepts any arguments, so that a direct call gets this message and
                 // not one about a mismatched signature. Nothing is built here; the return type is
                 // stated because a factory must name what it gives.
                 throw py::type_error("CsvBatches are made by CsvReader.iter_batches");
             }),
             doc("CsvBatches.__init__"))
        .def(
            "__iter__",
            [](const BatchesHandle& self) { return self; },
            self_not_none,
            doc("CsvBatches.__iter__"))
        .def("__next__", &python::next_batch, self_not_none, doc("CsvBatches.__next__"))
        .def("schema", &python::batches_schema, self_not_none, doc("CsvBatches.schema"))
        .def("close", &python::close_batches, self_not_none, doc("CsvBatches.close"))
        .def(
            "__enter__",
            [](const BatchesHandle& self) { return self; },
            self_not_none,
            doc("CsvBatches.__enter__"))
        .def(
            "__exit__",
            [](CsvBatchReader& self, const py::args&) {
                // Closes after a normal exit and after an exception alike: the arguments that
                // describe the exception are accepted and not looked at.
                python::close_batches(self);
                // False tells Python not to swallow an exception raised in the with block.
                return false;
            },
            self_not_none,
            doc("CsvBatches.__exit__"))
        .def("__arrow_c_stream__",
             &python::batches_arrow_stream,
             self_not_none,
             py::arg("requested_schema") = py::none(),
             doc("CsvBatches.__arrow_c_stream__"));

    // What the steps of a read in ranges hand on: plain fields, read only, each object pickled as
    // a call of its class.
    py::class_<CsvRangeCount> range_count_class(m, "CsvRangeCount", doc("CsvRangeCount"));
    python::refuse_bare_new(range_count_class);
    // The two array arguments need exactly two entries each, and pybind11 refuses a list of
    // another length with TypeError; an entry of record_start may be None. Since __eq__ is bound
    // without __hash__, pybind11 sets __hash__ to None, so these objects cannot go into a set or
    // serve as dict keys. The same holds for CsvRange and CsvSchema.
    range_count_class
        .def(py::init([](std::uint64_t start,
                         std::uint64_t end,
                         std::uint64_t size,
                         std::int64_t changed_ns,
                         std::uint64_t quotes,
                         std::uint64_t line_feeds,
                         const std::array<std::optional<std::uint64_t>, 2>& record_start,
                         const std::array<std::uint64_t, 2>& line_feeds_before) {
                 // Aggregate initialisation goes by position, so this list must follow the order
                 // in which CsvRangeCount declares its members. Five of the values are plain
                 // 64-bit unsigned integers: swapping two, say quotes and line_feeds, would still
                 // compile and give wrong counts. The py::arg names below are matched by position
                 // as well.
                 return CsvRangeCount{start,
                                      end,
                                      size,
                                      changed_ns,
                                      quotes,
                                      line_feeds,
                                      record_start,
                                      line_feeds_before};
             }),
             py::arg("start"),
             py::arg("end"),
             py::arg("size"),
             py::arg("changed_ns"),
             py::arg("quotes"),
             py::arg("line_feeds"),
             py::arg("record_start"),
             py::arg("line_feeds_before"),
             doc("CsvRangeCount.__init__"))
        .def_readonly("start", &CsvRangeCount::start)
        .def_readonly("end", &CsvRangeCount::end)
        .def_readonly("size", &CsvRangeCount::size)
        .def_readonly("changed_ns", &CsvRangeCount::changed_ns)
        .def_readonly("quotes", &CsvRangeCount::quotes)
        .def_readonly("line_feeds", &CsvRangeCount::line_feeds)
        .def_readonly("record_start", &CsvRangeCount::record_start)
        .def_readonly("line_feeds_before", &CsvRangeCount::line_feeds_before)
        .def(
            "__eq__",
            [](const CsvRangeCount& self, const CsvRangeCount& other) { return self == other; },
            py::is_operator())
        .def("__repr__", &python::range_count_repr, self_not_none, doc("CsvRangeCount.__repr__"))
        .def("__reduce__", &python::reduce_range_count, self_not_none);

    py::class_<CsvRange> range_class(m, "CsvRange", doc("CsvRange"));
    python::refuse_bare_new(range_class);
    range_class
        .def(py::init([](std::uint64_t start,
                         std::uint64_t end,
                         std::uint64_t line,
                         std::uint64_t size,
                         std::int64_t changed_ns) {
                 // Position decides here too, and start, end, line and size share one type. A
                 // negative number for any of these four fails the conversion and raises
                 // TypeError, while changed_ns may be negative.
                 return CsvRange{start, end, line, size, changed_ns};
             }),
             py::arg("start"),
             py::arg("end"),
             py::arg("line"),
             py::arg("size"),
             py::arg("changed_ns"),
             doc("CsvRange.__init__"))
        .def_readonly("start", &CsvRange::start)
        .def_readonly("end", &CsvRange::end)
        .def_readonly("line", &CsvRange::line)
        .def_readonly("size", &CsvRange::size)
        .def_readonly("changed_ns", &CsvRange::changed_ns)
        .def(
            "__eq__",
            [](const CsvRange& self, const CsvRange& other) { return self == other; },
            py::is_operator())
        .def("__repr__", &python::range_repr, self_not_none, doc("CsvRange.__repr__"))
        .def("__reduce__", &python::reduce_range, self_not_none);

    py::class_<CsvSchema> schema_class(m, "CsvSchema", doc("CsvSchema"));
    python::refuse_bare_new(schema_class);
    // names, dtypes and binary return copies converted to Python, so a change made to what they
    // return does not reach the schema.
    schema_class
        .def(py::init(&python::make_schema),
             py::arg("names"),
             py::arg("dtypes"),
             py::arg("binary"),
             py::arg("time_zones") = py::none(),
             doc("CsvSchema.__init__"))
        .def(
            "names",
            [](const CsvSchema& self) { return self.names; },
            self_not_none,
            doc("CsvSchema.names"))
        .def(
            "dtypes",
            [](const CsvSchema& self) { return self.types; },
            self_not_none,
            doc("CsvSchema.dtypes"))
        .def(
            "binary",
            [](const CsvSchema& self) { return self.binary; },
            self_not_none,
            doc("CsvSchema.binary"))
        .def("time_zones", &python::schema_time_zones, self_not_none, doc("CsvSchema.time_zones"))
        .def(
            "__eq__",
            [](const CsvSchema& self, const CsvSchema& other) {
                // All four parts have to agree, zones included: schemas with the same names and
                // types differ when a column is in UTC in one and naive in the other. is_operator
                // answers an argument of another class with NotImplemented, so comparing with an
                // int gives False and raises nothing.
                return self.names == other.names && self.types == other.types
                       && self.zones == other.zones && self.binary == other.binary;
            },
            py::is_operator())
        .def("__repr__", &python::schema_repr, self_not_none, doc("CsvSchema.__repr__"))
        .def("__reduce__", &python::reduce_schema, self_not_none);

    py::class_<CsvReader> reader_class(m, "CsvReader", doc("CsvReader"));
    python::refuse_bare_new(reader_class);
    // A reader cannot be sent to a worker process, which has to build its own; the counts, ranges
    // and schemas that its methods take do pickle.
    python::refuse_pickling(reader_class);
    // A read in ranges passes its results along these methods: count_range counts one stretch of
    // the file, record_starts takes the counts together, range_schema looks at one range,
    // merge_schemas takes the schemas together, and read_range needs a range and a schema.
    // record_starts and merge_schemas are static because they work on such results alone, with no
    // config and no path.
    reader_class
        .def(py::init<const CsvConfig&>(),
             py::arg("config") = CsvConfig(),
             doc("CsvReader.__init__"))
        .def(
            "read",
            [](const CsvReader& self, const python::PathArg& path) {
                // PathArg has converted the argument before this runs, so read_csv works on native
                // values and is free to let go of the interpreter lock.
                return python::read_csv(self, path.path);
            },
            py::arg("path"),
            py::pos_only(),
            doc("CsvReader.read"))
        .def(
            "scan_schema",
            [](const CsvReader& self, const python::PathArg& path) {
                return python::scan_csv_schema(self, path.path);
            },
            py::arg("path"),
            py::pos_only(),
            doc("CsvReader.scan_schema"))
        .def(
            "read_schema",
            [](const CsvReader& self, const python::PathArg& path) {
                return python::read_csv_schema(self, path.path);
            },
            py::arg("path"),
            py::pos_only(),
            doc("CsvReader.read_schema"))
        .def(
            "iter_batches",
            [](const CsvReader& self, const python::PathArg& path, std::size_t batch_size) {
                // Only path stands before the positional-only mark, so batch_size may be given by
                // keyword. It is unsigned: a negative number raises TypeError in the conversion,
                // before this body runs.
                return python::open_batches(self, path.path, batch_size);
            },
            py::arg("path"),
            py::pos_only(),
            py::arg("batch_size") = 100'000,
            doc("CsvReader.iter_batches"))
        .def(
            "count_range",
            [](const CsvReader& self,
               const python::PathArg& path,
               std::uint64_t start,
               std::uint64_t end) { return python::count_file_range(self, path.path, start, end); },
            py::arg("path"),
            py::pos_only(),
            py::arg("start"),
            py::arg("end"),
            doc("CsvReader.count_range"))
        .def_static(
            "record_starts", &record_starts, py::arg("counts"), doc("CsvReader.record_starts"))
        .def(
            "range_schema",
            [](const CsvReader& self, const python::PathArg& path, const CsvRange& range) {
                return python::file_range_schema(self, path.path, range);
            },
            py::arg("path"),
            py::pos_only(),
            py::arg("range"),
            doc("CsvReader.range_schema"))
        .def_static(
            "merge_schemas", &merge_schemas, py::arg("schemas"), doc("CsvReader.merge_schemas"))
        .def(
            "read_range",
            [](const CsvReader& self,
               const python::PathArg& path,
               const CsvRange& range,
               const CsvSchema& schema) {
                // The schema comes from the caller, so that separate ranges of a file can be read
                // with one and the same schema. None for range or schema raises TypeError, as
                // pybind11 cannot make a reference from it.
                return python::read_file_range(self, path.path, range, schema);
            },
            py::arg("path"),
            py::pos_only(),
            py::arg("range"),
            py::arg("schema"),
            doc("CsvReader.read_range"))
        .def(
            "split_ranges",
            [](const CsvReader& self, const python::PathArg& path, std::size_t n) {
                return python::split_file_ranges(self, path.path, n);
            },
            py::arg("path"),
            py::pos_only(),
            py::arg("n"),
            doc("CsvReader.split_ranges"))
        .def(
            "__repr__",
            [](const CsvReader& self) {
                return "CsvReader(" + python::config_repr(self.config()) + ")";
            },
            self_not_none,
            doc("CsvReader.__repr__"));

    // The cleaning operations stop at Ctrl-C: see python/interrupt.hpp.
    m.def("drop_nulls",
          &Interruptible<&drop_nulls>::call,
          py::arg("frame"),
          py::arg("subset") = py::none(),
          doc("drop_nulls"));
    m.def(
        "fill_nulls",
        [](const Frame& frame, const py::handle& value, const Subset& subset) {
            // Converted once, outside the call that may be made again after a signal, so a repeat
            // uses the same fill and runs no Python conversion. An object of an unsupported type,
            // a list for example, becomes the empty Value here without an error.
            const Value fill = python::fill_value_from_python(value);
            return python::interruptible([&]() { return fill_nulls(frame, fill, subset); });
        },
        py::arg("frame"),
        py::arg("value"),
        py::arg("subset") = py::none(),
        doc("fill_nulls"));
    // pybind11 deduces the argument types from the function pointer, but default arguments are no
    // part of a function's type: each default that Python callers get has to be written here.
    m.def("drop_duplicates",
          &Interruptible<&drop_duplicates>::call,
          py::arg("frame"),
          py::arg("subset") = py::none(),
          py::arg("keep") = "first",
          doc("drop_duplicates"));
    // The wrapper does not let go of the interpreter lock while the operation computes, so other
    // Python threads wait for it.
    m.def("strip_whitespace",
          &Interruptible<&strip_whitespace>::call,
          py::arg("frame"),
          py::arg("subset") = py::none(),
          doc("strip_whitespace"));
    m.def("normalize_case",
          &Interruptible<&normalize_case>::call,
          py::arg("frame"),
          py::arg("subset") = py::none(),
          py::arg("case_type") = "lower",
          doc("normalize_case"));
    m.def("rename_columns",
          &Interruptible<&rename_columns>::call,
          py::arg("frame"),
          py::arg("mapping"),
          doc("rename_columns"));
    // The wrapper passes its arguments on as lvalues, so when a signal stops the cast and the call
    // is made again, the mapping is still whole and not moved from.
    m.def("cast_types",
          &Interruptible<&cast_types>::call,
          py::arg("frame"),
          py::arg("mapping"),
          doc("cast_types"));

    // What pickles of columns and frames load through, and the buffers they are made of.
    python::add_pickle_loaders(m);
    // buffer_protocol() has to be given when the class is created: def_buffer below fails the
    // import on a class made without it. No constructor is bound, so calling the class from Python
    // raises TypeError and instances come from native code.
    py::class_<python::StorageBytes> storage_bytes_class(
        m, "_StorageBytes", py::buffer_protocol(), doc("_StorageBytes"));
    python::refuse_bare_new(storage_bytes_class);
    python::refuse_pickling(storage_bytes_class);
    // The view that pybind11 fills from this function's result holds a reference to the object, so
    // a memoryview keeps the storage alive after the last name for the object is gone.
    storage_bytes_class.def_buffer(&python::storage_bytes_buffer);
}
