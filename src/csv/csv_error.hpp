#pragma once

// CsvFormatError: a CSV text that breaks the format, with where the record at fault starts.

#include <cstdint>
#include <stdexcept>
#include <string>

namespace velto {

// The message says what is wrong, in the same words whatever the position; the position is
// that of the record at fault: its line, counted from 1 (a record that spans lines starts on
// the first of them), and the offset of its first byte, counted from 0. Whoever throws it counts
// in the text it was given; the reader of a file then counts them again from the file's start.
class CsvFormatError : public std::runtime_error {
public:
    CsvFormatError(const std::string& message, std::uint64_t line, std::uint64_t byte_offset)
        : std::runtime_error(message), line_(line), byte_offset_(byte_offset) {}

    std::uint64_t line() const { return line_; }
    std::uint64_t byte_offset() const { return byte_offset_; }

private:
    std::uint64_t line_;
    std::uint64_t byte_offset_;
};

} // namespace velto
