#pragma once

// Frame.from_dict: one column per dict entry, typed by a DType hint or by the first element
// that is not None, every element converted to that one type.

#include <pybind11/pybind11.h>

#include "core/frame.hpp"

namespace velto::python {

// Failures propagate as the binding library's cast errors or the interpreter's own exceptions;
// a failure in any entry discards the whole frame.
Frame frame_from_dict(const pybind11::dict& cols_dict, const pybind11::dict& dtype_hints);

} // namespace velto::python
