#pragma once
// One output record per picture (or frame of a video), as a JSON line or a
// CSV line: what velmora-batch, velmora-dask and Python give for it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "evaluation/labels.h"
#include "evaluation/scoring.h"
#include "pipeline/methods.h"

namespace velmora::evaluation {

// What the pupil-size signal of a video says of one frame: the eye closed or
// closing (a blink or a longer closure), the clean radius (none inside a gap
// too long to fill) and, with a scale, both diameters in millimetres.
struct FrameSignal {
    bool blink = false;
    std::optional<double> radiusClean;
    bool millimetres = false;  // a scale was given: the diameters are fields
    std::optional<double> diameterMm, diameterCleanMm;
};

// Which signal columns a CSV run has: none (pictures, or no signal), the
// blink flag and the clean radius, or those and the diameters.
enum class SignalColumns : std::uint8_t { None, Pixels, Millimetres };

struct Record {
    std::string file;  // the FILE argument as given
    // A frame of a video: its 0-based index in decoding order and its time in
    // seconds from the video's first frame.
    std::optional<std::int64_t> frame;
    double time = 0;
    // A frame of a video whose signal is followed (the ellipse method).
    std::optional<FrameSignal> signal;
    // Empty when every chosen method ran to its end: else the message of the
    // file that could not be read or saved, or of the first method that failed.
    std::string error;
    int width = 0;
    int height = 0;
    // Each chosen method's outcome, in table order; none when the file failed
    // before they ran.
    std::vector<MethodOutcome> outcomes;
    std::optional<PictureLabels> truth;  // the file's labels, under --truth
    // One per outcome under --truth: the method's score when it answered.
    std::vector<std::optional<Score>> scores;

    const MethodOutcome* outcome(std::size_t method) const;
    const std::optional<Score>* score(std::size_t method) const;
};

// The record of the methods' results on a picture (failed or not).
Record MakeRecord(const std::string& file, PictureResult result);
// The record of a file that could not be opened, analysed or saved.
Record ErrorRecord(const std::string& file, const std::string& message);

// Adds the labels and the score of each method that answered.
void AttachTruth(Record& record, const PictureLabels& labels);

// One line, without the line end:
//   {"file": F, ["frame": N, "time": T,] "width": W, "height": H, "ipf_centre": [x, y], "centre": [x, y],
//    "radius": r, "radius_log": [[10, c], ..., [30, c]]}
// The two-stage method's fields stand at the top level, as they always did
// (without it: {"file": F, "width": W, "height": H}); every other method run
// adds "<name>": {"centre": [x, y], "axes": [a, b], "angle": degrees,
// "radius": r, "confidence": c} (its best pupil, two decimals; with
// "iris": {"centre": [x, y], "radius": r, "confidence": c} and
// "pupil_to_iris": ratio (three decimals) when its iris was found, and
// "more_pupils": [{...}, ...] holding the others when it found several, as
// on a face) or
// "<name>": null for "no pupil". When labelled, "truth": [cx, cy, r or null]
// (several pupils: a list of these; no pupil: []), then for the two-stage
// method "centre_error": e to the nearest labelled pupil and, when its r is
// known, "radius_error": d, or "false_detection": true on a picture with no
// pupil; for another method the same prefixed with "<name>_" (its radius
// error with two decimals). A frame whose signal is followed has, after its
// time, "blink": true|false, "radius_clean": r|null (two decimals) and, with a
// scale, "diameter_mm": d|null, "diameter_clean_mm": d|null. For a failure: {"file": F, "error": M} (plus the
// other methods' answers and scores, and "truth" when labelled).
std::string FormatJson(const Record& record);

// The CSV header line and one CSV line, without the line end. Two-stage:
// file,width,height,ipf_x,ipf_y,x,y,radius,error; without it:
// file,width,height,error; with frames (a run that reads a video) the columns
// frame,time follow file, empty for a record that is not a frame's; each other
// method run adds <name>_x,<name>_y,<name>_a,<name>_b,<name>_angle,
// <name>_radius,<name>_confidence (empty for "no pupil"). Under --truth the
// columns truth_x,truth_y,truth_r (the labelled pupil nearest the first
// method's, empty for a picture with no pupil), then centre_error,radius_error
// for the two-stage method and <name>_centre_error,<name>_radius_error for
// each other. With signal columns, blink,radius_clean[,diameter_mm,
// diameter_clean_mm] follow time (blink 1 or 0; all empty for a record with
// no signal).
std::string CsvHeader(bool withTruth, bool withFrames, const MethodSelection& methods,
                      SignalColumns signal = SignalColumns::None);
std::string FormatCsv(const Record& record, bool withTruth, bool withFrames, const MethodSelection& methods,
                      SignalColumns signal = SignalColumns::None);

// A number as JSON and CSV write it: the shortest text that reads back as the
// same double ("78", "2.5", "-0.25"), never "-0".
std::string FormatNumber(double value);
// A number with two decimals ("22.56"), never "-0.00".
std::string TwoDecimals(double value);

}  // namespace velmora::evaluation
