#pragma once
// Video files read with FFmpeg: the best video stream of a container chosen
// by content (never by the file name), decoded and converted to 24-bit B,G,R
// pictures.
//
// Only the container formats in kVideoFormats are opened (the common video
// containers and raw video streams); still pictures that FFmpeg could also
// read (BMP, PNG, JPEG, TIFF, WebP, icons) are not videos here. A container
// never opens other files or URLs it names.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "video/frame_source.h"

namespace velmora {

struct VideoFileOptions {
    // Decoder threads: 1 decodes in the calling thread, 0 lets FFmpeg choose.
    int decoderThreads = 1;
    // Largest frame accepted, in pixels (each side at most kMaxPictureSide).
    // The decoder refuses larger frames before it allocates them.
    std::int64_t maxPixels = kMaxPicturePixels;
    // Bytes read to recognise the format and find the streams.
    std::int64_t probeBytes = 5'000'000;
};

// True when the first bytes of the file are those of a video container or a
// raw video stream this reader opens. Reads a bounded prefix only; false for
// a file that cannot be read. The probe is the video module's: throws Error
// when that cannot be loaded.
bool LooksLikeVideo(const std::filesystem::path& path);
bool LooksLikeVideo(std::span<const std::uint8_t> prefix);

class VideoFileSource final : public FrameSource {
public:
    // Opens the file and its best video stream. Throws Error for a file that
    // cannot be read, is not a video, or holds no video stream.
    explicit VideoFileSource(const std::filesystem::path& path, VideoFileOptions options = {});
    // The same over bytes in memory (copied); `name` is used in messages.
    VideoFileSource(std::span<const std::uint8_t> bytes, std::string name,
                    VideoFileOptions options = {});
    ~VideoFileSource() override;
    VideoFileSource(const VideoFileSource&) = delete;
    VideoFileSource& operator=(const VideoFileSource&) = delete;

    bool next(VideoFrame& frame) override;
    bool skip(VideoFrame& frame) override;
    // Exact seeking. The first seek (or frameCount) reads the file's packets
    // once without decoding them: the timestamps of the frames in the order
    // they are shown, and the keyframes. A seek then goes to the last
    // keyframe at or before the frame (the container's own seek, checked
    // against that list) and decodes forward to the frame's timestamp,
    // leading pictures of an open group and frames before the target
    // discarded. Where the packets cannot tell (no timestamps, timestamps
    // that repeat, a decoder that shows fewer frames than it is given), the
    // source starts again from the first byte and decodes forward, counting
    // frames: slower, as exact.
    bool seek(std::int64_t index) override;
    std::int64_t frameCount(const std::function<bool()>& keepGoing = {}) override;
    double framesPerSecond() const override;
    std::int64_t frameCountHint() const override;
    const std::string& name() const override;

    // Size the stream header gives (frames may differ; each is checked).
    int width() const;
    int height() const;
    // FFmpeg's names of the container and the codec, e.g. "matroska,webm", "h264".
    std::string formatName() const;
    std::string codecName() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace velmora
