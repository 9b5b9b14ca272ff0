/*
 * Runs a video or picture sequence inside the main form. Open reads and analyses frame 0 up front,
 * enter builds the controls and shows that frame, and leave puts the form's panels back. The
 * controls only ask: they set target_ and call the player, whose frameReady signal brings each
 * frame to takeFrame, which updates current_, the picture, markers, trace and position. A separate
 * whole-video run works on its own thread, is polled by a timer, and fills the trace and the saved
 * files when it ends.
 */
#include "shell/video_mode.h"

#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QLabel>
#include <QMenu>
#include <QProgressDialog>
#include <QSaveFile>
#include <QTimer>
#include <QWindow>
#include <QPushButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSlider>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "inputs/input_run.h"
#include "picture_files/picture_file.h"
#include "platform/error.h"
#include "shell/Unit1.h"
#include "shell/control.h"
#include "shell/display_scale.h"
#include "shell/ellipse_marker.h"
#include "shell/picture_path.h"
#include "shell/trace_panel.h"
#include "shell/video_analysis.h"
#include "video/frame_source.h"
#include "video/picture_sequence.h"

namespace {

// Inside the original's panel: the frame at (16, 24) as the definition has
// it; under it the slider, a row with play and pause, the position and
// "Follow", a row with "Analyse all" and "Save results", then the trace.
constexpr int kInnerLeft = 16;
constexpr int kFrameTop = 24;
constexpr int kMinInnerWidth = 300;  // the transport's rows need this much
// originalPanelSize and placePanels both add up these heights and the same small gaps, so a row
// added or resized in one must change in the other, or the trace runs past the panel's bottom
// edge.
constexpr int kSliderHeight = 20;
constexpr int kButtonHeight = 25;
constexpr int kTraceHeight = 130;
constexpr int kMargin = 15;           // around a panel's contents, as the layout's
constexpr int kColumnGap = 7;         // between the original's panel and the stage panels
constexpr int kLabelGap = 4, kLabelHeight = 28;  // the live pupil's line under the panel
constexpr int kWindowBottom = 55;     // frame and title bar, as the layout's

}  // namespace

// The index counts from 0, so the last of 301 frames at 30 frames a second reads "frame 300 / 301
// · 10.00 s". A negative count means not known yet and shows as "?".
QString PositionText(std::int64_t index, std::int64_t frames, double seconds) {
    return QStringLiteral("frame %1 / %2 \u00b7 %3 s")
        .arg(index)
        .arg(frames >= 0 ? QString::number(frames) : QStringLiteral("?"))
        .arg(seconds, 0, 'f', 2);
}

