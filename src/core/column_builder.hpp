#pragma once

// ColumnBuilder: fills a column's buffers cell by cell, the one way the reader, the cleaning
// operations and the binding layer build a column of known type.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/column.hpp"

namespace velto {

// What reading one cell in place gave (see ColumnBuilder::append_read).
enum class CellRead : unsigned char { VALUE, NULL_CELL, STOP };

// Whether a builder's expected cell count is known or guessed. Room for a guess is reserved
// lazily (reserve_lazily) and mapped in as the cells come, so a guess too high costs no memory.
enum class Expected { exact, estimate };

class ColumnBuilder {
public:
    // `expected_cells` only sizes the first allocation; more cells may come.
    explicit ColumnBuilder(DType dtype,
                           std::size_t expected_cells = 0,
                           Expected expected = Expected::exact);

    DType dtype() const { return dtype_; }
    std::size_t size() const { return size_; }

    // A null cell, holding the type's placeholder (null_slot): empty text, 0, 0.0 or false.
    void append_null();
    // A cell of the builder's type, int64 for INT64 and TIMESTAMP, int32 for DATE; appending
    // another type's value throws std::bad_variant_access.
    void append(std::int64_t value) { append_valid(values<Buffer<std::int64_t>>(), value); }
    void append(std::int32_t value) { append_valid(values<Buffer<std::int32_t>>(), value); }
    void append(double value) { append_valid(values<Buffer<double>>(), value); }
    void append(bool value) { append_valid(values<Bitmap>(), value); }
    // Up to `count` number cells read straight into the column's storage: read(i, slot) reads
    // the i-th into `slot` and returns VALUE, NULL_CELL (a null; whatever it left in the slot is
    // overwritten) or STOP, which ends the run without that cell. Returns the cells appended.
    // The room is made once and the cells are counted at the end, so that the loop keeps no
    // builder state in memory.
    template <typename Number, typename Read>
    std::size_t append_read(std::size_t count, const Read& read) {
        auto& numbers = values<Buffer<Number>>();
        reserve_ahead(numbers, count, mapped_values_);
        const std::size_t used = numbers.size();
        numbers.resize(used + count);
        Number* const slots = numbers.data() + used;
        std::size_t i = 0;
        for (; i < count; ++i) {
            const CellRead cell = read(i, slots[i]);
            if (cell != CellRead::VALUE) [[unlikely]] {
                if (cell == CellRead::STOP) {
                    break;
                }
                slots[i] = null_slot<Number>(dtype_);
                mark_null_ahead(i);
            }
        }
        numbers.resize(used + i);
        count_valid(i);
        return i;
    }
    // `count` valid bool cells at once, their values the low bits of `flags`, the first lowest.
    void append_flags(std::uint64_t flags, std::size_t count) {
        values<Bitmap>().append_word(flags, count);
        count_valid(count);
    }
    void append(std::string_view text) {
        auto& strings = values<Strings>();
        make_room(strings, text.size());
        append_valid(strings, text);
    }

    // Readable bytes that append_strings needs after each cell's text.
    static constexpr std::size_t string_padding = 32;

    // `count` string cells at once, of `max_bytes` bytes together at most: cell(i) gives the text
    // of the i-th, and an empty text is a null. Each text must be followed in memory by at least
    // string_padding readable bytes: a short cell is copied in one step of that many bytes, not
    // by a call sized to it. Room for them all is made first, so that the copy loop checks no
    // capacity.
    template <typename Cell>
    void append_strings(std::size_t count, std::size_t max_bytes, const Cell& cell) {
        auto& strings = values<Strings>();
        // The last cell's fixed-size copy may write past the bytes the cells take.
        const std::size_t room = max_bytes + string_padding;
        make_room(strings, room);
        reserve_ahead(strings.bytes, room, mapped_bytes_);
        reserve_ahead(strings.offsets, count, mapped_values_);
        const std::size_t used = strings.bytes.size();
        strings.bytes.resize(used + room);
        char* const bytes = strings.bytes.data();
        auto end = static_cast<std::int64_t>(used);
        // Sized first and written through a pointer, and the valid cells counted a run at a
        // time: the loop then keeps no builder state in memory.
        const std::size_t offsets_used = strings.offsets.size();
        strings.offsets.resize(offsets_used + count);
        std::int64_t* const offsets = strings.offsets.data() + offsets_used;
        std::size_t valid_run = 0;
        for (std::size_t i = 0; i < count; ++i) {
            const std::string_view text = cell(i);
            if (text.empty()) {
                offsets[i] = end;
                count_valid(valid_run);
                valid_run = 0;
                mark_null();
                continue;
            }
            if (text.size() <= string_padding) {
                std::memcpy(bytes + end, text.data(), string_padding);
            } else {
                std::memcpy(bytes + end, text.data(), text.size());
            }
            end += static_cast<std::int64_t>(text.size());
            offsets[i] = end;
            ++valid_run;
        }
        count_valid(valid_run);
        strings.bytes.resize(static_cast<std::size_t>(end));
    }

