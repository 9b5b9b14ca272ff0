#pragma once
// A video or a picture sequence in the window. The original's panel grows to
// the frame at the display scale and gets the transport under it (the frame
// slider, play and pause, the frame number and time, the "Follow" toggle,
// "Analyse all" and "Save results") and the trace panel under that; the
// stage panels stand beside it. Space plays and pauses, Left and Right step a
// frame, Page Up and Page Down ten, Home and End go to the first and the last
// frame.
//
// Every frame shown is the original as an opened picture is: the stage
// buttons work on it, and what they made of the frame before is cleared as
// opening a picture clears it. While "Follow" is on the live pupil method
// draws its ellipse over every frame shown and its line under the original.
//
// Made when a video opens, gone when a picture opens, which puts every panel
// back where it stood: picture mode never sees any of it.

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ellipse/ellipse.h"
#include "platform/picture.h"
#include "pupillometry/pupillometry.h"
#include "shell/video_player.h"

class QCheckBox;
class QFileDialog;
class QProgressDialog;
class WholeVideoAnalysis;
class QLabel;
class QPushButton;
class QShortcut;
class QSlider;
class TForm1;
class TracePanel;

// "frame 1204 / 3884 · 40.13 s": the frame's 0-based index (as records
// number frames), the number of frames ("?" while unknown) and its time from
// the first frame.
QString PositionText(std::int64_t index, std::int64_t frames, double seconds);

// True when `path` opens as a video: a file whose content is a video
// container, a numbered pattern, or a folder that holds a picture (a folder
// without one is refused as the loader refuses folders).
bool OpensAsVideo(const QString& path);

// The panels' places that video mode changes, as picture mode left them.
struct PictureModePlaces {
    QRect groupBox2;
    QPoint groupBox1;
    QPoint groupBox3;
    QRect label1;
};

class VideoMode : public QObject {
    Q_OBJECT
public:
    // Opens `path` (a file whose content is a video, a folder of pictures or
    // a numbered pattern), reads its first frame and runs the live pupil
    // method on it. Throws Error with the reader's message; nothing in the
    // window changes until enter().
    static std::unique_ptr<VideoMode> Open(TForm1& form, const QString& path);
    // Stops playback and waits for the reading thread; the transport and
    // the trace go.
    ~VideoMode() override;

    // Puts the transport and the trace into the original's panel and shows
    // the first frame. `places`: picture mode's places (those the mode this
    // one replaces kept, or the window's as they stand).
    void enter(const PictureModePlaces& places);
    // Puts the panels back where picture mode had them.
    void leave();
    const PictureModePlaces& places() const { return places_; }

    // The layout (TForm1::LayOutPanels asks). The frame's size in pixels.
    QSize frameSize() const;
    // The largest scale up to 1 at which the window fits `available`.
    double fitScale(QSize available) const;
    // The window's outer size with the stage slots at `stageScale`.
    QSize windowSize(double stageScale) const;
    // Before the panel layout: the original's panel at its scale with the
    // transport and the trace, the stage panels beside it. `fitted`: the
    // stage scale is the one that fits (no zoom): the original takes it.
    void placePanels(double stageScale, bool fitted);
    // After it: the window holds the original's column too.
    void finishLayout();

    // Transport.
    void showFrame(std::int64_t index);  // reads and shows frame `index`; playback stops
    void play();                         // from the frame after the one asked for (from the first at the end)
    void pause();
    void togglePlay();
    void step(std::int64_t frames);      // from the frame asked for last, within the video
    void toFirst();
    void toLast();
    bool playing() const;
    std::int64_t currentIndex() const { return current_; }
    double currentTime() const { return currentTime_; }
    // -1 until known.
    std::int64_t frameCount() const { return frames_; }
    const QString& path() const { return path_; }
    VideoPlayer* player() const { return player_.get(); }
    // The live pupil of the frame shown (when "Follow" was on for it).
    const std::optional<velmora::PupilEllipse>& livePupil() const { return livePupil_; }
    bool liveAnalysed() const { return liveAnalysed_; }
    // The live pupil is the one a run through the whole video gives the
    // frame (false only while playing after frames were dropped).
    bool liveExact() const { return liveExact_; }

