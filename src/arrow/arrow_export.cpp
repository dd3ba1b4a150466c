#include "arrow/arrow_export.hpp"

#include <array>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace velto::arrow {

namespace {

static_assert(std::endian::native == std::endian::little,
              "Bitmap words are shared as Arrow bitmaps, which number bits from the low end of "
              "each byte: true of the words' bytes on little-endian machines only");

// Stands in for the buffer of a column that never allocated one: consumers may read a buffer
// pointer even for zero cells, and some refuse a null one.
alignas(buffer_alignment) constexpr std::uint64_t no_cells[1] = {0};

// What an export needs of a column once the column itself may be gone or changed.
struct ColumnSnapshot {
    std::string name;
    DType dtype;
    TimeZone zone = TimeZone::NAIVE;
    bool utf8 = false;
    std::shared_ptr<const ColumnStorage> storage;
    std::size_t null_count = 0;
};

// `with_cells` false: a description alone, which needs no share of the cells (and so no copy
// of a pinned column's).
ColumnSnapshot snapshot(const Column& column, bool with_cells = true) {
    switch (column.dtype()) {
    case DType::STRING:
    case DType::INT64:
    case DType::FLOAT64:
    case DType::BOOL:
    case DType::NULL_TYPE:
    case DType::DATE:
    case DType::TIMESTAMP:
        break;
    default:
        throw std::invalid_argument("Column '" + column.name()
                                    + "' has a type unknown to Arrow export");
    }
    column.assert_type_consistency();
    // The column's own count, which it keeps: the storage shared may be a copy.
    return {column.name(),
            column.dtype(),
            column.zone(),
            column.is_valid_utf8(),
            with_cells ? column.share_storage() : nullptr,
            with_cells ? column.null_count() : 0};
}

// The snapshot of a column of a frame of `rows` rows. Throws std::invalid_argument "Column 'NAME'
// has N rows where the frame has M" when its length differs.
ColumnSnapshot row_snapshot(const Column& column, std::size_t rows) {
    if (column.size() != rows) {
        throw std::invalid_argument("Column '" + column.name() + "' has "
                                    + std::to_string(column.size()) + " rows where the frame has "
                                    + std::to_string(rows));
    }
    return snapshot(column);
}

const char* format_of(const ColumnSnapshot& column) {
    switch (column.dtype) {
    case DType::STRING:
        return column.utf8 ? "U" : "Z";
    case DType::INT64:
        return "l";
    case DType::FLOAT64:
        return "g";
    case DType::BOOL:
        return "b";
    case DType::DATE:
        return "tdD";
    case DType::TIMESTAMP:
        return column.zone == TimeZone::UTC ? "tsu:UTC" : "tsu:";
    default:
        return "n";
    }
}

// The private data of an exported schema: the strings it points at and its children.
struct SchemaHolder {
    std::string format;
    std::string name;
    std::vector<ArrowSchema> children;
    std::vector<ArrowSchema*> child_pointers;
};

void release_schema(ArrowSchema* schema) {
    auto* holder = static_cast<SchemaHolder*>(schema->private_data);
    // A consumer may have moved a child out, leaving it marked released here.
    for (ArrowSchema& child : holder->children) {
        if (child.release != nullptr) {
            child.release(&child);
        }
    }
    delete holder;
    schema->release = nullptr;
}

// Fills `out` from a holder that already has its strings and children.
void fill_schema(ArrowSchema* out, std::unique_ptr<SchemaHolder> holder, std::int64_t flags) {
    *out = ArrowSchema{};
    out->format = holder->format.c_str();
    out->name = holder->name.c_str();
    out->flags = flags;
    out->n_children = static_cast<std::int64_t>(holder->children.size());
    out->children = holder->child_pointers.empty() ? nullptr : holder->child_pointers.data();
    out->release = release_schema;
    out->private_data = holder.release();
}

void fill_field_schema(ArrowSchema* out, const ColumnSnapshot& column) {
    auto holder = std::make_unique<SchemaHolder>();
    holder->format = format_of(column);
    holder->name = column.name;
    fill_schema(out, std::move(holder), ARROW_FLAG_NULLABLE);
}

// Allocates the children and the array of pointers to them, then fills each; releases those
// filled so far when filling the next one fails.
template <typename Struct, typename Fill>
void fill_children(std::vector<Struct>& children,
                   std::vector<Struct*>& pointers,
                   std::size_t count,
                   Fill fill) {
    children.resize(count);
    for (Struct& child : children) {
        pointers.push_back(&child);
    }
    try {
        for (std::size_t i = 0; i < count; ++i) {
            fill(&children[i], i);
        }
    } catch (const std::bad_alloc&) {
        for (Struct& child : children) {
            if (child.release != nullptr) {
                child.release(&child);
            }
        }
        throw;
    }
}

void fill_struct_schema(ArrowSchema* out, const std::vector<ColumnSnapshot>& columns) {
    auto holder = std::make_unique<SchemaHolder>();
    holder->format = "+s";
    fill_children(
        holder->children,
        holder->child_pointers,
        columns.size(),
        [&columns](ArrowSchema* child, std::size_t i) { fill_field_schema(child, columns[i]); });
    fill_schema(out, std::move(holder), 0);
}

// The private data of an exported array: the storage its buffers point into (none for the
// struct of a batch), the buffer pointers themselves, and its children.
struct ArrayHolder {
    std::shared_ptr<const ColumnStorage> storage;
    std::array<const void*, 3> buffers{};
    std::vector<ArrowArray> children;
    std::vector<ArrowArray*> child_pointers;
};

void release_array(ArrowArray* array) {
    auto* holder = static_cast<ArrayHolder*>(array->private_data);
    for (ArrowArray& child : holder->children) {
        if (child.release != nullptr) {
            child.release(&child);
        }
    }
    delete holder;
    array->release = nullptr;
}

const void* buffer_or_placeholder(const void* data) {
    return data != nullptr ? data : no_cells;
}

// The column's buffers in Arrow's order after the validity bitmap; returns their count.
std::size_t value_buffers(const ColumnData& data, const void** out) {
    return std::visit(
        [out](const auto& values) -> std::size_t {
            using Values = std::decay_t<decltype(values)>;
            if constexpr (std::is_same_v<Values, std::monostate>) {
                return 0;
            } else if constexpr (std::is_same_v<Values, Strings>) {
                out[0] = values.offsets.data();
                out[1] = buffer_or_placeholder(values.bytes.data());
                return 2;
            } else if constexpr (std::is_same_v<Values, Bitmap>) {
                out[0] = buffer_or_placeholder(values.words());
                return 1;
            } else {
                out[0] = buffer_or_placeholder(values.data());
                return 1;
            }
        },
        data);
}

void fill_array(ArrowArray* out,
                std::unique_ptr<ArrayHolder> holder,
                std::size_t length,
                std::size_t null_count,
                std::size_t n_buffers) {
    *out = ArrowArray{};
    out->length = static_cast<std::int64_t>(length);
    out->null_count = static_cast<std::int64_t>(null_count);
    out->n_buffers = static_cast<std::int64_t>(n_buffers);
    out->n_children = static_cast<std::int64_t>(holder->children.size());
    out->buffers = holder->buffers.data();
    out->children = holder->child_pointers.empty() ? nullptr : holder->child_pointers.data();
    out->release = release_array;
    out->private_data = holder.release();
}

void fill_column_array(ArrowArray* out,
                       std::shared_ptr<const ColumnStorage> storage,
                       std::size_t null_count) {
    auto holder = std::make_unique<ArrayHolder>();
    const Bitmap& validity = storage->validity;
    const std::size_t length = validity.size();
    if (std::holds_alternative<std::monostate>(storage->data)) {
        // The null type has no buffers at all, and every one of its cells is null.
        holder->storage = std::move(storage);
        fill_array(out, std::move(holder), length, length, 0);
        return;
    }
    // A column without nulls exports no validity bitmap, which consumers read as all valid.
    holder->buffers[0] = null_count == 0 ? nullptr : validity.words();
    const std::size_t n_buffers = 1 + value_buffers(storage->data, holder->buffers.data() + 1);
    holder->storage = std::move(storage);
    fill_array(out, std::move(holder), length, null_count, n_buffers);
}

// A struct array of the columns, `rows` long: one batch of a stream. The columns keep their share
// of the cells, so that should an allocation fail, nothing is lost.
void fill_batch(ArrowArray* out, const std::vector<ColumnSnapshot>& columns, std::size_t rows) {
    auto batch = std::make_unique<ArrayHolder>();
    fill_children(batch->children,
                  batch->child_pointers,
                  columns.size(),
                  [&columns](ArrowArray* child, std::size_t i) {
                      fill_column_array(child, columns[i].storage, columns[i].null_count);
                  });
    // A struct array has a validity buffer, absent here: no row is null as a whole.
    fill_array(out, std::move(batch), rows, 0, 1);
}

// The stream's private data. Its batch takes the storage over, so once the batch is handed out
// the stream itself keeps no cells alive.
struct StreamHolder {
    std::vector<ColumnSnapshot> columns;
    std::size_t rows = 0;
    bool done = false;
    std::string error;
};

// The private data of a stream, StreamHolder or SourceHolder: both describe their columns in
// `columns` and keep their last error in `error`.
template <typename Holder> Holder& holder_of(ArrowArrayStream* stream) {
    return *static_cast<Holder*>(stream->private_data);
}

// The callbacks return errno codes and must not throw: in a stream of one frame, allocation is
// all that can fail.
template <typename Holder> int stream_schema(ArrowArrayStream* stream, ArrowSchema* out) {
    Holder& holder = holder_of<Holder>(stream);
    try {
        fill_struct_schema(out, holder.columns);
    } catch (const std::bad_alloc&) {
        holder.error = "out of memory while describing the frame";
        return ENOMEM;
    }
    return 0;
}

template <typename Holder> const char* stream_error(ArrowArrayStream* stream) {
    const Holder& holder = holder_of<Holder>(stream);
    return holder.error.empty() ? nullptr : holder.error.c_str();
}

template <typename Holder> void release_stream(ArrowArrayStream* stream) {
    delete &holder_of<Holder>(stream);
    stream->release = nullptr;
}

template <typename Holder>
void fill_stream(ArrowArrayStream* out,
                 std::unique_ptr<Holder> holder,
                 int (*next)(ArrowArrayStream*, ArrowArray*)) {
    *out = ArrowArrayStream{};
    out->get_schema = stream_schema<Holder>;
    out->get_next = next;
    out->get_last_error = stream_error<Holder>;
    out->release = release_stream<Holder>;
    out->private_data = holder.release();
}

int stream_next(ArrowArrayStream* stream, ArrowArray* out) {
    StreamHolder& holder = holder_of<StreamHolder>(stream);
    if (holder.done) {
        // A released array marks the end of the stream.
        *out = ArrowArray{};
        return 0;
    }
    try {
        fill_batch(out, holder.columns, holder.rows);
    } catch (const std::bad_alloc&) {
        holder.error = "out of memory while exporting the frame";
        return ENOMEM;
    }
    for (ColumnSnapshot& column : holder.columns) {
        column.storage.reset();
    }
    holder.done = true;
    return 0;
}

// The private data of a stream of frames from a source.
struct SourceHolder {
    std::vector<ColumnSnapshot> columns; // their descriptions alone
    FrameSource next;
    bool done = false;
    std::string error;
};

// The batch's columns, each checked against its field of the stream's schema.
std::vector<ColumnSnapshot> batch_columns(const Frame& frame,
                                          const std::vector<ColumnSnapshot>& fields) {
    if (frame.num_cols() != fields.size()) {
        throw std::invalid_argument("A batch has " + std::to_string(frame.num_cols())
                                    + " columns where the stream has "
                                    + std::to_string(fields.size()));
    }
    std::vector<ColumnSnapshot> columns;
    columns.reserve(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const Column& column = frame.column(i);
        ColumnSnapshot taken = row_snapshot(column, frame.num_rows());
        if (fields[i].dtype == DType::STRING && fields[i].utf8 && !taken.utf8) {
            throw std::invalid_argument("Column '" + column.name()
                                        + "' holds text that is not valid UTF-8 in a later batch "
                                          "than the stream's schema describes");
        }
        taken.utf8 = fields[i].utf8;
        if (taken.name != fields[i].name
            || std::string_view(format_of(taken)) != format_of(fields[i])) {
            throw std::invalid_argument("Column '" + column.name()
                                        + "' of a batch differs from the stream's column '"
                                        + fields[i].name + "'");
        }
        columns.push_back(std::move(taken));
    }
    return columns;
}

int source_next(ArrowArrayStream* stream, ArrowArray* out) {
    SourceHolder& holder = holder_of<SourceHolder>(stream);
    if (!holder.error.empty()) {
        return EIO;
    }
    try {
        std::optional<Frame> frame;
        if (!holder.done) {
            frame = holder.next();
        }
        if (!frame) {
            holder.done = true;
            *out = ArrowArray{};
            return 0;
        }
        fill_batch(out, batch_columns(*frame, holder.columns), frame->num_rows());
    } catch (const std::exception& error) {
        holder.error = error.what();
        return EIO;
    }
    return 0;
}

} // namespace

