#pragma once

// Number reading shared by the CSV reader and the cleaning operations: the acceptance rules and
// values of the C library's strtoll (base 10) and strtod in the "C" locale, whatever locale the
// process has set, on views. As for the C functions, a NUL byte ends a text.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "core/ascii.hpp"

namespace velto::detail {

// Whether text is `lower_word` (written in lower case) in any ASCII letter case.
bool equals_ignoring_case(std::string_view text, std::string_view lower_word);

// Bytes strtoll (base 10) would consume from the start of text: blanks, a sign, digits.
// 0 when there is no digit.
std::size_t integer_prefix(std::string_view text);
// Bytes strtod would consume: decimal and hexadecimal forms, inf, infinity, nan, nan(...).
// 0 when there is no number.
std::size_t float_prefix(std::string_view text);

// The plain decimal form most number texts take, read in one pass: an optional sign, then digits
// with at most one point among them, then, after at least one digit, an optional exponent ('e'
// or 'E', an optional sign, digits), and nothing else: no blanks, no NUL byte.
struct PlainNumber {
    enum Form : unsigned char { NONE, INTEGER, DECIMAL };
    Form form = NONE; // INTEGER: sign and digits only; DECIMAL: a point or an exponent too
    bool negative = false;
    int digits = 0; // digits written, before and after the point, leading zeros included
    std::uint64_t mantissa = 0; // their value, exact while digits <= 19
    int exponent = 0; // the power of ten that scales the mantissa (clamped far outside +-22)
};
PlainNumber scan_plain_number(std::string_view text);
// The values strtoll and strtod give for a plain number, when one exact step can compute them
// (at most 18 digits for an integer; a mantissa up to 2^53 and a power of ten up to 1e22 for a
// double); nullopt otherwise, and the caller then takes the general path.
std::optional<std::int64_t> exact_int64(const PlainNumber& number);
std::optional<double> exact_double(const PlainNumber& number);
// The value strtod gives for text, a plain number that scanned as `number`, whenever strtod
// reports no range error: exact_double where it applies, else a correctly rounded conversion of
// the standard library. nullopt for a text of no plain form and for results strtod might
// report as out of range (overflow, subnormal, a zero from a long mantissa), which the caller
// leaves to the general path.
std::optional<double> plain_double(std::string_view text, const PlainNumber& number);
// exact_int64(scan_plain_number(text)) and plain_double(text, scan_plain_number(text)) in one
// faster step, for text followed in memory by at least scan_padding readable bytes (whatever
// they hold, they do not change the result). True with the number in `value`, else false. Not
// std::optional: the conversion loops of a read call these for every cell, and an optional
// returned there makes a round trip through memory.
inline constexpr std::size_t scan_padding = 16;
bool read_plain_int64_padded(std::string_view text, std::int64_t& value);
bool read_plain_double_padded(std::string_view text, double& value);
// The same two readers in several kernels, which give the same results: SSE41 reads 16 bytes at
// once with SSSE3 and SSE4.1 instructions (256-bit registers would not help a text this short).
// One binary carries them all and picks at run time.
enum class NumberKernel : unsigned char { SCALAR, SSE41 };
struct PlainReaders {
    bool (*int64)(std::string_view text, std::int64_t& value);
    bool (*float64)(std::string_view text, double& value);
};
PlainReaders plain_readers(NumberKernel kernel);
// The kernels this build holds and this processor can run, slowest first.
std::vector<NumberKernel> available_number_kernels();
// The last of them, found once per process.
NumberKernel best_number_kernel();

// As std::stoll: the leading number of text; nullopt when there is none or it is out of range.
std::optional<std::int64_t> parse_int64(std::string_view text);
// As std::stod: the leading number of text; nullopt when there is none or strtod reports a
// range error (overflow, or an inexact result below the normal range).
std::optional<double> parse_double(std::string_view text);
// As parse_double, but a number below the normal range is the nearest double (as strtod gives
// it), where parse_double gives nothing; one beyond the range of a double still gives nothing.
std::optional<double> parse_double_to_nearest(std::string_view text);
// As parse_int64 and parse_double, when the number is the entire text; nullopt when anything
// follows it, a NUL byte included.
std::optional<std::int64_t> parse_whole_int64(std::string_view text);
std::optional<double> parse_whole_double(std::string_view text);

// "1" and "true" give true, "0" and "false" false, in any ASCII letter case; else nothing.
std::optional<bool> parse_flag(std::string_view text);
// The bool a text cell casts to: true exactly when parse_flag reads true. With parse_int64 and
// parse_double, the rules by which cast_types reads text cells, and a read a column whose type
// it was given.
bool cast_flag(std::string_view text);

// Room for the longest text of a number: "%f" of the largest double has 309 digits before the
// point.
inline constexpr std::size_t max_number_text = 400;
using NumberText = std::array<char, max_number_text>;
// The text "%f" writes for x (and so std::to_string), written at `out`, which has room for
// max_number_text bytes; returns the end of the text.
char* format_fixed(double x, char* out);
// The decimal digits of n, with a '-' before them when it is negative, written as above.
char* format_integer(std::int64_t n, char* out);

} // namespace velto::detail
