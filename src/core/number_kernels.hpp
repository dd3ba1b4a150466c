#pragma once

// The number readers' kernels as inline code (see read_plain_int64_padded and plain_readers in
// numbers.hpp), for loops over many cells: with_plain_readers compiles a loop for a kernel's
// instructions and inlines the kernel's readers into it, where a call through a pointer per cell
// would cost as much as a short number takes to read. numbers.cpp builds its readers from the
// same code.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "core/numbers.hpp"

#if defined(__x86_64__)
#define VELTO_X86_64 1
#include <immintrin.h>
#endif

namespace velto::detail {

namespace plain_kernels {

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
inline constexpr std::array<std::uint64_t, 9> digit_scale = {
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

// The powers of ten a double holds exactly: one multiplication or division by one of them
// rounds correctly.
inline constexpr std::array<double, 23> exact_powers_of_ten = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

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
inline std::size_t exponent_start(const char* p, std::size_t length, int& exponent) {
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
inline constexpr std::size_t register_bytes = 16;
using RegisterBytes = std::array<std::int8_t, register_bytes>;
// Row k takes k bytes from the start of the text to the end of the register: byte j of the
// register is byte j - (16 - k) of the text. A negative index gives a zero.
inline constexpr auto aligning_rows = [] {
    std::array<RegisterBytes, register_bytes + 1> rows{};
    for (std::size_t k = 0; k <= register_bytes; ++k) {
        for (std::size_t j = 0; j < register_bytes; ++j) {
            rows[k][j] = static_cast<std::int8_t>(static_cast<int>(j + k) - int{register_bytes});
        }
    }
    return rows;
}();
// Row k is 1 in the bytes from byte k on: added to an aligning row, it steps over a point.
inline constexpr auto skipping_rows = [] {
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

// The texts the one-step paths below do not take, read out of line in numbers.cpp, so that the
// one-step paths save no registers for them.
bool scanned_plain_int64_padded(std::string_view text, std::int64_t& value);
bool scanned_plain_double_padded(std::string_view text, double& value);
#if defined(VELTO_X86_64)
[[gnu::target("sse4.1")]] bool sse41_scanned_double(std::string_view text, double& value);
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

} // namespace plain_kernels

// The readers of one kernel, as a type whose functions a loop can inline (each is flattened:
// what it calls is inlined into it, but the paths out of line).
struct ScalarReaders {
    [[gnu::flatten]] static bool int64(std::string_view text, std::int64_t& value) {
        return plain_kernels::read_plain_int64_with<plain_kernels::WordDigits>(text, value);
    }
    [[gnu::flatten]] static bool float64(std::string_view text, double& value) {
        return plain_kernels::read_plain_double_with<plain_kernels::WordDigits,
                                                     plain_kernels::scanned_plain_double_padded>(
            text, value);
    }
};
#if defined(VELTO_X86_64)
struct Sse41Readers {
    [[gnu::target("sse4.1"), gnu::flatten]] static bool int64(std::string_view text,
                                                              std::int64_t& value) {
        return plain_kernels::read_plain_int64_with<plain_kernels::VectorDigits>(text, value);
    }
    [[gnu::target("sse4.1"), gnu::flatten]] static bool float64(std::string_view text,
                                                                double& value) {
        return plain_kernels::read_plain_double_with<plain_kernels::VectorDigits,
                                                     plain_kernels::sse41_scanned_double>(text,
                                                                                          value);
    }
};
#endif

namespace plain_kernels {
template <class Loop> [[gnu::flatten]] inline auto run_scalar(const Loop& loop) {
    return loop(ScalarReaders{});
}
#if defined(VELTO_X86_64)
template <class Loop>
[[gnu::target("sse4.1"), gnu::flatten]] inline auto run_sse41(const Loop& loop) {
    return loop(Sse41Readers{});
}
#endif
} // namespace plain_kernels

// loop(readers), `readers` the readers of `kernel` (ScalarReaders or Sse41Readers), with the
// loop compiled for that kernel's instructions and flattened: everything it calls is inlined
// into it, the readers included, but for functions declared noinline, where its rare paths
// belong.
template <class Loop> auto with_plain_readers(NumberKernel kernel, const Loop& loop) {
#if defined(VELTO_X86_64)
    if (kernel == NumberKernel::SSE41) {
        return plain_kernels::run_sse41(loop);
    }
#endif
    return plain_kernels::run_scalar(loop);
}

} // namespace velto::detail
