#pragma once
// How much physical memory the machine can still give without swapping.

#include <cstdint>
#include <optional>

// MemAvailable from /proc/meminfo, else the free pages (sysconf); nothing
// when neither is known.
std::optional<std::uint64_t> AvailablePhysicalMemory();
