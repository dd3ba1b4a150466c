#pragma once

// The Arrow PyCapsule interface: columns and frames handed to Arrow consumers (pyarrow, polars,
// pandas, DuckDB) without copying their cells, and frames read from any Arrow stream producer.
// Nothing here imports a Python package; the capsules carry the C structs alone.

#include <memory>

#include <pybind11/pybind11.h>

#include "core/column.hpp"
#include "core/frame.hpp"
#include "csv/batch_reader.hpp"

namespace velto::python {

// A requested schema is taken and not followed: the interface lets a producer answer with its
// own types, which consumers check and cast as they need. Failures are those of the exports in
// arrow/arrow_export.hpp (ValueError).

// Column.__arrow_c_schema__: an "arrow_schema" capsule.
pybind11::capsule column_arrow_schema(const Column& column);
// Column.__arrow_c_array__: an ("arrow_schema", "arrow_array") pair of capsules.
pybind11::tuple column_arrow_array(const Column& column, const pybind11::object& requested_schema);
// Frame.__arrow_c_stream__: an "arrow_array_stream" capsule.
pybind11::capsule frame_arrow_stream(const Frame& frame, const pybind11::object& requested_schema);

// CsvBatches.__arrow_c_stream__: an "arrow_array_stream" capsule of the batches left, with the
// batches' schema (which may run the typing pass, stopped and failing as a read). The stream
// shares the reader: a batch read through either is gone from both.
pybind11::capsule batches_arrow_stream(const std::shared_ptr<CsvBatchReader>& batches,
                                       const pybind11::object& requested_schema);

// Frame.from_arrow: reads every batch of `source.__arrow_c_stream__()`. Throws TypeError for a
// source without that method and for a column whose Arrow type has no DType.
Frame frame_from_arrow(const pybind11::object& source);

} // namespace velto::python
