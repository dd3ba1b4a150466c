#pragma once

// File paths as the reading functions take them: str encoded as os.fsencode encodes it, bytes
// (and bytearray) as they are, and any os.PathLike (pathlib.Path) through os.fspath.

#include <string>
#include <utility>

#include <pybind11/pybind11.h>

namespace velto::python {

struct PathArg {
    std::string path;
};

} // namespace velto::python

namespace pybind11::detail {

template <> struct type_caster<velto::python::PathArg> {
    PYBIND11_TYPE_CASTER(velto::python::PathArg,
                         const_name("str | bytes | os.PathLike[str] | os.PathLike[bytes]"));

    // An object that is no path fails the conversion, so the call fails with the binding
    // library's TypeError, as a call with any other wrong argument does. What __fspath__
    // raises propagates, as from os.fspath.
    bool load(handle src, bool convert) {
        object path;
        if (PyUnicode_Check(src.ptr()) != 0 || PyBytes_Check(src.ptr()) != 0) {
            path = reinterpret_borrow<object>(src);
        } else if (hasattr(type::handle_of(src), "__fspath__")) {
            path = reinterpret_steal<object>(PyOS_FSPath(src.ptr()));
            if (!path) {
                throw error_already_set();
            }
        }
        // A str is encoded as os.fsencode does, so that a path holding bytes that are not UTF-8
        // (decoded with surrogateescape, as os.listdir gives them) names the same file again.
        if (path && PyUnicode_Check(path.ptr()) != 0) {
            path = reinterpret_steal<object>(PyUnicode_EncodeFSDefault(path.ptr()));
            if (!path) {
                throw error_already_set();
            }
        }
        // bytes, and a bytearray as the library's string conversion takes it.
        make_caster<std::string> text;
        if (!text.load(path ? path : src, convert)) {
            return false;
        }
        value.path = cast_op<std::string&&>(std::move(text));
        return true;
    }
};

} // namespace pybind11::detail
