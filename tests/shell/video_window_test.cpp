// Videos in the window, driven as a user drives them: opening one the ways a
// picture opens, the frame shown after every kind of seek against the frame
// the decoder gives reading in order, playback, the live pupil against the
// batch tool's record, the stage buttons on a paused frame, the trace, a cut
// video, closing and opening during playback, and the way back to picture
// mode. The videos are made during the run from the synthetic eye with a
// pupil moving along a known path.

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QSlider>
#include <QUrl>
#include <map>
#include <random>
#include <sstream>

#include "batch/run.h"
#include "ellipse/ellipse.h"
#include "pipeline/analysis.h"
#include "platform/bitmap_file.h"
#include "platform/error.h"
#include "pupillometry/pupillometry.h"
#include "shell/command_line.h"
#include "shell/trace_panel.h"
#include "shell/video_analysis.h"
#include "shell/video_mode.h"
#include "synth/synth.h"
#include "support/test_videos.h"
#include "video/video_file.h"
#include "window_fixture.h"

namespace {

namespace fs = std::filesystem;
using velmora::Picture;
using velmora::testvideo::Encoding;
using velmora::testvideo::TempDir;

constexpr int kW = 160, kH = 120;
// Long enough for the sanitizer builds; the conditions themselves come at once.
constexpr int kWait = 30000;

// Frame `index` of the test videos: a brown eye whose pupil moves on a known
// path and changes size.
Picture RenderEye(int index) {
    velmora::synth::EyeFrame eye;
    eye.width = kW;
    eye.height = kH;
    eye.cx = 60 + (index * 7) % 40;
    eye.cy = 50 + (index * 5) % 20;
    eye.semiMajor = eye.semiMinor = 10 + index % 4;
    eye.kind = velmora::synth::Kind::Brown;
    eye.seed = 11;
    eye.frame = static_cast<std::uint64_t>(index);
    return velmora::synth::RenderEyeFrame(eye);
}

// Rendered once for the whole run.
const Picture& EyeFrame(int index) {
    static std::map<int, Picture> rendered;
    auto it = rendered.find(index);
    if (it == rendered.end()) it = rendered.emplace(index, RenderEye(index)).first;
    return it->second;
}

std::vector<Picture> EyeFrames(int count) {
    std::vector<Picture> frames;
    for (int i = 0; i < count; ++i) frames.push_back(EyeFrame(i));
    return frames;
}

// Every frame of a video as reading it in order gives it.
std::vector<velmora::VideoFrame> Decoded(const fs::path& file) {
    velmora::VideoFileSource source(file);
    std::vector<velmora::VideoFrame> frames;
    velmora::VideoFrame frame;
    while (source.next(frame)) frames.push_back(frame);
    return frames;
}

class VideoWindowTest : public WindowTest {
protected:
    // Writes a video of `count` eye frames; false when FFmpeg lacks the encoder.
    bool makeVideo(const std::string& name, const Encoding& encoding, int count) {
        if (!velmora::testvideo::HasEncoder(encoding.encoder)) return false;
        path = dir / name;
        EXPECT_TRUE(velmora::testvideo::EncodeVideo(path, encoding, EyeFrames(count)));
        return true;
    }
    QString qpath() const { return QString::fromStdString(path.string()); }

    // Opens `file` through the dialog and follows the frames the window shows.
    void open(const QString& file) {
        clickOriginal(file);
        ASSERT_TRUE(errors.empty()) << errors.front().text.toStdString();
        ASSERT_NE(form->video(), nullptr);
        follow();
    }
    void follow() {
        shown.clear();
        QObject::connect(form->video(), &VideoMode::frameShown, form->video(),
                         [this](qint64 index) { shown.push_back(index); });
    }
    VideoMode& video() { return *form->video(); }

