#pragma once
// The pupil recorded beside the built-in sample picture, for the tests that
// run the method end to end on it.

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

struct SampleTruth {
    int cx = 0;
    int cy = 0;
    int r = 0;
};

inline SampleTruth ReadSampleTruth() {
    std::ifstream in(VELMORA_SOURCE_DIR "/resources/sample_truth.txt");
    std::string line;
    SampleTruth t;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        if (std::sscanf(line.c_str(), "cx=%d cy=%d r=%d", &t.cx, &t.cy, &t.r) == 3) return t;
    }
    ADD_FAILURE() << "no pupil in sample_truth.txt";
    return t;
}
