#include "csv/internal/column_state.hpp"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <type_traits>

#include "core/number_kernels.hpp"
#include "core/numbers.hpp"
#include "core/utf8.hpp"
#include "csv/internal/field_types.hpp"

namespace velto::csv::internal {

namespace {

// The value type of a number column, and the reader of its plain cells (see
// FieldConverter::append_plain).
template <DType type>
using NumberOf = std::conditional_t<type == DType::INT64, std::int64_t, double>;
// The number readers of the fastest kernel this processor runs, found once per process.
const detail::PlainReaders& fastest_readers() {
    static const detail::PlainReaders readers = detail::plain_readers(detail::best_number_kernel());
    return readers;
}
// `readers`: PlainReaders, or the readers of a kernel as a type (see with_plain_readers).
template <class Readers>
bool read_plain(std::string_view cell, std::int64_t& number, const Readers& readers) {
    return readers.int64(cell, number);
}
template <class Readers>
bool read_plain(std::string_view cell, double& number, const Readers& readers) {
    return readers.float64(cell, number);
}

// The four bytes of a word as one number, in the order memcpy reads them from a cell.
constexpr std::uint32_t word_of(const char (&word)[5]) {
    return std::bit_cast<std::uint32_t>(std::array<char, 4>{word[0], word[1], word[2], word[3]});
}

// true or false, in any case: a cell's first four bytes are compared at once, with the case bit
// of each byte set, which takes a letter's capital to it and no other byte.
bool read_plain(std::string_view cell, bool& flag) {
    constexpr std::uint32_t case_bits = 0x20202020;
    if (cell.size() != 4 && cell.size() != 5) {
        return false;
    }
    std::uint32_t head = 0;
    std::memcpy(&head, cell.data(), sizeof head);
    head |= case_bits;
    flag = cell.size() == 4;
    return flag ? head == word_of("true") : head == word_of("fals") && (cell[4] | 0x20) == 'e';
}

} // namespace

template <DType type> bool FieldConverter::append_plain_as(std::string_view cell) {
    if (cell.empty()) {
        builder_.append_null();
        return true;
    }
    if constexpr (type == DType::INT64 || type == DType::FLOAT64) {
        NumberOf<type> number = 0;
        if (read_plain(cell, number, fastest_readers())) {
            builder_.append(number);
            return true;
        }
        return false;
    } else if constexpr (type == DType::BOOL) {
        bool flag = false;
        if (read_plain(cell, flag)) {
            builder_.append(flag);
            return true;
        }
        return false;
    } else if constexpr (type == DType::DATE) {
        std::int32_t days = 0;
        if (read_date(cell, days)) {
            builder_.append(days);
            return true;
        }
        return false;
    } else if constexpr (type == DType::TIMESTAMP) {
        std::int64_t micros = 0;
        if (read_timestamp(cell, micros)) {
            builder_.append(micros);
            return true;
        }
        return false;
    } else {
        builder_.append(cell);
        return true;
    }
}

bool FieldConverter::read_date(std::string_view cell, std::int32_t& days) const {
    const detail::TemporalText read = read_temporal_text(cell);
    // Years of four digits: every day fits.
    days = static_cast<std::int32_t>(read.value);
    return read.kind == detail::TemporalKind::DATE;
}

bool FieldConverter::read_timestamp(std::string_view cell, std::int64_t& micros) const {
    if (zone_open_) {
        return false;
    }
    const detail::TemporalText read = read_temporal_text(cell);
    switch (read.kind) {
    case detail::TemporalKind::DATE:
        // Years of four digits: every midnight fits.
        micros = read.value * micros_per_day;
        return zone_ == TimeZone::NAIVE;
    case detail::TemporalKind::NAIVE:
        micros = read.value;
        return zone_ == TimeZone::NAIVE;
    case detail::TemporalKind::UTC:
        micros = read.value;
        return zone_ == TimeZone::UTC;
    default:
        return false;
    }
}

bool FieldConverter::append_plain(std::string_view cell) {
    if (markers_ != nullptr && markers_->contains(cell)) {
        builder_.append_null();
        return true;
    }
    switch (builder_.dtype()) {
    case DType::INT64:
        return append_plain_as<DType::INT64>(cell);
    case DType::FLOAT64:
        return append_plain_as<DType::FLOAT64>(cell);
    case DType::BOOL:
        return append_plain_as<DType::BOOL>(cell);
    case DType::DATE:
        return append_plain_as<DType::DATE>(cell);
    case DType::TIMESTAMP:
        return append_plain_as<DType::TIMESTAMP>(cell);
    default:
        return append_plain_as<DType::STRING>(cell);
    }
}

namespace {

// The flags of a run of bool cells, gathered as the bits of one word and handed to the builder
// a word at a time, so that the loop converting them keeps no builder state in registers.
class FlagBatch {
public:
    explicit FlagBatch(ColumnBuilder& builder) : builder_(builder) {}

