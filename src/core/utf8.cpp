#include "core/utf8.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace velto::detail {

namespace {

constexpr std::uint64_t high_bits = 0x8080808080808080ULL;

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// The bytes from `p` up to the first one at or above 0x80, taken 32 at a time while they last:
// text is mostly ASCII, and this loop is what its check costs.
const unsigned char* skip_ascii(const unsigned char* p, const unsigned char* end) {
    while (end - p >= 32) {
        std::uint64_t words[4];
        std::memcpy(words, p, sizeof words);
        if (((words[0] | words[1] | words[2] | words[3]) & high_bits) != 0) {
            // The first byte at or above 0x80 is found from the words' bits, not byte by byte:
            // in text with a few accented letters, that byte loop cost more than the 32-byte one.
            if constexpr (std::endian::native == std::endian::little) {
                for (const std::uint64_t word : words) {
                    if ((word & high_bits) != 0) {
                        return p + std::countr_zero(word & high_bits) / 8;
                    }
                    p += 8;
                }
            }
            break;
        }
        p += 32;
    }
    while (p < end && *p < 0x80) {
        ++p;
    }
    return p;
}

// How far the character starting at `p` (whose lead byte is at or above 0x80) is well-formed:
// `length` is its full length, `valid` how many of its bytes, from the lead on, fit the rules
// (at least 1 when the lead byte can start a character at all, else 0). The ranges of the
// second byte are what rule out overlong forms (E0, F0), surrogates (ED) and code points past
// U+10FFFF (F4).
struct Multibyte {
    std::size_t length = 0;
    std::size_t valid = 0;
};

Multibyte multibyte_prefix(const unsigned char* p, const unsigned char* end) {
    const unsigned char lead = p[0];
    Multibyte found;
    unsigned char second_min = 0x80;
    unsigned char second_max = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        found.length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        found.length = 3;
        second_min = lead == 0xE0 ? 0xA0 : 0x80;
        second_max = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        found.length = 4;
        second_min = lead == 0xF0 ? 0x90 : 0x80;
        second_max = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return found;
    }
    found.valid = 1;
    const auto available = static_cast<std::size_t>(end - p);
    if (available < 2 || p[1] < second_min || p[1] > second_max) {
        return found;
    }
    for (found.valid = 2; found.valid < found.length && found.valid < available; ++found.valid) {
        if (!is_continuation(p[found.valid])) {
            break;
        }
    }
    return found;
}

// The length of the well-formed character starting at `p` (whose lead byte is at or above
// 0x80), or 0 when there is none.
std::size_t multibyte_length(const unsigned char* p, const unsigned char* end) {
    const Multibyte found = multibyte_prefix(p, end);
    return found.valid == found.length ? found.length : 0;
}

const unsigned char* bytes_of(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

} // namespace

bool is_valid_utf8(std::string_view text) {
    const unsigned char* p = bytes_of(text);
    const unsigned char* end = p + text.size();
    while ((p = skip_ascii(p, end)) < end) {
        const std::size_t length = multibyte_length(p, end);
        if (length == 0) {
            return false;
        }
        p += length;
    }
    return true;
}

char32_t decode_code_point(std::string_view text, std::size_t& at) {
    const unsigned char* p = bytes_of(text) + at;
    if (*p < 0x80) {
        ++at;
        return *p;
    }
    const Multibyte found = multibyte_prefix(p, bytes_of(text) + text.size());
    if (found.valid != found.length || found.length == 0) {
        at += found.valid == 0 ? 1 : found.valid;
        return 0xFFFD;
    }
    // The lead byte keeps 7 - length bits, each continuation byte 6.
    char32_t code = p[0] & (0x7Fu >> found.length);
    for (std::size_t i = 1; i < found.length; ++i) {
        code = (code << 6) | (p[i] & 0x3Fu);
    }
    at += found.length;
    return code;
}

bool cells_are_utf8(const Strings& strings) {
    const std::string_view all(strings.bytes.data(), strings.bytes.size());
    const unsigned char* end = bytes_of(all) + all.size();
    if (skip_ascii(bytes_of(all), end) == end) {
        // No byte of a multi-byte character anywhere, so no boundary can split one.
        return true;
    }
    if (!is_valid_utf8(all)) {
        return false;
    }
    // Valid as a whole, so each cell is valid unless a boundary falls inside a character.
    for (std::size_t i = 1; i < strings.size(); ++i) {
        const auto start = static_cast<std::size_t>(strings.offsets[i]);
        if (start < all.size() && is_continuation(static_cast<unsigned char>(all[start]))) {
            return false;
        }
    }
    return true;
}

} // namespace velto::detail
