#pragma once

// Byte classes and case maps on ASCII bytes. Bytes 0x80 and up belong to no class and map to
// themselves, so every byte of a multi-byte UTF-8 sequence passes through untouched.

#include <algorithm>
#include <array>

namespace velto::detail {

// isspace in the "C" locale: space, tab, LF, VT, FF, CR.
constexpr bool is_c_space(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
// What strip_whitespace trims: space, tab, LF and CR (not VT or FF).
inline constexpr std::array<unsigned char, 4> strip_spaces{' ', '\t', '\n', '\r'};
constexpr bool is_strip_space(unsigned char c) {
    return std::ranges::find(strip_spaces, c) != strip_spaces.end();
}
// What starts a new word for title case: the C-locale blanks and - . / _
constexpr bool is_word_separator(unsigned char c) {
    return c == ' ' || (c >= '\t' && c <= '\r') || c == '-' || c == '.' || c == '/' || c == '_';
}
constexpr bool is_ascii_digit(char c) {
    return c >= '0' && c <= '9';
}
constexpr char ascii_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
constexpr char ascii_upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

} // namespace velto::detail
