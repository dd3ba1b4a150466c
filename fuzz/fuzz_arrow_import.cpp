// Imports a table of Arrow C structs that the input builds over real allocations of sizes it
// picks: the arrays are made well formed, then the input makes what they declare lie (formats,
// lengths, offsets, counts, null counts, the bytes of string offsets and views, NULL pointers,
// released or extra structs). The import is told every allocation's size, as a pyarrow source
// tells it its buffers'. It must refuse with std::invalid_argument (std::overflow_error for an
// unsigned value past the int64 range), or give a frame that keeps every invariant, whose every
// cell reads, and on which every cleaning operation runs.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "arrow/arrow_c_data.hpp"
#include "arrow/arrow_import.hpp"
#include "core/frame.hpp"
#include "frame_checks.hpp"
#include "hand_made_arrow.hpp"

namespace {

using fuzz::Bytes;

// The formats a field may have: every one that imports, and a few that do not.
constexpr const char* formats[] = {
    "l", "i", "c", "S", "L", "g", "f", "b", "n", "u", "U", "z", "Z", "vu", "vz", "+s", "tdD", ""};

const char* format_from(Bytes& in) {
    return formats[in.byte() % std::size(formats)];
}

// Every block the structs point at, each allocated at its exact size (so that the sanitizer
// sees a read past it) and made known to the import.
class Memory {
public:
    std::byte* block(std::size_t size) {
        std::byte* made = blocks_.emplace_back(new std::byte[size]()).get();
        sizes.add(made, size);
        return made;
    }
    // A block of `size` bytes holding the next bytes of the input.
    std::byte* block(Bytes& in, std::size_t size) {
        std::byte* made = block(size);
        for (std::size_t i = 0; i < size; ++i) {
            made[i] = static_cast<std::byte>(in.byte());
        }
        return made;
    }
    template <typename T> T* array(std::size_t count) {
        return reinterpret_cast<T*>(block(count * sizeof(T)));
    }

