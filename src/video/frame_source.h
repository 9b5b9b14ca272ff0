#pragma once
// Frame sources: a video file or a numbered picture sequence read one frame at
// a time, in order. Every source keeps a bounded amount of memory however long
// the video is: a frame is converted into the caller's VideoFrame, whose
// picture storage is reused when the size does not change.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "platform/picture.h"

namespace velmora {

struct VideoFrame {
    // 0-based position of the frame in the order the source hands frames out.
    std::int64_t index = 0;
    // Presentation time in seconds. A video file gives the stream's own
    // timestamp (pts times the stream's time base, not shifted to start at 0);
    // a picture sequence gives (number - first number) / frames per second.
    double time = 0.0;
    // 24 bits a pixel, B, G, R, row 0 on top.
    Picture picture;
};

class FrameSource {
public:
    virtual ~FrameSource() = default;

    // Hands out the next frame. Returns false at the end. Throws Error for a
    // frame that cannot be read; every frame before it has been handed out.
    // After an Error a video file source is finished (next returns false); a
    // picture sequence moves on past the bad file, so the caller may go on,
    // and has set the frame's index and time (not its picture) to the bad one's.
    virtual bool next(VideoFrame& frame) = 0;

    // Like next, but only index and time are set: the picture is left as it
    // was and is not converted (nor, for a sequence, read at all). Lets a
    // caller take a range or every n-th frame without paying for the others.
    virtual bool skip(VideoFrame& frame) = 0;

    // Positions the source so that the next frame next() or skip() hands out
    // is frame `index` (0-based, as next() counts them), with the pixels and
    // the time that reading every frame in order from the start gives it.
    // Returns false, the source then being at its end, when it ends before
    // that frame. Throws Error for a frame that cannot be read on the way
    // (a damaged or cut video); seeking again, before the damage, still works.
    virtual bool seek(std::int64_t index) = 0;

    // The number of frames, exactly, when the source knows it without
    // decoding them: a picture sequence's files, a video file's frames found
    // by reading its packets once (without decoding; a video file's first
    // call does that). -1 when the source cannot tell. `keepGoing`, when
    // given, is asked now and then during that reading: false stops it (and
    // the answer is -1 until a later call completes it).
    virtual std::int64_t frameCount(const std::function<bool()>& keepGoing = {}) = 0;

    // The nominal frame rate; 0 when the file does not tell.
    virtual double framesPerSecond() const = 0;

    // How many frames the source expects to hand out, for progress display;
    // -1 when unknown. A video file's figure comes from its headers and may be
    // wrong; the end is only ever given by next returning false.
    virtual std::int64_t frameCountHint() const = 0;

    // The name errors use (the file or the pattern).
    virtual const std::string& name() const = 0;
};

// Decodes one picture file; throws Error when it cannot.
using PictureDecoder = std::function<Picture(const std::filesystem::path&)>;

struct FrameSourceOptions {
    // Frame rate of a picture sequence.
    double sequenceFps = 30.0;
    // Reads the pictures of a sequence (the caller plugs its loader in).
    PictureDecoder decodePicture;
    // Decoder threads for a video file: 1 decodes in the calling thread, 0
    // lets FFmpeg choose.
    int decoderThreads = 1;
};

// True when `input` names a picture sequence: a folder, or a file name with
// one printf-style number conversion (%d, %05d, ...).
bool IsPictureSequence(const std::filesystem::path& input);

// True for what is read frame by frame: a folder, a file name pattern such
// as eye_%05d.png, or a file whose content is a video container (whatever
// its name). A file that starts like a picture file the loader reads (BMP,
// PNG, JPEG, placeable WMF, EMF, TIFF, WebP) is a picture without the
// container probe (which loads the video module).
bool IsVideoInput(const std::filesystem::path& input);

// A picture sequence for a folder or a pattern, else a video file. Throws
// Error when the input cannot be opened.
std::unique_ptr<FrameSource> OpenFrameSource(const std::filesystem::path& input,
                                             const FrameSourceOptions& options);

}  // namespace velmora
