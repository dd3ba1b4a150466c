#include "csv/batch_reader.hpp"

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include <sys/stat.h>

#include "core/interrupt.hpp"
#include "csv/internal/column_state.hpp"
#include "csv/internal/column_workers.hpp"
#include "csv/internal/field_types.hpp"
#include "csv/internal/header.hpp"
#include "csv/internal/input_chain.hpp"
#include "csv/internal/read_passes.hpp"
#include "csv/internal/record_reader.hpp"
#include "csv/internal/record_stream.hpp"

namespace velto {

namespace {

using csv::internal::FieldSpan;

// What tells a file rewritten or replaced since it was opened, as its path finds it now.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t changed_seconds = 0;
    std::int64_t changed_nanoseconds = 0;

    bool operator==(const FileIdentity&) const = default;
};

// Nothing for a path that names no regular file (a pipe), or nothing at all.
std::optional<FileIdentity> identity_of(const std::string& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    return FileIdentity{status.st_dev,
                        status.st_ino,
                        status.st_size,
                        status.st_mtim.tv_sec,
                        status.st_mtim.tv_nsec};
}

} // namespace

// The open file and the batch being filled. The records go through the calling thread a block at
// a time, as a read with nrows takes them, and each block's columns convert on the workers.
struct CsvBatchReader::State {
    State(const CsvConfig& config_, const std::string& path_, std::size_t batch_size_)
        : config(config_), path(path_), batch_size(batch_size_), input(path, config.encoding),
          identity(identity_of(path)), seekable(input.text().seekable()),
          markers(config.null_values),
          // A pipe is read once, so it is not kept whole for a second pass.
          records(input.text(),
                  csv::internal::Delimiter::of_code_point(config.delimiter),
                  csv::internal::read_window,
                  seekable) {}

    const CsvConfig& config;
    const std::string& path;
    std::size_t batch_size;
    csv::internal::InputChain input;
    std::optional<FileIdentity> identity; // a regular file's, as it was opened
    bool seekable;
    csv::internal::NullMarkers markers;
    csv::internal::RecordStream records;
    std::optional<csv::internal::ColumnWorkers> workers;

    // The file's columns once the header (or first record) is read, and their types once
    // settled, by the typing pass or by dtypes alone.
    std::optional<csv::internal::FileTypes> columns;
    bool settled = false;

    // The batch being filled: one state per selected column.
    std::vector<csv::internal::ColumnState> states;
    std::size_t batch_rows = 0;
    std::uint64_t kept = 0;
    bool at_end = false;    // no record is left to keep
    bool delivered = false; // a batch has been handed out
    // The records being converted. Without a header, the first record, once read for the
    // names, waits here for the first batch (`first_pending`).
    csv::internal::Block block;
    bool first_pending = false;
    // The records after `block`, split from the bytes already read while its columns convert:
    // the next block, when `has_ahead`.
    csv::internal::Block ahead;
    bool has_ahead = false;
    std::vector<std::string> scratches;
    std::vector<std::size_t> stopped;
    std::vector<FieldSpan> fields;
    InterruptCountdown countdown{csv::internal::interrupt_check_bytes};
    // The text of the window when the file was last checked: a refill changes it.
    const char* checked_text = nullptr;
    // An interrupt came inside a read of the file, where the stream cannot take up again.
    bool broken = false;

    // Throws std::runtime_error "File changed while reading: " + path when it did.
    void check_file() {
        checked_text = records.text().data();
        if (identity && identity_of(path) != identity) {
            throw csv::internal::file_changed(path);
        }
    }

    // Reads the header, or without one the first record (left in `block`), and selects the
    // columns by the names.
    void read_names() {
        std::vector<std::string> names;
        block.clear();
        // Without a header, no rows to read leave no record to name the columns.
        if (config.has_header || !config.nrows || *config.nrows != 0) {
            names = csv::internal::read_column_names(records, config, block);
        }
        first_pending = block.rows() != 0;
        auto selection = csv::internal::select_columns(
            names, config.usecols, config.dtypes, config.date_formats);
        columns = csv::internal::FileTypes{std::move(names), std::move(selection), {}, {}, {}};
    }

    // The first selected column that dtypes gives no type, or none.
    std::optional<std::string> untyped_column() const {
        for (std::size_t i = 0; i < columns->selection.distinct.size(); ++i) {
            if (!columns->selection.given[i]) {
                return columns->names[columns->selection.distinct[i]];
            }
        }
        return std::nullopt;
    }

    // Whether a loaded column is a TIMESTAMP that dtypes gives without a format: its zone comes
    // from its first value.
    bool any_open_zone() const {
        for (std::size_t i = 0; i < columns->selection.distinct.size(); ++i) {
            if (columns->selection.given[i] == DType::TIMESTAMP && !columns->selection.formats[i]) {
                return true;
            }
        }
        return false;
    }

