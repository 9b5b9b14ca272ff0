/*
 * Finds the Qt function table once, built in or loaded, and hands later callers the same
 * reference.
 */
#include "qt/qt_module.h"

namespace velmora {

const QtModule& QtSide() {
#ifdef VELMORA_BUILTIN_MODULES
    static const QtModule& module = reinterpret_cast<const QtModule&>(*velmora_qt_module_table());
#else
    static const QtModule& module = reinterpret_cast<const QtModule&>(modules::Load("velmora-qt"));
#endif
    return module;
}

}  // namespace velmora
