// drop_duplicates. Rows are grouped by their typed cells in the subset columns: each row gets a
// hash of its cells, and rows with equal hashes are compared cell by cell, so no cell content
// can make two different rows look alike and no row key text is ever built.

#include "ops/cleaning.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <stdexcept>
#include <string_view>
#include <variant>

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

// Cells compare by these keys. A null in a STRING column is the empty string; elsewhere a null
// equals only a null. Doubles compare by their bits, so 0.0 and -0.0 differ, except that every
// NaN takes one pattern and all NaNs group together.
std::string_view cell_key(const std::vector<std::string>& values,
                          const std::vector<bool>& nulls,
                          std::size_t row) {
    return nulls[row] ? std::string_view{} : std::string_view(values[row]);
}
std::uint64_t value_bits(std::int64_t n) { return static_cast<std::uint64_t>(n); }
std::uint64_t value_bits(double x) {
    return std::isnan(x) ? 0x7ff8000000000000ULL : std::bit_cast<std::uint64_t>(x);
}
std::uint64_t value_bits(bool b) { return b ? 1 : 0; }

template <typename Values>
std::uint64_t cell_hash(const Values& values, const std::vector<bool>& nulls, std::size_t row) {
    if constexpr (std::is_same_v<Values, std::monostate>) {
        return 0;
    } else if constexpr (std::is_same_v<Values, std::vector<std::string>>) {
        return std::hash<std::string_view>{}(cell_key(values, nulls, row));
    } else {
        constexpr std::uint64_t null_hash = 0x5bd1e9955bd1e995ULL;
        return nulls[row] ? null_hash : mix(value_bits(values[row]));
    }
}

template <typename Values>
bool cells_equal(const Values& values,
                 const std::vector<bool>& nulls,
                 std::size_t a,
                 std::size_t b) {
    if constexpr (std::is_same_v<Values, std::monostate>) {
        return true;
    } else if constexpr (std::is_same_v<Values, std::vector<std::string>>) {
        return cell_key(values, nulls, a) == cell_key(values, nulls, b);
    } else {
        return nulls[a] == nulls[b] && (nulls[a] || value_bits(values[a]) == value_bits(values[b]));
    }
}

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

class RowGroups {
public:
    RowGroups(const Frame& frame, const std::vector<std::size_t>& cols, std::size_t row_count);
    // The group of each row, numbered in order of first appearance.
    const std::vector<std::size_t>& group_of() const { return group_of_; }
    std::size_t group_count() const { return group_count_; }

private:
    bool rows_equal(std::size_t a, std::size_t b) const;

    std::vector<const Column*> columns_;
    std::vector<std::size_t> group_of_;
    std::size_t group_count_ = 0;
};

RowGroups::RowGroups(const Frame& frame,
                     const std::vector<std::size_t>& cols,
                     std::size_t row_count)
    : group_of_(row_count) {
    std::vector<std::uint64_t> hashes(row_count, 0);
    for (const std::size_t c : cols) {
        const Column& column = frame.column(c);
        columns_.push_back(&column);
        std::visit(
            [&](const auto& values) {
                for (std::size_t row = 0; row < row_count; ++row) {
                    hashes[row] = (hashes[row] ^ cell_hash(values, column.null_mask(), row))
                                  * 0x9e3779b97f4a7c15ULL;
                }
            },
            column.data());
    }

    // Open addressing with linear probing; a slot holds a row hash and its group's first row.
    struct Slot {
        std::uint64_t hash;
        std::size_t first_row;
    };
    constexpr std::size_t empty = static_cast<std::size_t>(-1);
    const std::size_t capacity = std::bit_ceil(row_count + row_count / 2 + 16);
    std::vector<Slot> slots(capacity, Slot{0, empty});
    for (std::size_t row = 0; row < row_count; ++row) {
        const std::uint64_t hash = mix(hashes[row]);
        std::size_t slot = static_cast<std::size_t>(hash) & (capacity - 1);
        while (slots[slot].first_row != empty
               && !(slots[slot].hash == hash && rows_equal(slots[slot].first_row, row))) {
            slot = (slot + 1) & (capacity - 1);
        }
        if (slots[slot].first_row == empty) {
            slots[slot] = Slot{hash, row};
            group_of_[row] = group_count_++;
        } else {
            group_of_[row] = group_of_[slots[slot].first_row];
        }
    }
}

bool RowGroups::rows_equal(std::size_t a, std::size_t b) const {
    return std::all_of(columns_.begin(), columns_.end(), [a, b](const Column* column) {
        return std::visit(
            [&](const auto& values) { return cells_equal(values, column->null_mask(), a, b); },
            column->data());
    });
}

} // namespace

Frame drop_duplicates(const Frame& frame, const Subset& subset, const std::string& keep) {
    const auto cols = detail::resolve_subset(frame, subset);
    const Keep rule = parse_keep(keep);
    const std::size_t row_count = frame.num_rows();
    check_cells(frame, cols, row_count);

    const RowGroups groups(frame, cols, row_count);
    const auto& group_of = groups.group_of();
    // For each group, the row that stands for it: its first or last row, or, for "none", its
    // only row, with `empty` marking groups of two or more.
    constexpr std::size_t empty = static_cast<std::size_t>(-1);
    std::vector<std::size_t> chosen(groups.group_count(), empty);
    std::vector<char> seen(groups.group_count(), 0);
    for (std::size_t row = 0; row < row_count; ++row) {
        const std::size_t group = group_of[row];
        if (rule == Keep::LAST || seen[group] == 0) {
            chosen[group] = row;
        } else if (rule == Keep::NONE) {
            chosen[group] = empty;
        }
        seen[group] = 1;
    }
    std::vector<std::size_t> kept;
    kept.reserve(groups.group_count());
    for (std::size_t row = 0; row < row_count; ++row) {
        if (chosen[group_of[row]] == row) {
            kept.push_back(row);
        }
    }
    return detail::take_rows(frame, kept);
}

} // namespace velto
