// Reading video files: every container and codec the reader promises, frame
// order and timing, the lossless round trip, and files that are not (whole)
// videos.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "platform/bitmap_file.h"
#include "platform/error.h"
#include "support/picture_fixtures.h"
#include "support/test_videos.h"
#include "video/ffmpeg_support.h"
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

// The disc of frame i is dark at its centre and the corners stay bright:
// catches flipped rows, swapped channels and frames out of order.
void ExpectDiscFrame(const Picture& picture, int i) {
    ASSERT_EQ(picture.width(), kW);
    ASSERT_EQ(picture.height(), kH);
    const Disc d = DiscAt(i, kW, kH);
    EXPECT_LT(GrayLevel(picture.pixel(d.x, d.y)), 80) << "frame " << i;
    EXPECT_GT(GrayLevel(picture.pixel(1, 1)), 150) << "frame " << i;
    EXPECT_GT(GrayLevel(picture.pixel(kW - 2, kH - 2)), 150) << "frame " << i;
    // Red above blue in the background, as drawn.
    const Colour corner = picture.pixel(kW - 2, 1);
    EXPECT_GT(GetRValue(corner), GetBValue(corner) + 40) << "frame " << i;
}

struct FormatCase {
    const char* muxer;
    const char* encoder;
    const char* formatFamily;  // a name in FFmpeg's demuxer name list
    const char* codec;
};

void PrintTo(const FormatCase& c, std::ostream* out) { *out << c.muxer << " " << c.encoder; }

class VideoFormats : public ::testing::TestWithParam<FormatCase> {};

// Files are named .bin: the reader must find the format from the content.
TEST_P(VideoFormats, DecodesEveryFrameInOrder) {
    const FormatCase c = GetParam();
    if (!HasEncoder(c.encoder)) GTEST_SKIP() << "FFmpeg has no " << c.encoder << " encoder";
    TempDir dir;
    const fs::path file = dir / "video.bin";
    const int count = 24;
    ASSERT_TRUE(EncodeVideo(file, {c.muxer, c.encoder, 25}, MovingDiscs(count, kW, kH)));

    EXPECT_TRUE(LooksLikeVideo(file));
    VideoFileSource source(file);
    EXPECT_NE(source.formatName().find(c.formatFamily), std::string::npos) << source.formatName();
    EXPECT_EQ(source.codecName(), c.codec);
    EXPECT_EQ(source.width(), kW);
    EXPECT_EQ(source.height(), kH);
    EXPECT_DOUBLE_EQ(source.framesPerSecond(), 25.0);
    const std::vector<VideoFrame> frames = ReadAll(source);
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(frames[i].index, i);
        EXPECT_NEAR(frames[i].time, i / 25.0, 1e-9) << "frame " << i;
        ExpectDiscFrame(frames[i].picture, i);
    }
    VideoFrame after;
    EXPECT_FALSE(source.next(after)) << "the end stays the end";
}

INSTANTIATE_TEST_SUITE_P(
    Containers, VideoFormats,
    ::testing::Values(FormatCase{"mp4", "libx264", "mp4", "h264"},
                      FormatCase{"avi", "mjpeg", "avi", "mjpeg"},
                      FormatCase{"matroska", "ffv1", "matroska", "ffv1"},
                      FormatCase{"matroska", "libx264", "matroska", "h264"},
                      FormatCase{"webm", "libvpx-vp9", "webm", "vp9"},
                      FormatCase{"mov", "mjpeg", "mov", "mjpeg"},
                      FormatCase{"mov", "libx264", "mov", "h264"}),
    [](const auto& info) {
        std::string name = std::string(info.param.muxer) + "_" + info.param.encoder;
        std::replace(name.begin(), name.end(), '-', '_');
        return name;
    });

TEST(VideoFile, LosslessFramesReadBackByteIdentical) {
    TempDir dir;
    const std::vector<Picture> written = MovingDiscs(12, kW, kH);
    ASSERT_TRUE(EncodeVideo(dir / "v.mkv", {"matroska", "ffv1", 30}, written));
    VideoFileSource source(dir / "v.mkv");
    const std::vector<VideoFrame> frames = ReadAll(source);
    ASSERT_EQ(frames.size(), written.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_TRUE(frames[i].picture == written[i]) << "frame " << i;
    }
}

