// The operations that rewrite whole columns: fill_nulls converts one fill value to each target
// column's type, cast_types converts every cell of a column, rename_columns only renames.

#include "ops/cleaning.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <stdexcept>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <variant>

namespace velto {

namespace detail {

std::optional<bool> parse_bool(const std::string& text) {
    const auto is = [&text](std::string_view word) { return equals_ignoring_case(text, word); };
    if (is("1") || is("true")) {
        return true;
    }
    if (is("0") || is("false")) {
        return false;
    }
    return std::nullopt;
}

} // namespace detail

namespace {

bool holds_values(DType dtype) {
    return dtype == DType::STRING || dtype == DType::INT64 || dtype == DType::FLOAT64
           || dtype == DType::BOOL;
}

// A text fill must read as a value of the column's type, in full; any other value is left to
// the column's own conversion on append. A column without storage takes nothing but the empty
// value.
Value column_fill(const Value& value, DType dtype) {
    if (std::holds_alternative<std::monostate>(value)) {
        return value;
    }
    std::optional<Value> fill;
    const auto* text = std::get_if<std::string>(&value);
    if (!holds_values(dtype)) {
    } else if (text == nullptr || dtype == DType::STRING) {
        fill = value;
    } else if (dtype == DType::INT64) {
        fill = detail::parse_whole_int64(*text);
    } else if (dtype == DType::FLOAT64) {
        fill = detail::parse_whole_double(*text);
    } else {
        fill = detail::parse_bool(*text);
    }
    if (!fill) {
        throw std::invalid_argument("Fill value is incompatible with target column type");
    }
    return *fill;
}

Column fill_column(const Column& src, const Value& fill) {
    if (src.size() == 0) {
        return Column(src.name(), src.dtype());
    }
    const ColumnData& data = src.data();
    // Appending the fill to a scratch column gives it in the column's own type; appending the
    // empty value gives the placeholder that every null slot holds.
    Column probe(src.name(), src.dtype());
    probe.push_back(fill);
    const auto& nulls = src.null_mask();
    ColumnData out = std::visit(
        [&](const auto& values) -> ColumnData {
            using Values = std::decay_t<decltype(values)>;
            if constexpr (std::is_same_v<Values, std::monostate>) {
                return values;
            } else {
                const typename Values::value_type replacement =
                    std::get<Values>(probe.data()).front();
                Values filled(values);
                const std::size_t count = std::min(filled.size(), nulls.size());
                auto is_null = nulls.begin();
                for (std::size_t i = 0; i < count; ++i, ++is_null) {
                    if (*is_null) {
                        filled[i] = replacement;
                    }
                }
                return filled;
            }
        },
        data);
    const auto uniform = [&](bool null) { return std::vector<bool>(nulls.size(), null); };
    if (!std::holds_alternative<std::monostate>(fill)) {
        return Column(src.name(), src.dtype(), std::move(out), uniform(false));
    }
    if (std::holds_alternative<std::monostate>(data)) {
        // A NULL_TYPE cell has no value, flagged null or not: it stays (or becomes) a null.
        return Column(src.name(), src.dtype(), std::move(out), uniform(true));
    }
    return Column(src.name(), src.dtype(), std::move(out), nulls);
}

// Each cell conversion of cast_types, by source cell and target type. Every conversion acts as
// if the cell were written as text and read back as the target type, except that numbers and
// booleans keep their values where the text would lose them: a double stays the same double,
// a bool counts as 1 or 0, and a double is true exactly when it is 1.0, like an integer.
template <typename T> struct To {};

// Room for the longest text of a number: "%f" of the largest double has 309 digits before the
// point.
using TextBuffer = std::array<char, 400>;

// The text of a number or a boolean, written into `buffer` when it is not a constant.
std::string_view text_of(bool b, TextBuffer&) {
    return b ? "true" : "false";
}
std::string_view text_of(std::int64_t n, TextBuffer& buffer) {
    return {buffer.data(), std::to_chars(buffer.data(), buffer.data() + buffer.size(), n).ptr};
}

// What "%f" writes (so also std::to_string), without going through printf for every cell.
// A finite double is m * 2^e with integer m < 2^53. When its integer part fits in 64 bits it is
// m >> -e, and the six decimals are the rest times 10^6 over 2^-e, rounded to nearest with ties
// to even, exactly as printf rounds the exact binary value: that product has at most 73 bits.
// Other values (not finite, or 2^63 and beyond) are left to std::to_chars.
std::string_view text_of(double x, TextBuffer& buffer) {
    char* const first = buffer.data();
    char* const last = first + buffer.size();
    const auto bits = std::bit_cast<std::uint64_t>(x);
    const auto biased_exponent = static_cast<int>((bits >> 52) & 0x7ff);
    const std::uint64_t fraction_bits = bits & ((std::uint64_t{1} << 52) - 1);
    const std::uint64_t mantissa =
        biased_exponent == 0 ? fraction_bits : fraction_bits | (std::uint64_t{1} << 52);
    // Subnormals share the exponent of the smallest normals.
    const int exponent = std::max(biased_exponent, 1) - 1075;
    if (biased_exponent == 0x7ff || exponent > 10) {
        return {first, std::to_chars(first, last, x, std::chars_format::fixed, 6).ptr};
    }
    constexpr std::uint64_t million = 1000000;
    std::uint64_t whole = 0;
    std::uint64_t decimals = 0;
    if (exponent >= 0) {
        whole = mantissa << exponent;
    } else if (const int shift = -exponent; shift <= 80) {
        // Beyond a shift of 80 the scaled rest is below 2^73 and so below half a unit: zero.
        using Wide = unsigned __int128;
        const bool all_rest = shift >= 64;
        const std::uint64_t rest =
            all_rest ? mantissa : mantissa & ((std::uint64_t{1} << shift) - 1);
        whole = all_rest ? 0 : mantissa >> shift;
        const Wide scaled = static_cast<Wide>(rest) * million;
        decimals = static_cast<std::uint64_t>(scaled >> shift);
        const Wide remainder = scaled - (static_cast<Wide>(decimals) << shift);
        const Wide half = static_cast<Wide>(1) << (shift - 1);
        if (remainder > half || (remainder == half && (decimals & 1) != 0)) {
            ++decimals;
        }
        if (decimals == million) {
            decimals = 0;
            ++whole;
        }
    }
    char* out = first;
    if ((bits >> 63) != 0) {
        *out++ = '-';
    }
    out = std::to_chars(out, last, whole).ptr;
    *out++ = '.';
    // The six decimals, leading zeros included, two digits at a time.
    static constexpr auto digit_pairs = [] {
        std::array<char, 200> pairs{};
        for (std::size_t i = 0; i < 100; ++i) {
            pairs[2 * i] = static_cast<char>('0' + i / 10);
            pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
        return pairs;
    }();
    for (const std::uint64_t pair : {decimals / 10000, decimals / 100 % 100, decimals % 100}) {
        *out++ = digit_pairs[2 * pair];
        *out++ = digit_pairs[2 * pair + 1];
    }
    return {first, out};
}

std::optional<std::string> convert(std::monostate, To<std::string>) {
    return std::string{};
}
std::optional<std::string> convert(const std::string& s, To<std::string>) {
    return s;
}
template <typename In>
requires std::is_arithmetic_v<In> std::optional<std::string> convert(In value, To<std::string>) {
    TextBuffer buffer;
    return std::string(text_of(value, buffer));
}

std::optional<std::int64_t> convert(std::monostate, To<std::int64_t>) {
    return std::nullopt;
}
std::optional<std::int64_t> convert(const std::string& s, To<std::int64_t>) {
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
    TextBuffer buffer;
    return detail::parse_int64(text_of(x, buffer));
}
std::optional<std::int64_t> convert(bool b, To<std::int64_t>) {
    return b ? 1 : 0;
}

std::optional<double> convert(std::monostate, To<double>) {
    return std::nullopt;
}
std::optional<double> convert(const std::string& s, To<double>) {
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
std::optional<bool> convert(const std::string& s, To<bool>) {
    return detail::parse_bool(s).value_or(false);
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

// Casts that no cell can fail, so the null mask carries over as it is: from a number or a boolean
// to anything, except a double going to int64, which may round through its text.
template <typename In, typename Out>
constexpr bool converts_every_slot =
    std::is_arithmetic_v<In> && !(std::is_same_v<In, double> && std::is_same_v<Out, std::int64_t>);

template <typename Out> Column cast_column(const Column& src, DType target) {
    if (src.size() == 0) {
        return Column(src.name(), target);
    }
    if (src.dtype() == target) {
        // Every cell reads back as itself.
        return src.clone();
    }
    const auto& nulls = src.null_mask();
    return std::visit(
        [&](const auto& values) {
            using Values = std::decay_t<decltype(values)>;
            std::vector<Out> out;
            out.reserve(nulls.size());
            if constexpr (!std::is_same_v<Values, std::monostate>) {
                if constexpr (converts_every_slot<typename Values::value_type, Out>) {
                    TextBuffer buffer;
                    auto is_null = nulls.begin();
                    for (const auto value : values) {
                        // A null slot may hold anything a view wrote there; it gets the
                        // placeholder.
                        if (*is_null) {
                            out.emplace_back();
                        } else if constexpr (std::is_same_v<Out, std::string>) {
                            // Built straight from the digits, with no string in between.
                            out.emplace_back(text_of(value, buffer));
                        } else {
                            out.push_back(*convert(value, To<Out>{}));
                        }
                        ++is_null;
                    }
                    return Column(src.name(), target, std::move(out), nulls);
                }
            }
            std::vector<bool> out_nulls(nulls.size(), false);
            auto is_null = nulls.begin();
            for (std::size_t i = 0; i < nulls.size(); ++i, ++is_null) {
                std::optional<Out> converted;
                if (!*is_null) {
                    // A string cell is read in place; a NULL_TYPE column has no values to read.
                    if constexpr (std::is_same_v<Values, std::monostate>) {
                        converted = convert(values, To<Out>{});
                    } else {
                        converted = convert(values[i], To<Out>{});
                    }
                }
                if (!converted) {
                    out_nulls[i] = true;
                }
                out.push_back(converted ? std::move(*converted) : Out{});
            }
            return Column(src.name(), target, std::move(out), std::move(out_nulls));
        },
        src.data());
}

Column cast_column(const Column& src, const std::string& target_name) {
    if (target_name == dtype_name(DType::STRING)) {
        return cast_column<std::string>(src, DType::STRING);
    }
    if (target_name == dtype_name(DType::INT64)) {
        return cast_column<std::int64_t>(src, DType::INT64);
    }
    if (target_name == dtype_name(DType::FLOAT64)) {
        return cast_column<double>(src, DType::FLOAT64);
    }
    if (target_name == dtype_name(DType::BOOL)) {
        return cast_column<bool>(src, DType::BOOL);
    }
    throw std::invalid_argument("Unknown target dtype for column '" + src.name()
                                + "': " + target_name);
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
            return fill_column(src, column_fill(value, src.dtype()));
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
