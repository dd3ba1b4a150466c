// The operations that rewrite whole columns: fill_nulls converts one fill value to each target
// column's type, cast_types converts every cell of a column, rename_columns only renames.

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>

#include "core/column_builder.hpp"
#include "core/interrupt.hpp"
#include "core/numbers.hpp"
#include "ops/internal.hpp"
#include "ops/stream_store.hpp"

namespace velto {

namespace {

bool holds_values(DType dtype) {
    return dtype == DType::STRING || dtype == DType::INT64 || dtype == DType::FLOAT64
           || dtype == DType::BOOL || detail::is_temporal(dtype);
}

// A text fill must read as a value of the column's type, in full; any other value is left to
// the column's own conversion on append, so it must be one the column can store. A column
// without storage takes nothing but the empty value.
Value column_fill(const Value& value, const Column& column) {
    if (std::holds_alternative<std::monostate>(value)) {
        return value;
    }
    const DType dtype = column.dtype();
    std::optional<Value> fill;
    const auto* text = std::get_if<std::string>(&value);
    if (!holds_values(dtype)) {
    } else if (text == nullptr || dtype == DType::STRING) {
        fill = value;
    } else if (dtype == DType::INT64) {
        fill = detail::parse_whole_int64(*text);
    } else if (dtype == DType::FLOAT64) {
        fill = detail::parse_whole_double(*text);
    } else if (dtype == DType::BOOL) {
        fill = detail::parse_flag(*text);
    } else {
        fill = detail::temporal_value(*text);
    }
    if (!fill || !column.can_store(*fill)) {
        throw std::invalid_argument("Fill value is incompatible with target column type");
    }
    return *fill;
}

// Calls null(i) for each cell i from `begin` (a multiple of 64) up to `end` (at most the
// validity's size) that the validity flags null. The nulls are the set bits of the inverted
// validity words, so valid cells cost nothing.
template <typename Null>
void for_each_null(const Bitmap& validity, std::size_t begin, std::size_t end, const Null& null) {
    const std::uint64_t* valid = validity.words();
    for (std::size_t base = begin; base < end; base += 64) {
        std::uint64_t nulls = ~valid[base >> 6];
        if (end - base < 64) {
            nulls &= (std::uint64_t{1} << (end - base)) - 1;
        }
        for (; nulls != 0; nulls &= nulls - 1) {
            null(base + static_cast<std::size_t>(std::countr_zero(nulls)));
        }
    }
}

// Every null slot takes `replacement`. Cells of 8 bytes go two at a time, each pair blended
// with the replacement by its validity bits and stored past the cache when the column is large.
// Others are copied a stretch at a time, and each stretch has its null slots overwritten while
// it is still in cache.
template <typename T>
Buffer<T> fill_values(const Buffer<T>& values, const Bitmap& validity, T replacement) {
    Buffer<T> filled;
    filled.resize(values.size());
    const std::size_t count = std::min(values.size(), validity.size());
#if defined(__x86_64__)
    if constexpr (sizeof(T) == 8) {
        const __m128i fill = _mm_set1_epi64x(std::bit_cast<std::int64_t>(replacement));
        const T* from = values.data();
        const auto blend = [from, fill](std::size_t i, __m128i valid) {
            const __m128i pair = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + i));
            return _mm_or_si128(_mm_and_si128(pair, valid), _mm_andnot_si128(valid, fill));
        };
        const std::size_t pairs = count / 2;
        if (detail::streams(values.size() * sizeof(T))) {
            detail::write_pairs<true>(filled.data(), pairs, validity.words(), blend);
            detail::end_streaming();
        } else {
            detail::write_pairs<false>(filled.data(), pairs, validity.words(), blend);
        }
        // The odd last cell, and any cells past the end of the validity, which the contract
        // allows.
        for (std::size_t i = 2 * pairs; i < values.size(); ++i) {
            filled[i] = i < count && !validity[i] ? replacement : values[i];
        }
        return filled;
    }
#endif
    constexpr std::size_t stretch = 4096; // cells; a multiple of 64
    for (std::size_t start = 0; start < values.size(); start += stretch) {
        const std::size_t stop = std::min(values.size(), start + stretch);
        std::memcpy(filled.data() + start, values.data() + start, (stop - start) * sizeof(T));
        for_each_null(validity, start, std::min(stop, count), [&](std::size_t i) {
            filled[i] = replacement;
        });
    }
    return filled;
}

