#pragma once

// Type inference and value parsing of field texts, on views so that fields can be read
// straight from a file's buffer. Numbers read as core/numbers.hpp reads them.

#include <cstddef>
#include <string_view>

#include "core/column.hpp"
#include "core/numbers.hpp"

namespace velto::detail {

DType infer_type(std::string_view text);
DType promote_type(DType a, DType b);

// "true" in any letter case.
bool parse_bool(std::string_view text);
// The text as a cell of the given type: null for an empty text, a missing or out-of-range
// number, and a type without storage.
Value parse_value(std::string_view text, DType type);

} // namespace velto::detail
