#pragma once

// The selected columns of a read while its records come in: ColumnState follows a column's type
// and hands its cells to a FieldConverter, which converts them into the column's storage.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/column_builder.hpp"
#include "core/dates.hpp"
#include "core/utf8.hpp"
#include "csv/csv_config.hpp"
#include "csv/csv_error.hpp"
#include "csv/internal/field_types.hpp"
#include "csv/internal/record_reader.hpp"

namespace velto::csv::internal {

// How a FieldConverter reads a text that is not plain (see FieldConverter::append_plain). The
// texts of a column whose type was inferred are all of that type, and only a number out of range
// is null. A column given its type (CsvConfig::dtypes) reads each text as read_given_int64 and
// its kin do: one that is no value of the type is null, or with GIVEN_RAISE is refused.
enum class TextRule : unsigned char { INFERRED, GIVEN_NULL, GIVEN_RAISE };

// Converts the fields of one column into a column of a fixed type, one cell per kept row: an
// empty field, one of the null markers and a field that does not convert (see TextRule) are
// nulls.
class FieldConverter {
public:
    // `markers`: nullptr when there are none, so that the loops test a pointer only. DATE and
    // TIMESTAMP texts read as read_temporal reads them, or as `format` does when there is one;
    // a naive TIMESTAMP column takes a date at its midnight. With `zone_open`, a TIMESTAMP
    // column takes the zone of its first value (see zone_open).
    FieldConverter(ReadType type,
                   std::size_t rows,
                   Expected expected,
                   const NullMarkers* markers,
                   TextRule rule,
                   std::shared_ptr<const detail::DateFormat> format = nullptr,
                   bool zone_open = false)
        : builder_(type.dtype, rows, expected), markers_(markers), rule_(rule),
          format_(std::move(format)), zone_(type.zone), zone_open_(zone_open) {}

    // Appends a field whose bytes need no rebuilding (a view into the padded read window) when
    // its text is one of the common forms that cannot widen the column's type: a plain number
    // that converts exactly into a number column, true or false into a bool column, anything
    // into a string column, nothing, or a null marker. Returns false, having appended nothing,
    // for any other text.
    bool append_plain(std::string_view cell);

    // append_plain for each row from `row` on of a block (see Block) whose field at `position`
    // it takes; returns the first row it does not take (a missing field, one that needs
    // unescaping, or a text append_plain refuses), or the block's row count.
    std::size_t append_plain_rows(std::string_view text,
                                  const Block& block,
                                  std::size_t position,
                                  std::size_t row);

    // Appends any field; returns false, having appended nothing, for one that TextRule::
    // GIVEN_RAISE refuses.
    bool append(std::string_view text, const FieldSpan& field, std::string& scratch);

    void append_null() { builder_.append_null(); }
    // Whether every cell of a STRING converter is valid UTF-8 on its own.
    bool cells_are_utf8() { return detail::cells_are_utf8(builder_.values<Strings>()); }

    DType dtype() const { return builder_.dtype(); }
    ReadType read_type() const { return {builder_.dtype(), zone_}; }
    // Whether a TIMESTAMP column given its type has yet to see the value that settles whether
    // it is naive or UTC. Until then it takes no value on the plain paths; a value of the other
    // kind after it is no value of the column.
    bool zone_open() const { return zone_open_; }
    // The cell whose value settled an open zone.
    std::size_t zone_row() const { return zone_row_; }
    // As ColumnBuilder::open_cells, map_room, write_cells and text_bytes.
    ColumnBuilder::CellRoom open_cells(std::size_t count, std::size_t bytes) {
        return builder_.open_cells(count, bytes);
    }
    void map_room() const { builder_.map_room(); }
    void write_cells(ColumnBuilder::CellRoom at, const FieldConverter& part, std::size_t count) {
        builder_.write_cells(at, part.builder_, count);
    }
    std::size_t text_bytes(std::size_t count) const { return builder_.text_bytes(count); }
    void clear() { builder_.clear(); }