Bitmap fill_values(const Bitmap& values, const Bitmap& validity, bool replacement) {
    Bitmap filled(values);
    const std::size_t words = std::min(filled.word_count(), validity.word_count());
    const std::uint64_t fill = replacement ? ~std::uint64_t{0} : 0;
    std::uint64_t* out = filled.words();
    const std::uint64_t* valid = validity.words();
    for (std::size_t w = 0; w < words; ++w) {
        out[w] = (out[w] & valid[w]) | (fill & ~valid[w]);
    }
    // Bits past the end of the values stay clear.
    filled.resize(filled.size(), false);
    return filled;
}

// Valid cells are copied a run at a time, their bytes in one move and their offsets shifted by
// what the nulls before them changed; each null slot takes the replacement's bytes. The nulls
// are found a word of the validity at a time, so a run costs nothing per cell but its offset.
Strings fill_values(const Strings& values, const Bitmap& validity, std::string_view replacement) {
    const std::size_t count = std::min(values.size(), validity.size());
    const std::int64_t* offsets = values.offsets.data();
    Strings filled;
    filled.offsets.resize(values.size() + 1);
    // Room for the most the bytes can grow to; the bytes a null slot held, if any, are dropped.
    filled.bytes.resize(values.bytes.size()
                        + (validity.size() - validity.count()) * replacement.size());
    // Through pointers that the compiler knows to be apart, so that a run's offsets are shifted
    // in a vector loop.
    std::int64_t* __restrict const to_offsets = filled.offsets.data();
    char* const to_bytes = filled.bytes.data();
    const char* const from_bytes = values.bytes.data();
    to_offsets[0] = 0;
    std::int64_t shift = 0;
    std::size_t from = 0;
    // Cells from..to - 1, all of them kept as they are.
    const auto copy_run = [&](std::size_t to) {
        const auto begin = static_cast<std::size_t>(offsets[from]);
        const auto size = static_cast<std::size_t>(offsets[to]) - begin;
        const std::int64_t by = shift;
        if (size != 0) {
            std::memcpy(to_bytes + begin + by, from_bytes + begin, size);
        }
        for (std::size_t i = from; i < to; ++i) {
            to_offsets[i + 1] = offsets[i + 1] + by;
        }
    };
    for_each_null(validity, 0, count, [&](std::size_t null) {
        copy_run(null);
        if (!replacement.empty()) {
            std::memcpy(to_bytes + offsets[null] + shift, replacement.data(), replacement.size());
        }
        shift +=
            static_cast<std::int64_t>(replacement.size()) - (offsets[null + 1] - offsets[null]);
        to_offsets[null + 1] = offsets[null + 1] + shift;
        from = null + 1;
    });
    // The last run, with any cells past the end of the validity, which the contract allows.
    copy_run(values.size());
    filled.bytes.resize(static_cast<std::size_t>(filled.offsets.back()));
    return filled;
}

Column fill_column(const Column& src, const Value& fill) {
    if (src.size() == 0) {
        return Column(src.name(), src.dtype(), src.zone());
    }
    const ColumnData& data = src.data();
    // Appending the fill to a scratch column gives it in the column's own type; appending the
    // empty value gives the placeholder that every null slot holds.
    Column probe(src.name(), src.dtype(), src.zone());
    probe.push_back(fill);
    const Bitmap& validity = src.validity();
    ColumnData out;
    const bool has_values = visit_values(data, [&](const auto& values) {
        const auto& replacement = std::get<std::decay_t<decltype(values)>>(probe.data());
        out = fill_values(values, validity, replacement[0]);
    });
    // A NULL_TYPE cell has no value, flagged null or not: it stays (or becomes) a null.
    Bitmap filled_validity = !std::holds_alternative<std::monostate>(fill)
                                 ? Bitmap(validity.size(), true)
                                 : (has_values ? validity : Bitmap(validity.size(), false));
    return Column(src.name(), src.dtype(), std::move(out), std::move(filled_validity), src.zone());
}

