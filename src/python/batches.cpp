#include "python/batches.hpp"

#include <optional>
#include <utility>
#include <vector>

#include "csv/csv_config.hpp"
#include "python/conversions.hpp"

namespace py = pybind11;

namespace velto::python {

namespace {

py::dict schema_dict(const CsvSchema& schema) {
    std::vector<std::pair<std::string, std::string>> pairs;
    for (std::size_t i = 0; i < schema.names.size(); ++i) {
        pairs.emplace_back(schema.names[i], dtype_name(schema.types[i]));
    }
    return ordered_dict(pairs);
}

} // namespace

std::shared_ptr<CsvBatchReader>
open_batches(const CsvReader& reader, const std::string& path, std::size_t batch_size) {
    // Only a pipe is read here, for its header, and opening one waits for its writer.
    return run_read(reader.config().threads, [&] {
        return std::make_shared<CsvBatchReader>(reader.config(), path, batch_size);
    });
}

Frame next_batch(CsvBatchReader& batches) {
    // The reader holds its own copy of the config; its thread count decides about the lock.
    std::optional<Frame> batch = run_read(batches.threads(), [&] { return batches.next(); });
    if (!batch) {
        throw py::stop_iteration();
    }
    return std::move(*batch);
}

py::dict batches_schema(CsvBatchReader& batches) {
    return schema_dict(run_read(batches.threads(), [&] { return batches.schema(); }));
}

py::dict read_csv_schema(const CsvReader& reader, const std::string& path) {
    return schema_dict(run_read(reader.config().threads, [&] { return reader.read_schema(path); }));
}

void close_batches(CsvBatchReader& batches) {
    batches.close();
}

} // namespace velto::python