void export_schema(const Column& column, ArrowSchema* out) {
    fill_field_schema(out, snapshot(column, false));
}

void export_array(const Column& column, ArrowSchema* schema, ArrowArray* array) {
    ColumnSnapshot taken = snapshot(column);
    ArrowSchema field{};
    fill_field_schema(&field, taken);
    try {
        fill_column_array(array, std::move(taken.storage), taken.null_count);
    } catch (const std::bad_alloc&) {
        field.release(&field);
        throw;
    }
    *schema = field;
}

void export_stream(const Frame& frame, ArrowArrayStream* out) {
    auto holder = std::make_unique<StreamHolder>();
    holder->rows = frame.num_rows();
    for (const Column& column : frame.columns()) {
        holder->columns.push_back(row_snapshot(column, holder->rows));
    }
    fill_stream(out, std::move(holder), stream_next);
}

void export_stream(const std::vector<StreamField>& fields,
                   FrameSource next,
                   ArrowArrayStream* out) {
    auto holder = std::make_unique<SourceHolder>();
    for (const StreamField& field : fields) {
        holder->columns.push_back({field.name, field.dtype, field.zone, !field.binary, nullptr, 0});
    }
    holder->next = std::move(next);
    fill_stream(out, std::move(holder), source_next);
}

} // namespace velto::arrow