    // Does `action` and waits until the window shows frame `index`.
    void expectShown(const std::function<void()>& action, std::int64_t index) {
        const std::size_t before = shown.size();
        action();
        ASSERT_TRUE(QTest::qWaitFor([&] { return shown.size() > before && shown.back() == index; }, kWait))
            << "waiting for frame " << index << "; last shown "
            << (shown.empty() ? -1 : shown.back());
    }
    // The window active, so that its keys reach it.
    void activate() {
        form->show();
        QApplication::setActiveWindow(form.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    }
    // The ellipse pupil's centre x a run through the whole video gives each
    // frame (the batch tool's path, tracked); nullopt for "no pupil".
    std::vector<std::optional<double>> wholeRunCentres() {
        WholeVideoAnalysis run(path.string());
        run.start();
        EXPECT_TRUE(QTest::qWaitFor([&] { return run.finished(); }, kWait));
        std::vector<std::optional<double>> centres;
        for (const velmora::evaluation::Record& r : run.records()) {
            const velmora::MethodOutcome* o = r.outcome(velmora::kEllipseMethod);
            centres.push_back(o && !o->pupils.empty() ? std::optional(o->pupils.front().centreX) : std::nullopt);
        }
        return centres;
    }
    // The live pupil shown is the whole run's for frame `index`.
    void expectWholeRunsPupil(const std::vector<std::optional<double>>& centres, std::int64_t index) {
        ASSERT_LT(static_cast<std::size_t>(index), centres.size());
        EXPECT_TRUE(video().liveExact());
        const std::optional<double>& centre = centres[static_cast<std::size_t>(index)];
        ASSERT_EQ(video().livePupil().has_value(), centre.has_value());
        if (centre) {
            EXPECT_EQ(video().livePupil()->centreX, *centre);
        }
    }
    // The video at `path` of `count` frames: every frame as reading in
    // order gives it and the whole run's pupils, then opened in the active
    // window, its frames counted.
    void openToMove(int count, std::vector<velmora::VideoFrame>& decoded,
                    std::vector<std::optional<double>>& centres) {
        decoded = Decoded(path);
        ASSERT_EQ(decoded.size(), static_cast<std::size_t>(count));
        centres = wholeRunCentres();
        open(qpath());
        activate();
        waitForCount(count);
    }
    // Waits until the player has counted the frames.
    void waitForCount(std::int64_t frames) {
        ASSERT_TRUE(QTest::qWaitFor([&] { return video().frameCount() == frames; }, kWait))
            << "counted " << video().frameCount();
    }

    TempDir dir;
    fs::path path;
    std::vector<qint64> shown;
};

// ---------------------------------------------------------------------------
// Opening

TEST_F(VideoWindowTest, AVideoOpensTheWaysAPictureOpensAsAFreshStartOnItsFirstFrame) {
    ASSERT_TRUE(makeVideo("eye.mkv", {"matroska", "ffv1", 25}, 12));
    const Picture first = EyeFrame(0);
    enum class Way { Dialog, Drop, CommandLine };
    for (Way way : {Way::Dialog, Way::Drop, Way::CommandLine}) {
        SCOPED_TRACE(static_cast<int>(way));
        makeWindow();
        for (QPushButton* b : {form->Button2, form->Button3, form->Button5, form->Button4}) b->click();
        errors.clear();
        switch (way) {
            case Way::Dialog:
                clickOriginal(qpath());
                break;
            case Way::Drop: {
                QMimeData mime;
                mime.setUrls({QUrl::fromLocalFile(qpath())});
                QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(form.get(), &enter);
                QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
                QCoreApplication::sendEvent(form.get(), &drop);
                ASSERT_TRUE(QTest::qWaitFor([&] { return form->video() != nullptr; }, kWait));
                break;
            }
            case Way::CommandLine:
                OpenAfterStart(*form, qpath());
                ASSERT_TRUE(QTest::qWaitFor([&] { return form->video() != nullptr; }, kWait));
                break;
        }
        EXPECT_TRUE(errors.empty());
        ASSERT_NE(form->video(), nullptr);
        EXPECT_EQ(form->Image1->picture(), first);
        // Everything derived from the picture before is cleared.
        EXPECT_EQ(form->Image2->picture(), Picture(kW, kH));
        EXPECT_TRUE(form->Image3->picture().empty());
        EXPECT_TRUE(form->Image5->picture().empty());
        EXPECT_EQ(form->windowTitle(), QStringLiteral("Velmora"));
        EXPECT_EQ(CentreX, 0);
        EXPECT_EQ(form->Shape1->x(), -100);
        EXPECT_EQ(form->Shape2->x(), -100);
        EXPECT_TRUE(form->Memo1->toPlainText().isEmpty());
        // The first frame is shown with its position and its live pupil.
        EXPECT_EQ(video().currentIndex(), 0);
        EXPECT_TRUE(video().PositionLabel->text().startsWith(QStringLiteral("frame 0 / ")));
        EXPECT_TRUE(form->Label1->text().startsWith(QStringLiteral("Ellipse: centre ")));
        EXPECT_EQ(video().Slider->value(), 0);
        ASSERT_TRUE(QTest::qWaitFor([&] { return video().frameCount() == 12; }, kWait));
        EXPECT_EQ(video().PositionLabel->text(), QStringLiteral("frame 0 / 12 \u00b7 0.00 s"));
        EXPECT_EQ(video().Slider->maximum(), 11);
    }
}

// What a file holds decides: a video named like a picture opens as a video,
// a picture named like a video is read by its name as pictures always are.
TEST_F(VideoWindowTest, AFileIsAVideoByItsContentNotItsName) {
    ASSERT_TRUE(makeVideo("eye.bmp", {"avi", "mjpeg", 25}, 4));
    clickOriginal(qpath());
    EXPECT_TRUE(errors.empty());
    EXPECT_NE(form->video(), nullptr);

    makeWindow();
    const fs::path bitmap = dir / "still.mp4";
    velmora::WriteBitmapFile(bitmap, EyeFrame(1));
    clickOriginal(QString::fromStdString(bitmap.string()));
    EXPECT_EQ(form->video(), nullptr);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text.toStdString(), "Unknown picture file extension (.mp4)");
}

// A file that is no readable video leaves the window as it was, video or not.
TEST_F(VideoWindowTest, AVideoThatCannotBeReadChangesNothing) {
    ASSERT_TRUE(makeVideo("eye.mkv", {"matroska", "ffv1", 25}, 6));
    const fs::path audio = dir / "audio.mkv";
    ASSERT_TRUE(velmora::testvideo::EncodeAudioOnly(audio));
    const QString audioPath = QString::fromStdString(audio.string());

    const std::vector<int> before = Geometry(form->GroupBox2);
    clickOriginal(audioPath);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text, QStringLiteral("No video stream in %1.").arg(audioPath));
    EXPECT_EQ(form->video(), nullptr);
    EXPECT_EQ(Geometry(form->GroupBox2), before);

    errors.clear();
    open(qpath());
    expectShown([&] { video().showFrame(3); }, 3);
    clickOriginal(audioPath);
    ASSERT_EQ(errors.size(), 1u);
    ASSERT_NE(form->video(), nullptr);
    EXPECT_EQ(video().currentIndex(), 3);
    EXPECT_EQ(form->Image1->picture(), EyeFrame(3));
}

// Opening a picture after a video gives exactly the window that opening it
// without the video gives: every control where it was, no transport left.
TEST_F(VideoWindowTest, APictureAfterAVideoReturnsTheWindowToPictureModeExactly) {
    ASSERT_TRUE(makeVideo("eye.mkv", {"matroska", "ffv1", 25}, 6));
    const fs::path picture = dir / "eye.bmp";
    velmora::WriteBitmapFile(picture, EyeFrame(2));
    const QString picturePath = QString::fromStdString(picture.string());

    const auto controls = [&] {
        std::vector<std::vector<int>> g;
        for (QWidget* w : std::initializer_list<QWidget*>{
                 form->GroupBox1, form->GroupBox2, form->GroupBox3, form->Image1, form->Image2, form->Image3,
                 form->Image4, form->Image5, form->Image6, form->Shape1, form->Shape2, form->Label1})
            g.push_back(Geometry(w));
        g.push_back({form->Width(), form->Height()});
        return g;
    };
    clickOriginal(picturePath);
    const auto pictureMode = controls();
    const double shownScale = form->Image1->shownScale();

    open(qpath());
    ASSERT_NE(form->GroupBox2->findChild<QSlider*>(), nullptr);
    EXPECT_NE(controls(), pictureMode);
    form->video()->play();
    clickOriginal(picturePath);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(form->video(), nullptr);
    EXPECT_EQ(controls(), pictureMode);
    EXPECT_EQ(form->Image1->shownScale(), shownScale);
    EXPECT_EQ(form->Image1->picture(), EyeFrame(2));
    EXPECT_EQ(form->GroupBox2->findChild<QSlider*>(), nullptr);
    EXPECT_EQ(form->GroupBox2->findChild<TracePanel*>(), nullptr);

    // The keys are the picture window's again: Space presses the focused button.
    activate();
    form->Button2->setFocus();
    QTest::keyClick(form->Button2, Qt::Key_Space);
    EXPECT_TRUE(errors.empty());
    EXPECT_NE(form->Image2->picture(), Picture(kW, kH)) << "Space pressed \"Split H Chanel\"";
}

