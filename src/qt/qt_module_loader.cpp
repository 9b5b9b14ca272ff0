#include "qt/qt_module.h"

namespace velmora {

const QtModule& QtSide() {
    static const QtModule& module = reinterpret_cast<const QtModule&>(modules::Load("velmora-qt"));
    return module;
}

}  // namespace velmora