TEST(VideoFile, ConstantRateTimesAreIndexOverRate) {
    TempDir dir;
    ASSERT_TRUE(EncodeVideo(dir / "v.avi", {"avi", "mjpeg", 25}, MovingDiscs(30, kW, kH)));
    VideoFileSource source(dir / "v.avi");
    EXPECT_EQ(source.frameCountHint(), 30);
    const std::vector<VideoFrame> frames = ReadAll(source);
    ASSERT_EQ(frames.size(), 30u);
    for (int i = 0; i < 30; ++i) {
        EXPECT_EQ(frames[i].index, i);
        EXPECT_DOUBLE_EQ(frames[i].time, i / 25.0);
    }
}

TEST(VideoFile, VariableRateTimesAreTheStoredTimestamps) {
    // Milliseconds, uneven gaps, not starting at 0.
    const std::vector<std::int64_t> pts = {100, 140, 170, 230, 235, 400, 401, 1000, 1033, 5000};
    TempDir dir;
    ASSERT_TRUE(EncodeVideo(dir / "v.mkv", {"matroska", "ffv1", 1000},
                            MovingDiscs(static_cast<int>(pts.size()), kW, kH), pts));
    VideoFileSource source(dir / "v.mkv");
    const std::vector<VideoFrame> frames = ReadAll(source);
    ASSERT_EQ(frames.size(), pts.size());
    for (std::size_t i = 0; i < pts.size(); ++i) {
        EXPECT_EQ(frames[i].index, static_cast<std::int64_t>(i));
        EXPECT_DOUBLE_EQ(frames[i].time, pts[i] / 1000.0) << "frame " << i;
    }
}

// Frame times at NTSC's 30000/1001 frames a second in containers with
// different clocks: the time base's numerator counts (AVI stores 1001/30000),
// a 90 kHz clock that need not start at 0 (MPEG-TS) keeps its offset, a raw
// stream has no timestamps at all (its first frame is at 0, every later one a
// frame period after the one before), Matroska keeps milliseconds.
struct TimeCase {
    const char* name;
    Encoding encoding;
    bool startsAtZero;  // else the stream's first timestamp stands, whatever it is
    double tolerance;  // what the container's clock resolves
};

void PrintTo(const TimeCase& c, std::ostream* out) { *out << c.name; }

class FrameTimes : public ::testing::TestWithParam<TimeCase> {};

TEST_P(FrameTimes, FollowTheStreamClock) {
    const TimeCase& c = GetParam();
    if (!HasEncoder(c.encoding.encoder)) GTEST_SKIP() << "FFmpeg has no " << c.encoding.encoder << " encoder";
    constexpr int kCount = 12;
    TempDir dir;
    ASSERT_TRUE(EncodeVideo(dir / "v.bin", c.encoding, MovingDiscs(kCount, kW, kH)));
    VideoFileSource source(dir / "v.bin");
    EXPECT_NEAR(source.framesPerSecond(), 30000.0 / 1001.0, 1e-9);
    const std::vector<VideoFrame> frames = ReadAll(source);
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(kCount));
    if (c.startsAtZero) {
        EXPECT_EQ(frames[0].time, 0.0);
    }
    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(frames[i].index, i);
        EXPECT_NEAR(frames[i].time - frames[0].time, i * 1001.0 / 30000.0, c.tolerance) << "frame " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Ntsc, FrameTimes,
    ::testing::Values(TimeCase{"avi_mjpeg", {"avi", "mjpeg", 30000, 1001}, true, 1e-9},
                      TimeCase{"raw_h264_without_timestamps", {"h264", "libx264", 30000, 1001}, true, 1e-9},
                      TimeCase{"mpegts_h264", {"mpegts", "libx264", 30000, 1001}, false, 1e-9},
                      TimeCase{"mp4_h264", {"mp4", "libx264", 30000, 1001}, true, 1e-9},
                      TimeCase{"matroska_ffv1", {"matroska", "ffv1", 30000, 1001}, true, 0.5e-3}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VideoFile, SkippedFramesKeepTheirIndexAndTime) {
    TempDir dir;
    const std::vector<Picture> written = MovingDiscs(10, kW, kH);
    ASSERT_TRUE(EncodeVideo(dir / "v.mkv", {"matroska", "ffv1", 10}, written));
    VideoFileSource source(dir / "v.mkv");
    VideoFrame frame;
    for (int i = 0; i < 10; ++i) {
        const bool take = i % 3 == 2;
        const Picture before = frame.picture;
        ASSERT_TRUE(take ? source.next(frame) : source.skip(frame));
        EXPECT_EQ(frame.index, i);
        EXPECT_DOUBLE_EQ(frame.time, i / 10.0);
        if (take) {
            EXPECT_TRUE(frame.picture == written[i]) << "frame " << i;
        } else {
            EXPECT_TRUE(frame.picture == before) << "skip must not touch the picture";
        }
    }
    EXPECT_FALSE(source.skip(frame));
}