// A folder of pictures and a numbered pattern open as sequences.
TEST_F(VideoWindowTest, APictureSequenceOpensFromAFolderOrAPattern) {
    const std::vector<Picture> frames = EyeFrames(5);
    const fs::path folder = dir / "frames";
    fs::create_directories(folder);
    for (int i = 0; i < 5; ++i) velmora::WriteBitmapFile(folder / ("eye_" + std::to_string(i + 1) + ".bmp"), frames[i]);
    for (const fs::path& input : {folder, folder / "eye_%d.bmp"}) {
        SCOPED_TRACE(input.string());
        makeWindow();
        open(QString::fromStdString(input.string()));
        EXPECT_EQ(form->Image1->picture(), frames[0]);
        waitForCount(5);
        expectShown([&] { video().showFrame(3); }, 3);
        EXPECT_EQ(form->Image1->picture(), frames[3]);
        EXPECT_EQ(video().PositionLabel->text(), QStringLiteral("frame 3 / 5 \u00b7 0.10 s"));
    }
}

// ---------------------------------------------------------------------------
// Seeking and playback

struct SeekCase {
    const char* name;
    Encoding encoding;
};
void PrintTo(const SeekCase& c, std::ostream* out) { *out << c.name; }

class VideoSeekWindowTest : public VideoWindowTest, public ::testing::WithParamInterface<SeekCase> {};

// Every way of moving through the video shows the frame the decoder gives
// reading in order, with its index, time and live pupil.
TEST_P(VideoSeekWindowTest, EveryWayOfMovingShowsTheDecodersFrame) {
    const SeekCase& c = GetParam();
    constexpr int kCount = 40;
    if (!makeVideo("eye.bin", c.encoding, kCount)) GTEST_SKIP() << "no " << c.encoding.encoder;
    std::vector<velmora::VideoFrame> decoded;
    std::vector<std::optional<double>> centres;
    ASSERT_NO_FATAL_FAILURE(openToMove(kCount, decoded, centres));
    const auto expectFrame = [&](std::int64_t index) {
        SCOPED_TRACE("frame " + std::to_string(index));
        const velmora::VideoFrame& frame = decoded[static_cast<std::size_t>(index)];
        EXPECT_EQ(video().currentIndex(), index);
        EXPECT_TRUE(form->Image1->picture() == frame.picture) << "pixels";
        EXPECT_EQ(video().Slider->value(), index);
        EXPECT_EQ(video().PositionLabel->text(), PositionText(index, kCount, frame.time - decoded[0].time));
        expectWholeRunsPupil(centres, index);
    };
    struct Move {
        const char* what;
        std::function<void()> action;
        std::int64_t to;
    };
    const QPoint traceAt = [&] {
        TracePanel* t = video().Trace;
        return QPoint(t->xAt(decoded[27].time - decoded[0].time), t->plotArea().center().y());
    }();
    const std::vector<Move> moves = {
        {"slider", [&] { video().Slider->setValue(33); }, 33},
        {"Left", [&] { QTest::keyClick(form.get(), Qt::Key_Left); }, 32},
        {"Page Down", [&] { QTest::keyClick(form.get(), Qt::Key_PageDown); }, 22},
        {"Right", [&] { QTest::keyClick(form.get(), Qt::Key_Right); }, 23},
        {"Page Up", [&] { QTest::keyClick(form.get(), Qt::Key_PageUp); }, 33},
        {"End", [&] { QTest::keyClick(form.get(), Qt::Key_End); }, kCount - 1},
        {"Right at the end", [&] { QTest::keyClick(form.get(), Qt::Key_Right); }, kCount - 1},
        {"Home", [&] { QTest::keyClick(form.get(), Qt::Key_Home); }, 0},
        {"Left at the start", [&] { QTest::keyClick(form.get(), Qt::Key_Left); }, 0},
        {"slider within a group", [&] { video().Slider->setValue(14); }, 14},
        {"slider back across groups", [&] { video().Slider->setValue(3); }, 3},
        {"a click in the trace", [&] { QTest::mouseClick(video().Trace, Qt::LeftButton, {}, traceAt); }, 27},
    };
    for (const Move& move : moves) {
        SCOPED_TRACE(move.what);
        expectShown(move.action, move.to);
        expectFrame(move.to);
    }
    EXPECT_TRUE(errors.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Videos, VideoSeekWindowTest,
    ::testing::Values(SeekCase{"mp4_h264_bframes", {"mp4", "libx264", 25}},
                      SeekCase{"mkv_ffv1", {"matroska", "ffv1", 30, 1, 8}},
                      SeekCase{"avi_mjpeg", {"avi", "mjpeg", 25}}),
    [](const auto& info) { return std::string(info.param.name); });

// Playback advances frame after frame to the end and stops there; Space
// plays and pauses; Play at the end starts again from the first frame.
TEST_F(VideoWindowTest, PlaybackAdvancesInOrderToTheEndAndStops) {
    constexpr int kCount = 30;
    ASSERT_TRUE(makeVideo("eye.mkv", {"matroska", "ffv1", 50}, kCount));
    open(qpath());
    activate();
    waitForCount(kCount);
    // When each frame is shown: at its time on the video's clock, not as
    // soon as it is analysed (the player works ahead of the clock).
    QElapsedTimer clock;
    std::vector<std::pair<double, double>> wallAndMedia;
    QObject::connect(&video(), &VideoMode::frameShown, &video(), [&](qint64) {
        wallAndMedia.emplace_back(clock.nsecsElapsed() / 1e9, video().currentTime());
    });
    clock.start();
    QTest::keyClick(form.get(), Qt::Key_Space);
    EXPECT_TRUE(video().playing());
    EXPECT_EQ(video().PlayButton->text(), QStringLiteral("Pause"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !video().playing(); }, kWait));
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), kCount - 1);
    ASSERT_GE(wallAndMedia.size(), 2u);
    const double period = 1.0 / 50;  // the first frame may be shown up to a frame late
    EXPECT_GE(wallAndMedia.back().first - wallAndMedia.front().first,
              wallAndMedia.back().second - wallAndMedia.front().second - period)
        << "played faster than the video's clock";
    EXPECT_TRUE(std::is_sorted(shown.begin(), shown.end()));
    EXPECT_EQ(std::adjacent_find(shown.begin(), shown.end()), shown.end()) << "a frame shown twice";
    // Frames may be dropped to keep time, not all of them.
    EXPECT_GE(shown.size() + static_cast<std::size_t>(video().player()->droppedFrames()), kCount - 1u);
    EXPECT_EQ(form->Image1->picture(), EyeFrame(kCount - 1));
    EXPECT_EQ(video().PlayButton->text(), QStringLiteral("Play"));

    // Again from the first frame; paused on the way with the button.
    shown.clear();
    QTest::mouseClick(video().PlayButton, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shown.empty(); }, kWait));
    EXPECT_LT(shown.front(), 3);
    QTest::keyClick(form.get(), Qt::Key_Space);
    EXPECT_FALSE(video().playing());
    // The frame shown is the one the window holds from now on.
    const std::int64_t at = video().currentIndex();
    expectShown([&] { QTest::keyClick(form.get(), Qt::Key_Right); }, at + 1);
    EXPECT_EQ(form->Image1->picture(), EyeFrame(static_cast<int>(at + 1)));
}

