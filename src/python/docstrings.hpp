#pragma once

// The docstrings of the module's classes, methods and functions. They are written once, in the
// stub (_velto_cpp.pyi), for the readers of both; the build turns them into a table
// (tools/stub_docs.py), which this looks them up in.

#include <stdexcept>
#include <string>
#include <string_view>

#include "stub_docstrings.hpp"

namespace velto::python {

// The docstring the stub gives `name` ("Frame", "CsvReader.read", "drop_nulls"; "" for the
// module). Throws std::logic_error "No docstring in the stub for " + name when it gives none,
// which fails the import: every binding that asks for one is documented. Usable in constant
// expressions too, where a missing docstring fails the build.
constexpr const char* doc(std::string_view name) {
    for (const auto& entry : stub_docstrings) {
        if (entry.name == name) {
            return entry.text;
        }
    }
    throw std::logic_error("No docstring in the stub for " + std::string(name));
}

} // namespace velto::python
