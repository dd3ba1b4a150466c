#include "csv/csv_reader.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>

#include "core/interrupt.hpp"
#include "csv/internal/column_state.hpp"
#include "csv/internal/column_workers.hpp"
#include "csv/internal/field_types.hpp"
#include "csv/internal/header.hpp"
#include "csv/internal/input_chain.hpp"
#include "csv/internal/parallel_read.hpp"
#include "csv/internal/read_passes.hpp"
#include "csv/internal/record_reader.hpp"
#include "csv/internal/record_stream.hpp"

namespace velto {

namespace {

using csv::internal::FieldSpan;
using Schema = std::vector<std::pair<std::string, std::string>>;

constexpr std::size_t schema_sample_rows = 100;
// The schema scan needs only the first records: it reads less at a time than a read.
constexpr std::size_t schema_window = std::size_t{1} << 16;
// A file whose lines end in CR alone is told from the same bytes by the schema scan and a read.
static_assert(schema_window >= csv::internal::line_end_check_bytes);
using csv::internal::fields_per_block;
using csv::internal::interrupt_check_bytes;
using csv::internal::read_header_names;
using csv::internal::read_window;

// What the first pass over a file leaves for the rest of the read.
struct FirstPass {
    std::vector<std::string> names;
    csv::internal::Selection selection;
    std::vector<csv::internal::ColumnState> states; // one per position of selection.distinct
    std::size_t rows = 0;                           // the records kept
    bool any_reconverted = false;                   // whether a column needs its second conversion
};

// The selected columns of the first pass while its records come in, and the count of records
// kept. One pass types and converts together; a column whose type widens after its first cells
// were converted is converted again, alone, in a second pass at the end (reconvert_columns).
class PassColumns {
public:
    // `row_capacity` estimates the rows to keep, for reserving storage once. Without
    // `keep_cells` the columns follow their types alone (ColumnState::keep_no_cells). With
    // `settled`, a type per selected column, each column has its type from the start and no
    // text widens it (ColumnState::settled); it outlives the columns.
    PassColumns(const CsvConfig& config,
                const csv::internal::NullMarkers& markers,
                std::size_t row_capacity,
                bool keep_cells,
                const std::vector<csv::internal::ReadType>* settled = nullptr)
        : config_(config), markers_(markers), row_capacity_(row_capacity), keep_cells_(keep_cells),
          settled_(settled) {}

    bool selected() const { return selection_.has_value(); }
    std::size_t size() const { return states_.size(); }
    std::uint64_t kept() const { return kept_; }
    void count_kept(std::uint64_t records) { kept_ += records; }

    // Selects the columns by the names of the file's columns.
    void select(std::vector<std::string> names) {
        names_ = std::move(names);
        selection_ = csv::internal::select_columns(
            names_, config_.usecols, config_.dtypes, config_.date_formats);
        states_.reserve(selection_->distinct.size());
        const csv::internal::NullMarkers* markers = markers_.empty() ? nullptr : &markers_;
        for (std::size_t i = 0; i < selection_->given.size(); ++i) {
            const auto& given = selection_->given[i];
            csv::internal::ColumnDates dates{config_.try_parse_dates, selection_->formats[i]};
            if (settled_ != nullptr) {
                // A given type holds over the schema's; the schema tells its zone.
                const csv::internal::ReadType type =
                    given ? csv::internal::ReadType{*given, (*settled_)[i].zone} : (*settled_)[i];
                states_.push_back(csv::internal::ColumnState::settled(row_capacity_,
                                                                      type,
                                                                      given.has_value(),
                                                                      config_.dtype_errors,
                                                                      markers,
                                                                      std::move(dates)));
            } else {
                states_.emplace_back(
                    row_capacity_, given, config_.dtype_errors, markers, std::move(dates));
            }
            if (!keep_cells_) {
                states_.back().keep_no_cells();
            }
        }
        scratches_.assign(states_.size(), std::string());
        stopped_.assign(states_.size(), 0);
    }

    // The limits every split of records keeps to once the columns are selected: how long a
    // record may be, and what a longer one does (CsvConfig::on_bad_lines).
    csv::internal::RecordLimits record_limits() const {
        csv::internal::RecordLimits limits;
        if (selected() && config_.on_bad_lines != OnBadLines::TRUNCATE) {
            limits.max_record_fields = names_.size();
            limits.skip_long_records = config_.on_bad_lines == OnBadLines::SKIP;
        }
        return limits;
    }

