// Column subsets, row selection and drop_nulls: the pieces that pick columns and rows out of a
// frame and copy the chosen rows into a new one.

#include <algorithm>
#include <bit>
#include <cstring>
#include <span>
#include <utility>
#include <variant>

#if defined(__x86_64__)
#define VELTO_X86 1
#include <immintrin.h>
#endif

#include "core/interrupt.hpp"
#include "ops/internal.hpp"

namespace velto {

using detail::BitKernel;

namespace {

// A stretch of kept rows: `count` rows from row `first`.
struct Run {
    std::size_t first;
    std::size_t count;
};

// The rows a mask keeps, and where they end: no kept row lies at or past `end`, so that no
// column shorter than the frame is read past its last cell. The runs of kept rows are found
// once for every column: their values are copied a run at a time.
struct RowMask {
    const Bitmap& keep;
    std::size_t kept;
    std::size_t end;
    std::span<const Run> runs;
};

std::size_t mask_end(const Bitmap& keep) {
    for (std::size_t w = keep.word_count(); w > 0; --w) {
        if (const std::uint64_t word = keep.words()[w - 1]; word != 0) {
            return (w - 1) * 64 + 64 - static_cast<std::size_t>(std::countl_zero(word));
        }
    }
    return 0;
}

// The runs of set bits in the first `end` bits of `keep`, of which `kept` are set. There are
// no more of them than kept rows, nor than dropped rows and one, so that room is reserved
// lazily: what goes unused costs no memory.
Buffer<Run> kept_runs(const Bitmap& keep, std::size_t kept, std::size_t end) {
    Buffer<Run> runs;
    reserve_lazily(runs, std::min(kept, end - kept + 1));
    runs.resize(runs.capacity());
    Run* run = runs.data();
    std::size_t open_end = 0; // where the last run ended, 0 before the first
    for (std::size_t base = 0; base < end; base += 64) {
        std::uint64_t word = keep.words()[base >> 6];
        while (word != 0) {
            const auto start = base + static_cast<std::size_t>(std::countr_zero(word));
            // Adding the lowest set bit clears the run it starts and sets the bit after it.
            const std::uint64_t after = word + (word & (0 - word));
            const auto stop = base + static_cast<std::size_t>(std::countr_zero(after));
            word &= after;
            if (start == open_end && run != runs.data()) {
                // The run goes on from the word before.
                run[-1].count += stop - start;
            } else {
                *run++ = Run{start, stop - start};
            }
            open_end = stop;
        }
    }
    runs.resize(static_cast<std::size_t>(run - runs.data()));
    return runs;
}

// Runs `visit(base, word, rows)` for each word of the mask that keeps a row: rows base to
// base + rows - 1, of which bit j of `word` keeps base + j.
template <typename Visit> void for_each_kept_word(const RowMask& mask, Visit&& visit) {
    const std::uint64_t* words = mask.keep.words();
    for (std::size_t base = 0; base < mask.end; base += 64) {
        if (const std::uint64_t word = words[base >> 6]; word != 0) {
            visit(base, word, std::min<std::size_t>(64, mask.end - base));
        }
    }
}

// Copies `count` elements, and writes up to `block` elements of `from` in all when fewer: most
// runs are short, and a copy of fixed size is a few moves with no branch on the count, where a
// call sized to each run mispredicted about once a run. A run a few blocks long goes on in
// blocks, the last one ending at the run's end: a call for it took a tenth of drop_nulls on a
// million rows. `from` must hold `block` readable elements and `to` room for as many.
template <std::size_t block, typename T> void copy_run(T* to, const T* from, std::size_t count) {
    constexpr std::size_t least_call = 16 * block;
    std::memcpy(to, from, block * sizeof(T));
    if (count > block) [[unlikely]] {
        if (count > least_call) {
            std::memcpy(to + block, from + block, (count - block) * sizeof(T));
            return;
        }
        for (std::size_t at = block; at + block < count; at += block) {
            std::memcpy(to + at, from + at, block * sizeof(T));
        }
        std::memcpy(to + count - block, from + count - block, block * sizeof(T));
    }
}

// The same for offsets, each less `shift`; the two buffers are distinct.
template <std::size_t block>
void shift_run(std::int64_t* __restrict to,
               const std::int64_t* __restrict from,
               std::int64_t shift,
               std::size_t count) {
    for (std::size_t i = 0; i < block; ++i) {
        to[i] = from[i] - shift;
    }
    if (count > block) [[unlikely]] {
        for (std::size_t i = block; i < count; ++i) {
            to[i] = from[i] - shift;
        }
    }
}

// Elements a run's fixed-size copy moves at least, and the slack an output keeps for it.
constexpr std::size_t run_values = 8;
constexpr std::size_t run_bytes = 64;

template <typename T> Buffer<T> filter(const Buffer<T>& values, const RowMask& mask) {
    const T* from = values.data();
    const std::size_t size = values.size();
    Buffer<T> out(mask.kept + run_values);
    T* to = out.data();
    for (const auto [first, count] : mask.runs) {
        if (first + run_values <= size) [[likely]] {
            copy_run<run_values>(to, from + first, count);
        } else {
            std::memcpy(to, from + first, count * sizeof(T));
        }
        to += count;
    }
    out.resize(mask.kept);
    return out;
}

// Puts the low `count` bits of `bits` at bit `at` of `words`, whose bits from `at` on are clear.
void put_bits(std::uint64_t* words, std::size_t at, std::uint64_t bits, std::size_t count) {
    const std::size_t shift = at & 63;
    words[at >> 6] |= bits << shift;
    if (shift + count > 64) {
        words[(at >> 6) + 1] |= bits >> (64 - shift);
    }
}

// The kept bits of each word packed together at its low end (the compress of Hacker's Delight):
// in six steps, each kept bit moves down by the dropped bits below it, one bit of that count per
// step. The steps do not depend on the bits, so no jump is mispredicted; taking out one dropped
// bit at a time cost a chain of dependent steps and a mispredicted exit per word.
std::uint64_t pack_bits(std::uint64_t source, std::uint64_t keep) {
    std::uint64_t bits = source & keep;
    std::uint64_t moving = keep;
    // Each position's count of dropped bits below it, taken one binary digit per step.
    std::uint64_t dropped_below = ~keep << 1;
    for (unsigned step = 0; step < 6; ++step) {
        // Bit j of `odd`: whether an odd count of dropped_below's bits lie at or below j.
        std::uint64_t odd = dropped_below ^ (dropped_below << 1);
        odd ^= odd << 2;
        odd ^= odd << 4;
        odd ^= odd << 8;
        odd ^= odd << 16;
        odd ^= odd << 32;
        const std::uint64_t move = odd & moving;
        const unsigned by = 1U << step;
        moving = (moving ^ move) | (move >> by);
        const std::uint64_t moved = bits & move;
        bits = (bits ^ moved) | (moved >> by);
        dropped_below &= ~odd;
    }
    return bits;
}

Bitmap filter_bits(const Bitmap& values, const RowMask& mask) {
    Bitmap out(mask.kept, false);
    std::size_t at = 0;
    for_each_kept_word(mask, [&](std::size_t base, std::uint64_t word, std::size_t) {
        const auto count = static_cast<std::size_t>(std::popcount(word));
        put_bits(out.words(), at, pack_bits(values.words()[base >> 6], word), count);
        at += count;
    });
    return out;
}

#if defined(VELTO_X86)
// PEXT packs a word's kept bits in one instruction.
[[gnu::target("bmi2,popcnt")]] Bitmap filter_bits_pext(const Bitmap& values, const RowMask& mask) {
    Bitmap out(mask.kept, false);
    const std::uint64_t* keep = mask.keep.words();
    std::size_t at = 0;
    for (std::size_t w = 0; w < Bitmap::word_count(mask.end); ++w) {
        const std::uint64_t word = keep[w];
        if (word == 0) {
            continue;
        }
        const auto count = static_cast<std::size_t>(_mm_popcnt_u64(word));
        put_bits(out.words(), at, _pext_u64(values.words()[w], word), count);
        at += count;
    }
    return out;
}
#endif

Bitmap filter(const Bitmap& values, const RowMask& mask, BitKernel kernel) {
#if defined(VELTO_X86)
    if (kernel == BitKernel::PEXT) {
        return filter_bits_pext(values, mask);
    }
#endif
    (void)kernel;
    return filter_bits(values, mask);
}

// One pass over the runs: each run's offsets shifted by what the rows dropped before it took,
// and its bytes, each in moves of fixed size where the input lets them be read.
Strings filter(const Strings& values, const RowMask& mask) {
    const std::int64_t* offsets = values.offsets.data();
    const char* bytes = values.bytes.data();
    const std::size_t offset_count = values.offsets.size();
    const std::size_t byte_size = values.bytes.size();
    std::size_t byte_count = 0;
    for (const auto [first, count] : mask.runs) {
        byte_count += static_cast<std::size_t>(offsets[first + count] - offsets[first]);
    }
    Strings out;
    out.offsets.resize(mask.kept + 1 + run_values);
    out.bytes.resize(byte_count + run_bytes);
    std::int64_t* to_offsets = out.offsets.data();
    char* to_bytes = out.bytes.data();
    std::int64_t end = 0;
    *to_offsets++ = 0;
    for (const auto [first, count] : mask.runs) {
        const std::int64_t begin = offsets[first];
        const std::int64_t shift = begin - end;
        const std::int64_t* from = offsets + first + 1;
        if (first + run_values < offset_count) [[likely]] {
            shift_run<run_values>(to_offsets, from, shift, count);
        } else {
            shift_run<0>(to_offsets, from, shift, count);
        }
        to_offsets += count;
        const auto size = static_cast<std::size_t>(from[count - 1] - begin);
        const auto at = static_cast<std::size_t>(begin);
        if (at + run_bytes <= byte_size) [[likely]] {
            copy_run<run_bytes>(to_bytes, bytes + at, size);
        } else if (size != 0) {
            std::memcpy(to_bytes, bytes + at, size);
        }
        to_bytes += size;
        end += static_cast<std::int64_t>(size);
    }
    out.offsets.resize(mask.kept + 1);
    out.bytes.resize(byte_count);
    return out;
}

// A null cell gets the type's placeholder, whatever its slot held (a NumPy view may have written
// it), so the copy reads exactly as the source does through at() and its arrays. A null STRING
// cell always holds the empty text.
template <typename T> void clear_nulls(Buffer<T>& values, const Bitmap& validity, DType dtype) {
    const T placeholder = null_slot<T>(dtype);
    for (std::size_t w = 0; w < validity.word_count(); ++w) {
        for (std::uint64_t nulls = ~validity.words()[w]; nulls != 0; nulls &= nulls - 1) {
            const std::size_t row = w * 64 + static_cast<std::size_t>(std::countr_zero(nulls));
            if (row >= values.size()) {
                break;
            }
            values[row] = placeholder;
        }
    }
}
void clear_nulls(Bitmap& values, const Bitmap& validity, DType) {
    for (std::size_t w = 0; w < values.word_count(); ++w) {
        values.words()[w] &= validity.words()[w];
    }
}
void clear_nulls(Strings&, const Bitmap&, DType) {}

Column filter_column(const Column& src, const RowMask& mask, bool null_free, BitKernel kernel) {
    // data() refuses a column whose dtype and storage disagree; at() on the last kept row
    // reports a column shorter than the rows asked for, with the message a single read would
    // give.
    const ColumnData& data = src.data();
    if (mask.end > src.size()) {
        src.at(mask.end - 1);
    }
    Bitmap validity = null_free ? Bitmap(mask.kept, true) : filter(src.validity(), mask, kernel);
    ColumnData out;
    const bool has_values = visit_values(data, [&](const auto& values) {
        auto kept = [&] {
            if constexpr (std::is_same_v<std::decay_t<decltype(values)>, Bitmap>) {
                return filter(values, mask, kernel);
            } else {
                return filter(values, mask);
            }
        }();
        if (!null_free) {
            clear_nulls(kept, validity, src.dtype());
        }
        out = std::move(kept);
    });
    if (!has_values) {
        // A NULL_TYPE cell has no value to carry, flagged null or not: it comes out null.
        validity = Bitmap(mask.kept, false);
    }
    return Column(src.name(), src.dtype(), std::move(out), std::move(validity), src.zone());
}

} // namespace

namespace detail {

std::vector<BitKernel> available_bit_kernels() {
    std::vector<BitKernel> kernels = {BitKernel::SCALAR};
#if defined(VELTO_X86)
    __builtin_cpu_init();
    // AMD's processors before Zen 3 run PEXT in microcode, one bit at a time.
    const bool slow_pext = __builtin_cpu_is("amdfam15h") || __builtin_cpu_is("amdfam17h");
    if (__builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt") && !slow_pext) {
        kernels.push_back(BitKernel::PEXT);
    }
#endif
    return kernels;
}

BitKernel best_bit_kernel() {
    static const BitKernel best = available_bit_kernels().back();
    return best;
}

std::vector<std::size_t> resolve_subset(const Frame& frame, const Subset& subset) {
    std::vector<std::size_t> positions;
    if (!subset) {
        positions.resize(frame.num_cols());
        for (std::size_t i = 0; i < positions.size(); ++i) {
            positions[i] = i;
        }
        return positions;
    }
    positions.reserve(subset->size());
    for (const auto& name : *subset) {
        positions.push_back(frame.column_index(name));
    }
    return positions;
}

Frame rebuild_columns(const Frame& frame, const Rebuild& rebuild) {
    std::vector<Column> columns;
    columns.reserve(frame.num_cols());
    for (std::size_t i = 0; i < frame.num_cols(); ++i) {
        check_interrupt();
        const Column& src = frame.columns()[i];
        std::optional<Column> built = rebuild(i, src);
        columns.push_back(built ? std::move(*built) : src.clone());
    }
    return Frame(std::move(columns));
}

Frame filter_rows(const Frame& source,
                  const Bitmap& keep,
                  const ColumnFlags& null_free,
                  BitKernel kernel) {
    const std::size_t kept = keep.count();
    const std::size_t end = mask_end(keep);
    const Buffer<Run> runs = kept_runs(keep, kept, end);
    const RowMask mask{keep, kept, end, runs};
    std::vector<Column> columns;
    columns.reserve(source.num_cols());
    for (std::size_t c = 0; c < source.num_cols(); ++c) {
        check_interrupt();
        const Column& column = source.columns()[c];
        if (mask.kept == 0) {
            columns.emplace_back(column.name(), column.dtype(), column.zone());
        } else {
            const bool known_null_free = c < null_free.size() && null_free[c] != 0;
            columns.push_back(filter_column(column, mask, known_null_free, kernel));
        }
    }
    return Frame(std::move(columns));
}

} // namespace detail

Frame drop_nulls(const Frame& frame, const Subset& subset) {
    const auto cols = detail::resolve_subset(frame, subset);
    const std::size_t row_count = frame.num_rows();
    // Below `common` every subset column has a cell at every row, and a row is kept when its bit
    // is set in the validity of every subset column: one AND a word.
    std::size_t common = row_count;
    detail::ColumnFlags in_subset(frame.num_cols(), 0);
    for (const std::size_t c : cols) {
        common = std::min(common, frame.column(c).size());
        in_subset[c] = 1;
    }
    Bitmap keep(row_count, true);
    std::uint64_t* kept = keep.words();
    for (const std::size_t c : cols) {
        const std::uint64_t* valid = frame.column(c).validity().words();
        for (std::size_t w = 0; w < Bitmap::word_count(common); ++w) {
            kept[w] &= valid[w];
        }
    }
    // The validity words of a subset column may hold bits of rows past `common`, which the row
    // by row check below decides: they start out set again.
    for (std::size_t row = common; row < std::min(row_count, Bitmap::word_count(common) * 64);
         ++row) {
        keep.set(row);
    }
    // Past it some column is short. The columns are read in subset order and a row stops at its
    // first null, so a short column fails exactly when it is the first to be asked about a row
    // that no earlier column has dropped, as a row-by-row read would.
    for (std::size_t row = common; row < row_count; ++row) {
        const bool has_null = std::any_of(
            cols.begin(), cols.end(), [&](std::size_t c) { return frame.column(c).is_null(row); });
        if (has_null) {
            keep.reset(row);
        }
    }
    // A kept row has no null in any subset column: their validity needs no second look.
    return detail::filter_rows(frame, keep, in_subset);
}

} // namespace velto
