// drop_duplicates. Rows are grouped by their typed cells in the subset columns: each row gets a
// hash of its cells, and rows with equal hashes are compared cell by cell, so no cell content
// can make two different rows look alike and no row key text is ever built.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <variant>

#include "core/interrupt.hpp"
#include "ops/internal.hpp"

namespace velto {

namespace {

enum class Keep { FIRST, LAST, NONE };

Keep parse_keep(const std::string& keep) {
    if (keep == "first") {
        return Keep::FIRST;
    }
    if (keep == "last") {
        return Keep::LAST;
    }
    if (keep == "none") {
        return Keep::NONE;
    }
    throw std::invalid_argument("keep must be 'first', 'last', or 'none'");
}

std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb53fe1a85ec3ULL;
    h ^= h >> 33;
    return h;
}

template <typename Word> std::uint64_t load(const char* bytes) {
    Word word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// A hash for grouping only: rows with equal hashes are still compared in full, so it need only
// spread typical cells well, and it reads short strings in a few loads rather than byte by byte.
std::uint64_t hash_text(std::string_view text) {
    const char* bytes = text.data();
    std::size_t left = text.size();
    constexpr std::uint64_t odd = 0x9e3779b97f4a7c15ULL;
    std::uint64_t h = left * odd;
    for (; left > 8; left -= 8, bytes += 8) {
        h = (h ^ load<std::uint64_t>(bytes)) * odd;
        h ^= h >> 29;
    }
    // The last one to eight bytes, read as two overlapping halves, or as first, middle and last.
    std::uint64_t tail = 0;
    if (left >= 4) {
        tail = (load<std::uint32_t>(bytes) << 32) | load<std::uint32_t>(bytes + left - 4);
    } else if (left > 0) {
        const auto byte = [bytes](std::size_t i) {
            return std::uint64_t{static_cast<unsigned char>(bytes[i])};
        };
        tail = (byte(0) << 16) | (byte(left / 2) << 8) | byte(left - 1);
    }
    return (h ^ tail) * odd;
}

// Cells compare by these keys. A null in a STRING column is the empty string; elsewhere a null
// equals only a null. Doubles compare by their bits, so 0.0 and -0.0 differ, except that every
// NaN takes one pattern and all NaNs group together.
std::uint64_t value_bits(std::int64_t n) {
    return static_cast<std::uint64_t>(n);
}
std::uint64_t value_bits(std::int32_t days) {
    return static_cast<std::uint32_t>(days);
}
std::uint64_t value_bits(double x) {
    return std::isnan(x) ? 0x7ff8000000000000ULL : std::bit_cast<std::uint64_t>(x);
}
std::uint64_t value_bits(bool b) {
    return b ? 1 : 0;
}

// One subset column as the grouping reads it: its cells and validity in place.
class KeyColumn {
public:
    explicit KeyColumn(const Column& column)
        : data_(&column.data()), validity_(&column.validity()) {}

    // Mixes each row's cell into its hash.
    void hash_into(Buffer<std::uint64_t>& hashes) const {
        // A NULL_TYPE column has no values: all of its cells are alike and add nothing.
        visit_values(*data_, [&](const auto& values) {
            for (std::size_t row = 0; row < hashes.size(); ++row) {
                check_interrupt_at(row);
                hashes[row] = (hashes[row] ^ cell_hash(values, row)) * 0x9e3779b97f4a7c15ULL;
            }
        });
    }

    bool equal(std::size_t a, std::size_t b) const {
        bool same = true;
        visit_values(*data_, [&](const auto& values) { same = cells_equal(values, a, b); });
        return same;
    }

private:
    bool is_null(std::size_t row) const { return !(*validity_)[row]; }

    std::string_view text(const Strings& values, std::size_t row) const {
        return is_null(row) ? std::string_view{} : values[row];
    }

    template <typename Values>
    std::uint64_t cell_hash(const Values& values, std::size_t row) const {
        if constexpr (std::is_same_v<Values, Strings>) {
            return hash_text(text(values, row));
        } else {
            constexpr std::uint64_t null_hash = 0x5bd1e9955bd1e995ULL;
            return is_null(row) ? null_hash : mix(value_bits(values[row]));
        }
    }

    template <typename Values>
    bool cells_equal(const Values& values, std::size_t a, std::size_t b) const {
        if constexpr (std::is_same_v<Values, Strings>) {
            return text(values, a) == text(values, b);
        } else {
            const bool null_a = is_null(a);
            return null_a == is_null(b)
                   && (null_a || value_bits(values[a]) == value_bits(values[b]));
        }
    }

    const ColumnData* data_;
    const Bitmap* validity_;
};

// Reports the first bad cell a row-by-row read of the subset columns would meet. At row 0 every
// column is read, so a column whose dtype and storage disagree, or an empty one, fails there;
// after that only a short column can fail, the shortest first.
void check_cells(const Frame& frame, const std::vector<std::size_t>& cols, std::size_t row_count) {
    if (row_count == 0) {
        return;
    }
    const Column* shortest = nullptr;
    for (const std::size_t c : cols) {
        const Column& column = frame.column(c);
        column.at(0);
        const bool ends_early = column.size() < row_count;
        if (ends_early && (shortest == nullptr || column.size() < shortest->size())) {
            shortest = &column;
        }
    }
    if (shortest != nullptr) {
        shortest->at(shortest->size());
    }
}

// The rows that survive, ascending. Rows are visited in order, or from the last for "last", so
// that the row kept of each group is always the first one met; "none" then also drops each
// first row that met a second. `Row` holds a row number: 32 bits whenever the frame allows, so
// that a slot of the table takes 8 bytes and twice as many stay in cache.
template <typename Row>
Buffer<std::size_t>
surviving_rows(const std::vector<KeyColumn>& keys, const Buffer<std::uint64_t>& hashes, Keep rule) {
    const auto rows_equal = [&keys](std::size_t a, std::size_t b) {
        return std::all_of(
            keys.begin(), keys.end(), [a, b](const KeyColumn& key) { return key.equal(a, b); });
    };
    // Open addressing with linear probing. The table is indexed by the low bits of a row's hash
    // and a slot keeps the high half beside its group's first row, so that most rows of other
    // groups are passed over without being compared.
    struct Slot {
        std::uint32_t tag;
        Row first_row;
    };
    constexpr Row empty = static_cast<Row>(-1);
    const auto tag_of = [](std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); };
    // The table starts small and grows fourfold at half full, so that few groups stay in cache.
    std::size_t capacity = 1024;
    Buffer<Slot> slots(capacity, Slot{0, empty});
    const auto find_slot = [&](std::size_t row) {
        const std::uint32_t tag = tag_of(hashes[row]);
        std::size_t slot = static_cast<std::size_t>(hashes[row]) & (capacity - 1);
        while (slots[slot].first_row != empty
               && !(slots[slot].tag == tag && rows_equal(slots[slot].first_row, row))) {
            slot = (slot + 1) & (capacity - 1);
        }
        return slot;
    };

    const std::size_t row_count = hashes.size();
    Buffer<std::size_t> kept;
    reserve_lazily(kept, row_count);
    Buffer<char> met_again(rule == Keep::NONE ? row_count : 0, 0);
    std::size_t group_count = 0;
    // A large table is read at random: the slot of a row a little ahead is fetched early.
    constexpr std::size_t lookahead = 16;
    for (std::size_t step = 0; step < row_count; ++step) {
        check_interrupt_at(step);
        const bool backwards = rule == Keep::LAST;
        const std::size_t row = backwards ? row_count - 1 - step : step;
        if (step + lookahead < row_count) {
            const std::size_t ahead = backwards ? row - lookahead : row + lookahead;
            __builtin_prefetch(&slots[static_cast<std::size_t>(hashes[ahead]) & (capacity - 1)]);
        }
        std::size_t slot = find_slot(row);
        if (slots[slot].first_row != empty) {
            if (rule == Keep::NONE) {
                met_again[slots[slot].first_row] = 1;
            }
            continue;
        }
        if (2 * (group_count + 1) > capacity) {
            // Every stored group differs from every other, so regrowing needs no comparisons.
            Buffer<Slot> old(4 * capacity, Slot{0, empty});
            old.swap(slots);
            capacity *= 4;
            for (const Slot& moved : old) {
                if (moved.first_row != empty) {
                    const std::uint64_t hash = hashes[moved.first_row];
                    std::size_t to = static_cast<std::size_t>(hash) & (capacity - 1);
                    while (slots[to].first_row != empty) {
                        to = (to + 1) & (capacity - 1);
                    }
                    slots[to] = moved;
                }
            }
            slot = find_slot(row);
        }
        slots[slot] = Slot{tag_of(hashes[row]), static_cast<Row>(row)};
        ++group_count;
        kept.push_back(row);
    }
    if (rule == Keep::LAST) {
        std::reverse(kept.begin(), kept.end());
    }
    if (rule == Keep::NONE) {
        std::erase_if(kept, [&met_again](std::size_t row) { return met_again[row] != 0; });
    }
    return kept;
}

} // namespace