// Each cell conversion of cast_types, by source cell and target type. Every conversion acts as
// if the cell were written as text and read back as the target type, except that numbers and
// booleans keep their values where the text would lose them: a double stays the same double,
// a bool counts as 1 or 0, and a double is true exactly when it is 1.0, like an integer.
template <typename T> struct To {};

// The text of a number or a boolean, written at `out`, which has room for
// detail::max_number_text bytes; returns its end.
char* write_text(bool b, char* out) {
    const std::string_view text = b ? "true" : "false";
    return std::copy(text.begin(), text.end(), out);
}
char* write_text(std::int64_t n, char* out) {
    return detail::format_integer(n, out);
}
char* write_text(double x, char* out) {
    return detail::format_fixed(x, out);
}

std::optional<std::string_view> convert(std::monostate, To<std::string>) {
    return std::string_view{};
}
std::optional<std::string_view> convert(std::string_view s, To<std::string>) {
    return s;
}

std::optional<std::int64_t> convert(std::monostate, To<std::int64_t>) {
    return std::nullopt;
}
std::optional<std::int64_t> convert(std::string_view s, To<std::int64_t>) {
    return detail::parse_int64(s);
}
std::optional<std::int64_t> convert(std::int64_t n, To<std::int64_t>) {
    return n;
}
std::optional<std::int64_t> convert(double x, To<std::int64_t>) {
    // The integer part of the six-decimal text. It is trunc(x) unless rounding to six decimals
    // carries into the integer part (2.9999999 reads 3.000000), or x is not finite or far out:
    // those few go through the text itself.
    constexpr double fast_limit = 9.0e18;
    if (std::isfinite(x) && std::abs(x) < fast_limit) {
        const double whole = std::trunc(x);
        if (std::abs(x - whole) < 0.999999) {
            return static_cast<std::int64_t>(whole);
        }
    }
    detail::NumberText buffer;
    return detail::parse_int64(std::string_view(
        buffer.data(), static_cast<std::size_t>(write_text(x, buffer.data()) - buffer.data())));
}
std::optional<std::int64_t> convert(bool b, To<std::int64_t>) {
    return b ? 1 : 0;
}

std::optional<double> convert(std::monostate, To<double>) {
    return std::nullopt;
}
std::optional<double> convert(std::string_view s, To<double>) {
    return detail::parse_double(s);
}
std::optional<double> convert(std::int64_t n, To<double>) {
    return static_cast<double>(n);
}
std::optional<double> convert(double x, To<double>) {
    return x;
}
std::optional<double> convert(bool b, To<double>) {
    return b ? 1.0 : 0.0;
}

std::optional<bool> convert(std::monostate, To<bool>) {
    return false;
}
std::optional<bool> convert(std::string_view s, To<bool>) {
    return detail::cast_flag(s);
}
std::optional<bool> convert(std::int64_t n, To<bool>) {
    return n == 1;
}
std::optional<bool> convert(double x, To<bool>) {
    return x == 1.0;
}
std::optional<bool> convert(bool b, To<bool>) {
    return b;
}

// Casts that no cell can fail, so the validity carries over as it is: from a number or a boolean
// to anything, except a double going to int64, which may round through its text.
template <typename In, typename Out>
constexpr bool converts_every_slot =
    std::is_arithmetic_v<In> && !(std::is_same_v<In, double> && std::is_same_v<Out, std::int64_t>);

// The values of a column of numbers or booleans, which a cast to text writes out one by one.
template <typename Values>
constexpr bool holds_numbers =
    !std::is_same_v<Values, Strings> && !std::is_same_v<Values, std::monostate>;

