#include "core/buffers.hpp"

#include <algorithm>
#include <bit>

#include <sys/mman.h>

#include "core/block_cache.hpp"

namespace velto {

namespace detail {

namespace {
thread_local bool lazy_pages = false;
} // namespace

LazyPages::LazyPages() noexcept {
    lazy_pages = true;
}
LazyPages::~LazyPages() {
    lazy_pages = false;
}

void map_pages(std::uintptr_t begin, std::uintptr_t end) noexcept {
#ifdef MADV_POPULATE_WRITE
    // Every page the bytes touch: mapping one in changes none of its bytes, so the parts of the
    // end pages outside the range lose nothing.
    constexpr std::uintptr_t page = 4096;
    begin &= ~(page - 1);
    end = (end + page - 1) & ~(page - 1);
    if (end > begin) {
        // Failure (an older kernel, or no memory left) changes nothing: the writes fault as usual.
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
    }
#else
    (void)begin;
    (void)end;
#endif
}

void* allocate_buffer(std::size_t bytes) {
#ifndef VELTO_SYSTEM_ALLOCATOR
    if (bytes >= cached_block_bytes) {
        return allocate_block(bytes, lazy_pages);
    }
#endif
    return ::operator new (bytes, std::align_val_t{buffer_alignment});
}

void free_buffer(void* block, [[maybe_unused]] std::size_t bytes) noexcept {
#ifndef VELTO_SYSTEM_ALLOCATOR
    if (bytes >= cached_block_bytes) {
        free_block(block, bytes);
        return;
    }
#endif
    // The unsized form: sized deallocation is not on by default with every compiler.
    ::operator delete (block, std::align_val_t{buffer_alignment});
}

} // namespace detail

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

void Bitmap::append(const Bitmap& other, std::size_t count) {
    for (std::size_t first = 0; first < count; first += 64) {
        const std::size_t bits = std::min<std::size_t>(64, count - first);
        std::uint64_t word = other.words_[first / 64];
        if (bits < 64) {
            word &= (std::uint64_t{1} << bits) - 1;
        }
        append_word(word, bits);
    }
}

void Bitmap::append_word(std::uint64_t word, std::size_t bits) {
    if (bits == 0) {
        return;
    }
    // The word lands across the end of the last one: its low bits there, the rest in a new one.
    const std::size_t shift = size_ & 63;
    if (shift == 0) {
        words_.push_back(word);
    } else {
        words_.back() |= word << shift;
        if (shift + bits > 64) {
            words_.push_back(word >> (64 - shift));
        }
    }
    size_ += bits;
}

std::size_t Bitmap::count() const {
    std::size_t total = 0;
    for (const std::uint64_t word : words_) {
        total += static_cast<std::size_t>(std::popcount(word));
    }
    return total;
}

} // namespace velto