    velto::arrow::BufferSizes sizes;

private:
    std::deque<std::unique_ptr<std::byte[]>> blocks_;
};

std::size_t bytes_for_bits(std::int64_t bits) {
    return static_cast<std::size_t>((bits + 7) / 8);
}

std::int64_t nulls_in(const std::byte* bitmap, std::int64_t cells) {
    std::int64_t nulls = 0;
    for (std::int64_t i = 0; i < cells; ++i) {
        nulls += (std::to_integer<int>(bitmap[i / 8]) >> (i % 8) & 1) == 0 ? 1 : 0;
    }
    return nulls;
}

template <typename Offset>
void fill_offsets(Bytes& in, Memory& memory, const void** buffers, std::int64_t cells) {
    auto* offsets = memory.array<Offset>(static_cast<std::size_t>(cells) + 1);
    for (std::int64_t i = 0; i < cells; ++i) {
        offsets[i + 1] = static_cast<Offset>(offsets[i] + in.byte() % 6);
    }
    buffers[1] = offsets;
    buffers[2] = memory.block(in, static_cast<std::size_t>(offsets[cells]));
}

// Views of at most 23 bytes, those past 12 in one of up to two data buffers.
std::int64_t fill_views(Bytes& in, Memory& memory, ArrowArray& array, std::int64_t cells) {
    const std::size_t data_count = in.byte() % 3;
    const void** buffers = memory.array<const void*>(3 + data_count);
    auto* data_sizes = memory.array<std::int64_t>(data_count);
    for (std::size_t b = 0; b < data_count; ++b) {
        data_sizes[b] = in.byte();
        buffers[2 + b] = memory.block(in, static_cast<std::size_t>(data_sizes[b]));
    }
    buffers[2 + data_count] = data_sizes;
    std::byte* views = memory.block(static_cast<std::size_t>(cells) * 16);
    for (std::int64_t i = 0; i < cells; ++i) {
        std::byte* view = views + 16 * i;
        const std::int32_t size = in.byte() % 24;
        std::memcpy(view, &size, 4);
        if (size <= 12 || data_count == 0) {
            continue;
        }
        const auto index = static_cast<std::int32_t>(in.byte() % data_count);
        const std::int64_t room = data_sizes[index] - size;
        const auto offset = static_cast<std::int32_t>(room > 0 ? in.byte() % (room + 1) : 0);
        std::memcpy(view + 8, &index, 4);
        std::memcpy(view + 12, &offset, 4);
    }
    buffers[1] = views;
    array.buffers = buffers;
    return static_cast<std::int64_t>(3 + data_count);
}

// A well-formed array of `format` with `length` cells from an offset of its own.
ArrowArray array_of(Bytes& in, Memory& memory, std::string_view format, std::int64_t length) {
    ArrowArray array{};
    array.length = length;
    array.offset = in.byte() % 4;
    array.release = velto::test_support::mark_released;
    const std::int64_t cells = array.offset + length;
    if (format == "n") {
        array.buffers = memory.array<const void*>(0);
        array.null_count = length;
        return array;
    }
    if (format == "vu" || format == "vz") {
        array.n_buffers = fill_views(in, memory, array, cells);
    } else {
        const bool offsets = format == "u" || format == "U" || format == "z" || format == "Z";
        array.n_buffers = offsets ? 3 : 2;
        const void** buffers = memory.array<const void*>(static_cast<std::size_t>(array.n_buffers));
        if (format == "u" || format == "z") {
            fill_offsets<std::int32_t>(in, memory, buffers, cells);
        } else if (offsets) {
            fill_offsets<std::int64_t>(in, memory, buffers, cells);
        } else {
            const std::size_t width = format == "c"                    ? 1
                                      : format == "S"                  ? 2
                                      : format == "i" || format == "f" ? 4
                                                                       : 8;
            buffers[1] = memory.block(in,
                                      format == "b" ? bytes_for_bits(cells)
                                                    : width * static_cast<std::size_t>(cells));
        }
        array.buffers = buffers;
    }
    if (in.byte() % 2 == 0) {
        const std::byte* validity = memory.block(in, bytes_for_bits(cells));
        array.buffers[0] = validity;
        // The count of the array's own cells, or unknown.
        array.null_count =
            in.byte() % 2 == 0 ? -1 : nulls_in(validity, cells) - nulls_in(validity, array.offset);
    }
    return array;
}

// A count or position as a producer might get it wrong.
std::int64_t lie_about(Bytes& in, std::int64_t truth) {
    switch (in.byte() % 8) {
    case 0:
        return -1;
    case 1:
        return -1'000'000;
    case 2:
        return std::int64_t{1} << 60;
    case 3:
        return std::numeric_limits<std::int64_t>::max();
    case 4:
        return std::numeric_limits<std::int64_t>::min();
    case 5:
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(truth) + 1);
    case 6:
        return static_cast<std::int64_t>(static_cast<std::uint64_t>(truth) - 1);
    default:
        return in.int64();
    }
}

// The pointers an array of pointers really holds.
template <typename Pointer> std::size_t held(const Memory& memory, Pointer* pointers) {
    const auto size = pointers == nullptr ? std::nullopt : memory.sizes.size_of(pointers);
    return size ? *size / sizeof(Pointer) : 0;
}

// Makes one thing an array declares false.
void lie(Bytes& in, Memory& memory, ArrowArray& array) {
    const std::size_t buffers = held(memory, array.buffers);
    switch (in.byte() % 10) {
    case 0:
        array.length = lie_about(in, array.length);
        break;
    case 1:
        array.offset = lie_about(in, array.offset);
        break;
    case 2:
        array.null_count = lie_about(in, array.null_count);
        break;
    case 3:
        array.n_buffers = in.byte() % 6;
        break;
    case 4:
        if (buffers > 0) {
            array.buffers[in.byte() % buffers] = nullptr;
        }
        break;
    case 5:
        array.buffers = nullptr;
        break;
    case 6:
        array.release = nullptr;
        break;
    case 7:
        array.dictionary = &array;
        break;
    case 8:
        array.n_children = in.byte() % 3;
        array.children = memory.array<ArrowArray*>(1);
        array.children[0] = &array;
        break;
    default:
        // Eight bytes of a buffer other than the validity: string offsets and views among them.
        if (buffers > 1) {
            const auto* start =
                static_cast<const std::byte*>(array.buffers[1 + in.byte() % (buffers - 1)]);
            const auto size = start == nullptr ? std::nullopt : memory.sizes.size_of(start);
            if (size && *size >= 8) {
                const std::int64_t value = lie_about(in, 0);
                std::memcpy(const_cast<std::byte*>(start) + in.byte() % (*size - 7), &value, 8);
            }
        }
        break;
    }
}

