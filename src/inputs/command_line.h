#pragma once
// The command line velmora-batch and velmora-dask share: the methods, their
// settings, what is saved, labels, the frames of videos, and the inputs.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "inputs/frame_selection.h"
#include "pipeline/methods.h"

namespace velmora::inputs {

struct Options {
    MethodSelection methods = DefaultMethods();    // --method two-stage|ellipse|both
    int plus = 0;                                 // --plus N: extra smoothing passes
    std::optional<std::filesystem::path> saveDir;  // --save DIR
    bool csv = false;                             // --csv
    int jobs = 0;                                 // --jobs N; 0: one per core
    std::optional<std::filesystem::path> truth;   // --truth LABELS.csv
    // Videos and picture sequences.
    FrameSelection frames;                        // --frames A:B, --every N
    double fps = 30.0;                            // --fps F: frame rate of a picture sequence
    std::vector<FrameRange> saveFrames;           // --save-frames LIST
    std::optional<std::filesystem::path> plot;    // --plot FILE.png
    // The pupil signal of videos run with the ellipse method.
    std::optional<std::filesystem::path> events;  // --events FILE.csv: blink events
    double mmPerPx = 0;                           // --mm-per-px F; 0: diameters in pixels only
    bool tracking = true;                         // --no-tracking: every frame searched whole
    bool help = false;
    bool version = false;
    std::vector<std::string> files;
};

// Largest accepted --mm-per-px value (a pixel of 10 cm).
inline constexpr double kMaxMmPerPx = 100.0;

// Largest accepted --jobs and --plus values.
inline constexpr int kMaxJobs = 1024;
inline constexpr int kMaxPlus = 1000000;

// The workers when --jobs is not given: one per core (at least one).
int DefaultJobs();

struct ParsedArguments {
    Options options;
    std::string error;  // a usage error when not empty
};

// `arguments` without the program name. Options may come anywhere; a value
// follows its option as the next argument or after '=' (--jobs=4); "--" ends
// the options, so later arguments are files even when they begin with '-'.
// A FILE is required unless --help or --version is given.
ParsedArguments ParseArguments(const std::vector<std::string>& arguments);

// velmora-batch's usage text.
std::string UsageText();

// The stem --save names a file's pictures after: its file name without the
// text from the last dot on (the extension the loader goes by). A file-name
// part: it never holds a '/'.
std::string SaveStem(const std::string& file);

// A usage error when two files would write the same saved pictures (stems
// that equal each other, ignoring ASCII case, so that case-blind file systems
// are safe too); empty when there is none.
std::string FindStemClash(const std::vector<std::string>& files);

}  // namespace velmora::inputs
