#pragma once
// The main window: three panels with the picture slots, the buttons and the
// two circle markers, plus a hidden text box for the radius log.

#include <QRect>
#include <QSize>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "pipeline/methods.h"
#include "platform/marker.h"
#include "shell/circle_marker.h"
#include "shell/ellipse_marker.h"
#include "shell/display_scale.h"
#include "shell/error_box.h"
#include "shell/image_slot.h"
#include "shell/panel.h"
#include "shell/picture_dialog.h"

class QAction;
class VideoMode;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QPushButton;

// The mouse buttons and modifier keys held during a mouse event.
struct ShiftState {
    Qt::MouseButtons buttons;
    Qt::KeyboardModifiers modifiers;
    bool leftButton() const { return buttons.testFlag(Qt::LeftButton); }
};

class TForm1 : public QWidget {
    Q_OBJECT
public:
    // Builds the controls, puts the built-in sample into Image1 and runs
    // FormCreate. The window becomes Form1 before anything else happens.
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    // Controls, in the order of the window's definition.
    QPlainTextEdit* Memo1 = nullptr;
    PictureOpenDialog* OpenPictureDialog1 = nullptr;  // lives as long as the window
    Panel* GroupBox1 = nullptr;
    Panel* GroupBox2 = nullptr;
    ImageSlot* Image1 = nullptr;
    CircleMarker* Shape1 = nullptr;
    QPushButton* Button2 = nullptr;
    QPushButton* Button3 = nullptr;
    ImageSlot* Image2 = nullptr;
    ImageSlot* Image3 = nullptr;
    ImageSlot* Image4 = nullptr;
    ImageSlot* Image6 = nullptr;
    Panel* GroupBox3 = nullptr;
    QPushButton* Button5 = nullptr;
    QPushButton* Button4 = nullptr;
    ImageSlot* Image5 = nullptr;
    QPushButton* Button1 = nullptr;
    CircleMarker* Shape2 = nullptr;
    // The other methods of the table, from the original's context menu
    // ("Find pupil (<name>)", one item a method): the pupil's yellow ellipse
    // over the original, the iris round it in magenta when the method found
    // it, and the result under it.
    QMenu* PopupMenu1 = nullptr;        // the original's context menu
    QAction* FindEllipse1 = nullptr;    // "Find pupil (ellipse)"
    EllipseMarker* Shape3 = nullptr;
    EllipseMarker* Shape4 = nullptr;    // the iris
    QLabel* Label1 = nullptr;

    // Handlers. Each runs through Run(), so an error raised inside one ends
    // it and shows the error box.
    void FormCreate(QObject* Sender);
    void Button2Click(QObject* Sender);  // "Split H Chanel"
    void Button3Click(QObject* Sender);  // "IPF"
    void Button4Click(QObject* Sender);  // "refinig"
    void Image1Click(QObject* Sender);   // opens a picture
    void Button5Click(QObject* Sender);  // "changed miedian filter"
    void GroupBox2MouseMove(QObject* Sender, ShiftState Shift, int X, int Y);  // all three panels
    void Button1Click(QObject* Sender);  // "+"
    // "Find pupil (<name>)": that method of the table on the original; its
    // pupil's ellipse in Shape3, its iris in Shape4, its centre, radius,
    // confidence and pupil-to-iris ratio (or "no pupil") in Label1, after
    // the method's name ("Ellipse: ..."). The
    // two-stage results stay as they are.
    void FindPupilClick(QObject* Sender, std::size_t method);

    // Sizes every slot to the original picture as shown at the display scale,
    // arranges GroupBox1's slots in a 2 x 2 grid, fits GroupBox1 and
    // GroupBox3 around their contents, puts GroupBox3 under GroupBox1 and
    // sizes the window to hold both. The display scale is the zoom the user
    // chose, else the largest scale up to 1 at which the window fits the
    // screen.
    void LayOutPanels();

    // Opens a picture file as the original: the dialog's choice, a file
    // dropped on the window and the one named on the command line all come
    // here. The file replaces the original, everything derived from the one
    // before is cleared as at start, both markers are hidden, the zoom goes
    // back to fit and the panels are laid out again. A file that cannot be
    // read whole, or whose picture would not fit into memory six times,
    // throws and changes nothing.
    void openPicture(const QString& path);
    // A video file, a folder of pictures or a numbered pattern opens frame by
    // frame instead (video_mode.h); a picture opened afterwards returns the
    // window to what it was. Null while a picture is open.
    VideoMode* video() const { return video_.get(); }

    // The scale the five stage slots show their pictures at.
    double displayScale() const;
    // Ctrl++, Ctrl+- and Ctrl+0: a zoom step in or out, or back to the scale
    // that fits the screen. The pictures and results stay as they are.
    void zoomIn();
    void zoomOut();
    void zoomToFit();

    // The window's outer size, frame and title bar included. Where the window
    // system adds no frame (or has not told it yet) it is the client size; the
    // outer size is applied again once the real frame is known.
    int Width() const;
    int Height() const;
    void SetWidth(int width);
    void SetHeight(int height);

    // The one place where handlers run: an error escaping `handler` is shown
    // in the error box and the window goes on.
    void Run(const std::function<void()>& handler);
    // Replaces the error box (tests put a recorder here).
    void setErrorBox(ErrorBox box) { errorBox_ = std::move(box); }
    // Where the window may be: by default the available area of its screen
    // (tests put a screen of their own here).
    using AreaSource = std::function<QRect()>;
    void setAvailableArea(AreaSource area) { availableArea_ = std::move(area); }
    QRect availableArea() const;
    // How much memory a picture may take: by default the machine's available
    // physical memory (tests put a figure of their own here).
    using MemorySource = std::function<std::optional<std::uint64_t>()>;
    void setAvailableMemory(MemorySource memory) { availableMemory_ = std::move(memory); }

protected:
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // A local file dropped on the window opens as the original.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    friend class VideoMode;
    void startOver();
    void openVideo(const QString& path);
    void leaveVideo();
    // The original's size in picture pixels (its control's size while a
    // picture is open; a video's frame is shown at the display scale).
    QSize originalSize() const;
    void createControls();
    void wireHandlers();
    void loadSample();
    void showError(const QString& message);
    void checkMemoryFor(const velmora::Picture& picture) const;
    void startFresh();
    void zoomTo(std::optional<double> zoom);
    LayoutAnchors layoutAnchors() const;
    void placeMarker(CircleMarker* marker, velmora::MarkerBox box, int minSide);
    QSize frameExtra() const;
    void applyOuterSize();
    void followFrame();
    void keepOnScreen();

    QSize outerSize_{419, 290};
    QSize appliedFrame_{0, 0};
    ErrorBox errorBox_;
    AreaSource availableArea_;
    MemorySource availableMemory_;
    std::optional<double> zoom_;  // the user's zoom; none: fit the screen
    velmora::MethodWorkspace methodWorkspace_;
    std::unique_ptr<VideoMode> video_;
};

// Module-level state of the unit; all zero when the program starts.
extern TForm1* Form1;
extern std::int32_t CentreX;  // pupil centre estimate, column
extern std::int32_t CentreY;  // pupil centre estimate, row
// Drag state, shared by the three panels: one drag at a time.
extern bool Dragging;
extern std::int32_t DragStartX;  // grab point in the dragged panel's coordinates
extern std::int32_t DragStartY;

// Moves `Control` with the pointer while the left button is held: the first
// move of a drag records the grab point (X, Y), in the control's own
// coordinates, and later moves shift the control by the pointer's offset from
// it. A move without the left button ends the drag.
void DragControl(QWidget* Control, ShiftState Shift, int X, int Y);