// ---------------------------------------------------------------------------
// The live pupil

// The ellipse drawn on a frame is the batch tool's for that frame: the same
// numbers in the line under the original as in the record, to the digit.
TEST_F(VideoWindowTest, TheLivePupilIsTheBatchToolsRecordForTheFrame) {
    ASSERT_TRUE(makeVideo("eye.mp4", {"mp4", "libx264", 25}, 36));
    std::ostringstream out, err;
    ASSERT_EQ(velmora::batch::BatchMain({"--method", "ellipse", path.string()}, out, err, false), 0) << err.str();
    const QStringList records = QString::fromStdString(out.str()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(records.size(), 36);
    open(qpath());
    // Frames reached by jumps forwards and back and by a step, in the first
    // tracking chunk and the next, and back across them.
    for (std::int64_t index : {0, 13, 7, 8, 33, 29, 30}) {
        SCOPED_TRACE(index);
        expectShown([&] { video().showFrame(index); }, index);
        const QString& record = records[static_cast<int>(index)];
        ASSERT_TRUE(record.contains(QStringLiteral("\"frame\": %1,").arg(index))) << record.toStdString();
        const QRegularExpressionMatch m = QRegularExpression(
            QStringLiteral("\"ellipse\": \\{\"centre\": \\[([-0-9.]+), ([-0-9.]+)\\], \"axes\": \\[[-0-9., ]+\\], "
                           "\"angle\": [-0-9.]+, \"radius\": ([-0-9.]+), \"confidence\": ([-0-9.]+)[,}]"))
                                                 .match(record);
        ASSERT_TRUE(m.hasMatch()) << record.toStdString();
        const auto two = [](const QString& n) { return QString::number(n.toDouble(), 'f', 2); };
        QString expected = QStringLiteral("Ellipse: centre %1, %2; radius %3; confidence %4")
                               .arg(two(m.captured(1)), two(m.captured(2)), two(m.captured(3)), two(m.captured(4)));
        ASSERT_TRUE(video().livePupil().has_value());
        // The iris round the pupil, when the record has one, in magenta with the ratio.
        const QRegularExpressionMatch iris =
            QRegularExpression(QStringLiteral("\"iris\": \\{\"centre\": \\[([-0-9.]+), ([-0-9.]+)\\], "
                                              "\"radius\": ([-0-9.]+)"))
                .match(record);
        EXPECT_EQ(form->Shape4->isHidden(), !iris.hasMatch());
        if (iris.hasMatch()) {
            expected += QStringLiteral("; pupil/iris ") +
                        QString::number(video().livePupil()->radius / form->Shape4->ellipse()->radius, 'f', 2);
            EXPECT_EQ(two(QString::number(form->Shape4->ellipse()->centreX, 'f', 6)), two(iris.captured(1)));
            EXPECT_EQ(two(QString::number(form->Shape4->ellipse()->radius, 'f', 6)), two(iris.captured(3)));
        }
        EXPECT_EQ(form->Label1->text(), expected);
        ASSERT_TRUE(video().livePupil().has_value());
        EXPECT_FALSE(form->Shape3->isHidden());
        EXPECT_EQ(form->Shape3->ellipse()->centreX, video().livePupil()->centreX);
        // The trace has the frame's radius.
        EXPECT_EQ(video().Trace->sample(index), video().livePupil()->radius);
    }
}

// "Follow" off shows frames without the method; on again, the frame shown
// gets its pupil at once.
TEST_F(VideoWindowTest, FollowOffShowsFramesWithoutThePupil) {
    ASSERT_TRUE(makeVideo("eye.mkv", {"matroska", "ffv1", 25}, 10));
    open(qpath());
    expectShown([&] { video().FollowBox->click(); }, 0);
    EXPECT_FALSE(video().FollowBox->isChecked());
    EXPECT_TRUE(form->Shape3->isHidden());
    EXPECT_TRUE(form->Label1->isHidden());
    expectShown([&] { video().showFrame(6); }, 6);
    EXPECT_FALSE(video().liveAnalysed());
    EXPECT_FALSE(video().Trace->sample(6).has_value());
    EXPECT_TRUE(form->Shape3->isHidden());
    expectShown([&] { video().FollowBox->click(); }, 6);
    EXPECT_TRUE(video().liveAnalysed());
    EXPECT_FALSE(form->Label1->isHidden());
    EXPECT_TRUE(video().Trace->sample(6).has_value());
}

// The trace shows the radius, or the diameter in pixels, or in millimetres
// at a scale given; a scale of nothing is refused.
TEST_F(VideoWindowTest, TheTraceShowsRadiusOrDiameterInPixelsOrMillimetres) {
    ASSERT_TRUE(makeVideo("eye.mkv", {"matroska", "ffv1", 25}, 4));
    open(qpath());
    TracePanel& trace = *video().Trace;
    ASSERT_TRUE(video().livePupil().has_value());
    const double radius = video().livePupil()->radius;
    struct Case {
        TracePanel::Measure measure;
        double mmPerPx;
        double value;
        const char* title;
    };
    for (const Case c : {Case{TracePanel::Measure::DiameterPx, 0, 2 * radius, "pupil diameter (px)"},
                         Case{TracePanel::Measure::DiameterMm, 0.05, 0.1 * radius, "pupil diameter (mm)"},
                         Case{TracePanel::Measure::DiameterMm, 0, 0.1 * radius, "pupil diameter (mm)"},
                         Case{TracePanel::Measure::RadiusPx, 0, radius, "pupil radius (px)"}}) {
        trace.setMeasure(c.measure, c.mmPerPx);
        EXPECT_EQ(trace.measureTitle().toStdString(), c.title);
        ASSERT_TRUE(trace.shownValue(0).has_value());
        EXPECT_DOUBLE_EQ(*trace.shownValue(0), c.value);
    }
}

// The trace draws blinks as shaded bands over their times, the clean signal
// as a dark line over the faint raw samples, and its cursor at the frame's
// time; a click gives the time under the pointer.
TEST(TracePanelTest, BlinksCleanSignalAndCursorAreWhereTheirTimesAre) {
    TracePanel trace;
    trace.resize(420, 130);
    trace.setVideo(101, 10.0);
    for (int i = 0; i <= 100; ++i) {
        const double t = i / 10.0;
        const bool blink = t >= 4 && t < 5;
        trace.setSample(i, t, blink ? std::nullopt : std::optional<double>(20 + (i % 2 ? 2 : -2)));
        trace.setClean(i, blink ? std::nullopt : std::optional<double>(20));
    }
    trace.setBlinks({{4.0, 5.0}});
    trace.setCursorAt(80, 8.0);
    const QImage image = trace.grab().toImage();
    const QRect area = trace.plotArea();
    const auto colourAt = [&](double time, int y) { return image.pixelColor(trace.xAt(time), y); };
    const int middle = area.center().y();
    // Shaded inside the blink, white outside it (away from the lines).
    const int clear = area.top() + 3;
    EXPECT_NE(colourAt(4.5, clear), QColor(Qt::white));
    EXPECT_EQ(colourAt(3.5, clear), QColor(Qt::white));
    EXPECT_EQ(colourAt(5.5, clear), QColor(Qt::white));
    // The clean line: dark where the signal is, none in the blink.
    const auto darkest = [&](double time) {
        int value = 255;
        for (int y = area.top() + 1; y < area.bottom(); ++y) value = std::min(value, colourAt(time, y).value());
        return value;
    };
    EXPECT_LT(darkest(2.0), 160);
    EXPECT_GT(darkest(4.5), 160);
    // The cursor.
    EXPECT_EQ(colourAt(8.0, middle + 20), QColor(220, 30, 30));
    EXPECT_NEAR(trace.timeAt(trace.xAt(6.3)), 6.3, 10.0 / area.width());
    EXPECT_EQ(trace.clean(45), std::nullopt);
    EXPECT_EQ(trace.clean(20), 20.0);
}

// ---------------------------------------------------------------------------
// The stage buttons on a frame

// Pressing a stage button stops playback on the frame shown; the four
// buttons then give that frame's results, as the batch tool's run on the
// frame; the next frame starts fresh.
TEST_F(VideoWindowTest, TheStageButtonsWorkOnThePausedFrameAndTheNextFrameStartsFresh) {
    ASSERT_TRUE(makeVideo("eye.mkv", {"matroska", "ffv1", 25}, 60));
    open(qpath());
    video().play();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.size() >= 3; }, kWait));
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    EXPECT_FALSE(video().playing());
    const std::int64_t at = video().currentIndex();
    const Picture frame = EyeFrame(static_cast<int>(at));
    ASSERT_EQ(form->Image1->picture(), frame);
    for (QPushButton* b : {form->Button3, form->Button5, form->Button4}) QTest::mouseClick(b, Qt::LeftButton);
    EXPECT_TRUE(errors.empty());
    const velmora::Analysis batch = velmora::AnalysePicture(frame, {.keepPictures = true});
    ASSERT_TRUE(batch.ok()) << batch.error;
    EXPECT_EQ(CentreX, batch.centre.x);
    EXPECT_EQ(CentreY, batch.centre.y);
    EXPECT_EQ(form->windowTitle(), QString::number(batch.radius));
    EXPECT_EQ(form->Image2->picture(), batch.pictures.hue);
    EXPECT_EQ(form->Image5->picture(), batch.pictures.smoothed);
    // Frames that were on their way when the button was pressed are not shown.
    QCoreApplication::processEvents();
    EXPECT_EQ(video().currentIndex(), at);

    expectShown([&] { video().step(1); }, at + 1);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Velmora"));
    EXPECT_EQ(CentreX, 0);
    EXPECT_EQ(form->Shape1->x(), -100);
    EXPECT_EQ(form->Shape2->x(), -100);
    EXPECT_EQ(form->Image2->picture(), Picture(kW, kH));
    EXPECT_TRUE(form->Image3->picture().empty());
    EXPECT_TRUE(form->Image5->picture().empty());
    EXPECT_TRUE(form->Memo1->toPlainText().isEmpty());
}

