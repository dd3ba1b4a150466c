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

#if defined(__x86_64__)
#define VELTO_X86_64 1
#include <immintrin.h>
#endif

namespace velto::detail {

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

constexpr std::uint64_t bytes_of(std::uint8_t byte) {
    return std::uint64_t{0x0101010101010101} * byte;
}

// Eight bytes from p, the first in the lowest byte. With `Padded` the caller promises that 8
// bytes from any p before end are readable; otherwise bytes past end read as 0.
template <bool Padded> std::uint64_t load_word(const char* p, const char* end) {
    std::uint64_t word = 0;
    if (Padded || end - p >= 8) {
        std::memcpy(&word, p, sizeof word);
    } else {
        std::memcpy(&word, p, static_cast<std::size_t>(end - p));
    }
    return word;
}

// Nonzero bits in the bytes of word that are not ASCII digits, and possibly in later bytes: a
// byte is a digit when its high nibble is 3 and stays 3 once 6 is added. A carry out of a byte
// above 0xF9 only disturbs bytes after a non-digit, so a run of digits from the lowest byte
// reads true.
[[gnu::always_inline]] inline std::uint64_t non_digit_bytes(std::uint64_t word) {
    return ((word & bytes_of(0xF0)) ^ bytes_of(0x30))
           | (((word + bytes_of(0x06)) & bytes_of(0xF0)) ^ bytes_of(0x30));
}

// The powers of ten that shift a number by up to one word of digits.
constexpr std::array<std::uint64_t, 9> digit_scale = {
    1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};

// The number written by the 8 digit values in word's bytes, the lowest byte the first digit:
// pairs of digits, then pairs of pairs, then the two halves.
[[gnu::always_inline]] inline std::uint64_t eight_digit_value(std::uint64_t digits) {
    digits = digits * 10 + (digits >> 8);
    constexpr std::uint64_t pair_mask = 0x000000FF000000FF;
    return ((digits & pair_mask) * (100 + (std::uint64_t{1000000} << 32))
            + ((digits >> 16) & pair_mask) * (1 + (std::uint64_t{10000} << 32)))
           >> 32;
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

// The powers of ten a double holds exactly: one multiplication or division by one of them
// rounds correctly.
constexpr std::array<double, 23> exact_powers_of_ten = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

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

// Out of line, so that the short path of read_plain_int64_padded saves no registers.
[[gnu::noinline]] bool scanned_plain_int64_padded(std::string_view text, std::int64_t& value) {
    const auto number = exact_int64(scan_plain<true>(text));
    value = number.value_or(0);
    return number.has_value();
}

// The bytes below byte `count` of a word (all of them from 8 on).
constexpr std::uint64_t low_bytes(std::size_t count) {
    return count >= 8 ? ~std::uint64_t{0} : (std::uint64_t{1} << (8 * count)) - 1;
}

struct ShortDecimal {
    std::uint64_t mantissa = 0; // the value of the digits, the point left out
    int digits = 0;
    int fraction_digits = 0; // how many follow the point
};
// The short texts most number cells are: 1 to 16 bytes, all digits but for at most one point
// when `Point` allows it, read from two words with no loop (the text followed in memory by at
// least scan_padding readable bytes). False for any other text, which the general scan then
// reads.
template <bool Point>
[[gnu::always_inline]] inline bool
read_short_decimal(const char* p, std::size_t length, ShortDecimal& out) {
    static constexpr std::size_t word_digits = 8;
    if constexpr (std::endian::native != std::endian::little) {
        return false;
    }
    if (length == 0 || length > 2 * word_digits) {
        return false;
    }
    std::uint64_t low = load_word<true>(p, p + length);
    std::uint64_t high = length > word_digits ? load_word<true>(p + word_digits, p + length) : 0;
    std::uint64_t low_non_digit = non_digit_bytes(low) & low_bytes(length);
    std::uint64_t high_non_digit =
        length > word_digits ? non_digit_bytes(high) & low_bytes(length - word_digits) : 0;
    std::size_t digits = length;
    if constexpr (Point) {
        // The first non-digit must be the point and the only one; a point adds no carry that
        // could mark the bytes after it. It is taken out, the bytes after it moved down one.
        const auto take_point = [](std::uint64_t& word, std::uint64_t& non_digit) {
            const auto at = static_cast<std::size_t>(std::countr_zero(non_digit)) / 8;
            if (static_cast<char>(word >> (8 * at)) != '.') {
                return word_digits; // no byte of the word: refused below
            }
            non_digit &= ~(std::uint64_t{0xFF} << (8 * at));
            const std::uint64_t below = low_bytes(at);
            word = (word & below) | ((word >> 8) & ~below);
            return at;
        };
        if (low_non_digit != 0) {
            const std::size_t at = take_point(low, low_non_digit);
            if (at == word_digits) {
                return false;
            }
            low |= high << 56;
            high >>= 8;
            --digits;
            out.fraction_digits = static_cast<int>(length - at - 1);
        } else if (high_non_digit != 0) {
            const std::size_t at = take_point(high, high_non_digit);
            if (at == word_digits) {
                return false;
            }
            --digits;
            out.fraction_digits = static_cast<int>(length - word_digits - at - 1);
        }
    }
    if ((low_non_digit | high_non_digit) != 0 || digits == 0) {
        return false;
    }
    out.digits = static_cast<int>(digits);
    // The digits moved to the top bytes of a word, zeros below them; a borrow from a byte past
    // the digits only reaches bytes that the shift drops.
    if (digits <= word_digits) {
        out.mantissa = eight_digit_value((low - bytes_of('0')) << (8 * (word_digits - digits)));
    } else {
        out.mantissa =
            eight_digit_value(low - bytes_of('0')) * digit_scale[digits - word_digits]
            + eight_digit_value((high - bytes_of('0')) << (8 * (2 * word_digits - digits)));
    }
    return true;
}

// The sign of a number text, taken off it. Without a branch: in a column of numbers of either
// sign it would be mispredicted half the time.
[[gnu::always_inline]] inline bool take_sign(const char*& p, std::size_t& length) {
    const char first = length != 0 ? *p : '\0';
    const auto some = static_cast<std::size_t>(length != 0);
    const std::size_t minus = static_cast<std::size_t>(first == '-') & some;
    const std::size_t sign = minus | (static_cast<std::size_t>(first == '+') & some);
    p += sign;
    length -= sign;
    return minus != 0;
}

// Where a short exponent ends a number text: 'e' or 'E', an optional sign and one to three
// digits, whose value goes to `exponent`. The length of the text when there is none.
std::size_t exponent_start(const char* p, std::size_t length, int& exponent) {
    constexpr std::size_t max_digits = 3;
    std::size_t at = length;
    int value = 0;
    for (int scale = 1; at != 0 && length - at < max_digits && is_ascii_digit(p[at - 1]);
         scale *= 10) {
        --at;
        value += (p[at] - '0') * scale;
    }
    if (at == length || at == 0) {
        return length;
    }
    if (p[at - 1] == '+' || p[at - 1] == '-') {
        value = p[at - 1] == '-' ? -value : value;
        --at;
    }
    if (at == 0 || (p[at - 1] != 'e' && p[at - 1] != 'E')) {
        return length;
    }
    exponent = value;
    return at - 1;
}

// The digits of a short decimal read by read_short_decimal, one word at a time.
struct WordDigits {
    template <bool Point>
    [[gnu::always_inline]] static bool read(const char* p, std::size_t length, ShortDecimal& out) {
        return read_short_decimal<Point>(p, length, out);
    }
    // A short decimal with a short exponent after it (see exponent_start).
    [[gnu::always_inline]] static bool
    read_scientific(const char* p, std::size_t length, ShortDecimal& out, int& exponent) {
        const std::size_t digits_end = exponent_start(p, length, exponent);
        return digits_end != length && read_short_decimal<true>(p, digits_end, out);
    }
};

#if defined(VELTO_X86_64)

// The same on 16 bytes at once: the digits are checked and the point found in one comparison,
// a shuffle drops the point and lines the digits up at the end of the register, zeros before
// them, and three multiply-adds give the value of each half of 8 digits. Not inlined by itself
// into a function without these instructions: the kernels below are flattened instead.
constexpr std::size_t register_bytes = 16;
using RegisterBytes = std::array<std::int8_t, register_bytes>;
// Row k takes k bytes from the start of the text to the end of the register: byte j of the
// register is byte j - (16 - k) of the text. A negative index gives a zero.
constexpr auto aligning_rows = [] {
    std::array<RegisterBytes, register_bytes + 1> rows{};
    for (std::size_t k = 0; k <= register_bytes; ++k) {
        for (std::size_t j = 0; j < register_bytes; ++j) {
            rows[k][j] = static_cast<std::int8_t>(static_cast<int>(j + k) - int{register_bytes});
        }
    }
    return rows;
}();
// Row k is 1 in the bytes from byte k on: added to an aligning row, it steps over a point.
constexpr auto skipping_rows = [] {
    std::array<RegisterBytes, register_bytes + 1> rows{};
    for (std::size_t k = 0; k <= register_bytes; ++k) {
        for (std::size_t j = k; j < register_bytes; ++j) {
            rows[k][j] = 1;
        }
    }
    return rows;
}();
struct VectorDigits {
    [[gnu::target("sse4.1")]] static __m128i load(const RegisterBytes& bytes) {
        return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes.data()));
    }