    // The controls, named as the window's own.
    QSlider* Slider = nullptr;
    QPushButton* PlayButton = nullptr;
    QLabel* PositionLabel = nullptr;
    QCheckBox* FollowBox = nullptr;
    QPushButton* AnalyseButton = nullptr;
    QPushButton* SaveButton = nullptr;
    TracePanel* Trace = nullptr;

    // "Analyse all": the whole video through the batch tool's run with a
    // progress dialog and Cancel; once done, the trace holds every frame and
    // the results are offered for saving.
    void analyseAll();
    // The run of "Analyse all" while it goes and once it is done; null before.
    WholeVideoAnalysis* analysis() const { return analysis_.get(); }
    // "Save results": the records as JSON Lines or CSV (as velmora-batch
    // --method ellipse prints them) or the trace as PNG (as its --plot
    // draws it), by the file type chosen in the dialog.
    void saveResults();
    // What runs the save dialog once it is set up: QDialog::Accepted or
    // Rejected. By default its modal loop; tests put a scripted user here.
    using SaveRunner = std::function<int(QFileDialog&)>;
    void setSaveRunner(SaveRunner runner) { saveRunner_ = std::move(runner); }
    static const QStringList& SaveFilters();

signals:
    // A frame has been shown (tests and the benchmark wait for this).
    void frameShown(qint64 index);
    // "Analyse all" has ended: done, or cancelled.
    void analysisEnded(bool completed);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    VideoMode(TForm1& form, QString path);
    void build();
    void takeFrame(PlayerFrameHandle frame);
    void showLive();
    void clearStages();
    void setFrameCount(std::int64_t frames);
    void updatePosition();
    void readFailed(std::int64_t index, const QString& message);
    QSize originalPanelSize(double scale) const;
    std::int64_t lastIndex() const;
    void followAnalysis();
    void analysisDone();
    // The clean signal and the blinks of the frames shown in order so far.
    void followSignal(std::int64_t index, double time, const velmora::PupilFinding* pupil);
    void takeSignal();

    TForm1& form_;
    QString path_;
    bool sequence_ = false;
    std::unique_ptr<VideoPlayer> player_;
    PlayerFrameHandle first_;  // until enter() shows it
    PictureModePlaces places_;
    double originalScale_ = 1;  // the scale the original is shown at
    double duration_ = 0;       // seconds, foreseen from the frame count and rate
    double fps_ = 0;
    std::int64_t current_ = 0;   // the frame shown
    std::int64_t target_ = 0;    // the frame asked for last (the one shown while playing)
    double currentTime_ = 0;
    std::int64_t frames_ = -1;
    std::int64_t hint_ = -1;    // the headers' frame count, until the frames are counted
    bool stagesDirty_ = false;  // a stage button ran on the frame shown
    bool errorShown_ = false;   // the error box comes once for a file
    std::optional<velmora::PupilEllipse> livePupil_;
    std::optional<velmora::PupilEllipse> liveIris_;  // the live pupil's iris, when found
    bool liveAnalysed_ = false;
    bool liveExact_ = true;
    std::vector<QShortcut*> keys_;
    std::unique_ptr<WholeVideoAnalysis> analysis_;
    // The pupil signal of the frames analysed in order since the last jump
    // back: the frame index of each frame pushed, in push order.
    std::unique_ptr<velmora::pupillometry::PupilSignal> signal_;
    std::vector<std::int64_t> signalFrames_;
    std::int64_t signalTaken_ = 0;
    QProgressDialog* progress_ = nullptr;
    SaveRunner saveRunner_;
};
