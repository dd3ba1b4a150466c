#pragma once

// Kernels that write a large column once, cell after cell, store it past the cache: a plain
// store first reads each line it writes into (a third more traffic for a copy), and the cells
// would push the input out of the cache for nothing, since nothing reads them again soon.

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

namespace velto::detail {

// Outputs of at least this many bytes are streamed. Smaller ones may still be in the cache when
// the next operation reads them, or when the block they were cut from is written again.
inline constexpr std::size_t streamed_output_bytes = std::size_t{4} << 20;

// Whether this build streams at all.
#if defined(__x86_64__)
inline constexpr bool can_stream = true;
#else
inline constexpr bool can_stream = false;
#endif

// Whether an output of `bytes` is streamed.
inline bool streams(std::size_t bytes) {
    return can_stream && bytes >= streamed_output_bytes;
}

// Writes cells 0 to 2 * pairs - 1 of `out`, 8 bytes each, two at a time from `make(i, mask)`: the
// 16 bytes of cells i and i + 1, where `mask` has every bit set in the half of each cell whose
// bit is set in `valid` (bit i of word i / 64). `out` is 16-byte aligned. Nulls cost no jump,
// so no mispredicted one; the stores go past the cache when `streamed`.
#if defined(__x86_64__)
template <bool streamed, typename Make>
void write_pairs(void* out, std::size_t pairs, const std::uint64_t* valid, const Make& make) {
    constexpr std::uint64_t all = ~std::uint64_t{0};
    alignas(16) static constexpr std::uint64_t masks[4][2] = {
        {0, 0}, {all, 0}, {0, all}, {all, all}};
    auto* to = static_cast<__m128i*>(out);
    const std::size_t count = 2 * pairs;
    for (std::size_t base = 0; base < count; base += 64) {
        const std::uint64_t word = valid[base >> 6];
        const std::size_t stop = count - base < 64 ? count - base : 64;
        for (std::size_t j = 0; j < stop; j += 2) {
            const __m128i mask =
                _mm_load_si128(reinterpret_cast<const __m128i*>(masks[(word >> j) & 3]));
            const __m128i pair = make(base + j, mask);
            if constexpr (streamed) {
                _mm_stream_si128(to + (base + j) / 2, pair);
            } else {
                _mm_store_si128(to + (base + j) / 2, pair);
            }
        }
    }
}
#endif

// Makes the streamed stores before it visible before any store after it, as plain ones are:
// a kernel that streamed calls it once at its end, before the column leaves it.
inline void end_streaming() {
#if defined(__x86_64__)
    _mm_sfence();
#endif
}

} // namespace velto::detail