Frame drop_duplicates(const Frame& frame, const Subset& subset, const std::string& keep) {
    const auto cols = detail::resolve_subset(frame, subset);
    const Keep rule = parse_keep(keep);
    const std::size_t row_count = frame.num_rows();
    check_cells(frame, cols, row_count);

    // Each row's hash mixes those of its cells; rows of one group have equal hashes.
    std::vector<KeyColumn> keys;
    keys.reserve(cols.size());
    // Row-sized scratch in column buffers, so that their memory is reused from call to call.
    Buffer<std::uint64_t> hashes(row_count, 0);
    for (const std::size_t c : cols) {
        keys.emplace_back(frame.column(c)).hash_into(hashes);
    }
    for (auto& hash : hashes) {
        hash = mix(hash);
    }
    // The largest row number stays clear of the 32-bit empty marker.
    const Buffer<std::size_t> kept = row_count < std::numeric_limits<std::uint32_t>::max()
                                         ? surviving_rows<std::uint32_t>(keys, hashes, rule)
                                         : surviving_rows<std::size_t>(keys, hashes, rule);
    Bitmap keep_rows(row_count, false);
    for (const std::size_t row : kept) {
        keep_rows.set(row);
    }
    return detail::filter_rows(frame, keep_rows);
}

} // namespace velto
