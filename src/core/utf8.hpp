#pragma once

// UTF-8 validation of string cells. Cells hold whatever bytes they were given; interchange
// formats that promise text need to know whether those bytes are valid UTF-8.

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

// True when every cell of `strings` is valid UTF-8 on its own: the bytes as a whole are, and no
// cell starts inside a character that the cell before it began.
bool cells_are_utf8(const Strings& strings);

} // namespace velto::detail
