/*
 * Reads the kernel's own estimate line by line and falls back on a count of free pages, giving
 * bytes or nothing.
 */
#include "shell/memory.h"

#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

std::optional<std::uint64_t> AvailablePhysicalMemory() {
    std::ifstream meminfo("/proc/meminfo");
    std::string line;
    while (std::getline(meminfo, line)) {
        std::istringstream fields(line);
        std::string name;
        std::uint64_t kib = 0;
        // The value is in kibibytes: 2048 gives 2097152 bytes. A line with no number after its
        // name fails to parse and is passed over.
        if (fields >> name >> kib && name == "MemAvailable:") return kib * 1024;
    }
#if defined(_SC_AVPHYS_PAGES) && defined(_SC_PAGESIZE)
    const long pages = sysconf(_SC_AVPHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages > 0 && pageSize > 0) return std::uint64_t(pages) * std::uint64_t(pageSize);
#endif
    return std::nullopt;
}