// One number type to another, a whole buffer in one tight loop. From int64 to double, two cells
// at a time, each pair masked by its validity bits and stored past the cache when the column is
// large.
template <typename In, typename Out>
Column cast_numbers(const Column& src, const Buffer<In>& values, DType target) {
    const Bitmap& validity = src.validity();
    Buffer<Out> out(validity.size());
    std::size_t done = 0;
#if defined(__x86_64__)
    if constexpr (std::is_same_v<In, std::int64_t> && std::is_same_v<Out, double>) {
        const std::int64_t* from = values.data();
        const auto make = [from](std::size_t i, __m128i valid) {
            const __m128d pair =
                _mm_set_pd(static_cast<double>(from[i + 1]), static_cast<double>(from[i]));
            return _mm_and_si128(_mm_castpd_si128(pair), valid);
        };
        const std::size_t pairs = out.size() / 2;
        if (detail::streams(out.size() * sizeof(Out))) {
            detail::write_pairs<true>(out.data(), pairs, validity.words(), make);
            detail::end_streaming();
        } else {
            detail::write_pairs<false>(out.data(), pairs, validity.words(), make);
        }
        done = 2 * pairs;
    }
#endif
    for (std::size_t i = done; i < out.size(); ++i) {
        // A null slot may hold anything a view wrote there; it gets the placeholder.
        out[i] = validity[i] ? *convert(values[i], To<Out>{}) : Out{};
    }
    return Column(src.name(), target, std::move(out), validity);
}

// Digits of an integer's decimal text: the bit width gives the count, or one more, by
// log10(2) ~ 1233 / 4096, and a power of ten tells which. v | 1 crosses no power of ten.
std::size_t decimal_digits(std::uint64_t v) {
    static constexpr auto powers = [] {
        std::array<std::uint64_t, 20> table{};
        table[0] = 1;
        for (std::size_t i = 1; i < table.size(); ++i) {
            table[i] = table[i - 1] * 10;
        }
        return table;
    }();
    v |= 1;
    const auto guess = static_cast<std::size_t>((std::bit_width(v) * 1233) >> 12);
    return guess + (v >= powers[guess] ? 1 : 0);
}

// The text of each integer, std::to_chars's as in detail::format_integer, into bytes sized from
// the digits counted first: no cell's room is tested as the texts are written.
Column integer_texts(const Column& src, const Buffer<std::int64_t>& values) {
    const Bitmap& validity = src.validity();
    const std::size_t count = validity.size();
    Strings out;
    out.offsets.resize(count + 1);
    std::int64_t* const offsets = out.offsets.data();
    const std::uint64_t* const valid = validity.words();
    const std::int64_t* const numbers = values.data();
    std::int64_t end = 0;
    offsets[0] = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::int64_t n = numbers[i];
        const std::uint64_t magnitude =
            n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
        const auto size = static_cast<std::int64_t>(decimal_digits(magnitude) + (n < 0 ? 1 : 0));
        end += ((valid[i >> 6] >> (i & 63)) & 1) != 0 ? size : 0;
        offsets[i + 1] = end;
    }
    out.bytes.resize(static_cast<std::size_t>(end));
    char* const bytes = out.bytes.data();
    for (std::size_t i = 0; i < count; ++i) {
        check_interrupt_at(i);
        if (offsets[i] != offsets[i + 1]) {
            std::to_chars(bytes + offsets[i], bytes + offsets[i + 1], numbers[i]);
        }
    }
    return Column(src.name(), DType::STRING, std::move(out), validity);
}