    Column finish(const std::string& name) && { return std::move(builder_).finish(name, zone_); }

private:
    template <DType type> bool append_plain_as(std::string_view cell);
    template <DType type, bool has_markers, class Cells>
    std::size_t
    append_plain_cells(std::string_view text, Cells cells, std::size_t rows, std::size_t row);
    template <DType type, bool has_markers>
    std::size_t append_plain_rows_as(std::string_view text,
                                     const Block& block,
                                     std::size_t position,
                                     std::size_t row);
    template <DType type>
    std::size_t append_plain_rows_as(std::string_view text,
                                     const Block& block,
                                     std::size_t position,
                                     std::size_t row);
    // The value read, or for none a null or a refusal as the rule says.
    template <typename Cell> bool append_value(std::optional<Cell> value);
    // A text of a DATE or TIMESTAMP column as its value; false for a text that is none, or a
    // timestamp of the other zone. Never settles an open zone.
    bool read_date(std::string_view cell, std::int32_t& days) const;
    bool read_timestamp(std::string_view cell, std::int64_t& micros) const;
    detail::TemporalText read_temporal_text(std::string_view cell) const {
        return format_ ? format_->read(cell) : detail::read_temporal(cell);
    }

    ColumnBuilder builder_;
    const NullMarkers* markers_;
    TextRule rule_;
    std::shared_ptr<const detail::DateFormat> format_;
    TimeZone zone_;
    bool zone_open_;
    std::size_t zone_row_ = 0;
};

// What a column knows of dates besides its type: whether inference reads them
// (CsvConfig::try_parse_dates), and the format of a column named in CsvConfig::date_formats.
struct ColumnDates {
    bool infer = false;
    std::shared_ptr<const detail::DateFormat> format;
};

// One selected column while a file is read: its type so far and, from its first value on, its
// cells converted to that type; a widening drops them for a second conversion (see
// docs/DESIGN.md, "Two-pass typing"). A null marker counts as an empty field throughout. Aligned
// to a cache line: columns converted on different threads write no line in common.
class alignas(64) ColumnState {
public:
    // `row_capacity` estimates the rows the column will hold, for reserving its storage once;
    // `given`, when set, is the column's type, and `errors` what a field that is no value of it
    // becomes; `markers` is nullptr when there are none and otherwise outlives the state.
    ColumnState(std::size_t row_capacity,
                std::optional<DType> given,
                DTypeErrors errors,
                const NullMarkers* markers,
                ColumnDates dates = {});
    // A column of a read in batches, whose type a typing pass (or dtypes, with `given`) settled
    // beforehand: no text widens it, and an inferred one reads each text as its type's texts
    // read (a text that the typing pass never saw, in a file changed since, is a null). A given
    // TIMESTAMP column with `zone_open` takes its zone from its first value.
    static ColumnState settled(std::size_t row_capacity,
                               ReadType type,
                               bool given,
                               DTypeErrors errors,
                               const NullMarkers* markers,
                               ColumnDates dates = {},
                               bool zone_open = false);

    // For the typing pass, before the first take: the column follows its type alone. Its cells
    // are dropped once each block or part is taken, a widening starts the cells afresh at the
    // new type instead of calling for a second conversion, and a STRING column notes whether
    // any of its cells is not valid UTF-8 (holds_non_utf8).
    void keep_no_cells() { keeps_cells_ = false; }
    bool keeps_cells() const { return keeps_cells_; }
    // Whether the take of a block reads whether its bytes are valid UTF-8 (Block::check_utf8):
    // a STRING column of the typing pass that has yet to meet a cell that is not.
    bool reads_utf8() const {
        return !keeps_cells_ && builder_ && builder_->dtype() == DType::STRING && !non_utf8_;
    }
    bool holds_non_utf8() const { return non_utf8_; }
    // The type so far, or settled: NULL_TYPE until the first value.
    DType dtype() const { return type_.dtype; }
    // The same with a TIMESTAMP column's zone, which a given one takes from its first value.
    ReadType read_type() const { return builder_ && !reconvert_ ? builder_->read_type() : type_; }
    // See FieldConverter::zone_open.
    bool zone_open() const { return builder_ && builder_->zone_open(); }

    bool is_given() const { return rule_ != TextRule::INFERRED; }
    // Whether a field that is no value of the given type fails the read (DTypeErrors::RAISE).
    bool refuses() const { return rule_ == TextRule::GIVEN_RAISE; }
    // Whether a widening dropped the cells converted, for the second conversion to make again.
    bool needs_reconversion() const { return reconvert_; }

    // A record too short to hold this column.
    void take_missing();

    // Takes the field at `position` of each record of the block from `row` on, in order (a
    // missing one as take_missing); returns the block's row count, or the row of a field that
    // is no value of the column's given type, where it stopped.
    std::size_t take_block(std::string_view text,
                           const Block& block,
                           std::size_t position,
                           std::string& scratch,
                           std::size_t row = 0);

