#include "python/pickling.hpp"

#include <string>
#include <utility>
#include <vector>

#include <pybind11/stl.h>

#include "core/column_parts.hpp"
#include "python/datetimes.hpp"

namespace py = pybind11;

namespace velto::python {

namespace {

constexpr int out_of_band_protocol = 5;

// In band below protocol 5 (a copy); above, a PickleBuffer over the parts themselves.
py::object pickled_range(const ColumnParts& parts, std::span<const std::byte> range, int protocol) {
    if (protocol < out_of_band_protocol || range.empty()) {
        return py::bytes(reinterpret_cast<const char*>(range.data()), range.size());
    }
    const py::object exporter = py::cast(StorageBytes{parts.owner, range});
    PyObject* buffer = PyPickleBuffer_FromObject(exporter.ptr());
    if (buffer == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(buffer);
}

py::tuple column_state(const Column& column, int protocol) {
    const ColumnParts parts = column_parts(column);
    return py::make_tuple(py::bytes(column.name()),
                          static_cast<std::int32_t>(column.dtype()),
                          parts.size,
                          pickled_range(parts, parts.validity, protocol),
                          pickled_range(parts, parts.values, protocol),
                          pickled_range(parts, parts.bytes, protocol),
                          zone_name(parts.zone));
}

py::object loader(const char* name) {
    return py::module_::import("_velto_cpp").attr(name);
}

struct ReleaseBuffer {
    void operator()(Py_buffer* view) const {
        PyBuffer_Release(view);
        delete view;
    }
};
using BufferHandle = std::unique_ptr<Py_buffer, ReleaseBuffer>;

BufferHandle contiguous(const py::handle& source) {
    auto view = std::make_unique<Py_buffer>();
    if (PyObject_GetBuffer(source.ptr(), view.get(), PyBUF_C_CONTIGUOUS) != 0) {
        throw py::error_already_set();
    }
    return BufferHandle(view.release());
}

std::span<const std::byte> bytes_of(const Py_buffer& view) {
    return {static_cast<const std::byte*>(view.buf), static_cast<std::size_t>(view.len)};
}

} // namespace

py::buffer_info storage_bytes_buffer(const StorageBytes& range) {
    // A buffer export may not write, and a byte range is one-dimensional with one-byte items.
    return py::buffer_info(const_cast<std::byte*>(range.bytes.data()),
                           1,
                           "B",
                           static_cast<py::ssize_t>(range.bytes.size()),
                           true);
}

py::tuple reduce_column(const Column& column, int protocol) {
    return py::make_tuple(loader("_column_from_parts"), column_state(column, protocol));
}

py::tuple reduce_frame(const Frame& frame, int protocol) {
    py::list columns;
    for (const Column& column : frame.columns()) {
        columns.append(column_state(column, protocol));
    }
    return py::make_tuple(loader("_frame_from_parts"), py::make_tuple(columns));
}

Column column_from_parts(const py::bytes& name,
                         std::int32_t dtype,
                         std::size_t size,
                         const py::handle& validity,
                         const py::handle& values,
                         const py::handle& bytes,
                         const std::optional<std::string>& time_zone) {
    const BufferHandle validity_view = contiguous(validity);
    const BufferHandle values_view = contiguous(values);
    const BufferHandle bytes_view = contiguous(bytes);
    return velto::column_from_parts(name.cast<std::string>(),
                                    static_cast<DType>(dtype),
                                    size,
                                    bytes_of(*validity_view),
                                    bytes_of(*values_view),
                                    bytes_of(*bytes_view),
                                    zone_named(time_zone));
}

Frame frame_from_parts(const py::list& columns) {
    std::vector<Column> loaded;
    loaded.reserve(columns.size());
    for (const py::handle state : columns) {
        const auto parts = state.cast<py::tuple>();
        // Pickles made before TIMESTAMP columns had a zone hold six parts.
        if (parts.size() != 6 && parts.size() != 7) {
            throw py::value_error("A pickled column has six or seven parts");
        }
        loaded.push_back(column_from_parts(
            parts[0].cast<py::bytes>(),
            parts[1].cast<std::int32_t>(),
            parts[2].cast<std::size_t>(),
            parts[3],
            parts[4],
            parts[5],
            parts.size() == 7 ? parts[6].cast<std::optional<std::string>>() : std::nullopt));
    }
    return Frame(std::move(loaded));
}

} // namespace velto::python
