#pragma once

// InputFile: a file opened for reading whose bytes are appended to a buffer in large reads.
// Read errors are reported, never taken for the end of the input.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "csv/internal/byte_source.hpp"

namespace velto::csv::internal {

// What tells a regular file changed: its size and time of change (in nanoseconds since 1970).
struct FileStamp {
    std::uint64_t size = 0;
    std::int64_t changed_ns = 0;

    bool operator==(const FileStamp&) const = default;
};

class InputFile final : public ByteSource {
public:
    // Throws std::runtime_error "Cannot open file: " + path when the file cannot be opened for
    // reading, is a directory, or the path holds a NUL byte, and Interrupted when a signal cuts
    // the wait for a FIFO's writer short and the interrupt hook says to stop (else it waits on).
    // The open and every read are made through the blocking hook (core/interrupt.hpp).
    explicit InputFile(const std::string& path);
    // Closes the file; a failure to close is of no consequence for a file only read.
    ~InputFile() override;

    // Throws std::runtime_error "Cannot read file: " + path on a read error, and Interrupted
    // when a signal cuts a wait short and the interrupt hook says to stop.
    bool read_more(ReadBuffer& buffer, std::size_t max_bytes) override;
    bool seekable() const override;
    // Throws std::runtime_error "Cannot read file: " + path on failure.
    void rewind() override;
    // The size of a regular file when it was opened; 0 for other files.
    std::size_t size() const override { return size_; }
    // The first bytes of the file, up to count (fewer in a shorter file), without consuming them:
    // the next read_more gives them again, so that a pipe loses nothing to the look.
    std::string_view peek(std::size_t count);
    // Moves to byte `offset`, which the next read_more gives first. Throws std::runtime_error
    // "Cannot read file: " + path on failure.
    void seek(std::uint64_t offset);
    // A regular file's stamp as it is now; nothing for other files (a pipe).
    std::optional<FileStamp> stamp() const;
    const std::string& path() const { return path_; }

private:
    int fd_;
    std::string path_;
    std::size_t size_ = 0;
    ReadBuffer peeked_; // read by peek, not yet given by read_more
    bool peeked_end_ = false;
};

// As InputFile::read_more, on a descriptor opened elsewhere.
bool read_more(int fd, const std::string& path, ReadBuffer& buffer, std::size_t max_bytes);

// The errors of the input stages that Python sees by their text: "Cannot read file: " + path,
// followed by " (" + why + ")" when a why is given, and "File changed while reading: " + path.
std::runtime_error cannot_read_file(const std::string& path, std::string_view why = {});
std::runtime_error file_changed(const std::string& path);

} // namespace velto::csv::internal