    // The columns' types: given by dtypes for every loaded column, or else from the typing pass,
    // which a pipe cannot have. A timestamp's zone is settled by the typing pass too; a pipe's
    // by its first value, from batch to batch.
    void settle() {
        if (!columns) {
            read_names();
        }
        const auto& missing = columns->selection.missing;
        const auto untyped = untyped_column();
        if (!seekable && (missing || untyped)) {
            if (missing) {
                throw csv::internal::column_not_found(*missing);
            }
            throw std::invalid_argument("A pipe is read once: reading it in batches needs dtypes "
                                        "for every loaded column, and none is given for "
                                        + *untyped);
        }
        if (!workers) {
            workers.emplace(csv::internal::resolve_threads(config.threads));
        }
        if (missing || untyped || (seekable && any_open_zone())) {
            records.rewind();
            csv::internal::FileTypes typed = csv::internal::type_columns(records, config, *workers);
            check_file();
            records.rewind();
            read_names();
            columns = std::move(typed);
        } else {
            const auto& selection = columns->selection;
            for (std::size_t i = 0; i < selection.given.size(); ++i) {
                const auto& format = selection.formats[i];
                const bool utc = format && format->has_zone();
                columns->types.emplace_back(*selection.given[i],
                                            utc ? TimeZone::UTC : TimeZone::NAIVE);
                columns->binary.push_back(false);
                columns->open_zones.push_back(*selection.given[i] == DType::TIMESTAMP && !format);
            }
        }
        scratches.assign(columns->types.size(), std::string());
        stopped.assign(columns->types.size(), 0);
        start_batch();
        settled = true;
    }

    void start_batch() {
        states.clear();
        batch_rows = 0;
        // No more rows than the file holds are reserved for, however large the batch.
        const std::size_t capacity = std::min(batch_size, records.estimated_lines());
        for (std::size_t i = 0; i < columns->types.size(); ++i) {
            states.push_back(csv::internal::ColumnState::settled(
                capacity,
                columns->types[i],
                columns->selection.given[i].has_value(),
                config.dtype_errors,
                markers.empty() ? nullptr : &markers,
                csv::internal::ColumnDates{false, columns->selection.formats[i]},
                columns->open_zones[i]));
        }
    }

    // The block's records into the batch, each column on a worker; with `split_ahead`, the
    // calling thread meanwhile splits the next records into `ahead` (split_ahead). Throws the
    // error for the first field, in file order, that is no value of its column's given type, or
    // that splitting met.
    void convert_block(bool split_ahead = false) {
        const std::string_view text = records.text();
        const auto& distinct = columns->selection.distinct;
        const csv::internal::ColumnWorkers::Task convert = [&](std::size_t i, std::size_t) {
            stopped[i] = block.rows();
            stopped[i] = states[i].take_block(text, block, distinct[i], scratches[i]);
        };
        workers->start(states.size(), convert);
        if (split_ahead) {
            try {
                split_next();
            } catch (const CsvFormatError&) {
                // The block's records come first in the file, then those split before the fault.
                workers->wait();
                throw_type_error();
                batch_rows += block.rows();
                kept += block.rows();
                std::swap(block, ahead);
                convert_block();
                throw;
            } catch (const std::exception&) {
                workers->wait();
                throw;
            }
        }
        workers->finish();
        throw_type_error();
        // A zone that a value settled holds for the batches after this one.
        for (std::size_t i = 0; i < states.size(); ++i) {
            if (columns->open_zones[i] && !states[i].zone_open()) {
                columns->types[i] = states[i].read_type();
                columns->open_zones[i] = false;
            }
        }
        batch_rows += block.rows();
        kept += block.rows();
    }

    // Throws the error for the first field of the block, in file order, at which a column's
    // conversion stopped for want of a value of its given type; nothing when none did.
    void throw_type_error() {
        const std::string_view text = records.text();
        const auto& distinct = columns->selection.distinct;
        const auto position = [&](std::size_t i) { return distinct[i]; };
        const auto stop = [&](std::size_t i) { return stopped[i]; };
        if (const auto first =
                csv::internal::first_stopped(states.size(), block.rows(), stop, position)) {
            throw records.in_file(csv::internal::given_type_error(text,
                                                                  block,
                                                                  stopped[*first],
                                                                  distinct[*first],
                                                                  columns->types[*first].dtype,
                                                                  columns->names[distinct[*first]],
                                                                  scratches[*first]));
        }
    }

    // The limits of a split into the batch past `pending` records split but not yet converted:
    // as many records as the batch and nrows leave room for.
    csv::internal::RecordLimits split_limits(std::size_t pending) const {
        csv::internal::RecordLimits limits;
        if (config.on_bad_lines != OnBadLines::TRUNCATE) {
            limits.max_record_fields = columns->names.size();
            limits.skip_long_records = config.on_bad_lines == OnBadLines::SKIP;
        }
        limits.fields = csv::internal::fields_per_block(states.size()) * workers->size();
        limits.records = batch_size - batch_rows - pending;
        if (config.nrows) {
            limits.records =
                std::min<std::uint64_t>(limits.records, *config.nrows - kept - pending);
        }
        return limits;
    }

