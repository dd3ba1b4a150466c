#pragma once

// Pickling of Column and Frame. A column pickles as its name, type, length and raw buffers
// (see core/column_parts.hpp); under protocol 5 the buffers go as PickleBuffers over the
// column's own memory, which a pickler may send out of band without a copy. Loading copies them
// into fresh columns. A pickle names nothing but the two loaders of this module, so that an
// unpickler that allows only _velto_cpp's own names loads it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include <pybind11/pybind11.h>

#include "core/column.hpp"
#include "core/frame.hpp"

namespace velto::python {

// A read-only byte range of a column's parts with a share of what holds them: the object a
// PickleBuffer wraps, so the range outlives the column and any change of it.
struct StorageBytes {
    std::shared_ptr<const void> owner;
    std::span<const std::byte> bytes;
};
pybind11::buffer_info storage_bytes_buffer(const StorageBytes& range);

// __reduce_ex__: (_column_from_parts, parts) and (_frame_from_parts, ([parts, ...],)).
pybind11::tuple reduce_column(const Column& column, int protocol);
pybind11::tuple reduce_frame(const Frame& frame, int protocol);

// Adds the loaders the reductions name, _column_from_parts(name, dtype, size, validity, values,
// bytes, time_zone) and _frame_from_parts(columns), to `module`. They are plain functions of the
// module rather than bindings, which would pickle through builtins.eval: a pickle refers to them by
// their names in the module. The name and the buffers may be any objects with a contiguous
// buffer (bytes in band, whatever the caller handed over out of band) or, as protocols below 3
// carry them, str of code points below 256. The time zone is None or "UTC"; pickles made
// before it was a part have none, and load naive. A part that does not fit the type and length
// raises ValueError.
void add_pickle_loaders(pybind11::module_& module);

} // namespace velto::python
