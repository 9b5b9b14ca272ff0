// The annotated-video writer: what it writes reads back, and a write that
// does not finish leaves no file behind.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

#include "platform/error.h"
#include "support/test_videos.h"
#include "video/video_file.h"
#include "video/video_writer.h"

namespace velmora {
namespace {

using namespace testvideo;
namespace fs = std::filesystem;

constexpr int kW = 80, kH = 60;

TEST(VideoWriter, Ffv1IsLosslessAndKeepsGivenTimes) {
    TempDir dir;
    const fs::path file = dir / "out.mkv";
    const std::vector<Picture> frames = MovingDiscs(9, kW, kH);
    // The gaps run from 1 ms (2.0 to 2.001) to 5.5 s, so times counted from the 30 fps rate could
    // not pass: frame 1 would come at about 0.033, not 0.5. Each value is a whole number of
    // milliseconds, which is why the times read back can be compared without a rounding allowance.
    const double times[] = {0.0, 0.5, 0.52, 0.6, 1.25, 1.3, 2.0, 2.001, 7.5};
    {
        VideoWriter writer(file, kW, kH, 30.0, VideoCodec::Ffv1);
        for (std::size_t i = 0; i < frames.size(); ++i) writer.write(frames[i], times[i]);
        EXPECT_FALSE(fs::exists(file)) << "the name appears only when finished";
        writer.finish();
        EXPECT_EQ(writer.frameCount(), 9);
    }
    ASSERT_TRUE(fs::exists(file));
    VideoFileSource source(file);
    VideoFrame frame;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        ASSERT_TRUE(source.next(frame)) << "frame " << i;
        EXPECT_TRUE(frame.picture == frames[i]) << "frame " << i;
        EXPECT_DOUBLE_EQ(frame.time, times[i]);
    }
    EXPECT_FALSE(source.next(frame));
    // Counts every entry in the folder, so a leftover under any name fails the test, not just one
    // with an expected suffix.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1)
        << "no temporary file left";
}

TEST(VideoWriter, MjpegFramesAreCloseAtTheFrameRate) {
    TempDir dir;
    const fs::path file = dir / "out.mkv";
    const std::vector<Picture> frames = MovingDiscs(15, kW, kH);
    VideoWriter writer(file, kW, kH, 60.0);
    // With no time given, frame i is expected at i / 60. Frame 1 belongs at 16.667 ms and is
    // stored as 17 ms, 0.33 ms off and inside the 0.5 ms tolerance below.
    for (const Picture& p : frames) writer.write(p);
    writer.finish();

    VideoFileSource source(file);
    EXPECT_EQ(source.codecName(), "mjpeg");
    VideoFrame frame;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        ASSERT_TRUE(source.next(frame));
        EXPECT_NEAR(frame.time, i / 60.0, 0.0005) << "Matroska keeps milliseconds";
        // Must stop the test on a mismatch, since the loop below indexes both buffers by the
        // length of one.
        ASSERT_EQ(frame.picture.bytes().size(), frames[i].bytes().size());
        long total = 0;
        for (std::size_t k = 0; k < frames[i].bytes().size(); ++k) {
            total += std::abs(frame.picture.bytes()[k] - frames[i].bytes()[k]);
        }
        // The limit is on the mean difference per byte, so single bytes at sharp edges may be
        // further off.
        EXPECT_LT(static_cast<double>(total) / frames[i].bytes().size(), 6.0) << "frame " << i;
    }
    EXPECT_FALSE(source.next(frame));
}

TEST(VideoWriter, UnfinishedOrFailedWriteLeavesNoFile) {
    TempDir dir;
    const fs::path file = dir / "out.mkv";
    {
        // The inner block destroys the writer without finish() being called; the folder can only
        // be checked after that.
        VideoWriter writer(file, kW, kH, 25.0);
        writer.write(MovingDisc(0, kW, kH));
        EXPECT_THROW(writer.write(MovingDisc(0, kW + 1, kH)), Error) << "wrong size";
    }
    EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(VideoWriter, RefusesBadArguments) {
    TempDir dir;
    EXPECT_THROW(VideoWriter(dir / "a.mkv", 0, kH, 25.0), Error);
    EXPECT_THROW(VideoWriter(dir / "a.mkv", kW, 70000, 25.0), Error);
    EXPECT_THROW(VideoWriter(dir / "a.mkv", kW, kH, 0.0), Error);
    // NaN compares false with everything, so a plain "rate <= 0" test would let it through.
    EXPECT_THROW(VideoWriter(dir / "a.mkv", kW, kH, std::nan("")), Error);
    EXPECT_THROW(VideoWriter(dir / "no" / "such" / "folder.mkv", kW, kH, 25.0), Error);
    VideoWriter writer(dir / "b.mkv", kW, kH, 25.0);
    // Finishing with no frames written is allowed and still produces the file.
    writer.finish();
    EXPECT_THROW(writer.write(MovingDisc(0, kW, kH)), Error) << "closed";
    EXPECT_THROW(writer.finish(), Error) << "closed";
    // The two refused calls must leave the finished file in place.
    EXPECT_TRUE(fs::exists(dir / "b.mkv"));
}

}  // namespace
}  // namespace velmora
