#pragma once
// The parts of Velmora that bring large libraries with them are modules that
// a process loads the first time it needs one: the video layer (FFmpeg) and
// the Qt side of pictures (the rarer picture kinds, painted markers, plots).
// A run over BMP or JPEG pictures never maps either, so it starts as fast as
// a small program. Modules are shared objects, lib<name>.so, found in
//   1. $VELMORA_MODULE_DIR, when it is set (and then only there);
//   2. the folder of the binary that holds this loader (a Python extension
//      carries its modules beside it);
//   3. for a program (or that binary) inside the build folder, the build's
//      modules folder, and nothing else; for any other,
//      <program's folder>/<relative folder> (an installed tree, wherever it
//      was unpacked), then the folder the build installs them to.
// A module must come from the same build folder as the program: its entry
// point hands back a table whose first field is that build's stamp, checked
// here, so a module of another build or version is refused, never called.

#include <string>

namespace velmora::modules {

// The first field of every module's table.
struct Header {
    const char* stamp;
};

// The stamp of this build.
const char* BuildStamp();

// Loads the module `name` (lib<name>.so) once per process and returns the
// table its entry point hands back, its stamp checked. The entry point is
// named after the module, '-' written '_': velmora_<...>_module_table
// (velmora_video_module_table for velmora-video), defined extern "C" with
// default visibility. The sanitizer and fuzz builds link the modules'
// contents into their programs instead (VELMORA_BUILTIN_MODULES), and the
// callers take the tables from there.
// Thread-safe. Throws Error naming the module, the folders looked in and what
// the system's loader said, when it cannot be found, loaded or matched.
const Header& Load(const std::string& name);

}  // namespace velmora::modules

// The entry points of the modules.
extern "C" const velmora::modules::Header* velmora_video_module_table();
extern "C" const velmora::modules::Header* velmora_qt_module_table();
