// The helpers every file of the binding shares (binding.h).

#include <pybind11/pybind11.h>

#include "binding.h"

namespace velmora::python {

std::string FsPath(py::handle path) {
    // Held for the life of the process (no release at interpreter exit).
    static const py::handle fsencode = py::module_::import("os").attr("fsencode").cast<py::object>().release();
    return fsencode(path).cast<std::string>();
}

void RaiseWith(PyObject* type, const std::string& message) {
    PyErr_SetString(type, message.c_str());
    throw py::error_already_set();
}

MethodWorkspace& ThreadWorkspace() {
    thread_local MethodWorkspace workspace;
    return workspace;
}

MethodSelection ParseMethod(const std::string& method) {
    const std::optional<MethodSelection> selection = ParseMethodSelection(method);
    if (!selection) throw py::value_error("method must be " + MethodChoices("\""));
    return *selection;
}

py::object RecordObject(const evaluation::Record& record) {
    static const py::handle loads = py::module_::import("json").attr("loads").cast<py::object>().release();
    return loads(evaluation::FormatJson(record));
}

}  // namespace velmora::python