// Makes one thing the schema, a field or a batch declares false. A batch's length stays small:
// a batch of many rows of the null type makes as large a frame, true or not.
void lie_about_table(Bytes& in,
                     velto::test_support::HandMadeStream& made,
                     const std::vector<ArrowSchema*>& fields,
                     const std::vector<ArrowArray*>& batches) {
    const std::uint8_t target = in.byte();
    if (target % 3 == 0 && !batches.empty()) {
        ArrowArray& batch = *batches[in.byte() % batches.size()];
        switch (in.byte() % 5) {
        case 0:
            batch.length = in.byte() % 2 == 0 ? -1 : in.byte() * 256;
            break;
        case 1:
            batch.offset = lie_about(in, batch.offset);
            break;
        case 2:
            batch.null_count = lie_about(in, batch.null_count);
            break;
        case 3:
            batch.children = nullptr;
            break;
        default:
            batch.n_children = lie_about(in, batch.n_children);
            break;
        }
    } else if (target % 3 == 1 && !fields.empty()) {
        ArrowSchema& field = *fields[in.byte() % fields.size()];
        switch (in.byte() % 4) {
        case 0:
            field.format = nullptr;
            break;
        case 1:
            field.release = nullptr;
            break;
        case 2:
            field.n_children = lie_about(in, 0);
            break;
        default:
            field.dictionary = &field;
            break;
        }
    } else {
        switch (in.byte() % 4) {
        case 0:
            made.schema.format = in.byte() % 2 == 0 ? nullptr : format_from(in);
            break;
        case 1:
            made.schema.n_children = lie_about(in, made.schema.n_children);
            break;
        case 2:
            made.schema.children = nullptr;
            break;
        default:
            made.schema.release = nullptr;
            break;
        }
    }
}

void read(velto::test_support::HandMadeStream& made, const velto::arrow::BufferSizes& sizes) {
    ArrowArrayStream stream = made.stream();
    std::vector<velto::arrow::ImportField> fields;
    velto::Frame frame;
    try {
        fields = velto::arrow::read_fields(stream, sizes);
        frame = velto::arrow::read_frame(stream, fields, sizes);
    } catch (const std::invalid_argument&) {
        return;
    } catch (const std::overflow_error&) {
        return;
    }
    fuzz::check_frame(frame);
    // Every cleaning operation, over all the columns.
    for (std::uint8_t op = 0; op < 7; ++op) {
        const std::uint8_t script[8] = {op};
        Bytes steps(script, sizeof script);
        try {
            (void)fuzz::clean(steps, frame);
        } catch (const std::logic_error&) {
            // A fill value that fits no column, as in the frame operations' target.
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes in(data, size);
    Memory memory;
    velto::test_support::HandMadeStream made;
    const std::size_t columns = in.byte() % 4;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < columns; ++i) {
        names.push_back(in.text());
    }
    std::vector<ArrowSchema*> fields;
    std::vector<const char*> array_formats;
    for (const std::string& name : names) {
        ArrowSchema& field = made.add_field(name.c_str(), format_from(in));
        fields.push_back(&field);
        // Now and then the arrays are made for another format than the schema's.
        array_formats.push_back(in.byte() % 8 == 0 ? format_from(in) : field.format);
    }
    memory.sizes.add(made.schema.children, columns * sizeof(ArrowSchema*));
    std::deque<ArrowArray> arrays;
    std::vector<ArrowArray*> batches;
    for (std::size_t b = in.byte() % 3; b > 0; --b) {
        const std::int64_t rows = in.byte() % 70;
        std::vector<ArrowArray*> batch_columns;
        for (const char* format : array_formats) {
            const std::int64_t extra = in.byte() % 3;
            batch_columns.push_back(
                &arrays.emplace_back(array_of(in, memory, format, rows + extra)));
        }
        ArrowArray& batch = made.add_batch(rows, std::move(batch_columns));
        memory.sizes.add(batch.children, columns * sizeof(ArrowArray*));
        batches.push_back(&batch);
    }
    for (std::size_t lies = in.byte() % 4; lies > 0; --lies) {
        if (in.byte() % 4 == 0 || arrays.empty()) {
            lie_about_table(in, made, fields, batches);
        } else {
            lie(in, memory, arrays[in.byte() % arrays.size()]);
        }
    }
    read(made, memory.sizes);
    return 0;
}
