#include "python/pickling.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <pybind11/stl.h>

#include "core/column_parts.hpp"
#include "python/datetimes.hpp"
#include "python/docstrings.hpp"

namespace py = pybind11;

namespace velto::python {

namespace {

constexpr int out_of_band_protocol = 5;
// Below this protocol a pickle holds bytes as a call of another module's function
// (_codecs.encode): they go as str of the code points 0 to 255 instead, which loading encodes back.
constexpr int bytes_protocol = 3;

py::object pickled_bytes(std::span<const std::byte> range, int protocol) {
    const auto* data = reinterpret_cast<const char*>(range.data());
    if (protocol >= bytes_protocol) {
        return py::bytes(data, range.size());
    }
    PyObject* text = PyUnicode_DecodeLatin1(data, static_cast<Py_ssize_t>(range.size()), nullptr);
    if (text == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::object>(text);
}

// In band below protocol 5 (a copy); above, a PickleBuffer over the parts themselves.
py::object pickled_range(const ColumnParts& parts, std::span<const std::byte> range, int protocol) {
    if (protocol < out_of_band_protocol || range.empty()) {
        return pickled_bytes(range, protocol);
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
    return py::make_tuple(pickled_bytes(std::as_bytes(std::span(column.name())), protocol),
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

// The bytes of an object with a contiguous buffer, or of a str of code points below 256.
BufferHandle contiguous(const py::handle& source) {
    auto holder = py::reinterpret_borrow<py::object>(source);
    if (PyUnicode_Check(source.ptr()) != 0) {
        holder = py::reinterpret_steal<py::object>(PyUnicode_AsLatin1String(source.ptr()));
        if (!holder) {
            throw py::error_already_set();
        }
    }
    auto view = std::make_unique<Py_buffer>();
    if (PyObject_GetBuffer(holder.ptr(), view.get(), PyBUF_C_CONTIGUOUS) != 0) {
        throw py::error_already_set();
    }
    return BufferHandle(view.release());
}

std::span<const std::byte> bytes_of(const Py_buffer& view) {
    return {static_cast<const std::byte*>(view.buf), static_cast<std::size_t>(view.len)};
}

// A column from the seven parts column_state gives, or the six of pickles made before a
// TIMESTAMP column had a zone (which load naive).
Column column_from_state(const py::tuple& parts) {
    if (parts.size() != 6 && parts.size() != 7) {
        throw py::value_error("A pickled column has six or seven parts");
    }
    const BufferHandle name = contiguous(parts[0]);
    const BufferHandle validity = contiguous(parts[3]);
    const BufferHandle values = contiguous(parts[4]);
    const BufferHandle bytes = contiguous(parts[5]);
    return column_from_parts(
        std::string(static_cast<const char*>(name->buf), static_cast<std::size_t>(name->len)),
        parts[1].cast<std::int64_t>(),
        parts[2].cast<std::size_t>(),
        bytes_of(*validity),
        bytes_of(*values),
        bytes_of(*bytes),
        zone_named(parts.size() == 7 ? parts[6].cast<std::optional<std::string>>() : std::nullopt));
}

py::object load_column(const py::tuple& arguments) {
    return py::cast(column_from_state(arguments));
}

py::object load_frame(const py::tuple& arguments) {
    if (arguments.size() != 1) {
        throw py::type_error("_frame_from_parts() takes one argument, a list of columns' parts");
    }
    std::vector<Column> loaded;
    for (const py::handle state : arguments[0]) {
        loaded.push_back(column_from_state(state.cast<py::tuple>()));
    }
    return py::cast(Frame(std::move(loaded)));
}

// A function of the module as the interpreter calls one, with the arguments in a tuple. Every
// exception is turned into a Python one here, as the binding library does for its bindings:
// none may cross into the interpreter.
template <py::object (*load)(const py::tuple&)> PyObject* loader_entry(PyObject*, PyObject* args) {
    try {
        return load(py::reinterpret_borrow<py::tuple>(args)).release().ptr();
    } catch (...) {
        py::detail::try_translate_exceptions();
        return nullptr;
    }
}

// The interpreter keeps pointing at a function's definition for as long as the function lives.
constinit PyMethodDef loader_definitions[] = {
    {"_column_from_parts", &loader_entry<&load_column>, METH_VARARGS, doc("_column_from_parts")},
    {"_frame_from_parts", &loader_entry<&load_frame>, METH_VARARGS, doc("_frame_from_parts")},
    {nullptr, nullptr, 0, nullptr},
};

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

void add_pickle_loaders(py::module_& module) {
    // Functions of the module itself (it is their self), which pickle by name.
    if (PyModule_AddFunctions(module.ptr(), loader_definitions) != 0) {
        throw py::error_already_set();
    }
}

} // namespace velto::python
