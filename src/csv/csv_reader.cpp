#include "csv/csv_reader.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <variant>

#include "csv/field_types.hpp"
#include "csv/input_file.hpp"
#include "csv/record_reader.hpp"
#include "csv/record_stream.hpp"

namespace velto {

namespace {

using detail::FieldSpan;
using Schema = std::vector<std::pair<std::string, std::string>>;

constexpr std::size_t schema_sample_rows = 100;
// How much of a file is read at a time: a read holds about this much of the file besides the
// frame it builds; the schema scan, which needs only the first records, reads less.
constexpr std::size_t read_window = std::size_t{1} << 22;
constexpr std::size_t schema_window = std::size_t{1} << 16;

// Bytes 0x80 and up are never blanks, so a name keeps every byte of a multi-byte character at
// either end.
void trim_header_name(std::string& name) {
    std::size_t end = name.size();
    while (end > 0 && detail::is_c_space(name[end - 1])) {
        --end;
    }
    std::size_t begin = 0;
    while (begin < end && detail::is_c_space(name[begin])) {
        ++begin;
    }
    name = name.substr(begin, end - begin);
}

void validate_column_names(const std::vector<std::string>& names) {
    std::unordered_set<std::string_view> seen;
    for (const auto& name : names) {
        if (name.empty()) {
            throw std::runtime_error("CSV header contains an empty column name");
        }
        if (!seen.insert(name).second) {
            throw std::runtime_error("Duplicate column name: " + name);
        }
    }
}

// The column names of the header record whose fields were just split.
std::vector<std::string>
header_names(std::string_view text, const std::vector<FieldSpan>& fields, bool trim) {
    std::vector<std::string> names;
    names.reserve(fields.size());
    std::string scratch;
    for (const auto& field : fields) {
        names.emplace_back(detail::field_text(text, field, scratch));
        if (trim) {
            trim_header_name(names.back());
        }
    }
    validate_column_names(names);
    return names;
}

std::vector<std::string> generated_names(std::size_t count) {
    std::vector<std::string> names;
    names.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        names.push_back("col_" + std::to_string(i));
    }
    validate_column_names(names);
    return names;
}

// One step of the column type resolution: the column's type so far widened by one field.
void observe(DType& type, std::string_view text) {
    type = detail::promote_type(type, detail::infer_type(text));
}

// A column that saw no value at all is a column of strings.
DType resolved(DType type) {
    return type == DType::NULL_TYPE ? DType::STRING : type;
}

// The columns a read returns, as positions into the names.
struct Selection {
    std::vector<std::size_t> positions; // result order; a position may repeat
    std::vector<std::size_t> distinct;  // each selected position once
    std::optional<std::string> missing; // the first usecols entry that names no column
};

Selection select_columns(const std::vector<std::string>& names,
                         const std::optional<std::vector<std::string>>& usecols) {
    Selection selection;
    if (!usecols) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            selection.positions.push_back(i);
        }
        selection.distinct = selection.positions;
        return selection;
    }
    // A lookup table rather than a search per entry: usecols may be as long as the header, and
    // a header may have a hundred thousand names. Names are distinct (validated), and the first
    // of a name is the one taken.
    std::unordered_map<std::string_view, std::size_t> positions;
    positions.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        positions.emplace(names[i], i);
    }
    std::vector<bool> taken(names.size(), false);
    for (const auto& wanted : *usecols) {
        const auto found = positions.find(wanted);
        if (found == positions.end()) {
            // Reported only once every record has been read: a broken record comes first.
            selection.missing = wanted;
            selection.positions.clear();
            selection.distinct.clear();
            return selection;
        }
        const std::size_t position = found->second;
        selection.positions.push_back(position);
        if (!taken[position]) {
            taken[position] = true;
            selection.distinct.push_back(position);
        }
    }
    return selection;
}

