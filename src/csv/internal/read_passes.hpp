#pragma once

// What a read in batches shares with a whole read (CsvReader::read): the sizes both read by, the
// header's names, and the typing pass, which runs a whole read's first pass over the file
// keeping the columns' types and none of their cells.

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "core/column.hpp"
#include "core/frame.hpp"
#include "csv/csv_config.hpp"
#include "csv/csv_reader.hpp"
#include "csv/internal/column_state.hpp"
#include "csv/internal/column_workers.hpp"
#include "csv/internal/field_types.hpp"
#include "csv/internal/header.hpp"
#include "csv/internal/record_stream.hpp"

namespace velto::csv::internal {

// How much of a file is read at a time: a read holds about this much of the file besides the
// frame it builds.
inline constexpr std::size_t read_window = std::size_t{1} << 22;
// Fields split before they are converted, per thread: enough for the conversion loops to run
// long (and for the threads to meet seldom), few enough for their positions to stay in cache.
inline constexpr std::size_t block_fields = std::size_t{1} << 14;
// Records per block, or part of a parallel read, at least, however many columns a record holds:
// enough for each column's conversion of the block, and its take, to outweigh what each costs
// besides.
inline constexpr std::size_t min_block_rows = 64;
inline std::size_t fields_per_block(std::size_t columns) {
    return std::max(block_fields, min_block_rows * columns);
}
// Records per part of a parallel read at least, up to max_part_fields fields. Besides the
// conversion, each column costs a part its write into the column, and the calling thread its
// room, whatever the part's rows: a file of 1000 columns in parts of 64 records spent a fifth
// of its read on the calling thread alone, making rooms.
inline constexpr std::size_t min_part_rows = 256;
inline constexpr std::size_t max_part_fields = std::size_t{1} << 18;
inline std::size_t fields_per_part(std::size_t columns) {
    return std::max(fields_per_block(columns), std::min(min_part_rows * columns, max_part_fields));
}
// The bytes of records a read goes through between two looks at whether it should stop.
inline constexpr std::size_t interrupt_check_bytes = std::size_t{1} << 22;

// The names of the header record the stream has just split. Throws as header_names, the error
// placed in the file.
std::vector<std::string>
read_header_names(const RecordStream& records, const std::vector<FieldSpan>& fields, bool trim);

// The names of the file's columns, from the stream's start: the header's or, without one, those
// that the first non-blank record's fields give; that record is left in `first`, which is
// otherwise left with no records. Throws as read_header_names, and what splitting throws.
std::vector<std::string>
read_column_names(RecordStream& records, const CsvConfig& config, Block& first);

// The columns of a read of one byte range of a file (csv/file_ranges.hpp), whose records need not
// follow the header: the file's names (read_column_names, from the file's start), and for a read
// rather than a typing pass the type of each entry of the selection's distinct columns, which no
// text of the range widens.
struct RangeColumns {
    std::vector<std::string> names;
    bool holds_header = false;   // the range starts the file: its first record is the header
    std::vector<ReadType> types; // empty for a typing pass
};

// The frame of the selected columns in result order, from one state per entry of
// selection.distinct, each holding `rows` cells.
Frame selected_frame(const std::vector<std::string>& names,
                     const Selection& selection,
                     std::vector<ColumnState> states,
                     std::size_t rows);

// The columns of a file and the types a read gives them.
struct FileTypes {
    std::vector<std::string> names; // every column of the file
    Selection selection;            // never with a name missing
    // Per entry of selection.distinct: the column's type, whether it is STRING with a cell
    // that is not valid UTF-8, and whether it is a given TIMESTAMP that saw no value to settle
    // its zone (ColumnState::zone_open).
    std::vector<ReadType> types;
    std::vector<bool> binary;
    std::vector<bool> open_zones;

    // The same per column of the frame, in its order.
    CsvSchema schema() const;
};

// The typing pass: every record of the stream from its start, with every option a read honours,
// split and typed on the workers as a read's first pass is, without keeping cells. Throws what
// CsvReader::read throws for the same file, "Column not found: " + name included. With `range`,
// the stream gives that range's records, and a column without values in it stays NULL_TYPE, for
// the types of all ranges to combine into the file's.
FileTypes type_columns(RecordStream& records,
                       const CsvConfig& config,
                       ColumnWorkers& workers,
                       const RangeColumns* range = nullptr);

// The frame of a range's records, which the stream gives, each column converted at its type in
// `range` as a read converts it. Throws as type_columns.
Frame read_range_records(RecordStream& records,
                         const CsvConfig& config,
                         ColumnWorkers& workers,
                         const RangeColumns& range);

} // namespace velto::csv::internal
