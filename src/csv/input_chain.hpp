#pragma once

// InputChain: the text a read splits into records, from the file through its stages: the file's
// bytes, their decompression when the file's first bytes say it is compressed, and their
// transcoding to UTF-8 when the encoding is not UTF-8. A plain UTF-8 file is read straight
// from the file into the reader's window.

#include <memory>
#include <string>

#include "csv/byte_source.hpp"
#include "csv/input_file.hpp"
#include "csv/transcoder.hpp"

namespace velto::detail {

class InputChain {
public:
    // Throws std::runtime_error "Unsupported encoding: " + encoding before the file is opened,
    // then as InputFile and open_decompressor (csv/decompressor.hpp).
    InputChain(const std::string& path, const std::string& encoding);

    // The last stage: UTF-8 text.
    ByteSource& text() { return *last_; }

private:
    Encoding encoding_;
    InputFile file_;
    std::unique_ptr<ByteSource> decompressor_;
    std::unique_ptr<Transcoder> transcoder_;
    ByteSource* last_;
};

} // namespace velto::detail
