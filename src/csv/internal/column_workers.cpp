#include "csv/internal/column_workers.hpp"

#include <algorithm>
#include <utility>

#include <sched.h>

namespace velto::csv::internal {

std::size_t resolve_threads(std::uint32_t threads) {
    // The processors this process may run on, which a container or taskset may have limited.
    std::size_t available = std::thread::hardware_concurrency();
    cpu_set_t allowed;
    if (::sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        available = static_cast<std::size_t>(CPU_COUNT(&allowed));
    }
    available = std::max<std::size_t>(available, 1);
    return threads == 0 ? available : std::min<std::size_t>(threads, available);
}

std::thread start_thread(std::function<void()> work) {
    return std::thread(std::move(work));
}

ColumnWorkers::ColumnWorkers(std::size_t threads, ThreadStarter start_one) {
    try {
        threads_.reserve(threads > 0 ? threads - 1 : 0);
        for (std::size_t i = 1; i < threads; ++i) {
            threads_.push_back(start_one([this, i] { work(i); }));
        }
    } catch (const std::system_error&) {
        // No more threads (a limit on processes, or on memory for their stacks): the read goes
        // on with those that started.
    } catch (const std::exception&) {
        stop();
        throw;
    }
}

ColumnWorkers::~ColumnWorkers() {
    stop();
}

void ColumnWorkers::stop() {
    {
        std::unique_lock lock(mutex_);
        // Calls not yet begun are dropped; those under way end first.
        next_.store(count_);
        done_.wait(lock, [this] { return busy_ == 0; });
        stopping_ = true;
    }
    wake_.notify_all();
    for (auto& thread : threads_) {
        thread.join();
    }
}

void ColumnWorkers::start(std::size_t count, const Task& task, bool on_each) {
    started_ = std::chrono::steady_clock::now();
    if (threads_.empty()) {
        for (std::size_t i = 0; i < count; ++i) {
            task(i, 0);
        }
        return;
    }
    {
        const std::lock_guard lock(mutex_);
        task_ = &task;
        count_ = count;
        on_each_ = on_each;
        next_.store(0);
        busy_ = threads_.size();
        error_ = nullptr;
        ++round_;
    }
    wake_.notify_all();
}

void ColumnWorkers::finish() {
    if (!threads_.empty()) {
        drain(0);
        wait();
    }
    parallel_seconds_ +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    // Only the workers keep an error; without them, start's calls throw their own.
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
    // A failure (allocation, or reading the file ahead) is carried to the calling thread.
    const auto make = [&](std::size_t i) {
        try {
            (*task_)(i, thread);
        } catch (const std::exception&) {
            keep_error();
        }
    };
    if (on_each_) {
        make(thread);
        return;
    }
    for (std::size_t i = next_.fetch_add(1); i < count_; i = next_.fetch_add(1)) {
        make(i);
    }
}

void ColumnWorkers::keep_error() {
    const std::lock_guard lock(mutex_);
    if (!error_) {
        error_ = std::current_exception();
    }
}

} // namespace velto::csv::internal
