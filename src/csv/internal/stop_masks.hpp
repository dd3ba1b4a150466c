#pragma once

// The bytes that can end a field or change how it reads (the quote, the delimiter, CR and LF),
// found 64 bytes at a time. Several kernels compute the same masks, with the widest vector
// instructions each can use; one binary carries them all and picks at run time, so that a build
// for every x86-64 processor still uses AVX2 where there is one.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velto::csv::internal {

enum class StopKernel : unsigned char { SCALAR, SSE2, AVX2 };

inline constexpr std::size_t stop_block_size = 64;
// The blocks one call finds the stops of: the call, and the setting up of its constants, then
// cost little beside the masks themselves.
inline constexpr std::size_t stop_blocks_per_call = 4;
inline constexpr std::size_t stop_call_bytes = stop_block_size * stop_blocks_per_call;

// Bit k of masks[b] is set when bytes[b * stop_block_size + k] is '"', the delimiter, '\r' or
// '\n', for each of the stop_blocks_per_call blocks. Reads exactly stop_call_bytes bytes.
using StopMaskFunction = void (*)(const char* bytes, char delimiter, std::uint64_t* masks);
StopMaskFunction stop_mask_function(StopKernel kernel);

// The kernels this build holds and this processor can run, slowest first.
std::vector<StopKernel> available_stop_kernels();
// The last of them, found once per process.
StopKernel best_stop_kernel();

} // namespace velto::csv::internal
