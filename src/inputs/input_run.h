#pragma once
// Inputs run through the chosen methods into records, for every front end
// that reads files (velmora-batch, velmora-dask's workers, Python): a picture
// file gives one record, a video or a picture sequence one record a frame,
// each with its frame index and its time from the video's first frame.
//
// A run hands its inputs to --jobs workers (ordered_workers.h) and writes the
// records to its sink in input order, frames in frame order. Frames are
// decoded in order on the calling thread; at most 2 x jobs pictures or frames
// are in flight, so memory stays bounded however long a video is. With one
// job everything runs on the calling thread, one frame at a time.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "evaluation/labels.h"
#include "evaluation/plot.h"
#include "evaluation/record.h"
#include "inputs/command_line.h"
#include "inputs/frame_selection.h"
#include "pipeline/methods.h"
#include "platform/picture.h"
#include "video/frame_source.h"

namespace velmora::inputs {

using evaluation::Labels;
using evaluation::MethodTrace;
using evaluation::Record;

// Runs the options' methods on a picture `file` was read as and, with a save
// directory, writes its pictures there (named after `file`). Throws on a
// save failure or a lack of memory; ProcessPicture catches them.
Record AnalyseOriginal(const std::string& file, const Picture& original, const Options& options,
                       MethodWorkspace& workspace);

// Opens `file` with the picture loader (the window's kinds plus png, jpg and
// jpeg), analyses it and, with a save directory, writes its pictures there;
// adds its labels and scores when `labels` has them. Never throws: a failure
// becomes the record's error.
Record ProcessPicture(const std::string& file, const Options& options, const Labels* labels,
                      MethodWorkspace& workspace);

// One frame of `file` (its time already from the video's first frame)
// through the options' methods: its record (frame index and time set,
// labelled from `labels`) and, when `annotated` is not null, the frame with
// the markers as the annotated video shows them (left empty when the frame's
// run threw). With `saveStem`, the frame's six pictures are written under
// that stem. Never throws.
Record AnalyseFrame(const std::string& file, const VideoFrame& frame, const Options& options,
                    const Labels* labels, MethodWorkspace& workspace, const std::string* saveStem = nullptr,
                    Picture* annotated = nullptr);

// Where a run's records go, in input order.
class RecordSink {
public:
    virtual ~RecordSink() = default;
    // A picture's or a frame's record.
    virtual void write(const Record& record) = 0;
    // The record that ends a video early (a damaged stream, the annotated
    // video not written): no frame's, so it is not scored.
    virtual void writeVideoError(const Record& record) = 0;
};

class InputRun {
public:
    // `jobs` workers (at least 1). `progress`: where a video's progress line
    // goes, null for none.
    InputRun(const Options& options, const Labels* labels, RecordSink& sink, unsigned jobs,
             std::ostream* progress = nullptr);
    ~InputRun();
    InputRun(const InputRun&) = delete;
    InputRun& operator=(const InputRun&) = delete;

    void picture(const std::string& file);
    // The frames of the options' selection that lie in `part` (the frames of
    // a video spread over several runs; an annotated video needs the whole).
    // `traces`: when not null, the pupil of each method in each frame.
    void video(const std::string& file, std::vector<MethodTrace>* traces = nullptr, FrameRange part = {});
    // Writes every record still in flight.
    void finish();

private:
    struct Job;
    struct VideoContext;

    void work(Job& job, MethodWorkspace& workspace);
    void deliver(Job& job);
    void showProgress(VideoContext& v, bool last);

    const Options& options_;
    const Labels* labels_;
    RecordSink& sink_;
    std::ostream* progress_;
    struct Pool;
    std::unique_ptr<Pool> pool_;
};

// Where --save puts a video's annotated video: "<stem>.result.mkv".
std::filesystem::path AnnotatedVideoPath(const std::filesystem::path& directory, const std::string& stem);
// The stem of a frame's six pictures (--save-frames): "<stem>.frame<N>", N with
// at least six digits ("eye.frame000120", so "eye.frame000120.hue.bmp").
std::string FrameStem(const std::string& stem, std::int64_t frame);

// The progress line of a video: "eye.mp4: 1200 frames, 812.3 fps, 0:07 left".
// `position` frames of `total` (-1: unknown) have been read so far.
std::string VideoProgressLine(const std::string& name, std::int64_t analysed, std::int64_t position,
                              std::int64_t total, double seconds);

}  // namespace velmora::inputs
