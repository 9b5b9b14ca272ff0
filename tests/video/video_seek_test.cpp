// Seeking to a frame: the frame a seek lands on, and every frame read on from
// there, is the one reading the whole file in order gives (its pixels, its
// index and its time), in containers with and without an index, with
// B-frames, open and closed groups, variable frame rates, no timestamps at
// all, and cut files; a picture sequence seeks by position.

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "platform/bitmap_file.h"
#include "platform/error.h"
#include "video/picture_sequence.h"
#include "support/test_videos.h"
#include "video/video_file.h"

namespace velmora {
namespace {

using namespace testvideo;
namespace fs = std::filesystem;

constexpr int kW = 64, kH = 48;

std::vector<VideoFrame> ReadAll(FrameSource& source) {
    std::vector<VideoFrame> frames;
    VideoFrame frame;
    while (source.next(frame)) frames.push_back(frame);
    return frames;
}

// Seeks to `target` and reads `after` frames on: each must be the frame of
// that index read in order.
void ExpectSeek(FrameSource& source, const std::vector<VideoFrame>& inOrder, std::int64_t target, int after = 2) {
    SCOPED_TRACE("seek to " + std::to_string(target));
    ASSERT_TRUE(source.seek(target));
    VideoFrame frame;
    for (std::int64_t i = target; i < std::min<std::int64_t>(target + after, std::ssize(inOrder)); ++i) {
        ASSERT_TRUE(source.next(frame)) << "frame " << i;
        EXPECT_EQ(frame.index, i);
        EXPECT_EQ(frame.time, inOrder[static_cast<std::size_t>(i)].time) << "frame " << i;
        EXPECT_TRUE(frame.picture == inOrder[static_cast<std::size_t>(i)].picture) << "pixels of frame " << i;
    }
}

// Targets in an order that goes backwards and forwards, across and within
// groups of pictures, to the first and the last frame, twice to one frame.
std::vector<std::int64_t> Targets(std::int64_t count) {
    const std::int64_t last = count - 1;
    return {last, 0, count / 2, count / 2, 3, count / 2 + 1, last - 4, 1, 11, 9, 10, last, 19, 2};
}

struct SeekCase {
    const char* name;
    Encoding encoding;
    std::vector<std::int64_t> pts;  // empty: 0, 1, 2, ...
};

void PrintTo(const SeekCase& c, std::ostream* out) { *out << c.name; }

class SeekingVideo : public ::testing::TestWithParam<SeekCase> {};

TEST_P(SeekingVideo, LandsOnTheFrameReadingInOrderGives) {
    const SeekCase& c = GetParam();
    if (!HasEncoder(c.encoding.encoder)) GTEST_SKIP() << "FFmpeg has no " << c.encoding.encoder << " encoder";
    const int count = c.pts.empty() ? 36 : static_cast<int>(c.pts.size());
    TempDir dir;
    ASSERT_TRUE(EncodeVideo(dir / "v.bin", c.encoding, MovingDiscs(count, kW, kH), c.pts));
    VideoFileSource reference(dir / "v.bin");
    const std::vector<VideoFrame> inOrder = ReadAll(reference);
    ASSERT_EQ(inOrder.size(), static_cast<std::size_t>(count));

    VideoFileSource source(dir / "v.bin");
    EXPECT_EQ(source.frameCount(), count);
    for (std::int64_t target : Targets(count)) ExpectSeek(source, inOrder, target);
    // Past the end: no frame, and the source is at its end.
    EXPECT_FALSE(source.seek(count));
    VideoFrame frame;
    EXPECT_FALSE(source.next(frame));
    // Back again, then every frame in order to the end.
    ExpectSeek(source, inOrder, 5, count);
    EXPECT_FALSE(source.next(frame));

    // A seek as the very first thing, and one to the frame that comes next anyway.
    VideoFileSource fresh(dir / "v.bin");
    ExpectSeek(fresh, inOrder, count - 2, 1);
    ExpectSeek(fresh, inOrder, count - 1, 1);
}

std::vector<std::int64_t> Uneven(int count) {
    // Milliseconds with uneven gaps, not starting at 0.
    std::vector<std::int64_t> pts;
    std::int64_t t = 200;
    for (int i = 0; i < count; ++i) pts.push_back(t += 20 + (i * 37) % 50);
    return pts;
}

INSTANTIATE_TEST_SUITE_P(
    Containers, SeekingVideo,
    ::testing::Values(
        // H.264 with B-frames (libx264's default: three) in groups of 10.
        SeekCase{"mp4_h264_bframes", {"mp4", "libx264", 25}, {}},
        SeekCase{"matroska_h264_bframes", {"matroska", "libx264", 25}, {}},
        SeekCase{"mov_h264_bframes_variable_rate", {"mov", "libx264", 1000}, Uneven(30)},
        SeekCase{"matroska_h264_variable_rate", {"matroska", "libx264", 1000}, Uneven(30)},
        // A 90 kHz clock that does not start at 0; no index in the file.
        SeekCase{"mpegts_h264", {"mpegts", "libx264", 30000, 1001}, {}},
        // MPEG-4 part 2 with two B-frames in a row, and in AVI.
        SeekCase{"mp4_mpeg4_bframes", {"mp4", "mpeg4", 25, 1, 12, 2}, {}},
        SeekCase{"avi_mpeg4", {"avi", "mpeg4", 25, 1, 12, 0}, {}},
        // Every frame a keyframe.
        SeekCase{"avi_mjpeg", {"avi", "mjpeg", 30000, 1001}, {}},
        SeekCase{"matroska_ffv1_variable_rate", {"matroska", "ffv1", 1000, 1, 1}, Uneven(30)},
        // Open groups: the pictures shown first after a keyframe refer to
        // the group before it.
        SeekCase{"matroska_h264_open_groups",
                 {"matroska", "libx264", 25, 1, 10, 3, {{"x264-params", "open-gop=1"}}},
                 {}},
        SeekCase{"mp4_h264_open_groups", {"mp4", "libx264", 25, 1, 10, 3, {{"x264-params", "open-gop=1"}}}, {}},
        // One keyframe only: every seek decodes from the start.
        SeekCase{"matroska_h264_one_group", {"matroska", "libx264", 25, 1, 1000}, {}},
        SeekCase{"webm_vp9", {"webm", "libvpx-vp9", 25}, {}},
        // No timestamps at all: seeks count frames from the start.
        SeekCase{"raw_h264_without_timestamps", {"h264", "libx264", 30000, 1001}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// Lossless frames: the frame a seek lands on is byte for byte the one written.
TEST(VideoSeek, LosslessFramesAreTheOnesWritten) {
    TempDir dir;
    const std::vector<Picture> written = MovingDiscs(24, kW, kH);
    ASSERT_TRUE(EncodeVideo(dir / "v.mkv", {"matroska", "ffv1", 25, 1, 6}, written));
    VideoFileSource source(dir / "v.mkv");
    VideoFrame frame;
    for (std::int64_t target : {17, 4, 23, 0, 12}) {
        ASSERT_TRUE(source.seek(target));
        ASSERT_TRUE(source.next(frame));
        EXPECT_EQ(frame.index, target);
        EXPECT_TRUE(frame.picture == written[static_cast<std::size_t>(target)]) << "frame " << target;
    }
}

// Bytes in memory seek as the file does (the packet list is read by a second
// reader over the same bytes).
TEST(VideoSeek, BytesInMemorySeekLikeTheFile) {
    if (!HasEncoder("libx264")) GTEST_SKIP() << "FFmpeg has no libx264 encoder";
    TempDir dir;
    ASSERT_TRUE(EncodeVideo(dir / "v.mp4", {"mp4", "libx264", 25}, MovingDiscs(30, kW, kH)));
    VideoFileSource reference(dir / "v.mp4");
    const std::vector<VideoFrame> inOrder = ReadAll(reference);
    VideoFileSource source(ReadBytes(dir / "v.mp4"), "memory");
    EXPECT_EQ(source.frameCount(), 30);
    for (std::int64_t target : {25, 3, 14}) ExpectSeek(source, inOrder, target);
}

// A cut file: seeks within its good frames land exactly, also after reading
// into the cut gave its error; the frame count is that of the whole frames'
// packets.
TEST(VideoSeek, ACutFileSeeksWithinItsGoodFramesAfterItsError) {
    TempDir dir;
    const std::vector<Picture> written = MovingDiscs(20, kW, kH);
    ASSERT_TRUE(EncodeVideo(dir / "whole", {"matroska", "ffv1", 25, 1, 4}, written));
    Bytes bytes = ReadBytes(dir / "whole");
    bytes.resize(bytes.size() * 6 / 10);
    WriteBytes(dir / "cut", bytes);

    VideoFileSource source(dir / "cut");
    VideoFrame frame;
    int good = 0;
    EXPECT_THROW(
        {
            while (source.next(frame)) ++good;
        },
        Error);
    ASSERT_GT(good, 4);
    const std::int64_t count = source.frameCount();
    EXPECT_GE(count, good);
    EXPECT_LE(count, good + 1);  // the packet cut short is not a frame
    for (std::int64_t target : {good - 1, 0, good / 2}) {
        ASSERT_TRUE(source.seek(target));
        ASSERT_TRUE(source.next(frame));
        EXPECT_EQ(frame.index, target);
        EXPECT_TRUE(frame.picture == written[static_cast<std::size_t>(target)]) << "frame " << target;
    }
    // Reading on runs into the cut again.
    EXPECT_THROW(
        {
            while (source.next(frame)) {
            }
        },
        Error);
}

// Stopping the look through the packets leaves no count, and a later call
// completes it.
TEST(VideoSeek, TheFrameCountCanBeStoppedAndAskedAgain) {
    TempDir dir;
    ASSERT_TRUE(EncodeVideo(dir / "v.avi", {"avi", "mjpeg", 25}, MovingDiscs(600, 16, 16)));
    VideoFileSource source(dir / "v.avi");
    int asked = 0;
    EXPECT_EQ(source.frameCount([&] { return ++asked < 2; }), -1);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(source.frameCount(), 600);
}

TEST(VideoSeek, APictureSequenceSeeksByPosition) {
    TempDir dir;
    const std::vector<Picture> written = MovingDiscs(6, 12, 10);
    for (int i = 0; i < 6; ++i) WriteBitmapFile(dir / ("eye" + std::to_string(i) + ".bmp"), written[i]);
    PictureSequenceSource source(dir.path(), 10.0, ReadBitmap24File);
    EXPECT_EQ(source.frameCount(), 6);
    VideoFrame frame;
    for (std::int64_t target : {4, 1, 5, 0}) {
        ASSERT_TRUE(source.seek(target));
        ASSERT_TRUE(source.next(frame));
        EXPECT_EQ(frame.index, target);
        EXPECT_DOUBLE_EQ(frame.time, target / 10.0);
        EXPECT_TRUE(frame.picture == written[static_cast<std::size_t>(target)]);
    }
    EXPECT_FALSE(source.seek(6));
    EXPECT_FALSE(source.next(frame));
}

}  // namespace
}  // namespace velmora