// ---------------------------------------------------------------------------
// Errors and endings

// A cut video plays its good frames, then shows the error box once; it ends
// at its last good frame from then on.
TEST_F(VideoWindowTest, ACutVideoPlaysItsGoodFramesThenShowsTheErrorOnce) {
    constexpr int kCount = 30;
    ASSERT_TRUE(makeVideo("whole.mkv", {"matroska", "ffv1", 100, 1, 5}, kCount));
    velmora::testvideo::Bytes bytes = velmora::testvideo::ReadBytes(path);
    bytes.resize(bytes.size() * 6 / 10);
    path = dir / "cut.mkv";
    velmora::testvideo::WriteBytes(path, bytes);
    int good = 0;
    try {
        velmora::VideoFileSource source(path);
        velmora::VideoFrame frame;
        while (source.next(frame)) ++good;
    } catch (const velmora::Error&) {
    }
    ASSERT_GT(good, 2);
    ASSERT_LT(good, kCount);

    open(qpath());
    video().play();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !errors.empty(); }, kWait));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].text.startsWith(QStringLiteral("Video stream is not valid: "))) << errors[0].text.toStdString();
    EXPECT_FALSE(video().playing());
    EXPECT_EQ(video().frameCount(), good);
    ASSERT_FALSE(shown.empty());
    EXPECT_LE(shown.back(), good - 1);
    // The good frames stay reachable; reading into the cut again says nothing more.
    expectShown([&] { video().toLast(); }, good - 1);
    EXPECT_EQ(form->Image1->picture(), EyeFrame(good - 1));
    expectShown([&] { video().showFrame(1); }, 1);
    video().play();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !video().playing(); }, kWait));
    EXPECT_EQ(errors.size(), 1u);
}

