#pragma once
// Synthetic pupil recordings for the pupillometry tests and benchmark:
// frame times (any rate, jitter), a radius curve with sensor noise and
// single-frame spikes, and blinks in which the lid closes and opens over a
// few frames.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

#include "pupillometry/pupillometry.h"

namespace velmora::pupillometry::synthetic {

// Frame times i / fps for `seconds`, each moved by up to +-jitter (seconds)
// at random; `start` is added.
inline std::vector<double> FrameTimes(double fps, double seconds, double jitter = 0,
                                      std::uint32_t seed = 1, double start = 0) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> j(-jitter, jitter);
    const auto n = static_cast<std::size_t>(std::llround(seconds * fps));
    std::vector<double> t(n);
    for (std::size_t i = 0; i < n; ++i) t[i] = start + static_cast<double>(i) / fps + (jitter > 0 ? j(rng) : 0.0);
    return t;
}

// An open eye at every time with the given radius, centre (100, 80), a
// circle, confidence 0.9 and its outline fully visible.
inline std::vector<FrameInput> OpenEye(const std::vector<double>& times,
                                       const std::function<double(double)>& radius) {
    std::vector<FrameInput> frames;
    for (double t : times) {
        FrameInput f;
        f.time = t;
        f.found = true;
        f.centreX = 100;
        f.centreY = 80;
        f.radius = radius(t);
        f.semiMajor = f.semiMinor = f.radius;
        f.confidence = 0.9;
        f.visibleFraction = 1.0;
        frames.push_back(f);
    }
    return frames;
}

// Gaussian noise of the given standard deviation on every radius.
inline void AddNoise(std::vector<FrameInput>& frames, double sigma, std::uint32_t seed = 2) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> n(0.0, sigma);
    for (FrameInput& f : frames) {
        if (!f.found) continue;
        f.radius += n(rng);
        f.semiMajor = f.semiMinor = f.radius;
    }
}

// Single-frame spikes of 2..6 px (up or down at random), about `perSecond`
// of them, never two within 5 frames; returns their frame indices.
inline std::vector<std::size_t> AddSpikes(std::vector<FrameInput>& frames, double perSecond,
                                          std::uint32_t seed = 3) {
    std::mt19937 rng(seed);
    std::vector<std::size_t> at;
    if (frames.size() < 2) return at;
    const double fps = static_cast<double>(frames.size() - 1) / (frames.back().time - frames.front().time);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    const double p = perSecond / fps;
    for (std::size_t i = 2; i + 2 < frames.size(); ++i) {
        if (!at.empty() && i < at.back() + 5) continue;
        if (!frames[i].found || u(rng) >= p) continue;
        const double size = 2.0 + 4.0 * u(rng);
        frames[i].radius += u(rng) < 0.5 ? -size : size;
        frames[i].semiMajor = frames[i].semiMinor = frames[i].radius;
        at.push_back(i);
    }
    return at;
}

// A blink: from `start` the lid comes down over `closingFrames` frames (the
// pupil ever more covered: less outline visible, lower confidence, its fit
// flattened), then no pupil until start + `closed`, then the lid goes up
// again over `openingFrames` frames. Returns the frame indices where each
// phase starts.
struct BlinkFrames {
    std::size_t closing = 0;  // first frame of the lid coming down
    std::size_t shut = 0;     // first frame without a pupil
    std::size_t opening = 0;  // first frame with a pupil again
    std::size_t open = 0;     // first frame of the open eye after it
};
inline BlinkFrames AddBlink(std::vector<FrameInput>& frames, double start, double closed,
                     int closingFrames = 3, int openingFrames = 4) {
    const auto first = static_cast<std::size_t>(
        std::lower_bound(frames.begin(), frames.end(), start,
                         [](const FrameInput& f, double t) { return f.time < t; }) -
        frames.begin());
    auto cover = [&](std::size_t i, double share) {
        if (i >= frames.size()) return;
        FrameInput& f = frames[i];
        // Already over the pupil's top at the first frame.
        f.visibleFraction = 0.7 * (1.0 - share);
        f.confidence = 0.8 - 0.6 * share;
        // The lid cuts the top: the fit keeps the width, loses height.
        f.semiMajor = f.radius;
        f.semiMinor = f.radius * (1.0 - 0.6 * share);
        f.angleDegrees = 0;
    };
    for (int k = 0; k < closingFrames; ++k)
        cover(first + static_cast<std::size_t>(k), static_cast<double>(k + 1) / (closingFrames + 1));
    std::size_t i = first + static_cast<std::size_t>(closingFrames);
    const double shutFrom = i < frames.size() ? frames[i].time : start;
    for (; i < frames.size() && frames[i].time < shutFrom + closed; ++i) {
        frames[i].found = false;
        frames[i].visibleFraction.reset();
        frames[i].confidence = 0;
    }
    for (int k = 0; k < openingFrames; ++k)
        cover(i + static_cast<std::size_t>(k), 1.0 - static_cast<double>(k + 1) / (openingFrames + 1));
    BlinkFrames b;
    b.closing = first;
    b.shut = first + static_cast<std::size_t>(closingFrames);
    b.opening = i;
    b.open = std::min(frames.size(), i + static_cast<std::size_t>(openingFrames));
    return b;
}

// Median of the absolute changes between neighbouring frames' values
// (both present) over frames [from, to).
inline double MedianChange(const std::vector<std::optional<double>>& v, std::size_t from, std::size_t to) {
    std::vector<double> d;
    for (std::size_t i = from + 1; i < to && i < v.size(); ++i)
        if (v[i] && v[i - 1]) d.push_back(std::abs(*v[i] - *v[i - 1]));
    if (d.empty()) return NAN;
    std::nth_element(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(d.size() / 2), d.end());
    return d[d.size() / 2];
}

}  // namespace velmora::pupillometry::synthetic
