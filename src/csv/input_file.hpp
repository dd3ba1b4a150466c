#pragma once

// InputFile: a file opened for reading whose bytes are appended to a buffer in large reads.
// Read errors are reported, never taken for the end of the input.

#include <cstddef>
#include <string>

namespace velto::detail {

class InputFile {
public:
    // Throws std::runtime_error "Cannot open file: " + path when the file cannot be opened for
    // reading or is a directory.
    explicit InputFile(const std::string& path);
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    // Closes the file; a failure to close is of no consequence for a file only read.
    ~InputFile();

    // Appends up to max_bytes more bytes to buffer. Returns true once the end of the file has
    // been reached. Throws std::runtime_error "Cannot read file: " + path on a read error.
    bool read_more(std::string& buffer, std::size_t max_bytes);
    // Appends everything up to the end of the file, then `padding` NUL bytes, planned for from
    // the start so that adding them moves nothing.
    void read_rest(std::string& buffer, std::size_t padding = 0);

private:
    int fd_;
    std::string path_;
};

// As InputFile::read_more, on a descriptor opened elsewhere.
bool read_more(int fd, const std::string& path, std::string& buffer, std::size_t max_bytes);

} // namespace velto::detail