    // Converts a plain flag (see FieldConverter::append_plain); false, taking nothing, for any
    // other text.
    bool read(std::string_view cell) {
        bool flag = false;
        if (!read_plain(cell, flag)) {
            return false;
        }
        flags_ |= std::uint64_t{flag} << count_;
        if (++count_ == batch_size) {
            flush();
        }
        return true;
    }
    // Stores the flags read; before any other cell is appended, and at the end of the run.
    void flush() {
        builder_.append_flags(flags_, count_);
        flags_ = 0;
        count_ = 0;
    }

private:
    static constexpr std::size_t batch_size = 64;
    ColumnBuilder& builder_;
    std::uint64_t flags_ = 0;
    std::size_t count_ = 0;
};

} // namespace

namespace {

// The fields at one position of a block's records, for the conversion loops. Where all its
// records hold as many fields, they lie a fixed step apart and none is missing: the loop then
// steps a pointer, and reads no record starts.
struct EvenCells {
    static constexpr bool may_miss = false;
    const FieldSpan* first;
    std::size_t step;
    const FieldSpan* at(std::size_t row) const { return first + row * step; }
};
struct RaggedCells {
    static constexpr bool may_miss = true; // a record too short to hold the position
    Block::View records;
    std::size_t position;
    const FieldSpan* at(std::size_t row) const { return records.field(row, position); }
};

} // namespace

// The type, whether there are markers and how the fields lie are settled once for the whole
// run, so the loop holds no dispatch, and a read without markers pays nothing for them.
template <DType type, bool has_markers, class Cells>
std::size_t FieldConverter::append_plain_cells(std::string_view text,
                                               Cells cells,
                                               std::size_t rows,
                                               std::size_t row) {
    // A copy the compiler can keep in registers, where the markers themselves would be loaded
    // again after every append.
    const MarkerSieve sieve = has_markers ? markers_->sieve() : MarkerSieve{};
    const auto is_marker = [&](std::string_view cell) {
        return has_markers && sieve.may_hold(cell) && markers_->holds(cell);
    };
    // A field that is missing or needs rebuilding ends the run.
    const auto is_plain = [](const FieldSpan* field) {
        return !(Cells::may_miss && field == nullptr) && !field->needs_unescape;
    };
    if constexpr (type == DType::STRING) {
        // Any text is a string: the run goes on to the first field that is not plain, and its
        // bytes are measured first, so that they are stored in one step.
        std::size_t end = row;
        std::size_t bytes = 0;
        for (; end < rows; ++end) {
            const FieldSpan* field = cells.at(end);
            if (!is_plain(field)) {
                break;
            }
            bytes += field->end - field->begin;
        }
        builder_.append_strings(end - row, bytes, [&](std::size_t i) {
            const FieldSpan& field = *cells.at(row + i);
            // The field lies within the text: no bounds check.
            const std::string_view cell(text.data() + field.begin, field.end - field.begin);
            return is_marker(cell) ? std::string_view() : cell;
        });
        return end;
    } else if constexpr (type == DType::BOOL) {
        FlagBatch batch(builder_);
        for (; row < rows; ++row) {
            const FieldSpan* field = cells.at(row);
            if (!is_plain(field)) {
                break;
            }
            // The field lies within the text: no bounds check.
            const std::string_view cell(text.data() + field->begin, field->end - field->begin);
            if (is_marker(cell) || cell.empty()) {
                batch.flush();
                builder_.append_null();
            } else if (!batch.read(cell)) {
                break;
            }
        }
        batch.flush();
        return row;
    } else if constexpr (type == DType::DATE || type == DType::TIMESTAMP) {
        using Cell = std::conditional_t<type == DType::DATE, std::int32_t, std::int64_t>;
        const std::size_t first = row;
        return first + builder_.append_read<Cell>(rows - first, [&](std::size_t i, Cell& slot) {
            const FieldSpan* field = cells.at(first + i);
            if (!is_plain(field)) {
                return CellRead::STOP;
            }
            // The field lies within the text: no bounds check.
            const std::string_view cell(text.data() + field->begin, field->end - field->begin);
            if (is_marker(cell) || cell.empty()) {
                return CellRead::NULL_CELL;
            }
            bool read = false;
            if constexpr (type == DType::DATE) {
                read = read_date(cell, slot);
            } else {
                read = read_timestamp(cell, slot);
            }
            return read ? CellRead::VALUE : CellRead::STOP;
        });
    } else {
        // Numbers are read straight into the column's storage, by a loop built for the fastest
        // number kernel this processor runs, with its reader inlined.
        return detail::with_plain_readers(detail::best_number_kernel(), [&](const auto& readers) {
            // Copies, which the loop keeps in registers: a store of a number could otherwise
            // be one of the values it reads through a reference, which it would load again.
            const Cells run = cells;
            const char* const bytes = text.data();
            const std::size_t first = row;
            return first
                   + builder_.append_read<NumberOf<type>>(
                       rows - first, [&](std::size_t i, NumberOf<type>& slot) {
                           const FieldSpan* field = run.at(first + i);
                           if (!is_plain(field)) {
                               return CellRead::STOP;
                           }
                           // The field lies within the text: no bounds check.
                           const std::string_view cell(bytes + field->begin,
                                                       field->end - field->begin);
                           if (is_marker(cell) || cell.empty()) {
                               return CellRead::NULL_CELL;
                           }
                           return read_plain(cell, slot, readers) ? CellRead::VALUE
                                                                  : CellRead::STOP;
                       });
        });
    }
}

template <DType type, bool has_markers>
std::size_t FieldConverter::append_plain_rows_as(std::string_view text,
                                                 const Block& block,
                                                 std::size_t position,
                                                 std::size_t row) {
    const Block::View records = block.view();
    if (position < records.width) {
        return append_plain_cells<type, has_markers>(
            text, EvenCells{records.fields + position, records.width}, records.rows, row);
    }
    return append_plain_cells<type, has_markers>(
        text, RaggedCells{records, position}, records.rows, row);
}

template <DType type>
std::size_t FieldConverter::append_plain_rows_as(std::string_view text,
                                                 const Block& block,
                                                 std::size_t position,
                                                 std::size_t row) {
    if (markers_ != nullptr) {
        return append_plain_rows_as<type, true>(text, block, position, row);
    }
    return append_plain_rows_as<type, false>(text, block, position, row);
}

std::size_t FieldConverter::append_plain_rows(std::string_view text,
                                              const Block& block,
                                              std::size_t position,
                                              std::size_t row) {
    switch (builder_.dtype()) {
    case DType::INT64:
        return append_plain_rows_as<DType::INT64>(text, block, position, row);
    case DType::FLOAT64:
        return append_plain_rows_as<DType::FLOAT64>(text, block, position, row);
    case DType::BOOL:
        return append_plain_rows_as<DType::BOOL>(text, block, position, row);
    case DType::DATE:
        return append_plain_rows_as<DType::DATE>(text, block, position, row);
    case DType::TIMESTAMP:
        return append_plain_rows_as<DType::TIMESTAMP>(text, block, position, row);
    default:
        return append_plain_rows_as<DType::STRING>(text, block, position, row);
    }
}

bool FieldConverter::append(std::string_view text, const FieldSpan& field, std::string& scratch) {
    const std::string_view raw = text.substr(field.begin, field.end - field.begin);
    if (!field.needs_unescape && append_plain(raw)) {
        return true;
    }
    const std::string_view cell = csv::internal::field_text(text, field, scratch);
    if (cell.empty() || (markers_ != nullptr && markers_->contains(cell))) {
        builder_.append_null();
        return true;
    }
    // An inferred column's texts are all of its type: read as a leading number, they read
    // whole, and only what is out of range gives nothing.
    const bool inferred = rule_ == TextRule::INFERRED;
    switch (builder_.dtype()) {
    case DType::INT64:
        return append_value(inferred ? detail::parse_int64(cell) : read_given_int64(cell));
    case DType::FLOAT64:
        return append_value(inferred ? detail::parse_double(cell) : read_given_float64(cell));
    case DType::BOOL:
        return append_value(detail::parse_flag(cell));
    case DType::DATE: {
        std::int32_t days = 0;
        return append_value(read_date(cell, days) ? std::optional(days) : std::nullopt);
    }
    case DType::TIMESTAMP: {
        if (zone_open_) {
            // The first value settles the zone: a date or a naive timestamp, or one with an offset.
            const detail::TemporalKind kind = read_temporal_text(cell).kind;
            if (kind != detail::TemporalKind::NONE) {
                zone_ = kind == detail::TemporalKind::UTC ? TimeZone::UTC : TimeZone::NAIVE;
                zone_open_ = false;
                zone_row_ = builder_.size();
            }
        }
        std::int64_t micros = 0;
        return append_value(read_timestamp(cell, micros) ? std::optional(micros) : std::nullopt);
    }
    default: // STRING
        builder_.append(cell);
        return true;
    }
}

template <typename Cell> bool FieldConverter::append_value(std::optional<Cell> value) {
    if (value) {
        builder_.append(*value);
    } else if (rule_ == TextRule::GIVEN_RAISE) {
        return false;
    } else {
        builder_.append_null();
    }
    return true;
}

ColumnState::ColumnState(std::size_t row_capacity,
                         std::optional<DType> given,
                         DTypeErrors errors,
                         const NullMarkers* markers,
                         ColumnDates dates)
    : row_capacity_(row_capacity), markers_(markers), dates_(std::move(dates)) {
    if (given) {
        type_ = *given;
        rule_ = errors == DTypeErrors::RAISE ? TextRule::GIVEN_RAISE : TextRule::GIVEN_NULL;
        // A format tells a timestamp's zone; without one, the first value does.
        bool zone_open = false;
        if (type_.dtype == DType::TIMESTAMP) {
            if (dates_.format) {
                type_.zone = dates_.format->has_zone() ? TimeZone::UTC : TimeZone::NAIVE;
            } else {
                zone_open = true;
            }
        }
        builder_.emplace(
            type_, row_capacity_, Expected::estimate, markers_, rule_, dates_.format, zone_open);
    }
}

std::string_view ColumnState::inferred_text(std::string_view text,
                                            const FieldSpan& field,
                                            std::string& scratch) const {
    const std::string_view cell = csv::internal::field_text(text, field, scratch);
    if (markers_ != nullptr && markers_->contains(cell)) {
        return {};
    }
    return cell;
}

ColumnState ColumnState::settled(std::size_t row_capacity,
                                 ReadType type,
                                 bool given,
                                 DTypeErrors errors,
                                 const NullMarkers* markers,
                                 ColumnDates dates,
                                 bool zone_open) {
    ColumnState state(row_capacity,
                      given ? std::optional(type.dtype) : std::nullopt,
                      errors,
                      markers,
                      std::move(dates));
    // A given column's zone is known from its format, or from the values the typing pass saw.
    if (!given || (type.dtype == DType::TIMESTAMP && !zone_open)) {
        state.type_ = type;
        state.builder_.emplace(
            type, row_capacity, Expected::estimate, markers, state.rule_, state.dates_.format);
    }
    state.settled_ = true;
    return state;
}

bool ColumnState::keeps_type(ReadType type,
                             std::string_view text,
                             const FieldSpan& field,
                             std::string& scratch) const {
    // No text widens a string column or one whose type is given or settled: no inference, and
    // the builder unescapes once.
    return type.dtype == DType::STRING || is_given() || settled_
           || promote_read_type(type,
                                infer_read_type(inferred_text(text, field, scratch), dates_.infer))
                  == type;
}

bool ColumnState::take(std::string_view text, const FieldSpan& field, std::string& scratch) {
    if (reconvert_) {
        observe(type_, inferred_text(text, field, scratch), dates_.infer);
        return true;
    }
    if (builder_) {
        // Most fields fit the type the column already has: no inference needed.
        if (!field.needs_unescape
            && builder_->append_plain(text.substr(field.begin, field.end - field.begin))) {
            return true;
        }
        if (keeps_type(type_, text, field, scratch)) {
            return builder_->append(text, field, scratch);
        }
    }
    // Only a column whose type is inferred comes this far: it widens, or it has no cells yet.
    const std::string_view cell = inferred_text(text, field, scratch);
    const ReadType widened = promote_read_type(type_, infer_read_type(cell, dates_.infer));
    if (widened != type_) {
        type_ = widened;
        if (builder_ && keeps_cells_) {
            builder_.reset();
            reconvert_ = true;
        } else {
            // Without cells to keep, a widened column starts its cells afresh.
            builder_.emplace(type_, row_capacity_, Expected::estimate, markers_, rule_);
            for (std::size_t i = 0; keeps_cells_ && i < leading_nulls_; ++i) {
                builder_->append_null();
            }
        }
    }
    if (builder_) {
        return builder_->append(text, field, scratch);
    }
    if (!reconvert_) {
        ++leading_nulls_;
    }
    return true;
}

std::size_t ColumnState::take_block(std::string_view text,
                                    const Block& block,
                                    std::size_t position,
                                    std::string& scratch,
                                    std::size_t row) {
    while (row < block.rows()) {
        // Most fields fit the type the column already has: they go through the tight loop, and
        // only the others one at a time.
        if (builder_ && !reconvert_) {
            if (!keeps_cells_ && builder_->dtype() == DType::STRING) {
                // No text widens a string column, so the typing pass stores none of its cells:
                // it only has to learn whether one is not valid UTF-8, and once it has, nothing.
                non_utf8_ = non_utf8_ || !fields_are_utf8(text, block, position, row, scratch);
                row = block.rows();
                break;
            }
            row = builder_->append_plain_rows(text, block, position, row);
            if (row == block.rows()) {
                break;
            }
        }
        if (const FieldSpan* field = block.field(row, position)) {
            if (!take(text, *field, scratch)) {
                return row;
            }
        } else {
            take_missing();
        }
        ++row;
    }
    if (!keeps_cells_) {
        drop_cells();
    }
    return block.rows();
}

namespace {

// Whether the bytes of a cell are all ASCII, read 8 at a time: the read window's padding lets the
// last read run past the cell's end, and the bytes past it are masked off.
bool is_ascii_padded(const char* bytes, std::size_t size) {
    constexpr std::uint64_t high_bits = 0x8080808080808080ULL;
    std::uint64_t seen = 0;
    std::size_t at = 0;
    for (; at + 8 <= size; at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes + at, sizeof word);
        seen |= word;
    }
    if (at < size) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes + at, sizeof word);
        const std::uint64_t past_end = 8 * (8 - (size - at));
        seen |= word
                & (std::endian::native == std::endian::little ? ~std::uint64_t{0} >> past_end
                                                              : ~std::uint64_t{0} << past_end);
    }
    return (seen & high_bits) == 0;
}

} // namespace

