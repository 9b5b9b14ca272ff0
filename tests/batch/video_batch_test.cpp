// velmora-batch on videos and picture sequences, in-process through
// BatchMain: records per frame against the same frames read as pictures,
// frame indices and times, frame selection, the ordered parallel run, bad
// videos, the annotated video and saved frames, CSV and per-frame labels.
// Test videos are encoded during the run (lossless FFV1 unless a case needs
// another codec), from the synthetic eye generator: a pupil moving along a
// known path and changing size.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <QImage>

#include "batch/run.h"
#include "evaluation/plot.h"
#include "inputs/frame_reader.h"
#include "inputs/input_run.h"
#include "inputs/saved_pictures.h"
#include "pipeline/analysis.h"
#include "platform/bitmap_file.h"
#include "synth/synth.h"
#include "support/test_videos.h"
#include "video/video_file.h"

namespace velmora::batch {
namespace {

using namespace velmora::evaluation;
using namespace velmora::inputs;

namespace fs = std::filesystem;
using testvideo::TempDir;

// A still picture among the inputs.
const fs::path kSample = fs::path(VELMORA_SOURCE_DIR) / "resources" / "sample.bmp";

// Frame `index`: a synthetic colour eye whose pupil moves along a known path
// and changes size, from the project's own eye generator.
Picture EyeFrame(int index) {
    synth::EyeFrame eye;
    eye.width = 192;
    eye.height = 96;
    eye.cx = 70 + (index * 7) % 38;
    eye.cy = 38 + (index * 5) % 22;
    eye.semiMajor = eye.semiMinor = 9 + index % 5;
    eye.kind = synth::Kind::Brown;
    eye.seed = 7;
    eye.frame = static_cast<std::uint64_t>(index);
    return synth::RenderEyeFrame(eye);
}
std::vector<Picture> EyeFrames(int count) {
    std::vector<Picture> frames;
    for (int i = 0; i < count; ++i) frames.push_back(EyeFrame(i));
    return frames;
}

struct Outcome {
    int status = -1;
    std::vector<std::string> lines;
    std::string err;
};

Outcome RunBatchCommand(std::vector<std::string> args) {
    std::ostringstream out, err;
    Outcome o;
    o.status = BatchMain(args, out, err, false);
    std::istringstream in(out.str());
    for (std::string line; std::getline(in, line);) o.lines.push_back(line);
    o.err = err.str();
    return o;
}

// "frame" and "time" of a JSON record line; -1 when absent.
std::int64_t FrameOf(const std::string& line) {
    std::smatch m;
    return std::regex_search(line, m, std::regex("\"frame\": (\\d+)")) ? std::stoll(m[1]) : -1;
}
double TimeOf(const std::string& line) {
    std::smatch m;
    return std::regex_search(line, m, std::regex("\"time\": ([0-9.e-]+)")) ? std::stod(m[1]) : -1;
}
// The line without its "file" (and "frame", "time") fields.
std::string Body(const std::string& line) {
    return std::regex_replace(line, std::regex("^\\{\"file\": \"[^\"]*\"(, \"frame\": \\d+, \"time\": [0-9.e-]+)?"),
                              "{");
}

class VideoBatch : public ::testing::Test {
protected:
    fs::path video(const std::string& name, int frames, const std::vector<std::int64_t>& pts = {},
                   const std::string& muxer = "matroska", const std::string& encoder = "ffv1") {
        const fs::path path = dir_ / name;
        EXPECT_TRUE(testvideo::EncodeVideo(path, {muxer, encoder, 25}, EyeFrames(frames), pts));
        return path;
    }
    TempDir dir_;
};

TEST_F(VideoBatch, EveryFrameGivesThePictureRecordOfThatFrame) {
    constexpr int kFrames = 7;
    const fs::path v = video("eye.mkv", kFrames);
    std::vector<std::string> pictures;
    for (int i = 0; i < kFrames; ++i) {
        pictures.push_back((dir_ / ("frame" + std::to_string(i) + ".bmp")).string());
        WriteBitmapFile(pictures.back(), EyeFrame(i));
    }
    const Outcome fromPictures = RunBatchCommand(pictures);
    ASSERT_EQ(fromPictures.status, 0) << fromPictures.err;
    for (const char* plus : {"0", "2"}) {
        const Outcome fromVideo = RunBatchCommand({v.string(), "--plus", plus, "--jobs", "1"});
        ASSERT_EQ(fromVideo.status, 0) << fromVideo.err;
        ASSERT_EQ(fromVideo.lines.size(), static_cast<std::size_t>(kFrames));
        std::vector<std::string> expected = pictures;
        expected.insert(expected.begin(), "--plus");
        expected.insert(expected.begin() + 1, plus);
        const Outcome fromPicturesPlus = RunBatchCommand(expected);
        for (int i = 0; i < kFrames; ++i) {
            EXPECT_EQ(FrameOf(fromVideo.lines[i]), i);
            EXPECT_EQ(Body(fromVideo.lines[i]), Body(fromPicturesPlus.lines[i])) << "frame " << i;
        }
    }
    // The path moves the pupil: the records are not all alike.
    EXPECT_NE(Body(fromPictures.lines[0]), Body(fromPictures.lines[1]));
}

TEST_F(VideoBatch, FrameTimesFromTheStreamRelativeToTheFirstFrame) {
    // Time base 1/25; the times are pts / 25 less the first frame's.
    const struct {
        const char* name;
        std::string muxer, encoder;
        std::vector<std::int64_t> pts;
    } cases[] = {
        {"constant.mkv", "matroska", "ffv1", {0, 1, 2, 3, 4, 5}},
        {"variable.mkv", "matroska", "ffv1", {0, 1, 3, 6, 10, 11}},
        {"late_start.mkv", "matroska", "ffv1", {35, 36, 38, 41, 45, 46}},
        // MPEG-TS clocks start at 1.4 s whatever the first pts.
        {"late_start.ts", "mpegts", "mpeg2video", {35, 36, 38, 41, 45, 46}},
    };
    for (const auto& c : cases) {
        const fs::path v = dir_ / c.name;
        ASSERT_TRUE(testvideo::EncodeVideo(v, {c.muxer, c.encoder, 25}, EyeFrames(6), c.pts));
        const Outcome o = RunBatchCommand({v.string(), "--jobs", "3"});
        ASSERT_EQ(o.status, 0) << c.name << o.err << (o.lines.empty() ? "" : o.lines.back());
        ASSERT_EQ(o.lines.size(), c.pts.size()) << c.name;
        for (std::size_t i = 0; i < c.pts.size(); ++i) {
            EXPECT_EQ(FrameOf(o.lines[i]), static_cast<std::int64_t>(i)) << c.name;
            EXPECT_NEAR(TimeOf(o.lines[i]), (c.pts[i] - c.pts[0]) / 25.0, 1e-6) << c.name << " frame " << i;
        }
        EXPECT_EQ(TimeOf(o.lines[0]), 0.0) << c.name;
    }
}

TEST_F(VideoBatch, FramesAndEverySelectFramesByIndex) {
    const fs::path v = video("eye.mkv", 10);
    const Outcome all = RunBatchCommand({v.string(), "--jobs", "1"});
    ASSERT_EQ(all.lines.size(), 10u);
    const struct {
        std::vector<std::string> args;
        std::vector<std::int64_t> frames;
    } cases[] = {
        {{"--frames", "2:5"}, {2, 3, 4}},
        {{"--every", "4"}, {0, 4, 8}},
        {{"--frames", "3:", "--every", "3"}, {3, 6, 9}},
        {{"--frames", ":2"}, {0, 1}},
        {{"--frames", "8:1000"}, {8, 9}},
        {{"--frames", "20:30"}, {}},
    };
    for (const auto& c : cases) {
        for (const char* jobs : {"1", "4"}) {
            std::vector<std::string> args = c.args;
            args.insert(args.end(), {"--jobs", jobs, v.string()});
            const Outcome o = RunBatchCommand(args);
            EXPECT_EQ(o.status, 0);
            ASSERT_EQ(o.lines.size(), c.frames.size()) << c.args[0] << " " << c.args[1];
            for (std::size_t i = 0; i < c.frames.size(); ++i) {
                // The same record (time included) as in the run over every frame.
                EXPECT_EQ(o.lines[i], all.lines[static_cast<std::size_t>(c.frames[i])]);
            }
        }
    }
}

TEST_F(VideoBatch, JobsOneAndFourWriteTheSameLines) {
    const fs::path v = video("eye.mkv", 23);
    const fs::path other = video("other.mkv", 5);
    // Pictures and videos mixed: input order, then frame order.
    const std::vector<std::string> inputs = {kSample.string(), v.string(), kSample.string(), other.string()};
    std::vector<std::string> one = inputs, four = inputs;
    one.insert(one.end(), {"--jobs", "1"});
    four.insert(four.end(), {"--jobs", "4"});
    const Outcome a = RunBatchCommand(one), b = RunBatchCommand(four);
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.lines.size(), 1u + 23u + 1u + 5u);
    EXPECT_EQ(a.lines, b.lines);
    EXPECT_EQ(FrameOf(a.lines[0]), -1);
    EXPECT_EQ(FrameOf(a.lines[23]), 22);
    EXPECT_EQ(FrameOf(a.lines[24]), -1);
}

TEST_F(VideoBatch, TruncatedVideoGivesTheGoodFramesThenOneErrorRecord) {
    const fs::path v = video("eye.mkv", 12);
    testvideo::Bytes bytes = testvideo::ReadBytes(v);
    bytes.resize(bytes.size() * 6 / 10);
    const fs::path cut = dir_ / "cut.mkv";
    testvideo::WriteBytes(cut, bytes);
    for (const char* jobs : {"1", "4"}) {
        const Outcome o = RunBatchCommand({cut.string(), "--jobs", jobs});
        EXPECT_EQ(o.status, 1);
        ASSERT_GE(o.lines.size(), 2u);
        ASSERT_LT(o.lines.size(), 12u);
        for (std::size_t i = 0; i + 1 < o.lines.size(); ++i) {
            EXPECT_EQ(FrameOf(o.lines[i]), static_cast<std::int64_t>(i));
            EXPECT_EQ(o.lines[i].find("\"error\""), std::string::npos) << o.lines[i];
        }
        EXPECT_TRUE(o.lines.back().starts_with("{\"file\": \"" + cut.string() +
                                               "\", \"error\": \"Video stream is not valid"))
            << o.lines.back();
    }
}

TEST_F(VideoBatch, InputsAreChosenByContent) {
    // A video named like a picture is read as a video, a picture named like
    // a video as a picture.
    const fs::path v = video("eye.mkv", 3);
    fs::copy_file(v, dir_ / "clip.png");
    fs::copy_file(kSample, dir_ / "still.mp4");
    EXPECT_TRUE(IsVideoInput((dir_ / "clip.png").string()));
    EXPECT_FALSE(IsVideoInput((dir_ / "still.mp4").string()));
    EXPECT_FALSE(IsVideoInput(kSample.string()));
    EXPECT_TRUE(IsVideoInput(dir_.path().string()));
    const Outcome o = RunBatchCommand({(dir_ / "clip.png").string()});
    EXPECT_EQ(o.status, 0);
    EXPECT_EQ(o.lines.size(), 3u);
}

TEST_F(VideoBatch, InputsThatAreNoVideo) {
    const fs::path audio = dir_ / "sound.mkv";
    ASSERT_TRUE(testvideo::EncodeAudioOnly(audio));
    const fs::path text = dir_ / "notes.mp4";
    std::ofstream(text) << "not a video at all\n";
    const Outcome o = RunBatchCommand({audio.string(), text.string(), (dir_ / "missing_%03d.png").string()});
    EXPECT_EQ(o.status, 1);
    ASSERT_EQ(o.lines.size(), 3u);
    // Opened as a video (its content), but it holds none.
    EXPECT_NE(o.lines[0].find("\"error\": "), std::string::npos);
    EXPECT_EQ(FrameOf(o.lines[0]), -1);
    // Not a video: the picture loader's message.
    EXPECT_NE(o.lines[1].find("\"error\": \"Unknown picture file extension (.mp4)\""), std::string::npos)
        << o.lines[1];
    EXPECT_NE(o.lines[2].find("\"error\": "), std::string::npos);
}

// Videos the reader refuses before decoding: one error record each, naming why.
TEST_F(VideoBatch, VideosTheReaderRefusesGiveTheirReason) {
    const fs::path codec = dir_ / "huffyuv.mkv";
    ASSERT_TRUE(testvideo::EncodeVideo(codec, {"matroska", "huffyuv", 25}, testvideo::MovingDiscs(2, 64, 48)));
    const fs::path streams = dir_ / "streams.mkv";
    testvideo::Encoding many{"matroska", "ffv1", 25};
    many.extraStreams = 100;
    ASSERT_TRUE(testvideo::EncodeVideo(streams, many, testvideo::MovingDiscs(2, 64, 48)));
    const Outcome o = RunBatchCommand({codec.string(), streams.string()});
    EXPECT_EQ(o.status, 1);
    ASSERT_EQ(o.lines.size(), 2u);
    EXPECT_NE(o.lines[0].find("\"error\": \"Video codec huffyuv is not read ("), std::string::npos) << o.lines[0];
    EXPECT_NE(o.lines[1].find("\"error\": \"Video file is not valid: more than 64 streams in "), std::string::npos)
        << o.lines[1];
}

TEST_F(VideoBatch, PictureSequenceGoesOnPastABadPicture) {
    const fs::path seq = dir_ / "seq";
    fs::create_directories(seq);
    for (int i = 0; i < 4; ++i) WriteBitmapFile(seq / ("eye_" + std::to_string(10 + i) + ".bmp"), EyeFrame(i));
    std::ofstream(seq / "eye_12.bmp", std::ios::trunc) << "BM broken";
    const Outcome o = RunBatchCommand({(seq / "eye_%d.bmp").string(), "--fps", "20", "--jobs", "2"});
    EXPECT_EQ(o.status, 1);
    ASSERT_EQ(o.lines.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(FrameOf(o.lines[i]), i);
        EXPECT_DOUBLE_EQ(TimeOf(o.lines[i]), i / 20.0);
        EXPECT_EQ(o.lines[i].find("\"error\": \"Bitmap image is not valid\"") != std::string::npos, i == 2)
            << o.lines[i];
    }
}

TEST_F(VideoBatch, SaveWritesAnAnnotatedVideoAndTheChosenFramesPictures) {
    const fs::path v = video("eye.mkv", 9);
    const fs::path out = dir_ / "out";
    const Outcome o = RunBatchCommand({v.string(), "--save", out.string(), "--every", "2", "--save-frames", "2,5:7", "--jobs", "2"});
    ASSERT_EQ(o.status, 0) << o.err;
    ASSERT_EQ(o.lines.size(), 5u);  // frames 0, 2, 4, 6, 8

    // The analysed frames, in order, with both circles as DrawResult paints
    // them (MJPEG: compared on the circles, within the codec's loss).
    VideoFileSource annotated(AnnotatedVideoPath(out, "eye"));
    VideoFrame frame;
    int count = 0;
    for (; annotated.next(frame); ++count) {
        ASSERT_LT(count, 5);
        const Picture original = EyeFrame(2 * count);
        const Analysis analysis = AnalysePicture(original);
        ASSERT_TRUE(analysis.ok());
        const Picture drawn = DrawResult(original, analysis);
        double toDrawn = 0, toOriginal = 0;
        int ring = 0;
        for (int y = 0; y < drawn.height(); ++y) {
            for (int x = 0; x < drawn.width(); ++x) {
                if (drawn.pixel(x, y) == original.pixel(x, y)) continue;
                ++ring;
                const auto diff = [&](const Picture& p) {
                    const Colour a = frame.picture.pixel(x, y), b = p.pixel(x, y);
                    return std::abs(GetRValue(a) - GetRValue(b)) + std::abs(GetGValue(a) - GetGValue(b)) +
                           std::abs(GetBValue(a) - GetBValue(b));
                };
                toDrawn += diff(drawn);
                toOriginal += diff(original);
            }
        }
        ASSERT_GT(ring, 100);
        EXPECT_LT(toDrawn * 1.5, toOriginal) << "frame " << 2 * count;
    }
    EXPECT_EQ(count, 5);

    // Six pictures for frame 2 and 6 (analysed and listed); none for 5 (not analysed).
    for (const char* suffix : kSavedSuffixes) {
        EXPECT_TRUE(fs::exists(SavedPath(out, "eye.frame000002", suffix))) << suffix;
        EXPECT_TRUE(fs::exists(SavedPath(out, "eye.frame000006", suffix))) << suffix;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(out), fs::directory_iterator()), 1 + 2 * 6);
    const Picture result = ReadBitmap24File(SavedPath(out, "eye.frame000006", "result"));
    EXPECT_EQ(result, DrawResult(EyeFrame(6), AnalysePicture(EyeFrame(6))));
}