// Decides by file names alone, without decoding a picture. File system errors go into error codes,
// so an unreadable folder ends the loop and gives false instead of throwing.
bool OpensAsVideo(const QString& path) {
    const std::filesystem::path file = PicturePath(path);
    std::error_code ec;
    if (std::filesystem::is_directory(file, ec)) {
        // A folder is a sequence when it holds a picture; else it is refused
        // as the loader refuses every folder.
        const auto& extensions = velmora::DefaultPictureExtensions();
        for (std::filesystem::directory_iterator it(file, ec), end; !ec && it != end; it.increment(ec)) {
            std::string extension = it->path().extension().string();
            // Skips names without an extension and those ending in a bare dot, so that substr(1)
            // below always leaves at least one character.
            if (extension.size() < 2) continue;
            // The list is compared in lower case and without the dot: "A.PNG" gives ".PNG", then
            // ".png", then "png". The unsigned char parameter matters because std::tolower is
            // undefined for negative values.
            std::transform(extension.begin(), extension.end(), extension.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            // A separate code, because the loop's own ec ends the whole search: one entry whose
            // type cannot be read should only be passed over.
            std::error_code typeError;
            if (std::find(extensions.begin(), extensions.end(), extension.substr(1)) != extensions.end() &&
                it->is_regular_file(typeError))
                return true;
        }
        return false;
    }
    return velmora::IsVideoInput(file);
}

VideoMode::VideoMode(TForm1& form, QString path) : form_(form), path_(std::move(path)) {}

// Throws when the source cannot deliver even one frame, so a VideoMode that is returned has a
// first frame to show. The form's panels are not changed until enter.
std::unique_ptr<VideoMode> VideoMode::Open(TForm1& form, const QString& path) {
    // Pictures of a sequence are read on the player's thread.
    velmora::PreparePictureReaders();
    std::unique_ptr<VideoMode> mode(new VideoMode(form, path));
    const std::filesystem::path file = PicturePath(path);
    mode->sequence_ = velmora::IsPictureSequence(file);
    velmora::FrameSourceOptions options;
    options.decodePicture = [](const std::filesystem::path& picture) { return velmora::LoadPictureFile(picture); };
    options.decoderThreads = 1;
    std::unique_ptr<velmora::FrameSource> source = velmora::OpenFrameSource(file, options);
    velmora::VideoFrame read;
    if (!source->next(read)) throw velmora::Error("No frames in " + file.string());
    form.checkMemoryFor(read.picture);

    // Frame 0 is analysed here on the calling thread, before the player exists. Its time is set to
    // 0 whatever the source says; the source's own time for it goes to the player with the number
    // of the next frame, 1.
    auto first = std::make_shared<PlayerFrame>();
    first->index = 0;
    first->time = 0;
    first->picture = std::move(read.picture);
    velmora::MethodWorkspace workspace;
    AnalyseLive(*first, workspace);
    mode->first_ = first;
    mode->fps_ = source->framesPerSecond();
    const std::int64_t hint = source->frameCountHint();
    // The count stays unknown (-1) even when the source gives a hint. The hint only sets a
    // provisional duration: 301 frames at 30 a second span 300 intervals, so 10 s.
    mode->frames_ = -1;
    mode->duration_ = hint > 1 && mode->fps_ > 0 ? double(hint - 1) / mode->fps_ : 0;
    mode->hint_ = hint;
    mode->player_ = std::make_unique<VideoPlayer>(std::move(source), 1, read.time, mode->sequence_);
    VideoPlayer* player = mode->player_.get();
    // The lambdas hold the raw pointer, which stays valid when the unique_ptr is moved to the
    // caller. Naming self as the context object makes Qt drop the connections when the mode is
    // destroyed.
    VideoMode* self = mode.get();
    connect(player, &VideoPlayer::frameReady, self, &VideoMode::takeFrame);
    connect(player, &VideoPlayer::frameCountKnown, self, [self](qint64 frames) {
        if (frames >= 0) self->setFrameCount(frames);
    });
    connect(player, &VideoPlayer::endReached, self, [self](qint64 frames) {
        // Skips an unchanged count, since setFrameCount would only repeat the work; the position
        // is still refreshed so that the button goes back to "Play".
        if (frames >= 0 && frames != self->frames_) self->setFrameCount(frames);
        self->updatePosition();
    });
    connect(player, &VideoPlayer::readFailed, self, &VideoMode::readFailed);
    return mode;
}

// The progress dialog goes first and takes its polling timer with it, so nothing looks at
// analysis_ while it is being torn down. Resetting analysis_ cancels the run and waits for its
// thread, which can take as long as the frame in hand.
VideoMode::~VideoMode() {
    delete progress_;
    analysis_.reset();
    player_.reset();  // the reading threads end first
    for (QShortcut* key : keys_) delete key;
    delete Slider;
    delete PlayButton;
    delete PositionLabel;
    delete FollowBox;
    delete AnalyseButton;
    delete SaveButton;
    delete Trace;
}

// Must run before anything that touches Slider, Trace or the other controls, so enter calls it
// first. None of the buttons, nor the slider, takes keyboard focus, which leaves Space, the arrows
// and the paging keys to the shortcuts made below.
void VideoMode::build() {
    QWidget* panel = form_.GroupBox2;
    Slider = new QSlider(Qt::Horizontal, panel);
    Slider->setObjectName(QStringLiteral("Slider1"));
    Slider->setFocusPolicy(Qt::NoFocus);
    Slider->setPageStep(10);
    PlayButton = new QPushButton(QStringLiteral("Play"), panel);
    PlayButton->setObjectName(QStringLiteral("PlayButton1"));
    PlayButton->setFocusPolicy(Qt::NoFocus);
    PositionLabel = new QLabel(panel);
    PositionLabel->setObjectName(QStringLiteral("PositionLabel1"));
    FollowBox = new QCheckBox(QStringLiteral("Follow"), panel);
    FollowBox->setObjectName(QStringLiteral("FollowBox1"));
    FollowBox->setFocusPolicy(Qt::NoFocus);
    FollowBox->setChecked(true);
    AnalyseButton = new QPushButton(QStringLiteral("Analyse all"), panel);
    AnalyseButton->setObjectName(QStringLiteral("AnalyseButton1"));
    AnalyseButton->setFocusPolicy(Qt::NoFocus);
    SaveButton = new QPushButton(QStringLiteral("Save results"), panel);
    SaveButton->setObjectName(QStringLiteral("SaveButton1"));
    SaveButton->setFocusPolicy(Qt::NoFocus);
    SaveButton->setEnabled(false);
    Trace = new TracePanel(panel);
    Trace->setObjectName(QStringLiteral("Trace1"));
    for (QWidget* w : std::initializer_list<QWidget*>{Slider, PlayButton, PositionLabel, FollowBox, AnalyseButton,
                                                      SaveButton, Trace}) {
        // Moves and presses over the transport are its own, not the panel's.
        w->setAttribute(Qt::WA_NoMousePropagation);
        // Qt leaves a child hidden when it is added to a parent that is already visible, so each
        // one is shown explicitly.
        w->show();
    }

    // Fires only for the user's own moves: updatePosition blocks the slider's signals while it
    // sets the value.
    connect(Slider, &QSlider::valueChanged, this, [this](int value) { showFrame(value); });
    connect(PlayButton, &QPushButton::clicked, this, [this] { togglePlay(); });
    connect(FollowBox, &QCheckBox::toggled, this, [this](bool on) {
        player_->setFollow(on);
        if (!playing()) showFrame(target_);  // the frame gets (or loses) its pupil at once
    });
    connect(AnalyseButton, &QPushButton::clicked, this, [this] { form_.Run([this] { analyseAll(); }); });
    connect(SaveButton, &QPushButton::clicked, this, [this] { form_.Run([this] { saveResults(); }); });
    // The trace's menu: what it shows of the pupil, millimetres only at a
    // scale the user gives.
    Trace->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(Trace, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu menu;
        const auto item = [&](const QString& text, TracePanel::Measure measure) {
            QAction* action = menu.addAction(text);
            action->setCheckable(true);
            action->setChecked(Trace->measure() == measure);
            return action;
        };
        QAction* radius = item(QStringLiteral("Radius in pixels"), TracePanel::Measure::RadiusPx);
        QAction* diameter = item(QStringLiteral("Diameter in pixels"), TracePanel::Measure::DiameterPx);
        QAction* millimetres = item(QStringLiteral("Diameter in millimetres..."), TracePanel::Measure::DiameterMm);
        // Closing the menu without a choice gives null, which matches none of the three actions
        // and leaves the measure alone.
        QAction* chosen = menu.exec(Trace->mapToGlobal(at));
        if (chosen == radius) Trace->setMeasure(TracePanel::Measure::RadiusPx);
        if (chosen == diameter) Trace->setMeasure(TracePanel::Measure::DiameterPx);
        if (chosen == millimetres) {
            bool ok = false;
            // Starts from the scale given last, or 0.05 the first time. At 0.05 a pupil of radius
            // 40 px is 80 px across and shows as 4 mm. Cancelling keeps the present measure and
            // scale.
            const double scale = QInputDialog::getDouble(
                &form_, QStringLiteral("Millimetres per pixel"),
                QStringLiteral("Millimetres per pixel in the pupil's plane (an adult iris is about 11.7 mm across):"),
                Trace->mmPerPx() > 0 ? Trace->mmPerPx() : 0.05, 0.0001, 100, 4, &ok);
            if (ok) Trace->setMeasure(TracePanel::Measure::DiameterMm, scale);
        }
    });
    connect(Trace, &TracePanel::timeChosen, this, [this](double time) {
        // Rounds to the nearest frame: 2.51 s at 30 frames a second is 75.3, so frame 75. Without
        // a frame rate a click goes to frame 0. showFrame clamps times outside the video.
        const std::int64_t index = fps_ > 0 ? std::llround(time * fps_) : 0;
        showFrame(index);
    });

    // The shortcuts belong to the form, which can outlive this mode, so keys_ records them for the
    // destructor; otherwise they would go on claiming their keys in the window.
    const auto key = [this](QKeySequence keys, auto action) {
        auto* shortcut = new QShortcut(keys, &form_);
        connect(shortcut, &QShortcut::activated, this, action);
        keys_.push_back(shortcut);
    };
    key(QKeySequence(Qt::Key_Space), [this] { togglePlay(); });
    key(QKeySequence(Qt::Key_Right), [this] { step(1); });
    key(QKeySequence(Qt::Key_Left), [this] { step(-1); });
    key(QKeySequence(Qt::Key_PageUp), [this] { step(10); });
    key(QKeySequence(Qt::Key_PageDown), [this] { step(-10); });
    key(QKeySequence(Qt::Key_Home), [this] { toFirst(); });
    key(QKeySequence(Qt::Key_End), [this] { toLast(); });

    // The stage buttons work on the frame shown: pressing one stops
    // playback there, and what it makes is cleared with the next frame.
    for (QPushButton* button : {form_.Button2, form_.Button3, form_.Button5, form_.Button4, form_.Button1}) {
        // Qt emits pressed before clicked, so playback has been told to pause before the button's
        // click handlers run and the stages see a frame that stays put.
        connect(button, &QPushButton::pressed, this, [this] {
            if (playing()) pause();
        });
        connect(button, &QPushButton::clicked, this, [this] { stagesDirty_ = true; });
    }
}

