#include "csv/internal/parallel_read.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <stdexcept>
#include <utility>

namespace velto::csv::internal {

namespace {

// The bytes a part of the first round takes: a few records, so that a short file too goes
// through rounds that convert while the next is split; the next ones are sized from its fields.
constexpr std::size_t first_part_bytes = std::size_t{1} << 8;
// The bytes a part takes at least after a round that found no fields (blank lines alone): a
// round per few hundred blank lines had the threads meet more often than they worked.
constexpr std::size_t blank_part_bytes = std::size_t{1} << 20;

} // namespace

ParallelRead::ParallelRead(RecordStream& records,
                           ColumnWorkers& workers,
                           RoundColumns columns,
                           std::size_t part_fields,
                           std::size_t check_every)
    : records_(records), workers_(workers), columns_(std::move(columns)), part_fields_(part_fields),
      part_bytes_(first_part_bytes), countdown_(check_every) {}

void ParallelRead::plan(Round& round) const {
    const std::size_t parts = workers_.size();
    const std::size_t columns = columns_.states.size();
    round.parts.resize(parts);
    round.text = records_.text();
    round.generation = records_.text_generation();
    round.start = records_.position();
    round.step = std::min(part_bytes_, (round.text.size() - round.start + parts - 1) / parts);
    round.types.resize(columns);
    round.open_zones.resize(columns);
    for (std::size_t i = 0; i < columns; ++i) {
        round.types[i] = columns_.states[i].part_type();
        // A string column of the typing pass stores no cells, and its take only checks them.
        if (!columns_.states[i].keeps_cells() && round.types[i]
            && round.types[i]->dtype == DType::STRING) {
            round.types[i].reset();
        }
        round.open_zones[i] = columns_.states[i].zone_open() && columns_.states[i].refuses();
    }
    round.reads_utf8 = std::any_of(columns_.states.begin(),
                                   columns_.states.end(),
                                   [](const ColumnState& state) { return state.reads_utf8(); });
    round.settled = 0;
}

void ParallelRead::split_part(Round& round, std::size_t part) const {
    RoundPart& split = round.parts[part];
    const std::size_t from = round.start + part * round.step;
    split.block.clear();
    split.kept = 0;
    split.error = nullptr;
    split.begin = record_start_at_or_after(round.text, round.start, from);
    RecordReader& reader = split.reader.emplace(records_.reader_at(split.begin));
    try {
        // A record that runs past the bytes read ends the round at its start.
        RecordLimits limits = columns_.limits;
        limits.start_before = from + round.step;
        split.kept = reader.append_records(split.block, limits);
    } catch (const CsvFormatError& error) {
        split.error = std::make_exception_ptr(records_.in_file(error));
    }
    if (round.reads_utf8) {
        split.block.check_utf8(round.text);
    }
    // The records split before a failure are converted too: a field among them that is no
    // value of its column's given type comes first in the file, and is the error to raise.
    const std::size_t columns = columns_.states.size();
    const std::size_t rows = split.block.rows();
    split.converted.resize(columns);
    split.converted_rows.assign(columns, 0);
    split.converted_bytes.assign(columns, 0);
    split.stopped.assign(columns, rows);
    for (std::size_t i = 0; i < columns; ++i) {
        const ColumnState& state = columns_.states[i];
        if (round.open_zones[i]) {
            split.stopped[i] = state.convert_part(DType::TIMESTAMP,
                                                  round.text,
                                                  split.block,
                                                  columns_.positions[i],
                                                  split.converted[i],
                                                  split.scratch,
                                                  true);
            continue;
        }
        if (!round.types[i]) {
            continue;
        }
        split.converted_rows[i] = state.convert_part(*round.types[i],
                                                     round.text,
                                                     split.block,
                                                     columns_.positions[i],
                                                     split.converted[i],
                                                     split.scratch);
        split.converted_bytes[i] = split.converted[i]->text_bytes(split.converted_rows[i]);
        // A column given its type never widens: one that stopped short stopped at such a field.
        if (state.is_given()) {
            split.stopped[i] = split.converted_rows[i];
        }
    }
    if (const auto error = columns_.type_error(round.text, split.block, split.stopped)) {
        split.error = std::make_exception_ptr(records_.in_file(*error));
    }
}

void ParallelRead::check_zones(Round& round) {
    for (std::size_t i = 0; i < columns_.states.size(); ++i) {
        if (!round.open_zones[i]) {
            continue;
        }
        // The round before may have settled the zone since this one began.
        const ColumnState& state = columns_.states[i];
        std::optional<TimeZone> zone;
        if (!state.zone_open()) {
            zone = state.read_type().zone;
        }
        for (RoundPart& part : round.parts) {
            const FieldConverter& converted = *part.converted[i];
            if (converted.zone_open()) {
                continue;
            }
            const TimeZone part_zone = converted.read_type().zone;
            if (!zone) {
                zone = part_zone;
            } else if (*zone != part_zone) {
                part.stopped[i] = std::min(part.stopped[i], converted.zone_row());
                if (const auto error = columns_.type_error(round.text, part.block, part.stopped)) {
                    part.error = std::make_exception_ptr(records_.in_file(*error));
                }
                break;
            }
        }
    }
}

bool ParallelRead::settle(Round& round) {
    check_zones(round);
    std::size_t fields = 0;
    for (const RoundPart& part : round.parts) {
        if (part.error) {
            std::rethrow_exception(part.error);
        }
        if (part.begin != records_.position()) {
            break;
        }
        records_.catch_up(*part.reader);
        kept_ += part.kept;
        fields += part.block.size();
        ++round.settled;
    }
    const std::size_t moved = records_.position() - round.start;
    countdown_.count(moved);
    if (fields != 0) {
        part_bytes_ = std::max<std::size_t>(1, moved * part_fields_ / fields);
    } else if (moved != 0) {
        part_bytes_ = std::max(part_bytes_, blank_part_bytes);
    }
    // Each column's room, its cells of the parts in order up to the first that would widen it.
    const std::size_t columns = columns_.states.size();
    round.whole_parts.assign(columns, 0);
    round.first_rows.assign(columns, 0);
    for (std::size_t p = 0; p < round.settled; ++p) {
        round.parts[p].rooms.resize(columns);
    }
    for (std::size_t i = 0; i < columns; ++i) {
        ColumnState& state = columns_.states[i];
        // A column that the round before widened converts its cells of this one again.
        if (round.types[i] != state.part_type()) {
            round.types[i].reset();
            continue;
        }
        if (!round.types[i]) {
            continue;
        }
        std::size_t rows = 0;
        std::size_t bytes = 0;
        std::size_t& whole = round.whole_parts[i];
        for (; whole < round.settled; ++whole) {
            const RoundPart& part = round.parts[whole];
            const std::size_t converted = part.converted_rows[i];
            rows += converted;
            bytes += part.converted_bytes[i];
            if (converted != part.block.rows()) {
                round.first_rows[i] = converted;
                break;
            }
        }
        // The typing pass follows the types alone: no cell a part converted is written.
        if (!state.keeps_cells()) {
            continue;
        }
        ColumnBuilder::CellRoom at = state.open_converted(rows, bytes);
        for (std::size_t p = 0; p <= whole && p < round.settled; ++p) {
            RoundPart& part = round.parts[p];
            part.rooms[i] = at;
            at.cell += part.converted_rows[i];
            at.byte += part.converted_bytes[i];
        }
    }
    return round.start + round.parts.size() * round.step >= records_.text().size()
           || records_.position() == round.start;
}

void ParallelRead::write_part(Round& round, std::size_t part) {
    if (part >= round.settled) {
        return;
    }
    RoundPart& done = round.parts[part];
    for (std::size_t i = 0; i < columns_.states.size(); ++i) {
        if (!round.types[i] || !columns_.states[i].keeps_cells()) {
            continue;
        }
        // The columns' new pages are mapped in by the parts in turn, a column each.
        if (i % round.settled == part) {
            columns_.states[i].map_converted();
        }
        if (part > round.whole_parts[i]) {
            continue;
        }
        const std::size_t rows =
            part < round.whole_parts[i] ? done.block.rows() : round.first_rows[i];
        if (rows != 0) {
            columns_.states[i].write_converted(done.rooms[i], *done.converted[i], rows);
        }
    }
}

void ParallelRead::take_rest(Round& round) {
    if (!records_.holds_text(round.generation)) {
        throw std::logic_error("The text of a round was released before its columns took it");
    }
    for (std::size_t i = 0; i < columns_.states.size(); ++i) {
        std::size_t part = round.types[i] ? round.whole_parts[i] : 0;
        std::size_t row = round.types[i] ? round.first_rows[i] : 0;
        for (; part < round.settled; ++part, row = 0) {
            columns_.states[i].take_block(
                round.text, round.parts[part].block, columns_.positions[i], scratch_, row);
        }
        columns_.states[i].end_round();
    }
}

std::uint64_t ParallelRead::read_to_end() {
    std::array<Round, 2> rounds;
    Round* current = &rounds[0];
    Round* next = &rounds[1];
    // A round split on its own: the first of the bytes read.
    const auto split_alone = [&] {
        plan(*current);
        workers_.run_on_each([&](std::size_t part, std::size_t) { split_part(*current, part); });
        return settle(*current);
    };
    // The next bytes of the file are read meanwhile, as much as a round takes, so that reading
    // on at the end of the bytes read costs next to nothing; but not while the round being
    // written is in the bytes that reading on left where the read lands (see
    // read_on_keeping_text).
    bool may_read_ahead = true;
    bool through = split_alone();
    while (true) {
        if (!through) {
            // Each thread writes its part of this round, then splits its part of the next.
            plan(*next);
            // The first thread through reads ahead while the others still split: given to the
            // last one, the read came on top of its part, and the others waited for it.
            std::atomic<bool> read_taken{!may_read_ahead};
            workers_.run_on_each([&](std::size_t part, std::size_t) {
                write_part(*current, part);
                split_part(*next, part);
                if (!read_taken.exchange(true, std::memory_order_relaxed)) {
                    records_.read_ahead(next->parts.size() * next->step);
                }
            });
            may_read_ahead = true;
            take_rest(*current);
            through = settle(*next);
            std::swap(current, next);
            continue;
        }
        // The bytes read must stay until the round's columns are done. Where the next ones were
        // read ahead, they do, and the next round is split from those as this one is written;
        // otherwise the round is written first, and all wait for the read.
        if (records_.read_on_keeping_text()) {
            may_read_ahead = false;
            through = false;
            continue;
        }
        workers_.run_on_each([&](std::size_t part, std::size_t) { write_part(*current, part); });
        take_rest(*current);
        if (!records_.read_on()) {
            return kept_;
        }
        through = split_alone();
    }
}

} // namespace velto::csv::internal
