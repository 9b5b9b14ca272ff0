// Numbered picture files read as a video.

#include <gtest/gtest.h>

#include "platform/bitmap_file.h"
#include "platform/error.h"
#include "video/picture_sequence.h"
#include "support/test_videos.h"

namespace velmora {
namespace {

using namespace testvideo;
namespace fs = std::filesystem;

// Pictures drawn for known numbers are written as bitmaps into a temporary folder, and a sequence
// source built on the folder or on a numbered pattern reads them back. Comparing a frame with the
// disc drawn for the expected number shows which file it came from, so order, index and time can
// be checked together.
constexpr int kW = 20, kH = 16;

TEST(NumberPattern, PrintsAndRecognisesNames) {
    struct Case {
        const char* pattern;
        long long number;
        const char* name;
    } cases[] = {
        {"eye_%05d.bmp", 42, "eye_00042.bmp"},
        {"eye_%05d.bmp", 123456, "eye_123456.bmp"},
        {"%d.png", 7, "7.png"},
        {"f%3d.png", 7, "f  7.png"},
        {"100%%_%02d.png", 3, "100%_03.png"},
    };
    // Formatting and matching must be inverse. The width is a minimum, so 123456 prints whole
    // under %05d and is still matched; %3d pads with spaces, and %% stands for one percent sign.
    for (const Case& c : cases) {
        const NumberPattern p(c.pattern);
        EXPECT_EQ(p.format(c.number), c.name) << c.pattern;
        EXPECT_EQ(p.match(c.name), c.number) << c.pattern;
    }
    const NumberPattern p("eye_%05d.bmp");
    // A name matches only if the pattern would print exactly that name: 42 prints as 00042, so
    // both 0042 and 000042 give -1.
    for (const char* other : {"eye_0042.bmp", "eye_000042.bmp", "eye_00042.png", "eye_.bmp",
                              "eye_0004x.bmp", "xeye_00042.bmp", "eye_00042.bmp.tmp"}) {
        EXPECT_EQ(p.match(other), -1) << other;
    }
    EXPECT_EQ(NumberPattern("%d").match("0042"), -1) << "no padding in %d";
    // A pattern needs exactly one complete decimal conversion: none, two, another type, a stray
    // percent sign or an unfinished %05 is refused.
    for (const char* bad : {"eye.png", "%d_%d.png", "%s.png", "%x.png", "50%.png", "%05"}) {
        EXPECT_FALSE(NumberPattern::HasConversion(bad)) << bad;
        EXPECT_THROW(NumberPattern{bad}, Error) << bad;
    }
}

class PictureSequence : public ::testing::Test {
protected:
    void write(const std::string& name, int disc) {
        WriteBitmapFile(dir / name, MovingDisc(disc, kW, kH));
    }
    // The one frame is reused between reads and copied into the list. An Error from the source
    // passes through to the test.
    std::vector<VideoFrame> readAll(PictureSequenceSource& source) {
        std::vector<VideoFrame> frames;
        VideoFrame frame;
        while (source.next(frame)) frames.push_back(frame);
        return frames;
    }
    TempDir dir;
    PictureDecoder decode = ReadBitmap24File;
};

TEST_F(PictureSequence, PatternTakesNumbersInOrderWithTimesFromTheNumber) {
    // Numbers 8, 9, 10, 12 (11 missing), plus files the pattern does not print.
    for (int n : {10, 8, 12, 9}) write("eye_" + std::string(n < 10 ? "0" : "") + std::to_string(n) + ".bmp", n);
    // Its number would come first, but the pattern prints 7 as 07. Taking it would shift every
    // time by a quarter of a second.
    write("eye_7.bmp", 7);
    write("eye_100x.bmp", 1);
    write("other_09.bmp", 1);
    PictureSequenceSource source(dir / "eye_%02d.bmp", 4.0, decode);
    EXPECT_EQ(source.frameCountHint(), 4);
    EXPECT_DOUBLE_EQ(source.framesPerSecond(), 4.0);
    const auto frames = readAll(source);
    ASSERT_EQ(frames.size(), 4u);
    const int numbers[] = {8, 9, 10, 12};
    // The index counts files while the time follows the number: 12 is at index 3 but at (12 - 8) /
    // 4 = 1 second, so the missing 11 leaves a gap in time only.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(frames[i].index, i);
        EXPECT_DOUBLE_EQ(frames[i].time, (numbers[i] - 8) / 4.0);
        EXPECT_TRUE(frames[i].picture == MovingDisc(numbers[i], kW, kH)) << "frame " << i;
    }
}

// Digits compare as numbers, so eye2 precedes eye10, which plain text order would reverse. The
// upper-case extension counts; the hidden file, the text file and the directory named like a
// picture do not.
TEST_F(PictureSequence, FolderTakesPictureFilesInNaturalOrder) {
    write("eye10.bmp", 10);
    write("eye2.BMP", 2);
    write("eye1.bmp", 1);
    write(".hidden1.bmp", 0);
    WriteBytes(dir / "notes.txt", {'x'});
    fs::create_directory(dir / "sub.bmp");
    PictureSequenceSource source(dir.path(), 30.0, decode);
    const auto frames = readAll(source);
    ASSERT_EQ(frames.size(), 3u);
    const int discs[] = {1, 2, 10};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(frames[i].index, i);
        // In a folder the time comes from the position, so eye10, the third file, is at 2/30
        // second.
        EXPECT_DOUBLE_EQ(frames[i].time, i / 30.0);
        EXPECT_TRUE(frames[i].picture == MovingDisc(discs[i], kW, kH)) << "frame " << i;
    }
}

