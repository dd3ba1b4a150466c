#pragma once

// What the cleaning operations share among themselves: subset resolution, frame assembly, row
// selection and the byte kernels of the text operations. Not part of the library's interface.

#include <cstddef>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "core/frame.hpp"
#include "ops/cleaning.hpp"

namespace velto::detail {

// Column positions for the subset, in its order and with its repeats; every column when absent.
std::vector<std::size_t> resolve_subset(const Frame& frame, const Subset& subset);

// Builds a frame column by column, in order: `rebuild` gives the new column at a position, or
// nothing for a column that is carried over as a clone.
using Rebuild = std::function<std::optional<Column>(std::size_t position, const Column& column)>;
Frame rebuild_columns(const Frame& frame, const Rebuild& rebuild);

// Whether each position of a frame belongs to some set of columns.
using ColumnFlags = std::vector<char>;

// How row selection packs the kept bits of validity and BOOL values: a dropped bit at a time,
// or with BMI2's PEXT a word at a time where the processor runs it fast. The results are the
// same; one binary carries both and picks at run time.
enum class BitKernel : unsigned char { SCALAR, PEXT };
// The kernels this build holds and this processor runs well, slowest first.
std::vector<BitKernel> available_bit_kernels();
// The last of them, found once per process.
BitKernel best_bit_kernel();

// A frame holding the rows of every column of `source` whose bits are set in `keep`, in order.
// A column whose position is flagged in `null_free` is known to hold no null at any kept row.
Frame filter_rows(const Frame& source,
                  const Bitmap& keep,
                  const ColumnFlags& null_free = {},
                  BitKernel kernel = best_bit_kernel());

// Whether cells of the type are dates or timestamps.
bool is_temporal(DType dtype);
// cast_types when `src` or `target` is DATE or TIMESTAMP. Throws std::invalid_argument "Cannot
// cast date to bool" (and the like) between those and FLOAT64 or BOOL, in either direction.
Column cast_temporal(const Column& src, DType target);
// A text fill for a DATE or TIMESTAMP column: the date, or the timestamp of the text's kind,
// that the text reads as in full (core/dates.hpp); nullopt for any other text.
std::optional<Value> temporal_value(std::string_view text);

// The text with space, tab, LF and CR taken off both ends.
std::string_view strip_view(std::string_view text);
// ASCII letters of the bytes mapped in place; lower and upper return whether every byte was
// ASCII. Title case starts each word, after a separator, with an upper-case letter and lowers
// the rest, so the bytes should be one cell.
bool lower_bytes(char* bytes, std::size_t size);
bool upper_bytes(char* bytes, std::size_t size);
void title_bytes(char* bytes, std::size_t size);
// Raises the ASCII letter after each word separator (not the first byte).
void upper_word_starts(char* bytes, std::size_t size);

} // namespace velto::detail
