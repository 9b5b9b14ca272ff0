/*
 * Checks the size, rate and frame times, turns seconds into whole milliseconds and passes the work
 * to the State that the video module's openWriter returned. That state also counts the frames, and
 * the untimed write() takes its time from the count.
 */
#include "video/video_writer.h"

#include <cmath>
#include <string>

#include "platform/error.h"
#include "video/video_module.h"

namespace velmora {

namespace fs = std::filesystem;

VideoWriter::VideoWriter(const fs::path& path, int width, int height, double fps, VideoCodec codec)
    : path_(path), fps_(fps) {
    // The product is widened to 64 bits before multiplying, so it cannot overflow an int.
    if (width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide ||
        std::int64_t{width} * height > kMaxPicturePixels) {
        throw Error("Cannot write video " + path.string() + ": size " + std::to_string(width) +
                    " x " + std::to_string(height) + " is out of range");
    }
    if (!std::isfinite(fps) || fps <= 0 || fps > 1e6) {
        throw Error("Cannot write video " + path.string() + ": the frame rate must be positive");
    }
    state_ = Video().openWriter(path, width, height, fps, codec);
}

VideoWriter::~VideoWriter() = default;

void VideoWriter::write(const Picture& picture) {
    // Computed from the count, not summed, so rounding does not build up: at 30 fps the frames
    // fall at 0, 33, 67, 100 ms.
    state_->encode(picture, std::llround(static_cast<double>(state_->frames()) * 1000.0 / fps_));
}

void VideoWriter::write(const Picture& picture, double time) {
    if (!std::isfinite(time) || std::abs(time) > 1e12) {
        throw Error("Cannot write video " + path_.string() + ": frame time out of range");
    }
    state_->encode(picture, std::llround(time * 1000.0));
}

void VideoWriter::finish() { state_->finish(); }

std::int64_t VideoWriter::frameCount() const { return state_->frames(); }

}  // namespace velmora