bool ColumnState::fields_are_utf8(std::string_view text,
                                  const Block& block,
                                  std::size_t position,
                                  std::size_t row,
                                  std::string& scratch) const {
    // A field starts and ends beside a stop (or the delimiter's whole character) or the block's
    // ends: when all the block's bytes are valid UTF-8, so is each field, and one pass over them
    // costs less than a look at each cell.
    if (row < block.rows()) {
        std::optional<bool> whole = block.is_utf8();
        if (!whole) {
            whole =
                detail::is_valid_utf8(text.substr(block.field(0, 0)->begin, block.span_bytes()));
        }
        if (*whole) {
            return true;
        }
    }
    for (; row < block.rows(); ++row) {
        const FieldSpan* field = block.field(row, position);
        if (field == nullptr) {
            continue;
        }
        // Unescaping drops quotes, whole characters of their own: text that is valid UTF-8
        // before it is valid after. Only a cell that is not needs its text, which may be a null.
        const std::string_view raw(text.data() + field->begin, field->end - field->begin);
        if (is_ascii_padded(raw.data(), raw.size()) || detail::is_valid_utf8(raw)) {
            continue;
        }
        if (!detail::is_valid_utf8(inferred_text(text, *field, scratch))) {
            return false;
        }
    }
    return true;
}