    // Without a header, the first record kept names the columns: the first of `block`, which
    // has just taken it.
    void name_by_first(const csv::internal::Block& block) {
        if (!selected() && block.rows() != 0) {
            select(csv::internal::generated_names(block.fields_of(0)));
        }
    }

    // Converts column i's cells of a block of records split from `text`, from record `row` on.
    // Different columns may convert on different threads at once.
    void convert(std::size_t i,
                 const csv::internal::Block& block,
                 std::string_view text,
                 std::size_t row = 0) {
        // Where a conversion fails on its way, no field has stopped it.
        stopped_[i] = block.rows();
        stopped_[i] = states_[i].take_block(text, block, position(i), scratches_[i], row);
    }
    // Every column's cells of the block, on this thread.
    void convert_all(const csv::internal::Block& block, std::string_view text) {
        for (std::size_t i = 0; i < size(); ++i) {
            convert(i, block, text);
        }
    }
    // Throws the error for the first field, in file order, at which a column stopped in the
    // block it converted last (by convert), for want of a value of its given type; placed in
    // the file, into whose text the stream still splits.
    void throw_type_error(const csv::internal::Block& block,
                          const csv::internal::RecordStream& records) {
        if (const auto error = type_error(
                records.text(), block, [&](std::size_t i) { return stopped_[i]; }, scratch_)) {
            throw records.in_file(*error);
        }
    }
    // The error for the first field, in file order, that stopped a column's conversion of a
    // block split from `text` (the row stopped(i) of column i, or the block's row count where
    // none did) for want of a value of its given type; nothing when none did. Placed in `text`.
    template <typename Stopped>
    std::optional<CsvFormatError> type_error(std::string_view text,
                                             const csv::internal::Block& block,
                                             Stopped stopped,
                                             std::string& scratch) const {
        const auto first = csv::internal::first_stopped(
            size(), block.rows(), stopped, [&](std::size_t i) { return position(i); });
        if (!first) {
            return std::nullopt;
        }
        return csv::internal::given_type_error(text,
                                               block,
                                               stopped(*first),
                                               position(*first),
                                               *selection_->given[*first],
                                               names_[position(*first)],
                                               scratch);
    }

    // The columns' states, and the field of a record each takes, for the conversion of parts
    // on their own (see ParallelRead).
    std::span<csv::internal::ColumnState> states() { return states_; }
    // Whether a column's take reads whether a block's bytes are valid UTF-8 (see
    // ColumnState::reads_utf8); only while no column is converting.
    bool reads_utf8() const {
        return std::any_of(
            states_.begin(), states_.end(), [](const csv::internal::ColumnState& state) {
                return state.reads_utf8();
            });
    }
    std::span<const std::size_t> positions() const { return selection_->distinct; }
    std::size_t position(std::size_t i) const { return selection_->distinct[i]; }

