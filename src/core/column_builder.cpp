#include "core/column_builder.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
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

namespace {

// Merges `count` bits, the low bits of the words at `from` on, into the bits from `at` on of
// the words at `into`: with `set`, each set bit sets its bit there, and without it each clear
// bit clears its bit there. A word goes through one atomic operation, and only when it changes
// something: the first and last words of a range may be another range's too.
void merge_bits(
    std::uint64_t* into, std::size_t at, const std::uint64_t* from, std::size_t count, bool set) {
    const std::size_t shift = at % 64;
    std::uint64_t* const first = into + at / 64;
    const auto merge = [set](std::uint64_t& word, std::uint64_t bits) {
        std::atomic_ref<std::uint64_t> target(word);
        if (set) {
            target.fetch_or(bits, std::memory_order_relaxed);
        } else {
            target.fetch_and(~bits, std::memory_order_relaxed);
        }
    };
    for (std::size_t w = 0; w * 64 < count; ++w) {
        std::uint64_t bits = set ? from[w] : ~from[w];
        if (count - w * 64 < 64) {
            bits &= (std::uint64_t{1} << (count - w * 64)) - 1;
        }
        if (bits == 0) {
            continue;
        }
        merge(first[w], bits << shift);
        if (shift != 0 && (bits >> (64 - shift)) != 0) {
            merge(first[w + 1], bits >> (64 - shift));
        }
    }
}

} // namespace

ColumnBuilder::CellRoom ColumnBuilder::open_cells(std::size_t count, std::size_t bytes) {
    CellRoom room{size_, 0};
    // The validity is held whatever the cells: finish makes it anyway, and a range with a null
    // then only clears bits, with no state of the builder's to change.
    hold_nulls(size_ + count);
    room_values_ = {};
    room_bytes_ = {};
    visit_values(data_, [&](auto& values) {
        using Values = std::decay_t<decltype(values)>;
        // Grown lazily and not mapped in here: map_room, on another thread, maps the pages.
        if constexpr (std::is_same_v<Values, Strings>) {
            make_room(values, bytes);
            room.byte = values.bytes.size();
            values.bytes.resize(room.byte + bytes);
            room_bytes_ = pages_ahead(values.bytes, room.byte, bytes, mapped_bytes_);
            const std::size_t offsets = values.offsets.size();
            grow_lazily(values.offsets, offsets + count);
            values.offsets.resize(offsets + count);
            room_values_ = pages_ahead(values.offsets, offsets, count, mapped_values_);
        } else if constexpr (std::is_same_v<Values, Bitmap>) {
            // Cleared, for the ranges to set their bits in; a resize grows by doubling.
            values.resize(size_ + count, false);
        } else {
            const std::size_t used = values.size();
            grow_lazily(values, used + count);
            values.resize(used + count);
            room_values_ = pages_ahead(values, used, count, mapped_values_);
        }
    });
    size_ += count;
    return room;
}

void ColumnBuilder::map_room() const {
    for (const PageSpan& span : {room_values_, room_bytes_}) {
        if (span.end > span.begin) {
            detail::map_pages(span.begin, span.end);
        }
    }
}

namespace {

template <typename T> void write_range(T* into, const T* from, std::size_t count) {
    if (count == 0) {
        return;
    }
    // A long range is mapped in at once, where page by page each fault costs a trap.
    constexpr std::size_t map_at_least = std::size_t{1} << 16;
    if (count * sizeof(T) >= map_at_least) {
        const auto begin = reinterpret_cast<std::uintptr_t>(into);
        detail::map_pages(begin, begin + count * sizeof(T));
    }
    std::memcpy(into, from, count * sizeof(T));
}

} // namespace

void ColumnBuilder::write_cells(CellRoom at, const ColumnBuilder& part, std::size_t count) {
    visit_values(data_, [&](auto& values) {
        using Values = std::decay_t<decltype(values)>;
        const auto& from = std::get<Values>(part.data_);
        if constexpr (std::is_same_v<Values, Strings>) {
            write_range(values.bytes.data() + at.byte,
                        from.bytes.data(),
                        static_cast<std::size_t>(from.offsets[count]));
            std::int64_t* const offsets = values.offsets.data() + at.cell + 1;
            const auto base = static_cast<std::int64_t>(at.byte);
            for (std::size_t i = 0; i < count; ++i) {
                offsets[i] = base + from.offsets[i + 1];
            }
        } else if constexpr (std::is_same_v<Values, Bitmap>) {
            merge_bits(values.words(), at.cell, from.words(), count, true);
        } else {
            write_range(values.data() + at.cell, from.data(), count);
        }
    });
    if (part.has_nulls_) {
        merge_bits(validity_.words(), at.cell, part.validity_.words(), count, false);
    }
}

std::size_t ColumnBuilder::text_bytes(std::size_t count) const {
    if (const auto* strings = std::get_if<Strings>(&data_)) {
        return static_cast<std::size_t>(strings->offsets[count]);
    }
    return 0;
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
