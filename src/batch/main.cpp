// velmora-batch: the window's method on whole data sets, without a display.

#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "batch/run.h"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    return velmora::batch::BatchMain(arguments, std::cout, std::cerr, isatty(STDERR_FILENO) == 1);
}
