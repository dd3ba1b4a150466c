#pragma once

// The buffers a column keeps its cells in, laid out as the columnar interchange formats lay them
// out: values in one contiguous 64-byte aligned buffer, strings as one byte buffer plus 64-bit
// offsets, and validity and booleans as bitmaps in 64-bit words, bit i of word i / 64 for cell i.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

namespace velto {

inline constexpr std::size_t buffer_alignment = 64;

namespace detail {
// While one lives on a thread, a block that allocate_buffer takes from the cache on that thread
// is left with its pages unmapped (reserve_lazily). Out of line: GCC's undefined-behaviour
// checks took the inlined store to the thread's flag for a store through a null pointer.
class LazyPages {
public:
    LazyPages() noexcept;
    ~LazyPages();
    LazyPages(const LazyPages&) = delete;
    LazyPages& operator=(const LazyPages&) = delete;
};
// Maps in the pages that bytes [begin, end) lie on, whatever their number.
void map_pages(std::uintptr_t begin, std::uintptr_t end) noexcept;
// The memory of buffers: 64-byte aligned, from the block cache (core/block_cache.hpp) when
// large, lazily while reserve_lazily allocates; from operator new when small, and always in a
// build for the sanitizers, which see inside no other allocator's blocks.
void* allocate_buffer(std::size_t bytes);
void free_buffer(void* block, std::size_t bytes) noexcept;
} // namespace detail

// Allocates 64-byte aligned blocks, and leaves elements that a resize adds uninitialised: a
// kernel that sizes its output first and then writes every slot pays for no zeroing pass.
template <typename T> struct AlignedAllocator {
    using value_type = T;

    AlignedAllocator() = default;
    template <typename U> explicit AlignedAllocator(const AlignedAllocator<U>&) noexcept {}

    T* allocate(std::size_t count) {
        return static_cast<T*>(detail::allocate_buffer(count * sizeof(T)));
    }
    void deallocate(T* block, std::size_t count) noexcept {
        detail::free_buffer(block, count * sizeof(T));
    }
    template <typename U> void construct(U* slot) noexcept { ::new (static_cast<void*>(slot)) U; }
    template <typename U, typename... Args> void construct(U* slot, Args&&... args) {
        ::new (static_cast<void*>(slot)) U(std::forward<Args>(args)...);
    }
    bool operator==(const AlignedAllocator&) const = default;
};

template <typename T> using Buffer = std::vector<T, AlignedAllocator<T>>;

// Reserves room for `count` elements on an estimate that may be too high: the new block's pages
// are not mapped in when it is allocated, so room that goes unused costs no memory. The writer
// maps them in shortly before it writes them, with map_ahead.
template <typename T> void reserve_lazily(Buffer<T>& buffer, std::size_t count) {
    const detail::LazyPages lazy;
    buffer.reserve(count);
}

// Makes room for at least `capacity` elements: by doubling, so that a buffer that keeps growing
// moves a bounded number of times, and lazily, so that room it never writes costs no memory.
// Growth by push_back or resize would map in all of the doubled block at once: a column that
// outgrew an estimate then held twice its memory.
template <typename T> void grow_lazily(Buffer<T>& buffer, std::size_t capacity) {
    if (capacity > buffer.capacity()) {
        reserve_lazily(buffer, std::max(capacity, 2 * buffer.capacity()));
    }
}

// Bytes [begin, end) of a buffer's pages, to be mapped in; empty when begin == end.
struct PageSpan {
    std::uintptr_t begin = 0;
    std::uintptr_t end = 0;
};

// Before `count` elements are written into `buffer` from element `at` on: the pages to map in,
// a stretch ahead of them, once the writes come near where the last call stopped (else none).
// `mapped` keeps that address between calls (0 at first); a buffer that has moved starts again
// from `at`.
template <typename T>
PageSpan
pages_ahead(const Buffer<T>& buffer, std::size_t at, std::size_t count, std::uintptr_t& mapped) {
    constexpr std::size_t stretch = std::size_t{1} << 21;
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
    const std::uintptr_t end = begin + at * sizeof(T);
    const std::uintptr_t limit = begin + buffer.capacity() * sizeof(T);
    if (mapped < end || mapped > limit) {
        mapped = end;
    }
    const std::uintptr_t needed = end + count * sizeof(T);
    if (needed <= mapped) {
        return {};
    }
    const PageSpan span{mapped, std::min(limit, needed + stretch)};
    mapped = span.end;
    return span;
}
// As pages_ahead, and maps them in.
template <typename T>
void map_ahead(const Buffer<T>& buffer, std::size_t at, std::size_t count, std::uintptr_t& mapped) {
    const PageSpan span = pages_ahead(buffer, at, count, mapped);
    if (span.end > span.begin) {
        detail::map_pages(span.begin, span.end);
    }
}
// Before `count` elements are appended to `buffer`: grows it lazily when they do not fit, and
// maps in its pages ahead of them.
template <typename T>
void reserve_ahead(Buffer<T>& buffer, std::size_t count, std::uintptr_t& mapped) {
    grow_lazily(buffer, buffer.size() + count);
    map_ahead(buffer, buffer.size(), count, mapped);
}

// A sequence of bits packed into 64-bit words. Bits past size() in the last word are always
// clear, so counting and comparing whole words needs no masking.
class Bitmap {
public:
    Bitmap() = default;
    Bitmap(std::size_t size, bool value) { resize(size, value); }

    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    bool operator[](std::size_t i) const { return ((words_[i >> 6] >> (i & 63)) & 1) != 0; }
    void set(std::size_t i) { words_[i >> 6] |= std::uint64_t{1} << (i & 63); }
    void reset(std::size_t i) { words_[i >> 6] &= ~(std::uint64_t{1} << (i & 63)); }
    void assign(std::size_t i, bool bit) {
        if (bit) {
            set(i);
        } else {
            reset(i);
        }
    }