// Fills one column's typed storage and null mask directly, one cell per kept row, with the
// placeholders Column::push_back would store under a null. The mask is sized for every row up
// front and only null cells are marked: most cells are not null.
class ColumnBuilder {
public:
    ColumnBuilder(DType type, std::size_t rows) : type_(type), null_mask_(rows, false) {
        switch (type) {
        case DType::INT64:
            data_.emplace<std::vector<std::int64_t>>().reserve(rows);
            break;
        case DType::FLOAT64:
            data_.emplace<std::vector<double>>().reserve(rows);
            break;
        case DType::BOOL:
            data_.emplace<std::vector<bool>>().reserve(rows);
            break;
        default:
            data_.emplace<std::vector<std::string>>().reserve(rows);
            break;
        }
    }

    // Appends a field whose bytes need no rebuilding (a view into the padded read window) when
    // its text is one of the common forms that cannot widen the column's type: a plain number
    // that converts exactly into a number column, true or false into a bool column, anything
    // into a string column, or nothing. Returns false, having appended nothing, for any other
    // text.
    bool append_plain(std::string_view cell) {
        if (cell.empty()) {
            append_null();
            return true;
        }
        switch (type_) {
        case DType::INT64:
            if (const auto number = detail::exact_plain_int64_padded(cell)) {
                add(*number);
                return true;
            }
            return false;
        case DType::FLOAT64:
            if (const auto number = detail::exact_plain_double_padded(cell)) {
                add(*number);
                return true;
            }
            return false;
        case DType::BOOL:
            if (detail::equals_ignoring_case(cell, "true")
                || detail::equals_ignoring_case(cell, "false")) {
                add(detail::parse_bool(cell));
                return true;
            }
            return false;
        default: // STRING
            std::get<std::vector<std::string>>(data_).emplace_back(cell);
            finish_cell(false);
            return true;
        }
    }

    void append(std::string_view text, const FieldSpan& field, std::string& scratch) {
        const std::string_view raw = text.substr(field.begin, field.end - field.begin);
        if (!field.needs_unescape && append_plain(raw)) {
            return;
        }
        if (type_ == DType::STRING) {
            // Built in place: no intermediate copy of the text.
            auto& values = std::get<std::vector<std::string>>(data_);
            detail::unescape_field(raw, values.emplace_back());
            finish_cell(values.back().empty());
            return;
        }
        const std::string_view cell = detail::field_text(text, field, scratch);
        // A number that is missing or does not fit is a null, as for an empty field.
        switch (type_) {
        case DType::INT64:
            append_number(detail::parse_int64(cell));
            break;
        case DType::FLOAT64:
            append_number(detail::parse_double(cell));
            break;
        default: // BOOL
            add(detail::parse_bool(cell), cell.empty());
            break;
        }
    }

    // The placeholders Column::push_back stores under a null.
    void append_null() {
        std::visit(
            [](auto& values) {
                if constexpr (!std::is_same_v<std::decay_t<decltype(values)>, std::monostate>) {
                    values.emplace_back();
                }
            },
            data_);
        finish_cell(true);
    }

    // Storage reserved for line breaks that turned out to sit inside quoted fields is given back.
    Column finish(const std::string& name) && {
        null_mask_.resize(rows_);
        const auto trim = [](auto& values) {
            if (values.capacity() - values.size() > values.size() / 4 + 64) {
                values.shrink_to_fit();
            }
        };
        trim(null_mask_);
        std::visit(
            [&](auto& values) {
                if constexpr (!std::is_same_v<std::decay_t<decltype(values)>, std::monostate>) {
                    trim(values);
                }
            },
            data_);
        return Column(name, type_, std::move(data_), std::move(null_mask_));
    }

private:
    template <typename T> void add(T value, bool null = false) {
        std::get<std::vector<T>>(data_).push_back(value);
        finish_cell(null);
    }

    // Counts the cell just appended to the values; `null` marks it.
    void finish_cell(bool null) {
        const std::size_t row = rows_++;
        if (null) {
            // The mask was sized for the rows expected; it still grows if more come.
            if (row >= null_mask_.size()) {
                null_mask_.resize(row + 1);
            }
            null_mask_[row] = true;
        }
    }

    template <typename Number> void append_number(std::optional<Number> number) {
        add(number.value_or(Number{}), !number);
    }

    DType type_;
    ColumnData data_;
    std::vector<bool> null_mask_;
    std::size_t rows_ = 0;
};

