#pragma once

// The transcoding stage of a read's input: text in the file's encoding becomes the UTF-8 text
// the records are split from. UTF-8 itself (and ASCII, read as UTF-8) needs no stage at all.

#include <cstddef>
#include <string>

#include "csv/internal/byte_source.hpp"

namespace velto::csv::internal {

enum class Encoding { UTF8, UTF8_SIG, LATIN1, CP1252, UTF16, UTF16_LE, UTF16_BE };

// The encoding a name stands for, matched as Python matches codec names: letter case, '-', '_'
// and spaces do not count, and Python's aliases are known. The empty name, and every name of
// ASCII, is UTF-8: such files read byte for byte as UTF-8 files do. Throws std::runtime_error
// "Unsupported encoding: " + name for any other name.
Encoding parse_encoding(const std::string& name);

class Transcoder final : public ByteSource {
public:
    // `name` is the encoding as the caller wrote it and `path` the file's, both for errors.
    // `encoding` is not UTF8.
    Transcoder(ByteSource& source, Encoding encoding, std::string name, std::string path);

    // Appends up to max_bytes (at least 4) of UTF-8 text. Throws std::runtime_error "Invalid " +
    // name + " text in file: " + path where the bytes are not text in the encoding: cp1252's five
    // undefined bytes, and in UTF-16 a lone surrogate or an odd number of bytes.
    bool read_more(ReadBuffer& buffer, std::size_t max_bytes) override;
    bool seekable() const override { return source_.seekable(); }
    void rewind() override;
    // Unknown: the text's length depends on what the file holds.
    std::size_t size() const override { return 0; }
    // The source's size at the ratio of text given to bytes read so far.
    std::size_t estimated_size() const override;

private:
    bool read_without_bom(ReadBuffer& buffer, std::size_t max_bytes);
    // Converts the bytes read from position_ on into out, up to room bytes (of which it leaves
    // fewer than four unused), stopping early before a character the bytes read do not complete.
    // Returns the bytes written.
    std::size_t convert(char* out, std::size_t room);
    [[noreturn]] void fail() const;

    ByteSource& source_;
    Encoding encoding_;
    std::string name_;
    std::string path_;
    bool at_start_ = true; // nothing read yet: a byte-order mark may come
    bool big_endian_ = false;
    ReadBuffer raw_; // bytes read from the source; those before position_ are converted
    std::size_t position_ = 0;
    bool source_end_ = false;
    std::size_t read_bytes_ = 0;
    std::size_t given_bytes_ = 0;
};

} // namespace velto::csv::internal
