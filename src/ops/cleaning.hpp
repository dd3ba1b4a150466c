#pragma once

// The seven cleaning operations. Each reads a frame and builds a new one; the input is never
// changed, and a failure throws before any part of the result is handed back. Each also throws
// Interrupted (core/interrupt.hpp) when the calling thread's hook says to stop, which it asks
// at every column and every million or so rows.

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/frame.hpp"

namespace velto {

using Subset = std::optional<std::vector<std::string>>;
using NameMap = std::unordered_map<std::string, std::string>;

// Drops every row holding a null in one of the subset columns (all columns when absent).
// Throws std::out_of_range "Column not found: <name>" for a subset name the frame lacks, and
// "Column index out of range" when a column is shorter than the first one and a row reaches it.
Frame drop_nulls(const Frame& frame, const Subset& subset);

// Replaces the nulls of the subset columns by `value`, converted to each column's type; the
// empty Value leaves them null. A date fills DATE, TIMESTAMP (at midnight) and STRING (as ISO
// 8601 text) columns, a timestamp TIMESTAMP columns of its zone and STRING ones; a text fills a
// DATE or TIMESTAMP column as the date or timestamp it reads as. Throws std::invalid_argument
// "Fill value is incompatible with target column type" for the first target column, in frame
// order, that cannot take the value.
Frame fill_nulls(const Frame& frame, const Value& value, const Subset& subset);

// Keeps one row of each group of rows equal on the subset columns: the first, the last, or
// none of a group of two or more ("first", "last", "none"; else std::invalid_argument). A null
// and an empty string in a STRING column are equal; doubles are equal when their values are,
// with every NaN equal to every other and 0.0 unequal to -0.0.
Frame drop_duplicates(const Frame& frame, const Subset& subset, const std::string& keep);

// Trims space, tab, LF and CR from both ends of every string of the subset's STRING columns.
Frame strip_whitespace(const Frame& frame, const Subset& subset);

// Maps the letters of the subset's STRING columns to "lower", "upper" or "title" case by
// Unicode's simple case mapping; bytes that are no UTF-8 character are kept. Any other case_type
// throws std::invalid_argument, after the subset names are checked; text outside ASCII throws
// std::runtime_error "Cannot change the case of text outside ASCII (utf8proc support not built)"
// in a build without utf8proc.
Frame normalize_case(const Frame& frame, const Subset& subset, const std::string& case_type);

// Renames each column whose input name is a key; renames do not chain and are not checked.
Frame rename_columns(const Frame& frame, const NameMap& mapping);

// Converts each column whose name is a key to the type named "string", "int64", "float64",
// "bool", "date" or "timestamp"; any other name throws std::invalid_argument for the first such
// column in frame order, and so does a cast between a date or timestamp and a float64 or bool
// ("Cannot cast date to bool"). A cell that does not convert becomes a null (false for bool).
Frame cast_types(const Frame& frame, const NameMap& mapping);

} // namespace velto
