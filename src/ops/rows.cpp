// Column subsets, row selection and drop_nulls: the pieces that pick columns and rows out of a
// frame and copy the chosen rows into a new one.

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>
#include <variant>

#include "core/interrupt.hpp"
#include "ops/internal.hpp"

namespace velto {

namespace {

// The rows a mask keeps, and where they end: no kept row lies at or past `end`, so that no
// column shorter than the frame is read past its last cell.
struct RowMask {
    const Bitmap& keep;
    std::size_t kept;
    std::size_t end;
};

std::size_t mask_end(const Bitmap& keep) {
    for (std::size_t w = keep.word_count(); w > 0; --w) {
        if (const std::uint64_t word = keep.words()[w - 1]; word != 0) {
            return (w - 1) * 64 + 64 - static_cast<std::size_t>(std::countl_zero(word));
        }
    }
    return 0;
}

// Runs `visit(base, word, rows)` for each word of the mask that keeps a row: rows base to
// base + rows - 1, of which bit j of `word` keeps base + j.
template <typename Visit> void for_each_kept_word(const RowMask& mask, Visit&& visit) {
    const std::uint64_t* words = mask.keep.words();
    for (std::size_t base = 0; base < mask.end; base += 64) {
        if (const std::uint64_t word = words[base >> 6]; word != 0) {
            visit(base, word, std::min<std::size_t>(64, mask.end - base));
        }
    }
}

// Every slot is written and the position only moves on for a kept row, so the loop has no
// branch to mispredict; the output has a word of slack for the stores past the last row.
template <typename T> Buffer<T> filter(const Buffer<T>& values, const RowMask& mask) {
    Buffer<T> out(mask.kept + 64);
    T* to = out.data();
    for_each_kept_word(mask, [&](std::size_t base, std::uint64_t word, std::size_t rows) {
        if (word == ~std::uint64_t{0}) {
            std::memcpy(to, values.data() + base, 64 * sizeof(T));
            to += 64;
            return;
        }
        const T* from = values.data() + base;
#pragma GCC unroll 8
        for (std::size_t j = 0; j < rows; ++j) {
            *to = from[j];
            to += word & 1;
            word >>= 1;
        }
    });
    out.resize(mask.kept);
    return out;
}

// Puts the low `count` bits of `bits` at bit `at` of `words`, whose bits from `at` on are clear.
void put_bits(std::uint64_t* words, std::size_t at, std::uint64_t bits, std::size_t count) {
    const std::size_t shift = at & 63;
    words[at >> 6] |= bits << shift;
    if (shift + count > 64) {
        words[(at >> 6) + 1] |= bits >> (64 - shift);
    }
}

Bitmap filter(const Bitmap& values, const RowMask& mask) {
    Bitmap out(mask.kept, false);
    std::size_t at = 0;
    for_each_kept_word(mask, [&](std::size_t base, std::uint64_t word, std::size_t rows) {
        const std::uint64_t source = values.words()[base >> 6];
        // The kept bits packed together: each dropped bit, from the highest down, is taken out
        // by moving the bits above it down one place, so the work goes with the dropped rows.
        const std::uint64_t in_range =
            rows == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << rows) - 1;
        std::uint64_t packed = source & in_range;
        for (std::uint64_t dropped = ~word & in_range; dropped != 0;) {
            const int at_bit = 63 - std::countl_zero(dropped);
            const std::uint64_t below = (std::uint64_t{1} << at_bit) - 1;
            packed = (packed & below) | ((packed >> 1) & ~below);
            dropped &= below;
        }
        const auto count = static_cast<std::size_t>(std::popcount(word));
        put_bits(out.words(), at, packed, count);
        at += count;
    });
    return out;
}

// Offsets as the numbers are filtered; then the bytes, one copy per run of kept rows.
Strings filter(const Strings& values, const RowMask& mask) {
    const std::int64_t* offsets = values.offsets.data();
    Strings out;
    out.offsets.resize(mask.kept + 1 + 64);
    std::int64_t* to = out.offsets.data();
    std::int64_t end = 0;
    *to = 0;
    for_each_kept_word(mask, [&](std::size_t base, std::uint64_t word, std::size_t rows) {
        const std::int64_t* from = offsets + base;
#pragma GCC unroll 8
        for (std::size_t j = 0; j < rows; ++j) {
            const auto keep = static_cast<std::int64_t>(word & 1);
            end += keep * (from[j + 1] - from[j]);
            to[1] = end;
            to += keep;
            word >>= 1;
        }
    });
    out.offsets.resize(mask.kept + 1);
    out.bytes.resize(static_cast<std::size_t>(end));
    char* bytes = out.bytes.data();
    for_each_kept_word(mask, [&](std::size_t base, std::uint64_t word, std::size_t) {
        while (word != 0) {
            const auto start = static_cast<std::size_t>(std::countr_zero(word));
            const std::uint64_t from_start = word >> start;
            const std::size_t run = ~from_start == 0
                                        ? 64 - start
                                        : static_cast<std::size_t>(std::countr_zero(~from_start));
            const auto first = static_cast<std::size_t>(offsets[base + start]);
            const auto length = static_cast<std::size_t>(offsets[base + start + run]) - first;
            if (length != 0) {
                std::memcpy(bytes, values.bytes.data() + first, length);
                bytes += length;
            }
            word = start + run == 64 ? 0 : word & (~std::uint64_t{0} << (start + run));
        }
    });
    return out;
}

// A null cell gets the type's placeholder, whatever its slot held (a NumPy view may have written
// it), so the copy reads exactly as the source does through at() and its arrays. A null STRING
// cell always holds the empty text.
template <typename T> void clear_nulls(Buffer<T>& values, const Bitmap& validity, DType dtype) {
    const T placeholder = null_slot<T>(dtype);
    for (std::size_t w = 0; w < validity.word_count(); ++w) {
        const std::uint64_t valid = validity.words()[w];
        if (valid == ~std::uint64_t{0}) {
            continue;
        }
        const std::size_t rows = std::min<std::size_t>(64, values.size() - w * 64);
        for (std::size_t j = 0; j < rows; ++j) {
            if (((valid >> j) & 1) == 0) {
                values[w * 64 + j] = placeholder;
            }
        }
    }
}
void clear_nulls(Bitmap& values, const Bitmap& validity, DType) {
    for (std::size_t w = 0; w < values.word_count(); ++w) {
        values.words()[w] &= validity.words()[w];
    }
}
void clear_nulls(Strings&, const Bitmap&, DType) {}

Column filter_column(const Column& src, const RowMask& mask, bool null_free) {
    // data() refuses a column whose dtype and storage disagree; at() on the last kept row
    // reports a column shorter than the rows asked for, with the message a single read would
    // give.
    const ColumnData& data = src.data();
    if (mask.end > src.size()) {
        src.at(mask.end - 1);
    }
    Bitmap validity = null_free ? Bitmap(mask.kept, true) : filter(src.validity(), mask);
    ColumnData out;
    const bool has_values = visit_values(data, [&](const auto& values) {
        auto kept = filter(values, mask);
        if (!null_free) {
            clear_nulls(kept, validity, src.dtype());
        }
        out = std::move(kept);
    });
    if (!has_values) {
        // A NULL_TYPE cell has no value to carry, flagged null or not: it comes out null.
        validity = Bitmap(mask.kept, false);
    }
    return Column(src.name(), src.dtype(), std::move(out), std::move(validity), src.zone());
}

} // namespace

