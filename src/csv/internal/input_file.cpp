#include "csv/internal/input_file.hpp"

#include <algorithm>
#include <cerrno>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/interrupt.hpp"

namespace velto::csv::internal {

namespace {

// open() takes the path as a C string, which ends at its first NUL: a path holding one would
// open the file named by its first part. Such a path names no file, so it opens nothing.
int open_for_reading(const std::string& path) {
    if (path.find('\0') != std::string::npos) {
        return -1;
    }
    while (true) {
        // A FIFO opens only once a writer opens it too.
        const auto opened =
            blocking([&path] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); });
        if (opened.result >= 0 || opened.error != EINTR) {
            return opened.result;
        }
        // A signal cut the wait short.
        check_interrupt();
    }
}

} // namespace

InputFile::InputFile(const std::string& path) : fd_(open_for_reading(path)), path_(path) {
    struct stat info {};
    // A directory opens for reading but holds no CSV text: refuse it here rather than let the
    // first read fail.
    if (fd_ >= 0 && (::fstat(fd_, &info) != 0 || S_ISDIR(info.st_mode))) {
        ::close(fd_);
        fd_ = -1;
    }
    if (fd_ < 0) {
        throw std::runtime_error("Cannot open file: " + path);
    }
    if (S_ISREG(info.st_mode) && info.st_size > 0) {
        size_ = static_cast<std::size_t>(info.st_size);
    }
}

InputFile::~InputFile() {
    ::close(fd_);
}

bool InputFile::read_more(ReadBuffer& buffer, std::size_t max_bytes) {
    if (!peeked_.empty()) {
        const std::size_t given = std::min(max_bytes, peeked_.size());
        const auto given_end = peeked_.begin() + static_cast<std::ptrdiff_t>(given);
        buffer.insert(buffer.end(), peeked_.begin(), given_end);
        peeked_.erase(peeked_.begin(), given_end);
        max_bytes -= given;
        if (peeked_end_ && peeked_.empty()) {
            return true;
        }
    }
    return max_bytes > 0 && csv::internal::read_more(fd_, path_, buffer, max_bytes);
}

std::string_view InputFile::peek(std::size_t count) {
    if (peeked_.size() < count && !peeked_end_) {
        peeked_end_ = csv::internal::read_more(fd_, path_, peeked_, count - peeked_.size());
    }
    return std::string_view(peeked_.data(), std::min(count, peeked_.size()));
}

bool InputFile::seekable() const {
    return ::lseek(fd_, 0, SEEK_CUR) != -1;
}

void InputFile::rewind() {
    seek(0);
}

void InputFile::seek(std::uint64_t offset) {
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) != static_cast<off_t>(offset)) {
        throw cannot_read_file(path_);
    }
    peeked_.clear();
    peeked_end_ = false;
}

std::optional<FileStamp> InputFile::stamp() const {
    struct stat info {};
    if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
        return std::nullopt;
    }
    constexpr std::int64_t nanoseconds = 1'000'000'000;
    return FileStamp{static_cast<std::uint64_t>(info.st_size),
                     static_cast<std::int64_t>(info.st_mtim.tv_sec) * nanoseconds
                         + info.st_mtim.tv_nsec};
}

bool read_more(int fd, const std::string& path, ReadBuffer& buffer, std::size_t max_bytes) {
    const std::size_t start = buffer.size();
    buffer.resize(start + max_bytes);
    std::size_t filled = 0;
    bool at_end = false;
    while (filled < max_bytes) {
        char* into = buffer.data() + start + filled;
        const std::size_t room = max_bytes - filled;
        const auto [got, error] = blocking([fd, into, room] { return ::read(fd, into, room); });
        if (got < 0) {
            if (error == EINTR) {
                // A signal cut the wait for input short: a pipe may hold the read up forever.
                check_interrupt();
                continue;
            }
            buffer.resize(start + filled);
            throw cannot_read_file(path);
        }
        if (got == 0) {
            at_end = true;
            break;
        }
        filled += static_cast<std::size_t>(got);
    }
    buffer.resize(start + filled);
    return at_end;
}

std::runtime_error cannot_read_file(const std::string& path, std::string_view why) {
    std::string message = "Cannot read file: " + path;
    if (!why.empty()) {
        message += " (" + std::string(why) + ")";
    }
    return std::runtime_error(message);
}

std::runtime_error file_changed(const std::string& path) {
    return std::runtime_error("File changed while reading: " + path);
}

} // namespace velto::csv::internal