void ColumnState::drop_cells() {
    if (!builder_) {
        return;
    }
    if (builder_->dtype() == DType::STRING && !non_utf8_) {
        non_utf8_ = !builder_->cells_are_utf8();
    }
    builder_->clear();
}

std::optional<ReadType> ColumnState::part_type() const {
    if (builder_ && !reconvert_ && !builder_->zone_open()) {
        return builder_->read_type();
    }
    return std::nullopt;
}

std::size_t ColumnState::convert_part(ReadType type,
                                      std::string_view text,
                                      const Block& block,
                                      std::size_t position,
                                      std::optional<FieldConverter>& into,
                                      std::string& scratch,
                                      bool zone_open) const {
    if (into && into->read_type() == type && !into->zone_open() && !zone_open) {
        into->clear();
    } else {
        into.emplace(
            type, block.rows(), Expected::exact, markers_, rule_, dates_.format, zone_open);
    }
    std::size_t row = 0;
    while (true) {
        row = into->append_plain_rows(text, block, position, row);
        if (row == block.rows()) {
            return row;
        }
        if (const FieldSpan* field = block.field(row, position)) {
            if (!keeps_type(type, text, *field, scratch) || !into->append(text, *field, scratch)) {
                return row;
            }
        } else {
            into->append_null();
        }
        ++row;
    }
}

