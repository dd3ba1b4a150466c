#pragma once

// Number reading shared by the CSV reader and the cleaning operations: the acceptance rules and
// values of the C library's strtoll (base 10) and strtod in the "C" locale, whatever locale the
// process has set, on views. As for the C functions, a NUL byte ends a text.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velto::detail {

// isspace in the "C" locale: space, tab, LF, VT, FF, CR. Bytes 0x80 and up are never blanks.
constexpr bool is_c_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
// Whether text is `lower_word` (written in lower case) in any ASCII letter case.
bool equals_ignoring_case(std::string_view text, std::string_view lower_word);

// Bytes strtoll (base 10) would consume from the start of text: blanks, a sign, digits.
// 0 when there is no digit.
std::size_t integer_prefix(std::string_view text);
// Bytes strtod would consume: decimal and hexadecimal forms, inf, infinity, nan, nan(...).
// 0 when there is no number.
std::size_t float_prefix(std::string_view text);

// As std::stoll: the leading number of text; nullopt when there is none or it is out of range.
std::optional<std::int64_t> parse_int64(std::string_view text);
// As std::stod: the leading number of text; nullopt when there is none or strtod reports a
// range error (overflow, or an inexact result below the normal range).
std::optional<double> parse_double(std::string_view text);
// As parse_int64 and parse_double, when the number is the entire text; nullopt when anything
// follows it, a NUL byte included.
std::optional<std::int64_t> parse_whole_int64(std::string_view text);
std::optional<double> parse_whole_double(std::string_view text);

} // namespace velto::detail
