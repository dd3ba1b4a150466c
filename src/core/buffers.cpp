#include "core/buffers.hpp"

#include <algorithm>
#include <bit>

#include <sys/mman.h>

namespace velto {

void prefault(void* block, std::size_t bytes) noexcept {
#ifdef MADV_POPULATE_WRITE
    constexpr std::size_t least = std::size_t{1} << 20;
    constexpr std::uintptr_t page = 4096;
    if (bytes < least) {
        return;
    }
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    const std::uintptr_t begin = (start + page - 1) & ~(page - 1);
    const std::uintptr_t end = (start + bytes) & ~(page - 1);
    // Failure (an older kernel, or no memory left) changes nothing: the writes fault as usual.
    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    (void)block;
    (void)bytes;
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
