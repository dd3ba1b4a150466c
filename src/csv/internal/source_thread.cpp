/*
 * Reads a ByteSource on a thread of its own, so that the next bytes are often in memory before
 * they are asked for. produce fills chunks and queues them; read_more copies them out in order and
 * hands each emptied buffer back for reuse. The queue, the end flag and the error are shared under
 * mutex_, and changed_ wakes either side. While the thread runs, it alone touches the source;
 * without one, calls go straight to the source.
 */
#include "csv/internal/source_thread.hpp"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

namespace velto::csv::internal {

namespace {

// The thread reads this much at a time, and holds at most so many chunks not yet given: enough
// to keep the reader fed across a window, little beside the window itself.
constexpr std::size_t chunk_bytes = std::size_t{1} << 20;
constexpr std::size_t chunks_ahead = 4;

} // namespace

SourceThread::SourceThread(ByteSource& source, ThreadStarter start_one)
    : source_(source), start_one_(start_one), size_(source.size()) {
    start();
}

SourceThread::~SourceThread() {
    stop();
}

void SourceThread::start() {
    try {
        thread_ = start_one_([this] { produce(); });
    } catch (const std::system_error&) {
        // No thread: read_more reads the source itself.
    }
}

void SourceThread::stop() {
    if (!thread_.joinable()) {
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void SourceThread::produce() {
    while (true) {
        ReadBuffer chunk;
        {
            std::unique_lock lock(mutex_);
            // Waiting before the read, not after it, keeps the queue at chunks_ahead or fewer; a
            // chunk given in part still counts.
            changed_.wait(lock, [this] { return stopping_ || chunks_.size() < chunks_ahead; });
            if (stopping_) {
                return;
            }
            if (!spare_.empty()) {
                chunk = std::move(spare_.front());
                spare_.pop_front();
            }
        }
        chunk.clear();
        bool end = false;
        std::exception_ptr error;
        try {
            grow_lazily(chunk, chunk_bytes);
            end = source_.read_more(chunk, chunk_bytes);
        } catch (const std::exception&) {
            error = std::current_exception();
        }
        const std::size_t estimate = source_.estimated_size();
        {
            const std::lock_guard lock(mutex_);
            if (!chunk.empty()) {
                chunks_.push_back(std::move(chunk));
            }
            // Set under the same lock as the last chunk, so that an empty queue with this flag
            // means nothing more will come.
            source_end_ = end || error;
            error_ = error;
            estimated_size_ = estimate;
        }
        changed_.notify_all();
        if (end || error) {
            return;
        }
    }
}

bool SourceThread::read_more(ReadBuffer& buffer, std::size_t max_bytes) {
    if (!runs()) {
        return source_.read_more(buffer, max_bytes);
    }
    std::size_t filled = 0;
    std::unique_lock lock(mutex_);
    while (filled < max_bytes) {
        changed_.wait(lock, [this] { return !chunks_.empty() || source_end_; });
        if (chunks_.empty()) {
            break;
        }
        const ReadBuffer& front = chunks_.front();
        // Asked for 1.5 MiB with two full 1 MiB chunks queued, this gives the first whole and half
        // the second, leaving taken_ at 512 KiB.
        const std::size_t given = std::min(max_bytes - filled, front.size() - taken_);
        const std::size_t at = buffer.size();
        buffer.resize(at + given);
        std::memcpy(buffer.data() + at, front.data() + taken_, given);
        taken_ += given;
        filled += given;
        if (taken_ == front.size()) {
            spare_.push_back(std::move(chunks_.front()));
            chunks_.pop_front();
            taken_ = 0;
            changed_.notify_all();
        }
    }
    // A failed read surfaces only after the bytes read before it have been given.
    if (chunks_.empty() && error_) {
        std::rethrow_exception(error_);
    }
    // If the last bytes go out before the thread has met the end, this is false, and a later call
    // adds nothing and returns true.
    return chunks_.empty() && source_end_;
}

void SourceThread::rewind() {
    // The thread must be joined before the source and the shared state are reset without the lock.
    stop();
    source_.rewind();
    chunks_.clear();
    taken_ = 0;
    source_end_ = false;
    stopping_ = false;
    error_ = nullptr;
    start();
}

std::size_t SourceThread::estimated_size() const {
    if (!runs()) {
        return source_.estimated_size();
    }
    const std::lock_guard lock(mutex_);
    return estimated_size_;
}

} // namespace velto::csv::internal
