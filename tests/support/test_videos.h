#pragma once
// Test videos made during the run with the FFmpeg libraries: a bright picture
// with a dark disc that moves along a known path and changes size, encoded
// with any of FFmpeg's muxers and encoders, at timestamps the test chooses.

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/picture.h"

namespace velmora::testvideo {

using Bytes = std::vector<std::uint8_t>;

struct Disc {
    int x, y, radius;
};
// Where frame `index` of a width x height video puts its disc.
Disc DiscAt(int index, int width, int height);
Picture MovingDisc(int index, int width, int height);
std::vector<Picture> MovingDiscs(int count, int width, int height);

bool HasEncoder(const std::string& name);

struct Encoding {
    std::string muxer;    // FFmpeg muxer name: "matroska", "avi", "mp4", ...
    std::string encoder;  // FFmpeg encoder name: "ffv1", "mjpeg", "libx264", ...
    int timeBaseDen = 25;  // encoder time base timeBaseNum / timeBaseDen; pts count in it
    int timeBaseNum = 1;   // 1001 with 30000 gives NTSC's 29.97 frames a second
    int gopSize = 10;      // frames from one keyframe to the next
    int bFrames = -1;      // B-frames in a row at most; -1: the encoder's default
    // The encoder's own options, e.g. {"x264-params", "open-gop=1"}.
    std::vector<std::pair<std::string, std::string>> encoderOptions = {};
    // Further streams declared with the video stream's parameters, never
    // given a packet (a container claiming thousands of streams).
    int extraStreams = 0;
};

// Writes `frames` at the given pts (in timeBaseNum / timeBaseDen), or at 0, 1, 2, ...
// when `pts` is empty. Aborts the test (ADD_FAILURE and returns false) when
// FFmpeg refuses.
bool EncodeVideo(const std::filesystem::path& path, const Encoding& encoding,
                 const std::vector<Picture>& frames, const std::vector<std::int64_t>& pts = {});

// A Matroska file with one audio stream (silence) and no video.
bool EncodeAudioOnly(const std::filesystem::path& path);

// One picture through a picture encoder ("png", "mjpeg", "tiff", ...): the
// bytes of a still picture file.
Bytes EncodeStill(const std::string& encoder, const Picture& picture);

Bytes ReadBytes(const std::filesystem::path& path);
void WriteBytes(const std::filesystem::path& path, const Bytes& bytes);

// A fresh folder under the system's temporary folder, removed on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

}  // namespace velmora::testvideo
