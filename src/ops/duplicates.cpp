// drop_duplicates. Rows are grouped by their typed cells in the subset columns: each row gets a
// hash of its cells, and rows with equal hashes are compared cell by cell, so no cell content
// can make two different rows look alike and no row key text is ever built.

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>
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

// Both halves of the 128-bit product, folded: every bit of either factor reaches every bit.
std::uint64_t fold_product(std::uint64_t a, std::uint64_t b) {
    const auto product = static_cast<unsigned __int128>(a) * b;
    return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
}

std::uint64_t load_word(const char* bytes) {
    std::uint64_t word;
    std::memcpy(&word, bytes, sizeof word);
    return word;
}

// The first `count` bytes of a word loaded from memory (the lowest on a little-endian machine),
// the rest clear; `count` may be anything, and counts from 8 on keep the whole word.
std::uint64_t low_bytes(std::uint64_t word, std::size_t count) {
    return count >= 8 ? word : word & ~(~std::uint64_t{0} << (8 * count));
}

constexpr std::uint64_t odd = 0x9e3779b97f4a7c15ULL;

// A text up to 16 bytes long as two words, its bytes and then zeros. When the 16 bytes from
// `bytes` may be read, whatever lies past the text, there is no branch on its length, which
// varies from cell to cell.
struct ShortText {
    std::uint64_t first;
    std::uint64_t second;

    ShortText(const char* bytes, std::size_t size, bool readable) {
        if (readable) [[likely]] {
            first = low_bytes(load_word(bytes), size);
            second = low_bytes(load_word(bytes + 8), size < 8 ? 0 : size - 8);
        } else {
            char padded[16] = {};
            if (size != 0) { // an empty column's bytes may be no memory at all
                std::memcpy(padded, bytes, size);
            }
            first = load_word(padded);
            second = load_word(padded + 8);
        }
    }
    bool operator==(const ShortText&) const = default;
};

