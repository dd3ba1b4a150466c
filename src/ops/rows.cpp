// Column subsets, row selection and drop_nulls: the pieces that pick columns and rows out of a
// frame and copy the chosen rows into a new one.

#include <algorithm>
#include <bit>
#include <cstring>
#include <utility>
#include <variant>

#include "ops/internal.hpp"

namespace velto {

namespace {

// The validity of the chosen rows, built a word at a time. With `null_free` every row is
// known to hold a value and the source is not read.
Bitmap
gather_validity(const Bitmap& validity, const std::vector<std::size_t>& rows, bool null_free) {
    if (null_free) {
        return Bitmap(rows.size(), true);
    }
    Bitmap out(rows.size(), false);
    std::uint64_t* words = out.words();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        words[i >> 6] |= std::uint64_t{validity[rows[i]]} << (i & 63);
    }
    return out;
}

// A null cell gets the type's placeholder, whatever its slot held, so the copy reads exactly
// as the source does through at() and its arrays.
template <typename T>
Buffer<T>
gather(const Buffer<T>& values, const Bitmap& out_validity, const std::vector<std::size_t>& rows) {
    Buffer<T> out(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        out[i] = out_validity[i] ? values[rows[i]] : T{};
    }
    return out;
}

Bitmap
gather(const Bitmap& values, const Bitmap& out_validity, const std::vector<std::size_t>& rows) {
    Bitmap out(rows.size(), false);
    std::uint64_t* words = out.words();
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const bool bit = out_validity[i] && values[rows[i]];
        words[i >> 6] |= std::uint64_t{bit} << (i & 63);
    }
    return out;
}

// Offsets first, then the bytes, one copy for each run of consecutive source rows.
Strings
gather(const Strings& values, const Bitmap& out_validity, const std::vector<std::size_t>& rows) {
    const std::int64_t* offsets = values.offsets.data();
    Strings out;
    out.offsets.resize(rows.size() + 1);
    std::int64_t end = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (out_validity[i]) {
            end += offsets[rows[i] + 1] - offsets[rows[i]];
        }
        out.offsets[i + 1] = end;
    }
    out.bytes.resize(static_cast<std::size_t>(end));
    std::size_t i = 0;
    while (i < rows.size()) {
        if (!out_validity[i]) {
            ++i;
            continue;
        }
        std::size_t last = i;
        while (last + 1 < rows.size() && rows[last + 1] == rows[last] + 1
               && out_validity[last + 1]) {
            ++last;
        }
        const auto from = offsets[rows[i]];
        const auto length = static_cast<std::size_t>(offsets[rows[last] + 1] - from);
        if (length != 0) {
            std::memcpy(out.bytes.data() + out.offsets[i], values.bytes.data() + from, length);
        }
        i = last + 1;
    }
    return out;
}

// `furthest` is the largest of `rows`, which is not empty.
Column take_column(const Column& src,
                   const std::vector<std::size_t>& rows,
                   std::size_t furthest,
                   bool null_free) {
    // data() refuses a column whose dtype and storage disagree; at() on the furthest row reports
    // a column shorter than the rows asked for, with the message a single read would give.
    const ColumnData& data = src.data();
    if (furthest >= src.size()) {
        src.at(furthest);
    }
    Bitmap validity = gather_validity(src.validity(), rows, null_free);
    ColumnData out;
    const bool has_values =
        visit_values(data, [&](const auto& values) { out = gather(values, validity, rows); });
    if (!has_values) {
        // A NULL_TYPE cell has no value to carry, flagged null or not: it comes out null.
        validity = Bitmap(rows.size(), false);
    }
    return Column(src.name(), src.dtype(), std::move(out), std::move(validity));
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
        const Column& src = frame.columns()[i];
        std::optional<Column> built = rebuild(i, src);
        columns.push_back(built ? std::move(*built) : src.clone());
    }
    return Frame(std::move(columns));
}

Frame take_rows(const Frame& source,
                const std::vector<std::size_t>& rows,
                const ColumnFlags& null_free) {
    std::vector<Column> columns;
    columns.reserve(source.num_cols());
    const std::size_t furthest = rows.empty() ? 0 : *std::max_element(rows.begin(), rows.end());
    for (std::size_t c = 0; c < source.num_cols(); ++c) {
        const Column& column = source.columns()[c];
        if (rows.empty()) {
            columns.emplace_back(column.name(), column.dtype());
        } else {
            const bool known_null_free = c < null_free.size() && null_free[c] != 0;
            columns.push_back(take_column(column, rows, furthest, known_null_free));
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
    const std::size_t common_words = Bitmap::word_count(common);
    Buffer<std::uint64_t> keep(common_words, ~std::uint64_t{0});
    for (const std::size_t c : cols) {
        const std::uint64_t* valid = frame.column(c).validity().words();
        for (std::size_t w = 0; w < common_words; ++w) {
            keep[w] &= valid[w];
        }
    }
    std::vector<std::size_t> kept;
    kept.reserve(row_count);
    for (std::size_t w = 0; w < common_words; ++w) {
        std::uint64_t word = keep[w];
        const std::size_t base = w * 64;
        if ((common & 63) != 0 && w + 1 == common_words) {
            word &= (std::uint64_t{1} << (common & 63)) - 1;
        }
        if (word == ~std::uint64_t{0}) {
            for (std::size_t bit = 0; bit < 64; ++bit) {
                kept.push_back(base + bit);
            }
            continue;
        }
        for (; word != 0; word &= word - 1) {
            kept.push_back(base + static_cast<std::size_t>(std::countr_zero(word)));
        }
    }
    // Past it some column is short. The columns are read in subset order and a row stops at its
    // first null, so a short column fails exactly when it is the first to be asked about a row
    // that no earlier column has dropped, as a row-by-row read would.
    for (std::size_t row = common; row < row_count; ++row) {
        const bool has_null = std::any_of(
            cols.begin(), cols.end(), [&](std::size_t c) { return frame.column(c).is_null(row); });
        if (!has_null) {
            kept.push_back(row);
        }
    }
    // A kept row has no null in any subset column: their validity needs no second look.
    return detail::take_rows(frame, kept, in_subset);
}

} // namespace velto
