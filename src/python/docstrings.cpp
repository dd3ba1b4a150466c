/*
 * Finds the text for a name by scanning the stub_docstrings table in order, and throws when no
 * entry matches.
 */
#include "python/docstrings.hpp"

#include <stdexcept>
#include <string>

#include "stub_docstrings.hpp"

namespace velto::python {

const char* doc(std::string_view name) {
    for (const auto& entry : stub_docstrings) {
        if (entry.name == name) {
            return entry.text;
        }
    }
    throw std::logic_error("No docstring in the stub for " + std::string(name));
}

} // namespace velto::python
