#pragma once

// Type inference and value parsing of field texts, on views so that fields can be read
// straight from a file's buffer. Numbers read as core/numbers.hpp reads them.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/column.hpp"
#include "core/numbers.hpp"

namespace velto::detail {

// NULL_TYPE for an empty text; BOOL for true/false in any case; INT64 or FLOAT64 when the whole
// text is one number as strtoll/strtod read it (range not tested), a NUL byte ending the text as
// it ends theirs ("5\0x" is INT64); else STRING.
DType infer_type(std::string_view text);
// Equal types stay, NULL_TYPE yields, INT64 and FLOAT64 meet in FLOAT64, all else STRING.
DType promote_type(DType a, DType b);
// One step of the column type resolution: the column's type so far widened by one field.
void observe(DType& type, std::string_view text);
// A column that saw no value at all is a column of strings.
DType resolved(DType type);

// "true" in any letter case.
bool parse_bool(std::string_view text);
// The text as a cell of the given type: null for an empty text, a missing or out-of-range
// number, and a type without storage.
Value parse_value(std::string_view text, DType type);

// The texts a read takes for null besides the empty one. Every field of a column is tested, so
// a text is first sifted by its length, which rules most fields out in a shift and a mask.
class NullMarkers {
public:
    NullMarkers() = default;
    explicit NullMarkers(const std::optional<std::vector<std::string>>& markers);

    bool empty() const { return markers_.empty(); }
    bool contains(std::string_view text) const {
        const std::size_t length = std::min<std::size_t>(text.size(), long_length);
        return ((lengths_ >> length) & 1) != 0 && contains_text(text);
    }

private:
    // Lengths from this one on share the last bit of the mask.
    static constexpr std::size_t long_length = 63;
    bool contains_text(std::string_view text) const;

    std::vector<std::string> markers_;
    std::uint64_t lengths_ = 0; // bit n: a marker of n bytes
};

} // namespace velto::detail
