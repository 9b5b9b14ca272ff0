#pragma once
// Shared by the fuzz targets: what every decoded picture must satisfy.

#include <cstdint>
#include <cstdlib>
#include <cstdio>

#include "platform/picture.h"

namespace velmora::fuzz {

// Stops the run (libFuzzer reports it as a crash with its input) when `ok`
// is false.
inline void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

// A picture a decoder hands out: its storage matches its size, 24 bits a
// pixel, never more than the loader's limits.
inline void checkPicture(const Picture& p) {
    check(p.width() >= 0 && p.height() >= 0, "negative size");
    check(p.width() <= 65535 && p.height() <= 65535, "side over the limit");
    check(static_cast<std::int64_t>(p.width()) * p.height() <= (std::int64_t{1} << 28),
          "pixels over the limit");
    check(p.bytes().size() == static_cast<std::size_t>(p.width()) * p.height() * 3,
          "storage does not match the size");
}

}  // namespace velmora::fuzz
