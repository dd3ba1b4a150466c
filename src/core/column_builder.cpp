#include "core/column_builder.hpp"

#include <algorithm>
#include <utility>
#include <variant>

namespace velto {

namespace {

template <typename T> void reserve(Buffer<T>& buffer, std::size_t count, Expected expected) {
    if (expected == Expected::exact) {
        buffer.reserve(count);
    } else {
        reserve_lazily(buffer, count);
    }
}

ColumnData reserved_storage(DType dtype, std::size_t cells, Expected expected) {
    ColumnData data;
    switch (dtype) {
    case DType::STRING:
        reserve(data.emplace<Strings>().offsets, cells + 1, expected);
        break;
    case DType::INT64:
        reserve(data.emplace<Buffer<std::int64_t>>(), cells, expected);
        break;
    case DType::FLOAT64:
        reserve(data.emplace<Buffer<double>>(), cells, expected);
        break;
    case DType::BOOL:
        data.emplace<Bitmap>().reserve(cells);
        break;
    default:
        break;
    }
    return data;
}

template <typename Values> void trim(Values& values, std::size_t size, std::size_t capacity) {
    if (capacity - size > size / 4 + 64) {
        values.shrink_to_fit();
    }
}

} // namespace

ColumnBuilder::ColumnBuilder(DType dtype, std::size_t expected_cells, Expected expected)
    : dtype_(dtype), data_(reserved_storage(dtype, expected_cells, expected)),
      expected_cells_(expected_cells) {}

void ColumnBuilder::grow_validity(std::size_t cells) {
    validity_.resize(std::max({cells, expected_cells_, 2 * validity_.size()}), true);
}

// Doubling alone would copy a large column's bytes again and again; once enough cells have come
// for their average length to tell, the bytes of all the expected ones are reserved in one step,
// at that average. An average of the first cell or two (a null among them) would reserve half
// of what the column needs, and so still copy it once. The average is a guess, so the room is
// reserved lazily.
void ColumnBuilder::grow_bytes(Strings& strings, std::size_t bytes) {
    constexpr std::size_t sample_cells = 64;
    const std::size_t used = strings.bytes.size();
    std::size_t target = std::max(used + bytes, 2 * strings.bytes.capacity());
    if (size_ >= sample_cells && expected_cells_ > size_) {
        const double per_cell = static_cast<double>(used) / static_cast<double>(size_);
        const auto expected =
            static_cast<std::size_t>(per_cell * 1.05 * static_cast<double>(expected_cells_));
        target = std::max(target, expected);
    }
    reserve_lazily(strings.bytes, target);
}

void ColumnBuilder::mark_null() {
    if (!has_nulls_) {
        has_nulls_ = true;
        validity_.resize(std::max(size_ + 1, expected_cells_), true);
    } else if (size_ == validity_.size()) {
        grow_validity(size_ + 1);
    }
    validity_.reset(size_);
    ++size_;
}

void ColumnBuilder::append_null() {
    visit_values(data_, [](auto& values) {
        using Values = std::decay_t<decltype(values)>;
        if constexpr (std::is_same_v<Values, Strings>) {
            values.offsets.push_back(values.offsets.back());
        } else if constexpr (std::is_same_v<Values, Bitmap>) {
            values.push_back(false);
        } else {
            values.push_back(0);
        }
    });
    mark_null();
}

Column ColumnBuilder::finish(std::string name) && {
    visit_values(data_, [](auto& values) {
        using Values = std::decay_t<decltype(values)>;
        if constexpr (std::is_same_v<Values, Strings>) {
            trim(values.offsets, values.offsets.size(), values.offsets.capacity());
            trim(values.bytes, values.bytes.size(), values.bytes.capacity());
        } else if constexpr (std::is_same_v<Values, Bitmap>) {
            trim(values, values.size(), values.capacity_bytes() * 8);
        } else {
            trim(values, values.size(), values.capacity());
        }
    });
    if (has_nulls_) {
        validity_.resize(size_, true);
        validity_.shrink_to_fit();
    } else {
        validity_ = Bitmap(size_, true);
    }
    return Column(std::move(name), dtype_, std::move(data_), std::move(validity_));
}

} // namespace velto
