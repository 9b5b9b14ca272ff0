#pragma once
// Pictures read through Qt's image readers, for the loader's kinds that our
// own readers leave to Qt (qt_module.h says how a read is asked for).

#include <cstdint>
#include <span>

#include "platform/picture.h"
#include "qt/qt_module.h"

namespace velmora {

// Qt's allocation limit, set once for the whole process, and the format
// plugins made on a thread of their own that lives as long as the process:
// plugins are objects of the thread that makes them, and plugins made on a
// thread that ends before the process does corrupt the heap when the process
// exits. Thread-safe; later calls do nothing.
void PrepareQtReaders();

// Throws Error (`how.invalid`, or the size limit's message).
Picture ReadPictureWithQt(std::span<const std::uint8_t> bytes, const QtPictureRead& how);

}  // namespace velmora