// The order counts: the controls must exist before the layout places them, and Image1 must hold
// the picture because the layout measures the frame from it. takeFrame then finds the size
// unchanged and does not lay out a second time.
void VideoMode::enter(const PictureModePlaces& places) {
    places_ = places;
    build();
    // For a sequence the source's hint is taken as the count at once; for a video file it stays a
    // hint, and frames_ remains -1 until the player reports a count.
    if (frames_ < 0 && sequence_) frames_ = hint_;
    Trace->setVideo(std::max<std::int64_t>(frames_ >= 0 ? frames_ : hint_, 1), duration_);
    form_.Image1->setPicture(first_->picture);
    form_.LayOutPanels();
    PlayerFrameHandle first = std::move(first_);
    takeFrame(first);
    // Opened as the program starts (`velmora FILE`), the window may not be
    // placed by the window manager yet, which then puts it back at its
    // first place: once it shows, it is kept on the screen again.
    if (form_.isVisible() && form_.windowHandle() && !form_.windowHandle()->isExposed())
        form_.windowHandle()->installEventFilter(this);
}

bool VideoMode::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Expose && form_.windowHandle() == watched && form_.windowHandle()->isExposed()) {
        // Removed at the first exposure, so this happens once. The zero timer puts the move off
        // until the expose event has been dealt with.
        watched->removeEventFilter(this);
        QTimer::singleShot(0, this, [this] { form_.keepOnScreen(); });
    }
    return QObject::eventFilter(watched, event);
}