    FirstPass finish() && {
        if (!selected()) {
            select({});
        }
        const bool any_reconverted = std::any_of(
            states_.begin(), states_.end(), [](const csv::internal::ColumnState& state) {
                return state.needs_reconversion();
            });
        return FirstPass{std::move(names_),
                         std::move(*selection_),
                         std::move(states_),
                         static_cast<std::size_t>(kept_),
                         any_reconverted};
    }

private:
    const CsvConfig& config_;
    const csv::internal::NullMarkers& markers_;
    std::size_t row_capacity_;
    bool keep_cells_;
    const std::vector<csv::internal::ReadType>* settled_;
    std::vector<std::string> names_;
    std::optional<csv::internal::Selection> selection_;
    std::vector<csv::internal::ColumnState> states_;
    // Per column, so that columns converted on different threads share nothing they write.
    std::vector<std::string> scratches_;
    std::vector<std::size_t> stopped_; // see convert
    std::string scratch_;
    std::uint64_t kept_ = 0;
};

// The records after the header on the calling thread, a block at a time, each block then
// converted column by column; with workers, the next block is split while the last one
// converts. Stops after nrows records.
void split_in_blocks(csv::internal::RecordStream& records,
                     const CsvConfig& config,
                     csv::internal::ColumnWorkers& workers,
                     PassColumns& columns) {
    bool at_end = false; // no record is left to keep
    std::vector<FieldSpan> past_limit;
    // Fills a block with the next records. Without `may_read` it stays within the bytes already
    // read, which a block being converted still points into.
    const auto fill = [&](csv::internal::Block& block, bool may_read) {
        block.clear();
        const std::size_t max_fields = fields_per_block(columns.size()) * workers.size();
        while (block.size() < max_fields) {
            const bool first = may_read && block.rows() == 0;
            if (config.nrows && columns.kept() >= *config.nrows) {
                // The record after the last kept one is still read: a broken one there fails the
                // read. Where it lies past the bytes read, the next fill reads on for it.
                past_limit.clear();
                const bool read =
                    first ? records.append_next(past_limit) : records.append_buffered(past_limit);
                at_end = read || first;
                return;
            }
            csv::internal::RecordLimits limits = columns.record_limits();
            limits.fields = max_fields;
            if (!columns.selected()) {
                limits.records = 1;
            } else if (config.nrows) {
                limits.records = static_cast<std::size_t>(*config.nrows - columns.kept());
            }
            const std::size_t added = records.append_records(block, limits, first);
            columns.count_kept(added);
            columns.name_by_first(block);
            if (added < limits.records && block.size() < max_fields) {
                // The end of the bytes read, where the next fill reads on; or of the file. A
                // first fill that met only blank records reads on itself.
                if (!first || block.rows() != 0 || records.at_end()) {
                    at_end = first && records.at_end();
                    return;
                }
            }
        }
    };
    // A split that fails leaves in the block the records before the one at fault, which come
    // first in the file: a field among them that is no value of its column's given type is the
    // error to raise.
    const auto convert_failed = [&](const csv::internal::Block& block) {
        columns.convert_all(block, records.text());
        columns.throw_type_error(block, records);
    };
    const auto fill_or_fail = [&](csv::internal::Block& block, bool may_read) {
        try {
            fill(block, may_read);
        } catch (const CsvFormatError&) {
            convert_failed(block);
            throw;
        }
    };
    std::array<csv::internal::Block, 2> blocks;
    std::size_t current = 0;
    InterruptCountdown countdown(interrupt_check_bytes);
    fill_or_fail(blocks[current], true);
    while (blocks[current].rows() != 0) {
        const csv::internal::Block& block = blocks[current];
        // Between blocks, when no thread is converting: a stop unwinds with nothing running.
        countdown.count(block.span_bytes());
        csv::internal::Block& next = blocks[1 - current];
        const std::string_view text = records.text();
        if (columns.reads_utf8()) {
            blocks[current].check_utf8(text);
        }
        const csv::internal::ColumnWorkers::Task convert = [&](std::size_t i, std::size_t) {
            columns.convert(i, block, text);
        };
        workers.start(columns.size(), convert);
        next.clear();
        if (!at_end) {
            try {
                fill(next, false);
            } catch (const CsvFormatError&) {
                workers.wait();
                columns.throw_type_error(block, records);
                convert_failed(next);
                throw;
            } catch (const std::exception&) {
                workers.wait();
                throw;
            }
        }
        workers.finish();
        columns.throw_type_error(block, records);
        if (!at_end && next.rows() == 0) {
            fill_or_fail(next, true);
        }
        current = 1 - current;
    }
}

// The records after the header in rounds on all the threads at once (see ParallelRead). Reads
// to the end of the file: a read with nrows counts its records as it splits them, which
// split_in_blocks does.
void split_in_rounds(csv::internal::RecordStream& records,
                     csv::internal::ColumnWorkers& workers,
                     PassColumns& columns) {
    // Without a header, the first record kept names the columns, and converts alone.
    while (!columns.selected() && !records.at_end()) {
        csv::internal::Block first;
        if (records.append_records(first, {.records = 1}, true) != 0) {
            columns.count_kept(1);
            columns.name_by_first(first);
            columns.convert_all(first, records.text());
            columns.throw_type_error(first, records);
        }
    }
    csv::internal::RoundColumns round_columns{
        columns.states(),
        columns.positions(),
        columns.record_limits(),
        [&columns](std::string_view text,
                   const csv::internal::Block& block,
                   std::span<const std::size_t> stopped) {
            std::string scratch;
            return columns.type_error(
                text, block, [stopped](std::size_t i) { return stopped[i]; }, scratch);
        }};
    csv::internal::ParallelRead rounds(records,
                                       workers,
                                       std::move(round_columns),
                                       csv::internal::fields_per_part(columns.size()),
                                       interrupt_check_bytes);
    columns.count_kept(rounds.read_to_end());
}

// With `range`, the stream gives the records of a range of the file, whose columns it names.
FirstPass first_pass(csv::internal::RecordStream& records,
                     const CsvConfig& config,
                     const csv::internal::NullMarkers& markers,
                     csv::internal::ColumnWorkers& workers,
                     bool keep_cells = true,
                     const csv::internal::RangeColumns* range = nullptr) {
    std::vector<FieldSpan> fields;
    std::vector<std::string> names;
    if (range != nullptr) {
        if (config.has_header && range->holds_header) {
            records.next_header(fields);
        }
        names = range->names;
    } else if (config.has_header && records.next_header(fields)) {
        names = read_header_names(records, fields, config.trim_headers);
    }
    // Every record ends at an LF or at the end of the text, so this bounds the rows to keep
    // (once the file is read whole; otherwise it is an estimate, and storage grows past it).
    std::size_t row_capacity = records.estimated_lines();
    if (config.nrows && *config.nrows < row_capacity) {
        row_capacity = static_cast<std::size_t>(*config.nrows);
    }
    const bool settled = range != nullptr && !range->types.empty();
    PassColumns columns(
        config, markers, row_capacity, keep_cells, settled ? &range->types : nullptr);
    if (config.has_header || range != nullptr) {
        columns.select(std::move(names));
    }
    if (workers.size() > 1 && !config.nrows) {
        split_in_rounds(records, workers, columns);
    } else {
        split_in_blocks(records, config, workers, columns);
    }
    return std::move(columns).finish();
}

// The second pass: the kept records once more, for the columns that need it. Throws
// std::runtime_error "Cannot read file: " + path when the file no longer holds them.
void reconvert_columns(csv::internal::RecordStream& records,
                       const CsvConfig& config,
                       const std::string& path,
                       FirstPass& pass) {
    std::vector<FieldSpan> fields;
    std::string scratch;
    InterruptCountdown countdown(interrupt_check_bytes);
    records.rewind();
    if (config.has_header) {
        records.next_header(fields);
    }
    for (auto& state : pass.states) {
        state.start_reconversion(pass.rows);
    }
    // The records the first pass left out: blank ones, and those too long when it skipped them.
    const bool skip_long = config.on_bad_lines == OnBadLines::SKIP;
    const auto left_out = [&] {
        return csv::internal::is_blank_record(records.record())
               || (skip_long && fields.size() > pass.names.size());
    };
    for (std::size_t row = 0; row < pass.rows; ++row) {
        do {
            // Fewer records than the first pass found: the file changed under the read.
            if (!records.next(fields)) {
                throw csv::internal::cannot_read_file(path);
            }
        } while (left_out());
        countdown.count(records.record().size() + 1);
        const std::string_view text = records.text();
        for (std::size_t i = 0; i < pass.states.size(); ++i) {
            const std::size_t position = pass.selection.distinct[i];
            pass.states[i].reconvert(
                text, position < fields.size() ? &fields[position] : nullptr, scratch);
        }
    }
}

} // namespace

DType config_dtype(std::string_view name) {
    if (const auto dtype = value_dtype_named(name)) {
        return *dtype;
    }
    throw std::invalid_argument("Unknown dtype: " + std::string(name));
}

detail::DateFormat config_date_format(std::string_view name, std::string_view format) {
    try {
        return detail::DateFormat(format);
    } catch (const std::invalid_argument& error) {
        throw std::invalid_argument("Invalid date format \"" + std::string(format)
                                    + "\" for column \"" + std::string(name)
                                    + "\": " + error.what());
    }
}

DType config_dtype(DType dtype) {
    return config_dtype(dtype_name(dtype));
}

char32_t config_delimiter(char32_t delimiter) {
    if (delimiter == U'"' || delimiter == U'\r' || delimiter == U'\n') {
        throw std::invalid_argument("The delimiter cannot be a double quote, CR or LF");
    }
    return delimiter;
}

namespace {

constexpr std::array<std::pair<std::string_view, OnBadLines>, 3> bad_lines_names{{
    {"truncate", OnBadLines::TRUNCATE},
    {"error", OnBadLines::ERROR},
    {"skip", OnBadLines::SKIP},
}};
constexpr std::array<std::pair<std::string_view, DTypeErrors>, 2> dtype_errors_names{{
    {"raise", DTypeErrors::RAISE},
    {"null", DTypeErrors::AS_NULL},
}};

// The option a name stands for; throws std::invalid_argument "Unknown " + option + ": " + name.
template <typename Rule, std::size_t count>
Rule named(const std::array<std::pair<std::string_view, Rule>, count>& names,
           std::string_view option,
           std::string_view name) {
    for (const auto& [text, rule] : names) {
        if (text == name) {
            return rule;
        }
    }
    throw std::invalid_argument("Unknown " + std::string(option) + ": " + std::string(name));
}

template <typename Rule, std::size_t count>
std::string_view name_of(const std::array<std::pair<std::string_view, Rule>, count>& names,
                         Rule rule) {
    for (const auto& [text, named_rule] : names) {
        if (named_rule == rule) {
            return text;
        }
    }
    return names.front().first;
}

} // namespace

OnBadLines config_on_bad_lines(std::string_view name) {
    return named(bad_lines_names, "on_bad_lines", name);
}

std::string_view on_bad_lines_name(OnBadLines rule) {
    return name_of(bad_lines_names, rule);
}

DTypeErrors config_dtype_errors(std::string_view name) {
    return named(dtype_errors_names, "dtype_errors", name);
}

std::string_view dtype_errors_name(DTypeErrors rule) {
    return name_of(dtype_errors_names, rule);
}

std::vector<std::string> CsvReader::parse_line(const std::string& line) const {
    std::vector<FieldSpan> fields;
    csv::internal::split_text(
        line, csv::internal::Delimiter::of_code_point(config_.delimiter), fields);
    std::vector<std::string> texts;
    texts.reserve(fields.size());
    std::string scratch;
    for (const auto& field : fields) {
        texts.emplace_back(csv::internal::field_text(line, field, scratch));
    }
    return texts;
}

DType CsvReader::infer_type(const std::string& text) {
    return csv::internal::infer_type(text);
}

DType CsvReader::promote_type(DType a, DType b) {
    return csv::internal::promote_type(a, b);
}

Value CsvReader::parse_value(const std::string& text, DType type) {
    return csv::internal::parse_value(text, type);
}

Frame CsvReader::read(const std::string& path) const {
    // With threads to spare, a compressed file is decompressed on one of them.
    const std::size_t threads = csv::internal::resolve_threads(config_.threads);
    csv::internal::InputChain input(path, config_.encoding, threads > 1);
    csv::internal::RecordStream records(
        input.text(), csv::internal::Delimiter::of_code_point(config_.delimiter), read_window);
    csv::internal::ColumnWorkers workers(input.reads_ahead() ? threads - 1 : threads);
    const csv::internal::NullMarkers markers(config_.null_values);
    FirstPass pass = first_pass(records, config_, markers, workers);
    // Only now that every record has been read: a broken record is reported first.
    if (pass.selection.missing) {
        throw csv::internal::column_not_found(*pass.selection.missing);
    }
    if (pass.any_reconverted) {
        reconvert_columns(records, config_, path, pass);
    }
    return csv::internal::selected_frame(
        pass.names, pass.selection, std::move(pass.states), pass.rows);
}

namespace csv::internal {

std::vector<std::string>
read_header_names(const RecordStream& records, const std::vector<FieldSpan>& fields, bool trim) {
    try {
        const auto record_begin =
            static_cast<std::size_t>(records.record().data() - records.text().data());
        return header_names(records.text(), record_begin, fields, trim);
    } catch (const CsvFormatError& error) {
        throw records.in_file(error);
    }
}

std::vector<std::string>
read_column_names(RecordStream& records, const CsvConfig& config, Block& first) {
    first.clear();
    if (config.has_header) {
        std::vector<FieldSpan> fields;
        if (records.next_header(fields)) {
            return read_header_names(records, fields, config.trim_headers);
        }
        return {};
    }
    while (first.rows() == 0 && !records.at_end()) {
        records.append_records(first, {.records = 1}, true);
    }
    if (first.rows() == 0) {
        return {};
    }
    return generated_names(first.fields_of(0));
}

Frame selected_frame(const std::vector<std::string>& names,
                     const Selection& selection,
                     std::vector<ColumnState> states,
                     std::size_t rows) {
    // A column selected twice is built once and copied.
    std::vector<Column> built;
    built.reserve(states.size());
    for (std::size_t i = 0; i < states.size(); ++i) {
        built.push_back(std::move(states[i]).finish(names[selection.distinct[i]], rows));
    }
    std::vector<std::size_t> built_index(names.size());
    std::vector<std::size_t> uses_left(names.size(), 0);
    for (std::size_t i = 0; i < selection.distinct.size(); ++i) {
        built_index[selection.distinct[i]] = i;
    }
    for (const std::size_t position : selection.positions) {
        ++uses_left[position];
    }
    std::vector<Column> columns;
    columns.reserve(selection.positions.size());
    for (const std::size_t position : selection.positions) {
        Column& column = built[built_index[position]];
        if (--uses_left[position] == 0) {
            columns.push_back(std::move(column));
        } else {
            columns.push_back(column);
        }
    }
    return Frame(std::move(columns));
}

FileTypes type_columns(RecordStream& records,
                       const CsvConfig& config,
                       ColumnWorkers& workers,
                       const RangeColumns* range) {
    const NullMarkers markers(config.null_values);
    FirstPass pass = first_pass(records, config, markers, workers, false, range);
    if (pass.selection.missing) {
        throw csv::internal::column_not_found(*pass.selection.missing);
    }
    FileTypes types{std::move(pass.names), std::move(pass.selection), {}, {}, {}};
    for (const ColumnState& state : pass.states) {
        // In a range, a given TIMESTAMP column that met no value leaves its zone to the ranges
        // that did, as a column without values leaves its type.
        const ReadType type =
            range != nullptr && state.zone_open() ? ReadType{} : state.read_type();
        types.types.push_back(range != nullptr ? type : resolved(type));
        types.binary.push_back(state.holds_non_utf8());
        types.open_zones.push_back(state.zone_open());
    }
    return types;
}

Frame read_range_records(RecordStream& records,
                         const CsvConfig& config,
                         ColumnWorkers& workers,
                         const RangeColumns& range) {
    const NullMarkers markers(config.null_values);
    FirstPass pass = first_pass(records, config, markers, workers, true, &range);
    if (pass.selection.missing) {
        throw csv::internal::column_not_found(*pass.selection.missing);
    }
    return selected_frame(pass.names, pass.selection, std::move(pass.states), pass.rows);
}

CsvSchema FileTypes::schema() const {
    CsvSchema schema;
    for (const std::size_t position : selection.positions) {
        const auto i = static_cast<std::size_t>(
            std::find(selection.distinct.begin(), selection.distinct.end(), position)
            - selection.distinct.begin());
        schema.names.push_back(names[position]);
        schema.types.push_back(types[i].dtype);
        schema.zones.push_back(types[i].zone);
        schema.binary.push_back(binary[i]);
    }
    return schema;
}

} // namespace csv::internal

CsvSchema CsvReader::read_schema(const std::string& path) const {
    csv::internal::InputChain input(path, config_.encoding);
    csv::internal::RecordStream records(
        input.text(), csv::internal::Delimiter::of_code_point(config_.delimiter), read_window);
    csv::internal::ColumnWorkers workers(csv::internal::resolve_threads(config_.threads));
    return csv::internal::type_columns(records, config_, workers).schema();
}

std::vector<std::pair<std::string, std::string>>
CsvReader::scan_schema(const std::string& path) const {
    // The header and the first sampled records only: a small window, so that the cost does not
    // grow with the file.
    csv::internal::InputChain input(path, config_.encoding);
    csv::internal::RecordStream records(
        input.text(), csv::internal::Delimiter::of_code_point(config_.delimiter), schema_window);
    std::vector<FieldSpan> fields;
    if (!records.next_header(fields)) {
        return {};
    }
    const auto names = read_header_names(records, fields, config_.trim_headers);
    std::vector<csv::internal::ReadType> types(names.size());
    const csv::internal::NullMarkers markers(config_.null_values);
    std::string scratch;
    for (std::size_t sampled = 0; sampled < schema_sample_rows && records.next(fields);) {
        if (csv::internal::is_blank_record(records.record())) {
            continue;
        }
        for (std::size_t i = 0; i < names.size() && i < fields.size(); ++i) {
            const auto cell = csv::internal::field_text(records.text(), fields[i], scratch);
            if (!markers.contains(cell)) {
                csv::internal::observe(types[i], cell, config_.try_parse_dates);
            }
        }
        ++sampled;
    }
    // Names here are the header's, whatever has_header says; a given name the header lacks is
    // passed over, as usecols is.
    if (config_.dtypes) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (const auto given = config_.dtypes->find(names[i]); given != config_.dtypes->end()) {
                types[i] = config_dtype(given->second);
            }
        }
    }
    if (config_.date_formats) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (const auto format = config_.date_formats->find(names[i]);
                format != config_.date_formats->end()) {
                const bool time = config_date_format(names[i], format->second).has_time();
                types[i] = time ? DType::TIMESTAMP : DType::DATE;
            }
        }
    }
    Schema schema;
    schema.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        schema.emplace_back(names[i], dtype_name(csv::internal::resolved(types[i].dtype)));
    }
    return schema;
}

} // namespace velto