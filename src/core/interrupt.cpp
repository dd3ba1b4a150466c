#include "core/interrupt.hpp"

namespace velto {

namespace {

// Per thread: the threads an operation starts for itself begin without a hook, so a hook that
// may only run on its own thread (one that needs the interpreter, say) is never called there.
thread_local InterruptHook current_hook = nullptr;

} // namespace

InterruptScope::InterruptScope(InterruptHook hook) : previous_(current_hook) {
    current_hook = hook;
}

InterruptScope::~InterruptScope() {
    current_hook = previous_;
}

void check_interrupt() {
    if (current_hook != nullptr && current_hook()) {
        throw Interrupted();
    }
}

} // namespace velto
