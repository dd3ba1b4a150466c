#pragma once

// UTF-8 validation of string cells, and single characters read and written. Cells hold whatever
// bytes they were given; interchange formats that promise text need to know whether those bytes
// are valid UTF-8.

#include <cstddef>
#include <string_view>

#include "core/buffers.hpp"

namespace velto::detail {

// True when `text` is well-formed UTF-8: no stray continuation bytes, no overlong forms, no
// surrogates, nothing above U+10FFFF, no sequence cut short by the end.
bool is_valid_utf8(std::string_view text);

// The code point of the character that starts at `at`, moving `at` past it. Where no
// well-formed character starts, U+FFFD stands for the bytes up to where the character they
// begin goes wrong (at least one), as Python's "replace" error handler takes them.
char32_t decode_code_point(std::string_view text, std::size_t& at);

// The UTF-8 bytes of a code point up to U+10FFFF, written at `out`, which has room for 4; returns
// their number.
inline std::size_t encode_code_point(char32_t code_point, char* out) {
    if (code_point < 0x80) {
        out[0] = static_cast<char>(code_point);
        return 1;
    }
    if (code_point < 0x800) {
        out[0] = static_cast<char>(0xC0 | code_point >> 6);
        out[1] = static_cast<char>(0x80 | (code_point & 0x3F));
        return 2;
    }
    if (code_point < 0x10000) {
        out[0] = static_cast<char>(0xE0 | code_point >> 12);
        out[1] = static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
        out[2] = static_cast<char>(0x80 | (code_point & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | code_point >> 18);
    out[1] = static_cast<char>(0x80 | (code_point >> 12 & 0x3F));
    out[2] = static_cast<char>(0x80 | (code_point >> 6 & 0x3F));
    out[3] = static_cast<char>(0x80 | (code_point & 0x3F));
    return 4;
}

// True when every cell of `strings` is valid UTF-8 on its own: the bytes as a whole are, and no
// cell starts inside a character that the cell before it began.
bool cells_are_utf8(const Strings& strings);

} // namespace velto::detail