    // The type a part of a parallel read may convert this column's cells at (see
    // docs/DESIGN.md, "The parallel read"), or nothing when the column has no cells converted
    // yet, waits for its second conversion, or has yet to settle its zone.
    std::optional<ReadType> part_type() const;
    // The cells of the field at `position` of the block's records into `into` (made anew or
    // emptied) at `type`, a part_type() of the column, up to the first that would widen it or
    // is no value of its given type; returns the rows converted. Reads nothing that take_block
    // changes, so it may run while other parts are taken. With `zone_open`, for a given
    // TIMESTAMP column whose zone is open, the part's first value settles the part's zone.
    std::size_t convert_part(ReadType type,
                             std::string_view text,
                             const Block& block,
                             std::size_t position,
                             std::optional<FieldConverter>& into,
                             std::string& scratch,
                             bool zone_open = false) const;
    // Room for `rows` cells of parts converted at the column's type, and `bytes` bytes of their
    // text, which write_converted then fills, part by part, as take_block would have taken
    // them (see ColumnBuilder::open_cells).
    ColumnBuilder::CellRoom open_converted(std::size_t rows, std::size_t bytes) {
        return builder_->open_cells(rows, bytes);
    }
    // Maps in the pages of the last room of open_converted (ColumnBuilder::map_room); on any
    // thread, while the room is written.
    void map_converted() const { builder_->map_room(); }
    // The first `rows` cells of a part converted at the column's type, from `at` on in a room
    // of open_converted. Parts of a room may be written at once, on different threads.
    void write_converted(ColumnBuilder::CellRoom at, const FieldConverter& part, std::size_t rows) {
        builder_->write_cells(at, part, rows);
    }
    // After a round's cells are all in: a column that keeps no cells (a typing pass) drops them,
    // as take_block does.
    void end_round() {
        if (!keeps_cells_) {
            drop_cells();
        }
    }

    // The second conversion, after the first pass: a column that needs it starts over at its
    // final type and is given the field of each of the `rows` kept records again (nullptr when
    // a record is too short); for any other column both calls do nothing.
    void start_reconversion(std::size_t rows);
    void reconvert(std::string_view text, const FieldSpan* field, std::string& scratch);

    // A column that never saw a value is a column of strings, all null.
    Column finish(const std::string& name, std::size_t rows) &&;

private:
    // See keep_no_cells.
    void drop_cells();
    // For a STRING column that keeps no cells: whether each of its cells of the block from `row`
    // on is valid UTF-8, without storing them.
    bool fields_are_utf8(std::string_view text,
                         const Block& block,
                         std::size_t position,
                         std::size_t row,
                         std::string& scratch) const;
    // Returns false, taking nothing, for a field that is no value of the column's given type.
    bool take(std::string_view text, const FieldSpan& field, std::string& scratch);
    // The field's text, or the empty text for a null marker: the text inference sees.
    std::string_view
    inferred_text(std::string_view text, const FieldSpan& field, std::string& scratch) const;
    // Whether a cell that is not plain (see FieldConverter::append_plain) leaves a column of
    // `type` with cells at that type.
    bool keeps_type(ReadType type,
                    std::string_view text,
                    const FieldSpan& field,
                    std::string& scratch) const;

    std::size_t row_capacity_;
    const NullMarkers* markers_;
    ReadType type_;
    TextRule rule_ = TextRule::INFERRED;
    ColumnDates dates_;
    std::size_t leading_nulls_ = 0;
    std::optional<FieldConverter> builder_;
    bool reconvert_ = false;
    bool settled_ = false;
    bool keeps_cells_ = true;
    bool non_utf8_ = false;
};

// The error for the field at `position` of record `row` of a block split from `text`, which is
// no value of `type`, the type dtypes gives the column `name`: "Cannot read " + the field + " as
// " + type + " in column " + name, field and name quoted, cut to 40 characters, bytes that are
// not UTF-8 as \xNN. Placed in `text` at the record.
CsvFormatError given_type_error(std::string_view text,
                                const Block& block,
                                std::size_t row,
                                std::size_t position,
                                DType type,
                                std::string_view name,
                                std::string& scratch);

// Of `count` columns, the one whose conversion of a block of `rows` records stopped first in file
// order (at row stopped(i) < rows, the earliest; then the lowest position(i)); nothing when none
// stopped.
template <typename Stopped, typename Position>
std::optional<std::size_t>
first_stopped(std::size_t count, std::size_t rows, Stopped stopped, Position position) {
    std::optional<std::size_t> first;
    for (std::size_t i = 0; i < count; ++i) {
        if (stopped(i) < rows
            && (!first
                || std::pair(stopped(i), position(i))
                       < std::pair(stopped(*first), position(*first)))) {
            first = i;
        }
    }
    return first;
}

} // namespace velto::csv::internal
