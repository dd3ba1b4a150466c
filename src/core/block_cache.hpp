#pragma once

// Where the large blocks of column buffers come from: memory mapped for them, and blocks freed
// lately, kept (within a bound) for the next ones, so that a pipeline of operations writes into
// pages still mapped. Why, and what it promises: see docs/DESIGN.md, "Storage, sharing and
// pinning".

#include <cstddef>

namespace velto::detail {

// Blocks of at least this many bytes come from the cache, smaller ones from operator new: the
// size from which the C library maps a block of its own rather than carving it from its heap.
inline constexpr std::size_t cached_block_bytes = std::size_t{128} << 10;

// At most this much is kept, unless a block in use is larger.
inline constexpr std::size_t least_kept_bound = std::size_t{256} << 20;

// A block of at least `bytes` (cached_block_bytes or more), page-aligned. Unless `lazy`, a fresh
// block's pages are mapped in at once; `lazy` leaves them to fault in as they are written, so
// that room reserved on an estimate costs nothing until it is used. Throws std::bad_alloc.
void* allocate_block(std::size_t bytes, bool lazy);
// Frees a block that allocate_block gave for the same `bytes`.
void free_block(void* block, std::size_t bytes) noexcept;

// What the cache holds now, for tests.
struct BlockCacheState {
    std::size_t blocks_in_use;
    std::size_t bytes_in_use;
    std::size_t blocks_kept;
    std::size_t bytes_kept;
};
BlockCacheState block_cache_state();

} // namespace velto::detail
