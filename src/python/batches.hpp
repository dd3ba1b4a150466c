#pragma once

// CsvReader.iter_batches and read_schema, and the CsvBatches object iter_batches returns: a file
// read in batches that all carry the types a whole read gives (csv/batch_reader.hpp).

#include <cstddef>
#include <memory>
#include <string>

#include <pybind11/pybind11.h>

#include "core/frame.hpp"
#include "csv/batch_reader.hpp"
#include "csv/csv_reader.hpp"

namespace velto::python {

// reader.iter_batches(path, batch_size): opens the file, stopped and failing as read_csv.
std::shared_ptr<CsvBatchReader>
open_batches(const CsvReader& reader, const std::string& path, std::size_t batch_size);
// CsvBatches.__next__: the next batch; raises StopIteration after the last.
Frame next_batch(CsvBatchReader& batches);
// CsvBatches.schema() and reader.read_schema(path): column name to its type's name, in the
// frame's order.
pybind11::dict batches_schema(CsvBatchReader& batches);
pybind11::dict read_csv_schema(const CsvReader& reader, const std::string& path);
// CsvBatches.close().
void close_batches(CsvBatchReader& batches);

} // namespace velto::python