// One selected column while a file is read: its type so far and, from its first value on, its
// cells converted to that type. Rows before the first value are all nulls, so they are only
// counted. When a later text widens a type whose cells were already converted (an int column
// meets a float, anything meets a text), those cells are dropped and the column is converted
// again from the start once its final type is known.
class ColumnState {
public:
    // `row_capacity` bounds the rows the column will hold, for reserving its storage once.
    explicit ColumnState(std::size_t row_capacity) : row_capacity_(row_capacity) {}

    // Returns true when this field made the column need that second conversion.
    bool take(std::string_view text, const FieldSpan& field, std::string& scratch) {
        if (reconvert_) {
            observe(type_, detail::field_text(text, field, scratch));
            return false;
        }
        // Most fields fit the type the column already has: no inference needed.
        if (builder_ && !field.needs_unescape
            && builder_->append_plain(text.substr(field.begin, field.end - field.begin))) {
            return false;
        }
        if (type_ == DType::STRING) {
            // No text widens a string column: skip inference, and the builder unescapes once.
            builder_->append(text, field, scratch);
            return false;
        }
        const std::string_view cell = detail::field_text(text, field, scratch);
        const DType widened = detail::promote_type(type_, detail::infer_type(cell));
        bool started_over = false;
        if (widened != type_) {
            type_ = widened;
            if (builder_) {
                builder_.reset();
                reconvert_ = true;
                started_over = true;
            } else {
                builder_.emplace(type_, row_capacity_);
                for (std::size_t i = 0; i < leading_nulls_; ++i) {
                    builder_->append_null();
                }
            }
        }
        if (builder_) {
            builder_->append(text, field, scratch);
        } else if (!reconvert_) {
            ++leading_nulls_;
        }
        return started_over;
    }

    // A record too short to hold this column.
    void take_missing() {
        if (builder_) {
            builder_->append_null();
        } else {
            ++leading_nulls_;
        }
    }

    void start_reconversion(std::size_t rows) {
        if (reconvert_) {
            builder_.emplace(resolved(type_), rows);
        }
    }

    void reconvert(std::string_view text, const FieldSpan* field, std::string& scratch) {
        if (!reconvert_) {
            return;
        }
        if (field != nullptr) {
            builder_->append(text, *field, scratch);
        } else {
            builder_->append_null();
        }
    }

    // A column that never saw a value is a column of strings, all null.
    Column finish(const std::string& name, std::size_t rows) && {
        if (!builder_) {
            builder_.emplace(DType::STRING, rows);
            for (std::size_t i = 0; i < rows; ++i) {
                builder_->append_null();
            }
        }
        return std::move(*builder_).finish(name);
    }

private:
    std::size_t row_capacity_;
    DType type_ = DType::NULL_TYPE;
    std::size_t leading_nulls_ = 0;
    std::optional<ColumnBuilder> builder_;
    bool reconvert_ = false;
};

} // namespace

std::vector<std::string> CsvReader::parse_line(const std::string& line) const {
    std::vector<FieldSpan> fields;
    detail::split_text(line, config_.delimiter, fields);
    std::vector<std::string> texts;
    texts.reserve(fields.size());
    std::string scratch;
    for (const auto& field : fields) {
        texts.emplace_back(detail::field_text(line, field, scratch));
    }
    return texts;
}

DType CsvReader::infer_type(const std::string& text) {
    return detail::infer_type(text);
}

DType CsvReader::promote_type(DType a, DType b) {
    return detail::promote_type(a, b);
}

Value CsvReader::parse_value(const std::string& text, DType type) {
    return detail::parse_value(text, type);
}

