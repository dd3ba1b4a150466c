#pragma once

// SourceThread: a stage of a read's input run on a thread of its own, a few chunks ahead of the
// reader, so that decompressing a file overlaps splitting and converting what came before.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "csv/internal/byte_source.hpp"
#include "csv/internal/column_workers.hpp"

namespace velto::csv::internal {

class SourceThread final : public ByteSource {
public:
    // Reads `source` on a thread started with `start_one`; where it cannot start
    // (std::system_error), read_more reads `source` on the calling thread, as without this stage.
    explicit SourceThread(ByteSource& source, ThreadStarter start_one = &start_thread);
    ~SourceThread() override;

    // Whether the thread runs, and so counts among a read's threads.
    bool runs() const { return thread_.joinable(); }

    // Gives the bytes the thread has read, waiting for them; the source's error is thrown once
    // the bytes before it have been given.
    bool read_more(ReadBuffer& buffer, std::size_t max_bytes) override;
    bool seekable() const override { return source_.seekable(); }
    // Stops the thread, rewinds the source and starts the thread again.
    void rewind() override;
    std::size_t size() const override { return size_; }
    std::size_t estimated_size() const override;

private:
    void start();
    void stop();
    void produce();

    ByteSource& source_;
    ThreadStarter start_one_;
    std::size_t size_;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    // Read and not yet given, the first from `taken_` on; and emptied chunks, for their storage.
    std::deque<ReadBuffer> chunks_;
    std::deque<ReadBuffer> spare_;
    std::size_t taken_ = 0;
    bool source_end_ = false; // the source has given its last bytes into chunks_
    bool stopping_ = false;
    std::exception_ptr error_; // the source's, after the bytes in chunks_
    std::size_t estimated_size_ = 0;
};

} // namespace velto::csv::internal
