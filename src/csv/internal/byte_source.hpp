#pragma once

// ByteSource: one stage of a read's input, from the file's bytes to the UTF-8 text the records
// are split from. A stage appends what it gives straight to the caller's buffer, so that the
// plain file, the only stage of a UTF-8 read, costs no copy.

#include <cstddef>

#include "core/buffers.hpp"

namespace velto::csv::internal {

// What a stage appends its bytes to. A resize leaves the bytes it adds as they are: a stage
// sizes the buffer for the most it may give and then writes into it, and zeroing each byte
// first, just before the read overwrites it, took a few percent of a read.
using ReadBuffer = Buffer<char>;

class ByteSource {
public:
    ByteSource() = default;
    ByteSource(const ByteSource&) = delete;
    ByteSource& operator=(const ByteSource&) = delete;
    virtual ~ByteSource() = default;

    // Appends up to max_bytes more bytes to buffer. Returns true once the end has been reached.
    // Throws std::runtime_error when the input cannot be read or is not what it claims to be.
    virtual bool read_more(ReadBuffer& buffer, std::size_t max_bytes) = 0;
    // Whether rewind can work (not on a pipe).
    virtual bool seekable() const = 0;
    // Back to the first byte.
    virtual void rewind() = 0;
    // The number of bytes the source gives in all, when known in advance; else 0.
    virtual std::size_t size() const = 0;
    // As size, or else a guess from what has been read so far (0 before the first read).
    virtual std::size_t estimated_size() const { return size(); }
};

} // namespace velto::csv::internal
