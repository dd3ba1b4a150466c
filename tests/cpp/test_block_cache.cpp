// The block cache: freed blocks serve the next ones, within the bound, and all of them go back
// when the last block in use is freed; from several threads, and in a child after fork().

#include <cstring>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/block_cache.hpp"
#include "core/buffers.hpp"

using namespace velto;
using detail::allocate_block;
using detail::block_cache_state;
using detail::free_block;

namespace {

constexpr std::size_t MiB = std::size_t{1} << 20;

long page_faults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// A block in use for the length of a test, so that what the test frees is kept.
struct Anchor {
    Anchor() : block(allocate_block(detail::cached_block_bytes, false)) {}
    Anchor(const Anchor&) = delete;
    Anchor& operator=(const Anchor&) = delete;
    ~Anchor() { free_block(block, detail::cached_block_bytes); }
    void* block;
};

// Under AddressSanitizer the shadow of a block faults in as well: faults are not counted there.
#ifdef VELTO_SYSTEM_ALLOCATOR
constexpr bool counts_faults = false;
#else
constexpr bool counts_faults = true;
#endif

// Writes every byte of the block and returns the page faults that took (0 where not counted).
long faults_writing(void* block, std::size_t bytes) {
    const long before = page_faults();
    std::memset(block, 7, bytes);
    return counts_faults ? page_faults() - before : 0;
}

} // namespace

TEST(BlockCache, FreedBlocksServeTheNextOnesWithoutFaults) {
    ASSERT_EQ(block_cache_state().blocks_in_use, 0u);
    {
        const Anchor anchor;
        void* first = allocate_block(8 * MiB, false);
        std::memset(first, 1, 8 * MiB);
        free_block(first, 8 * MiB);
        EXPECT_EQ(block_cache_state().bytes_kept, 8 * MiB);

        // The smallest block that holds the bytes, split: the rest stays kept.
        void* part = allocate_block(2 * MiB, true);
        EXPECT_EQ(part, first);
        EXPECT_EQ(block_cache_state().bytes_kept, 6 * MiB);
        EXPECT_LT(faults_writing(part, 2 * MiB), 8);
        void* rest = allocate_block(6 * MiB - 100, true);
        EXPECT_EQ(rest, static_cast<char*>(first) + 2 * MiB);
        EXPECT_EQ(block_cache_state().bytes_kept, 0u);

        // A larger block grows the largest kept one: its pages come along, unfaulted.
        free_block(part, 2 * MiB);
        void* grown = allocate_block(3 * MiB, true);
        EXPECT_EQ(block_cache_state().bytes_kept, 0u);
        EXPECT_LT(faults_writing(grown, 3 * MiB), 256 + 8); // the third MiB: 256 pages
        free_block(grown, 3 * MiB);
        free_block(rest, 6 * MiB - 100);
        EXPECT_EQ(block_cache_state().bytes_kept, 9 * MiB);
        EXPECT_EQ(block_cache_state().blocks_in_use, 1u);
    }
    // The last block in use is gone: so is every block kept.
    EXPECT_EQ(block_cache_state().blocks_in_use, 0u);
    EXPECT_EQ(block_cache_state().bytes_kept, 0u);
}

TEST(BlockCache, PiecesOfABlockAreKeptWholeAgain) {
    const Anchor anchor;
    void* whole = allocate_block(8 * MiB, false);
    free_block(whole, 8 * MiB);
    void* first = allocate_block(2 * MiB, true);
    void* second = allocate_block(3 * MiB, true);
    void* third = allocate_block(3 * MiB, true);
    free_block(first, 2 * MiB);
    free_block(third, 3 * MiB);
    free_block(second, 3 * MiB);
    EXPECT_EQ(block_cache_state().blocks_kept, 1u);
    void* again = allocate_block(8 * MiB, true);
    EXPECT_EQ(again, whole);
    EXPECT_LT(faults_writing(again, 8 * MiB), 8);
    free_block(again, 8 * MiB);
}

// Reserved lazily, and only the last page written: a block costs one page, and counts whole.
void* sparse_block(std::size_t bytes) {
    auto* block = static_cast<char*>(allocate_block(bytes, true));
    block[bytes - 1] = 1;
    return block;
}

