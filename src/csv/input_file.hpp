#pragma once

// InputFile: a file opened for reading whose bytes are appended to a buffer in large reads.
// Read errors are reported, never taken for the end of the input.

#include <cstddef>
#include <string>

namespace velto::detail {

class InputFile {
public:
    // Throws std::runtime_error "Cannot open file: " + path when the file cannot be opened for
    // reading, is a directory, or the path holds a NUL byte.
    explicit InputFile(const std::string& path);
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    // Closes the file; a failure to close is of no consequence for a file only read.
    ~InputFile();

    // Appends up to max_bytes more bytes to buffer. Returns true once the end of the file has
    // been reached. Throws std::runtime_error "Cannot read file: " + path on a read error, and
    // Interrupted when a signal cuts a wait short and the interrupt hook says to stop.
    bool read_more(std::string& buffer, std::size_t max_bytes);
    // Whether rewind can work (not for a pipe).
    bool seekable() const;
    // Back to the first byte. Throws std::runtime_error "Cannot read file: " + path on failure.
    void rewind();
    // The size of a regular file when it was opened; 0 for other files.
    std::size_t size() const { return size_; }

private:
    int fd_;
    std::string path_;
    std::size_t size_ = 0;
};

// As InputFile::read_more, on a descriptor opened elsewhere.
bool read_more(int fd, const std::string& path, std::string& buffer, std::size_t max_bytes);

} // namespace velto::detail
