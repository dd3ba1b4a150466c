#pragma once

// Type inference and value parsing of field texts, on views so that fields can be read
// straight from a file's buffer. Numbers read as core/numbers.hpp reads them.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/column.hpp"
#include "core/dates.hpp"
#include "core/numbers.hpp"

namespace velto::csv::internal {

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

// A column's type as a read follows it: its DType, and for TIMESTAMP whether its texts carried
// an offset (UTC) or none (NAIVE). A timestamp of either kind meets one of the other in STRING.
struct ReadType {
    // From a DType alone: naive.
    constexpr ReadType(DType type = DType::NULL_TYPE, TimeZone time_zone = TimeZone::NAIVE)
        : dtype(type), zone(time_zone) {}
    DType dtype;
    TimeZone zone;
    bool operator==(const ReadType&) const = default;
};
// infer_type, and with `dates` (CsvConfig::try_parse_dates) the forms read_temporal reads: DATE,
// or TIMESTAMP naive or UTC.
ReadType infer_read_type(std::string_view text, bool dates);
// promote_type, and among dates: DATE and a naive TIMESTAMP meet in the naive TIMESTAMP (the date
// at midnight); any other pair with a date or a timestamp gives STRING. Symmetric, and the order
// in which a column's types meet does not change the result.
ReadType promote_read_type(ReadType a, ReadType b);
// One step of the column type resolution with `dates`.
void observe(ReadType& type, std::string_view text, bool dates);
ReadType resolved(ReadType type);

// The value of a field of a column given its type (CsvConfig::dtypes), when the whole text is
// one; nothing otherwise. INT64: an integer as infer_type reads one, in range. FLOAT64: an
// integer or a float as infer_type reads them, finite once rounded or one of the words inf and
// nan; a number below the normal range is the nearest double. BOOL is parse_flag (true, false,
// 1, 0), and any text is a STRING.
std::optional<std::int64_t> read_given_int64(std::string_view text);
std::optional<double> read_given_float64(std::string_view text);

// "true" in any letter case.
bool parse_bool(std::string_view text);
// The text as a cell of the given type: null for an empty text, a missing or out-of-range
// number, and a type without storage.
Value parse_value(std::string_view text, DType type);

// The first test of a text against the null markers: their lengths and their first bytes, each
// looked up with a shift and a mask. In a column of numbers or codes as long as a marker, the
// first byte rules most fields out. Plain words, so that a loop can hold a copy in registers.
struct MarkerSieve {
    // Lengths from this one on share the last bit of the mask.
    static constexpr std::size_t long_length = 63;
    std::uint64_t lengths = 0;                  // bit n: a marker of n bytes
    std::array<std::uint64_t, 4> first_bytes{}; // bit b: a marker starting with byte b

    void add(std::string_view marker);
    // False when no marker can equal the text; never false for a marker.
    bool may_hold(std::string_view text) const {
        const std::size_t length = std::min(text.size(), long_length);
        if (((lengths >> length) & 1) == 0) {
            return false;
        }
        // No marker is empty, so neither is the text here.
        const auto first = static_cast<unsigned char>(text[0]);
        return ((first_bytes[first >> 6] >> (first & 63)) & 1) != 0;
    }
};

// The texts a read takes for null besides the empty one. Every field of a column is tested, so
// the sieve rules most texts out before any is compared.
class NullMarkers {
public:
    NullMarkers() = default;
    explicit NullMarkers(const std::optional<std::vector<std::string>>& markers);

    bool empty() const { return markers_.empty(); }
    const MarkerSieve& sieve() const { return sieve_; }
    bool contains(std::string_view text) const { return sieve_.may_hold(text) && holds(text); }
    // Whether the text is a marker, compared in full: contains without the sieve, for a loop
    // that keeps its own copy of it.
    bool holds(std::string_view text) const;

private:
    std::vector<std::string> markers_;
    MarkerSieve sieve_;
};

} // namespace velto::csv::internal