    void push_back(bool bit) {
        if ((size_ & 63) == 0) {
            words_.push_back(0);
        }
        words_.back() |= std::uint64_t{bit} << (size_ & 63);
        ++size_;
    }
    // The first `count` bits of `other`.
    void append(const Bitmap& other, std::size_t count);
    // The low `bits` bits of `word` (up to 64; the bits above them clear), first the lowest.
    void append_word(std::uint64_t word, std::size_t bits);
    void pop_back() {
        --size_;
        reset(size_);
        if ((size_ & 63) == 0) {
            words_.pop_back();
        }
    }
    // Bits that the resize adds take `value`.
    void resize(std::size_t size, bool value);
    void reserve(std::size_t bits) { words_.reserve(word_count(bits)); }
    void reserve_lazily(std::size_t bits) { velto::reserve_lazily(words_, word_count(bits)); }
    void shrink_to_fit() { words_.shrink_to_fit(); }

    // The number of set bits.
    std::size_t count() const;
    std::size_t capacity_bytes() const { return words_.capacity() * sizeof(std::uint64_t); }

    static constexpr std::size_t word_count(std::size_t bits) { return (bits + 63) / 64; }
    const std::uint64_t* words() const { return words_.data(); }
    // For kernels that write whole words; they must keep the bits past size() clear, or call
    // clear_padding when done.
    std::uint64_t* words() { return words_.data(); }
    void clear_padding() {
        if ((size_ & 63) != 0) {
            words_.back() &= (std::uint64_t{1} << (size_ & 63)) - 1;
        }
    }
    std::size_t word_count() const { return words_.size(); }

    bool operator==(const Bitmap& other) const = default;

private:
    Buffer<std::uint64_t> words_;
    std::size_t size_ = 0;
};

// String cells: the bytes of every cell back to back, and size() + 1 offsets into them, cell i
// spanning [offsets[i], offsets[i + 1]). Offsets start at 0, never decrease and end at
// bytes.size(). Kernels write both buffers directly under that rule.
struct Strings {
    Buffer<std::int64_t> offsets = Buffer<std::int64_t>(1, 0);
    Buffer<char> bytes;

    std::size_t size() const { return offsets.size() - 1; }
    std::string_view operator[](std::size_t i) const {
        const auto begin = static_cast<std::size_t>(offsets[i]);
        return {bytes.data() + begin, static_cast<std::size_t>(offsets[i + 1]) - begin};
    }
    void push_back(std::string_view text) {
        const std::size_t end = bytes.size();
        bytes.resize(end + text.size());
        if (!text.empty()) {
            std::memcpy(bytes.data() + end, text.data(), text.size());
        }
        offsets.push_back(static_cast<std::int64_t>(bytes.size()));
    }
    void pop_back() {
        offsets.pop_back();
        bytes.resize(static_cast<std::size_t>(offsets.back()));
    }
    void reserve(std::size_t cells, std::size_t byte_count) {
        offsets.reserve(cells + 1);
        bytes.reserve(byte_count);
    }
    void shrink_to_fit() {
        offsets.shrink_to_fit();
        bytes.shrink_to_fit();
    }
    std::size_t capacity_bytes() const {
        return offsets.capacity() * sizeof(std::int64_t) + bytes.capacity();
    }

    bool operator==(const Strings& other) const = default;
};

} // namespace velto
