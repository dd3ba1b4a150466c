#include "csv/internal/decompressor.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#if VELTO_HAVE_ISAL
#include <isa-l/igzip_lib.h>
#endif
#if VELTO_HAVE_ZLIB
#include <zlib.h>
#endif
#if VELTO_HAVE_ZSTD
#include <zstd.h>
#endif

namespace velto::csv::internal {

namespace {

// Compressed bytes are read this much at a time: large enough for few system calls, small
// beside the window of decompressed text the reader keeps.
constexpr std::size_t input_chunk = std::size_t{1} << 18;

// What every decompressor shares: the file, the compressed bytes read and not yet consumed, and
// the loop that fills the caller's buffer. A subclass decodes.
class Decompressor : public ByteSource {
public:
    explicit Decompressor(InputFile& file) : file_(file) {}

    bool read_more(ReadBuffer& buffer, std::size_t max_bytes) final {
        const std::size_t start = buffer.size();
        buffer.resize(start + max_bytes);
        std::size_t filled = 0;
        bool at_end = false;
        try {
            while (filled < max_bytes) {
                const bool input_left = consumed_ < input_.size();
                if (!input_left && !file_end_) {
                    refill();
                    continue;
                }
                if (!input_left && !stream_open_) {
                    at_end = true;
                    break;
                }
                // With the file read whole, a stream still open may hold decoded bytes it had no
                // room for (a decoder may take in all its input before it gives out the last of
                // the output); when it gives nothing more, the stream was cut short.
                const std::size_t written =
                    decode(buffer.data() + start + filled, max_bytes - filled);
                filled += written;
                if (!input_left && written == 0 && stream_open_) {
                    fail();
                }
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
    // The file's size at the ratio of the bytes decompressed so far to the compressed bytes they
    // came from. Counting the compressed bytes read but not yet decoded as well put a zstd file
    // at five sixths of its size, and its columns, reserved for too few rows, then grew.
    std::size_t estimated_size() const final {
        const std::size_t decoded_from = read_from_file_ - (input_.size() - consumed_);
        if (decoded_from == 0) {
            return 0;
        }
        const double ratio = static_cast<double>(produced_) / static_cast<double>(decoded_from);
        return static_cast<std::size_t>(static_cast<double>(file_.size()) * ratio);
    }

protected:
    // Decodes from the compressed bytes at consumed_ into out, at most room bytes, never none
    // while both are left (unless it consumed bytes that hold no data); returns the bytes
    // written and advances consumed_. Called with no
    // compressed bytes left too, at the file's end, for what the decoder still holds. Sets
    // stream_open_ while a member or frame has begun and not ended. Throws through fail on
    // corrupt data.
    virtual std::size_t decode(char* out, std::size_t room) = 0;
    // Forgets the stream decoded so far.
    virtual void reset() = 0;
    [[noreturn]] void fail() const { throw cannot_read_file(file_.path()); }

    ReadBuffer input_;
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

#if VELTO_HAVE_ISAL || VELTO_HAVE_ZLIB
// At most this much per call of an inflater that counts in 32 bits.
std::uint32_t clamp_to_uint32(std::size_t bytes) {
    return static_cast<std::uint32_t>(std::min<std::size_t>(bytes, UINT32_MAX));
}

// What one call of a gzip inflater did.
struct Inflation {
    std::size_t read;
    std::size_t written;
    enum { MORE, MEMBER_END, CORRUPT } state;
};

// A gzip file, member after member, through an inflater that inflates one member at a time and
// checks its trailer: restart() readies it for a member's first byte, and inflate(in, in_size,
// out, room) goes on with the member.
template <typename Inflater> class GzipSource final : public Decompressor {
public:
    using Decompressor::Decompressor;

private:
    std::size_t decode(char* out, std::size_t room) override {
        // Bytes after the end of a member begin the next one, after any zero bytes: padding,
        // which Python's gzip skips too.
        if (!stream_open_) {
            while (consumed_ < input_.size() && input_[consumed_] == '\0') {
                ++consumed_;
            }
            if (consumed_ == input_.size()) {
                return 0;
            }
            inflater_.restart();
            stream_open_ = true;
        }
        const Inflation done =
            inflater_.inflate(input_.data() + consumed_, input_.size() - consumed_, out, room);
        consumed_ += done.read;
        if (done.state == Inflation::CORRUPT) {
            fail();
        }
        if (done.state == Inflation::MEMBER_END) {
            stream_open_ = false;
        }
        return done.written;
    }
    void reset() override { inflater_.restart(); }

    Inflater inflater_;
};
#endif

#if VELTO_HAVE_ISAL
// ISA-L's inflater: it inflates in well under half zlib's time.
class IsalInflater {
public:
    IsalInflater() { restart(); }

    void restart() {
        isal_inflate_init(&state_);
        // Header parsed, CRC and size in the trailer checked.
        state_.crc_flag = ISAL_GZIP;
    }
    Inflation inflate(char* in, std::size_t in_size, char* out, std::size_t room) {
        state_.next_in = reinterpret_cast<std::uint8_t*>(in);
        state_.avail_in = clamp_to_uint32(in_size);
        state_.next_out = reinterpret_cast<std::uint8_t*>(out);
        state_.avail_out = clamp_to_uint32(room);
        const std::uint32_t in_before = state_.avail_in;
        const std::uint32_t out_before = state_.avail_out;
        const int result = isal_inflate(&state_);
        // At a member's end the inflater gives back the bytes it took in beyond it, so that the
        // next member begins at next_in.
        Inflation done{in_before - state_.avail_in, out_before - state_.avail_out, Inflation::MORE};
        if (result != ISAL_DECOMP_OK) {
            done.state = Inflation::CORRUPT;
        } else if (state_.block_state == ISAL_BLOCK_FINISH) {
            done.state = Inflation::MEMBER_END;
        }
        return done;
    }

private:
    inflate_state state_{};
};
#endif

#if VELTO_HAVE_ZLIB
class ZlibInflater {
public:
    ZlibInflater() {
        // 16 + the largest window: gzip framing, any window size.
        if (inflateInit2(&stream_, 16 + MAX_WBITS) != Z_OK) {
            throw std::bad_alloc();
        }
    }
    ZlibInflater(const ZlibInflater&) = delete;
    ZlibInflater& operator=(const ZlibInflater&) = delete;
    ~ZlibInflater() { inflateEnd(&stream_); }

    void restart() { inflateReset(&stream_); }
    Inflation inflate(char* in, std::size_t in_size, char* out, std::size_t room) {
        stream_.next_in = reinterpret_cast<Bytef*>(in);
        stream_.avail_in = clamp_to_uint32(in_size);
        stream_.next_out = reinterpret_cast<Bytef*>(out);
        stream_.avail_out = clamp_to_uint32(room);
        const uInt in_before = stream_.avail_in;
        const uInt out_before = stream_.avail_out;
        const int result = ::inflate(&stream_, Z_NO_FLUSH);
        Inflation done{
            in_before - stream_.avail_in, out_before - stream_.avail_out, Inflation::MORE};
        if (result == Z_STREAM_END) {
            done.state = Inflation::MEMBER_END;
        } else if (result != Z_OK && result != Z_BUF_ERROR) {
            done.state = Inflation::CORRUPT;
        }
        return done;
    }

private:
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
    // A zstd frame, or a skippable frame (magic 0x184D2A50 to 0x184D2A5F), which a file may
    // begin with (pzstd writes one first) and the decoder skips wherever it comes.
    const bool skippable = head.size() >= 4 && (static_cast<unsigned char>(head[0]) & 0xF0) == 0x50
                           && head.substr(1, 3) == "\x2a\x4d\x18";
    if (head.starts_with("\x28\xb5\x2f\xfd") || skippable) {
        return Compression::ZSTD;
    }
    return Compression::NONE;
}

bool gzip_inflater_built([[maybe_unused]] GzipInflater inflater) {
#if VELTO_HAVE_ISAL
    if (inflater == GzipInflater::ISAL) {
        return true;
    }
#endif
#if VELTO_HAVE_ZLIB
    if (inflater == GzipInflater::ZLIB) {
        return true;
    }
#endif
    return false;
}

GzipInflater default_gzip_inflater() {
    return gzip_inflater_built(GzipInflater::ISAL) ? GzipInflater::ISAL : GzipInflater::ZLIB;
}

std::unique_ptr<ByteSource> open_decompressor(InputFile& file,
                                              Compression compression,
                                              [[maybe_unused]] GzipInflater inflater) {
#if VELTO_HAVE_ISAL
    if (compression == Compression::GZIP && inflater == GzipInflater::ISAL) {
        return std::make_unique<GzipSource<IsalInflater>>(file);
    }
#endif
#if VELTO_HAVE_ZLIB
    if (compression == Compression::GZIP && inflater == GzipInflater::ZLIB) {
        return std::make_unique<GzipSource<ZlibInflater>>(file);
    }
#endif
#if VELTO_HAVE_ZSTD
    if (compression == Compression::ZSTD) {
        return std::make_unique<ZstdSource>(file);
    }
#endif
    const std::string library = compression == Compression::GZIP ? "gzip" : "zstd";
    throw cannot_read_file(file.path(), library + " support not built");
}

} // namespace velto::csv::internal
