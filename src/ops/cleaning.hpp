#pragma once

// The seven cleaning operations. Each reads a frame and builds a new one; the input is never
// changed, and a failure throws before any part of the result is handed back.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/frame.hpp"
#include "core/numbers.hpp"

namespace velto {

using Subset = std::optional<std::vector<std::string>>;
using NameMap = std::unordered_map<std::string, std::string>;

// Drops every row holding a null in one of the subset columns (all columns when absent).
// Throws std::out_of_range "Column not found: <name>" for a subset name the frame lacks, and
// "Column index out of range" when a column is shorter than the first one and a row reaches it.
Frame drop_nulls(const Frame& frame, const Subset& subset);

// Replaces the nulls of the subset columns by `value`, converted to each column's type; the
// empty Value leaves them null. Throws std::invalid_argument "Fill value is incompatible with
// target column type" for the first target column, in frame order, that cannot take the value.
Frame fill_nulls(const Frame& frame, const Value& value, const Subset& subset);

// Keeps one row of each group of rows equal on the subset columns: the first, the last, or
// none of a group of two or more ("first", "last", "none"; else std::invalid_argument). A null
// and an empty string in a STRING column are equal; doubles are equal when their values are,
// with every NaN equal to every other and 0.0 unequal to -0.0.
Frame drop_duplicates(const Frame& frame, const Subset& subset, const std::string& keep);

// Trims space, tab, LF and CR from both ends of every string of the subset's STRING columns.
Frame strip_whitespace(const Frame& frame, const Subset& subset);

// Maps the ASCII letters of the subset's STRING columns to "lower", "upper" or "title" case;
// any other case_type throws std::invalid_argument, after the subset names are checked.
Frame normalize_case(const Frame& frame, const Subset& subset, const std::string& case_type);

// Renames each column whose input name is a key; renames do not chain and are not checked.
Frame rename_columns(const Frame& frame, const NameMap& mapping);

// Converts each column whose name is a key to the type named "string", "int64", "float64" or
// "bool"; any other name throws std::invalid_argument for the first such column in frame order.
// A cell that does not convert becomes a null (false for bool).
Frame cast_types(const Frame& frame, const NameMap& mapping);

namespace detail {

// Column positions for the subset, in its order and with its repeats; every column when absent.
std::vector<std::size_t> resolve_subset(const Frame& frame, const Subset& subset);

// Builds a frame column by column, in order: `rebuild` gives the new column at a position, or
// nothing for a column that is carried over as a clone.
using Rebuild = std::function<std::optional<Column>(std::size_t position, const Column& column)>;
Frame rebuild_columns(const Frame& frame, const Rebuild& rebuild);

// A frame holding the given rows of every column of `source`, in the order of `rows`. A column
// whose position is flagged in `null_free` is known to hold no null at any of the rows.
Frame take_rows(const Frame& source,
                const std::vector<std::size_t>& rows,
                const std::vector<bool>& null_free = {});

// Byte classes and transforms of the text operations. Only ASCII bytes are ever touched.
constexpr bool is_strip_space(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
constexpr bool is_word_separator(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r') || c == '-' || c == '.' || c == '/' || c == '_';
}
constexpr char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
void strip_in_place(std::string& text);
void lower_in_place(std::string& text);
void upper_in_place(std::string& text);
void title_in_place(std::string& text);

// "1" and "true" give true, "0" and "false" false, in any ASCII letter case; else nothing.
std::optional<bool> parse_bool(const std::string& text);

} // namespace detail

} // namespace velto
