/*
 * Turns a column into flat byte ranges and rebuilds an equal one from such ranges. Taking apart
 * copies no cell values: the ranges point into the column's shared storage, and only string
 * lengths are computed, kept in an owner that travels with the ranges. Putting together trusts no
 * size or length: each range is measured against the cell count before it is copied, and a
 * mismatch throws std::invalid_argument. String offsets do not travel; they are shrunk to lengths
 * on the way out and summed up again on the way in.
 */
#include "core/column_parts.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <variant>

namespace velto {

namespace {

// A view, not a copy: it is valid only while the buffer lives and is not resized.
template <typename T> std::span<const std::byte> bytes_of(const Buffer<T>& buffer) {
    return std::as_bytes(std::span<const T>(buffer.data(), buffer.size()));
}

std::span<const std::byte> words_of(const Bitmap& bits) {
    return std::as_bytes(std::span<const std::uint64_t>(bits.words(), bits.word_count()));
}

[[noreturn]] void refuse(std::size_t size) {
    throw std::invalid_argument("Column parts do not fit a column of " + std::to_string(size)
                                + " cells");
}

// Unlike refuse, this names the type code, since here the code and not the cell count is what
// cannot be used.
[[noreturn]] void refuse_type(std::int64_t code) {
    throw std::invalid_argument("Column parts of an unknown type (" + std::to_string(code)
                                + ") must be empty");
}

// A buffer of `count` elements copied from `source`, which must hold exactly that many.
template <typename T>
Buffer<T> copied(std::span<const std::byte> source, std::size_t count, std::size_t size) {
    // Divided rather than multiplied: a count read from outside must not wrap around.
    if (source.size() % sizeof(T) != 0 || source.size() / sizeof(T) != count) {
        // `size` is the column's cell count and serves only the message; `count` is what the range
        // is measured against.
        refuse(size);
    }
    Buffer<T> buffer(count);
    // An empty range may have a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (count > 0) {
        std::memcpy(buffer.data(), source.data(), source.size());
    }
    return buffer;
}

Bitmap bits_from(std::span<const std::byte> words, std::size_t size) {
    // Rounded up without adding to `size` first, which could wrap: 64 cells take 1 word, 65 take
    // 2.
    const std::size_t word_count = size / 64 + (size % 64 != 0 ? 1 : 0);
    if (words.size() % sizeof(std::uint64_t) != 0
        || words.size() / sizeof(std::uint64_t) != word_count) {
        refuse(size);
    }
    Bitmap bits(size, false);
    if (!words.empty()) {
        std::memcpy(bits.words(), words.data(), words.size());
    }
    // The last word may arrive with bits set past `size`; they belong to no cell.
    bits.clear_padding();
    return bits;
}

// Adds up the lengths into the end offset of each cell: lengths 3, 0, 2 over 5 bytes give the ends
// 3, 3, 5. `end` never passes `byte_count`, so the subtraction in the check cannot wrap.
template <typename Length>
void offsets_from_lengths(const unsigned char* lengths,
                          std::size_t byte_count,
                          Strings& strings,
                          std::size_t size) {
    std::uint64_t end = 0;
    for (std::size_t i = 0; i < size; ++i) {
        Length length{};
        // Copied out rather than read through a cast pointer, as the range may start at any
        // address.
        std::memcpy(&length, lengths + i * sizeof(Length), sizeof(Length));
        // Compared before it is added, so that no sum of lengths can wrap around.
        if (length > byte_count - end) {
            refuse(size);
        }
        end += length;
        strings.offsets[i + 1] = static_cast<std::int64_t>(end);
    }
    // Bytes left over after the last cell are refused too, not dropped.
    if (end != byte_count) {
        refuse(size);
    }
}

Strings strings_from(std::span<const std::byte> lengths,
                     std::span<const std::byte> bytes,
                     std::size_t size) {
    // The width is not passed along but follows from the sizes: 6 length bytes for 3 cells make 2
    // each, while 7 also divide to 2 and fail the check below, as 2 * 3 is not 7. With no cells, 1
    // avoids dividing by zero, and the summing then refuses any stray text bytes.
    const std::size_t width = size == 0 ? 1 : lengths.size() / size;
    if ((size == 0 && !lengths.empty()) || lengths.size() != width * size) {
        refuse(size);
    }
    Strings strings;
    strings.offsets.resize(size + 1);
    const auto* source = reinterpret_cast<const unsigned char*>(lengths.data());
    switch (width) {
    case 1:
        offsets_from_lengths<std::uint8_t>(source, bytes.size(), strings, size);
        break;
    case 2:
        offsets_from_lengths<std::uint16_t>(source, bytes.size(), strings, size);
        break;
    case 4:
        offsets_from_lengths<std::uint32_t>(source, bytes.size(), strings, size);
        break;
    case 8:
        offsets_from_lengths<std::uint64_t>(source, bytes.size(), strings, size);
        break;
    default:
        refuse(size);
    }
    strings.bytes = copied<char>(bytes, bytes.size(), size);
    return strings;
}

// The storage the parts come from, and the lengths made for its string cells.
struct PartsOwner {
    std::shared_ptr<const ColumnStorage> storage;
    Buffer<unsigned char> lengths;
};

// `Length` must hold the longest cell, which cell_lengths sees to; a narrower one would silently
// cut lengths off.
template <typename Length> Buffer<unsigned char> lengths_as(const Strings& strings) {
    Buffer<unsigned char> lengths(strings.size() * sizeof(Length));
    for (std::size_t i = 0; i < strings.size(); ++i) {
        const auto length = static_cast<Length>(strings.offsets[i + 1] - strings.offsets[i]);
        std::memcpy(lengths.data() + i * sizeof(Length), &length, sizeof(Length));
    }
    return lengths;
}

// One pass finds the longest cell and a second writes the lengths: a longest cell of 300 bytes is
// above 255, so every cell gets 2 bytes.
Buffer<unsigned char> cell_lengths(const Strings& strings) {
    std::int64_t longest = 0;
    for (std::size_t i = 0; i < strings.size(); ++i) {
        longest = std::max(longest, strings.offsets[i + 1] - strings.offsets[i]);
    }
    if (longest <= 0xFF) {
        return lengths_as<std::uint8_t>(strings);
    }
    if (longest <= 0xFFFF) {
        return lengths_as<std::uint16_t>(strings);
    }
    if (longest <= 0xFFFFFFFF) {
        return lengths_as<std::uint32_t>(strings);
    }
    return lengths_as<std::uint64_t>(strings);
}

} // namespace

