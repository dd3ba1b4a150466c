#pragma once

// Columns and frames handed to Arrow consumers through the C data and stream interfaces. The
// exported arrays point straight into the columns' buffers and hold a share of their storage,
// so they stay valid, and unchanged, whatever happens to the columns afterwards.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "arrow/arrow_c_data.hpp"
#include "core/column.hpp"
#include "core/frame.hpp"

namespace velto::arrow {

// Arrow types: STRING is large_string, or large_binary when a cell is not valid UTF-8; INT64
// int64, FLOAT64 double, BOOL boolean, NULL_TYPE null (every cell null, whatever its flag), DATE
// date32, TIMESTAMP timestamp[us] (with the time zone "UTC" for a UTC column). Each export below
// throws std::invalid_argument "Column 'NAME' has a type unknown to Arrow export" for a column of
// a type outside the seven, and leaves its outputs untouched when it throws. On success the outputs
// belong to the caller, who must call their release.

// The nullable field describing `column`, named after it.
void export_schema(const Column& column, ArrowSchema* out);

// The field and the array of `column`'s cells.
void export_array(const Column& column, ArrowSchema* schema, ArrowArray* array);

// A stream of the frame as one batch: a struct array with one child per column, in order and
// under their names, duplicates included. Throws std::invalid_argument "Column 'NAME' has N
// rows where the frame has M" when a column's length differs from the first column's. The
// stream reads no Python object and may be read on any thread.
void export_stream(const Frame& frame, ArrowArrayStream* out);

// A column of a stream of frames: a STRING one is large_binary when `binary`, else large_string;
// a TIMESTAMP one has the time zone "UTC" when `zone` is.
struct StreamField {
    std::string name;
    DType dtype;
    bool binary = false;
    TimeZone zone = TimeZone::NAIVE;
};
// Gives the next frame of a stream, or nothing after the last. May throw any std::exception.
using FrameSource = std::function<std::optional<Frame>()>;

// A stream of the frames `next` gives, one batch each, whose schema is `fields`; `next` is
// called on whichever thread reads the stream, and no other call of it runs meanwhile. A batch
// fails the stream (EIO, with the text as the last error) where `next` throws, and where its
// columns are not the fields (name and type), or a STRING column exported as large_string holds
// a cell that is not valid UTF-8; every later call fails alike.
void export_stream(const std::vector<StreamField>& fields, FrameSource next, ArrowArrayStream* out);

} // namespace velto::arrow
