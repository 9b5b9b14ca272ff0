// velmora._velmora: the methods, the picture loader, the frames of videos and
// the batch tool's per-file work and evaluation for Python. The pure-Python
// package velmora (python/velmora) wraps it with the public names,
// docstrings and type stubs; velmora.dask spreads the per-file work over a
// Dask cluster.

#include <pybind11/pybind11.h>

#include "binding.h"
#include "picture_files/picture_file.h"

#ifndef VELMORA_VERSION
#define VELMORA_VERSION "unknown"
#endif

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

PYBIND11_MODULE(_velmora, m) {
    using namespace velmora::python;
    m.doc() = "Velmora's core for Python: the methods, the picture loader and videos (see the velmora package).";
    m.attr("__version__") = VELMORA_VERSION;
    // Qt's readers are made on the importing thread, which lives as long as
    // the interpreter (worker threads of Python or Dask may end before it).
    velmora::PreparePictureReaders();

    BindArrays(m);
    BindRecords(m);
    BindFiles(m);
    BindVideo(m);
}