    // While `block` converts: the records after it into `ahead`, within the bytes already read
    // (which the block still points into), as many as the batch and nrows leave room for.
    void split_next() {
        ahead.clear();
        has_ahead = false;
        const csv::internal::RecordLimits limits = split_limits(block.rows());
        if (limits.records == 0) {
            return;
        }
        records.append_records(ahead, limits, false);
        has_ahead = ahead.rows() != 0;
        at_end = records.at_end();
    }

    // Splits the next records into `block`, as many as the batch and nrows leave room for. Past
    // nrows, the record after the last kept one is still read, as a read reads it.
    void split_block() {
        block.clear();
        if (config.nrows && kept >= *config.nrows) {
            fields.clear();
            records.append_next(fields);
            at_end = true;
            return;
        }
        const csv::internal::RecordLimits limits = split_limits(0);
        try {
            records.append_records(block, limits, true);
        } catch (const CsvFormatError&) {
            // The records before the one at fault come first in the file.
            convert_block();
            throw;
        }
        at_end = records.at_end();
    }

    // The next batch, or nothing after the last.
    std::optional<Frame> next() {
        if (!settled) {
            settle();
        }
        check_file();
        while (batch_rows < batch_size && (!at_end || has_ahead)) {
            if (first_pending) {
                first_pending = false;
            } else if (has_ahead) {
                std::swap(block, ahead);
                has_ahead = false;
            } else {
                try {
                    split_block();
                } catch (const Interrupted&) {
                    broken = true;
                    throw;
                }
            }
            if (block.rows() != 0) {
                convert_block(!at_end);
            }
            if (records.text().data() != checked_text) {
                check_file();
            }
            // Where nothing is under way: a later call goes on from here.
            countdown.count(block.span_bytes() + 1);
        }
        if (batch_rows == 0 && delivered) {
            return std::nullopt;
        }
        Frame frame = csv::internal::selected_frame(
            columns->names, columns->selection, std::move(states), batch_rows);
        delivered = true;
        start_batch();
        return frame;
    }
};

template <typename Call> auto CsvBatchReader::alone(const Call& call) {
    if (busy_.exchange(true, std::memory_order_acquire)) {
        throw std::runtime_error("Another thread is reading from these batches");
    }
    class Leave {
    public:
        explicit Leave(std::atomic<bool>& busy) : busy_(busy) {}
        Leave(const Leave&) = delete;
        Leave& operator=(const Leave&) = delete;
        ~Leave() { busy_.store(false, std::memory_order_release); }

    private:
        std::atomic<bool>& busy_;
    } leave(busy_);
    if (error_) {
        std::rethrow_exception(error_);
    }
    try {
        return call();
    } catch (const Interrupted&) {
        // Between blocks, or in the typing pass, which starts over: a later call goes on. Inside
        // a read of the file (a pipe's wait), the stream cannot.
        if (state_ && state_->broken) {
            error_ = std::make_exception_ptr(
                std::runtime_error("Reading these batches was interrupted inside a read of the "
                                   "file, which cannot be taken up again"));
            state_.reset();
        }
        throw;
    } catch (const std::exception&) {
        error_ = std::current_exception();
        state_.reset();
        throw;
    }
}

CsvBatchReader::CsvBatchReader(const CsvConfig& config, std::string path, std::size_t batch_size)
    : config_(config), path_(std::move(path)), batch_size_(batch_size) {
    if (batch_size_ == 0) {
        throw std::invalid_argument("batch_size must be at least 1");
    }
    state_ = std::make_unique<State>(config_, path_, batch_size_);
    // A pipe cannot be typed first: whether dtypes types every column is known at once.
    if (!state_->seekable) {
        state_->settle();
    }
}

CsvBatchReader::~CsvBatchReader() = default;

CsvSchema CsvBatchReader::schema() {
    return alone([&] {
        if (!schema_) {
            if (!state_) {
                throw std::runtime_error("These batches are closed");
            }
            if (!state_->settled) {
                state_->settle();
            }
            schema_ = state_->columns->schema();
        }
        return *schema_;
    });
}

std::optional<Frame> CsvBatchReader::next() {
    return alone([&]() -> std::optional<Frame> {
        if (!state_) {
            return std::nullopt;
        }
        std::optional<Frame> batch = state_->next();
        if (!schema_) {
            schema_ = state_->columns->schema();
        }
        // The file and threads go with the last batch.
        if (!batch || state_->at_end) {
            state_.reset();
        }
        return batch;
    });
}

void CsvBatchReader::close() {
    alone([&] { state_.reset(); });
}

} // namespace velto