TEST(BlockCache, KeepsOnlyWhatWasWritten) {
    const Anchor anchor;
    auto* block = static_cast<char*>(allocate_block(64 * MiB, true));
    std::memset(block, 1, 2 * MiB + 1);
    free_block(block, 64 * MiB);
    EXPECT_EQ(block_cache_state().bytes_kept, 2 * MiB + 4096);
    // Grown to 64 MiB again and freed unwritten, it keeps the same pages, and no more.
    block = static_cast<char*>(allocate_block(64 * MiB, true));
    EXPECT_EQ(block_cache_state().bytes_kept, 0u);
    free_block(block, 64 * MiB);
    EXPECT_EQ(block_cache_state().bytes_kept, 2 * MiB + 4096);
}

TEST(BlockCache, KeepsAtMostTheBoundOrTheLargestBlockInUse) {
    const std::size_t block = 100 * MiB;
    {
        const Anchor anchor;
        std::vector<void*> blocks;
        for (int i = 0; i < 3; ++i) {
            blocks.push_back(sparse_block(block));
        }
        for (void* freed : blocks) {
            free_block(freed, block);
        }
        EXPECT_EQ(block_cache_state().bytes_kept, detail::least_kept_bound);
    }
    {
        const Anchor anchor;
        const std::size_t large = 300 * MiB;
        void* in_use = allocate_block(large, true);
        std::vector<void*> blocks;
        for (int i = 0; i < 4; ++i) {
            blocks.push_back(sparse_block(block));
        }
        for (void* freed : blocks) {
            free_block(freed, block);
        }
        EXPECT_EQ(block_cache_state().bytes_kept, 3 * block);
        // The bound falls back to 256 MB.
        free_block(in_use, large);
        EXPECT_EQ(block_cache_state().bytes_kept, detail::least_kept_bound);
    }
    EXPECT_EQ(block_cache_state().bytes_kept, 0u);
}

TEST(BlockCache, ColumnBuffersUseIt) {
#ifdef VELTO_SYSTEM_ALLOCATOR
    GTEST_SKIP() << "sanitizer builds use the system allocator";
#endif
    const std::size_t before = block_cache_state().blocks_in_use;
    {
        Buffer<double> values(MiB);
        Buffer<char> small(100);
        EXPECT_EQ(block_cache_state().blocks_in_use, before + 1);
    }
    EXPECT_EQ(block_cache_state().blocks_in_use, before);
}

TEST(BlockCache, ThreadsAllocateAndFreeAtOnce) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            std::vector<std::pair<void*, std::size_t>> held;
            for (int i = 0; i < 400; ++i) {
                const std::size_t bytes = detail::cached_block_bytes * (1 + (i * 7 + t) % 13);
                held.emplace_back(allocate_block(bytes, (i & 1) != 0), bytes);
                std::memset(held.back().first, t, 64);
                if (i % 3 == 2) {
                    for (const auto& [block, size] : held) {
                        free_block(block, size);
                    }
                    held.clear();
                }
            }
            for (const auto& [block, size] : held) {
                free_block(block, size);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(block_cache_state().blocks_in_use, 0u);
    EXPECT_EQ(block_cache_state().bytes_kept, 0u);
}

TEST(BlockCache, WorksInAChildAfterFork) {
    const Anchor anchor;
    void* kept = allocate_block(MiB, false);
    free_block(kept, MiB);
    // A thread busy with the cache while the process forks must not leave its lock held.
    std::atomic<bool> stop = false;
    std::thread busy([&] {
        while (!stop) {
            free_block(allocate_block(MiB, true), MiB);
        }
    });
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // The busy thread's block, if it held one at the fork, stays counted in the child.
        const std::size_t before = block_cache_state().blocks_in_use;
        void* block = allocate_block(2 * MiB, false);
        std::memset(block, 3, 2 * MiB);
        free_block(block, 2 * MiB);
        _exit(block_cache_state().blocks_in_use == before ? 0 : 1);
    }
    stop = true;
    busy.join();
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