TEST_F(VideoBatch, CsvAndLabelsPerFrame) {
    const fs::path v = video("eye.mkv", 4);
    const Outcome json = RunBatchCommand({v.string(), "--jobs", "1"});
    ASSERT_EQ(json.lines.size(), 4u);
    // Label frame 1 exactly where it is found, frame 3 three pixels off.
    std::smatch m;
    int cx[4], cy[4], r[4];
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(std::regex_search(json.lines[i], m, std::regex("\"centre\": \\[(\\d+), (\\d+)\\], \"radius\": (\\d+)")));
        cx[i] = std::stoi(m[1]), cy[i] = std::stoi(m[2]), r[i] = std::stoi(m[3]);
    }
    const fs::path labels = dir_ / "labels.csv";
    std::ofstream(labels) << "file,frame,cx,cy,r\n"
                          << "eye.mkv,1," << cx[1] << "," << cy[1] << "," << r[1] << "\n"
                          << "eye.mkv,3," << cx[3] + 3 << "," << cy[3] << ",\n";
    const Outcome scored = RunBatchCommand({v.string(), "--truth", labels.string(), "--jobs", "2"});
    EXPECT_EQ(scored.status, 0);
    ASSERT_EQ(scored.lines.size(), 4u);
    EXPECT_EQ(scored.lines[0].find("truth"), std::string::npos);
    EXPECT_NE(scored.lines[1].find("\"centre_error\": 0.00, \"radius_error\": 0}"), std::string::npos)
        << scored.lines[1];
    EXPECT_NE(scored.lines[3].find("\"centre_error\": 3.00}"), std::string::npos) << scored.lines[3];
    EXPECT_NE(scored.err.find("files scored: 2\n"), std::string::npos) << scored.err;
    EXPECT_NE(scored.err.find("frames with no label: 2\n"), std::string::npos) << scored.err;
    EXPECT_NE(scored.err.find("rate at 2 px: 50.00% (1/2)"), std::string::npos) << scored.err;

    const Outcome csv = RunBatchCommand({v.string(), kSample.string(), "--csv", "--truth", labels.string(), "--jobs", "1"});
    ASSERT_EQ(csv.lines.size(), 6u);
    EXPECT_EQ(csv.lines[0],
              "file,frame,time,width,height,ipf_x,ipf_y,x,y,radius,error,truth_x,truth_y,truth_r,centre_error,"
              "radius_error");
    EXPECT_TRUE(csv.lines[2].starts_with(v.string() + ",1,0.04,192,96,")) << csv.lines[2];
    EXPECT_TRUE(csv.lines[2].ends_with(",0.00,0")) << csv.lines[2];
    EXPECT_TRUE(csv.lines[5].starts_with(kSample.string() + ",,,154,74,")) << csv.lines[5];
}

