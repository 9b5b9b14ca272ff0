#include "modules/module_loader.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "platform/error.h"
#include "velmora/version.h"

namespace velmora::modules {
namespace fs = std::filesystem;

namespace {

std::string stampOfThisBuild() {
    return std::string("velmora ") + kVersion + " build " + VELMORA_BUILD_ID;
}

fs::path folderOfThisBinary() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&BuildStamp), &info) == 0 || !info.dli_fname) return {};
    std::error_code ec;
    const fs::path file = fs::canonical(info.dli_fname, ec);
    return ec ? fs::path() : file.parent_path();
}

fs::path folderOfProgram() {
    std::error_code ec;
    const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : exe.parent_path();
}

// True when `folder` is the build folder or inside it.
bool inBuildFolder(const fs::path& folder) {
    const fs::path build = fs::path(VELMORA_BINARY_DIR).lexically_normal();
    const fs::path relative = folder.lexically_normal().lexically_relative(build);
    return !folder.empty() && !relative.empty() && *relative.begin() != "..";
}

std::vector<fs::path> folders() {
    if (const char* dir = std::getenv("VELMORA_MODULE_DIR"); dir && *dir) return {fs::path(dir)};
    std::vector<fs::path> out;
    const fs::path own = folderOfThisBinary(), exe = folderOfProgram();
    if (!own.empty()) out.push_back(own);
    if (inBuildFolder(own) || inBuildFolder(exe)) {
        // A program of the build folder loads that build's modules, never
        // installed ones; an installed program never looks in a build folder.
        out.emplace_back(VELMORA_MODULE_BUILD_DIR);
        return out;
    }
    if (!exe.empty()) out.push_back((exe / VELMORA_MODULE_RELATIVE_DIR).lexically_normal());
    out.emplace_back(VELMORA_MODULE_INSTALL_DIR);
    return out;
}

const Header& open(const std::string& name) {
    const std::string file = "lib" + name + ".so";
    std::string tried;
    for (const fs::path& folder : folders()) {
        const fs::path path = folder / file;
        std::error_code ec;
        if (!fs::is_regular_file(path, ec)) {
            tried += (tried.empty() ? "" : ", ") + folder.string();
            continue;
        }
        // Never closed: the objects a module makes live until the process ends.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = dlerror();
            throw Error("Cannot load the module " + path.string() + ": " + (why ? why : "unknown error"));
        }
        using Entry = const Header* (*)();
        std::string symbol = name + "_module_table";
        std::replace(symbol.begin(), symbol.end(), '-', '_');
        const auto entry = reinterpret_cast<Entry>(dlsym(handle, symbol.c_str()));
        const Header* table = entry ? entry() : nullptr;
        if (!table || !table->stamp || std::strcmp(table->stamp, BuildStamp()) != 0) {
            throw Error("Cannot load the module " + path.string() + ": it is not from this build of Velmora (" +
                        BuildStamp() + ")");
        }
        return *table;
    }
    throw Error("Cannot find the module " + file + " (looked in " + tried + ")");
}

}  // namespace

const char* BuildStamp() {
    static const std::string stamp = stampOfThisBuild();
    return stamp.c_str();
}

const Header& Load(const std::string& name) {
    // Each module is loaded once; a failure is reported again on every call,
    // so one missing module does not hide behind the first message.
    static std::mutex mutex;
    static std::map<std::string, const Header*> loaded;
    const std::lock_guard lock(mutex);
    if (const auto it = loaded.find(name); it != loaded.end()) return *it->second;
    const Header& table = open(name);
    loaded.emplace(name, &table);
    return table;
}

}  // namespace velmora::modules
