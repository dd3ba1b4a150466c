#pragma once

// InputChain: the text a read splits into records, from the file through its stages: the file's
// bytes, their decompression when the file's first bytes say it is compressed, and their
// transcoding to UTF-8 when the encoding is not UTF-8. A plain UTF-8 file is read straight
// from the file into the reader's window.

#include <memory>
#include <string>

#include "csv/internal/byte_source.hpp"
#include "csv/internal/column_workers.hpp"
#include "csv/internal/input_file.hpp"
#include "csv/internal/source_thread.hpp"
#include "csv/internal/transcoder.hpp"

namespace velto::csv::internal {

class InputChain {
public:
    // Throws std::runtime_error "Unsupported encoding: " + encoding before the file is opened,
    // then as InputFile and open_decompressor (csv/internal/decompressor.hpp). With `ahead`, a
    // compressed file is decompressed, and transcoded, on a thread of its own (SourceThread)
    // started with `start_one`, or on the calling thread where none can start.
    InputChain(const std::string& path,
               const std::string& encoding,
               bool ahead = false,
               ThreadStarter start_one = &start_thread);

    // The last stage: UTF-8 text.
    ByteSource& text() { return *last_; }
    // Whether a thread of its own gives the text, and so counts among the read's threads.
    bool reads_ahead() const { return ahead_ && ahead_->runs(); }

private:
    Encoding encoding_;
    InputFile file_;
    std::unique_ptr<ByteSource> decompressor_;
    std::unique_ptr<Transcoder> transcoder_;
    std::unique_ptr<SourceThread> ahead_;
    ByteSource* last_;
};

} // namespace velto::csv::internal
