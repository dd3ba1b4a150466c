#pragma once

// What the fuzz targets that make frames share: a reader of the input's bytes, the invariants
// every frame must keep (dtype and storage paired, value vector and null mask of one length,
// a null slot holding its type's placeholder, a time zone on TIMESTAMP columns alone, the name
// index naming the last column of each name, every cell readable, every frame and column
// printing as valid UTF-8), and a cleaning operation chosen by the input and checked against
// its input frame (every column not recast keeps its time zone).

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/column.hpp"
#include "core/frame.hpp"
#include "core/repr.hpp"
#include "core/utf8.hpp"
#include "fuzz_common.hpp"
#include "ops/cleaning.hpp"

namespace fuzz {

class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    std::uint8_t byte() { return empty() ? 0 : data_[pos_++]; }
    std::int64_t int64() {
        std::int64_t n = 0;
        for (int i = 0; i < 8; ++i) {
            n = static_cast<std::int64_t>(static_cast<std::uint64_t>(n) << 8 | byte());
        }
        return n;
    }
    double float64() {
        const auto bits = static_cast<std::uint64_t>(int64());
        double x = 0;
        std::memcpy(&x, &bits, sizeof x);
        return x;
    }
    // Up to seven bytes or characters: a byte from 0xF0 on stands for a character outside ASCII
    // from the next two (up to U+FFFF, surrogates among them, whose bytes are no character), so
    // that the case changes meet letters that random bytes would seldom spell.
    std::string text() {
        std::string s;
        for (std::size_t n = byte() % 8; n > 0; --n) {
            const std::uint8_t next = byte();
            if (next < 0xF0) {
                s.push_back(static_cast<char>(next));
                continue;
            }
            const auto code = static_cast<char32_t>(byte() << 8 | byte());
            char bytes[4];
            s.append(bytes, velto::detail::encode_code_point(code, bytes));
        }
        return s;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

inline velto::TimeZone zone_from(Bytes& in) {
    return (in.byte() & 1) != 0 ? velto::TimeZone::UTC : velto::TimeZone::NAIVE;
}

inline velto::Value value_from(Bytes& in) {
    switch (in.byte() % 7) {
    case 0:
        return velto::Value{};
    case 1:
        return velto::Value{in.text()};
    case 2:
        return velto::Value{in.int64()};
    case 3:
        return velto::Value{in.float64()};
    case 4:
        return velto::Value{(in.byte() & 1) != 0};
    case 5:
        return velto::Value{velto::Date{static_cast<std::int32_t>(in.int64())}};
    default: {
        const std::int64_t micros = in.int64();
        return velto::Value{velto::Timestamp{micros, zone_from(in)}};
    }
    }
}

inline void check_column(const velto::Column& column) {
    check(velto::detail::is_valid_utf8(velto::repr(column)));
    bool consistent = true;
    try {
        column.assert_type_consistency();
    } catch (const std::logic_error&) {
        consistent = false;
    }
    const auto dtype = static_cast<std::int32_t>(column.dtype());
    check(consistent == (dtype >= 0 && dtype <= 6));
    check(column.zone() == velto::TimeZone::NAIVE || column.dtype() == velto::DType::TIMESTAMP);
    if (!consistent) {
        return;
    }
    velto::visit_values(column.data(), [&column](const auto& values) {
        using Values = std::decay_t<decltype(values)>;
        check(values.size() == column.size());
        if constexpr (std::is_same_v<Values, velto::Strings>) {
            check(values.offsets.front() == 0);
            check(static_cast<std::size_t>(values.offsets.back()) == values.bytes.size());
            check(std::is_sorted(values.offsets.begin(), values.offsets.end()));
        } else if constexpr (!std::is_same_v<Values, velto::Bitmap>) {
            using T = typename Values::value_type;
            for (std::size_t i = 0; i < column.size(); ++i) {
                check(column.validity()[i] || values[i] == velto::null_slot<T>(column.dtype()));
            }
        }
    });
    // Bits past the end of a bitmap stay clear: whole-word counts and comparisons rely on it.
    const velto::Bitmap& validity = column.validity();
    if (validity.size() % 64 != 0) {
        check(validity.words()[validity.word_count() - 1] >> (validity.size() % 64) == 0);
    }
    // A NULL_TYPE column stores nothing, so each of its cells reads as empty.
    for (std::size_t i = 0; i < column.size(); ++i) {
        const bool reads_empty = column.at(i).index() == 0;
        check(column.dtype() == velto::DType::NULL_TYPE ? reads_empty
                                                        : reads_empty == column.is_null(i));
    }
}

inline void check_frame(const velto::Frame& frame) {
    check(velto::detail::is_valid_utf8(velto::repr(frame)));
    const auto names = frame.column_names();
    check(names.size() == frame.num_cols());
    check(frame.num_rows() == (frame.num_cols() == 0 ? 0 : frame.column(0).size()));
    for (std::size_t i = 0; i < names.size(); ++i) {
        check_column(frame.column(i));
        std::size_t last = i;
        for (std::size_t j = i; j < names.size(); ++j) {
            if (names[j] == names[i]) {
                last = j;
            }
        }
        check(frame.column_index(names[i]) == last);
    }
}

// A column name of the frame, or now and then one it does not have.
inline std::string name_from(Bytes& in, const velto::Frame& frame) {
    const std::uint8_t pick = in.byte();
    if (frame.num_cols() == 0 || pick % 8 == 7) {
        return in.text();
    }
    return frame.column(pick % frame.num_cols()).name();
}

inline velto::Subset subset_from(Bytes& in, const velto::Frame& frame) {
    const std::uint8_t count = in.byte() % 4;
    if (count == 0) {
        return std::nullopt;
    }
    std::vector<std::string> names;
    for (std::uint8_t i = 1; i < count; ++i) {
        names.push_back(name_from(in, frame));
    }
    return names;
}

inline velto::NameMap mapping_from(Bytes& in, const velto::Frame& frame, bool to_types) {
    static const char* const types[] = {
        "string", "int64", "float64", "bool", "null", "date", "timestamp"};
    velto::NameMap mapping;
    for (std::uint8_t n = in.byte() % 4; n > 0; --n) {
        const std::string key = name_from(in, frame);
        mapping[key] = to_types ? types[in.byte() % 7] : in.text();
    }
    return mapping;
}

inline bool equal_lengths(const velto::Frame& frame) {
    for (const auto& column : frame.columns()) {
        if (column.size() != frame.num_rows()) {
            return false;
        }
    }
    return true;
}

// A case change keeps each cell's nullness, keeps a cell's bytes valid UTF-8 or not, and keeps
// the length of a cell that is all ASCII. Columns it does not change pass the same checks.
inline void check_case_change(const velto::Frame& before, const velto::Frame& after) {
    for (std::size_t i = 0; i < before.num_cols(); ++i) {
        const auto* source = std::get_if<velto::Strings>(&before.column(i).data());
        const auto* result = std::get_if<velto::Strings>(&after.column(i).data());
        if (source == nullptr) {
            continue;
        }
        check(result != nullptr);
        for (std::size_t j = 0; j < source->size(); ++j) {
            check(before.column(i).is_null(j) == after.column(i).is_null(j));
            const std::string_view text = (*source)[j];
            const std::string_view mapped = (*result)[j];
            check(velto::detail::is_valid_utf8(text) == velto::detail::is_valid_utf8(mapped));
            if (std::all_of(text.begin(), text.end(), [](char c) { return c >= 0; })) {
                check(mapped.size() == text.size());
            }
        }
    }
}

// Runs one cleaning operation on frame and checks its result against its input.
inline velto::Frame clean(Bytes& in, const velto::Frame& frame) {
    const std::uint8_t op = in.byte() % 7;
    velto::NameMap mapping;
    velto::Frame result;
    switch (op) {
    case 0:
        result = velto::drop_nulls(frame, subset_from(in, frame));
        break;
    case 1: {
        const velto::Value value = value_from(in);
        result = velto::fill_nulls(frame, value, subset_from(in, frame));
        break;
    }
    case 2: {
        static const char* const keeps[] = {"first", "last", "none", "all"};
        const std::string keep = keeps[in.byte() % 4];
        result = velto::drop_duplicates(frame, subset_from(in, frame), keep);
        break;
    }
    case 3:
        result = velto::strip_whitespace(frame, subset_from(in, frame));
        break;
    case 4: {
        static const char* const cases[] = {"lower", "upper", "title", "Lower"};
        const std::string case_type = cases[in.byte() % 4];
        result = velto::normalize_case(frame, subset_from(in, frame), case_type);
        break;
    }
    case 5:
        mapping = mapping_from(in, frame, false);
        result = velto::rename_columns(frame, mapping);
        break;
    default:
        mapping = mapping_from(in, frame, true);
        result = velto::cast_types(frame, mapping);
        break;
    }
    check_frame(result);
    check(result.num_cols() == frame.num_cols());
    if (!equal_lengths(frame)) {
        return result;
    }
    check(equal_lengths(result));
    if (op == 4) {
        check_case_change(frame, result);
    }
    check(op <= 2 ? result.num_rows() <= frame.num_rows() : result.num_rows() == frame.num_rows());
    for (std::size_t i = 0; i < frame.num_cols(); ++i) {
        const auto& before = frame.column(i);
        const auto& after = result.column(i);
        const auto renamed = op == 5 ? mapping.find(before.name()) : mapping.end();
        check(after.name() == (renamed == mapping.end() ? before.name() : renamed->second));
        const auto cast = op == 6 ? mapping.find(before.name()) : mapping.end();
        if (cast == mapping.end()) {
            check(after.dtype() == before.dtype() && after.zone() == before.zone());
        } else {
            check(velto::dtype_name(after.dtype()) == cast->second);
        }
    }
    return result;
}

} // namespace fuzz