namespace detail {

std::vector<std::size_t> resolve_subset(const Frame& frame, const Subset& subset) {
    std::vector<std::size_t> positions;
    if (!subset) {
        positions.resize(frame.num_cols());
        for (std::size_t i = 0; i < positions.size(); ++i) {
            positions[i] = i;
        }
        return positions;
    }
    positions.reserve(subset->size());
    for (const auto& name : *subset) {
        positions.push_back(frame.column_index(name));
    }
    return positions;
}

Frame rebuild_columns(const Frame& frame, const Rebuild& rebuild) {
    std::vector<Column> columns;
    columns.reserve(frame.num_cols());
    for (std::size_t i = 0; i < frame.num_cols(); ++i) {
        check_interrupt();
        const Column& src = frame.columns()[i];
        std::optional<Column> built = rebuild(i, src);
        columns.push_back(built ? std::move(*built) : src.clone());
    }
    return Frame(std::move(columns));
}

Frame filter_rows(const Frame& source, const Bitmap& keep, const ColumnFlags& null_free) {
    const RowMask mask{keep, keep.count(), mask_end(keep)};
    std::vector<Column> columns;
    columns.reserve(source.num_cols());
    for (std::size_t c = 0; c < source.num_cols(); ++c) {
        check_interrupt();
        const Column& column = source.columns()[c];
        if (mask.kept == 0) {
            columns.emplace_back(column.name(), column.dtype(), column.zone());
        } else {
            const bool known_null_free = c < null_free.size() && null_free[c] != 0;
            columns.push_back(filter_column(column, mask, known_null_free));
        }
    }
    return Frame(std::move(columns));
}

} // namespace detail

Frame drop_nulls(const Frame& frame, const Subset& subset) {
    const auto cols = detail::resolve_subset(frame, subset);
    const std::size_t row_count = frame.num_rows();
    // Below `common` every subset column has a cell at every row, and a row is kept when its bit
    // is set in the validity of every subset column: one AND a word.
    std::size_t common = row_count;
    detail::ColumnFlags in_subset(frame.num_cols(), 0);
    for (const std::size_t c : cols) {
        common = std::min(common, frame.column(c).size());
        in_subset[c] = 1;
    }
    Bitmap keep(row_count, true);
    std::uint64_t* kept = keep.words();
    for (const std::size_t c : cols) {
        const std::uint64_t* valid = frame.column(c).validity().words();
        for (std::size_t w = 0; w < Bitmap::word_count(common); ++w) {
            kept[w] &= valid[w];
        }
    }
    // The validity words of a subset column may hold bits of rows past `common`, which the row
    // by row check below decides: they start out set again.
    for (std::size_t row = common; row < std::min(row_count, Bitmap::word_count(common) * 64);
         ++row) {
        keep.set(row);
    }
    // Past it some column is short. The columns are read in subset order and a row stops at its
    // first null, so a short column fails exactly when it is the first to be asked about a row
    // that no earlier column has dropped, as a row-by-row read would.
    for (std::size_t row = common; row < row_count; ++row) {
        const bool has_null = std::any_of(
            cols.begin(), cols.end(), [&](std::size_t c) { return frame.column(c).is_null(row); });
        if (has_null) {
            keep.reset(row);
        }
    }
    // A kept row has no null in any subset column: their validity needs no second look.
    return detail::filter_rows(frame, keep, in_subset);
}

} // namespace velto
