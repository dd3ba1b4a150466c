// strip_whitespace and normalize_case: byte-wise rewrites of the strings of STRING columns, run
// over a column's whole byte buffer. Bytes 0x80 and up, and so every byte of a multi-byte UTF-8
// sequence, pass through untouched.

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <unordered_set>
#include <utility>

#include "core/ascii.hpp"
#include "core/interrupt.hpp"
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

// Flips the case of the letters first..first+25 among eight bytes at once: adding to the low
// seven bits of each byte carries into its top bit exactly when the byte is at or past a bound,
// and bytes 0x80 and up are masked out. No sum leaves its byte.
template <char first> std::uint64_t flip_case(std::uint64_t bytes) {
    const std::uint64_t low_bits = bytes & (0x7f * byte_ones);
    const std::uint64_t from_first =
        low_bits + static_cast<std::uint64_t>(0x80 - first) * byte_ones;
    const std::uint64_t past_last =
        low_bits + static_cast<std::uint64_t>(0x80 - first - 26) * byte_ones;
    const std::uint64_t letters = from_first & ~past_last & ~bytes & (0x80 * byte_ones);
    // 0x80 >> 2 is 0x20, the bit that tells an ASCII letter's cases apart.
    return bytes ^ (letters >> 2);
}

// Whole words, then the last few bytes one at a time. A letter's case does not depend on its
// neighbours, so a whole buffer of cells is flipped in one pass.
template <char first> void flip_case_bytes(char* bytes, std::size_t size) {
    std::size_t at = 0;
    for (; at + 8 <= size; at += 8) {
        const std::uint64_t word = flip_case<first>(load_word(bytes + at));
        std::memcpy(bytes + at, &word, sizeof word);
    }
    for (; at < size; ++at) {
        bytes[at] = first == 'A' ? ascii_lower(bytes[at]) : ascii_upper(bytes[at]);
    }
}

} // namespace

void lower_bytes(char* bytes, std::size_t size) {
    flip_case_bytes<'A'>(bytes, size);
}

void upper_bytes(char* bytes, std::size_t size) {
    flip_case_bytes<'a'>(bytes, size);
}

void upper_word_starts(char* bytes, std::size_t size) {
    static constexpr auto separators = [] {
        std::array<bool, 256> table{};
        for (std::size_t byte = 0; byte < table.size(); ++byte) {
            table[byte] = is_word_separator(static_cast<unsigned char>(byte));
        }
        return table;
    }();
    for (std::size_t i = 1; i < size; ++i) {
        if (separators[static_cast<unsigned char>(bytes[i - 1])]) {
            bytes[i] = ascii_upper(bytes[i]);
        }
    }
}

// A separator is no letter, so mapping a letter never makes or unmakes a word start: the whole
// text is lowered first and then the byte after each separator raised, with no chain from one
// byte to the next.
void title_bytes(char* bytes, std::size_t size) {
    lower_bytes(bytes, size);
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

// The strip spaces before the first kept byte and after the last one of a kept_bytes mask, in
// memory order: 8 when all eight bytes are spaces.
std::size_t spaces_before(std::uint64_t kept) {
    const int zeros = std::endian::native == std::endian::little ? std::countr_zero(kept)
                                                                 : std::countl_zero(kept);
    return static_cast<std::size_t>(zeros) / 8;
}
std::size_t spaces_after(std::uint64_t kept) {
    const int zeros = std::endian::native == std::endian::little ? std::countl_zero(kept)
                                                                 : std::countr_zero(kept);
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
        const std::size_t before = spaces_before(kept_bytes(load_word(bytes + begin)));
        const std::size_t after = spaces_after(kept_bytes(load_word(bytes + end - 8)));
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

template <void (*flip)(char*, std::size_t)> Column flip_column(const Column& src) {
    // A null cell holds the empty text, which every transform leaves empty.
    Strings out = std::get<Strings>(src.data());
    flip(out.bytes.data(), out.bytes.size());
    return Column(src.name(), DType::STRING, std::move(out), src.validity());
}

Column title_column(const Column& src) {
    // A null cell holds the empty text, which every transform leaves empty.
    Strings out = std::get<Strings>(src.data());
    // The whole buffer at once, then the first byte of each cell, which starts a word whatever
    // the cell before it ended with.
    detail::lower_bytes(out.bytes.data(), out.bytes.size());
    detail::upper_word_starts(out.bytes.data(), out.bytes.size());
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (out.offsets[i] != out.offsets[i + 1]) {
            char& first = out.bytes[static_cast<std::size_t>(out.offsets[i])];
            first = detail::ascii_upper(first);
        }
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
        return flip_column<detail::lower_bytes>;
    }
    if (case_type == "upper") {
        return flip_column<detail::upper_bytes>;
    }
    if (case_type == "title") {
        return title_column;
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