// Ending the player first means no frame can arrive while the panels go back. GroupBox2 gets its
// geometry before the fit area is set, because that area is computed from the restored size.
void VideoMode::leave() {
    player_.reset();
    TForm1& f = form_;
    f.Image1->setDisplayScale(1);
    f.GroupBox2->setGeometry(places_.groupBox2);
    f.Image1->setFitArea(f.GroupBox2->size() - QSize(Left(f.Image1), Top(f.Image1)) - QSize(3, 3));
    f.GroupBox1->move(places_.groupBox1);
    f.GroupBox3->move(places_.groupBox3);
    f.Label1->setGeometry(places_.label1);
}

// ---------------------------------------------------------------------------
// Layout

QSize VideoMode::frameSize() const {
    // Read from the picture now in Image1, so the answer changes with setPicture; takeFrame has to
    // ask before it replaces the picture.
    const velmora::Picture& p = form_.Image1->picture();
    return {p.width(), p.height()};
}

// The parts other than the frame add up to 261 pixels of height and 31 of width. A frame displayed
// at 640 by 480 thus needs a panel of 671 by 741; one narrower than 300 still gets 300 for the
// control rows.
QSize VideoMode::originalPanelSize(double scale) const {
    const QSize shown = Displayed(frameSize(), scale);
    const int inner = std::max(shown.width(), kMinInnerWidth);
    const int height = kFrameTop + shown.height() + 6 + (kSliderHeight + 4) + (kButtonHeight + 4) +
                       (kButtonHeight + 8) + kTraceHeight + kMargin;
    return {kInnerLeft + inner + kMargin, height};
}

namespace {

// Works out the window for a trial scale without moving any widget, so fitScale can call it
// repeatedly. The stage panels' left edge is therefore computed from the trial panel width, not
// read from where GroupBox1 stands now.
QSize WindowSizeFor(const TForm1& form, QSize frame, QSize originalPanel, double stageScale) {
    const QPoint p2 = form.GroupBox2->pos();
    LayoutAnchors anchors{form.GroupBox1->pos(), form.Image2->pos(), Left(form.Button3) + Width(form.Button3),
                          form.Image5->pos(), Top(form.Button4) + Height(form.Button4)};
    anchors.groupBox1 = {p2.x() + originalPanel.width() + kColumnGap, form.GroupBox1->y()};
    const QSize slot = Displayed(frame, stageScale);
    const QSize right = LayoutWindowSize(slot, anchors);
    const int groupBox3Right = anchors.groupBox1.x() + anchors.image5.x() + slot.width() + kMargin;
    const int width = std::max({right.width(), p2.x() + originalPanel.width() + kMargin, groupBox3Right + kMargin});
    const int height =
        std::max(right.height(), p2.y() + originalPanel.height() + kLabelGap + kLabelHeight + kWindowBottom);
    return {width, height};
}

}  // namespace

// Only the stage panels vary with the argument here; the video panel is counted at the scale it
// already has.
QSize VideoMode::windowSize(double stageScale) const {
    return WindowSizeFor(form_, frameSize(), originalPanelSize(originalScale_), stageScale);
}

