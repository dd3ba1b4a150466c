#pragma once

// Ctrl-C during the long native calls (a read, a cleaning operation). The core asks its interrupt
// hook every few megabytes or million rows; the hook here only looks whether a SIGINT is waiting
// for Python's handler. Only once the call has unwound, and holds no reference into any Python
// object, does the handler run: a handler that touched the frame being read from could not
// then pull memory from under the call.

#include <csignal>

#include <pybind11/pybind11.h>

#include "core/interrupt.hpp"

namespace velto::python {

// The interrupt hook: true when a SIGINT has arrived for Python's handler, which it then takes
// (run_signal_handlers gives it back). Only ever called on the thread that made the call, which
// may have let go of the interpreter lock (a read on several threads): it takes the lock back
// for the look.
bool sigint_pending();

// After a call stopped for a SIGINT: the signal is raised again and Python's signal handlers
// run, as they would have between two bytecodes. Throws error_already_set when one raises
// (KeyboardInterrupt, with the default handler); returns when none does.
void run_signal_handlers();

// The blocking hook: makes the call without the interpreter lock, which the thread must hold, so
// that other Python threads run while this one waits (on the writer of a FIFO, say, which may be
// one of them).
void call_unlocked(void (*call)(void*), void* context);

// Runs `call` with sigint_pending as the interrupt hook and call_unlocked as the blocking one. A
// call that stops for a SIGINT raises what the handler raises; when the handler raises nothing,
// as a handler that only takes note may do, the call is made again from the start, as if the
// signal had come before it.
template <typename Call> auto interruptible(const Call& call) {
    const InterruptScope scope(&sigint_pending, &call_unlocked);
    while (true) {
        try {
            return call();
        } catch (const Interrupted&) {
            run_signal_handlers();
        }
    }
}

// `Interruptible<&operation>::call` runs the native function `operation` as interruptible does,
// with the same signature, so that a binding can take it in place of the function itself.
template <auto operation> struct Interruptible;

template <typename Result, typename... Args, Result (*operation)(Args...)>
struct Interruptible<operation> {
    static Result call(Args... args) {
        return interruptible([&]() -> Result { return operation(args...); });
    }
};

} // namespace velto::python
