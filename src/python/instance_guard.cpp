#include "python/instance_guard.hpp"

#include <string>

namespace py = pybind11;

namespace velto::python {

void refuse_bare_new(const py::handle& cls) {
    auto* type = reinterpret_cast<PyTypeObject*>(cls.ptr());
    const newfunc allocate = type->tp_new;
    const py::cpp_function guarded_new([type, allocate](const py::handle& subtype,
                                                        const py::args& args,
                                                        const py::kwargs& kwargs) {
        if (subtype.ptr() == reinterpret_cast<PyObject*>(type)) {
            throw py::type_error(std::string("cannot create '") + type->tp_name
                                 + "' instances without calling the class");
        }
        // A Python subclass reaches its instances through here: allocate as before.
        PyObject* instance =
            allocate(reinterpret_cast<PyTypeObject*>(subtype.ptr()), args.ptr(), kwargs.ptr());
        if (instance == nullptr) {
            throw py::error_already_set();
        }
        return py::reinterpret_steal<py::object>(instance);
    });
    // Written into the class dict directly rather than by attribute assignment, which would
    // also reroute the allocation slot that calling the class goes through.
    const py::staticmethod method(guarded_new);
    if (PyDict_SetItemString(type->tp_dict, "__new__", method.ptr()) != 0) {
        throw py::error_already_set();
    }
    PyType_Modified(type);
}

void refuse_pickling(py::handle cls) {
    const std::string name = reinterpret_cast<PyTypeObject*>(cls.ptr())->tp_name;
    const py::cpp_function reduce(
        [name](const py::handle&) -> py::object {
            throw py::type_error("cannot pickle '" + name + "' object");
        },
        py::name("__reduce__"),
        py::is_method(cls));
    py::setattr(cls, "__reduce__", reduce);
}

} // namespace velto::python
