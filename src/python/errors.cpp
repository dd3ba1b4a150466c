/*
 * Keeps an exception's class when its message holds bytes that are not UTF-8.
 * translate_undecodable_message rethrows what it does not handle, which passes it to the next
 * translator; for the rest, python_class picks the Python class and set_error sets it with the
 * decoded message.
 */
#include "python/errors.hpp"

#include <exception>
#include <new>
#include <stdexcept>

#include "core/utf8.hpp"

namespace py = pybind11;

namespace velto::python {

namespace {

template <typename Thrown> bool is_a(const std::exception& error) {
    return dynamic_cast<const Thrown*>(&error) != nullptr;
}

// The class the binding library's own translation gives `error`; nullptr for one of its
// exceptions of a class this module never throws with outside bytes.
PyObject* python_class(const std::exception& error) {
    if (is_a<py::type_error>(error)) {
        return PyExc_TypeError;
    }
    if (is_a<py::value_error>(error)) {
        return PyExc_ValueError;
    }
    if (is_a<py::index_error>(error)) {
        return PyExc_IndexError;
    }
    // Tested after the three classes above, which derive from it and would otherwise end here.
    if (is_a<py::builtin_exception>(error)) {
        return nullptr;
    }
    if (is_a<std::bad_alloc>(error)) {
        return PyExc_MemoryError;
    }
    // These must come before the fallback: range_error, for one, derives from runtime_error.
    if (is_a<std::invalid_argument>(error) || is_a<std::domain_error>(error)
        || is_a<std::length_error>(error) || is_a<std::range_error>(error)) {
        return PyExc_ValueError;
    }
    if (is_a<std::out_of_range>(error)) {
        return PyExc_IndexError;
    }
    if (is_a<std::overflow_error>(error)) {
        return PyExc_OverflowError;
    }
    return PyExc_RuntimeError;
}

} // namespace

void set_error(PyObject* type, const char* message) {
    PyObject* text = PyUnicode_DecodeFSDefault(message);
    if (text == nullptr) {
        // Out of memory: that error stands.
        return;
    }
    // PyErr_SetObject takes its own reference, so the one held here is released next.
    PyErr_SetObject(type, text);
    Py_DECREF(text);
}

void translate_undecodable_message(std::exception_ptr thrown) {
    try {
        std::rethrow_exception(thrown);
    } catch (const py::error_already_set&) {
        throw;
    } catch (const std::exception& error) {
        PyObject* type = python_class(error);
        // A bare throw keeps the original exception object for the next translator.
        if (type == nullptr || detail::is_valid_utf8(error.what())) {
            throw;
        }
        set_error(type, error.what());
    }
}

} // namespace velto::python
