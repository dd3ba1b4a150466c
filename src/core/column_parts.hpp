#pragma once

// A column taken apart into flat byte ranges and put together again from copies of them: what a
// serializer (pickling) writes out and reads back.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "core/column.hpp"

namespace velto {

struct ColumnParts {
    // Keeps the ranges below alive and unchanged, whatever happens to the column afterwards.
    std::shared_ptr<const void> owner;
    std::size_t size = 0;
    // The validity words: 8 bytes for each started 64 cells.
    std::span<const std::byte> validity;
    // INT64, FLOAT64, DATE or TIMESTAMP values or BOOL value words, as the column holds them;
    // for STRING the length of each cell in the fewest of 1, 2, 4 or 8 bytes that hold the
    // longest (offsets are mostly high bytes that say nothing); empty for NULL_TYPE. Numbers are
    // in the machine's byte order, here as everywhere else.
    std::span<const std::byte> values;
    // The bytes of the STRING cells; empty for other types.
    std::span<const std::byte> bytes;
    // The zone of a TIMESTAMP column; NAIVE for every other.
    TimeZone zone = TimeZone::NAIVE;
};

// The parts of `column`, sharing its storage (see Column::share_storage), whatever its type: a
// column of a type outside the five has no values, and gives validity words alone. Only the
// lengths of string cells are made anew.
ColumnParts column_parts(const Column& column);

// A column of `size` cells of the type whose DType value is `dtype_code`, holding copies of the
// ranges that column_parts gave. Throws std::invalid_argument "Column parts do not fit a column
// of N cells" when a range has the wrong length, string lengths are not 1, 2, 4 or 8 bytes each
// or do not add up to the byte count, or a column other than TIMESTAMP is given a zone; and
// "Column parts of an unknown type (CODE) must be empty" for a code that no DType member has,
// unless the parts are those of the empty column that Column(name, DType(code)) makes.
Column column_from_parts(std::string name,
                         std::int64_t dtype_code,
                         std::size_t size,
                         std::span<const std::byte> validity,
                         std::span<const std::byte> values,
                         std::span<const std::byte> bytes,
                         TimeZone zone = TimeZone::NAIVE);

} // namespace velto