TEST_F(PictureSequence, SkipDoesNotReadAndABadFileIsPassedOver) {
    write("f_1.bmp", 1);
    // The name matches, so this file is listed; its three bytes fail only when decoded.
    WriteBytes(dir / "f_2.bmp", {'B', 'M', 0});
    write("f_3.bmp", 3);
    int reads = 0;
    PictureSequenceSource source(dir / "f_%d.bmp", 30.0, [&](const fs::path& p) {
        ++reads;
        return ReadBitmap24File(p);
    });
    VideoFrame frame;
    ASSERT_TRUE(source.skip(frame));
    EXPECT_EQ(reads, 0);
    // The failed read still uses up its place, so the following call moves on to the third file,
    // which keeps index 2.
    EXPECT_THROW(source.next(frame), Error);
    ASSERT_TRUE(source.next(frame));
    EXPECT_EQ(frame.index, 2);
    EXPECT_TRUE(frame.picture == MovingDisc(3, kW, kH));
    EXPECT_FALSE(source.next(frame));
}

TEST_F(PictureSequence, RefusesEmptyInputsAndBadRates) {
    fs::create_directory(dir / "empty");
    EXPECT_THROW(PictureSequenceSource(dir / "empty", 30.0, decode), Error);
    EXPECT_THROW(PictureSequenceSource(dir / "eye_%03d.bmp", 30.0, decode), Error);
    EXPECT_THROW(PictureSequenceSource(dir / "nowhere" / "eye_%03d.bmp", 30.0, decode), Error);
    // With a matching file present, the refusals below can come only from the rate or the null
    // decoder.
    write("eye_001.bmp", 1);
    EXPECT_THROW(PictureSequenceSource(dir / "eye_%03d.bmp", 0.0, decode), Error);
    EXPECT_THROW(PictureSequenceSource(dir / "eye_%03d.bmp", -5.0, decode), Error);
    EXPECT_THROW(PictureSequenceSource(dir / "eye_%03d.bmp", 30.0, nullptr), Error);
}

// How many names match is bounded: a folder or pattern with more pictures
// than the limit (here a small one) is refused while it is listed, with the
// limit in the message; one at the limit is read whole, in order.
TEST_F(PictureSequence, RefusesMorePicturesThanTheLimit) {
    // Empty files are enough, because building the source lists names without decoding them.
    for (int n = 1; n <= 5; ++n) WriteBytes(dir / ("eye_" + std::to_string(n) + ".bmp"), {});
    const std::string expected = ": a picture sequence may have at most 4; split it into several";
    for (const fs::path& input : {dir.path(), dir / "eye_%d.bmp"}) {
        try {
            PictureSequenceSource(input, 30.0, decode, DefaultPictureExtensions(), 4);
            ADD_FAILURE() << "accepted " << input;
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), "More than 4 pictures in " + input.string() + expected);
        }
        PictureSequenceSource atLimit(input, 30.0, decode, DefaultPictureExtensions(), 5);
        ASSERT_EQ(atLimit.frameCount(), 5) << input;
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(atLimit.file(static_cast<std::size_t>(i)), dir / ("eye_" + std::to_string(i + 1) + ".bmp"));
        }
    }
}

TEST_F(PictureSequence, OpenFrameSourceChoosesByInput) {
    write("eye_001.bmp", 1);
    // This video's name also reads as a valid pattern, so only the file's existence tells the two
    // apart.
    ASSERT_TRUE(EncodeVideo(dir / "clip%d.mkv", {"matroska", "ffv1", 25}, MovingDiscs(3, kW, kH)));
    FrameSourceOptions options;
    options.decodePicture = decode;
    options.sequenceFps = 10.0;
    EXPECT_TRUE(IsPictureSequence(dir.path()));
    EXPECT_TRUE(IsPictureSequence(dir / "eye_%03d.bmp"));
    EXPECT_FALSE(IsPictureSequence(dir / "clip%d.mkv")) << "an existing file is a file";
    EXPECT_FALSE(IsPictureSequence(dir / "eye_001.bmp"));
    EXPECT_DOUBLE_EQ(OpenFrameSource(dir / "eye_%03d.bmp", options)->framesPerSecond(), 10.0);
    // The video keeps its own rate of 25; sequenceFps applies to picture sequences.
    EXPECT_DOUBLE_EQ(OpenFrameSource(dir / "clip%d.mkv", options)->framesPerSecond(), 25.0);
}

}  // namespace
}  // namespace velmora
