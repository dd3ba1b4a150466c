#include "core/column_parts.hpp"

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <utility>
#include <variant>

namespace velto {

namespace {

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

// A buffer of `count` elements copied from `source`, which must hold exactly that many.
template <typename T>
Buffer<T> copied(std::span<const std::byte> source, std::size_t count, std::size_t size) {
    // Divided rather than multiplied: a count read from outside must not wrap around.
    if (source.size() % sizeof(T) != 0 || source.size() / sizeof(T) != count) {
        refuse(size);
    }
    Buffer<T> buffer(count);
    if (count > 0) {
        std::memcpy(buffer.data(), source.data(), source.size());
    }
    return buffer;
}

Bitmap bits_from(std::span<const std::byte> words, std::size_t size) {
    const std::size_t word_count = size / 64 + (size % 64 != 0 ? 1 : 0);
    if (words.size() % sizeof(std::uint64_t) != 0
        || words.size() / sizeof(std::uint64_t) != word_count) {
        refuse(size);
    }
    Bitmap bits(size, false);
    if (!words.empty()) {
        std::memcpy(bits.words(), words.data(), words.size());
    }
    bits.clear_padding();
    return bits;
}

Strings strings_from(std::span<const std::byte> offsets,
                     std::span<const std::byte> bytes,
                     std::size_t size) {
    Strings strings;
    if (size == static_cast<std::size_t>(-1)) {
        refuse(size);
    }
    strings.offsets = copied<std::int64_t>(offsets, size + 1, size);
    std::int64_t previous = 0;
    for (const std::int64_t offset : strings.offsets) {
        if (offset < previous) {
            refuse(size);
        }
        previous = offset;
    }
    if (strings.offsets.front() != 0 || static_cast<std::size_t>(previous) != bytes.size()) {
        refuse(size);
    }
    strings.bytes = copied<char>(bytes, bytes.size(), size);
    return strings;
}

} // namespace

ColumnParts column_parts(const Column& column) {
    ColumnParts parts;
    parts.storage = column.share_storage();
    parts.size = parts.storage->validity.size();
    parts.validity = words_of(parts.storage->validity);
    std::visit(
        [&parts](const auto& values) {
            using Values = std::decay_t<decltype(values)>;
            if constexpr (std::is_same_v<Values, Strings>) {
                parts.values = bytes_of(values.offsets);
                parts.bytes = bytes_of(values.bytes);
            } else if constexpr (std::is_same_v<Values, Bitmap>) {
                parts.values = words_of(values);
            } else if constexpr (!std::is_same_v<Values, std::monostate>) {
                parts.values = bytes_of(values);
            }
        },
        parts.storage->data);
    return parts;
}

Column column_from_parts(std::string name,
                         DType dtype,
                         std::size_t size,
                         std::span<const std::byte> validity,
                         std::span<const std::byte> values,
                         std::span<const std::byte> bytes) {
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
    default:
        if (!values.empty()) {
            refuse(size);
        }
        break;
    }
    if (dtype != DType::STRING && !bytes.empty()) {
        refuse(size);
    }
    return Column(std::move(name), dtype, std::move(data), bits_from(validity, size));
}

} // namespace velto
