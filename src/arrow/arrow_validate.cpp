#include "arrow/arrow_validate.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velto::detail {

namespace {

using arrow::BufferSizes;
using arrow::ImportField;

// `who` is what the message names: "Arrow schema", "Arrow batch", "Column 'NAME'".
[[noreturn]] void refuse(const std::string& who, const std::string& fault) {
    throw std::invalid_argument(who + " " + fault);
}

std::string column_named(std::string_view name) {
    return "Column '" + std::string(name) + "'";
}

// Whether `count` items of `width` bytes lie within `buffer`, as far as its size is known.
// Divided rather than multiplied: a count from outside must not wrap around.
bool holds(const BufferSizes& sizes, const void* buffer, std::uint64_t count, std::uint64_t width) {
    const std::optional<std::size_t> size = sizes.size_of(buffer);
    return !size || count <= *size / width;
}

bool holds_bits(const BufferSizes& sizes, const void* bitmap, std::uint64_t bits) {
    return holds(sizes, bitmap, bits / 8 + (bits % 8 != 0 ? 1 : 0), 1);
}

// An array of `count` pointers, not NULL when it holds any, and long enough where its size
// is known.
template <typename Pointer>
void check_pointers(Pointer* pointers,
                    std::int64_t count,
                    const BufferSizes& sizes,
                    const std::string& who,
                    const std::string& what) {
    if (count > 0
        && (pointers == nullptr
            || !holds(sizes, pointers, static_cast<std::uint64_t>(count), sizeof(Pointer)))) {
        refuse(who, "does not have the " + std::to_string(count) + " " + what + " it declares");
    }
}

// The cells of an array that an import reads: the batch's rows, from the array's own offset
// on top of the batch's.
struct Cells {
    std::uint64_t start;
    std::uint64_t length;
    std::uint64_t end() const { return start + length; }
};

// What every array carries whatever its type: not released, length and offset not negative
// and their sum an int64, a null count of -1 (unknown) or within the length, no dictionary (no
// type that imports has one).
void check_array(const ArrowArray& array, const std::string& who) {
    if (array.release == nullptr) {
        refuse(who, "was released before it was read");
    }
    if (array.length < 0 || array.offset < 0
        || array.length > std::numeric_limits<std::int64_t>::max() - array.offset) {
        refuse(who,
               "has length " + std::to_string(array.length) + " and offset "
                   + std::to_string(array.offset));
    }
    if (array.null_count < -1 || array.null_count > array.length) {
        refuse(who,
               "has a null count of " + std::to_string(array.null_count) + " in "
                   + std::to_string(array.length) + " cells");
    }
    if (array.dictionary != nullptr) {
        refuse(who, "has a dictionary, which its type does not have");
    }
}

// The number of buffers, `counted` when it is one the type has (at least `at_least`), and the
// array of their pointers, which must hold that many.
void check_buffer_count(const ArrowArray& array,
                        const BufferSizes& sizes,
                        const std::string& who,
                        bool counted,
                        std::int64_t at_least = 0) {
    if (!counted || array.n_buffers < at_least) {
        refuse(who,
               "came with " + std::to_string(array.n_buffers)
                   + " buffers, which its Arrow type does not have");
    }
    check_pointers(array.buffers, array.n_buffers, sizes, who, "buffers");
}

// A validity bitmap is read only when there may be nulls, and may be missing only when there
// are none.
void check_validity(const ArrowArray& array,
                    const Cells& cells,
                    const BufferSizes& sizes,
                    const std::string& who) {
    if (array.null_count == 0) {
        return;
    }
    const void* bitmap = array.buffers[0];
    if (bitmap == nullptr) {
        refuse(who, "has nulls but no validity bitmap");
    }
    if (!holds_bits(sizes, bitmap, cells.end())) {
        refuse(who, "has a validity bitmap shorter than its cells");
    }
}

bool is_valid(const ArrowArray& array, std::uint64_t cell) {
    if (array.null_count == 0) {
        return true;
    }
    const auto* bits = static_cast<const unsigned char*>(array.buffers[0]);
    return ((bits[cell / 8] >> (cell % 8)) & 1) != 0;
}

// The bytes of one value of a fixed-width Arrow type (date32 holds days as int32; date64 and
// timestamps hold int64).
std::uint64_t value_width(const std::string& format) {
    if (format == "tdD") {
        return 4;
    }
    switch (format[0]) {
    case 'c':
    case 'C':
        return 1;
    case 's':
    case 'S':
        return 2;
    case 'i':
    case 'I':
    case 'f':
        return 4;
    default:
        return 8;
    }
}

// Offsets from the first cell's to the last one's end never negative and never decreasing
// (null cells' too), the bytes they reach within the data buffer.
template <typename Offset>
void check_offsets(const ArrowArray& array,
                   const Cells& cells,
                   const BufferSizes& sizes,
                   const std::string& who) {
    if (!holds(sizes, array.buffers[1], cells.end() + 1, sizeof(Offset))) {
        refuse(who, "has Arrow string offsets past the end of their buffer");
    }
    const auto* offsets = static_cast<const Offset*>(array.buffers[1]) + cells.start;
    Offset last = offsets[0];
    for (std::uint64_t i = 0; i <= cells.length; ++i) {
        if (offsets[i] < last || offsets[i] < 0) {
            refuse(who, "has Arrow string offsets that are negative or decrease");
        }
        last = offsets[i];
    }
    if (last == offsets[0]) {
        return;
    }
    const void* data = array.buffers[2];
    if (data == nullptr) {
        refuse(who, "has no Arrow string data where its offsets reach " + std::to_string(last));
    }
    if (!holds(sizes, data, static_cast<std::uint64_t>(last), 1)) {
        refuse(who, "has Arrow string offsets past the end of its data");
    }
}

// A view is 16 bytes: the length, then up to 12 bytes of the cell itself, or a 4-byte prefix,
// the index of the data buffer holding the cell and the cell's offset there. The data buffers
// come after the views, and their sizes, as int64, in the last buffer. A null cell's view is
// never read, so it is not checked.
void check_views(const ArrowArray& array,
                 const Cells& cells,
                 const BufferSizes& sizes,
                 const std::string& who) {
    const auto data_count = static_cast<std::size_t>(array.n_buffers - 3);
    const void* const* data = array.buffers + 2;
    const void* data_sizes = array.buffers[array.n_buffers - 1];
    if (!holds(sizes, array.buffers[1], cells.end(), 16)) {
        refuse(who, "has Arrow string views past the end of their buffer");
    }
    if (data_count > 0
        && (data_sizes == nullptr || !holds(sizes, data_sizes, data_count, sizeof(std::int64_t)))) {
        refuse(who, "has no Arrow sizes for its " + std::to_string(data_count) + " data buffers");
    }
    const auto* declared = static_cast<const std::int64_t*>(data_sizes);
    for (std::size_t b = 0; b < data_count; ++b) {
        if (declared[b] < 0 || (declared[b] > 0 && data[b] == nullptr)
            || !holds(sizes, data[b], static_cast<std::uint64_t>(declared[b]), 1)) {
            refuse(who, "has an Arrow data buffer that does not hold its declared size");
        }
    }
    const auto* views = static_cast<const unsigned char*>(array.buffers[1]);
    for (std::uint64_t cell = cells.start; cell < cells.end(); ++cell) {
        if (!is_valid(array, cell)) {
            continue;
        }
        const unsigned char* view = views + 16 * cell;
        std::int32_t size = 0;
        std::memcpy(&size, view, 4);
        if (size < 0) {
            refuse(who, "has a string view of negative length");
        }
        if (size <= 12) {
            continue;
        }
        std::int32_t index = 0;
        std::int32_t offset = 0;
        std::memcpy(&index, view + 8, 4);
        std::memcpy(&offset, view + 12, 4);
        if (index < 0 || static_cast<std::size_t>(index) >= data_count) {
            refuse(who, "has a string view into a buffer it does not have");
        }
        if (offset < 0 || offset > declared[index] - size) {
            refuse(who, "has a string view past the end of its buffer");
        }
    }
}

// One column of a batch whose rows are `rows` from `batch_offset` on.
void check_column(const ArrowArray& array,
                  const ImportField& field,
                  std::uint64_t batch_offset,
                  std::uint64_t rows,
                  const BufferSizes& sizes) {
    const std::string who = column_named(field.name);
    check_array(array, who);
    if (array.n_children != 0) {
        refuse(who,
               "has " + std::to_string(array.n_children)
                   + " Arrow children, which its type does not have");
    }
    if (static_cast<std::uint64_t>(array.length) < batch_offset + rows) {
        refuse(who, "is shorter than its Arrow batch");
    }
    const Cells cells{static_cast<std::uint64_t>(array.offset) + batch_offset, rows};
    const std::string& format = field.format;
    if (format == "n") {
        // No buffer is read. Some producers give the null type an unused validity slot.
        check_buffer_count(array, sizes, who, array.n_buffers <= 1);
        return;
    }
    const bool views = format == "vu" || format == "vz";
    const bool offsets = format == "u" || format == "U" || format == "z" || format == "Z";
    check_buffer_count(
        array, sizes, who, views || array.n_buffers == (offsets ? 3 : 2), views ? 3 : 0);
    check_validity(array, cells, sizes, who);
    if (rows == 0) {
        return;
    }
    if (array.buffers[1] == nullptr) {
        refuse(who, "has no Arrow values buffer");
    }
    if (views) {
        check_views(array, cells, sizes, who);
    } else if (format == "u" || format == "z") {
        check_offsets<std::int32_t>(array, cells, sizes, who);
    } else if (offsets) {
        check_offsets<std::int64_t>(array, cells, sizes, who);
    } else if (format == "b" ? !holds_bits(sizes, array.buffers[1], cells.end())
                             : !holds(sizes, array.buffers[1], cells.end(), value_width(format))) {
        refuse(who, "has an Arrow values buffer shorter than its cells");
    }
}

} // namespace

