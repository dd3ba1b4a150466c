#include "core/block_cache.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <new>

#include <pthread.h>
#include <sys/mman.h>

#include "core/buffers.hpp"

namespace velto::detail {

namespace {

constexpr std::size_t page_bytes = 4096;

std::size_t whole_pages(std::size_t bytes) {
    return (bytes + page_bytes - 1) & ~(page_bytes - 1);
}

char* map_block(std::size_t bytes) {
    void* block =
        ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : static_cast<char*>(block);
}

// A block written in full right after it is allocated, when it comes fresh from the kernel,
// faults its pages in one by one, a trap per 4 KiB page: about half as long again as mapping
// them in one call. Below a megabyte that is not worth a call.
//
// The pages stay the system's usual ones: asked for as 2 MiB pages, they cut the kernel's work
// per page when memory was freed a moment before, but on a virtual machine that hands freed
// memory back to its host, whole 2 MiB blocks are the ones given back, and a read a few seconds
// after the last one took two to three times as long while the host backed them again.
void prefault(char* start, std::size_t bytes) noexcept {
    constexpr std::size_t least = std::size_t{1} << 20;
    if (bytes >= least) {
        const auto begin = reinterpret_cast<std::uintptr_t>(start);
        map_pages(begin, begin + bytes);
    }
}

void unmap_block(char* block, std::size_t bytes) noexcept {
    if (bytes != 0) {
        ::munmap(block, bytes);
    }
}

// Where the pages of a block that were ever mapped in end: those past it were reserved and
// never written. A block reserved on an estimate far too high is mostly such pages; kept whole,
// it would count as all that memory, and a block taken from it for its size would get few pages
// that need no fault.
std::size_t mapped_bytes(char* block, std::size_t bytes) noexcept {
    constexpr std::size_t pages_per_call = 4096;
    std::array<unsigned char, pages_per_call> resident;
    std::size_t end = bytes;
    while (end != 0) {
        const std::size_t begin = end - std::min(end, pages_per_call * page_bytes);
        if (::mincore(block + begin, end - begin, resident.data()) != 0) {
            return bytes;
        }
        for (std::size_t page = (end - begin) / page_bytes; page != 0; --page) {
            if ((resident[page - 1] & 1) != 0) {
                return begin + page * page_bytes;
            }
        }
        end = begin;
    }
    return 0;
}

// A block kept for reuse: `bytes` from `start`, all of them mapped by the cache at some time
// (written ones resident, others not yet).
struct Kept {
    char* start = nullptr;
    std::size_t bytes = 0;
};

class BlockCache {
public:
    BlockCache() {
        // A fork while another thread holds the lock would leave it held for good in the child.
        ::pthread_atfork([] { instance().mutex_.lock(); },
                         [] { instance().mutex_.unlock(); },
                         [] { instance().mutex_.unlock(); });
    }
    BlockCache(const BlockCache&) = delete;
    BlockCache& operator=(const BlockCache&) = delete;

    // Made on first use and never destroyed: blocks may be freed while the process exits.
    static BlockCache& instance() {
        static BlockCache* const cache = new BlockCache;
        return *cache;
    }

    void* allocate(std::size_t bytes, bool lazy);
    void free(void* block, std::size_t bytes) noexcept;
    BlockCacheState state();

private:
    // Takes the block that best serves `size` bytes out of the kept ones: the smallest that
    // holds them, its pages past them kept on (or given back when too few to keep); else the
    // largest, to be grown. Returns an empty Kept when none is kept.
    Kept take_kept(std::size_t size, Kept& spare);
    // Takes out the kept block at `at`; those after it move up, so that the oldest stays first.
    Kept take_at(std::size_t at);
    void keep(Kept block);
    void forget_in_use(std::size_t size);
    std::size_t bound() const {
        return std::max(least_kept_bound, in_use_.empty() ? 0 : in_use_.rbegin()->first);
    }