// Finds the largest scale, up to 1, at which the whole window fits, with the video and the stages
// at the same scale. It relies on the window never shrinking as the scale grows.
double VideoMode::fitScale(QSize available) const {
    const auto fits = [&](double s) {
        const QSize w = WindowSizeFor(form_, frameSize(), originalPanelSize(s), s);
        return w.width() <= available.width() && w.height() <= available.height();
    };
    if (fits(1)) return 1;
    double low = 1.0 / 64, high = 1;
    // When even 1/64 is too large it is returned anyway, so callers never get zero and the window
    // may exceed the space.
    if (!fits(low)) return low;
    // Bisection with low always a scale that fits and high one that does not. Forty halvings leave
    // a gap below 1e-12; low is returned because it is the end known to fit.
    for (int i = 0; i < 40; ++i) {
        const double mid = (low + high) / 2;
        (fits(mid) ? low : high) = mid;
    }
    return low;
}

void VideoMode::placePanels(double stageScale, bool fitted) {
    TForm1& f = form_;
    // A fitted layout gives the video panel the stages' scale; otherwise the panel keeps the scale
    // it had, and stageScale plays no part in this method.
    if (fitted) originalScale_ = stageScale;
    f.Image1->setFitArea({});
    f.Image1->setDisplayScale(originalScale_);
    const QSize shown = Displayed(frameSize(), originalScale_);
    const int inner = std::max(shown.width(), kMinInnerWidth);
    int y = kFrameTop + shown.height() + 6;
    Slider->setGeometry(kInnerLeft, y, inner, kSliderHeight);
    y += kSliderHeight + 4;
    PlayButton->setGeometry(kInnerLeft, y, 60, kButtonHeight);
    FollowBox->setGeometry(kInnerLeft + inner - 60, y, 60, kButtonHeight);
    // Fills the space between Play and "Follow", with gaps of 8 and 4 pixels. At the minimum inner
    // width of 300 it is 168 wide, from x = 84 to 252, and "Follow" starts at 256.
    PositionLabel->setGeometry(kInnerLeft + 68, y, inner - 68 - 64, kButtonHeight);
    y += kButtonHeight + 4;
    AnalyseButton->setGeometry(kInnerLeft, y, 90, kButtonHeight);
    SaveButton->setGeometry(kInnerLeft + 96, y, 100, kButtonHeight);
    y += kButtonHeight + 8;
    Trace->setGeometry(kInnerLeft, y, inner, kTraceHeight);
    f.GroupBox2->resize(originalPanelSize(originalScale_));
    // Comes after the resize above, since it reads GroupBox2's new width; GroupBox3 in turn lines
    // up with the moved GroupBox1.
    SetLeft(f.GroupBox1, Left(f.GroupBox2) + Width(f.GroupBox2) + kColumnGap);
    SetLeft(f.GroupBox3, Left(f.GroupBox1));
    f.Label1->setGeometry(Left(f.GroupBox2), Top(f.GroupBox2) + Height(f.GroupBox2) + kLabelGap, Width(f.GroupBox2),
                          kLabelHeight);
}

// Measures the panels as they now stand, so it must follow their placing. The markers are drawn
// again last because their position and size depend on where Image1 is and on its scale.
void VideoMode::finishLayout() {
    TForm1& f = form_;
    const int right = std::max({Left(f.GroupBox1) + Width(f.GroupBox1), Left(f.GroupBox3) + Width(f.GroupBox3),
                                Left(f.GroupBox2) + Width(f.GroupBox2)});
    const int bottom = std::max(Top(f.GroupBox3) + Height(f.GroupBox3), Top(f.Label1) + Height(f.Label1));
    f.SetWidth(right + kMargin);
    f.SetHeight(bottom + kWindowBottom);
    showLive();
}

// ---------------------------------------------------------------------------
// Frames

void VideoMode::takeFrame(PlayerFrameHandle frame) {
    // The single way in for frames, from the player and from enter. An empty handle is ignored and
    // leaves everything as it was.
    if (!frame) return;
    const QSize before = frameSize();
    current_ = frame->index;
    currentTime_ = frame->time;
    // Only during playback does the target follow the frame shown. While paused, a frame that
    // arrives may be an older request, and overwriting target_ would lose key presses made since.
    if (playing()) target_ = current_;
    form_.Image1->setPicture(std::move(frame->picture));
    // Comes after setPicture, because the blank stage picture takes its size from the new frame.
    clearStages();
    livePupil_ = frame->ellipse;
    liveIris_ = frame->iris;
    liveAnalysed_ = frame->analysed;
    liveExact_ = frame->exact;
    // A frame that was not analysed leaves its trace sample as it was. One analysed without a
    // pupil is recorded as such, which is a different state.
    if (frame->analysed) {
        Trace->setSample(current_, currentTime_,
                         livePupil_ ? std::optional<double>(livePupil_->radius) : std::nullopt);
        followSignal(current_, currentTime_, frame->pupil ? &*frame->pupil : nullptr);
    }
    // A frame beyond the known count proves the count too small: index 301 with a count of 301
    // raises it to 302.
    if (frames_ >= 0 && current_ >= frames_) setFrameCount(current_ + 1);
    if (frameSize() != before) form_.LayOutPanels();  // a frame of another size: laid out again
    else showLive();
    updatePosition();
    emit frameShown(current_);
}