// A bad picture in a sequence shows its error once (playing past it, or
// stepping onto it); playback goes on past it to the last picture.
TEST_F(VideoWindowTest, ABadPictureInASequenceShowsItsErrorOnceAndPlaybackGoesOn) {
    const fs::path folder = dir / "frames";
    fs::create_directories(folder);
    for (int i = 0; i < 6; ++i) velmora::WriteBitmapFile(folder / ("eye" + std::to_string(i) + ".bmp"), EyeFrame(i));
    velmora::testvideo::WriteBytes(folder / "eye3.bmp", {'B', 'M', 0, 0});
    open(QString::fromStdString(folder.string()));
    waitForCount(6);
    video().play();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !video().playing(); }, kWait));
    // A frame due before it could be shown is passed over unread, so the
    // bad one may or may not have been read on the way.
    ASSERT_LE(errors.size(), 1u);
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), 5);
    EXPECT_EQ(std::count(shown.begin(), shown.end(), 3), 0);
    EXPECT_EQ(form->Image1->picture(), EyeFrame(5));
    EXPECT_EQ(video().frameCount(), 6);
    // Stepping onto it: its error, once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        video().showFrame(3);
        ASSERT_TRUE(QTest::qWaitFor([&] { return errors.size() == 1; }, kWait));
        expectShown([&] { video().showFrame(4); }, 4);
    }
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text.toStdString(), "Bitmap image is not valid.");
}

// Closing the window or opening another file while a video plays stops the
// reading thread cleanly.
TEST_F(VideoWindowTest, ClosingOrOpeningDuringPlaybackStopsCleanly) {
    ASSERT_TRUE(makeVideo("eye.mkv", {"matroska", "ffv1", 25}, 60));
    const QString first = qpath();
    ASSERT_TRUE(makeVideo("other.avi", {"avi", "mjpeg", 25}, 6));
    const QString second = qpath();

    open(first);
    video().play();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.size() >= 2; }, kWait));
    form.reset();  // the window closes while the frames come

    makeWindow();
    open(first);
    video().play();
    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.size() >= 2; }, kWait));
    open(second);
    EXPECT_EQ(form->Image1->picture(), Decoded(path)[0].picture);
    EXPECT_FALSE(video().playing());
    waitForCount(6);
    expectShown([&] { video().toLast(); }, 5);
    EXPECT_TRUE(errors.empty());
}

// ---------------------------------------------------------------------------
// Analyse all, save results

class AnalyseAllTest : public VideoWindowTest {
protected:
    // The user at the save dialog: saves as `file` with the entry `filter`.
    void saveAs(const fs::path& file, const QString& filter) {
        ++saveRuns;
        video().setSaveRunner([file, filter](QFileDialog& dialog) {
            dialog.selectNameFilter(filter);
            dialog.selectFile(QString::fromStdString(file.string()));
            return int(QDialog::Accepted);
        });
    }
    // velmora-batch's standard output for `arguments` and the file.
    std::string batchOutput(std::vector<std::string> arguments) {
        arguments.push_back(path.string());
        std::ostringstream out, err;
        velmora::batch::BatchMain(arguments, out, err, false);
        return out.str();
    }
    // Clicks "Analyse all" and waits until it ends.
    bool analyseAll() {
        std::optional<bool> completed;
        QObject::connect(form->video(), &VideoMode::analysisEnded, form->video(),
                         [&](bool done) { completed = done; });
        QTest::mouseClick(video().AnalyseButton, Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([&] { return completed.has_value(); }, kWait));
        return completed.value_or(false);
    }
    int saveRuns = 0;
};

