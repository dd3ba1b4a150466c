#include "python/arrow_capsules.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "arrow/arrow_export.hpp"
#include "arrow/arrow_import.hpp"
#include "python/conversions.hpp"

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

// The buffers pyarrow says a table, batch, chunked array or array holds (an array's own and its
// children's), added to `sizes` by their addresses, which its C structs point at.
void add_buffer_sizes(const py::handle& source, arrow::BufferSizes& sizes) {
    if (py::hasattr(source, "buffers")) {
        for (const py::handle buffer : source.attr("buffers")()) {
            if (!buffer.is_none()) {
                sizes.add(
                    reinterpret_cast<const void*>(buffer.attr("address").cast<std::uintptr_t>()),
                    buffer.attr("size").cast<std::size_t>());
            }
        }
    } else {
        const char* parts = py::hasattr(source, "chunks") ? "chunks" : "columns";
        for (const py::handle part : source.attr(parts)) {
            add_buffer_sizes(part, sizes);
        }
    }
}

// The sizes of the buffers behind `source` when it is a pyarrow object that knows them; none for
// any other source, whose buffers are then taken at the structs' word.
arrow::BufferSizes known_buffer_sizes(const py::object& source) {
    arrow::BufferSizes sizes;
    const auto module = py::type::of(source).attr("__module__").cast<std::string>();
    const bool known = module.starts_with("pyarrow")
                       && (py::hasattr(source, "buffers") || py::hasattr(source, "chunks")
                           || py::hasattr(source, "columns"));
    if (known) {
        add_buffer_sizes(source, sizes);
    }
    return sizes;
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

py::capsule batches_arrow_stream(const std::shared_ptr<CsvBatchReader>& batches,
                                 const py::object&) {
    const CsvSchema schema = run_read(batches->threads(), [&] { return batches->schema(); });
    std::vector<arrow::StreamField> fields;
    for (std::size_t i = 0; i < schema.names.size(); ++i) {
        fields.push_back({schema.names[i], schema.types[i], schema.binary[i], schema.zones[i]});
    }
    auto stream = std::make_unique<ArrowArrayStream>();
    arrow::export_stream(
        fields, [batches] { return batches->next(); }, stream.get());
    return capsule_of(std::move(stream));
}

Frame frame_from_arrow(const py::object& source) {
    if (!py::hasattr(source, "__arrow_c_stream__")) {
        throw py::type_error("Frame.from_arrow needs an object with __arrow_c_stream__ (a pyarrow "
                             "table, a polars or pandas frame), not "
                             + py::str(py::type::of(source).attr("__name__")).cast<std::string>());
    }
    const arrow::BufferSizes sizes = known_buffer_sizes(source);
    const py::object capsule = source.attr("__arrow_c_stream__")();
    auto* produced = static_cast<ArrowArrayStream*>(
        PyCapsule_GetPointer(capsule.ptr(), CapsuleName<ArrowArrayStream>::value));
    if (produced == nullptr) {
        throw py::error_already_set();
    }
    const arrow::StreamHandle stream = arrow::take_stream(*produced);
    const std::vector<arrow::ImportField> fields = arrow::read_fields(*stream, sizes);
    for (const arrow::ImportField& field : fields) {
        if (!field.dtype.has_value()) {
            throw py::type_error("Column '" + field.name + "' has Arrow type " + field.type
                                 + ", which has no velto type");
        }
    }
    return arrow::read_frame(*stream, fields, sizes);
}

} // namespace velto::python