    // `count` string cells written in place: write(i, out) writes the text of the i-th at `out`,
    // where `max_cell_bytes` bytes are free, and returns its end, or nullptr for a null. While
    // they are written the bytes are open up to their capacity, so that a cell only checks that
    // room for one more is left, and the size is set once at the end.
    template <typename Write>
    void write_strings(std::size_t count, std::size_t max_cell_bytes, const Write& write) {
        auto& strings = values<Strings>();
        reserve_ahead(strings.offsets, count, mapped_values_);
        std::size_t end = strings.bytes.size();
        for (std::size_t i = 0; i < count; ++i) {
            if (strings.bytes.size() - end < max_cell_bytes) {
                strings.bytes.resize(end);
                make_room(strings, max_cell_bytes);
                strings.bytes.resize(strings.bytes.capacity());
            }
            map_ahead(strings.bytes, end, max_cell_bytes, mapped_bytes_);
            char* const room = strings.bytes.data() + end;
            const char* const stop = write(i, room);
            if (stop == nullptr) {
                strings.offsets.push_back(static_cast<std::int64_t>(end));
                mark_null();
                continue;
            }
            end += static_cast<std::size_t>(stop - room);
            strings.offsets.push_back(static_cast<std::int64_t>(end));
            count_valid();
        }
        strings.bytes.resize(end);
    }

    // Where a room that open_cells made starts: its first cell, and for STRING its first byte.
    struct CellRoom {
        std::size_t cell = 0;
        std::size_t byte = 0;
    };
    // Room for `count` more cells, and for STRING `bytes` more bytes of text, which count as
    // cells at once and are then filled by write_cells, several ranges on several threads at
    // once. Until every cell is written, the room holds no value and nothing else may run.
    CellRoom open_cells(std::size_t count, std::size_t bytes);
    // Maps in the pages of the last room of open_cells, and a stretch past it, as far as they
    // are not mapped yet. Optional, and may run on any thread while the room's cells are
    // written: without it the writes fault the pages in one by one, which took as much system
    // time as the whole read's copying of the file.
    void map_room() const;
    // Writes the first `count` cells of `part`, a builder of the same type, as the cells from
    // `at.cell` on of a room of open_cells, their text from `at.byte` on. It changes nothing but
    // those cells' storage, and the validity and bool words a range may share with the ranges
    // beside it only through atomic operations: calls for ranges that do not overlap may run at
    // once, each on the thread that filled its `part`, whose cells then never cross to another.
    void write_cells(CellRoom at, const ColumnBuilder& part, std::size_t count);
    // The bytes of text of the first `count` cells (0 for a type other than STRING).
    std::size_t text_bytes(std::size_t count) const;
    // Takes out every cell and keeps the storage, for a builder filled again and again.
    void clear();

    // The values so far, for loops that write them in place.
    template <typename Values> Values& values() { return std::get<Values>(data_); }

    // Spare capacity that over-reserving left behind is given back. `zone` is the column's, for
    // a TIMESTAMP one.
    Column finish(std::string name, TimeZone zone = TimeZone::NAIVE) &&;

private:
    template <typename Values, typename T> void append_valid(Values& values, T value) {
        values.push_back(value);
        count_valid();
    }
    // Once a null has come, the validity is sized ahead with set bits, so that valid cells only
    // check that their bits are there.
    void count_valid(std::size_t count = 1) {
        if (has_nulls_ && size_ + count > validity_.size()) {
            grow_validity(size_ + count);
        }
        size_ += count;
    }
    // Room in the validity for at least `cells` cells.
    void grow_validity(std::size_t cells);
    void make_room(Strings& strings, std::size_t bytes) {
        if (strings.bytes.capacity() - strings.bytes.size() < bytes) {
            grow_bytes(strings, bytes);
        }
    }
    void grow_bytes(Strings& strings, std::size_t bytes);
    // Room in the validity for at least `cells` cells, made on the first null.
    void hold_nulls(std::size_t cells);
    void mark_null();
    // Marks the cell `ahead` cells past the last one counted as null, before it is counted.
    [[gnu::noinline]] void mark_null_ahead(std::size_t ahead);

    DType dtype_;
    ColumnData data_;
    // Where map_ahead stopped, in the numbers or offsets, and in the bytes of text.
    std::uintptr_t mapped_values_ = 0;
    std::uintptr_t mapped_bytes_ = 0;
    // The pages the last room of open_cells left for map_room: of its numbers or offsets, and
    // of its text.
    PageSpan room_values_;
    PageSpan room_bytes_;
    // Left empty until the first null; until then every cell is valid. From then on it holds
    // at least size_ bits, those past size_ set.
    Bitmap validity_;
    std::size_t expected_cells_;
    // The validity is written whole as it is sized, so it is sized ahead only for cells known to
    // come: sized for an estimate far too high, it wrote megabytes of bits no cell needed.
    std::size_t exact_cells_;
    bool has_nulls_ = false;
    std::size_t size_ = 0;
};

} // namespace velto