TEST(VideoFile, BytesInMemoryReadLikeTheFile) {
    TempDir dir;
    ASSERT_TRUE(EncodeVideo(dir / "v.avi", {"avi", "mjpeg", 25}, MovingDiscs(8, kW, kH)));
    VideoFileSource fromFile(dir / "v.avi");
    VideoFileSource fromBytes(ReadBytes(dir / "v.avi"), "memory");
    const auto a = ReadAll(fromFile);
    const auto b = ReadAll(fromBytes);
    ASSERT_EQ(a.size(), 8u);
    ASSERT_EQ(b.size(), a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        EXPECT_TRUE(a[i].picture == b[i].picture);
        EXPECT_EQ(a[i].time, b[i].time);
    }
}

// A file cut short gives its whole frames, each exactly as written, then one
// Error; after it the source is finished.
struct TruncationCase {
    const char* name;
    const char* muxer;
    const char* encoder;
    double keep;  // fraction of the file kept
};

void PrintTo(const TruncationCase& c, std::ostream* out) { *out << c.name; }

class TruncatedVideo : public ::testing::TestWithParam<TruncationCase> {};

TEST_P(TruncatedVideo, GivesTheGoodFramesThenAnError) {
    const TruncationCase c = GetParam();
    TempDir dir;
    const int count = 20;
    const std::vector<Picture> written = MovingDiscs(count, kW, kH);
    ASSERT_TRUE(EncodeVideo(dir / "whole", {c.muxer, c.encoder, 25}, written));
    Bytes bytes = ReadBytes(dir / "whole");
    bytes.resize(static_cast<std::size_t>(bytes.size() * c.keep));
    WriteBytes(dir / "cut", bytes);

    VideoFileSource source(dir / "cut");
    VideoFrame frame;
    int good = 0;
    std::string error;
    try {
        while (source.next(frame)) {
            ASSERT_LT(good, count);
            if (std::string(c.encoder) == "ffv1") {
                EXPECT_TRUE(frame.picture == written[good]) << "frame " << good;
            } else {
                ExpectDiscFrame(frame.picture, good);
            }
            ++good;
        }
    } catch (const Error& e) {
        error = e.what();
    }
    EXPECT_GT(good, 0) << error;
    EXPECT_LT(good, count) << error;
    EXPECT_EQ(error.rfind("Video stream is not valid: ", 0), 0u) << error;
    EXPECT_FALSE(source.next(frame));
}

INSTANTIATE_TEST_SUITE_P(Containers, TruncatedVideo,
                         ::testing::Values(TruncationCase{"mkv_ffv1", "matroska", "ffv1", 0.6},
                                           TruncationCase{"avi_mjpeg", "avi", "mjpeg", 0.6},
                                           TruncationCase{"mkv_mjpeg", "matroska", "mjpeg", 0.5}),
                         [](const auto& info) { return std::string(info.param.name); });

