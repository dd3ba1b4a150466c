#include "core/column_builder.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <utility>
#include <variant>

namespace velto {

namespace {

void reserve_lazily(Bitmap& bits, std::size_t count) {
    bits.reserve_lazily(count);
}

template <typename Values> void reserve(Values& values, std::size_t count, Expected expected) {
    if (expected == Expected::exact) {
        values.reserve(count);
    } else {
        reserve_lazily(values, count);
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
        reserve(data.emplace<Bitmap>(), cells, expected);
        break;
    case DType::DATE:
        reserve(data.emplace<Buffer<std::int32_t>>(), cells, expected);
        break;
    case DType::TIMESTAMP:
        reserve(data.emplace<Buffer<std::int64_t>>(), cells, expected);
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
      expected_cells_(expected_cells),
      exact_cells_(expected == Expected::exact ? expected_cells : 0) {}

void ColumnBuilder::grow_validity(std::size_t cells) {
    validity_.resize(std::max({cells, exact_cells_, 2 * validity_.size()}), true);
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

void ColumnBuilder::hold_nulls(std::size_t cells) {
    if (!has_nulls_) {
        has_nulls_ = true;
        validity_.resize(std::max(cells, exact_cells_), true);
    } else if (validity_.size() < cells) {
        grow_validity(cells);
    }
}

void ColumnBuilder::mark_null() {
    hold_nulls(size_ + 1);
    validity_.reset(size_);
    ++size_;
}

void ColumnBuilder::mark_null_ahead(std::size_t ahead) {
    // Bits past size_ are set: clearing this one leaves the validity right once the cells
    // before it are counted.
    hold_nulls(size_ + ahead + 1);
    validity_.reset(size_ + ahead);
}

void ColumnBuilder::append_null() {
    visit_values(data_, [this](auto& values) {
        using Values = std::decay_t<decltype(values)>;
        if constexpr (std::is_same_v<Values, Strings>) {
            values.offsets.push_back(values.offsets.back());
        } else if constexpr (std::is_same_v<Values, Bitmap>) {
            values.push_back(false);
        } else {
            values.push_back(null_slot<typename Values::value_type>(dtype_));
        }
    });
    mark_null();
}

void ColumnBuilder::append_cells(const ColumnBuilder& other, std::size_t count) {
    visit_values(data_, [&](auto& values) {
        using Values = std::decay_t<decltype(values)>;
        const auto& from = std::get<Values>(other.data_);
        if constexpr (std::is_same_v<Values, Strings>) {
            const auto bytes = static_cast<std::size_t>(from.offsets[count]);
            make_room(values, bytes);
            reserve_ahead(values.bytes, bytes, mapped_bytes_);
            values.bytes.insert(values.bytes.end(), from.bytes.data(), from.bytes.data() + bytes);
            reserve_ahead(values.offsets, count, mapped_values_);
            const std::int64_t base = values.offsets.back();
            const std::size_t at = values.offsets.size();
            values.offsets.resize(at + count);
            std::int64_t* const offsets = values.offsets.data() + at;
            for (std::size_t i = 0; i < count; ++i) {
                offsets[i] = base + from.offsets[i + 1];
            }
        } else if constexpr (std::is_same_v<Values, Bitmap>) {
            values.append(from, count);
        } else {
            reserve_ahead(values, count, mapped_values_);
            values.insert(values.end(), from.data(), from.data() + count);
        }
    });
    // The validity past size_ is all set bits: only the other's nulls need writing.
    if (other.has_nulls_) {
        hold_nulls(size_ + count);
        const std::uint64_t* words = other.validity_.words();
        for (std::size_t first = 0; first < count; first += 64) {
            std::uint64_t nulls = ~words[first / 64];
            if (count - first < 64) {
                nulls &= (std::uint64_t{1} << (count - first)) - 1;
            }
            for (; nulls != 0; nulls &= nulls - 1) {
                validity_.reset(size_ + first + static_cast<std::size_t>(std::countr_zero(nulls)));
            }
        }
    }
    count_valid(count);
}

void ColumnBuilder::clear() {
    visit_values(data_, [](auto& values) {
        using Values = std::decay_t<decltype(values)>;
        if constexpr (std::is_same_v<Values, Strings>) {
            values.offsets.resize(1);
            values.bytes.clear();
        } else if constexpr (std::is_same_v<Values, Bitmap>) {
            values.resize(0, false);
        } else {
            values.clear();
        }
    });
    validity_.resize(0, true);
    has_nulls_ = false;
    size_ = 0;
}

Column ColumnBuilder::finish(std::string name, TimeZone zone) && {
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
    return Column(std::move(name), dtype_, std::move(data_), std::move(validity_), zone);
}

} // namespace velto