// Needs Image1 placed and scaled, as the markers are positioned from both. An analysed frame
// without a pupil still gets its text line; only a frame not analysed hides everything.
void VideoMode::showLive() {
    TForm1& f = form_;
    if (!liveAnalysed_) {
        f.Shape3->hide();
        f.Shape4->hide();
        f.Label1->hide();
        return;
    }
    if (livePupil_) f.Shape3->place(*livePupil_, f.Image1->pos(), f.Image1->shownScale());
    else f.Shape3->hide();
    // The iris is drawn only together with a pupil, the same condition as for the ratio below:
    // radii of 40 and 120 give about 0.33.
    if (livePupil_ && liveIris_) f.Shape4->place(*liveIris_, f.Image1->pos(), f.Image1->shownScale());
    else f.Shape4->hide();
    std::optional<double> toIris;
    if (livePupil_ && liveIris_) toIris = livePupil_->radius / liveIris_->radius;
    f.Label1->setText(PupilResultText("ellipse", livePupil_, toIris));
    f.Label1->show();
}

// What the stage buttons made of the frame before goes, as opening a
// picture clears it.
void VideoMode::clearStages() {
    // The flag is set by clicks on the stage buttons, so ordinary playback does not reset the
    // stages for every frame.
    if (!stagesDirty_) return;
    stagesDirty_ = false;
    TForm1& f = form_;
    f.startFresh();
    const QSize size = frameSize();
    // The blank has the frame's size, so Image2 keeps matching the video; the two shapes are moved
    // off to the left, out of view.
    f.Image2->setPicture(velmora::Picture(size.width(), size.height()));
    SetLeft(f.Shape1, -100);
    SetLeft(f.Shape2, -100);
}

void VideoMode::setFrameCount(std::int64_t frames) {
    frames_ = frames;
    if (frames > 1 && fps_ > 0) duration_ = double(frames - 1) / fps_;
    // The trace reaches at least to the frame shown, in case frame times run past the computed
    // length: with 10 s from the count and a frame at 10.4 s it spans 10.4 s.
    Trace->setVideo(std::max<std::int64_t>(frames, 1), std::max(duration_, currentTime_));
    updatePosition();
}

// While the count is unknown the range ends at the hint or the frame shown, whichever is later.
// With no hint (-1) the frame shown wins, so the result does not go below 0, as the clamp in
// showFrame requires.
std::int64_t VideoMode::lastIndex() const {
    if (frames_ > 0) return frames_ - 1;
    return std::max<std::int64_t>(current_, hint_ - 1);
}

void VideoMode::updatePosition() {
    {
        // Without the blocker, setMaximum or setValue could emit valueChanged, which calls
        // showFrame and asks the player for a frame again. The maximum goes first because QSlider
        // limits the value to its range. The slider stands at the frame shown, not at the one
        // asked for.
        const QSignalBlocker blocker(Slider);
        Slider->setMaximum(static_cast<int>(std::min<std::int64_t>(lastIndex(), INT32_MAX)));
        Slider->setValue(static_cast<int>(std::min<std::int64_t>(current_, INT32_MAX)));
    }
    PositionLabel->setText(PositionText(current_, frames_, currentTime_));
    Trace->setCursorAt(current_, currentTime_);
    PlayButton->setText(playing() ? QStringLiteral("Pause") : QStringLiteral("Play"));
}

void VideoMode::readFailed(std::int64_t index, const QString& message) {
    // A video file ends at its last good frame; a sequence goes on past a
    // bad picture.
    if (!sequence_ && index > current_ && (frames_ < 0 || index < frames_)) setFrameCount(index);
    updatePosition();
    // Only the first failure is shown to the user; a sequence with many bad pictures would
    // otherwise raise a message for each.
    if (errorShown_) return;
    errorShown_ = true;
    form_.showError(message);
}

// ---------------------------------------------------------------------------
// Transport

bool VideoMode::playing() const { return player_ && player_->playing(); }

// The target is kept at once, while current_ changes only when the frame arrives through
// takeFrame. Steps build on the target in the meantime.
void VideoMode::showFrame(std::int64_t index) {
    target_ = std::clamp<std::int64_t>(index, 0, lastIndex());
    player_->showFrame(target_);
    updatePosition();
}

void VideoMode::play() {
    // Starts after the target, which is already on screen or on its way. From the last frame it
    // wraps: target 300 of 301 gives 301, past the end, so playback begins at 0.
    std::int64_t from = target_ + 1;
    if (from > lastIndex()) from = 0;
    player_->play(from);
    updatePosition();
}

