#include "core/interrupt.hpp"

namespace velto {

namespace {

// Per thread: the threads an operation starts for itself begin without a hook, so a hook that
// may only run on its own thread (one that needs the interpreter, say) is never called there.
thread_local InterruptHook current_hook = nullptr;
thread_local BlockingHook current_blocking = nullptr;

} // namespace

InterruptScope::InterruptScope(InterruptHook hook, BlockingHook blocking)
    : previous_(current_hook), previous_blocking_(current_blocking) {
    current_hook = hook;
    current_blocking = blocking;
}

InterruptScope::~InterruptScope() {
    current_hook = previous_;
    current_blocking = previous_blocking_;
}

void call_blocking(void (*call)(void*), void* context) {
    if (current_blocking != nullptr) {
        current_blocking(call, context);
    } else {
        call(context);
    }
}

void check_interrupt() {
    if (current_hook != nullptr && current_hook()) {
        throw Interrupted();
    }
}

} // namespace velto