ColumnParts column_parts(const Column& column) {
    auto owner = std::make_shared<PartsOwner>();
    owner->storage = column.share_storage();
    const ColumnStorage& storage = *owner->storage;
    ColumnParts parts;
    // The validity gives the cell count for every type, also for one that holds no values.
    parts.size = storage.validity.size();
    parts.zone = column.zone();
    parts.validity = words_of(storage.validity);
    std::visit(
        [&parts, &owner](const auto& values) {
            using Values = std::decay_t<decltype(values)>;
            if constexpr (std::is_same_v<Values, Strings>) {
                // Stored in the owner before the view is taken, so that the view points at the
                // buffer that stays alive.
                owner->lengths = cell_lengths(values);
                parts.values = bytes_of(owner->lengths);
                parts.bytes = bytes_of(values.bytes);
            } else if constexpr (std::is_same_v<Values, Bitmap>) {
                parts.values = words_of(values);
            } else if constexpr (!std::is_same_v<Values, std::monostate>) {
                parts.values = bytes_of(values);
            }
        },
        storage.data);
    // Moves only the pointer; the PartsOwner stays where it is, and the ranges with it.
    parts.owner = std::move(owner);
    return parts;
}

Column column_from_parts(std::string name,
                         std::int64_t dtype_code,
                         std::size_t size,
                         std::span<const std::byte> validity,
                         std::span<const std::byte> values,
                         std::span<const std::byte> bytes,
                         TimeZone zone) {
    // Checked before the cast to DType: cut to 32 bits, 4294967297 would pass for code 1.
    if (static_cast<std::int32_t>(dtype_code) != dtype_code) {
        refuse_type(dtype_code);
    }
    const auto dtype = static_cast<DType>(dtype_code);
    ColumnData data;
    switch (dtype) {
    case DType::STRING:
        data = strings_from(values, bytes, size);
        break;
    case DType::INT64:
        data = copied<std::int64_t>(values, size, size);
        break;
    case DType::FLOAT64:
        data = copied<double>(values, size, size);
        break;
    case DType::BOOL:
        data = bits_from(values, size);
        break;
    case DType::DATE:
        data = copied<std::int32_t>(values, size, size);
        break;
    case DType::TIMESTAMP:
        data = copied<std::int64_t>(values, size, size);
        break;
    // `data` stays as it was made, and the cells are described by the validity alone.
    case DType::NULL_TYPE:
        if (!values.empty()) {
            refuse(size);
        }
        break;
    default:
        // Only Column(name, DType(code)) makes a column of such a type, and it takes no cells.
        if (size != 0 || !validity.empty() || !values.empty() || !bytes.empty()) {
            refuse_type(dtype_code);
        }
        break;
    }
    if ((dtype != DType::STRING && !bytes.empty())
        || (dtype != DType::TIMESTAMP && zone != TimeZone::NAIVE)) {
        refuse(size);
    }
    // The validity is measured here, for every type, so a wrong length is refused even when the
    // values fit.
    return Column(std::move(name), dtype, std::move(data), bits_from(validity, size), zone);
}

} // namespace velto