void VideoMode::pause() {
    player_->pause();
    target_ = current_;  // frames read ahead are not shown
    // A frame reached after frames dropped to keep time is analysed again,
    // tracked from the frame before it.
    if (liveAnalysed_ && !liveExact_) player_->showFrame(current_);
    updatePosition();
}

void VideoMode::togglePlay() {
    if (playing()) pause();
    else play();
}

// From the frame asked for last, so that keys pressed faster than frames
// come (a key held down) still count every press; while playing, from the
// frame shown.
void VideoMode::step(std::int64_t frames) { showFrame((playing() ? current_ : target_) + frames); }

void VideoMode::toFirst() { showFrame(0); }

void VideoMode::toLast() { showFrame(lastIndex()); }

// ---------------------------------------------------------------------------
// Analyse all, save results

void VideoMode::analyseAll() {
    // A run still going is left alone. A finished one is replaced along with its records, which is
    // why saving is disabled until the new run ends.
    if (analysis_ && !analysis_->finished()) return;
    if (playing()) pause();
    SaveButton->setEnabled(false);
    analysis_ = std::make_unique<WholeVideoAnalysis>(QFile::encodeName(path_).toStdString());
    analysis_->start();
    // With the count unknown the maximum is 0, which Qt shows as a busy bar until followAnalysis
    // learns a total.
    progress_ = new QProgressDialog(QStringLiteral("Analysing every frame ..."), QStringLiteral("Cancel"), 0,
                                    static_cast<int>(std::max<std::int64_t>(frames_, 0)), &form_);
    progress_->setObjectName(QStringLiteral("AnalyseProgress1"));
    progress_->setWindowTitle(QStringLiteral("Analyse all"));
    progress_->setWindowModality(Qt::WindowModal);
    progress_->setMinimumDuration(0);
    // Otherwise the dialog would reset and hide itself once the value reached the maximum, which
    // can happen before the run has finished. Closing it is left to analysisDone.
    progress_->setAutoClose(false);
    progress_->setAutoReset(false);
    connect(progress_, &QProgressDialog::canceled, this, [this] {
        // Only sets a flag that the run checks at its next record; the clean-up happens when the
        // timer sees the run finished.
        if (analysis_) analysis_->cancel();
    });
    // Owned by the dialog, so polling stops when the dialog is deleted. The run's thread never
    // touches a widget: this timer reads its counters from the window's thread.
    auto* poll = new QTimer(progress_);
    connect(poll, &QTimer::timeout, this, [this] { followAnalysis(); });
    poll->start(50);
    progress_->show();
}

void VideoMode::followAnalysis() {
    if (!analysis_ || !progress_) return;
    const std::int64_t total = analysis_->total() >= 0 ? analysis_->total() : frames_;
    if (total > 0) progress_->setMaximum(static_cast<int>(std::min<std::int64_t>(total, INT32_MAX)));
    // The total may be only a header's estimate, so the number done is held to the maximum.
    progress_->setValue(static_cast<int>(std::min<std::int64_t>(analysis_->done(), progress_->maximum())));
    // Must be the last step, since it clears progress_. The records are read only from here on,
    // because the run's thread still writes them until it reports finished.
    if (analysis_->finished()) analysisDone();
}

void VideoMode::analysisDone() {
    // This call comes from the timeout of a timer the dialog owns, so deleting the dialog directly
    // would destroy the timer in the middle of its own signal. The null pointer makes a further
    // followAnalysis return at once.
    progress_->deleteLater();
    progress_ = nullptr;
    // A cancel pressed just as the run completes also counts: the results are dropped and saving
    // stays disabled.
    if (analysis_->cancelled()) {
        analysis_.reset();
        emit analysisEnded(false);
        return;
    }
    // The trace holds every frame now, with the records' clean signal and
    // the run's blinks (the batch tool's, as saved).
    std::int64_t frames = 0;
    for (const velmora::evaluation::Record& r : analysis_->records()) {
        // A record without a frame number is the error that ends a damaged video and has no place
        // on the trace.
        if (!r.frame) continue;
        const velmora::MethodOutcome* outcome = r.outcome(velmora::kEllipseMethod);
        const bool found = outcome && !outcome->pupils.empty();
        Trace->setSample(*r.frame, r.time, found ? std::optional<double>(outcome->pupils.front().radius) : std::nullopt);
        if (r.signal) Trace->setClean(*r.frame, r.signal->radiusClean);
        frames = std::max(frames, *r.frame + 1);
    }
    std::vector<TracePanel::Blink> blinks;
    for (const velmora::pupillometry::BlinkEvent& e : analysis_->events()) blinks.push_back({e.start, e.end});
    Trace->setBlinks(std::move(blinks));
    signal_.reset();  // what plays next streams afresh
    if (frames_ < 0 && frames > 0) setFrameCount(frames);
    SaveButton->setEnabled(true);
    // Sent before the save dialog opens, because that dialog holds up this method until it is
    // closed.
    emit analysisEnded(true);
    form_.Run([this] { saveResults(); });  // offered at once
}

