// strip_whitespace and normalize_case: rewrites of the strings of STRING columns. Both run over a
// column's whole byte buffer, its ASCII a word at a time; a case change of a column that holds
// more than ASCII then maps the other characters cell by cell, by Unicode's simple case mapping
// (from utf8proc), and leaves bytes that are no UTF-8 character as they are.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#if VELTO_HAVE_UTF8PROC
#include <utf8proc.h>
#endif

#include "core/ascii.hpp"
#include "core/column_builder.hpp"
#include "core/interrupt.hpp"
#include "core/utf8.hpp"
#include "ops/internal.hpp"

namespace velto {

namespace detail {

std::string_view strip_view(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0 && is_strip_space(static_cast<unsigned char>(text[end - 1]))) {
        --end;
    }
    std::size_t begin = 0;
    while (begin < end && is_strip_space(static_cast<unsigned char>(text[begin]))) {
        ++begin;
    }
    return text.substr(begin, end - begin);
}

namespace {

// A byte of 1 in each byte of a word, to spread a byte value over all eight.
constexpr std::uint64_t byte_ones = 0x0101010101010101ULL;

// Eight bytes from `at` as one word, the first byte at the low end on a little-endian machine.
std::uint64_t load_word(const char* at) {
    std::uint64_t word = 0;
    std::memcpy(&word, at, sizeof word);
    return word;
}

// The top bit of each byte of `word` in lo..hi, of the bytes below 0x80: adding to the low seven
// bits of each byte carries into its top bit exactly when the byte is at or past a bound, and
// bytes 0x80 and up are masked out. No sum leaves its byte.
template <unsigned char lo, unsigned char hi> std::uint64_t bytes_in(std::uint64_t word) {
    static_assert(lo <= hi && hi < 0x80);
    const std::uint64_t low_bits = word & (0x7f * byte_ones);
    const std::uint64_t from_lo = low_bits + static_cast<std::uint64_t>(0x80 - lo) * byte_ones;
    const std::uint64_t past_hi = low_bits + static_cast<std::uint64_t>(0x7f - hi) * byte_ones;
    return from_lo & ~past_hi & ~word & (0x80 * byte_ones);
}

// Flips the case of the letters first..first+25 among eight bytes at once. 0x80 >> 2 is 0x20,
// the bit that tells an ASCII letter's cases apart.
template <char first> std::uint64_t flip_case(std::uint64_t bytes) {
    return bytes ^ (bytes_in<first, first + 25>(bytes) >> 2);
}

// Whole words, then the last few bytes one at a time. A letter's case does not depend on its
// neighbours, so a whole buffer of cells is flipped in one pass. The bytes read are OR-ed
// together on the way, one instruction a word, to tell whether any was above 0x7F.
template <char first> bool flip_case_bytes(char* bytes, std::size_t size) {
    std::uint64_t seen = 0;
    std::size_t at = 0;
    for (; at + 8 <= size; at += 8) {
        const std::uint64_t word = load_word(bytes + at);
        seen |= word;
        const std::uint64_t flipped = flip_case<first>(word);
        std::memcpy(bytes + at, &flipped, sizeof flipped);
    }
    for (; at < size; ++at) {
        seen |= static_cast<unsigned char>(bytes[at]);
        bytes[at] = first == 'A' ? ascii_lower(bytes[at]) : ascii_upper(bytes[at]);
    }
    return (seen & 0x80 * byte_ones) == 0;
}

} // namespace

bool lower_bytes(char* bytes, std::size_t size) {
    return flip_case_bytes<'A'>(bytes, size);
}

bool upper_bytes(char* bytes, std::size_t size) {
    return flip_case_bytes<'a'>(bytes, size);
}

namespace {

// The top bit of each byte of `word` that is a word separator (core/ascii.hpp).
std::uint64_t separator_bytes(std::uint64_t word) {
    return bytes_in<'\t', '\r'>(word) | bytes_in<' ', ' '>(word) | bytes_in<'-', '/'>(word)
           | bytes_in<'_', '_'>(word);
}

// A mask of the top bits of some bytes of a word moved one byte on in memory order, the last
// byte's of the word before coming in first.
std::uint64_t next_bytes(std::uint64_t marked, std::uint64_t marked_before) {
    if constexpr (std::endian::native == std::endian::little) {
        return (marked << 8) | (marked_before >> 56);
    } else {
        return (marked >> 8) | (marked_before << 56);
    }
}

} // namespace

// Whole words, each byte raised when the byte before it is a separator, then the last few bytes
// one at a time. A raised letter stays what it was to the byte after it: no separator.
void upper_word_starts(char* bytes, std::size_t size) {
    std::uint64_t separators_before = 0; // byte 0 starts no word here
    std::size_t at = 0;
    for (; at + 8 <= size; at += 8) {
        const std::uint64_t word = load_word(bytes + at);
        const std::uint64_t separators = separator_bytes(word);
        const std::uint64_t starts = next_bytes(separators, separators_before);
        separators_before = separators;
        const std::uint64_t raised = word ^ ((starts & bytes_in<'a', 'z'>(word)) >> 2);
        std::memcpy(bytes + at, &raised, sizeof raised);
    }
    for (at = std::max<std::size_t>(at, 1); at < size; ++at) {
        if (is_word_separator(static_cast<unsigned char>(bytes[at - 1]))) {
            bytes[at] = ascii_upper(bytes[at]);
        }
    }
}

// A separator is no letter, so mapping a letter never makes or unmakes a word start: the whole
// text is lowered first and then the byte after each separator raised, with no chain from one
// byte to the next.
void title_bytes(char* bytes, std::size_t size) {
    (void)lower_bytes(bytes, size);
    upper_word_starts(bytes, size);
    if (size != 0) {
        bytes[0] = ascii_upper(bytes[0]);
    }
}

} // namespace detail

