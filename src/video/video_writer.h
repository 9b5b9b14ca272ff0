#pragma once
// Writes pictures as a Matroska video with a codec every FFmpeg build has:
// MJPEG (small, lossy) or FFV1 (lossless). The file appears under its name
// only when finish() succeeds; until then it is written under a temporary
// name next to it, which is removed when writing fails or the writer is
// destroyed unfinished.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "platform/picture.h"

namespace velmora {

enum class VideoCodec { Mjpeg, Ffv1 };

class VideoWriter {
public:
    // Throws Error for a size outside 1 .. the picture limits, a frame rate
    // that is not positive and finite, or a file that cannot be created.
    VideoWriter(const std::filesystem::path& path, int width, int height, double fps,
                VideoCodec codec = VideoCodec::Mjpeg);
    ~VideoWriter();
    VideoWriter(const VideoWriter&) = delete;
    VideoWriter& operator=(const VideoWriter&) = delete;

    // Appends a frame at frameCount / fps seconds, or at `time` seconds (kept
    // to the millisecond Matroska stores; a time not after the previous
    // frame's is moved 1 ms past it). The picture must have the writer's size.
    void write(const Picture& picture);
    void write(const Picture& picture, double time);

    // Flushes the encoder, completes the file and gives it its name.
    void finish();

    std::int64_t frameCount() const;

    // The FFmpeg side (video_module.h).
    struct State;

private:
    std::filesystem::path path_;
    double fps_;
    std::unique_ptr<State> state_;
};

}  // namespace velmora
