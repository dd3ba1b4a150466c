/*
 * Turns the text fields of one CSV column into typed values with a null mask, finding the type as
 * the fields arrive. ColumnState creates a ColumnBuilder once a field sets a type; if a later
 * field widens that type, the builder is dropped and the fields after it are only observed for
 * their type. The rows then have to be gone through again, with start_reconversion once and
 * reconvert for each row, before finish. Null rows store a placeholder value too, so values and
 * mask stay aligned.
 */
#include "csv/column_state.hpp"

#include <cstdint>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/numbers.hpp"
#include "csv/field_types.hpp"

namespace velto::detail {

ColumnBuilder::ColumnBuilder(DType type, std::size_t rows) : type_(type), null_mask_(rows, false) {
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

// False means nothing was stored, so the caller can still convert the same cell another way.
bool ColumnBuilder::append_plain(std::string_view cell) {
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

void ColumnBuilder::append(std::string_view text, const FieldSpan& field, std::string& scratch) {
    const std::string_view raw = text.substr(field.begin, field.end - field.begin);
    if (!field.needs_unescape && append_plain(raw)) {
        return;
    }
    if (type_ == DType::STRING) {
        // Built in place: no intermediate copy of the text.
        auto& values = std::get<std::vector<std::string>>(data_);
        detail::unescape_field(raw, values.emplace_back());
        // Text that is empty once unescaped is null, as an empty plain cell is.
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

void ColumnBuilder::append_null() {
    std::visit(
        [](auto& values) {
            if constexpr (!std::is_same_v<std::decay_t<decltype(values)>, std::monostate>) {
                values.emplace_back();
            }
        },
        data_);
    finish_cell(true);
}

Column ColumnBuilder::finish(const std::string& name) && {
    // The mask was sized for the expected rows: with 10 expected and 7 appended it is cut to 7,
    // and rows past its end become non-null.
    null_mask_.resize(rows_);
    const auto trim = [](auto& values) {
        // Spare room is given back only past a quarter of the size plus 64: 1000 values may keep
        // 314 unused slots.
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

template <typename T> void ColumnBuilder::add(T value, bool null) {
    // T must be exactly the element type chosen in the constructor, or std::get throws.
    std::get<std::vector<T>>(data_).push_back(value);
    finish_cell(null);
}

void ColumnBuilder::finish_cell(bool null) {
    const std::size_t row = rows_++;
    if (null) {
        // The mask was sized for the rows expected; it still grows if more come.
        if (row >= null_mask_.size()) {
            // With 4 rows expected and the first null at row 6, the mask grows to 7 and rows 4 and
            // 5 read as non-null.
            null_mask_.resize(row + 1);
        }
        null_mask_[row] = true;
    }
}

template <typename Number> void ColumnBuilder::append_number(std::optional<Number> number) {
    add(number.value_or(Number{}), !number);
}

// Returns true only for the field that makes the builder start over, which tells the caller that a
// second pass is needed.
bool ColumnState::take(std::string_view text, const FieldSpan& field, std::string& scratch) {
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
            // The stored values were converted under the narrower type and their text is not kept
            // here, so they cannot be widened in place.
            builder_.reset();
            reconvert_ = true;
            started_over = true;
        } else {
            builder_.emplace(type_, row_capacity_);
            // Two untyped cells before the first typed one become rows 0 and 1, putting that one
            // in row 2.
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

void ColumnState::take_missing() {
    if (builder_) {
        builder_->append_null();
    } else {
        ++leading_nulls_;
    }
}

// Call it after the last take, since the type can widen until then; it does nothing for a column
// that never started over.
void ColumnState::start_reconversion(std::size_t rows) {
    if (reconvert_) {
        builder_.emplace(resolved(type_), rows);
    }
}

// Takes rows from the first one on, including those stored before the restart; a null field stands
// for a row without this column.
void ColumnState::reconvert(std::string_view text, const FieldSpan* field, std::string& scratch) {
    if (!reconvert_) {
        return;
    }
    if (field != nullptr) {
        builder_->append(text, *field, scratch);
    } else {
        builder_->append_null();
    }
}

Column ColumnState::finish(const std::string& name, std::size_t rows) && {
    // No field ever set a type, so the column becomes strings, all null.
    if (!builder_) {
        builder_.emplace(DType::STRING, rows);
        for (std::size_t i = 0; i < rows; ++i) {
            builder_->append_null();
        }
    }
    return std::move(*builder_).finish(name);
}

} // namespace velto::detail
