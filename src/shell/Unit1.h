#pragma once
// The main window: three panels with the picture slots, the buttons and the
// two circle markers, plus a hidden text box for the radius log.

#include <QSize>
#include <QWidget>
#include <cstdint>
#include <functional>

#include "shell/circle_marker.h"
#include "shell/error_box.h"
#include "shell/image_slot.h"
#include "shell/panel.h"
#include "shell/picture_dialog.h"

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

    // Sizes every slot to the original picture, arranges GroupBox1's slots in
    // a 2 x 2 grid, fits GroupBox1 and GroupBox3 around their contents, puts
    // GroupBox3 under GroupBox1 and sizes the window to hold both.
    void LayOutPanels();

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

protected:
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void createControls();
    void wireHandlers();
    void loadSample();
    void showError(const QString& message);
    QSize frameExtra() const;
    void applyOuterSize();
    void followFrame();

    QSize outerSize_{419, 290};
    QSize appliedFrame_{0, 0};
    ErrorBox errorBox_;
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
