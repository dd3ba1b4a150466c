#pragma once

// Messages that quote bytes from outside, a path or a name read from a file, reach Python with
// those bytes decoded as os.fsdecode decodes them (UTF-8, any other byte as a surrogate escape),
// so that an exception keeps its class whatever the bytes: a missing file named caf\xe9.csv
// raises RuntimeError, not the UnicodeDecodeError of a strict decoding.

#include <pybind11/pybind11.h>

namespace velto::python {

// Sets the Python exception `type` with `message`, decoded as os.fsdecode decodes it.
void set_error(PyObject* type, const char* message);

// The module's own step of exception translation, tried before the binding library's: an
// exception whose message is not UTF-8 gets the class the library would give it and the message
// decoded as set_error decodes it. Others go on to the library's translation as they are.
void translate_undecodable_message(std::exception_ptr thrown);

} // namespace velto::python
