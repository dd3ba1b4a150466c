/*
 * Finds the quotes, delimiters, CRs and LFs of one block of CSV text and returns them as a 64-bit
 * mask, bit i for byte i. Each call handles a single block and sets up its comparison values anew.
 * stop_mask_function turns a kernel into a function pointer without asking the processor, so the
 * kernel should come from available_stop_kernels or best_stop_kernel, which do ask.
 */
#include "csv/stop_masks.hpp"

#if defined(__x86_64__) || defined(__i386__)
#define VELTO_X86 1
#include <immintrin.h>
#endif

namespace velto::detail {

namespace {

std::uint64_t scalar_stop_mask(const char* block, char delimiter) {
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < stop_block_size; ++i) {
        const char c = block[i];
        if (c == '"' || c == delimiter || c == '\r' || c == '\n') {
            mask |= std::uint64_t{1} << i;
        }
    }
    return mask;
}

#if defined(VELTO_X86)

// The target attribute lets this one function use SSE2 whatever instruction set the rest of the
// build is limited to. Loads are unaligned, so a block may start at any address.
[[gnu::target("sse2")]] std::uint64_t sse2_stop_mask(const char* block, char delimiter) {
    const __m128i quotes = _mm_set1_epi8('"');
    const __m128i delimiters = _mm_set1_epi8(delimiter);
    const __m128i carriage_returns = _mm_set1_epi8('\r');
    const __m128i line_feeds = _mm_set1_epi8('\n');
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < stop_block_size; i += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
        const __m128i hits = _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(bytes, quotes), _mm_cmpeq_epi8(bytes, delimiters)),
            _mm_or_si128(_mm_cmpeq_epi8(bytes, carriage_returns),
                         _mm_cmpeq_epi8(bytes, line_feeds)));
        mask |= std::uint64_t{static_cast<unsigned>(_mm_movemask_epi8(hits))} << i;
    }
    return mask;
}

[[gnu::target("avx2")]] std::uint64_t avx2_stop_mask(const char* block, char delimiter) {
    const __m256i quotes = _mm256_set1_epi8('"');
    const __m256i delimiters = _mm256_set1_epi8(delimiter);
    const __m256i carriage_returns = _mm256_set1_epi8('\r');
    const __m256i line_feeds = _mm256_set1_epi8('\n');
    std::uint64_t mask = 0;
    for (std::size_t i = 0; i < stop_block_size; i += 32) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(block + i));
        const __m256i hits = _mm256_or_si256(
            _mm256_or_si256(_mm256_cmpeq_epi8(bytes, quotes), _mm256_cmpeq_epi8(bytes, delimiters)),
            _mm256_or_si256(_mm256_cmpeq_epi8(bytes, carriage_returns),
                            _mm256_cmpeq_epi8(bytes, line_feeds)));
        // A hit at byte 1 of the second chunk (i = 32) becomes bit 33. The cast to uint32_t comes
        // before widening, or a hit at byte 31 of a chunk would set the bits above it too.
        mask |= std::uint64_t{static_cast<std::uint32_t>(_mm256_movemask_epi8(hits))} << i;
    }
    return mask;
}

#endif

} // namespace

StopMaskFunction stop_mask_function(StopKernel kernel) {
    switch (kernel) {
#if defined(VELTO_X86)
    case StopKernel::SSE2:
        return sse2_stop_mask;
    case StopKernel::AVX2:
        return avx2_stop_mask;
#endif
    // SSE2 and AVX2 also end here in a build for another processor family, which compiles the
    // scalar kernel alone.
    default:
        return scalar_stop_mask;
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
    // Probed on the first call and kept; C++ runs this initialization once even when several
    // threads arrive together.
    static const StopKernel best = available_stop_kernels().back();
    return best;
}

} // namespace velto::detail
