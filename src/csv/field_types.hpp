#pragma once

// Type inference and number parsing of field texts, on views so that fields can be read
// straight from a file's buffer. The acceptance rules are those of the C library's strtoll and
// strtod in the "C" locale, whatever locale the process has set; a NUL byte ends a text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "core/column.hpp"

namespace velto::detail {

// Bytes strtoll (base 10) would consume from the start of text: blanks, a sign, digits.
// 0 when there is no digit.
std::size_t integer_prefix(std::string_view text);
// Bytes strtod would consume: decimal and hexadecimal forms, inf, infinity, nan, nan(...).
// 0 when there is no number.
std::size_t float_prefix(std::string_view text);

DType infer_type(std::string_view text);
DType promote_type(DType a, DType b);

// As std::stoll: the leading number of text; nullopt when there is none or it is out of range.
std::optional<std::int64_t> parse_int64(std::string_view text);
// As std::stod: the leading number of text; nullopt when there is none or strtod reports a
// range error (overflow, or an inexact result below the normal range).
std::optional<double> parse_double(std::string_view text);
// "true" in any letter case.
bool parse_bool(std::string_view text);
// The text as a cell of the given type: null for an empty text, a missing or out-of-range
// number, and a type without storage.
Value parse_value(std::string_view text, DType type);

} // namespace velto::detail
