#pragma once

// Arrow C structs made by hand over memory their maker owns, for the tests and the fuzz target
// to hand the import what no library would: any format, count, length, offset or NULL pointer.
// A release only marks its struct released; nothing here frees what a struct points at.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

#include "arrow/arrow_c_data.hpp"

namespace velto::test_support {

inline void mark_released(ArrowSchema* schema) {
    schema->release = nullptr;
}
inline void mark_released(ArrowArray* array) {
    array->release = nullptr;
}

// A leaf array of `length` cells over `buffers`, which must outlive it.
inline ArrowArray leaf_array(std::int64_t length, std::vector<const void*>& buffers) {
    ArrowArray array{};
    array.length = length;
    array.n_buffers = static_cast<std::int64_t>(buffers.size());
    array.buffers = buffers.data();
    array.release = mark_released;
    return array;
}

// A stream of a table: a schema with a field per column, then the batches, in order. Fields and
// batches stay where they are made, so that a test may change them once made.
class HandMadeStream {
public:
    HandMadeStream() {
        schema.format = "+s";
        schema.release = mark_released;
    }
    HandMadeStream(const HandMadeStream&) = delete;
    HandMadeStream& operator=(const HandMadeStream&) = delete;

    ArrowSchema& add_field(const char* name, const char* format) {
        ArrowSchema& field = fields_.emplace_back();
        field.name = name;
        field.format = format;
        field.release = mark_released;
        field_pointers_.push_back(&field);
        schema.children = field_pointers_.data();
        schema.n_children = static_cast<std::int64_t>(field_pointers_.size());
        return field;
    }
    // A batch of `length` rows, a struct array without a validity bitmap over `columns`, which
    // must outlive the stream.
    ArrowArray& add_batch(std::int64_t length, std::vector<ArrowArray*> columns) {
        std::vector<ArrowArray*>& children = children_.emplace_back(std::move(columns));
        ArrowArray& batch = batches_.emplace_back();
        batch.length = length;
        batch.n_buffers = 1;
        batch.buffers = &no_validity_;
        batch.n_children = static_cast<std::int64_t>(children.size());
        batch.children = children.data();
        batch.release = mark_released;
        return batch;
    }
    // The stream over the schema and batches as they are when it is read.
    ArrowArrayStream stream() {
        ArrowArrayStream stream{};
        stream.get_schema = [](ArrowArrayStream* self, ArrowSchema* out) {
            *out = static_cast<HandMadeStream*>(self->private_data)->schema;
            return 0;
        };
        stream.get_next = [](ArrowArrayStream* self, ArrowArray* out) {
            auto& made = *static_cast<HandMadeStream*>(self->private_data);
            *out = made.next_ < made.batches_.size() ? made.batches_[made.next_++] : ArrowArray{};
            return 0;
        };
        stream.get_last_error = [](ArrowArrayStream*) -> const char* { return nullptr; };
        stream.release = [](ArrowArrayStream* self) { self->release = nullptr; };
        stream.private_data = this;
        return stream;
    }

    ArrowSchema schema{};

private:
    std::deque<ArrowSchema> fields_;
    std::vector<ArrowSchema*> field_pointers_;
    std::deque<std::vector<ArrowArray*>> children_;
    std::deque<ArrowArray> batches_;
    const void* no_validity_ = nullptr;
    std::size_t next_ = 0;
};

} // namespace velto::test_support
