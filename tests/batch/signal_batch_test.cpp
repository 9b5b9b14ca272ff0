// The ellipse method on videos: the pupil signal in the records (blink flag,
// clean radius, diameters with a scale), blink events in the summary and in
// the --events file, no-pupil frames inside a blink counted apart, and the
// tracker: chunks of frames each begun with a full search, so that the
// results do not depend on the number of jobs nor on where a video is cut
// into parts. Test videos are encoded during the run (lossless FFV1) from the
// project's eye generator.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "batch/run.h"
#include "inputs/input_run.h"
#include "pipeline/methods.h"
#include "support/face_fixture.h"
#include "support/test_videos.h"
#include "synth/synth.h"

namespace velmora::batch {
namespace {

using namespace velmora::evaluation;
using namespace velmora::inputs;
namespace fs = std::filesystem;
using testvideo::TempDir;

constexpr int kFps = 25;

// An infrared eye-camera frame: a pupil of radius `r` at (cx, cy).
Picture OpenEye(int index, double cx = 80, double cy = 60, double r = 14) {
    synth::EyeFrame eye;
    eye.width = 160;
    eye.height = 120;
    eye.cx = cx;
    eye.cy = cy;
    eye.semiMajor = eye.semiMinor = r;
    eye.kind = synth::Kind::Infrared;
    eye.seed = 3;
    eye.frame = static_cast<std::uint64_t>(index);
    return synth::RenderEyeFrame(eye);
}

// A closed eye: the lid's skin, even and bright, nothing dark on it.
Picture ClosedEye() {
    Picture p(160, 120);
    p.fill(0x00969696u);
    return p;
}

struct Outcome {
    int status = -1;
    std::vector<std::string> lines;
    std::string err;
};

Outcome RunBatchLine(std::vector<std::string> args) {
    std::ostringstream out, err;
    Outcome o;
    o.status = BatchMain(args, out, err, false);
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) o.lines.push_back(line);
    o.err = err.str();
    return o;
}

std::string ReadText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// 60 frames at 25 fps with the eye closed over frames 25-31 (0.28 s).
constexpr int kFrames = 60, kClosedFirst = 25, kClosedEnd = 32;
std::vector<Picture> BlinkVideoFrames() {
    std::vector<Picture> frames;
    for (int i = 0; i < kFrames; ++i) frames.push_back(i >= kClosedFirst && i < kClosedEnd ? ClosedEye() : OpenEye(i));
    return frames;
}

class SignalBatch : public ::testing::Test {
protected:
    void SetUp() override {
        video_ = dir_ / "blink.mkv";
        ASSERT_TRUE(testvideo::EncodeVideo(video_, {"matroska", "ffv1", kFps}, BlinkVideoFrames()));
    }
    TempDir dir_;
    fs::path video_;
};

bool BlinkOf(const std::string& line) { return line.find("\"blink\": true") != std::string::npos; }

// Every frame has the blink flag and the clean radius; the flag is set over
// the closed frames and nowhere far from them; the event runs from the first
// closed frame to the first open one, in the summary and in the events file.
TEST_F(SignalBatch, BlinkOverTheClosedFramesAndItsEvent) {
    const fs::path events = dir_ / "events.csv";
    const Outcome o = RunBatchLine({video_.string(), "--method", "ellipse", "--events", events.string(), "--jobs", "2"});
    ASSERT_EQ(o.status, 0) << o.err;
    ASSERT_EQ(o.lines.size(), static_cast<std::size_t>(kFrames));
    for (int i = 0; i < kFrames; ++i) {
        SCOPED_TRACE(o.lines[i]);
        const bool closed = i >= kClosedFirst && i < kClosedEnd;
        EXPECT_EQ(BlinkOf(o.lines[i]), closed);
        EXPECT_TRUE(std::regex_search(o.lines[i], std::regex("\"time\": [0-9.e-]+, \"blink\": (true|false), "
                                                             "\"radius_clean\": (null|[0-9]+\\.[0-9]{2}), ")));
        if (closed) {
            EXPECT_NE(o.lines[i].find("\"ellipse\": null"), std::string::npos);
        }
        // Far from the blink the clean radius is the pupil's (14 px).
        if (i < kClosedFirst - 5 || i >= kClosedEnd + 5) {
            std::smatch m;
            ASSERT_TRUE(std::regex_search(o.lines[i], m, std::regex("\"radius_clean\": ([0-9.]+)")));
            EXPECT_NEAR(std::stod(m[1]), 14.0, 0.3);
        }
    }
    EXPECT_EQ(ReadText(events), "file,kind,start,end,duration\n" + video_.string() + ",blink,1,1.28,0.28\n");
    EXPECT_NE(o.err.find("blinks in \"" + video_.string() + "\": 1\n  blink 1.000-1.280 s (0.280 s)\n"),
              std::string::npos)
        << o.err;
}

// Under --truth, the frames labelled with a pupil where the method found
// none inside the blink are reported apart, not as misses (a label file may
// well mark the pupil through a blink); the records carry the same flags.
TEST_F(SignalBatch, NoPupilInABlinkIsNotAMiss) {
    const fs::path labels = dir_ / "labels.csv";
    {
        std::ofstream out(labels);
        out << "file,frame,cx,cy,r\n";
        for (int i = 0; i < kFrames; ++i) out << "blink.mkv," << i << ",80,60,14\n";
    }
    const Outcome o = RunBatchLine({video_.string(), "--method", "ellipse", "--truth", labels.string()});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_NE(o.err.find("detection rate (centre error <= 5 px): 100.00% (53/53)\n"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("no pupil in a blink: 7\n"), std::string::npos) << o.err;
    EXPECT_EQ(o.err.find("counted as misses"), std::string::npos) << o.err;
}

// CSV: the signal's columns follow time; with a scale the diameters too.
TEST_F(SignalBatch, CsvColumnsAndMillimetres) {
    const Outcome o = RunBatchLine({video_.string(), "--method", "ellipse", "--csv", "--mm-per-px", "0.2"});
    ASSERT_EQ(o.status, 0) << o.err;
    ASSERT_EQ(o.lines.size(), static_cast<std::size_t>(kFrames + 1));
    EXPECT_EQ(o.lines[0].rfind("file,frame,time,blink,radius_clean,diameter_mm,diameter_clean_mm,width,height,", 0),
              0u)
        << o.lines[0];
    // Frame 5: open, radius 14 px = 5.6 mm across at 0.2 mm a pixel.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(o.lines[6], m, std::regex("^[^,]*,5,0\\.2,0,([0-9.]+),([0-9.]+),([0-9.]+),160,120,")))
        << o.lines[6];
    EXPECT_NEAR(std::stod(m[1]), 14.0, 0.3);
    EXPECT_NEAR(std::stod(m[2]), 5.6, 0.12);
    EXPECT_NEAR(std::stod(m[3]), 5.6, 0.12);
    // A closed frame: blink, no raw diameter.
    EXPECT_TRUE(std::regex_search(o.lines[1 + kClosedFirst + 2], std::regex("^[^,]*,27,1\\.08,1,[0-9.]*,,[0-9.]*,160,")))
        << o.lines[1 + kClosedFirst + 2];

    // JSON: the diameters follow the clean radius.
    const Outcome json = RunBatchLine({video_.string(), "--method", "ellipse", "--mm-per-px", "0.2"});
    ASSERT_EQ(json.status, 0) << json.err;
    EXPECT_TRUE(std::regex_search(json.lines[5], std::regex("\"radius_clean\": [0-9.]+, \"diameter_mm\": [0-9.]+, "
                                                            "\"diameter_clean_mm\": [0-9.]+, \"width\"")))
        << json.lines[5];
}

// The signal's options need a video and the ellipse method; a picture run
// has no signal fields.
TEST_F(SignalBatch, SignalOptionsNeedAVideoAndTheEllipseMethod) {
    const std::string sample = (fs::path(VELMORA_SOURCE_DIR) / "resources" / "sample.bmp").string();
    const struct {
        std::vector<std::string> args;
        std::string message;  // empty: runs
    } cases[] = {
        {{video_.string(), "--events", (dir_ / "e.csv").string()}, "--events needs a video and the ellipse method"},
        {{video_.string(), "--mm-per-px", "0.1"}, "--mm-per-px needs a video and the ellipse method"},
        {{sample, "--method", "ellipse", "--mm-per-px", "0.1"}, "--mm-per-px needs a video"},
        {{video_.string(), "--method", "ellipse", "--mm-per-px", "0"}, "--mm-per-px needs millimetres per pixel"},
        {{video_.string(), "--method", "ellipse", "--mm-per-px", "nan"}, "--mm-per-px needs millimetres per pixel"},
        {{video_.string(), "--method", "ellipse", "--mm-per-px", "101"}, "--mm-per-px needs millimetres per pixel"},
        {{video_.string(), "--method", "ellipse", "--events", (dir_ / "no" / "e.csv").string()},
         "cannot write the events file"},
    };
    for (const auto& c : cases) {
        const Outcome o = RunBatchLine(c.args);
        SCOPED_TRACE(c.args.back());
        EXPECT_EQ(o.status, 2);
        EXPECT_NE(o.err.find(c.message), std::string::npos) << o.err;
        EXPECT_TRUE(o.lines.empty());
    }
    const Outcome picture = RunBatchLine({sample, "--method", "ellipse"});
    ASSERT_EQ(picture.status, 0) << picture.err;
    EXPECT_EQ(picture.lines[0].find("\"blink\""), std::string::npos) << picture.lines[0];
    EXPECT_TRUE(picture.err.empty()) << picture.err;
    // The two-stage method alone follows no signal (it fails on the closed
    // frames).
    const Outcome twoStage = RunBatchLine({video_.string(), "--jobs", "1"});
    ASSERT_EQ(twoStage.lines.size(), static_cast<std::size_t>(kFrames));
    EXPECT_EQ(twoStage.lines[0].find("\"blink\""), std::string::npos) << twoStage.lines[0];
}

// The tracked search: round the last pupil as far as the iris check reads
// (4.45 radii and 4 px sideways, 3.46 radii and 3.3 px up and down; at
// least 48 px), clipped to the picture, radii 0.7-1.3 times the last one,
// the last pupil expected where it was.
TEST(TrackingSearch, WindowRoundTheLastPupil) {
    const struct {
        double cx, cy, r;
        int x, y, w, h;
    } cases[] = {
        {100, 80, 20, 7, 7, 187, 147},     // +-93 (89 + 4) by +-73 (69.1 + 3.3)
        {100, 80, 4, 76, 56, 49, 49},      // small pupil: 48 px at least
        {10, 5, 20, 0, 0, 104, 79},        // clipped at the top left
        {315, 235, 20, 222, 162, 98, 78},  // clipped at the bottom right of 320 x 240
        {-40, 500, 20, 0, 166, 94, 74},    // a centre outside: clamped into the picture
    };
    for (const auto& c : cases) {
        PupilFinding p;
        p.centreX = c.cx;
        p.centreY = c.cy;
        p.radius = c.r;
        const PupilSearchOptions o = TrackingSearch(p, 320, 240);
        SCOPED_TRACE(c.cx);
        EXPECT_EQ(o.regionX, c.x);
        EXPECT_EQ(o.regionY, c.y);
        EXPECT_EQ(o.regionWidth, c.w);
        EXPECT_EQ(o.regionHeight, c.h);
        EXPECT_DOUBLE_EQ(o.minRadius, 0.7 * c.r);
        EXPECT_DOUBLE_EQ(o.maxRadius, 1.3 * c.r);
        EXPECT_DOUBLE_EQ(o.expectX, c.cx);
        EXPECT_DOUBLE_EQ(o.expectY, c.cy);
        EXPECT_DOUBLE_EQ(o.expectRadius, c.r);
    }
}

// A frame shows one eye when its pupil is confident (0.8) or seen close up
// (a fifteenth of the shorter side in radius); a face's small, faint pupil
// does not.
TEST(TrackingSearch, OneEyeIsAConfidentOrCloseUpPupil) {
    const struct {
        double r, confidence;
        bool oneEye;
    } cases[] = {
        {5, 0.8, true}, {5, 0.79, false}, {16, 0.5, true}, {15.9, 0.5, false}, {15.9, 1, true},
    };
    for (const auto& c : cases) {
        PupilFinding p;
        p.radius = c.r;
        p.confidence = c.confidence;
        EXPECT_EQ(ShowsOneEye(p, 320, 240), c.oneEye) << c.r << " " << c.confidence;
    }
}

// Collects a run's lines.
struct Lines final : RecordSink {
    void write(const Record& record) override { lines.push_back(FormatJson(record)); }
    void writeVideoError(const Record& record) override { lines.push_back(FormatJson(record)); }
    std::vector<std::string> lines;
};

std::vector<std::string> RunLines(const fs::path& video, const Options& options, unsigned jobs, FrameRange part = {}) {
    Lines sink;
    InputRun run(options, nullptr, sink, jobs);
    run.video(video.string(), nullptr, part);
    return sink.lines;
}

// The "ellipse" object of a record line.
std::string EllipseOf(const std::string& line) {
    std::smatch m;
    return std::regex_search(line, m, std::regex("\"ellipse\": (null|\\{[^}]*\\})")) ? m[1].str() : "";
}

// The frames of a video through the tracker: frame 0 and every 30th frame
// (the first of a chunk) and any frame after one without a single pupil are
// searched whole, the others near the pupil of the frame before; each frame's
// answer is the method's own on that frame with that context. The seams
// follow frame indices, so one job or three, and parts cut anywhere, give the
// same records; without tracking each frame is searched alone.
TEST(Tracking, ChunksBeginWithAFullSearchAndSeamsFollowFrameIndices) {
    TempDir dir;
    const fs::path video = dir / "moving.mkv";
    std::vector<Picture> frames;
    for (int i = 0; i < 70; ++i) {
        // A pupil that moves and changes size; a lost frame at 40.
        frames.push_back(i == 40 ? ClosedEye() : OpenEye(i, 70 + (i % 9) * 2.5, 55 + (i % 5), 13 + (i % 7) * 0.5));
    }
    ASSERT_TRUE(testvideo::EncodeVideo(video, {"matroska", "ffv1", kFps}, frames));

    Options options;
    options.methods = {kEllipseMethod};
    const std::vector<std::string> tracked = RunLines(video, options, 1);
    options.tracking = false;
    const std::vector<std::string> untracked = RunLines(video, options, 1);
    ASSERT_EQ(tracked.size(), 70u);
    ASSERT_EQ(untracked.size(), 70u);

    MethodWorkspace workspace;
    PupilFinding previous;
    bool havePrevious = false, closeUp = false;
    int narrowed = 0, oneEye = 0;
    for (int i = 0; i < 70; ++i) {
        SCOPED_TRACE(i);
        const bool chunkStart = i % kFullSearchInterval == 0;
        closeUp = closeUp && !chunkStart;
        SequenceContext context{i, i / double(kFps), chunkStart || !havePrevious ? nullptr : &previous, closeUp};
        narrowed += context.previous != nullptr;
        oneEye += context.oneEye;
        const PictureResult expected = RunMethods(frames[i], {kEllipseMethod}, {}, workspace, &context);
        EXPECT_EQ(EllipseOf(tracked[i]), EllipseOf(FormatJson(MakeRecord("x", expected))));
        const PictureResult alone = RunMethods(frames[i], {kEllipseMethod}, {}, workspace);
        EXPECT_EQ(EllipseOf(untracked[i]), EllipseOf(FormatJson(MakeRecord("x", alone))));
        havePrevious = expected.outcomes[0].pupils.size() == 1;
        if (havePrevious) previous = expected.outcomes[0].pupils.front();
        // A chunk that has shown an eye close up is searched for one eye.
        closeUp = closeUp || (havePrevious && IsCloseUp(previous.radius, frames[i].width(), frames[i].height()));
    }
    // Frames 0, 30, 41 (after the lost one) and 60 are searched whole; every
    // frame but the first of each chunk looks for one eye only.
    EXPECT_EQ(narrowed, 70 - 4);
    EXPECT_EQ(oneEye, 70 - 3);

    options.tracking = true;
    EXPECT_EQ(RunLines(video, options, 3), tracked);
    std::vector<std::string> parts;
    for (const FrameRange part : {FrameRange{0, 7}, FrameRange{7, 31}, FrameRange{31, 45}, FrameRange{45, FrameRange{}.end}}) {
        for (std::string& line : RunLines(video, options, 2, part)) parts.push_back(std::move(line));
    }
    EXPECT_EQ(parts, tracked);
}

// A chunk that has shown one eye close up looks for one eye: a face that
// follows it in the same chunk gives at most one pupil, where the same frame
// gives both without tracking, or as the first frame of the next chunk.
TEST(Tracking, AChunkThatShowedAnEyeCloseUpLooksForOneEye) {
    TempDir dir;
    const fs::path video = dir / "eye-then-face.mkv";
    const Picture face = test::FaceInARoom();
    std::vector<Picture> frames;
    for (int i = 0; i < 31; ++i) {
        if (i < 5) {
            synth::EyeFrame eye;
            eye.width = face.width();
            eye.height = face.height();
            eye.cx = 190;
            eye.cy = 140;
            eye.semiMajor = eye.semiMinor = 30;
            eye.kind = synth::Kind::Infrared;
            eye.seed = 3;
            eye.frame = static_cast<std::uint64_t>(i);
            frames.push_back(synth::RenderEyeFrame(eye));
        } else {
            frames.push_back(face);
        }
    }
    ASSERT_TRUE(testvideo::EncodeVideo(video, {"matroska", "ffv1", kFps}, frames));
    Options options;
    options.methods = {kEllipseMethod};
    const auto pupils = [](const std::string& line) {
        const std::string e = EllipseOf(line);
        return e == "null" ? 0 : line.find("more_pupils") != std::string::npos ? 2 : 1;
    };
    const std::vector<std::string> tracked = RunLines(video, options, 1);
    options.tracking = false;
    const std::vector<std::string> alone = RunLines(video, options, 1);
    ASSERT_EQ(tracked.size(), 31u);
    ASSERT_EQ(alone.size(), 31u);
    EXPECT_EQ(pupils(tracked[4]), 1) << tracked[4];
    for (int i = 5; i < 30; ++i) {
        SCOPED_TRACE(i);
        EXPECT_LE(pupils(tracked[i]), 1) << tracked[i];
        EXPECT_EQ(pupils(alone[i]), 2) << alone[i];
    }
    EXPECT_EQ(pupils(tracked[30]), 2) << tracked[30];
}

}  // namespace
}  // namespace velmora::batch
