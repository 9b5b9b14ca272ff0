// A module of another build: its table carries a stamp no build makes.
#include "modules/module_loader.h"

namespace {
const velmora::modules::Header kTable{"velmora 0.0.0 build of another folder"};
}

extern "C" __attribute__((visibility("default"))) const velmora::modules::Header* velmora_foreign_module_table() {
    return &kTable;
}
