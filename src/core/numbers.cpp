#include "core/numbers.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include <locale.h>

#include "core/number_kernels.hpp"

namespace velto::detail {

using namespace plain_kernels;

namespace {

bool is_hex_digit(char c) {
    return is_ascii_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool is_alnum(char c) {
    return is_ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
}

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

// The texts of the plain decimal form, after any leading blanks, whose value needs no range
// check (plain_double). nullopt for every other text, which the C library then reads.
std::optional<double> exact_decimal(std::string_view number) {
    std::size_t i = 0;
    while (i < number.size() && is_c_space(number[i])) {
        ++i;
    }
    const std::string_view plain = number.substr(i);
    return plain_double(plain, scan_plain_number(plain));
}

// strtod in the "C" locale, so that the decimal point is '.' whatever the process's locale.
// A range error gives nothing, but with `keep_underflow` one below the normal range, for which
// strtod gives the nearest double.
std::optional<double> c_library_double(std::string_view number, bool keep_underflow) {
    const std::string terminated(number);
    const locale_t c_locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    const int saved_errno = errno;
    errno = 0;
    char* end = nullptr;
    const double value = ::strtod_l(terminated.c_str(), &end, c_locale);
    const bool out_of_range = errno == ERANGE;
    errno = saved_errno;
    ::freelocale(c_locale);
    if (end == terminated.c_str() || (out_of_range && !(keep_underflow && std::isfinite(value)))) {
        return std::nullopt;
    }
    return value;
}

// Reads the run of digits from p into mantissa (wrapping: callers trust it only for short runs)
// and returns where the run ends. Up to 8 digits are taken at once from a little-endian word.
template <bool Padded>
[[gnu::always_inline]] inline const char*
accumulate_digits(const char* p, const char* end, std::uint64_t& mantissa) {
    if constexpr (std::endian::native == std::endian::little) {
        while (p != end) {
            const std::uint64_t word = load_word<Padded>(p, end);
            const std::uint64_t non_digit = non_digit_bytes(word);
            const auto run = std::min<std::size_t>(
                non_digit == 0 ? 8 : static_cast<std::size_t>(std::countr_zero(non_digit)) / 8,
                static_cast<std::size_t>(end - p));
            if (run == 0) {
                break;
            }
            // The run's digits moved to the top bytes, zeros (leading zeros) below them; the
            // borrow of a non-digit byte only reaches bytes that the shift drops.
            const std::uint64_t digits = (word - bytes_of('0')) << (8 * (8 - run));
            mantissa = mantissa * digit_scale[run] + eight_digit_value(digits);
            p += run;
            if (run < 8) {
                break;
            }
        }
    } else {
        for (; p != end && is_ascii_digit(*p); ++p) {
            mantissa = mantissa * 10 + static_cast<std::uint64_t>(*p - '0');
        }
    }
    return p;
}

template <bool Padded> [[gnu::always_inline]] inline PlainNumber scan_plain(std::string_view text) {
    // Digit counts and exponents beyond this are clamped: far past where any fast path applies,
    // and no overflow.
    constexpr int clamp = 100000;
    PlainNumber number;
    const char* p = text.data();
    const char* const end = p + text.size();
    if (p != end && (*p == '-' || *p == '+')) {
        number.negative = *p == '-';
        ++p;
    }
    // Digits accumulate unchecked: the value is only trusted while digits <= 19.
    std::uint64_t mantissa = 0;
    const char* const integer_begin = p;
    p = accumulate_digits<Padded>(p, end, mantissa);
    int digits = static_cast<int>(std::min<std::ptrdiff_t>(p - integer_begin, clamp));
    if (p == end) {
        if (digits == 0) {
            return number;
        }
        number.form = PlainNumber::INTEGER;
        number.digits = digits;
        number.mantissa = mantissa;
        return number;
    }
    int exponent = 0;
    if (*p == '.') {
        const char* const fraction_begin = ++p;
        p = accumulate_digits<Padded>(p, end, mantissa);
        const int fraction_digits =
            static_cast<int>(std::min<std::ptrdiff_t>(p - fraction_begin, clamp));
        exponent = -fraction_digits;
        digits += fraction_digits;
    }
    if (digits == 0) {
        return number;
    }
    if (p != end && (*p == 'e' || *p == 'E')) {
        ++p;
        const bool negative_exponent = p != end && *p == '-';
        if (p != end && (*p == '-' || *p == '+')) {
            ++p;
        }
        const char* const exponent_begin = p;
        int written = 0;
        while (p != end && is_ascii_digit(*p)) {
            written = std::min(written * 10 + (*p - '0'), clamp);
            ++p;
        }
        if (p == exponent_begin) {
            return number;
        }
        exponent += negative_exponent ? -written : written;
    }
    if (p != end) {
        return number;
    }
    number.form = PlainNumber::DECIMAL;
    number.digits = digits;
    number.mantissa = mantissa;
    number.exponent = exponent;
    return number;
}

} // namespace

PlainNumber scan_plain_number(std::string_view text) {
    return scan_plain<false>(text);
}

std::optional<std::int64_t> exact_int64(const PlainNumber& number) {
    // Up to 18 digits cannot overflow.
    if (number.form != PlainNumber::INTEGER || number.digits > 18) {
        return std::nullopt;
    }
    const auto magnitude = static_cast<std::int64_t>(number.mantissa);
    return number.negative ? -magnitude : magnitude;
}

namespace {

[[gnu::always_inline]] inline std::optional<double> one_step_double(const PlainNumber& number) {
    constexpr std::uint64_t max_exact = std::uint64_t{1} << 53;
    if (number.form == PlainNumber::NONE || number.digits > 19) {
        return std::nullopt;
    }
    if (number.mantissa == 0) {
        return number.negative ? -0.0 : 0.0;
    }
    if (number.mantissa > max_exact || number.exponent < -22 || number.exponent > 22) {
        return std::nullopt;
    }
    double value = static_cast<double>(number.mantissa);
    if (number.exponent < 0) {
        value /= exact_powers_of_ten[static_cast<std::size_t>(-number.exponent)];
    } else {
        value *= exact_powers_of_ten[static_cast<std::size_t>(number.exponent)];
    }
    return number.negative ? -value : value;
}

// Long mantissas and large powers of ten. strtod rounds correctly too, so the two agree wherever
// strtod reports no range error; results at or below the smallest normal double, zero included,
// are left to strtod, which alone says whether they underflowed, and so are overflows.
[[gnu::noinline]] std::optional<double> correctly_rounded_double(std::string_view text,
                                                                 const PlainNumber& number) {
    if (number.form == PlainNumber::NONE) {
        return std::nullopt;
    }
    // from_chars takes no plus sign.
    const std::size_t skip = text.front() == '+' ? 1 : 0;
    const char* const last = text.data() + text.size();
    double value = 0;
    const auto [end, error] =
        std::from_chars(text.data() + skip, last, value, std::chars_format::general);
    if (error != std::errc() || end != last
        || !(std::abs(value) > std::numeric_limits<double>::min())) {
        return std::nullopt;
    }
    return value;
}

// plain_double for a number scanned here: the common one-step case stays inline.
[[gnu::always_inline]] inline std::optional<double> plain_double_of(std::string_view text,
                                                                    const PlainNumber& number) {
    if (const auto exact = one_step_double(number)) {
        return exact;
    }
    return correctly_rounded_double(text, number);
}

// Any plain number, by the general scan; out of line, so that the one-step paths before it save
// no registers for it.
[[gnu::noinline]] bool general_plain_double(std::string_view text, double& value) {
    const auto scanned = plain_double_of(text, scan_plain<true>(text));
    value = scanned.value_or(0.0);
    return scanned.has_value();
}

// What read_plain_double_with does with a text its short path does not take, in the functions
// out of line below, so that the short path saves no registers for it. A short decimal with a
// short exponent ("3.7301e+05", common in exported data) is read in one step; anything else by
// the general scan.
template <class Digits>
[[gnu::always_inline]] inline bool scanned_plain_double_with(std::string_view text, double& value) {
    const char* p = text.data();
    std::size_t length = text.size();
    PlainNumber number;
    number.negative = take_sign(p, length);
    ShortDecimal decimal;
    if (Digits::read_scientific(p, length, decimal, number.exponent)) {
        number.form = PlainNumber::DECIMAL;
        number.digits = decimal.digits;
        number.mantissa = decimal.mantissa;
        number.exponent -= decimal.fraction_digits;
        if (const auto exact = one_step_double(number)) {
            value = *exact;
            return true;
        }
    }
    return general_plain_double(text, value);
}

} // namespace

namespace plain_kernels {

[[gnu::noinline]] bool scanned_plain_int64_padded(std::string_view text, std::int64_t& value) {
    const auto number = exact_int64(scan_plain<true>(text));
    value = number.value_or(0);
    return number.has_value();
}

[[gnu::noinline]] bool scanned_plain_double_padded(std::string_view text, double& value) {
    return scanned_plain_double_with<WordDigits>(text, value);
}

#if defined(VELTO_X86_64)
[[gnu::noinline, gnu::target("sse4.1")]] bool sse41_scanned_double(std::string_view text,
                                                                   double& value) {
    return scanned_plain_double_with<VectorDigits>(text, value);
}
#endif

} // namespace plain_kernels

std::optional<double> exact_double(const PlainNumber& number) {
    return one_step_double(number);
}

bool read_plain_int64_padded(std::string_view text, std::int64_t& value) {
    return ScalarReaders::int64(text, value);
}

bool read_plain_double_padded(std::string_view text, double& value) {
    return ScalarReaders::float64(text, value);
}

PlainReaders plain_readers(NumberKernel kernel) {
    switch (kernel) {
#if defined(VELTO_X86_64)
    case NumberKernel::SSE41:
        return {Sse41Readers::int64, Sse41Readers::float64};
#endif
    default:
        return {read_plain_int64_padded, read_plain_double_padded};
    }
}

std::vector<NumberKernel> available_number_kernels() {
    std::vector<NumberKernel> kernels = {NumberKernel::SCALAR};
#if defined(VELTO_X86_64)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse4.1")) {
        kernels.push_back(NumberKernel::SSE41);
    }
#endif
    return kernels;
}

NumberKernel best_number_kernel() {
    static const NumberKernel best = available_number_kernels().back();
    return best;
}

std::optional<double> plain_double(std::string_view text, const PlainNumber& number) {
    return plain_double_of(text, number);
}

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

namespace {

std::optional<double> leading_double(std::string_view text, bool keep_underflow) {
    // A number starts with a blank, a sign, a digit, a point, or the i of inf or the n of nan:
    // most texts that are no number are refused at their first byte.
    if (text.empty()) {
        return std::nullopt;
    }
    const char first = text.front();
    const char letter = static_cast<char>(first | 0x20);
    if (!is_c_space(first) && !is_ascii_digit(first) && first != '+' && first != '-' && first != '.'
        && letter != 'i' && letter != 'n') {
        return std::nullopt;
    }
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
    return c_library_double(number, keep_underflow);
}

} // namespace

std::optional<double> parse_double(std::string_view text) {
    return leading_double(text, false);
}

std::optional<double> parse_double_to_nearest(std::string_view text) {
    return leading_double(text, true);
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

std::optional<bool> parse_flag(std::string_view text) {
    const auto is = [&text](std::string_view word) { return equals_ignoring_case(text, word); };
    if (is("1") || is("true")) {
        return true;
    }
    if (is("0") || is("false")) {
        return false;
    }
    return std::nullopt;
}

bool cast_flag(std::string_view text) {
    return parse_flag(text).value_or(false);
}

// What "%f" writes (so also std::to_string), without going through printf for every cell.
// A finite double is m * 2^e with integer m < 2^53. When its integer part fits in 64 bits it is
// m >> -e, and the six decimals are the rest times 10^6 over 2^-e, rounded to nearest with ties
// to even, exactly as printf rounds the exact binary value. The rest is taken as a binary fraction
// of two 64-bit words, so that no 128-bit value is shifted by a variable amount and the rounding
// compares with a fixed half.
// Other values (not finite, or 2^63 and beyond) are left to std::to_chars.
char* format_fixed(double x, char* out) {
    char* const first = out;
    char* const last = first + max_number_text;
    const auto bits = std::bit_cast<std::uint64_t>(x);
    const auto biased_exponent = static_cast<int>((bits >> 52) & 0x7ff);
    const std::uint64_t fraction_bits = bits & ((std::uint64_t{1} << 52) - 1);
    const std::uint64_t mantissa =
        biased_exponent == 0 ? fraction_bits : fraction_bits | (std::uint64_t{1} << 52);
    // Subnormals share the exponent of the smallest normals.
    const int exponent = std::max(biased_exponent, 1) - 1075;
    if (biased_exponent == 0x7ff || exponent > 10) {
        return std::to_chars(first, last, x, std::chars_format::fixed, 6).ptr;
    }
    constexpr std::uint64_t million = 1000000;
    std::uint64_t whole = 0;
    std::uint64_t decimals = 0;
    if (exponent >= 0) {
        whole = mantissa << exponent;
    } else if (const int shift = -exponent; shift <= 80) {
        // Beyond a shift of 80 the rest is below 2^-27 and so below half a decimal unit: zero.
        // Up to it, the rest's bits all lie within the top 80 of a 128-bit fraction (shifting the
        // mantissa left into the high word drops the integer part). Times 10^6, what overflows the
        // fraction is the six decimals, and what stays in it lies below the last one.
        using Wide = unsigned __int128;
        whole = shift < 64 ? mantissa >> shift : 0;
        const std::uint64_t high =
            shift <= 64 ? mantissa << (64 - shift) : mantissa >> (shift - 64);
        const std::uint64_t low = shift <= 64 ? 0 : mantissa << (128 - shift);
        const Wide low_scaled = static_cast<Wide>(low) * million;
        const Wide high_scaled = static_cast<Wide>(high) * million + (low_scaled >> 64);
        decimals = static_cast<std::uint64_t>(high_scaled >> 64);
        const Wide below = (high_scaled << 64) | static_cast<std::uint64_t>(low_scaled);
        constexpr Wide half = Wide{1} << 127;
        if (below > half || (below == half && (decimals & 1) != 0)) {
            ++decimals;
        }
        if (decimals == million) {
            decimals = 0;
            ++whole;
        }
    }
    if ((bits >> 63) != 0) {
        *out++ = '-';
    }
    // The digits two at a time, from a table of the pairs 00 to 99.
    static constexpr auto digit_pairs = [] {
        std::array<char, 200> pairs{};
        for (std::size_t i = 0; i < 100; ++i) {
            pairs[2 * i] = static_cast<char>('0' + i / 10);
            pairs[2 * i + 1] = static_cast<char>('0' + i % 10);
        }
        return pairs;
    }();
    // An integer part below 100 needs no count of its digits: it is one pair from the table, or
    // the second digit of one when it is a single digit (the byte after it is then overwritten by
    // the point).
    if (whole < 100) {
        const std::uint64_t single = whole < 10 ? 1 : 0;
        std::memcpy(out, &digit_pairs[2 * whole + single], 2);
        out += 2 - single;
    } else {
        out = std::to_chars(out, last, whole).ptr;
    }
    *out++ = '.';
    // The six decimals, leading zeros included.
    const std::uint64_t last_four = decimals % 10000;
    std::memcpy(out, &digit_pairs[2 * (decimals / 10000)], 2);
    std::memcpy(out + 2, &digit_pairs[2 * (last_four / 100)], 2);
    std::memcpy(out + 4, &digit_pairs[2 * (last_four % 100)], 2);
    return out + 6;
}

char* format_integer(std::int64_t n, char* out) {
    return std::to_chars(out, out + max_number_text, n).ptr;
}

} // namespace velto::detail