// The order is part of the contract: saveResults uses the position in this list as the format
// number, for both the suffix and the writer.
const QStringList& VideoMode::SaveFilters() {
    static const QStringList filters = {QStringLiteral("JSON Lines (*.jsonl)"), QStringLiteral("CSV (*.csv)"),
                                        QStringLiteral("Trace as PNG (*.png)")};
    return filters;
}

void VideoMode::saveResults() {
    if (!analysis_ || !analysis_->finished() || analysis_->cancelled()) return;
    QFileDialog dialog(&form_, QStringLiteral("Save results"));
    dialog.setObjectName(QStringLiteral("SaveDialog1"));
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setNameFilters(SaveFilters());
    const QFileInfo video(path_);
    dialog.setDirectory(video.absolutePath());
    dialog.selectFile(video.completeBaseName() + QStringLiteral(".jsonl"));
    // A runner, when set, takes the place of the modal exec and must return the same kind of
    // result.
    const int result = saveRunner_ ? saveRunner_(dialog) : dialog.exec();
    if (result != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
    QString name = dialog.selectedFiles().front();
    const QString filter = dialog.selectedNameFilter();
    // A filter not in the list gives -1, which becomes 0, JSON Lines. The format follows the
    // chosen filter, and a suffix is added only to a name that has none.
    const int kind = std::max<int>(0, static_cast<int>(SaveFilters().indexOf(filter)));
    static const char* const suffixes[] = {"jsonl", "csv", "png"};
    if (QFileInfo(name).suffix().isEmpty()) name += QLatin1Char('.') + QLatin1String(suffixes[kind]);

    // QSaveFile writes to a temporary file and replaces the target only in commit, so a failed or
    // short write leaves an existing file as it was.
    QSaveFile file(name);
    bool ok = file.open(QIODevice::WriteOnly);
    if (ok && kind == 2) {
        ok = analysis_->tracePlot().save(&file, "PNG");
    } else if (ok) {
        const std::string text = kind == 1 ? analysis_->csv() : analysis_->jsonLines();
        ok = file.write(text.data(), static_cast<qint64>(text.size())) == static_cast<qint64>(text.size());
    }
    if (!ok || !file.commit()) throw velmora::Error("Cannot write " + QFile::encodeName(name).toStdString());
}

// ---------------------------------------------------------------------------
// The clean signal


// Frames analysed in order (playback, steps forward) stream into the pupil
// signal; a jump back starts a new stream. Each frame's clean radius comes
// once the signal's lookahead has passed it.
void VideoMode::followSignal(std::int64_t index, double time, const velmora::PupilFinding* pupil) {
    // An index equal to the last one also starts a new stream, as when a paused frame is analysed
    // again. Skipping forward does not: frames 10, 11, 15 stay in one stream, while 10, 11, 11
    // begins a second.
    if (!signal_ || (!signalFrames_.empty() && index <= signalFrames_.back())) {
        signal_ = std::make_unique<velmora::pupillometry::PupilSignal>();
        signalFrames_.clear();
        signalTaken_ = 0;
    }
    signal_->push(velmora::inputs::SignalInput(time, pupil));
    // Keeps the video's frame number for each push, because the signal numbers its results by
    // position in the stream.
    signalFrames_.push_back(index);
    takeSignal();
}

void VideoMode::takeSignal() {
    // Results can come several pushes late. In a stream of frames 10, 11 and 15, a result with
    // index 2 belongs to frame 15, and its clean radius goes there.
    for (const velmora::pupillometry::FrameResult& r : signal_->takeFrames()) {
        if (r.index >= 0 && r.index < static_cast<std::int64_t>(signalFrames_.size()))
            Trace->setClean(signalFrames_[static_cast<std::size_t>(r.index)], r.radiusClean);
    }
    const std::vector<velmora::pupillometry::BlinkEvent> events = signal_->takeEvents();
    if (events.empty()) return;
    std::vector<TracePanel::Blink> blinks = Trace->blinks();
    for (const velmora::pupillometry::BlinkEvent& e : events) {
        // Playing a stretch again finds the same blinks again, so one that overlaps a blink
        // already drawn is skipped and the drawn one keeps its times. Touching ends do not
        // overlap: 2.0 to 2.3 s and 2.3 to 2.5 s are both kept.
        const bool known = std::any_of(blinks.begin(), blinks.end(), [&](const TracePanel::Blink& b) {
            return b.start < e.end && e.start < b.end;
        });
        if (!known) blinks.push_back({e.start, e.end});
    }
    Trace->setBlinks(std::move(blinks));
}