void validate_schema(const ArrowSchema& schema, const BufferSizes& sizes) {
    const std::string who = "Arrow schema";
    if (schema.release == nullptr) {
        refuse(who, "was released before it was read");
    }
    if (schema.format == nullptr) {
        refuse(who, "has no format");
    }
    if (schema.dictionary != nullptr) {
        refuse(who, "has a dictionary, which a table does not have");
    }
    if (schema.n_children < 0) {
        refuse(who, "has " + std::to_string(schema.n_children) + " fields");
    }
    check_pointers(schema.children, schema.n_children, sizes, who, "fields");
    for (std::int64_t i = 0; i < schema.n_children; ++i) {
        const ArrowSchema* child = schema.children[i];
        if (child == nullptr) {
            refuse(who, "has no field " + std::to_string(i));
        }
        const std::string column = column_named(child->name != nullptr ? child->name : "");
        if (child->release == nullptr) {
            refuse(column, "has a released Arrow schema");
        }
        if (child->format == nullptr) {
            refuse(column, "has no Arrow format");
        }
        if (child->dictionary != nullptr && child->dictionary->format == nullptr) {
            refuse(column, "has an Arrow dictionary with no format");
        }
        // Formats of nested types begin with '+'; any other type has no children.
        if (child->format[0] != '+' && child->n_children != 0) {
            refuse(column,
                   "has " + std::to_string(child->n_children)
                       + " Arrow children, which its type does not have");
        }
    }
}

void validate_batch(const ArrowArray& batch,
                    const std::vector<ImportField>& fields,
                    const BufferSizes& sizes) {
    const std::string who = "Arrow batch";
    check_array(batch, who);
    // A struct array: a validity bitmap and a child per field.
    check_buffer_count(batch, sizes, who, batch.n_buffers == 1);
    const auto rows = static_cast<std::uint64_t>(batch.length);
    check_validity(batch, {static_cast<std::uint64_t>(batch.offset), rows}, sizes, who);
    if (static_cast<std::size_t>(batch.n_children) != fields.size()) {
        refuse(who,
               "has " + std::to_string(batch.n_children) + " columns where its schema has "
                   + std::to_string(fields.size()));
    }
    check_pointers(batch.children, batch.n_children, sizes, who, "columns");
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (batch.children[i] == nullptr) {
            refuse(column_named(fields[i].name), "has no Arrow array in its batch");
        }
        check_column(
            *batch.children[i], fields[i], static_cast<std::uint64_t>(batch.offset), rows, sizes);
    }
}

} // namespace velto::detail
