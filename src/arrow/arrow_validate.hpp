#pragma once

// The checks an Arrow import makes before it copies a cell: every fact the C structs carry
// (pointers, counts, lengths, offsets, null counts, string offsets and views) must be one that
// the type allows and that keeps every read within the memory they describe, so that broken or
// hostile data gives an exception, never a read out of bounds. Where the producer's buffer sizes
// are known, every read is also checked against them. Text is not checked for UTF-8.

#include <vector>

#include "arrow/arrow_c_data.hpp"
#include "arrow/arrow_import.hpp"

namespace velto::detail {

// `sizes` may also give the sizes of the arrays of pointers to buffers and children, which are
// then checked against the counts the structs declare.

// A stream's schema, before its fields are read: its format, its children and their formats,
// and that none was released. Throws std::invalid_argument "Arrow schema ..." or
// "Column 'NAME' ...", naming the fault.
void validate_schema(const ArrowSchema& schema, const arrow::BufferSizes& sizes);

// A batch of the stream whose schema gave `fields` (each with a dtype), before any cell of it is
// read: the batch itself (a struct array with a child per field) and each child against its
// field's format. Throws std::invalid_argument "Arrow batch ..." for a fault of the batch, and
// "Column 'NAME' ..." for one of a column, naming the fault.
void validate_batch(const ArrowArray& batch,
                    const std::vector<arrow::ImportField>& fields,
                    const arrow::BufferSizes& sizes);

} // namespace velto::detail