// Damage inside the stream: wherever the decoder notices it (a damaged frame,
// a packet it refuses), the frames before it come out and then one Error.
TEST(VideoFile, DamagedH264GivesFramesThenAnError) {
    if (!HasEncoder("libx264")) GTEST_SKIP() << "FFmpeg has no libx264 encoder";
    TempDir dir;
    const int count = 20;
    ASSERT_TRUE(EncodeVideo(dir / "whole", {"matroska", "libx264", 25}, MovingDiscs(count, kW, kH)));
    const Bytes whole = ReadBytes(dir / "whole");
    int noticed = 0;
    for (double at : {0.5, 0.6, 0.7, 0.8}) {
        SCOPED_TRACE(at);
        Bytes bytes = whole;
        const auto from = static_cast<std::size_t>(bytes.size() * at);
        for (std::size_t k = from; k < from + 8; ++k) bytes[k] ^= 0x5A;
        WriteBytes(dir / "damaged", bytes);
        int frames = 0;
        try {
            VideoFileSource source(dir / "damaged");
            VideoFrame frame;
            while (source.next(frame)) ++frames;
            EXPECT_EQ(frames, count) << "no error, so every frame";
        } catch (const Error& e) {
            ++noticed;
            EXPECT_LT(frames, count);
            EXPECT_EQ(std::string(e.what()).rfind("Video stream is not valid: ", 0), 0u) << e.what();
        }
    }
    EXPECT_GT(noticed, 0) << "damage in the coded frames must be reported";
}

TEST(VideoFile, Mp4CutBeforeItsIndexCannotBeOpened) {
    if (!HasEncoder("libx264")) GTEST_SKIP() << "FFmpeg has no libx264 encoder";
    TempDir dir;
    ASSERT_TRUE(EncodeVideo(dir / "whole.mp4", {"mp4", "libx264", 25}, MovingDiscs(20, kW, kH)));
    Bytes bytes = ReadBytes(dir / "whole.mp4");
    bytes.resize(bytes.size() * 2 / 3);  // the sample index sits at the end
    WriteBytes(dir / "cut.mp4", bytes);
    try {
        VideoFileSource source(dir / "cut.mp4");
        FAIL() << "opened a video without its index";
    } catch (const Error& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Video file is not valid: ", 0), 0u) << e.what();
    }
}

// Files the reader refuses, each with a message naming what is wrong.
TEST(VideoFile, RefusesWhatIsNotAVideo) {
    TempDir dir;
    ASSERT_TRUE(EncodeAudioOnly(dir / "sound.mkv"));
    WriteBitmapFile(dir / "picture.mkv", MovingDisc(0, kW, kH));
    WriteBytes(dir / "notes.mp4", Bytes{'t', 'i', 'm', 'e', ',', 'x', '\n', '1', ',', '2', '\n'});
    WriteBytes(dir / "empty.avi", {});
    WriteBytes(dir / "still.png", EncodeStill("png", MovingDisc(0, kW, kH)));
    struct Case {
        fs::path file;
        std::string message;
        bool container = false;  // only opening can tell that no video is inside
    } cases[] = {
        {dir / "sound.mkv", "No video stream in " + (dir / "sound.mkv").string(), true},
        {dir / "picture.mkv", "Not a video file: " + (dir / "picture.mkv").string()},
        {dir / "still.png", "Not a video file: " + (dir / "still.png").string()},
        {dir / "notes.mp4", "Not a video file: " + (dir / "notes.mp4").string()},
        {dir / "empty.avi", "Not a video file: " + (dir / "empty.avi").string()},
        {dir / "missing.mp4", "Cannot open " + (dir / "missing.mp4").string()},
        {dir.path(), "Cannot read " + dir.path().string()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        try {
            VideoFileSource source(c.file);
            ADD_FAILURE() << "opened";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u) << e.what();
        }
        EXPECT_EQ(LooksLikeVideo(c.file), c.container);
    }
}

