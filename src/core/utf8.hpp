#pragma once

// UTF-8 validation of string cells. Cells hold whatever bytes they were given; interchange
// formats that promise text need to know whether those bytes are valid UTF-8.

#include <string_view>

#include "core/buffers.hpp"

namespace velto::detail {

// True when `text` is well-formed UTF-8: no stray continuation bytes, no overlong forms, no
// surrogates, nothing above U+10FFFF, no sequence cut short by the end.
bool is_valid_utf8(std::string_view text);

// True when every cell of `strings` is valid UTF-8 on its own: the bytes as a whole are, and no
// cell starts inside a character that the cell before it began.
bool cells_are_utf8(const Strings& strings);

} // namespace velto::detail
