#pragma once
// Videos and picture sequences in velmora-batch: every decoded frame goes
// through the typical run and gives one record with its frame index and time.
//
// Frames are decoded in order on the calling thread and analysed by --jobs
// workers; at most 2 x jobs frames are in flight (decoded, not yet written),
// so memory stays bounded however long the video is, and records are written
// in frame order. With --jobs 1 everything runs on the calling thread, one
// frame at a time.
//
// Times are in seconds from the first frame of the video (the first frame in
// decoding order, analysed or not), so a video starts at 0 even when its
// stream's clock does not (an MPEG-TS starts at about 1.4 s); they come from
// the stream's own timestamps (a variable frame rate shows as such) and are
// rounded to the microsecond.

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <string>

#include "batch/options.h"
#include "batch/truth.h"

namespace velmora::batch {

// True for a folder, a file name pattern such as eye_%05d.png, or a file
// whose content is a video container (whatever its name).
bool IsVideoInput(const std::string& file);

// Runs a list of inputs of which at least one is a video: pictures as
// RunBatch does (one record each), videos frame by frame. Writes the records
// in input order, then the truth summary and the plot. Returns the exit
// status (as RunBatch).
int RunWithVideos(const Options& options, const Labels* labels, std::ostream& out, std::ostream& err,
                  bool progress);

// A frame's time in seconds from the first frame's, to the microsecond.
double RelativeTime(double time, double firstTime);

// Where --save puts a video's annotated video: "<stem>.result.mkv".
std::filesystem::path AnnotatedVideoPath(const std::filesystem::path& directory, const std::string& stem);
// The stem of a frame's six pictures (--save-frames): "<stem>.frame<N>", N with
// at least six digits ("eye.frame000120", so "eye.frame000120.hue.bmp").
std::string FrameStem(const std::string& stem, std::int64_t frame);

// The progress line of a video: "eye.mp4: 1200 frames, 812.3 fps, 0:07 left".
// `position` frames of `total` (-1: unknown) have been read so far.
std::string VideoProgressLine(const std::string& name, std::int64_t analysed, std::int64_t position,
                              std::int64_t total, double seconds);

}  // namespace velmora::batch
