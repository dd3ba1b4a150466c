// strip_whitespace and normalize_case: byte-wise rewrites of the strings of STRING columns.
// Bytes 0x80 and up, and so every byte of a multi-byte UTF-8 sequence, pass through untouched.

#include "ops/cleaning.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <unordered_set>
#include <utility>

namespace velto {

namespace detail {

void strip_in_place(std::string& text) {
    std::size_t end = text.size();
    while (end > 0 && is_strip_space(static_cast<unsigned char>(text[end - 1]))) {
        --end;
    }
    std::size_t begin = 0;
    while (begin < end && is_strip_space(static_cast<unsigned char>(text[begin]))) {
        ++begin;
    }
    text.erase(end);
    text.erase(0, begin);
}

namespace {

// Flips the case of the letters first..first+25 among eight bytes at once: adding to the low
// seven bits of each byte carries into its top bit exactly when the byte is at or past a bound,
// and bytes 0x80 and up are masked out. No sum leaves its byte.
template <char first> std::uint64_t flip_case(std::uint64_t bytes) {
    constexpr std::uint64_t ones = 0x0101010101010101ULL;
    const std::uint64_t low_bits = bytes & (0x7f * ones);
    const std::uint64_t from_first = low_bits + static_cast<std::uint64_t>(0x80 - first) * ones;
    const std::uint64_t past_last = low_bits + static_cast<std::uint64_t>(0x80 - first - 26) * ones;
    const std::uint64_t letters = from_first & ~past_last & ~bytes & (0x80 * ones);
    // 0x80 >> 2 is 0x20, the bit that tells an ASCII letter's cases apart.
    return bytes ^ (letters >> 2);
}

// Flips the bytes at `bytes` as one word of the given width.
template <char first, typename Word> void flip_case_at(char* bytes) {
    Word word = 0;
    std::memcpy(&word, bytes, sizeof word);
    word = static_cast<Word>(flip_case<first>(word));
    std::memcpy(bytes, &word, sizeof word);
}

// Whole words, then a last word that may overlap the one before: a flipped letter has left the
// range, so flipping a byte twice is flipping it once.
template <char first> void flip_case_in_place(std::string& text) {
    char* const bytes = text.data();
    const std::size_t size = text.size();
    if (size >= 8) {
        for (std::size_t at = 0; at + 8 <= size; at += 8) {
            flip_case_at<first, std::uint64_t>(bytes + at);
        }
        if (size % 8 != 0) {
            flip_case_at<first, std::uint64_t>(bytes + size - 8);
        }
    } else if (size >= 4) {
        flip_case_at<first, std::uint32_t>(bytes);
        flip_case_at<first, std::uint32_t>(bytes + size - 4);
    } else {
        for (std::size_t at = 0; at < size; ++at) {
            bytes[at] = first == 'A' ? ascii_lower(bytes[at]) : ascii_upper(bytes[at]);
        }
    }
}

} // namespace

void lower_in_place(std::string& text) {
    flip_case_in_place<'A'>(text);
}

void upper_in_place(std::string& text) {
    flip_case_in_place<'a'>(text);
}

void title_in_place(std::string& text) {
    // A separator is no letter, so either case mapping leaves it as it is.
    static constexpr auto separators = [] {
        std::array<bool, 256> table{};
        for (std::size_t byte = 0; byte < table.size(); ++byte) {
            table[byte] = is_word_separator(static_cast<unsigned char>(byte));
        }
        return table;
    }();
    bool new_word = true;
    for (char& c : text) {
        c = new_word ? ascii_upper(c) : ascii_lower(c);
        new_word = separators[static_cast<unsigned char>(c)];
    }
}

} // namespace detail

namespace {

using Transform = void (*)(std::string&);

// The copy is transformed where it lies, so a short string never leaves its inline buffer. The
// transform is a template argument so that it is inlined into the loop over the cells.
template <Transform transform> Column transform_column(const Column& src) {
    auto values = std::get<std::vector<std::string>>(src.data());
    const auto& nulls = src.null_mask();
    const std::size_t count = std::min(values.size(), nulls.size());
    auto is_null = nulls.begin();
    for (std::size_t i = 0; i < count; ++i, ++is_null) {
        if (*is_null) {
            values[i].clear();
        } else {
            transform(values[i]);
        }
    }
    return Column(src.name(), DType::STRING, std::move(values), nulls);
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
        return transform_column<detail::lower_in_place>;
    }
    if (case_type == "upper") {
        return transform_column<detail::upper_in_place>;
    }
    if (case_type == "title") {
        return transform_column<detail::title_in_place>;
    }
    throw std::invalid_argument("case must be 'lower', 'upper', or 'title'");
}

} // namespace

Frame strip_whitespace(const Frame& frame, const Subset& subset) {
    return transform_strings(
        frame, detail::resolve_subset(frame, subset), transform_column<detail::strip_in_place>);
}

Frame normalize_case(const Frame& frame, const Subset& subset, const std::string& case_type) {
    // The subset names are checked before the case_type.
    const auto cols = detail::resolve_subset(frame, subset);
    return transform_strings(frame, cols, case_transform(case_type));
}

} // namespace velto
