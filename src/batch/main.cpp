// velmora-batch: the window's method on whole data sets, without a display.

#include <unistd.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <iostream>
#include <string>
#include <vector>

#include "batch/run.h"
#include "inputs/interrupts.h"

namespace {

// Each file allocates and frees buffers of the same few sizes (the file's
// bytes, the decoder's, the picture). By default the C library maps every
// block above a threshold afresh and hands freed memory back to the system,
// so every file pays the kernel to clear its pages again: for 640 x 480
// photos that was most of the tool's system time. Blocks under 4 MiB (every
// buffer of a 640 x 480 photo) now come from the heap, and freed memory stays
// for the next file. Larger blocks are still mapped and handed back, so that
// a large picture's transient buffers do not add to the peak.
void KeepFreedMemoryForTheNextFile() {
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
}

}  // namespace

int main(int argc, char** argv) {
    KeepFreedMemoryForTheNextFile();
    velmora::inputs::CatchInterrupts();
    std::ios::sync_with_stdio(false);
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return velmora::batch::BatchMain(arguments, std::cout, std::cerr, isatty(STDERR_FILENO) == 1);
}
