#pragma once

// ColumnWorkers: the threads a read splits its records and converts its columns on when asked for
// more than one. The columns of a read are independent of one another, and so are the parts of
// the bytes read that start with a record, so both are shared out among the threads, and the
// result is the same whatever their number.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace velto::csv::internal {

// The threads a read may use for a `threads` setting, the calling one included: one per
// processor available to the process for 0, and never more than that for any other number.
std::size_t resolve_threads(std::uint32_t threads);

// Starts a thread running `work`. Throws std::system_error when the system cannot start one.
using ThreadStarter = std::thread (*)(std::function<void()> work);
std::thread start_thread(std::function<void()> work);

class ColumnWorkers {
public:
    // `threads` counts the calling thread: with 1 (or 0) no thread is started. A thread that
    // cannot start (std::system_error) leaves the pool to those that did, down to the calling
    // thread alone; any other exception while they start stops and joins them before it leaves.
    // `start_one` is the seam through which the tests make a start fail.
    explicit ColumnWorkers(std::size_t threads, ThreadStarter start_one = &start_thread);
    ColumnWorkers(const ColumnWorkers&) = delete;
    ColumnWorkers& operator=(const ColumnWorkers&) = delete;
    ~ColumnWorkers();

    // The threads, the calling one included.
    std::size_t size() const { return threads_.size() + 1; }
    // The time the calling thread has spent from a start to its finish: a read's parallel
    // sections, which the rest of its time over its whole time measures the serial fraction by.
    double parallel_seconds() const { return parallel_seconds_; }

    // A call of task(i, thread) makes task i on thread `thread`: 0 for the calling thread, 1 up
    // to size() - 1 for the workers.
    using Task = std::function<void(std::size_t, std::size_t)>;

    // Calls task once for each i below count, on the calling thread and the workers, and
    // returns once every call has returned. An exception a call throws is rethrown here (the
    // first one, should there be several), after the other calls are done.
    void run(std::size_t count, const Task& task) {
        start(count, task);
        finish();
    }
    // Calls task(thread, thread) once on each thread, the calling one included, and returns
    // once every call has returned; an exception is rethrown as by run. For work that must stay
    // on the thread that did an earlier share, whose data is in that thread's cache.
    void run_on_each(const Task& task) {
        start(size(), task, true);
        finish();
    }
    // run in two halves, so that the calling thread can do other work in between: start sets
    // the workers on the calls (or, without workers, makes them all itself) and finish takes
    // the calling thread's share. `task` must live until finish returns. On a failure in
    // between, wait lets the workers end the calls they are on before the caller unwinds.
    void start(std::size_t count, const Task& task) { start(count, task, false); }
    void finish();
    void wait();

private:
    // With `on_each`, task i is made on thread i.
    void start(std::size_t count, const Task& task, bool on_each);
    // Lets every call under way end, then ends and joins the threads.
    void stop();
    void work(std::size_t thread);
    // Makes tasks on `thread` until none is left.
    void drain(std::size_t thread);
    // Keeps the exception being handled for finish to rethrow, unless one is kept already.
    void keep_error();

    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    // The round being run; set under the mutex before round_ moves on.
    const Task* task_ = nullptr;
    std::size_t count_ = 0;
    std::atomic<std::size_t> next_{0};
    bool on_each_ = false;
    std::chrono::steady_clock::time_point started_;
    double parallel_seconds_ = 0;
    std::size_t busy_ = 0;
    std::uint64_t round_ = 0;
    bool stopping_ = false;
    std::exception_ptr error_;
};

} // namespace velto::csv::internal