// A hash for grouping only: rows with equal hashes are still compared in full, so it need only
// spread typical cells well. A text of up to 16 bytes costs one product, a longer one one for
// each 16 bytes. `readable` as for ShortText.
std::uint64_t hash_text(const char* bytes, std::size_t size, bool readable) {
    if (size <= 16) [[likely]] {
        const ShortText text(bytes, size, readable);
        return fold_product(text.first ^ 0xa0761d6478bd642fULL, text.second ^ (size * odd));
    }
    std::uint64_t h = size * odd;
    std::size_t at = 0;
    for (; size - at > 16; at += 16) {
        h = fold_product(load_word(bytes + at) ^ 0xa0761d6478bd642fULL,
                         load_word(bytes + at + 8) ^ h);
    }
    // The last 16 bytes, which may overlap the ones before.
    return fold_product(load_word(bytes + size - 16) ^ 0xe7037ed1a0b428dbULL,
                        load_word(bytes + size - 8) ^ h);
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

// A row that met an earlier one of equal hash, and the first row of that hash.
template <typename Row> struct Repeat {
    Row row;
    Row first;
};

// One subset column as the grouping reads it: its cells and validity in place. Each method
// picks the column's type once and then runs a loop over rows for that type alone, on raw
// pointers: writes through a pointer to 64-bit words might otherwise change, for all the
// compiler knows, the validity words or string offsets, and each row would load them anew.
class KeyColumn {
public:
    explicit KeyColumn(const Column& column)
        : data_(&column.data()), validity_(column.validity().words()) {}

    // Mixes each row's cell into its hash; the column that comes `first` sets it.
    void hash_into(Buffer<std::uint64_t>& hashes, bool first) const {
        // A NULL_TYPE column has no values: all of its cells are alike and add nothing.
        const bool has_values = visit_values(*data_, [&](const auto& values) {
            const Cells cells(values, validity_);
            std::uint64_t* const out = hashes.data();
            for (std::size_t begin = 0; begin < hashes.size(); begin += interrupt_check_rows) {
                check_interrupt();
                const std::size_t end = std::min(hashes.size(), begin + interrupt_check_rows);
                if (first) {
                    for (std::size_t row = begin; row < end; ++row) {
                        out[row] = cells.hash(row) * odd;
                    }
                } else {
                    for (std::size_t row = begin; row < end; ++row) {
                        out[row] = (out[row] ^ cells.hash(row)) * odd;
                    }
                }
            }
        });
        if (!has_values && first) {
            std::fill(hashes.begin(), hashes.end(), 0);
        }
    }

    // Whether the two rows of each repeat hold equal cells.
    template <typename Row> bool all_equal(std::span<const Repeat<Row>> repeats) const {
        bool same = true;
        visit_values(*data_, [&](const auto& values) {
            const Cells cells(values, validity_);
            for (std::size_t begin = 0; begin < repeats.size() && same;
                 begin += interrupt_check_rows) {
                check_interrupt();
                const std::size_t end = std::min(repeats.size(), begin + interrupt_check_rows);
                for (std::size_t i = begin; i < end; ++i) {
                    same &= cells.equal(repeats[i].row, repeats[i].first);
                }
            }
        });
        return same;
    }

    bool equal(std::size_t a, std::size_t b) const {
        bool same = true;
        visit_values(*data_,
                     [&](const auto& values) { same = Cells(values, validity_).equal(a, b); });
        return same;
    }

private:
    // The cells of one type, through raw pointers.
    template <typename Values> class Cells {
    public:
        Cells(const Values& values, const std::uint64_t* validity)
            : values_(values.data()), validity_(validity) {}

        std::uint64_t hash(std::size_t row) const {
            constexpr std::uint64_t null_hash = 0x5bd1e9955bd1e995ULL;
            return is_null(row) ? null_hash : mix(value_bits(values_[row]));
        }
        bool equal(std::size_t a, std::size_t b) const {
            const bool null_a = is_null(a);
            return null_a == is_null(b)
                   && (null_a || value_bits(values_[a]) == value_bits(values_[b]));
        }

    private:
        bool is_null(std::size_t row) const {
            return ((validity_[row >> 6] >> (row & 63)) & 1) == 0;
        }

        const typename Values::value_type* values_;
        const std::uint64_t* validity_;
    };

    const ColumnData* data_;
    const std::uint64_t* validity_;
};

// BOOL values are bits.
template <> class KeyColumn::Cells<Bitmap> {
public:
    Cells(const Bitmap& values, const std::uint64_t* validity)
        : values_(values.words()), validity_(validity) {}

    std::uint64_t hash(std::size_t row) const {
        constexpr std::uint64_t null_hash = 0x5bd1e9955bd1e995ULL;
        return is_null(row) ? null_hash : mix(bit(values_, row));
    }
    bool equal(std::size_t a, std::size_t b) const {
        return bit(validity_, a) == bit(validity_, b)
               && (is_null(a) || bit(values_, a) == bit(values_, b));
    }

private:
    static std::uint64_t bit(const std::uint64_t* words, std::size_t row) {
        return (words[row >> 6] >> (row & 63)) & 1;
    }
    bool is_null(std::size_t row) const { return bit(validity_, row) == 0; }

    const std::uint64_t* values_;
    const std::uint64_t* validity_;
};

// A null STRING cell is the empty text.
template <> class KeyColumn::Cells<Strings> {
public:
    Cells(const Strings& values, const std::uint64_t* validity)
        : offsets_(values.offsets.data()), bytes_(values.bytes.data()),
          byte_count_(values.bytes.size()), validity_(validity) {}

    std::uint64_t hash(std::size_t row) const {
        const Text text = at(row);
        return hash_text(bytes_ + text.begin, text.size, text.begin + 16 <= byte_count_);
    }
    bool equal(std::size_t a, std::size_t b) const {
        const Text one = at(a);
        const Text other = at(b);
        if (one.size != other.size) {
            return false;
        }
        if (one.size <= 16) [[likely]] {
            return short_text(one) == short_text(other);
        }
        return std::memcmp(bytes_ + one.begin, bytes_ + other.begin, one.size) == 0;
    }

private:
    struct Text {
        std::size_t begin;
        std::size_t size;
    };
    Text at(std::size_t row) const {
        const auto begin = static_cast<std::size_t>(offsets_[row]);
        const bool valid = ((validity_[row >> 6] >> (row & 63)) & 1) != 0;
        return {begin, valid ? static_cast<std::size_t>(offsets_[row + 1]) - begin : 0};
    }
    ShortText short_text(Text text) const {
        return ShortText(bytes_ + text.begin, text.size, text.begin + 16 <= byte_count_);
    }

    const std::int64_t* offsets_;
    const char* bytes_;
    std::size_t byte_count_;
    const std::uint64_t* validity_;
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

// The rows that survive, as a mask. Rows are visited in order, or from the last for "last", so
// that the row kept of each group is always the first one met; "none" then also drops each
// first row that met a second. `Row` holds a row number: 32 bits whenever the frame allows, so
// that a slot of the table takes 8 bytes and twice as many stay in cache.
//
// Rows are grouped by `same(a, b)`, asked only of rows with equal hashes. Where it is
// constantly true rows are grouped by their hashes alone, and each row that joined a group is
// listed in `repeats` beside the group's first row, for the caller to compare afterwards
// column by column.
template <typename Row, typename Same>
Bitmap surviving_rows(const Buffer<std::uint64_t>& hashes,
                      Keep rule,
                      const Same& same,
                      Buffer<Repeat<Row>>& repeats) {
    // Open addressing with linear probing. The table is indexed by the low bits of a row's hash
    // and a slot keeps the high half beside its group's first row, so that most rows of other
    // groups are passed over without a look at their hashes.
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
        const std::uint64_t hash = hashes[row];
        const std::uint32_t tag = tag_of(hash);
        std::size_t slot = static_cast<std::size_t>(hash) & (capacity - 1);
        while (slots[slot].first_row != empty
               && !(slots[slot].tag == tag && hashes[slots[slot].first_row] == hash
                    && same(slots[slot].first_row, row))) {
            slot = (slot + 1) & (capacity - 1);
        }
        return slot;
    };

    const std::size_t row_count = hashes.size();
    Bitmap kept(row_count, false);
    // Room for every row to be a repeat, mapped in only as far as they come.
    reserve_lazily(repeats, row_count);
    repeats.resize(row_count);
    Repeat<Row>* repeat = repeats.data();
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
        if (const Row first = slots[slot].first_row; first != empty) {
            if (rule == Keep::NONE) {
                kept.reset(first);
            }
            *repeat++ = Repeat<Row>{static_cast<Row>(row), first};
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
        kept.set(row);
    }
    repeats.resize(static_cast<std::size_t>(repeat - repeats.data()));
    return kept;
}

// Groups by hash, then compares each repeat with its group's first row column by column, in
// a loop per column for its type alone. Only when some pair differs, rows of equal hashes
// but other cells, are the rows grouped again comparing cells as they go.
template <typename Row>
Bitmap
distinct_rows(const std::vector<KeyColumn>& keys, const Buffer<std::uint64_t>& hashes, Keep rule) {
    Buffer<Repeat<Row>> repeats;
    Bitmap kept = surviving_rows<Row>(
        hashes, rule, [](std::size_t, std::size_t) { return true; }, repeats);
    const std::span<const Repeat<Row>> pairs(repeats.data(), repeats.size());
    if (std::all_of(
            keys.begin(), keys.end(), [&](const KeyColumn& key) { return key.all_equal(pairs); })) {
        return kept;
    }
    const auto rows_equal = [&keys](std::size_t a, std::size_t b) {
        return std::all_of(
            keys.begin(), keys.end(), [a, b](const KeyColumn& key) { return key.equal(a, b); });
    };
    return surviving_rows<Row>(hashes, rule, rows_equal, repeats);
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
    Buffer<std::uint64_t> hashes(row_count);
    for (const std::size_t c : cols) {
        const bool first = keys.empty();
        keys.emplace_back(frame.column(c)).hash_into(hashes, first);
    }
    if (keys.empty()) {
        // No column to tell rows apart: all are alike.
        std::fill(hashes.begin(), hashes.end(), 0);
    }
    for (auto& hash : hashes) {
        hash = mix(hash);
    }
    // The largest row number stays clear of the 32-bit empty marker.
    const Bitmap kept = row_count < std::numeric_limits<std::uint32_t>::max()
                            ? distinct_rows<std::uint32_t>(keys, hashes, rule)
                            : distinct_rows<std::size_t>(keys, hashes, rule);
    return detail::filter_rows(frame, kept);
}

} // namespace velto