// The records saved are velmora-batch --method ellipse's output for the
// file, byte for byte, as JSON Lines and as CSV, and the trace its --plot.
TEST_F(AnalyseAllTest, SavesExactlyTheBatchToolsOutput) {
    constexpr int kCount = 24;
    ASSERT_TRUE(makeVideo("eye.mp4", {"mp4", "libx264", 25}, kCount));
    open(qpath());
    saveAs(dir / "records.jsonl", QStringLiteral("JSON Lines (*.jsonl)"));
    EXPECT_FALSE(video().SaveButton->isEnabled());
    ASSERT_TRUE(analyseAll());
    EXPECT_TRUE(errors.empty());
    const velmora::testvideo::Bytes saved = velmora::testvideo::ReadBytes(dir / "records.jsonl");
    EXPECT_EQ(std::string(saved.begin(), saved.end()), batchOutput({"--method", "ellipse"}));
    // The trace holds every frame.
    EXPECT_EQ(video().Trace->samplesKnown(), kCount);

    // Saved again as CSV (no extension typed: the entry's is added) and as the trace.
    EXPECT_TRUE(video().SaveButton->isEnabled());
    saveAs(dir / "records", QStringLiteral("CSV (*.csv)"));
    QTest::mouseClick(video().SaveButton, Qt::LeftButton);
    const velmora::testvideo::Bytes savedCsv = velmora::testvideo::ReadBytes(dir / "records.csv");
    EXPECT_EQ(std::string(savedCsv.begin(), savedCsv.end()), batchOutput({"--method", "ellipse", "--csv"}));
    saveAs(dir / "trace.png", QStringLiteral("Trace as PNG (*.png)"));
    QTest::mouseClick(video().SaveButton, Qt::LeftButton);
    batchOutput({"--method", "ellipse", "--plot", (dir / "batch-trace.png").string()});
    EXPECT_EQ(velmora::testvideo::ReadBytes(dir / "trace.png"), velmora::testvideo::ReadBytes(dir / "batch-trace.png"));
    EXPECT_TRUE(errors.empty());
}

// A cut video's records end with its error record, as the batch tool's do.
TEST_F(AnalyseAllTest, ACutVideosRecordsEndWithItsError) {
    ASSERT_TRUE(makeVideo("whole.mkv", {"matroska", "ffv1", 25, 1, 5}, 20));
    velmora::testvideo::Bytes bytes = velmora::testvideo::ReadBytes(path);
    bytes.resize(bytes.size() / 2);
    path = dir / "cut.mkv";
    velmora::testvideo::WriteBytes(path, bytes);
    open(qpath());
    saveAs(dir / "cut.jsonl", QStringLiteral("JSON Lines (*.jsonl)"));
    ASSERT_TRUE(analyseAll());
    const std::string batch = batchOutput({"--method", "ellipse"});
    EXPECT_NE(batch.find("\"error\": \"Video stream is not valid"), std::string::npos) << batch;
    const velmora::testvideo::Bytes saved = velmora::testvideo::ReadBytes(dir / "cut.jsonl");
    EXPECT_EQ(std::string(saved.begin(), saved.end()), batch);
}

// The trace gets the clean pupil-size signal and the blinks of the pupil
// signal: the whole recording's after "Analyse all", and those of the
// frames shown in order as they come.
TEST_F(AnalyseAllTest, TheTraceShowsTheCleanSignalAndTheBlinks) {
    // 8 s at 25 frames a second, longer than the signal's lookahead; frames
    // 50 to 59 (2.0 s to 2.4 s) show the skin alone: the eye is shut.
    constexpr int kCount = 200;
    constexpr double kFps = 25;
    std::vector<Picture> frames;
    Picture shut(kW, kH);
    shut.fill(velmora::RGB(200, 170, 150));
    for (int i = 0; i < kCount; ++i) frames.push_back(i >= 50 && i < 60 ? shut : EyeFrame(i % 6));
    path = dir / "blink.mkv";
    ASSERT_TRUE(velmora::testvideo::EncodeVideo(path, {"matroska", "ffv1", static_cast<int>(kFps)}, frames));
    open(qpath());
    waitForCount(kCount);
    // Frames shown one after another stream into the signal.
    for (std::int64_t i = 1; i < kCount; ++i) expectShown([&] { video().showFrame(i); }, i);
    std::vector<std::optional<double>> streamed;
    for (std::int64_t i = 0; i < kCount; ++i) streamed.push_back(video().Trace->clean(i));
    const std::vector<TracePanel::Blink> streamedBlinks = video().Trace->blinks();

    saveAs(dir / "blink.jsonl", QStringLiteral("JSON Lines (*.jsonl)"));
    ASSERT_TRUE(analyseAll());
    // The run's records (the batch tool's, tracked) have the blink, and the
    // signal streamed from the frames shown is theirs: the same blink and the
    // same clean radius on every frame final by the last frame shown (up to
    // the signal's lookahead before it).
    const std::vector<velmora::pupillometry::BlinkEvent>& events = video().analysis()->events();
    ASSERT_EQ(events.size(), 1u);
    for (const std::vector<TracePanel::Blink>& blinks : {streamedBlinks, video().Trace->blinks()}) {
        ASSERT_EQ(blinks.size(), 1u);
        EXPECT_EQ(blinks[0].start, events[0].start);
        EXPECT_EQ(blinks[0].end, events[0].end);
    }
    const double lookahead = velmora::pupillometry::LookaheadSeconds();
    int final = 0;
    for (const velmora::evaluation::Record& r : video().analysis()->records()) {
        if (!r.frame) continue;
        ASSERT_TRUE(r.signal.has_value());
        EXPECT_EQ(video().Trace->clean(*r.frame), r.signal->radiusClean) << "frame " << *r.frame;
        if (r.time >= (kCount - 1) / kFps - lookahead) continue;
        EXPECT_EQ(streamed[static_cast<std::size_t>(*r.frame)], r.signal->radiusClean) << "frame " << *r.frame;
        ++final;
    }
    EXPECT_GT(final, 70);
}

