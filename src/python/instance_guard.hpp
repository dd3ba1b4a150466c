#pragma once

// Keeps Python from making a bound object whose native object was never constructed, and from
// running a method on None.

#include <pybind11/pybind11.h>

namespace velto::python {

// `Cls.__new__(Cls)` makes an instance without running __init__, and the binding library would
// then hand the methods uninitialised memory. After this call that spelling raises TypeError;
// calling the class, and subclasses, keep working.
void refuse_bare_new(const pybind11::handle& cls);

// Pickling below protocol 2 goes through copyreg, which calls the binding library's base class
// on the object, and that ends the process. After this call every protocol refuses the class
// with the TypeError that protocol 2 gives.
void refuse_pickling(pybind11::handle cls);

// A method attribute: refuses None as self with TypeError. A method without argument
// annotations would otherwise take None as a null self pointer, and one bound straight from a
// member function pointer then runs on no object at all.
struct self_not_none {};

} // namespace velto::python

namespace pybind11::detail {

template <>
struct process_attribute<velto::python::self_not_none>
    : process_attribute_default<velto::python::self_not_none> {
    static void init(const velto::python::self_not_none&, function_record* record) {
        append_self_arg_if_needed(record);
    }
};

} // namespace pybind11::detail