    std::mutex mutex_;
    // Few blocks are worth keeping: they are a frame's buffers, 128 KiB and more each. Oldest
    // first.
    static constexpr std::size_t most_kept = 256;
    std::array<Kept, most_kept> kept_{};
    std::size_t kept_count_ = 0;
    std::size_t kept_bytes_ = 0;
    // The sizes of the blocks in use, with their counts.
    std::map<std::size_t, std::size_t> in_use_;
    std::size_t blocks_in_use_ = 0;
    std::size_t bytes_in_use_ = 0;
};

Kept BlockCache::take_kept(std::size_t size, Kept& spare) {
    if (kept_count_ == 0) {
        return {};
    }
    std::size_t best = kept_count_;
    std::size_t largest = 0;
    for (std::size_t i = 0; i < kept_count_; ++i) {
        const std::size_t bytes = kept_[i].bytes;
        if (bytes >= size && (best == kept_count_ || bytes < kept_[best].bytes)) {
            best = i;
        }
        if (bytes > kept_[largest].bytes) {
            largest = i;
        }
    }
    Kept taken = take_at(best == kept_count_ ? largest : best);
    if (taken.bytes > size) {
        const Kept rest{taken.start + size, taken.bytes - size};
        taken.bytes = size;
        if (rest.bytes >= cached_block_bytes) {
            keep(rest);
        } else {
            spare = rest;
        }
    }
    return taken;
}

Kept BlockCache::take_at(std::size_t at) {
    const Kept taken = kept_[at];
    std::copy(kept_.begin() + static_cast<std::ptrdiff_t>(at + 1),
              kept_.begin() + static_cast<std::ptrdiff_t>(kept_count_),
              kept_.begin() + static_cast<std::ptrdiff_t>(at));
    --kept_count_;
    kept_bytes_ -= taken.bytes;
    return taken;
}

void BlockCache::keep(Kept block) {
    // Pieces of one block, freed apart, are kept as one again, so that a request as large as
    // the whole finds it; else an operation's table that took a block whole could find only
    // pieces of it the next time, results having been cut from it meanwhile.
    for (std::size_t i = 0; i < kept_count_;) {
        const Kept other = kept_[i];
        if (other.start + other.bytes == block.start || block.start + block.bytes == other.start) {
            take_at(i);
            block = {std::min(block.start, other.start), block.bytes + other.bytes};
        } else {
            ++i;
        }
    }
    kept_[kept_count_++] = block;
    kept_bytes_ += block.bytes;
}

void* BlockCache::allocate(std::size_t bytes, bool lazy) {
    const std::size_t size = whole_pages(bytes);
    Kept taken;
    Kept spare;
    {
        const std::lock_guard lock(mutex_);
        ++in_use_[size];
        ++blocks_in_use_;
        bytes_in_use_ += size;
        taken = take_kept(size, spare);
    }
    unmap_block(spare.start, spare.bytes);
    char* block = taken.start;
    // Bytes at the block's start that were mapped before: written ones fault no more.
    std::size_t mapped = taken.bytes;
    if (block != nullptr && mapped < size) {
        // The largest block kept, grown in place or moved with its pages, never copied.
        void* grown = ::mremap(block, mapped, size, MREMAP_MAYMOVE);
        if (grown == MAP_FAILED) {
            unmap_block(block, mapped);
            block = nullptr;
        } else {
            block = static_cast<char*>(grown);
        }
    }
    if (block == nullptr) {
        block = map_block(size);
        mapped = 0;
    }
    if (block == nullptr) {
        const std::lock_guard lock(mutex_);
        forget_in_use(size);
        throw std::bad_alloc();
    }
    if (!lazy) {
        prefault(block + mapped, size - mapped);
    }
    return block;
}

void BlockCache::forget_in_use(std::size_t size) {
    const auto entry = in_use_.find(size);
    if (--entry->second == 0) {
        in_use_.erase(entry);
    }
    --blocks_in_use_;
    bytes_in_use_ -= size;
}

void BlockCache::free(void* block, std::size_t bytes) noexcept {
    const std::size_t size = whole_pages(bytes);
    Kept freed{static_cast<char*>(block), size};
    // Only the pages mapped in are worth keeping.
    Kept never_written;
    if (const std::size_t mapped = mapped_bytes(freed.start, size); mapped < size) {
        never_written = {freed.start + mapped, size - mapped};
        freed.bytes = mapped;
    }
    std::array<Kept, most_kept + 2> unmapped;
    std::size_t unmapped_count = 0;
    {
        const std::lock_guard lock(mutex_);
        forget_in_use(size);
        if (blocks_in_use_ != 0 && freed.bytes >= cached_block_bytes && freed.bytes <= bound()) {
            if (kept_count_ == most_kept) {
                unmapped[unmapped_count++] = take_at(0);
            }
            keep(freed);
        } else {
            unmapped[unmapped_count++] = freed;
        }
        // The oldest go while the rest exceed the bound, which falls as the largest block in use
        // is freed, the last of them only as far as it must; all of them once no block is in
        // use.
        const std::size_t most = blocks_in_use_ == 0 ? 0 : bound();
        while (kept_bytes_ > most) {
            Kept& oldest = kept_[0];
            const std::size_t excess = whole_pages(kept_bytes_ - most);
            if (oldest.bytes >= excess + cached_block_bytes) {
                oldest.bytes -= excess;
                kept_bytes_ -= excess;
                unmapped[unmapped_count++] = {oldest.start + oldest.bytes, excess};
            } else {
                unmapped[unmapped_count++] = take_at(0);
            }
        }
    }
    unmap_block(never_written.start, never_written.bytes);
    for (std::size_t i = 0; i < unmapped_count; ++i) {
        unmap_block(unmapped[i].start, unmapped[i].bytes);
    }
}

BlockCacheState BlockCache::state() {
    const std::lock_guard lock(mutex_);
    return {blocks_in_use_, bytes_in_use_, kept_count_, kept_bytes_};
}

} // namespace

void* allocate_block(std::size_t bytes, bool lazy) {
    return BlockCache::instance().allocate(bytes, lazy);
}

void free_block(void* block, std::size_t bytes) noexcept {
    BlockCache::instance().free(block, bytes);
}

BlockCacheState block_cache_state() {
    return BlockCache::instance().state();
}

} // namespace velto::detail