template <typename Out> Column cast_column(const Column& src, DType target) {
    if (src.size() == 0) {
        return Column(src.name(), target);
    }
    if (src.dtype() == target) {
        // Every cell reads back as itself.
        return src.clone();
    }
    const Bitmap& validity = src.validity();
    const ColumnData& data = src.data();
    if constexpr (std::is_arithmetic_v<Out> && !std::is_same_v<Out, bool>) {
        if (const auto* ints = std::get_if<Buffer<std::int64_t>>(&data)) {
            return cast_numbers<std::int64_t, Out>(src, *ints, target);
        }
        if (const auto* doubles = std::get_if<Buffer<double>>(&data);
            doubles != nullptr && converts_every_slot<double, Out>) {
            return cast_numbers<double, Out>(src, *doubles, target);
        }
    }
    if constexpr (std::is_same_v<Out, std::string>) {
        if (const auto* ints = std::get_if<Buffer<std::int64_t>>(&data)) {
            return integer_texts(src, *ints);
        }
    }
    ColumnBuilder out(target, validity.size());
    const auto append = [&out](const auto& converted) {
        if (converted) {
            out.append(*converted);
        } else {
            out.append_null();
        }
    };
    std::visit(
        [&](const auto& values) {
            using Values = std::decay_t<decltype(values)>;
            if constexpr (std::is_same_v<Values, Buffer<std::int32_t>>) {
                // DATE columns are cast by cast_temporal.
            } else if constexpr (std::is_same_v<Out, std::string> && holds_numbers<Values>) {
                // The text of each number or boolean is written straight into the column's bytes.
                out.write_strings(
                    validity.size(), detail::max_number_text, [&](std::size_t i, char* room) {
                        check_interrupt_at(i);
                        return validity[i] ? write_text(values[i], room) : nullptr;
                    });
            } else {
                for (std::size_t i = 0; i < validity.size(); ++i) {
                    check_interrupt_at(i);
                    if (!validity[i]) {
                        out.append_null();
                    } else if constexpr (std::is_same_v<Values, std::monostate>) {
                        // A NULL_TYPE column has no values: its cells convert as the empty value.
                        append(convert(values, To<Out>{}));
                    } else {
                        append(convert(values[i], To<Out>{}));
                    }
                }
            }
        },
        data);
    return std::move(out).finish(src.name());
}

Column cast_column(const Column& src, const std::string& target_name) {
    const std::optional<DType> target = value_dtype_named(target_name);
    if (!target) {
        throw std::invalid_argument("Unknown target dtype for column '" + src.name()
                                    + "': " + target_name);
    }
    if (detail::is_temporal(src.dtype()) || detail::is_temporal(*target)) {
        return detail::cast_temporal(src, *target);
    }
    switch (*target) {
    case DType::STRING:
        return cast_column<std::string>(src, DType::STRING);
    case DType::INT64:
        return cast_column<std::int64_t>(src, DType::INT64);
    case DType::FLOAT64:
        return cast_column<double>(src, DType::FLOAT64);
    default:
        return cast_column<bool>(src, DType::BOOL);
    }
}

} // namespace

Frame fill_nulls(const Frame& frame, const Value& value, const Subset& subset) {
    const auto cols = detail::resolve_subset(frame, subset);
    const std::unordered_set<std::size_t> targets(cols.begin(), cols.end());
    return detail::rebuild_columns(
        frame, [&](std::size_t position, const Column& src) -> std::optional<Column> {
            if (!targets.contains(position)) {
                return std::nullopt;
            }
            return fill_column(src, column_fill(value, src));
        });
}

Frame rename_columns(const Frame& frame, const NameMap& mapping) {
    return detail::rebuild_columns(frame, [&](std::size_t, const Column& src) {
        const auto found = mapping.find(src.name());
        if (found == mapping.end()) {
            return std::optional<Column>{};
        }
        Column renamed = src.clone();
        renamed.set_name(found->second);
        return std::optional<Column>{std::move(renamed)};
    });
}

Frame cast_types(const Frame& frame, const NameMap& mapping) {
    return detail::rebuild_columns(frame, [&](std::size_t, const Column& src) {
        const auto found = mapping.find(src.name());
        if (found == mapping.end()) {
            return std::optional<Column>{};
        }
        return std::optional<Column>{cast_column(src, found->second)};
    });
}

} // namespace velto
