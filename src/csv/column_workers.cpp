/*
 * Runs a task over item indexes on a fixed set of threads, one round at a time. start publishes a
 * round under the mutex and wakes the threads; finish makes the calling thread take items too,
 * waits for the others, then rethrows the error kept.
 */
#include "csv/column_workers.hpp"

#include <sched.h>

namespace velto::detail {

std::size_t resolve_threads(std::uint32_t threads) {
    if (threads != 0) {
        return threads;
    }
    // The processors this process may run on, which a container or taskset may have limited.
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        return static_cast<std::size_t>(CPU_COUNT(&allowed));
    }
    const unsigned count = std::thread::hardware_concurrency();
    return count == 0 ? 1 : count;
}

ColumnWorkers::ColumnWorkers(std::size_t threads) {
    // The calling thread is number 0, so 4 threads spawn 3, numbered 1 to 3; 0 or 1 spawns none.
    for (std::size_t i = 1; i < threads; ++i) {
        threads_.emplace_back([this, i] { work(i); });
    }
}

ColumnWorkers::~ColumnWorkers() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) {
        thread.join();
    }
}

void ColumnWorkers::start(std::size_t count, const Task& task) {
    if (threads_.empty()) {
        for (std::size_t i = 0; i < count; ++i) {
            task(i, 0);
        }
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        // Only the address is kept, so the task must outlive the round, until wait or finish
        // returns.
        task_ = &task;
        count_ = count;
        next_.store(0);
        busy_ = threads_.size();
        error_ = nullptr;
        ++round_;
    }
    wake_.notify_all();
}

void ColumnWorkers::finish() {
    if (threads_.empty()) {
        return;
    }
    drain(0);
    wait();
    if (error_) {
        std::rethrow_exception(error_);
    }
}

void ColumnWorkers::wait() {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [this] { return busy_ == 0; });
}

void ColumnWorkers::work(std::size_t thread) {
    std::uint64_t seen = 0;
    while (true) {
        {
            std::unique_lock lock(mutex_);
            // The round number, not the notification, tells of new work: a thread not yet waiting
            // when start notifies still finds the round.
            wake_.wait(lock, [&] { return stopping_ || round_ != seen; });
            if (stopping_) {
                return;
            }
            seen = round_;
        }
        drain(thread);
        const std::lock_guard lock(mutex_);
        if (--busy_ == 0) {
            done_.notify_one();
        }
    }
}

void ColumnWorkers::drain(std::size_t thread) {
    // Each index goes to one thread; with 3 items, a thread that draws 3 or more stops.
    for (std::size_t i = next_.fetch_add(1); i < count_; i = next_.fetch_add(1)) {
        // A failure (allocation, or reading the file ahead) is carried to the calling thread.
        try {
            (*task_)(i, thread);
        } catch (const std::exception&) {
            keep_error();
        }
    }
}

void ColumnWorkers::keep_error() {
    const std::lock_guard lock(mutex_);
    // Later failures in the round are dropped.
    if (!error_) {
        error_ = std::current_exception();
    }
}

} // namespace velto::detail
