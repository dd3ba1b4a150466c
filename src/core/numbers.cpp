#include "core/numbers.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <string>

#include <locale.h>

namespace velto::detail {

namespace {


bool is_hex_digit(char c) { return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_alnum(char c) { return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

// Whether text at `at` starts with `word` (lower case), ignoring ASCII letter case.
bool starts_with_word(std::string_view text, std::size_t at, std::string_view word) {
    if (text.size() - at < word.size()) {
        return false;
    }
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (ascii_lower(text[at + i]) != word[i]) {
            return false;
        }
    }
    return true;
}

std::size_t skip_blanks_and_sign(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && is_c_space(text[i])) {
        ++i;
    }
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    return i;
}

std::size_t skip_digits(std::string_view text, std::size_t i) {
    while (i < text.size() && is_ascii_digit(text[i])) {
        ++i;
    }
    return i;
}

// Whole texts of the plain decimal form (blanks, a sign, digits with at most one point, an
// exponent) whose significant digits fit in 2^53 and whose decimal exponent is at most 22 in
// size: both the digits and the power of ten are exact doubles, so one multiplication or
// division, correctly rounded, gives the correctly rounded value that strtod gives. Such a value
// is never out of range. nullopt for every other text, which the C library then reads.
std::optional<double> exact_decimal(std::string_view number) {
    static constexpr std::array<double, 23> powers_of_ten = {
        1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    constexpr std::uint64_t max_exact = std::uint64_t{1} << 53;
    constexpr int max_digits = 19;

    std::size_t i = 0;
    while (i < number.size() && is_c_space(number[i])) {
        ++i;
    }
    const bool negative = i < number.size() && number[i] == '-';
    if (i < number.size() && (number[i] == '+' || number[i] == '-')) {
        ++i;
    }
    std::uint64_t digits = 0;
    int digit_count = 0;
    int exponent = 0;
    bool after_point = false;
    bool has_digit = false;
    for (; i < number.size(); ++i) {
        const char c = number[i];
        if (c == '.' && !after_point) {
            after_point = true;
            continue;
        }
        if (!is_ascii_digit(c)) {
            break;
        }
        has_digit = true;
        if (digits == 0 && c == '0') {
            exponent -= after_point ? 1 : 0;
            continue;
        }
        if (digit_count == max_digits) {
            return std::nullopt;
        }
        digits = digits * 10 + static_cast<std::uint64_t>(c - '0');
        ++digit_count;
        exponent -= after_point ? 1 : 0;
    }
    if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
        ++i;
        const bool negative_exponent = i < number.size() && number[i] == '-';
        if (i < number.size() && (number[i] == '+' || number[i] == '-')) {
            ++i;
        }
        if (i == number.size() || !is_ascii_digit(number[i])) {
            return std::nullopt;
        }
        int written = 0;
        for (; i < number.size() && is_ascii_digit(number[i]); ++i) {
            if (written > 1000) {
                return std::nullopt;
            }
            written = written * 10 + (number[i] - '0');
        }
        exponent += negative_exponent ? -written : written;
    }
    // Hexadecimal, inf and nan forms, and any text after the number, stop early.
    if (!has_digit || i != number.size()) {
        return std::nullopt;
    }
    if (digits == 0) {
        return negative ? -0.0 : 0.0;
    }
    if (digits > max_exact || exponent < -22 || exponent > 22) {
        return std::nullopt;
    }
    double value = static_cast<double>(digits);
    if (exponent < 0) {
        value /= powers_of_ten[static_cast<std::size_t>(-exponent)];
    } else {
        value *= powers_of_ten[static_cast<std::size_t>(exponent)];
    }
    return negative ? -value : value;
}

// strtod in the "C" locale, so that the decimal point is '.' whatever the process's locale.
std::optional<double> c_library_double(std::string_view number) {
    const std::string terminated(number);
    const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const int saved_errno = errno;
    errno = 0;
    char* end = nullptr;
    const double value = ::strtod_l(terminated.c_str(), &end, c_locale);
    const bool out_of_range = errno == ERANGE;
    errno = saved_errno;
    ::freelocale(c_locale);
    if (end == terminated.c_str() || out_of_range) {
        return std::nullopt;
    }
    return value;
}

} // namespace

bool equals_ignoring_case(std::string_view text, std::string_view lower_word) {
    return text.size() == lower_word.size() && starts_with_word(text, 0, lower_word);
}

std::size_t integer_prefix(std::string_view text) {
    const std::size_t start = skip_blanks_and_sign(text);
    const std::size_t end = skip_digits(text, start);
    return end > start ? end : 0;
}

std::size_t float_prefix(std::string_view text) {
    const std::size_t start = skip_blanks_and_sign(text);
    if (starts_with_word(text, start, "inf")) {
        return start + (starts_with_word(text, start + 3, "inity") ? 8 : 3);
    }
    if (starts_with_word(text, start, "nan")) {
        std::size_t i = start + 3;
        if (i < text.size() && text[i] == '(') {
            std::size_t close = i + 1;
            while (close < text.size() && (is_alnum(text[close]) || text[close] == '_')) {
                ++close;
            }
            if (close < text.size() && text[close] == ')') {
                i = close + 1;
            }
        }
        return i;
    }
    // Hexadecimal digits with an optional binary exponent; "0x" without a digit is the number
    // 0 followed by other text.
    const bool hex = starts_with_word(text, start, "0x");
    std::size_t i = hex ? start + 2 : start;
    bool has_digit = false;
    for (bool after_point = false; i < text.size(); ++i) {
        if (hex ? is_hex_digit(text[i]) : is_ascii_digit(text[i])) {
            has_digit = true;
        } else if (text[i] == '.' && !after_point) {
            after_point = true;
        } else {
            break;
        }
    }
    if (!has_digit) {
        return hex ? start + 1 : 0;
    }
    if (i < text.size() && ascii_lower(text[i]) == (hex ? 'p' : 'e')) {
        std::size_t exponent = i + 1;
        if (exponent < text.size() && (text[exponent] == '+' || text[exponent] == '-')) {
            ++exponent;
        }
        const std::size_t end = skip_digits(text, exponent);
        if (end > exponent) {
            i = end;
        }
    }
    return i;
}

std::optional<std::int64_t> parse_int64(std::string_view text) {
    // Most cells are a bare run of digits, maybe negative; up to 18 digits cannot overflow.
    constexpr std::size_t safe_digits = 18;
    const std::size_t first = !text.empty() && text[0] == '-' ? 1 : 0;
    if (text.size() > first && text.size() - first <= safe_digits) {
        std::int64_t magnitude = 0;
        std::size_t i = first;
        for (; i < text.size() && is_ascii_digit(text[i]); ++i) {
            magnitude = magnitude * 10 + (text[i] - '0');
        }
        if (i == text.size()) {
            return first == 1 ? -magnitude : magnitude;
        }
    }
    const std::size_t end = integer_prefix(text);
    if (end == 0) {
        return std::nullopt;
    }
    std::size_t i = 0;
    while (is_c_space(text[i])) {
        ++i;
    }
    const bool negative = text[i] == '-';
    i += (text[i] == '+' || negative) ? 1 : 0;
    // Accumulate the magnitude unsigned: -2^63 has no positive int64 counterpart.
    const std::uint64_t limit =
        static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + (negative ? 1 : 0);
    std::uint64_t magnitude = 0;
    for (; i < end; ++i) {
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        if (magnitude > (limit - digit) / 10) {
            return std::nullopt;
        }
        magnitude = magnitude * 10 + digit;
    }
    if (negative) {
        return static_cast<std::int64_t>(0 - magnitude);
    }
    return static_cast<std::int64_t>(magnitude);
}

std::optional<double> parse_double(std::string_view text) {
    // Fields of a number column are mostly whole plain decimals: try that before anything else.
    if (const auto exact = exact_decimal(text)) {
        return exact;
    }
    const std::size_t end = float_prefix(text);
    if (end == 0) {
        return std::nullopt;
    }
    const std::string_view number = text.substr(0, end);
    if (const auto exact = exact_decimal(number)) {
        return exact;
    }
    return c_library_double(number);
}

std::optional<std::int64_t> parse_whole_int64(std::string_view text) {
    if (integer_prefix(text) != text.size()) {
        return std::nullopt;
    }
    return parse_int64(text);
}

std::optional<double> parse_whole_double(std::string_view text) {
    if (float_prefix(text) != text.size()) {
        return std::nullopt;
    }
    return parse_double(text);
}

} // namespace velto::detail
