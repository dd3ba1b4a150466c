#pragma once

// ParallelRead: the records of a read in rounds on all its threads at once, each part of a round
// split, converted and written into the columns in place by one thread, so that no cell is
// converted on one core and copied on another. The steps of a round: see docs/DESIGN.md, "The
// parallel read".

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/column_builder.hpp"
#include "core/interrupt.hpp"
#include "csv/internal/column_state.hpp"
#include "csv/internal/column_workers.hpp"
#include "csv/internal/record_reader.hpp"
#include "csv/internal/record_stream.hpp"

namespace velto::csv::internal {

// What the rounds need of the columns being read, once they are selected.
struct RoundColumns {
    std::span<ColumnState> states;
    std::span<const std::size_t> positions; // the field of a record each state takes
    RecordLimits limits;                    // the split's, besides where a part ends
    // The error for the first field, in file order, at which a column given its type stopped in
    // a block split from `text`: at row stopped[i] for column i, or none there where that is
    // the block's row count. Nothing where none did. Called on any thread.
    std::function<std::optional<CsvFormatError>(
        std::string_view text, const Block& block, std::span<const std::size_t> stopped)>
        type_error;
};

// One thread's share of a round. Aligned to a cache line: the parts lie side by side, and each
// thread writes its own at every field.
struct alignas(64) RoundPart {
    Block block;
    std::optional<RecordReader> reader; // where the split started and ended, and its LFs
    std::size_t begin = 0;              // where its first record starts
    std::uint64_t kept = 0;
    // The CsvFormatError, placed in the file, at the first record of the part that fails: the
    // one that ended its split, or an earlier one holding a field that is no value of its
    // column's given type.
    std::exception_ptr error;
    // Per column: its cells of the part converted at the round's type, kept from round to round
    // for their storage; the rows they cover; and where in the column they go.
    std::vector<std::optional<FieldConverter>> converted;
    std::vector<std::size_t> converted_rows;
    // The bytes of text of those rows, noted by the thread that converted them: settle reads
    // these for every column, and from the converters themselves each cost a cache miss.
    std::vector<std::size_t> converted_bytes;
    std::vector<ColumnBuilder::CellRoom> rooms;
    std::vector<std::size_t> stopped; // for RoundColumns::type_error
    std::string scratch;
};

// The bytes read from `start` on, `step` bytes a part. A part's fields point into `text`, which
// holds while the stream holds its generation (RecordStream::holds_text).
struct Round {
    std::vector<RoundPart> parts;
    std::string_view text;
    std::uint64_t generation = 0;
    std::size_t start = 0;
    std::size_t step = 0;
    // Per column, the type its cells of the parts are converted at; none: the column takes its
    // cells of the round on the calling thread (take_rest).
    std::vector<std::optional<ReadType>> types;
    // Per column: whether it is a given TIMESTAMP whose zone was open when the round began. Its
    // cells are then taken on the calling thread, and the parts only look for a value of the
    // other zone than the values before it.
    std::vector<bool> open_zones;
    // Whether a column's take reads whether each part's bytes are valid UTF-8, which the thread
    // that splits the part then checks (see ColumnState::reads_utf8).
    bool reads_utf8 = false;
    // The parts that follow one another from the first, up to one that stopped short of the
    // next one's start; the rest are split again in the next round.
    std::size_t settled = 0;
    // Per column with a type: the parts whose cells are written in place whole, and the rows of
    // the part after them that are, up to the first cell that would widen the column.
    std::vector<std::size_t> whole_parts;
    std::vector<std::size_t> first_rows;
};

class ParallelRead {
public:
    // As many parts a round as `workers` has threads, of about `part_fields` fields each;
    // `records` is past the header, and past the first record kept where it names the columns.
    // A stop is looked for each time another `check_every` bytes have been read through.
    ParallelRead(RecordStream& records,
                 ColumnWorkers& workers,
                 RoundColumns columns,
                 std::size_t part_fields,
                 std::size_t check_every);

    // The records from the stream's position to the end of the file, into the columns; returns
    // the records kept. Throws the first CsvFormatError of the file, placed in it.
    std::uint64_t read_to_end();

    // The steps of a round, in their order. plan sets the round up from where the stream is,
    // sharing out the rest of the bytes read evenly when it is less than a full round, with the
    // types the columns have now.
    void plan(Round& round) const;
    // Splits a part's records, from the first whole one in it, and converts each column's cells
    // of it at the round's type. Runs on any thread: it changes only the part.
    void split_part(Round& round, std::size_t part) const;
    // On the calling thread, when no other is at work: moves the stream past the parts that
    // follow one another (rethrowing the first part's error), takes the types of columns that
    // widened since the round was planned away, and makes each column room for its cells that
    // the parts converted. Returns whether the round went through the bytes read, or found no
    // record ending within them.
    bool settle(Round& round);
    // Writes a part's cells into every column's room; on the thread that split it.
    void write_part(Round& round, std::size_t part);
    // On the calling thread, once the parts are written: each column takes the cells of the
    // round that no part wrote for it. Throws std::logic_error "The text of a round was released
    // before its columns took it" should the stream have let go of the round's text.
    void take_rest(Round& round);

    std::uint64_t kept() const { return kept_; }

private:
    // For each column whose zone was open (Round::open_zones): the first part whose values are
    // of the other zone than those before it fails at its first value, unless it fails earlier.
    void check_zones(Round& round);

    RecordStream& records_;
    ColumnWorkers& workers_;
    RoundColumns columns_;
    std::size_t part_fields_;
    // Bytes per part, for about part_fields_ fields in each: set from the fields of each round.
    std::size_t part_bytes_;
    std::string scratch_;
    std::uint64_t kept_ = 0;
    InterruptCountdown countdown_;
};

} // namespace velto::csv::internal