    template <bool Point>
    [[gnu::target("sse4.1")]] static bool
    read(const char* p, std::size_t length, ShortDecimal& out) {
        if (length == 0 || length > register_bytes) {
            return false;
        }
        const __m128i values =
            _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi8('0'));
        // A digit's value, taken as unsigned, is at most 9.
        const __m128i is_digit = _mm_cmpeq_epi8(_mm_min_epu8(values, _mm_set1_epi8(9)), values);
        const unsigned in_text = (1U << length) - 1;
        const unsigned non_digit = ~static_cast<unsigned>(_mm_movemask_epi8(is_digit)) & in_text;
        std::size_t digits = length;
        std::size_t point = length; // no point: nothing to step over
        if (non_digit != 0) {
            if constexpr (!Point) {
                return false;
            }
            point = static_cast<std::size_t>(std::countr_zero(non_digit));
            if ((non_digit & (non_digit - 1)) != 0 || p[point] != '.') {
                return false;
            }
            --digits;
            out.fraction_digits = static_cast<int>(length - point - 1);
        }
        if (digits == 0) {
            return false;
        }
        // The bytes of the text from the point on land from byte point + 16 - digits of the
        // register on, and take the byte after theirs.
        const __m128i index = _mm_add_epi8(load(aligning_rows[digits]),
                                           load(skipping_rows[point + register_bytes - digits]));
        const __m128i aligned = _mm_shuffle_epi8(values, index);
        // Pairs of digits (10, 1), pairs of pairs (100, 1), then the two halves (10000, 1).
        const __m128i pairs = _mm_maddubs_epi16(aligned, _mm_set1_epi16(0x010A));
        const __m128i fours = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010064));
        const __m128i eights =
            _mm_madd_epi16(_mm_packus_epi32(fours, fours), _mm_set1_epi32(0x00012710));
        const auto halves = static_cast<std::uint64_t>(_mm_cvtsi128_si64(eights));
        out.mantissa = (halves & 0xFFFFFFFF) * digit_scale[8] + (halves >> 32);
        out.digits = static_cast<int>(digits);
        return true;
    }

    // The same with a short exponent after the decimal: 'e' or 'E', an optional sign and one to
    // three digits, whose value goes to `exponent`; 16 bytes at most in all. The exponent's mark
    // is found in one comparison, and the decimal before it read as read reads it.
    [[gnu::target("sse4.1")]] static bool
    read_scientific(const char* p, std::size_t length, ShortDecimal& out, int& exponent) {
        constexpr std::size_t max_exponent_digits = 3;
        if (length > register_bytes) {
            return false;
        }
        // The case bit set takes 'E' to 'e', and no other byte.
        const __m128i folded =
            _mm_or_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi8(0x20));
        const unsigned marks =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(folded, _mm_set1_epi8('e'))))
            & ((1U << length) - 1);
        if (marks == 0) {
            return false;
        }
        const auto mark = static_cast<std::size_t>(std::countr_zero(marks));
        std::size_t at = mark + 1;
        const bool negative = at < length && p[at] == '-';
        if (at < length && (p[at] == '+' || p[at] == '-')) {
            ++at;
        }
        if (at == length || length - at > max_exponent_digits) {
            return false;
        }
        int value = 0;
        for (; at < length; ++at) {
            const auto digit = static_cast<unsigned char>(p[at] - '0');
            if (digit > 9) {
                return false;
            }
            value = value * 10 + digit;
        }
        exponent = negative ? -value : value;
        return read<true>(p, mark, out);
    }
};

