#pragma once

// Frames and columns as text for people to read: the shape and a table of the first and last
// rows of a frame, the first and last cells of a column. Only the cells shown are looked at, so
// the cost never depends on how many rows there are.

#include <cstddef>
#include <string>

#include "core/column.hpp"
#include "core/frame.hpp"

namespace velto {

struct ReprOptions {
    // Rows (cells of a column) shown at each end; a frame of up to twice as many shows them all.
    std::size_t edge_rows = 5;
    // Columns shown at each end; likewise.
    std::size_t edge_columns = 4;
    // The most terminal columns a cell or a name takes; longer ones end in "...". Numbers,
    // dates and timestamps are never cut (the longest number takes 24).
    std::size_t cell_width = 24;
};

// "shape: (rows, columns)", then a table: the column names and type names, then the rows, a
// row of "..." where rows are left out and a column of "..." where columns are. Numbers stand
// right-aligned, as Python writes them (floats with a point or an exponent); dates and
// timestamps as ISO 8601 text (2024-02-29, 2024-02-29T13:05:00.250000), a UTC column's type
// reading timestamp[UTC]; text stands in double quotes with control characters, quotes and
// backslashes escaped; a null cell reads null, and a row past the end of a column shorter than
// the frame holds nothing. Bytes that are not
// UTF-8 show as U+FFFD. Any frame prints, odd ones too: columns of unequal length, of an unknown
// type, whose type and storage disagree. The text is valid UTF-8.
std::string repr(const Frame& frame, const ReprOptions& options = {});

// `Column "name" (type, N cells)`, then its first and last cells as a list, written as in a
// frame.
std::string repr(const Column& column, const ReprOptions& options = {});

} // namespace velto
