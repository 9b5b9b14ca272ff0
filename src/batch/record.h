#pragma once
// One output record per input file, as a JSON line or a CSV line.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "batch/options.h"
#include "batch/truth.h"
#include "ellipse/ellipse.h"
#include "pipeline/analysis.h"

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
    bool twoStage = true;  // the two-stage method's fields are the record's
    Point ipfCentre{};
    Point centre{};
    int radius = 0;
    std::vector<std::pair<int, int>> radiusLog;
    bool ellipseRun = false;             // the ellipse method ran
    std::optional<PupilEllipse> ellipse;  // its pupil; nullopt for "no pupil"
    std::optional<PictureLabels> truth;  // the file's labels, under --truth
    std::optional<Score> score;          // the two-stage method's, when labelled and analysed
    std::optional<Score> ellipseScore;   // the ellipse method's, when labelled and run
};

// The record of a finished analysis (failed or not).
Record MakeRecord(const std::string& file, const Analysis& analysis);
// The record of the ellipse method alone (no two-stage fields).
Record MakeEllipseRecord(const std::string& file, int width, int height,
                         const std::optional<PupilEllipse>& ellipse);
// Adds the ellipse method's answer to a record.
void AddEllipse(Record& record, const std::optional<PupilEllipse>& ellipse);
// The record of a file that could not be opened or saved.
Record ErrorRecord(const std::string& file, const std::string& message);

// Adds the labels and the score of each method that answered.
void AttachTruth(Record& record, const PictureLabels& labels);

// One line, without the line end:
//   {"file": F, ["frame": N, "time": T,] "width": W, "height": H, "ipf_centre": [x, y], "centre": [x, y],
//    "radius": r, "radius_log": [[10, c], ..., [30, c]]}
// (the ellipse method alone: {"file": F, "width": W, "height": H}) and, when
// the ellipse method ran, "ellipse": {"centre": [x, y], "axes": [a, b],
// "angle": degrees, "radius": r, "confidence": c} (two decimals) or
// "ellipse": null; with, when labelled, "truth": [cx, cy, r or null] (several
// pupils: a list of these; no pupil: []), then for the two-stage method
// "centre_error": e to the nearest labelled pupil and, when its r is known,
// "radius_error": d, or "false_detection": true on a picture with no pupil;
// for the ellipse method the same as "ellipse_centre_error",
// "ellipse_radius_error" (two decimals) and "ellipse_false_detection"; or,
// for a failure, {"file": F, "error": M} (plus "ellipse" when it ran, and
// "truth" and the ellipse's score when labelled).
std::string FormatJson(const Record& record);

// The CSV header line and one CSV line, without the line end. Two-stage:
// file,width,height,ipf_x,ipf_y,x,y,radius,error; ellipse alone:
// file,width,height,error; with frames (a run that reads a video) the columns
// frame,time follow file, empty for a record that is not a frame's; with the
// ellipse method the columns ellipse_x,ellipse_y,ellipse_a,ellipse_b,
// ellipse_angle,ellipse_radius,ellipse_confidence follow (empty for "no
// pupil"). Under --truth the columns truth_x,truth_y,truth_r (the labelled
// pupil nearest the first method's, empty for a picture with no pupil), then
// centre_error,radius_error for the two-stage method and
// ellipse_centre_error,ellipse_radius_error for the ellipse method follow.
std::string CsvHeader(bool withTruth, bool withFrames = false, Method method = Method::TwoStage);
std::string FormatCsv(const Record& record, bool withTruth, bool withFrames = false,
                      Method method = Method::TwoStage);

// A number as JSON and CSV write it: the shortest text that reads back as the
// same double ("78", "2.5", "-0.25").
std::string FormatNumber(double value);

}  // namespace velmora::batch