namespace {

using detail::byte_ones;
using detail::load_word;

// The top bit of each byte of `word` that is no strip space. For each space, (d & 0x7f) + 0x7f
// sets the top bit of a byte of d = word ^ space whose low seven bits are not all clear, and
// | d adds the byte's own top bit: it is set exactly where the byte differs from that space.
// No sum leaves its byte.
std::uint64_t kept_bytes(std::uint64_t word) {
    std::uint64_t kept = 0x80 * byte_ones;
    for (const unsigned char space : detail::strip_spaces) {
        const std::uint64_t diff = word ^ (space * byte_ones);
        kept &= ((diff & (0x7f * byte_ones)) + 0x7f * byte_ones) | diff;
    }
    return kept;
}

// Given a mask of the top bits of some bytes of a word, such as kept_bytes gives: the bytes
// before the first marked one and after the last, in memory order; 8 when none is marked.
std::size_t bytes_before(std::uint64_t marked) {
    const int zeros = std::endian::native == std::endian::little ? std::countr_zero(marked)
                                                                 : std::countl_zero(marked);
    return static_cast<std::size_t>(zeros) / 8;
}
std::size_t bytes_after(std::uint64_t marked) {
    const int zeros = std::endian::native == std::endian::little ? std::countl_zero(marked)
                                                                 : std::countr_zero(marked);
    return static_cast<std::size_t>(zeros) / 8;
}

// The cell [begin, end) of `bytes` without its strip spaces. When `words` says that the eight
// bytes from `begin` and the eight up to `end` may be read, even where they lie outside the
// cell, up to seven spaces at either end, the usual case, are counted from one word at each end
// with no branch on the text; a neighbour's bytes in a word only ever add to a count that the
// cell's size then cuts.
std::string_view strip_cell(const char* bytes, std::size_t begin, std::size_t end, bool words) {
    const std::size_t size = end - begin;
    if (words) {
        const std::size_t before = bytes_before(kept_bytes(load_word(bytes + begin)));
        const std::size_t after = bytes_after(kept_bytes(load_word(bytes + end - 8)));
        if (before < 8 && after < 8) [[likely]] {
            const std::size_t lead = std::min(before, size);
            const std::size_t trail = std::min(after, size - lead);
            return {bytes + begin + lead, size - lead - trail};
        }
    }
    return detail::strip_view({bytes + begin, size});
}

// Copies `text` to `out` in blocks of 16 bytes, fixed-size moves with no call and no branch on
// the exact size; the last block reads and writes up to 15 bytes past the text's end.
void copy_blocks(char* out, std::string_view text) {
    for (std::size_t at = 0; at < text.size(); at += 16) {
        std::memcpy(out + at, text.data() + at, 16);
    }
}

Column strip_column(const Column& src) {
    const auto& values = std::get<Strings>(src.data());
    const char* const bytes = values.bytes.data();
    const std::size_t size = values.bytes.size();
    Strings out;
    out.offsets.resize(values.size() + 1);
    out.bytes.resize(size);
    std::size_t end = 0;
    for (std::size_t i = 0; i < values.size(); ++i) {
        check_interrupt_at(i);
        const auto cell_begin = static_cast<std::size_t>(values.offsets[i]);
        const auto cell_end = static_cast<std::size_t>(values.offsets[i + 1]);
        // Away from both ends of the buffer the words around a cell can be read, and its blocks
        // copied: they end within 15 bytes of the cell, and the copy, never ahead of the cell's
        // place in the input, writes no further into the output, which is as large.
        const bool blocks = cell_end >= 8 && cell_end + 16 <= size;
        const std::string_view kept = strip_cell(bytes, cell_begin, cell_end, blocks);
        if (blocks) {
            copy_blocks(out.bytes.data() + end, kept);
        } else if (!kept.empty()) {
            std::memcpy(out.bytes.data() + end, kept.data(), kept.size());
        }
        end += kept.size();
        out.offsets[i + 1] = static_cast<std::int64_t>(end);
    }
    out.bytes.resize(end);
    return Column(src.name(), DType::STRING, std::move(out), src.validity());
}

enum class Case : unsigned char { LOWER, UPPER, TITLE };

// The simple case mapping of the code point `c`, as utf8proc gives it. Throws std::runtime_error
// when the module was built without utf8proc.
char32_t library_case(char32_t c, Case to) {
#if VELTO_HAVE_UTF8PROC
    if (c == U'\u00DF' && to != Case::LOWER) {
        // utf8proc raises ß to ẞ (U+1E9E); Unicode's simple mapping leaves it, as it has no
        // upper case of one character.
        return c;
    }
    const auto code = static_cast<utf8proc_int32_t>(c);
    switch (to) {
    case Case::LOWER:
        return static_cast<char32_t>(utf8proc_tolower(code));
    case Case::UPPER:
        return static_cast<char32_t>(utf8proc_toupper(code));
    default:
        return static_cast<char32_t>(utf8proc_totitle(code));
    }
#else
    (void)c;
    (void)to;
    throw std::runtime_error(
        "Cannot change the case of text outside ASCII (utf8proc support not built)");
#endif
}

// The case mappings of the two-byte characters, U+0080 to U+07FF (accented Latin, Greek and
// Cyrillic letters among them), looked up once in utf8proc and kept as the UTF-8 bytes they map
// to: a call into the library per character, with the decoding and encoding around it, took 2.7
// times the instructions to lower a column of Greek and Cyrillic words. A count of 0 sends the
// character to the library after all.
class TwoByteCases {
public:
    // Up to three bytes and their count: the four are written at once.
    struct Mapped {
        char bytes[3];
        unsigned char count;
    };

