#include "csv/decompressor.hpp"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <stdexcept>
#include <string>

#if VELTO_HAVE_ZLIB
#include <zlib.h>
#endif
#if VELTO_HAVE_ZSTD
#include <zstd.h>
#endif

namespace velto::detail {

namespace {

// Compressed bytes are read this much at a time: large enough for few system calls, small
// beside the window of decompressed text the reader keeps.
constexpr std::size_t input_chunk = std::size_t{1} << 18;

// What every decompressor shares: the file, the compressed bytes read and not yet consumed, and
// the loop that fills the caller's buffer. A subclass decodes.
class Decompressor : public ByteSource {
public:
    explicit Decompressor(InputFile& file) : file_(file) {}

    bool read_more(std::string& buffer, std::size_t max_bytes) final {
        const std::size_t start = buffer.size();
        buffer.resize(start + max_bytes);
        std::size_t filled = 0;
        bool at_end = false;
        try {
            while (filled < max_bytes) {
                if (consumed_ == input_.size()) {
                    if (!file_end_) {
                        refill();
                        continue;
                    }
                    // The file ends: a stream still open there was cut short.
                    if (stream_open_) {
                        fail();
                    }
                    at_end = true;
                    break;
                }
                filled += decode(buffer.data() + start + filled, max_bytes - filled);
            }
        } catch (const std::runtime_error&) {
            buffer.resize(start + filled);
            throw;
        }
        buffer.resize(start + filled);
        produced_ += filled;
        return at_end;
    }
    bool seekable() const final { return file_.seekable(); }
    void rewind() final {
        file_.rewind();
        input_.clear();
        consumed_ = 0;
        file_end_ = false;
        stream_open_ = false;
        read_from_file_ = 0;
        produced_ = 0;
        reset();
    }
    // Unknown before the end: the decompressed size is not in the file's head.
    std::size_t size() const final { return 0; }
    // The file's size at the ratio of the bytes decompressed so far.
    std::size_t estimated_size() const final {
        if (read_from_file_ == 0) {
            return 0;
        }
        const double ratio = static_cast<double>(produced_) / static_cast<double>(read_from_file_);
        return static_cast<std::size_t>(static_cast<double>(file_.size()) * ratio);
    }

protected:
    // Decodes from the compressed bytes at consumed_ into out, at most room bytes, never none
    // while both are left; returns the bytes written and advances consumed_. Sets stream_open_
    // while a member or frame has begun and not ended. Throws through fail on corrupt data.
    virtual std::size_t decode(char* out, std::size_t room) = 0;
    // Forgets the stream decoded so far.
    virtual void reset() = 0;
    [[noreturn]] void fail() const {
        throw std::runtime_error("Cannot read file: " + file_.path());
    }

    std::string input_;
    std::size_t consumed_ = 0;
    bool stream_open_ = false;

private:
    void refill() {
        input_.clear();
        consumed_ = 0;
        file_end_ = file_.read_more(input_, input_chunk);
        read_from_file_ += input_.size();
    }

    InputFile& file_;
    bool file_end_ = false;
    std::size_t read_from_file_ = 0;
    std::size_t produced_ = 0;
};

#if VELTO_HAVE_ZLIB
// At most this much per call of a library that counts in unsigned int.
std::size_t clamp_to_uint(std::size_t bytes) {
    return std::min<std::size_t>(bytes, UINT_MAX);
}

class GzipSource final : public Decompressor {
public:
    explicit GzipSource(InputFile& file) : Decompressor(file) {
        // 16 + the largest window: gzip framing, any window size.
        if (inflateInit2(&stream_, 16 + MAX_WBITS) != Z_OK) {
            throw std::bad_alloc();
        }
    }
    ~GzipSource() override { inflateEnd(&stream_); }

private:
    std::size_t decode(char* out, std::size_t room) override {
        // Bytes after the end of a member begin the next one.
        if (!stream_open_) {
            inflateReset(&stream_);
            stream_open_ = true;
        }
        stream_.next_in = reinterpret_cast<Bytef*>(input_.data() + consumed_);
        stream_.avail_in = static_cast<uInt>(clamp_to_uint(input_.size() - consumed_));
        stream_.next_out = reinterpret_cast<Bytef*>(out);
        stream_.avail_out = static_cast<uInt>(clamp_to_uint(room));
        const uInt in_before = stream_.avail_in;
        const uInt out_before = stream_.avail_out;
        const int result = inflate(&stream_, Z_NO_FLUSH);
        consumed_ += in_before - stream_.avail_in;
        if (result == Z_STREAM_END) {
            stream_open_ = false;
        } else if (result != Z_OK && result != Z_BUF_ERROR) {
            fail();
        }
        return out_before - stream_.avail_out;
    }
    void reset() override { inflateReset(&stream_); }

    z_stream stream_{};
};
#endif

#if VELTO_HAVE_ZSTD
class ZstdSource final : public Decompressor {
public:
    explicit ZstdSource(InputFile& file) : Decompressor(file), context_(ZSTD_createDCtx()) {
        if (context_ == nullptr) {
            throw std::bad_alloc();
        }
    }
    ~ZstdSource() override { ZSTD_freeDCtx(context_); }

private:
    std::size_t decode(char* out, std::size_t room) override {
        ZSTD_inBuffer in{input_.data(), input_.size(), consumed_};
        ZSTD_outBuffer output{out, room, 0};
        const std::size_t result = ZSTD_decompressStream(context_, &output, &in);
        if (ZSTD_isError(result) != 0) {
            fail();
        }
        consumed_ = in.pos;
        // 0: a frame ended and was flushed whole; the next bytes, if any, begin another.
        stream_open_ = result != 0;
        return output.pos;
    }
    void reset() override { ZSTD_DCtx_reset(context_, ZSTD_reset_session_only); }

    ZSTD_DCtx* context_;
};
#endif

} // namespace

Compression detect_compression(std::string_view head) {
    if (head.starts_with("\x1f\x8b")) {
        return Compression::GZIP;
    }
    if (head.starts_with("\x28\xb5\x2f\xfd")) {
        return Compression::ZSTD;
    }
    return Compression::NONE;
}

std::unique_ptr<ByteSource> open_decompressor(InputFile& file, Compression compression) {
#if VELTO_HAVE_ZLIB
    if (compression == Compression::GZIP) {
        return std::make_unique<GzipSource>(file);
    }
#endif
#if VELTO_HAVE_ZSTD
    if (compression == Compression::ZSTD) {
        return std::make_unique<ZstdSource>(file);
    }
#endif
    const char* library = compression == Compression::GZIP ? "gzip" : "zstd";
    throw std::runtime_error("Cannot read file: " + file.path() + " (" + library
                             + " support not built)");
}

} // namespace velto::detail