void ColumnState::take_missing() {
    if (builder_) {
        builder_->append_null();
    } else {
        ++leading_nulls_;
    }
}

void ColumnState::start_reconversion(std::size_t rows) {
    if (reconvert_) {
        builder_.emplace(resolved(type_), rows, Expected::exact, markers_, rule_, dates_.format);
    }
}

void ColumnState::reconvert(std::string_view text, const FieldSpan* field, std::string& scratch) {
    if (!reconvert_) {
        return;
    }
    // A column that widened has no given type: every field converts.
    if (field != nullptr) {
        builder_->append(text, *field, scratch);
    } else {
        builder_->append_null();
    }
}

Column ColumnState::finish(const std::string& name, std::size_t rows) && {
    if (!builder_) {
        builder_.emplace(DType::STRING, rows, Expected::exact, nullptr, rule_);
        for (std::size_t i = 0; i < rows; ++i) {
            builder_->append_null();
        }
    }
    return std::move(*builder_).finish(name);
}

namespace {

// A text for a message: in double quotes, cut to its first 40 characters (with "..." after
// them), each byte that is no part of a UTF-8 character written as \xNN.
std::string quoted_excerpt(std::string_view text) {
    constexpr std::size_t max_characters = 40;
    constexpr std::string_view replacement = "\xEF\xBF\xBD"; // U+FFFD in the text itself
    std::string out = "\"";
    std::size_t at = 0;
    for (std::size_t characters = 0; at < text.size() && characters < max_characters;
         ++characters) {
        const std::size_t start = at;
        const char32_t code_point = detail::decode_code_point(text, at);
        const std::string_view bytes = text.substr(start, at - start);
        if (code_point != U'\uFFFD' || bytes == replacement) {
            out += bytes;
            continue;
        }
        for (const char byte : bytes) {
            static constexpr char hex_digits[] = "0123456789abcdef";
            const auto value = static_cast<unsigned char>(byte);
            out += "\\x";
            out += hex_digits[value >> 4];
            out += hex_digits[value & 0xF];
        }
    }
    return out + (at < text.size() ? "...\"" : "\"");
}

} // namespace

CsvFormatError given_type_error(std::string_view text,
                                const Block& block,
                                std::size_t row,
                                std::size_t position,
                                DType type,
                                std::string_view name,
                                std::string& scratch) {
    const std::string_view field = field_text(text, *block.field(row, position), scratch);
    return format_error("Cannot read " + quoted_excerpt(field) + " as " + dtype_name(type)
                            + " in column " + quoted_excerpt(name),
                        text,
                        block.record_begin(row, text));
}

} // namespace velto::csv::internal
