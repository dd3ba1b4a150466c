#include "csv/internal/input_chain.hpp"

#include <string_view>

#include "csv/internal/decompressor.hpp"

namespace velto::csv::internal {

namespace {

// Enough of a file's head to tell each compression's magic bytes.
constexpr std::size_t magic_bytes = 4;

} // namespace

InputChain::InputChain(const std::string& path,
                       const std::string& encoding,
                       bool ahead,
                       ThreadStarter start_one)
    : encoding_(parse_encoding(encoding)), file_(path), last_(&file_) {
    const Compression compression = detect_compression(file_.peek(magic_bytes));
    if (compression != Compression::NONE) {
        decompressor_ = open_decompressor(file_, compression);
        last_ = decompressor_.get();
    }
    if (encoding_ != Encoding::UTF8) {
        transcoder_ = std::make_unique<Transcoder>(*last_, encoding_, encoding, path);
        last_ = transcoder_.get();
    }
    // A plain file's bytes come from the kernel faster than any thread could hand them on.
    if (ahead && decompressor_) {
        ahead_ = std::make_unique<SourceThread>(*last_, start_one);
        last_ = ahead_.get();
    }
}

} // namespace velto::csv::internal
