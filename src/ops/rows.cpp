// Column subsets, row selection and drop_nulls: the pieces that pick columns and rows out of a
// frame and copy the chosen rows into a new one.

#include "ops/cleaning.hpp"

#include <algorithm>
#include <utility>
#include <variant>

namespace velto {

namespace {

// Copies the chosen cells straight from typed storage. A null cell gets the type's placeholder,
// whatever its slot held, so the copy reads exactly as the source does through at().
template <typename T>
std::vector<T> gather(const std::vector<T>& values,
                      const std::vector<bool>& nulls,
                      const std::vector<std::size_t>& rows) {
    std::vector<T> out;
    out.reserve(rows.size());
    for (const std::size_t row : rows) {
        if (nulls[row]) {
            out.emplace_back();
        } else {
            out.push_back(values[row]);
        }
    }
    return out;
}

Column take_column(const Column& src, const std::vector<std::size_t>& rows) {
    if (rows.empty()) {
        return Column(src.name(), src.dtype());
    }
    // data() refuses a column whose dtype and storage disagree; at() on the furthest row reports
    // a column shorter than the rows asked for, with the message a single read would give.
    const ColumnData& data = src.data();
    const std::size_t furthest = *std::max_element(rows.begin(), rows.end());
    if (furthest >= src.size()) {
        src.at(furthest);
    }
    const auto& nulls = src.null_mask();
    if (std::holds_alternative<std::monostate>(data)) {
        // A NULL_TYPE cell has no value to carry, flagged null or not: it comes out null.
        return Column(src.name(), src.dtype(), data, std::vector<bool>(rows.size(), true));
    }
    std::vector<bool> out_nulls;
    out_nulls.reserve(rows.size());
    for (const std::size_t row : rows) {
        out_nulls.push_back(nulls[row]);
    }
    ColumnData out = std::visit(
        [&](const auto& values) -> ColumnData {
            using Values = std::decay_t<decltype(values)>;
            if constexpr (std::is_same_v<Values, std::monostate>) {
                return values;
            } else {
                return gather(values, nulls, rows);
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

Frame take_rows(const Frame& source, const std::vector<std::size_t>& rows) {
    std::vector<Column> columns;
    columns.reserve(source.num_cols());
    for (const auto& column : source.columns()) {
        columns.push_back(take_column(column, rows));
    }
    return Frame(std::move(columns));
}

} // namespace detail

Frame drop_nulls(const Frame& frame, const Subset& subset) {
    const auto cols = detail::resolve_subset(frame, subset);
    const std::size_t row_count = frame.num_rows();
    // Column by column rather than row by row: a row already dropped is not looked at again,
    // so a short column fails exactly when some row still alive reaches past its end.
    std::vector<char> alive(row_count, 1);
    for (const std::size_t c : cols) {
        const Column& column = frame.column(c);
        const auto& nulls = column.null_mask();
        const std::size_t covered = std::min(row_count, column.size());
        for (std::size_t row = 0; row < covered; ++row) {
            alive[row] &= static_cast<char>(!nulls[row]);
        }
        for (std::size_t row = covered; row < row_count; ++row) {
            if (alive[row] != 0) {
                column.is_null(row);
            }
        }
    }
    std::vector<std::size_t> kept;
    kept.reserve(row_count);
    for (std::size_t row = 0; row < row_count; ++row) {
        if (alive[row] != 0) {
            kept.push_back(row);
        }
    }
    return detail::take_rows(frame, kept);
}

} // namespace velto
