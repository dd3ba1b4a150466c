#pragma once

// Pickling of Column and Frame. A column pickles as its name, type, length and raw buffers
// (see core/column_parts.hpp); under protocol 5 the buffers go as PickleBuffers over the
// column's own memory, which a pickler may send out of band without a copy. Loading copies them
// into fresh columns.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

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

// The loaders named by the reductions. The buffers may be any objects with a contiguous
// buffer (bytes in band, whatever the caller handed over out of band). The time zone is None or
// "UTC"; pickles made before it was a part have none, and load naive. A part that does not fit
// the type and length raises ValueError.
Column column_from_parts(const pybind11::bytes& name,
                         std::int32_t dtype,
                         std::size_t size,
                         const pybind11::handle& validity,
                         const pybind11::handle& values,
                         const pybind11::handle& bytes,
                         const std::optional<std::string>& time_zone);
Frame frame_from_parts(const pybind11::list& columns);

} // namespace velto::python
