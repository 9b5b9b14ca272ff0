#pragma once
// One output record per input file, as a JSON line or a CSV line.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pipeline/analysis.h"
#include "batch/truth.h"

namespace velmora::batch {

struct Record {
    std::string file;   // the FILE argument as given
    // A frame of a video: its 0-based index in decoding order and its time in
    // seconds from the video's first frame (video_run.h).
    std::optional<std::int64_t> frame;
    double time = 0;
    std::string error;  // empty when the file was analysed to its end
    int width = 0;
    int height = 0;
    Point ipfCentre{};
    Point centre{};
    int radius = 0;
    std::vector<std::pair<int, int>> radiusLog;
    std::optional<Label> truth;  // the file's label, under --truth
    std::optional<Score> score;  // when labelled and analysed
};

// The record of a finished analysis (failed or not).
Record MakeRecord(const std::string& file, const Analysis& analysis);
// The record of a file that could not be opened or saved.
Record ErrorRecord(const std::string& file, const std::string& message);

// Adds the label and, when the file was analysed, its score.
void AttachTruth(Record& record, const Label& label);

// One line, without the line end:
//   {"file": F, ["frame": N, "time": T,] "width": W, "height": H, "ipf_centre": [x, y], "centre": [x, y],
//    "radius": r, "radius_log": [[10, c], ..., [30, c]]}
// with, when labelled, "truth": [cx, cy, r or null], "centre_error": e and,
// when r is known, "radius_error": d; or, for a failure,
//   {"file": F, "error": M}  (plus "truth" when labelled).
std::string FormatJson(const Record& record);

// The CSV header line and one CSV line, without the line end. Under --truth
// the columns truth_x,truth_y,truth_r,centre_error,radius_error follow. With
// frames (a run that reads a video) the columns frame,time follow file, empty
// for a record that is not a frame's.
std::string CsvHeader(bool withTruth, bool withFrames = false);
std::string FormatCsv(const Record& record, bool withTruth, bool withFrames = false);

// A number as JSON and CSV write it: the shortest text that reads back as the
// same double ("78", "2.5", "-0.25").
std::string FormatNumber(double value);

}  // namespace velmora::batch
