#include "python/arrow_capsules.hpp"

#include <memory>
#include <string>
#include <vector>

#include "arrow/arrow_export.hpp"
#include "arrow/arrow_import.hpp"

namespace py = pybind11;

namespace velto::python {

namespace {

template <typename Struct> struct CapsuleName;
template <> struct CapsuleName<ArrowSchema> {
    static constexpr const char* value = "arrow_schema";
};
template <> struct CapsuleName<ArrowArray> { static constexpr const char* value = "arrow_array"; };
template <> struct CapsuleName<ArrowArrayStream> {
    static constexpr const char* value = "arrow_array_stream";
};

// A consumer that takes the struct over marks it released; one that never does leaves that
// to the capsule, which then frees the cells' share when Python collects it.
template <typename Struct> void destroy_capsule(PyObject* capsule) {
    auto* filled = static_cast<Struct*>(PyCapsule_GetPointer(capsule, CapsuleName<Struct>::value));
    if (filled == nullptr) {
        PyErr_Clear();
        return;
    }
    if (filled->release != nullptr) {
        filled->release(filled);
    }
    delete filled;
}

// The capsule owns `filled` from here on, also when making it fails.
template <typename Struct> py::capsule capsule_of(std::unique_ptr<Struct> filled) {
    PyObject* capsule =
        PyCapsule_New(filled.get(), CapsuleName<Struct>::value, destroy_capsule<Struct>);
    if (capsule == nullptr) {
        filled->release(filled.get());
        throw py::error_already_set();
    }
    filled.release();
    return py::reinterpret_steal<py::capsule>(capsule);
}

} // namespace

py::capsule column_arrow_schema(const Column& column) {
    auto schema = std::make_unique<ArrowSchema>();
    arrow::export_schema(column, schema.get());
    return capsule_of(std::move(schema));
}

py::tuple column_arrow_array(const Column& column, const py::object&) {
    auto schema = std::make_unique<ArrowSchema>();
    auto array = std::make_unique<ArrowArray>();
    arrow::export_array(column, schema.get(), array.get());
    // Two steps, so that a failure in the second leaves the first with its capsule.
    py::capsule schema_capsule = capsule_of(std::move(schema));
    return py::make_tuple(schema_capsule, capsule_of(std::move(array)));
}

py::capsule frame_arrow_stream(const Frame& frame, const py::object&) {
    auto stream = std::make_unique<ArrowArrayStream>();
    arrow::export_stream(frame, stream.get());
    return capsule_of(std::move(stream));
}

Frame frame_from_arrow(const py::object& source) {
    if (!py::hasattr(source, "__arrow_c_stream__")) {
        throw py::type_error("Frame.from_arrow needs an object with __arrow_c_stream__ (a pyarrow "
                             "table, a polars or pandas frame), not "
                             + py::str(py::type::of(source).attr("__name__")).cast<std::string>());
    }
    const py::object capsule = source.attr("__arrow_c_stream__")();
    auto* produced = static_cast<ArrowArrayStream*>(
        PyCapsule_GetPointer(capsule.ptr(), CapsuleName<ArrowArrayStream>::value));
    if (produced == nullptr) {
        throw py::error_already_set();
    }
    const arrow::StreamHandle stream = arrow::take_stream(*produced);
    const std::vector<arrow::ImportField> fields = arrow::read_fields(*stream);
    for (const arrow::ImportField& field : fields) {
        if (!field.dtype.has_value()) {
            throw py::type_error("Column '" + field.name + "' has Arrow type " + field.type
                                 + ", which has no velto type");
        }
    }
    return arrow::read_frame(*stream, fields);
}

} // namespace velto::python