// What a container claims is checked before it costs: a codec outside the
// list is refused before its decoder runs, a frame size past the limits and
// streams past the limit refuse the file, a frame count the file cannot hold
// is taken as unknown.
TEST(VideoFile, ContainerClaimsAreBounded) {
    TempDir dir;
    ASSERT_TRUE(EncodeVideo(dir / "huffyuv.mkv", {"matroska", "huffyuv", 25}, MovingDiscs(2, kW, kH)));
    Encoding many{"matroska", "ffv1", 25};
    many.extraStreams = 2000;
    ASSERT_TRUE(EncodeVideo(dir / "streams.mkv", many, MovingDiscs(2, kW, kH)));
    many.extraStreams = video_detail::kMaxStreams - 1;
    ASSERT_TRUE(EncodeVideo(dir / "most-streams.mkv", many, MovingDiscs(2, kW, kH)));
    // Raw video whose header claims frames of 30000 x 30000 and 100000 x 8
    // pixels (more than a picture may have, wider than a picture may be).
    for (const char* size : {"W30000 H30000", "W100000 H8"}) {
        const std::string text = std::string("YUV4MPEG2 ") + size + " F25:1 Ip A1:1 C420jpeg\nFRAME\n";
        Bytes bytes(text.begin(), text.end());
        bytes.resize(bytes.size() + 4096, 0x80);
        WriteBytes(dir / (std::string(size).substr(1, std::string(size).find(' ') - 1) + ".y4m"), bytes);
    }
    // Two frames, the second stamped a billion frames later.
    ASSERT_TRUE(EncodeVideo(dir / "long.mkv", {"matroska", "ffv1", 25}, MovingDiscs(2, kW, kH),
                            {0, 1'000'000'000}));

    for (const auto& [file, message] : {
             std::pair{dir / "huffyuv.mkv", std::string("Video codec huffyuv is not read (")},
             std::pair{dir / "30000.y4m", std::string("Video file is not valid: ")},  // FFmpeg's own check
             std::pair{dir / "100000.y4m",
                       "Video frame size 100000 x 8 is over the limit in " + (dir / "100000.y4m").string()},
             // The whole message ("more than 64 streams") is checked in the
             // batch tests: it comes from FFmpeg's log, which this process
             // hands to the video module's copy once the module is loaded.
             std::pair{dir / "streams.mkv", std::string("Video file is not valid: ")},
         }) {
        SCOPED_TRACE(file.filename().string());
        try {
            VideoFileSource source(file);
            ADD_FAILURE() << "opened";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()).rfind(message, 0), 0u) << e.what();
        }
    }

    auto countFrames = [](VideoFileSource& source) {
        VideoFrame frame;
        int frames = 0;
        while (source.next(frame)) ++frames;
        return frames;
    };
    VideoFileSource most(dir / "most-streams.mkv");
    EXPECT_EQ(countFrames(most), 2);

    VideoFileSource claim(dir / "long.mkv");
    EXPECT_EQ(claim.frameCountHint(), -1);
    EXPECT_EQ(countFrames(claim), 2);
}

TEST(LooksLikeVideo, StillPicturesAreNotVideos) {
    const Picture picture = MovingDisc(3, kW, kH);
    using fixtures::Rect;
    struct Case {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"bmp", EncodeBitmap24(picture)},
        {"png", EncodeStill("png", picture)},
        {"jpeg", EncodeStill("mjpeg", picture)},
        {"tiff", EncodeStill("tiff", picture)},
        {"webp", EncodeStill("libwebp", picture)},
        {"ico", fixtures::iconFile({{16, 16, [](int x, int) { return 0xFF000000u + x; }}})},
        {"emf", fixtures::emfFile(Rect{0, 0, 6, 4}, Rect{0, 0, 6, 4})},
        {"wmf", fixtures::wmfFile({})},
        {"text", Bytes{'1', ',', '2', '\n'}},
    };
    for (const Case& c : cases) {
        if (c.bytes.empty()) continue;  // no such encoder in this FFmpeg
        EXPECT_FALSE(LooksLikeVideo(c.bytes)) << c.name;
    }
}

}  // namespace
}  // namespace velmora
