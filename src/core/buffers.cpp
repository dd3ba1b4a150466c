#include "core/buffers.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>

#include <sys/mman.h>

namespace velto {

void advise_large_pages(void* block, std::size_t bytes) {
#if defined(MADV_HUGEPAGE)
    constexpr std::uintptr_t large_page = std::uintptr_t{1} << 21;
    constexpr std::size_t smallest_block = std::size_t{4} << 20;
    if (bytes < smallest_block) {
        return;
    }
    // Only the whole large pages inside the block; the advice fails harmlessly where the system
    // has them turned off.
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t first = (start + large_page - 1) & ~(large_page - 1);
    const std::uintptr_t last = (start + bytes) & ~(large_page - 1);
    if (first < last) {
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
    }
#else
    static_cast<void>(block);
    static_cast<void>(bytes);
#endif
}

void Bitmap::resize(std::size_t size, bool value) {
    if (size < size_) {
        words_.resize(word_count(size));
        if ((size & 63) != 0) {
            words_.back() &= (std::uint64_t{1} << (size & 63)) - 1;
        }
        size_ = size;
        return;
    }
    const std::size_t old_words = words_.size();
    words_.resize(word_count(size));
    const std::uint64_t fill = value ? ~std::uint64_t{0} : 0;
    if (value && (size_ & 63) != 0) {
        words_[old_words - 1] |= ~std::uint64_t{0} << (size_ & 63);
    }
    std::fill(words_.begin() + static_cast<std::ptrdiff_t>(old_words), words_.end(), fill);
    size_ = size;
    if ((size & 63) != 0) {
        words_.back() &= (std::uint64_t{1} << (size & 63)) - 1;
    }
}

std::size_t Bitmap::count() const {
    std::size_t total = 0;
    for (const std::uint64_t word : words_) {
        total += static_cast<std::size_t>(std::popcount(word));
    }
    return total;
}

} // namespace velto