#endif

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

[[gnu::noinline]] bool scanned_plain_double_padded(std::string_view text, double& value) {
    return scanned_plain_double_with<WordDigits>(text, value);
}

#if defined(VELTO_X86_64)
[[gnu::noinline, gnu::target("sse4.1")]] bool sse41_scanned_double(std::string_view text,
                                                                   double& value) {
    return scanned_plain_double_with<VectorDigits>(text, value);
}
#endif

template <class Digits> bool read_plain_int64_with(std::string_view text, std::int64_t& value) {
    const char* p = text.data();
    std::size_t length = text.size();
    const bool negative = take_sign(p, length);
    ShortDecimal number;
    // Up to 16 digits cannot overflow.
    if (Digits::template read<false>(p, length, number)) {
        const auto magnitude = static_cast<std::int64_t>(number.mantissa);
        value = negative ? -magnitude : magnitude;
        return true;
    }
    return scanned_plain_int64_padded(text, value);
}

template <class Digits, bool (*scanned)(std::string_view, double&)>
bool read_plain_double_with(std::string_view text, double& value) {
    const char* p = text.data();
    std::size_t length = text.size();
    const bool negative = take_sign(p, length);
    ShortDecimal number;
    // At most 16 digits with a point, 15 after it: one exact step, as one_step_double takes it.
    if (Digits::template read<true>(p, length, number)
        && number.mantissa <= (std::uint64_t{1} << 53)) {
        const double magnitude =
            static_cast<double>(number.mantissa)
            / exact_powers_of_ten[static_cast<std::size_t>(number.fraction_digits)];
        // The sign bit set without a branch, which a column of either sign would mispredict.
        value = std::bit_cast<double>(std::bit_cast<std::uint64_t>(magnitude)
                                      | (std::uint64_t{negative} << 63));
        return true;
    }
    return scanned(text, value);
}

#if defined(VELTO_X86_64)

[[gnu::target("sse4.1"), gnu::flatten]] bool sse41_int64(std::string_view text,
                                                         std::int64_t& value) {
    return read_plain_int64_with<VectorDigits>(text, value);
}
[[gnu::target("sse4.1"), gnu::flatten]] bool sse41_double(std::string_view text, double& value) {
    return read_plain_double_with<VectorDigits, sse41_scanned_double>(text, value);
}

#endif

} // namespace

std::optional<double> exact_double(const PlainNumber& number) {
    return one_step_double(number);
}

[[gnu::flatten]] bool read_plain_int64_padded(std::string_view text, std::int64_t& value) {
    return read_plain_int64_with<WordDigits>(text, value);
}

[[gnu::flatten]] bool read_plain_double_padded(std::string_view text, double& value) {
    return read_plain_double_with<WordDigits, scanned_plain_double_padded>(text, value);
}

PlainReaders plain_readers(NumberKernel kernel) {
    switch (kernel) {
#if defined(VELTO_X86_64)
    case NumberKernel::SSE41:
        return {sse41_int64, sse41_double};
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

std::optional<double> parse_double(std::string_view text) {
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
