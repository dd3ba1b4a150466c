#pragma once

// CsvBatchReader: a CSV file read as a run of frames of a fixed number of rows, for files larger
// than memory. A typing pass over the whole file settles each column's type first, so that every
// batch has the types a whole read gives, and the batches put end to end are that read's frame.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "core/frame.hpp"
#include "csv/csv_config.hpp"
#include "csv/csv_reader.hpp"

namespace velto {

class CsvBatchReader {
public:
    // Opens the file, and notes its size, time of change and inode. A source that cannot be
    // read twice (a pipe) is read no further than its header (or first record without one),
    // and needs the types of every loaded column in dtypes. Throws as CsvReader::read for the
    // file and its header, std::invalid_argument "batch_size must be at least 1", and
    // std::invalid_argument "A pipe is read once: reading it in batches needs dtypes for every
    // loaded column, and none is given for " + name.
    CsvBatchReader(const CsvConfig& config, std::string path, std::size_t batch_size);
    CsvBatchReader(const CsvBatchReader&) = delete;
    CsvBatchReader& operator=(const CsvBatchReader&) = delete;
    ~CsvBatchReader();

    // The columns of every batch. The first call runs the typing pass, unless dtypes names
    // every loaded column: then it reads the header alone. Throws as next.
    CsvSchema schema();

    // The next batch: batch_size rows, fewer in the last. A file without rows gives one batch of
    // no rows; after the last batch, nothing, and the file and threads are let go. Throws what
    // CsvReader::read throws for the file: from the first call, before any batch, where a
    // typing pass runs; else from the batch whose records hold the fault. Throws
    // std::runtime_error "File changed while reading: " + path when the file's size, time of
    // change or inode (by its path) differ from when it was opened, and Interrupted (between
    // blocks of records: a later call goes on where this one stopped). After any other error,
    // every later call throws it again.
    std::optional<Frame> next();

    // Lets the file and threads go; next then gives nothing. Idempotent.
    void close();

    // CsvConfig::threads of the reader's own copy of the config.
    std::uint32_t threads() const { return config_.threads; }

    // Each of schema, next and close throws std::runtime_error "Another thread is reading from
    // these batches" while another thread is inside one of them.

private:
    struct State;

    // Runs call() as the one thread inside the reader, keeping the error it throws.
    template <typename Call> auto alone(const Call& call);

    CsvConfig config_;
    std::string path_;
    std::size_t batch_size_;
    std::unique_ptr<State> state_; // none once closed
    std::optional<CsvSchema> schema_;
    std::exception_ptr error_; // the error every call throws again
    std::atomic<bool> busy_{false};
};

} // namespace velto
