#pragma once

// Keeps Python from making a bound object whose native object was never constructed.

#include <pybind11/pybind11.h>

namespace velto::python {

// `Cls.__new__(Cls)` makes an instance without running __init__, and the binding library would
// then hand the methods uninitialised memory. After this call that spelling raises TypeError;
// calling the class, and subclasses, keep working.
void refuse_bare_new(const pybind11::handle& cls);

} // namespace velto::python