    // Built without utf8proc, every count is 0.
    TwoByteCases() {
#if VELTO_HAVE_UTF8PROC
        for (const Case to : {Case::LOWER, Case::UPPER, Case::TITLE}) {
            for (char32_t c = 0x80; c < 0x800; ++c) {
                const char32_t mapped = library_case(c, to);
                Mapped& entry = entries_[static_cast<std::size_t>(to)][c - 0x80];
                if (mapped < 0x10000) {
                    // Three bytes at most, and the count after them.
                    entry.count =
                        static_cast<unsigned char>(detail::encode_code_point(mapped, entry.bytes));
                }
            }
        }
#endif
    }

    // The entry of the character whose two bytes are `lead` and `next`.
    const Mapped& entry(Case to, unsigned char lead, unsigned char next) const {
        return entries_[static_cast<std::size_t>(to)][(lead - 0xC2u) << 6 | (next - 0x80u)];
    }

    // Built on first use, once per process; it never changes after that.
    static const TwoByteCases& get() {
        static const TwoByteCases cases;
        return cases;
    }

private:
    std::array<std::array<Mapped, 0x780>, 3> entries_{};
};

// Writes `cell` at `out`, each character outside ASCII mapped, and returns the end. Its ASCII
// bytes have been mapped already and are copied a word at a time while eight bytes are left:
// the whole word is written, and as much of it kept as comes before its first byte outside
// ASCII. Bytes that are no character are kept. Title case title-cases a character that starts
// a word, at the start of the cell or after a separator, and lowers the others.
template <Case to> char* map_cell(std::string_view cell, const TwoByteCases& cases, char* out) {
    static constexpr std::uint64_t high_bits = 0x80 * byte_ones;
    const auto* const bytes = reinterpret_cast<const unsigned char*>(cell.data());
    std::size_t at = 0;
    while (at < cell.size()) {
        if (bytes[at] < 0x80) {
            std::size_t ascii = 1;
            if (at + 8 <= cell.size()) {
                const std::uint64_t word = load_word(cell.data() + at);
                std::memcpy(out, &word, sizeof word);
                ascii = bytes_before(word & high_bits);
            } else {
                *out = cell[at];
            }
            out += ascii;
            at += ascii;
            continue;
        }
        Case as = to;
        if (to == Case::TITLE && at != 0 && !detail::is_word_separator(bytes[at - 1])) {
            as = Case::LOWER;
        }
        if (bytes[at] >= 0xC2 && bytes[at] <= 0xDF && at + 1 < cell.size()
            && (bytes[at + 1] & 0xC0) == 0x80) {
            const auto& entry = cases.entry(as, bytes[at], bytes[at + 1]);
            if (entry.count != 0) {
                std::memcpy(out, &entry, sizeof entry);
                out += entry.count;
                at += 2;
                continue;
            }
        }
        const std::size_t begin = at;
        const char32_t c = detail::decode_code_point(cell, at);
        if (c == U'\uFFFD') {
            // Bytes that are no character, or U+FFFD itself, which has no other case.
            std::memcpy(out, cell.data() + begin, at - begin);
            out += at - begin;
        } else {
            out += detail::encode_code_point(library_case(c, as), out);
        }
    }
    return out;
}

// The cells of `src`, read from `mapped`, a copy whose ASCII letters have been mapped already,
// with every other character mapped as well: a cell may grow or shrink.
template <Case to> Column map_cells(const Column& src, const Strings& mapped) {
    std::size_t longest = 0;
    for (std::size_t i = 0; i < mapped.size(); ++i) {
        longest =
            std::max(longest, static_cast<std::size_t>(mapped.offsets[i + 1] - mapped.offsets[i]));
    }
    const Bitmap& validity = src.validity();
    const TwoByteCases& cases = TwoByteCases::get();
    ColumnBuilder out(DType::STRING, mapped.size());
    // A character outside ASCII takes two bytes or more and maps to four at most, and a word of
    // ASCII or a two-byte character's entry is written whole: twice the cell is room enough.
    out.write_strings(mapped.size(), 2 * longest, [&](std::size_t i, char* room) -> char* {
        check_interrupt_at(i);
        return validity[i] ? map_cell<to>(mapped[i], cases, room) : nullptr;
    });
    return std::move(out).finish(src.name());
}

template <Case to> Column case_column(const Column& src) {
    // A null cell holds the empty text, which every transform leaves empty.
    Strings out = std::get<Strings>(src.data());
    char* const bytes = out.bytes.data();
    const std::size_t size = out.bytes.size();
    const bool ascii =
        to == Case::UPPER ? detail::upper_bytes(bytes, size) : detail::lower_bytes(bytes, size);
    if constexpr (to == Case::TITLE) {
        // Then the byte after each separator, and the first byte of each cell, which starts a
        // word whatever the cell before it ended with.
        detail::upper_word_starts(bytes, size);
        const std::int64_t* const offsets = out.offsets.data();
        for (std::size_t i = 0; i < out.size(); ++i) {
            if (offsets[i] != offsets[i + 1]) {
                char& first = bytes[offsets[i]];
                first = detail::ascii_upper(first);
            }
        }
    }
    if (!ascii) {
        return map_cells<to>(src, out);
    }
    return Column(src.name(), DType::STRING, std::move(out), src.validity());
}

using ColumnTransform = Column (*)(const Column&);

// Columns of other types are carried over as they are, even when the subset names them.
Frame transform_strings(const Frame& frame,
                        const std::vector<std::size_t>& cols,
                        ColumnTransform transform) {
    const std::unordered_set<std::size_t> targets(cols.begin(), cols.end());
    return detail::rebuild_columns(
        frame, [&](std::size_t position, const Column& src) -> std::optional<Column> {
            if (!targets.contains(position) || src.dtype() != DType::STRING) {
                return std::nullopt;
            }
            return transform(src);
        });
}

ColumnTransform case_transform(const std::string& case_type) {
    if (case_type == "lower") {
        return case_column<Case::LOWER>;
    }
    if (case_type == "upper") {
        return case_column<Case::UPPER>;
    }
    if (case_type == "title") {
        return case_column<Case::TITLE>;
    }
    throw std::invalid_argument("case must be 'lower', 'upper', or 'title'");
}

} // namespace

Frame strip_whitespace(const Frame& frame, const Subset& subset) {
    return transform_strings(frame, detail::resolve_subset(frame, subset), strip_column);
}

Frame normalize_case(const Frame& frame, const Subset& subset, const std::string& case_type) {
    // The subset names are checked before the case_type.
    const auto cols = detail::resolve_subset(frame, subset);
    return transform_strings(frame, cols, case_transform(case_type));
}

} // namespace velto
