#pragma once

// The decompressing stage of a read's input: a gzip or zstd file gives its decompressed bytes,
// a window at a time, so that a read holds no more of it than of a plain file.

#include <memory>
#include <string_view>

#include "csv/internal/byte_source.hpp"
#include "csv/internal/input_file.hpp"

namespace velto::csv::internal {

enum class Compression { NONE, GZIP, ZSTD };

// The compression a file's first bytes (at least four, where the file has them) announce: the
// magic bytes decide, never the file's name.
Compression detect_compression(std::string_view head);

// The gzip inflaters a build may have: ISA-L's, which inflates in well under half zlib's time,
// and zlib's.
enum class GzipInflater { ISAL, ZLIB };

bool gzip_inflater_built(GzipInflater inflater);
// ISA-L's where built, else zlib's.
GzipInflater default_gzip_inflater();

// A stage giving the decompressed bytes of `file`, which must be at its first byte. Rewinding it
// rewinds the file and decompresses from the start again; a pipe cannot rewind. The stage reads
// every member of a multi-member gzip file and every frame of a zstd file. Throws
// std::runtime_error "Cannot read file: " + path + " (gzip support not built)" (or zstd) when
// the module was built without the library (for gzip: without `inflater`); a read of a corrupt
// or truncated stream, or of one whose trailer disagrees with its bytes, throws
// std::runtime_error "Cannot read file: " + path.
std::unique_ptr<ByteSource> open_decompressor(InputFile& file,
                                              Compression compression,
                                              GzipInflater inflater = default_gzip_inflater());

} // namespace velto::csv::internal
