#pragma once

// A gzip member of bytes, written with zlib, for the tests and the fuzzer that read gzip input.

#include <stdexcept>
#include <string>
#include <string_view>

#include <zlib.h>

namespace velto::test_support {

inline std::string gzip_compressed(std::string_view body) {
    z_stream stream{};
    // Level 1, 16 + the largest window: fast, with gzip framing.
    if (deflateInit2(&stream, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::bad_alloc();
    }
    std::string out(deflateBound(&stream, static_cast<uLong>(body.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(body.data()));
    stream.avail_in = static_cast<uInt>(body.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) {
        throw std::runtime_error("deflate failed");
    }
    return out;
}

} // namespace velto::test_support