TEST_F(VideoBatch, PlotOfAVideoIsWrittenAndNeedsOneVideo) {
    const fs::path v = video("eye.mkv", 5);
    const fs::path png = dir_ / "trace.png";
    const Outcome o = RunBatchCommand({v.string(), "--plot", png.string(), "--jobs", "1"});
    EXPECT_EQ(o.status, 0) << o.err;
    const QImage image(QString::fromStdString(png.string()));
    const Plot expected = TracePlot({{"two-stage", {}}}, v.string());
    EXPECT_EQ(image.width(), expected.width);
    EXPECT_EQ(image.height(), expected.height);

    EXPECT_EQ(RunBatchCommand({v.string(), v.string(), "--plot", png.string()}).status, 2);
    EXPECT_EQ(RunBatchCommand({kSample.string(), "--plot", png.string()}).status, 2);  // pictures need --truth
}

// Both methods on every frame: each frame record gains the ellipse and its
// score against the frame's label, the summary has a column per method and
// the trace plot a panel per method.
TEST_F(VideoBatch, BothMethodsOnEveryFrameScoredAndPlotted) {
    const fs::path seq = dir_ / "seq";
    fs::create_directories(seq);
    std::ofstream labels(dir_ / "labels.csv");
    labels << "file,frame,cx,cy,r\n";
    for (int i = 0; i < 4; ++i) {
        WriteBitmapFile(seq / ("eye_" + std::to_string(i) + ".bmp"), EyeFrame(i));
        // Where EyeFrame draws the pupil; frame 3 unlabelled.
        if (i < 3) labels << "eye_%d.bmp," << i << "," << 70 + (i * 7) % 38 << "," << 38 + (i * 5) % 22 << ",\n";
    }
    labels.close();
    const fs::path png = dir_ / "trace.png";
    const Outcome o = RunBatchCommand({(seq / "eye_%d.bmp").string(), "--method", "both", "--truth",
                                       (dir_ / "labels.csv").string(), "--plot", png.string(), "--jobs", "2"});
    EXPECT_EQ(o.status, 0) << o.err;
    ASSERT_EQ(o.lines.size(), 4u);
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(o.lines[i]);
        EXPECT_EQ(FrameOf(o.lines[i]), i);
        EXPECT_NE(o.lines[i].find("\"ipf_centre\""), std::string::npos);
        // The method's answer, whichever it is; scored where the frame is labelled.
        EXPECT_TRUE(std::regex_search(o.lines[i], std::regex(", \"ellipse\": (null|\\{\"centre\": \\[)")));
        const bool found = o.lines[i].find("\"ellipse\": null") == std::string::npos;
        EXPECT_EQ(o.lines[i].find("\"ellipse_centre_error\"") != std::string::npos, found && i < 3);
    }
    EXPECT_NE(o.err.find("method                                 | two-stage"), std::string::npos) << o.err;
    EXPECT_NE(o.err.find("frames with no label: 1\n"), std::string::npos) << o.err;
    const QImage image(QString::fromStdString(png.string()));
    const Plot expected = TracePlot({{"two-stage", {}}, {"ellipse", {}}}, "");
    EXPECT_EQ(image.height(), expected.height);

    // The ellipse method alone: its fields only, one panel.
    const Outcome alone = RunBatchCommand({(seq / "eye_%d.bmp").string(), "--method", "ellipse", "--plot",
                                           png.string(), "--jobs", "1"});
    EXPECT_EQ(alone.status, 0) << alone.err;
    ASSERT_EQ(alone.lines.size(), 4u);
    EXPECT_EQ(alone.lines[0].find("ipf_centre"), std::string::npos) << alone.lines[0];
    EXPECT_EQ(QImage(QString::fromStdString(png.string())).height(), TracePlot({{"ellipse", {}}}, "").height);
}

