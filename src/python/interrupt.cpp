#include "python/interrupt.hpp"

namespace py = pybind11;

namespace velto::python {

bool sigint_pending() {
    // Takes the lock back when the thread has let go of it; when it holds it, only counts.
    const PyGILState_STATE state = PyGILState_Ensure();
    // True only on the main thread, where Python runs its handlers; it leaves the handler
    // unrun, and takes the signal, which run_signal_handlers gives back.
    const bool pending = PyOS_InterruptOccurred() != 0;
    PyGILState_Release(state);
    return pending;
}

void call_unlocked(void (*call)(void*), void* context) {
    PyThreadState* state = PyEval_SaveThread();
    call(context);
    PyEval_RestoreThread(state);
}

void run_signal_handlers() {
    // Ignored when Python has no handler for SIGINT (SIG_IGN, SIG_DFL): then nothing runs.
    PyErr_SetInterruptEx(SIGINT);
    if (PyErr_CheckSignals() != 0) {
        throw py::error_already_set();
    }
}

} // namespace velto::python
