// Column subsets, row selection and drop_nulls: the pieces that pick columns and rows out of a
// frame and copy the chosen rows into a new one.

#include "ops/cleaning.hpp"

#include <algorithm>
#include <utility>
#include <variant>

namespace velto {

namespace {

// Copies the chosen cells straight from typed storage and sets the flag in `out_nulls` (all
// clear on entry) of each null one. A null cell gets the type's placeholder, whatever its slot
// held, so the copy reads exactly as the source does through at(). When the caller knows that
// none of the rows is null the mask is not read at all.
template <typename Values>
Values gather(const Values& values,
              const std::vector<bool>& nulls,
              const std::vector<std::size_t>& rows,
              bool null_free,
              std::vector<bool>& out_nulls) {
    const auto null_row = [&](std::size_t i, std::size_t row) {
        const bool is_null = !null_free && nulls[row];
        if (is_null) {
            out_nulls[i] = true;
        }
        return is_null;
    };
    Values out;
    if constexpr (std::is_same_v<Values, std::vector<bool>>) {
        // Bits are cleared in bulk and only the true ones set.
        out.assign(rows.size(), false);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (!null_row(i, rows[i]) && values[rows[i]]) {
                out[i] = true;
            }
        }
    } else {
        out.reserve(rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (null_row(i, rows[i])) {
                out.emplace_back();
            } else {
                out.push_back(values[rows[i]]);
            }
        }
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
    if (std::holds_alternative<std::monostate>(data)) {
        // A NULL_TYPE cell has no value to carry, flagged null or not: it comes out null.
        return Column(src.name(), src.dtype(), data, std::vector<bool>(rows.size(), true));
    }
    const auto& nulls = src.null_mask();
    std::vector<bool> out_nulls(rows.size(), false);
    ColumnData out = std::visit(
        [&](const auto& values) -> ColumnData {
            using Values = std::decay_t<decltype(values)>;
            if constexpr (std::is_same_v<Values, std::monostate>) {
                return values;
            } else {
                return gather(values, nulls, rows, null_free, out_nulls);
            }
        },
        data);
    return Column(src.name(), src.dtype(), std::move(out), std::move(out_nulls));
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
                const std::vector<bool>& null_free) {
    std::vector<Column> columns;
    columns.reserve(source.num_cols());
    const std::size_t furthest = rows.empty() ? 0 : *std::max_element(rows.begin(), rows.end());
    for (std::size_t c = 0; c < source.num_cols(); ++c) {
        const Column& column = source.columns()[c];
        if (rows.empty()) {
            columns.emplace_back(column.name(), column.dtype());
        } else {
            const bool known_null_free = c < null_free.size() && null_free[c];
            columns.push_back(take_column(column, rows, furthest, known_null_free));
        }
    }
    return Frame(std::move(columns));
}

} // namespace detail

Frame drop_nulls(const Frame& frame, const Subset& subset) {
    const auto cols = detail::resolve_subset(frame, subset);
    const std::size_t row_count = frame.num_rows();
    // Below `common` every subset column has a cell at every row and its mask is read straight.
    std::size_t common = row_count;
    std::vector<bool> in_subset(frame.num_cols(), false);
    for (const std::size_t c : cols) {
        common = std::min(common, frame.column(c).size());
        in_subset[c] = true;
    }
    std::vector<char> dead(row_count, 0);
    for (const std::size_t c : cols) {
        // A walking iterator reads a mask far faster than indexing it row by row.
        auto is_null = frame.column(c).null_mask().begin();
        char* flags = dead.data();
        for (std::size_t row = 0; row < common; ++row, ++is_null) {
            if (*is_null) {
                flags[row] = 1;
            }
        }
    }
    // Past it some column is short. The columns are read in subset order and a row stops at its
    // first null, so a short column fails exactly when it is the first to be asked about a row
    // that no earlier column has dropped, as a row-by-row read would.
    for (std::size_t row = common; row < row_count; ++row) {
        for (const std::size_t c : cols) {
            if (frame.column(c).is_null(row)) {
                dead[row] = 1;
                break;
            }
        }
    }
    std::vector<std::size_t> kept;
    kept.reserve(row_count);
    for (std::size_t row = 0; row < row_count; ++row) {
        if (dead[row] == 0) {
            kept.push_back(row);
        }
    }
    // A kept row has no null in any subset column: their masks need no second look.
    return detail::take_rows(frame, kept, in_subset);
}

} // namespace velto
