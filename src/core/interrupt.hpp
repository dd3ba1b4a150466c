#pragma once

// A way for whoever starts a long operation to stop it from outside (Ctrl-C at a Python prompt)
// while the library itself knows nothing of what asks: a hook, installed for the calling thread,
// that the operation consults every few megabytes of input or million or so rows, and when a
// signal cuts a system call short. A second hook wraps the system calls that may block.

#include <cerrno>
#include <cstddef>
#include <stdexcept>

namespace velto {

// Thrown by check_interrupt when the hook asks the running operation to stop. The operation
// unwinds as for any exception, freeing what it built, and leaves its input as it was.
class Interrupted : public std::runtime_error {
public:
    Interrupted() : std::runtime_error("Operation interrupted") {}
};

// Says whether the operation running on this thread should stop. It is only ever called on the
// thread that installed it, between two steps of work, never on a thread an operation starts.
using InterruptHook = bool (*)();

// Runs `call(context)`, a system call that may wait long on the world outside (opening a FIFO
// that no writer has opened, reading a pipe), letting the caller's other threads run meanwhile:
// the Python layer lets go of the interpreter lock for it. `call` throws nothing.
using BlockingHook = void (*)(void (*call)(void*), void* context);

// Installs `hook` (and `blocking`) for the operations run on this thread while the scope lives;
// the hooks before them come back at the end, so scopes nest. Without a scope nothing is ever
// interrupted, and a blocking call is made as it is.
class InterruptScope {
public:
    explicit InterruptScope(InterruptHook hook, BlockingHook blocking = nullptr);
    InterruptScope(const InterruptScope&) = delete;
    InterruptScope& operator=(const InterruptScope&) = delete;
    ~InterruptScope();

private:
    InterruptHook previous_;
    BlockingHook previous_blocking_;
};

// Makes `call(context)` through this thread's blocking hook, or straight without one.
void call_blocking(void (*call)(void*), void* context);

// `call()`, a system call that may block and that throws nothing, made through the blocking
// hook; returns its result, and the errno it left.
template <typename Call> auto blocking(Call call) {
    struct Outcome {
        decltype(call()) result;
        int error;
    };
    struct Context {
        Call& call;
        Outcome outcome;
    } context{call, {}};
    call_blocking(
        [](void* opaque) {
            auto& made = *static_cast<Context*>(opaque);
            made.outcome.result = made.call();
            made.outcome.error = errno;
        },
        &context);
    return context.outcome;
}

// Throws Interrupted when this thread's hook says to stop; does nothing without a hook.
void check_interrupt();

// The rows (or cells) a loop over a column handles between two calls of check_interrupt.
inline constexpr std::size_t interrupt_check_rows = std::size_t{1} << 20;

// check_interrupt at row 0 and every interrupt_check_rows rows after it: a test and a rarely
// taken branch per row.
inline void check_interrupt_at(std::size_t row) {
    if ((row & (interrupt_check_rows - 1)) == 0) {
        check_interrupt();
    }
}

// Counts the bytes a read goes through and calls check_interrupt each time another `every`
// of them have gone by.
class InterruptCountdown {
public:
    explicit InterruptCountdown(std::size_t every) : every_(every), left_(every) {}
    void count(std::size_t bytes) {
        if (bytes < left_) {
            left_ -= bytes;
            return;
        }
        left_ = every_;
        check_interrupt();
    }

private:
    std::size_t every_;
    std::size_t left_;
};

} // namespace velto