// Pictures scored with --truth: the rate curve, and under it the confidence
// chart when a method that rates its pupils ran.
TEST_F(VideoBatch, PicturesPlotTheRateCurveAndTheConfidenceChart) {
    std::ofstream labels(dir_ / "pictures.csv");
    labels << "file,cx,cy,r\n";
    std::vector<std::string> files;
    for (int i = 0; i < 3; ++i) {
        const fs::path file = dir_ / ("eye_" + std::to_string(i) + ".bmp");
        WriteBitmapFile(file, EyeFrame(i));
        labels << file.filename().string() << "," << 70 + (i * 7) % 38 << "," << 38 + (i * 5) % 22 << ",\n";
        files.push_back(file.string());
    }
    labels.close();
    const fs::path png = dir_ / "rates.png";
    const struct {
        const char* method;
        int charts;
    } cases[] = {{"two-stage", 1}, {"ellipse", 2}, {"both", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        std::vector<std::string> arguments = files;
        arguments.insert(arguments.end(), {"--method", c.method, "--truth", (dir_ / "pictures.csv").string(), "--plot",
                                           png.string()});
        const Outcome o = RunBatchCommand(arguments);
        EXPECT_EQ(o.status, 0) << o.err;
        const Plot expected = c.charts == 1 ? RatePlot({RateCurve{}}) : RatePlot({RateCurve{}}, {ConfidenceCurve{}});
        EXPECT_EQ(QImage(QString::fromStdString(png.string())).height(), expected.height);
    }
}

// Collects a run's lines, the end of a video marked.
struct Lines final : RecordSink {
    void write(const Record& record) override { lines.push_back(FormatJson(record)); }
    void writeVideoError(const Record& record) override {
        lines.push_back(FormatJson(record));
        endedEarly = true;
    }
    std::vector<std::string> lines;
    bool endedEarly = false;
};

// A video read in parts, each from its first frame (as velmora-dask's tasks
// read it), gives the whole run's records: every frame once, in order, times
// from the video's first frame; a cut video's records end at its error in
// whichever part meets it.
TEST_F(VideoBatch, PartsOfAVideoGiveTheWholeRunsRecords) {
    const fs::path whole = video("eye.mkv", 9);
    testvideo::Bytes bytes = testvideo::ReadBytes(whole);
    bytes.resize(bytes.size() * 6 / 10);
    const fs::path cut = dir_ / "cut.mkv";
    testvideo::WriteBytes(cut, bytes);
    const struct {
        FrameSelection selection;
        std::vector<std::int64_t> bounds;  // where parts begin after the first
    } cases[] = {
        {{}, {1, 2, 3, 4, 5, 6, 7, 8}},
        {{}, {4}},
        {{{2, 8}, 3}, {3, 5, 6}},
        {{{1, FrameRange{}.end}, 2}, {2, 7, 30}},
    };
    for (const fs::path& v : {whole, cut}) {
        for (const auto& c : cases) {
            Options options;
            options.methods = *ParseMethodSelection("both");
            options.frames = c.selection;
            Lines all;
            {
                InputRun run(options, nullptr, all, 1);
                run.video(v.string());
            }
            Lines parts;
            std::int64_t first = 0;
            for (std::size_t i = 0; i <= c.bounds.size() && !parts.endedEarly; ++i) {
                const std::int64_t end = i < c.bounds.size() ? c.bounds[i] : FrameRange{}.end;
                InputRun run(options, nullptr, parts, 2);
                run.video(v.string(), nullptr, {first, end});
                first = end;
            }
            EXPECT_EQ(parts.lines, all.lines) << v.filename() << " every " << c.selection.every;
            EXPECT_EQ(all.endedEarly, v == cut);
        }
    }
}

// Parts far into a video are reached with a seek (kSeekToPartsFrom): their
// records are still those of the whole run, with B-frames and keyframes
// every 10 frames, every frame or every third.
TEST_F(VideoBatch, PartsReachedWithASeekGiveTheWholeRunsRecords) {
    if (!testvideo::HasEncoder("libx264")) GTEST_SKIP() << "FFmpeg has no libx264 encoder";
    // Two frames a second, so that the pupil signal's history (its seconds
    // read before a part) leaves the seek frames to pass over.
    const fs::path v = dir_ / "eye.mp4";
    ASSERT_TRUE(testvideo::EncodeVideo(v, {"mp4", "libx264", 2}, EyeFrames(460)));
    for (const FrameSelection selection : {FrameSelection{}, FrameSelection{{}, 3}}) {
        Options options;
        options.methods = *ParseMethodSelection("ellipse");
        options.frames = selection;
        Lines all;
        {
            InputRun run(options, nullptr, all, 1);
            run.video(v.string());
        }
        for (const std::vector<std::int64_t>& bounds : {std::vector<std::int64_t>{400},
                                                        std::vector<std::int64_t>{333, 421}}) {
            Lines parts;
            std::int64_t first = 0;
            for (std::size_t i = 0; i <= bounds.size(); ++i) {
                const std::int64_t end = i < bounds.size() ? bounds[i] : FrameRange{}.end;
                InputRun run(options, nullptr, parts, 2);
                run.video(v.string(), nullptr, {first, end});
                first = end;
            }
            EXPECT_EQ(parts.lines, all.lines) << "every " << selection.every << ", first bound " << bounds.front();
        }
    }
}

TEST(VideoProgressLine, FramesRateAndTimeLeft) {
    EXPECT_EQ(VideoProgressLine("eye.mp4", 0, 0, 100, 0), "eye.mp4: 0 frames");
    EXPECT_EQ(VideoProgressLine("eye.mp4", 200, 400, 1000, 2.0), "eye.mp4: 200 frames, 100.0 fps, 0:03 left");
    EXPECT_EQ(VideoProgressLine("eye.mp4", 50, 50, -1, 0.5), "eye.mp4: 50 frames, 100.0 fps");
    EXPECT_EQ(VideoProgressLine("e", 10, 10, 7210, 1.0), "e: 10 frames, 10.0 fps, 12:00 left");
}

}  // namespace
}  // namespace velmora::batch
