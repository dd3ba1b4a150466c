/*
 * Marks which bytes of a 256-byte stretch of CSV text are a quote, the delimiter, CR or LF, as
 * four 64-bit masks. The scalar, SSE2 and AVX2 kernels give the same masks and differ in how many
 * bytes they compare at once: 1, 16 or 32. A caller picks a kernel with best_stop_kernel or from
 * available_stop_kernels, then gets its function from stop_mask_function, which does not ask the
 * processor. A kernel outside the available list may therefore end the process with an illegal
 * instruction.
 */
#include "csv/internal/stop_masks.hpp"

#if defined(__x86_64__) || defined(__i386__)
#define VELTO_X86 1
#include <immintrin.h>
#endif

namespace velto::csv::internal {

namespace {

void scalar_stop_masks(const char* bytes, char delimiter, std::uint64_t* masks) {
    for (std::size_t b = 0; b < stop_blocks_per_call; ++b) {
        const char* block = bytes + b * stop_block_size;
        std::uint64_t mask = 0;
        for (std::size_t i = 0; i < stop_block_size; ++i) {
            const char c = block[i];
            if (c == '"' || c == delimiter || c == '\r' || c == '\n') {
                // The one is 64 bits wide because i reaches 63, too far to shift a plain int. A
                // delimiter at bytes[70] sets bit 6 of masks[1].
                mask |= std::uint64_t{1} << i;
            }
        }
        masks[b] = mask;
    }
}

#if defined(VELTO_X86)

[[gnu::target("sse2")]] void
sse2_stop_masks(const char* bytes, char delimiter, std::uint64_t* masks) {
    const __m128i quotes = _mm_set1_epi8('"');
    const __m128i delimiters = _mm_set1_epi8(delimiter);
    const __m128i carriage_returns = _mm_set1_epi8('\r');
    const __m128i line_feeds = _mm_set1_epi8('\n');
    for (std::size_t b = 0; b < stop_blocks_per_call; ++b) {
        std::uint64_t mask = 0;
        for (std::size_t i = 0; i < stop_block_size; i += 16) {
            const __m128i chunk =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + b * stop_block_size + i));
            const __m128i hits = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(chunk, quotes), _mm_cmpeq_epi8(chunk, delimiters)),
                _mm_or_si128(_mm_cmpeq_epi8(chunk, carriage_returns),
                             _mm_cmpeq_epi8(chunk, line_feeds)));
            // A hit at byte 3 of the second chunk (i = 16) becomes bit 19.
            mask |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(hits))} << i;
        }
        masks[b] = mask;
    }
}

[[gnu::target("avx2")]] void
avx2_stop_masks(const char* bytes, char delimiter, std::uint64_t* masks) {
    const __m256i quotes = _mm256_set1_epi8('"');
    const __m256i delimiters = _mm256_set1_epi8(delimiter);
    const __m256i carriage_returns = _mm256_set1_epi8('\r');
    const __m256i line_feeds = _mm256_set1_epi8('\n');
    for (std::size_t b = 0; b < stop_blocks_per_call; ++b) {
        std::uint64_t mask = 0;
        for (std::size_t i = 0; i < stop_block_size; i += 32) {
            const __m256i chunk = _mm256_loadu_si256(
                reinterpret_cast<const __m256i*>(bytes + b * stop_block_size + i));
            const __m256i hits =
                _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(chunk, quotes),
                                                _mm256_cmpeq_epi8(chunk, delimiters)),
                                _mm256_or_si256(_mm256_cmpeq_epi8(chunk, carriage_returns),
                                                _mm256_cmpeq_epi8(chunk, line_feeds)));
            // The movemask is an int whose sign bit stands for byte 31. Going through uint32_t
            // keeps a hit there from being sign-extended into bits 32 to 63, which belong to the
            // next chunk.
            mask |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(hits))} << i;
        }
        masks[b] = mask;
    }
}

#endif

} // namespace

StopMaskFunction stop_mask_function(StopKernel kernel) {
    switch (kernel) {
#if defined(VELTO_X86)
    case StopKernel::SSE2:
        return sse2_stop_masks;
    case StopKernel::AVX2:
        return avx2_stop_masks;
#endif
    default:
        return scalar_stop_masks;
    }
}

std::vector<StopKernel> available_stop_kernels() {
    std::vector<StopKernel> kernels = {StopKernel::SCALAR};
#if defined(VELTO_X86)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("sse2")) {
        kernels.push_back(StopKernel::SSE2);
    }
    if (__builtin_cpu_supports("avx2")) {
        kernels.push_back(StopKernel::AVX2);
    }
#endif
    return kernels;
}

StopKernel best_stop_kernel() {
    // back() is valid because SCALAR is always in the list, and it gives the widest kernel because
    // wider ones are added later.
    static const StopKernel best = available_stop_kernels().back();
    return best;
}

} // namespace velto::csv::internal