// Cancel stops the run: nothing is offered for saving.
TEST_F(AnalyseAllTest, CancelStopsTheRunAndOffersNothing) {
    std::vector<Picture> frames;
    for (int i = 0; i < 600; ++i) frames.push_back(EyeFrame(i % 8));
    path = dir / "long.mkv";
    ASSERT_TRUE(velmora::testvideo::EncodeVideo(path, {"matroska", "ffv1", 25}, frames));
    open(qpath());
    int offered = 0;
    video().setSaveRunner([&](QFileDialog&) {
        ++offered;
        return int(QDialog::Rejected);
    });
    std::optional<bool> completed;
    QObject::connect(form->video(), &VideoMode::analysisEnded, form->video(), [&](bool done) { completed = done; });
    QTest::mouseClick(video().AnalyseButton, Qt::LeftButton);
    auto* progress = form->findChild<QProgressDialog*>(QStringLiteral("AnalyseProgress1"));
    ASSERT_NE(progress, nullptr);
    EXPECT_EQ(progress->labelText(), QStringLiteral("Analysing every frame ..."));
    QPushButton* cancel = progress->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return completed.has_value(); }, kWait));
    EXPECT_FALSE(*completed);
    EXPECT_EQ(offered, 0);
    EXPECT_FALSE(video().SaveButton->isEnabled());
    EXPECT_EQ(video().analysis(), nullptr);
    // The window goes on: a frame can be shown.
    expectShown([&] { video().showFrame(300); }, 300);
}

// ---------------------------------------------------------------------------
// Many requests in a row

// Random transport requests from a fixed seed, one to three at a time
// without waiting for the frames (a key held down, a slider dragged): steps
// count from the frame asked for last, and whatever comes last is what the
// window shows, the frame the decoder gives for that index, with its
// position and its pupil.
TEST_F(VideoWindowTest, RequestsInQuickSuccessionEndOnTheLastOnesFrame) {
    constexpr int kCount = 48;
    ASSERT_TRUE(makeVideo("eye.mp4", {"mp4", "libx264", 50}, kCount));
    std::vector<velmora::VideoFrame> decoded;
    std::vector<std::optional<double>> centres;
    ASSERT_NO_FATAL_FAILURE(openToMove(kCount, decoded, centres));
    std::mt19937 random(20261216);
    std::int64_t expected = 0;
    for (int round = 0; round < 120; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // One to three requests, answered or not; the last one decides.
        const int requests = 1 + static_cast<int>(random() % 3);
        for (int r = 0; r < requests; ++r) {
            const std::int64_t from = expected;
            switch (random() % 7) {
                case 0: expected = random() % kCount; video().showFrame(expected); break;
                case 1: expected = random() % kCount; video().Slider->setValue(static_cast<int>(expected)); break;
                case 2: QTest::keyClick(form.get(), Qt::Key_Right); expected = std::min<std::int64_t>(from + 1, kCount - 1); break;
                case 3: QTest::keyClick(form.get(), Qt::Key_Left); expected = std::max<std::int64_t>(from - 1, 0); break;
                case 4: QTest::keyClick(form.get(), Qt::Key_PageUp); expected = std::min<std::int64_t>(from + 10, kCount - 1); break;
                case 5: QTest::keyClick(form.get(), Qt::Key_PageDown); expected = std::max<std::int64_t>(from - 10, 0); break;
                case 6: {
                    // Play a little, then pause on whatever frame is shown.
                    video().play();
                    const std::size_t before = shown.size();
                    ASSERT_TRUE(QTest::qWaitFor([&] { return shown.size() > before + 1 || !video().playing(); }, kWait));
                    video().pause();
                    expected = video().currentIndex();
                    break;
                }
            }
            if (random() % 9 == 0) video().FollowBox->click();
        }
        // A frame paused on after frames were dropped is analysed again.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return video().currentIndex() == expected && !video().playing() &&
                       (!video().liveAnalysed() || video().liveExact());
            },
            kWait));
        // Nothing of an earlier request comes after it.
        QCoreApplication::processEvents();
        const velmora::VideoFrame& frame = decoded[static_cast<std::size_t>(expected)];
        ASSERT_EQ(video().currentIndex(), expected);
        EXPECT_TRUE(form->Image1->picture() == frame.picture);
        EXPECT_EQ(video().Slider->value(), expected);
        EXPECT_EQ(video().PositionLabel->text(), PositionText(expected, kCount, frame.time - decoded[0].time));
        if (video().liveAnalysed()) expectWholeRunsPupil(centres, expected);
    }
    EXPECT_TRUE(errors.empty());
}

// ---------------------------------------------------------------------------
// Layout

// The original's panel holds the frame at the display scale with the
// transport and the trace under it; the stage panels stand beside it; the
// window fits the screen.
TEST_F(VideoWindowTest, TheWindowFitsTheScreenWithTheOriginalBesideTheStages) {
    const QRect screen(0, 0, 1280, 800);
    form->setAvailableArea([&] { return screen; });
    path = dir / "wide.mkv";
    std::vector<Picture> frames;
    for (int i = 0; i < 3; ++i) {
        velmora::synth::EyeFrame eye;
        eye.cx = 300 + 10 * i;
        eye.frame = static_cast<std::uint64_t>(i);
        frames.push_back(velmora::synth::RenderEyeFrame(eye));  // 640 x 480
    }
    ASSERT_TRUE(velmora::testvideo::EncodeVideo(path, {"matroska", "ffv1", 25}, frames));
    open(qpath());
    EXPECT_LE(form->Width(), screen.width());
    EXPECT_LE(form->Height(), screen.height());
    const double scale = form->displayScale();
    EXPECT_LT(scale, 1);
    EXPECT_EQ(form->Image1->shownScale(), scale);
    EXPECT_EQ(form->Image1->size(), QSize(std::lround(640 * scale), std::lround(480 * scale)));
    EXPECT_EQ(form->Image2->size(), form->Image1->size());
    const QRect original = form->GroupBox2->geometry();
    EXPECT_TRUE(original.contains(form->GroupBox2->mapTo(form.get(), video().Trace->geometry().bottomRight())));
    EXPECT_LT(original.right(), form->GroupBox1->x());
    EXPECT_EQ(form->GroupBox3->x(), form->GroupBox1->x());
    EXPECT_EQ(form->GroupBox3->y(), form->GroupBox1->y() + form->GroupBox1->height() + 10);
    EXPECT_GT(form->Label1->y(), original.bottom());
    // A step larger than fits makes the window larger, the original stays.
    const QSize shownOriginal = form->Image1->size();
    form->zoomIn();
    EXPECT_GT(form->displayScale(), scale);
    EXPECT_EQ(form->Image1->size(), shownOriginal);
    form->zoomToFit();
    EXPECT_EQ(form->displayScale(), scale);
}

}  // namespace