Frame CsvReader::read(const std::string& path) const {
    detail::InputFile file(path);
    detail::RecordStream records(file, config_.delimiter, read_window);
    std::vector<FieldSpan> fields;
    std::string scratch;

    std::vector<std::string> names;
    if (config_.has_header && records.next_header(fields)) {
        names = header_names(records.text(), fields, config_.trim_headers);
    }
    // Every record ends at an LF or at the end of the text, so this bounds the rows to keep
    // (once the file is read whole; otherwise it is an estimate, and storage grows past it).
    std::size_t row_capacity = records.estimated_lines();
    if (config_.nrows && *config_.nrows < row_capacity) {
        row_capacity = static_cast<std::size_t>(*config_.nrows);
    }
    std::optional<Selection> selection;
    std::vector<ColumnState> states;
    const auto select = [&]() {
        selection = select_columns(names, config_.usecols);
        states.assign(selection->distinct.size(), ColumnState(row_capacity));
    };
    if (config_.has_header) {
        select();
    }
    // One pass types and converts together; a column whose type widens after its first cells
    // were converted is converted again, alone, in a second pass at the end.
    std::uint64_t kept = 0;
    bool any_reconverted = false;
    // The record after the last kept one is still read: a broken one there fails the read.
    while (records.next(fields)) {
        if (config_.nrows && kept >= *config_.nrows) {
            break;
        }
        if (detail::is_blank_record(records.record())) {
            continue;
        }
        const std::string_view text = records.text();
        if (!selection) {
            // Without a header the first row fixes the number of columns.
            names = generated_names(fields.size());
            select();
        }
        for (std::size_t i = 0; i < states.size(); ++i) {
            const std::size_t position = selection->distinct[i];
            if (position < fields.size()) {
                any_reconverted |= states[i].take(text, fields[position], scratch);
            } else {
                states[i].take_missing();
            }
        }
        ++kept;
    }
    if (!selection) {
        select();
    }
    if (selection->missing) {
        throw std::runtime_error("Column not found: " + *selection->missing);
    }

    const auto rows = static_cast<std::size_t>(kept);
    if (any_reconverted) {
        records.rewind();
        if (config_.has_header) {
            records.next_header(fields);
        }
        for (auto& state : states) {
            state.start_reconversion(rows);
        }
        for (std::size_t row = 0; row < rows; ++row) {
            do {
                // Fewer records than the first pass found: the file changed under the read.
                if (!records.next(fields)) {
                    throw std::runtime_error("Cannot read file: " + path);
                }
            } while (detail::is_blank_record(records.record()));
            const std::string_view text = records.text();
            for (std::size_t i = 0; i < states.size(); ++i) {
                const std::size_t position = selection->distinct[i];
                states[i].reconvert(
                    text, position < fields.size() ? &fields[position] : nullptr, scratch);
            }
        }
    }

    // A column selected twice is built once and copied.
    std::vector<Column> built;
    built.reserve(states.size());
    for (std::size_t i = 0; i < states.size(); ++i) {
        built.push_back(std::move(states[i]).finish(names[selection->distinct[i]], rows));
    }
    std::vector<std::size_t> built_index(names.size());
    std::vector<std::size_t> uses_left(names.size(), 0);
    for (std::size_t i = 0; i < selection->distinct.size(); ++i) {
        built_index[selection->distinct[i]] = i;
    }
    for (const std::size_t position : selection->positions) {
        ++uses_left[position];
    }
    std::vector<Column> columns;
    columns.reserve(selection->positions.size());
    for (const std::size_t position : selection->positions) {
        Column& column = built[built_index[position]];
        if (--uses_left[position] == 0) {
            columns.push_back(std::move(column));
        } else {
            columns.push_back(column);
        }
    }
    return Frame(std::move(columns));
}

std::vector<std::pair<std::string, std::string>>
CsvReader::scan_schema(const std::string& path) const {
    // The header and the first sampled records only: a small window, so that the cost does not
    // grow with the file.
    detail::InputFile file(path);
    detail::RecordStream records(file, config_.delimiter, schema_window);
    std::vector<FieldSpan> fields;
    if (!records.next_header(fields)) {
        return {};
    }
    const auto names = header_names(records.text(), fields, config_.trim_headers);
    std::vector<DType> types(names.size(), DType::NULL_TYPE);
    std::string scratch;
    for (std::size_t sampled = 0; sampled < schema_sample_rows && records.next(fields);) {
        if (detail::is_blank_record(records.record())) {
            continue;
        }
        for (std::size_t i = 0; i < names.size() && i < fields.size(); ++i) {
            observe(types[i], detail::field_text(records.text(), fields[i], scratch));
        }
        ++sampled;
    }
    Schema schema;
    schema.reserve(names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        schema.emplace_back(names[i], dtype_name(resolved(types[i])));
    }
    return schema;
}

} // namespace velto
