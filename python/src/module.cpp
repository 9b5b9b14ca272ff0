// velmora._velmora: the methods, the picture loader, the frames of videos and
// the batch tool's per-file work and evaluation for Python. The pure-Python
// package velmora (python/velmora) wraps it with the public names,
// docstrings and type stubs; velmora.dask spreads the per-file work over a
// Dask cluster.

#include <pybind11/pybind11.h>

#include "binding.h"
#include "picture_files/picture_file.h"
#include "velmora/version.h"

PYBIND11_MODULE(_velmora, m) {
    using namespace velmora::python;
    m.doc() = "Velmora's core for Python: the methods, the picture loader and videos (see the velmora package).";
    m.attr("__version__") = velmora::kVersion;
    BindArrays(m);
    BindRecords(m);
    BindFiles(m);
    BindVideo(m);
}
