// Dragging panels with the left mouse button: the routine on its own, then the
// window driven by mouse events as a user makes them.

#include <QTest>
#include <QWindow>
#include <ostream>
#include <string>

#include "window_fixture.h"

namespace {

constexpr Qt::MouseButtons kLeft = Qt::LeftButton;

class DragControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        Dragging = false;
        DragStartX = 0;
        DragStartY = 0;
        panel.move(100, 50);
        other.move(300, 200);
    }
    QWidget panel, other;
};

struct Move {
    Qt::MouseButtons buttons;
    Qt::KeyboardModifiers modifiers;
    int x, y;              // pointer in the panel's coordinates
    int left, top;         // where the panel is afterwards
    bool dragging;         // afterwards
};

// One drag, written as the moves the panel receives. The pointer's coordinates
// are relative to the panel as it stands when the move arrives.
const Move kDrag[] = {
    {Qt::NoButton, {}, 10, 20, 100, 50, false},           // hovering: nothing
    {kLeft, {}, 10, 20, 100, 50, true},                   // first move: grab point (10, 20), no move
    {kLeft, {}, 15, 22, 105, 52, true},                   // carried by (5, 2)
    {kLeft, {}, 10, 20, 105, 52, true},                   // pointer on the grab point: stays
    {kLeft, Qt::ShiftModifier, 7, 30, 102, 62, true},     // Shift changes nothing
    {kLeft, Qt::ControlModifier, 10, 20, 102, 62, true},  // nor does Ctrl
    {kLeft | Qt::RightButton, {}, 12, 20, 104, 62, true}, // left still held
    {kLeft, {}, -40, -30, 54, 12, true},                  // pointer outside the panel
    {kLeft, {}, 10, -500, 54, -508, true},                // no bounds
    {Qt::NoButton, {}, 10, 20, 54, -508, false},          // released: the drag ends
    {Qt::NoButton, {}, 50, 50, 54, -508, false},
    {kLeft, {}, 3, 4, 54, -508, true},                    // a new drag: a new grab point
    {kLeft, {}, 4, 6, 55, -506, true},
};

TEST_F(DragControlTest, MovesThePanelSoTheGrabPointStaysUnderThePointer) {
    int step = 0;
    for (const Move& m : kDrag) {
        DragControl(&panel, ShiftState{m.buttons, m.modifiers}, m.x, m.y);
        EXPECT_EQ(panel.pos(), QPoint(m.left, m.top)) << "move " << step;
        EXPECT_EQ(Dragging, m.dragging) << "move " << step;
        ++step;
    }
}

TEST_F(DragControlTest, RightOrMiddleButtonAloneEndsADrag) {
    for (Qt::MouseButtons buttons : {Qt::MouseButtons(Qt::RightButton), Qt::MouseButtons(Qt::MiddleButton),
                                     Qt::RightButton | Qt::MiddleButton}) {
        DragControl(&panel, {kLeft, {}}, 10, 10);
        ASSERT_TRUE(Dragging);
        DragControl(&panel, {buttons, {}}, 30, 40);
        EXPECT_FALSE(Dragging);
        EXPECT_EQ(panel.pos(), QPoint(100, 50));
    }
}

TEST_F(DragControlTest, AStaleDragMovesTheNextPanelByItsGrabPoint) {
    DragControl(&panel, {kLeft, {}}, 5, 6);  // a drag begun on one panel
    // The next move with the left button held reaches another panel.
    DragControl(&other, {kLeft, {}}, 20, 30);
    EXPECT_EQ(other.pos(), QPoint(300 + 15, 200 + 24));
    EXPECT_EQ(DragStartX, 5);
    EXPECT_EQ(DragStartY, 6);
}

TEST_F(DragControlTest, LeftIsSetBeforeTopEachAsAMoveOfItsOwn) {
    std::vector<QPoint> moves;
    struct Recorder : QObject {
        std::vector<QPoint>* out;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Move) out->push_back(static_cast<QMoveEvent*>(e)->pos());
            return false;
        }
    } recorder;
    recorder.out = &moves;
    panel.setAttribute(Qt::WA_DontShowOnScreen);
    panel.show();
    panel.installEventFilter(&recorder);
    moves.clear();
    DragControl(&panel, {kLeft, {}}, 0, 0);
    DragControl(&panel, {kLeft, {}}, 3, 4);
    EXPECT_EQ(moves, (std::vector<QPoint>{{103, 50}, {103, 54}}));
}

// The window on screen, driven through its window-system window, so that the
// mouse goes to the control under the pointer or to the one that holds it.
// The window system reports a move only when the pointer has moved, and a
// press or release where the pointer is.
class DragWindowTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
    void TearDown() override {
        release();
        WindowTest::TearDown();
    }
    QPoint at(QWidget* w, QPoint local) const { return w->mapTo(form.get(), local); }
    void press(QWidget* w, QPoint local, Qt::MouseButton button = Qt::LeftButton,
               Qt::KeyboardModifiers modifiers = {}) {
        moveTo(at(w, local), modifiers);
        QTest::mousePress(form->windowHandle(), button, modifiers, pointer_);
        held_ = button;
    }
    void moveTo(QPoint windowPos, Qt::KeyboardModifiers modifiers = {}) {
        QTest::mouseEvent(QTest::MouseMove, form->windowHandle(), Qt::NoButton, modifiers, windowPos);
        pointer_ = windowPos;
    }
    void release() {
        if (held_ == Qt::NoButton) return;
        QTest::mouseRelease(form->windowHandle(), held_, {}, pointer_);
        held_ = Qt::NoButton;
    }
    Qt::MouseButton held_ = Qt::NoButton;
    QPoint pointer_{-1, -1};
};

TEST_F(DragWindowTest, APanelFollowsThePointerFromItsFrame) {
    QWidget* box = form->GroupBox1;
    press(box, QPoint(6, 118));  // left of Image4: the panel's own surface
    const QPoint grab(6, 120);
    const QPoint start = at(box, grab);
    moveTo(start);
    EXPECT_EQ(box->pos(), QPoint(200, 8));  // the first move does not move it
    EXPECT_TRUE(Dragging);
    for (const QPoint pointer : {start + QPoint(-30, 12), start + QPoint(-120, 40), start + QPoint(-190, -20)}) {
        moveTo(pointer);
        EXPECT_EQ(box->mapTo(form.get(), grab), pointer);  // the grabbed point stays under the pointer
    }
    EXPECT_EQ(box->pos(), QPoint(200 - 190, 8 - 20));
    release();
    EXPECT_TRUE(Dragging);  // releasing the button alone does not end it
    moveTo(pointer_ + QPoint(1, 0));  // the next move without the button does
    EXPECT_FALSE(Dragging);
    EXPECT_EQ(box->pos(), QPoint(10, -12));
}

struct ModifierCase {
    const char* label;
    Qt::KeyboardModifiers keys;
};
void PrintTo(const ModifierCase& c, std::ostream* out) { *out << c.label; }

class ModifierDragTest : public DragWindowTest, public ::testing::WithParamInterface<ModifierCase> {};

TEST_P(ModifierDragTest, ModifierKeysChangeNothing) {
    QWidget* box = form->GroupBox3;
    const Qt::KeyboardModifiers keys = GetParam().keys;
    press(box, QPoint(140, 100), Qt::LeftButton, keys);
    moveTo(at(box, QPoint(141, 100)), keys);
    moveTo(at(box, QPoint(141 + 25, 100 - 30)), keys);
    EXPECT_EQ(box->pos(), QPoint(8 + 25, 247 - 30));
}

INSTANTIATE_TEST_SUITE_P(Keys, ModifierDragTest,
                         ::testing::Values(ModifierCase{"Shift", Qt::ShiftModifier},
                                           ModifierCase{"Control", Qt::ControlModifier},
                                           ModifierCase{"Alt", Qt::AltModifier}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(DragWindowTest, RightButtonDoesNotDragAndEndsADrag) {
    Dragging = true;  // left over from an earlier drag
    QWidget* box = form->GroupBox2;
    press(box, QPoint(4, 60), Qt::RightButton);
    moveTo(at(box, QPoint(40, 100)));
    EXPECT_FALSE(Dragging);
    EXPECT_EQ(box->pos(), QPoint(8, 8));
}

TEST_F(DragWindowTest, PressingOnAPictureOrAButtonNeverMovesThePanel) {
    struct Target {
        QWidget* child;
        QWidget* panel;
    };
    for (const Target& t : {Target{form->Image4, form->GroupBox1}, Target{form->Button2, form->GroupBox1},
                            Target{form->Image1, form->GroupBox2}, Target{form->Image5, form->GroupBox3}}) {
        const QPoint before = t.panel->pos();
        press(t.child, QPoint(5, 5));
        moveTo(at(t.child, QPoint(6, 5)));
        moveTo(at(t.child, QPoint(30, 20)));
        release();
        EXPECT_EQ(t.panel->pos(), before) << t.child->objectName().toStdString();
        EXPECT_FALSE(Dragging) << t.child->objectName().toStdString();
    }
}

TEST_F(DragWindowTest, MovesOverChildrenNeitherMoveThePanelNorEndADrag) {
    form->Shape1->move(30, 40);  // a marker over the original picture
    Dragging = true;  // a drag still under way as far as the panels know
    DragStartX = 3;
    DragStartY = 4;
    for (QWidget* child : std::initializer_list<QWidget*>{form->Image2, form->Image3, form->Image6, form->Button3,
                                                          form->Image1, form->Shape1, form->Button1, form->Image5}) {
        moveTo(at(child, QPoint(child->width() / 2, child->height() / 2)));
        EXPECT_TRUE(Dragging) << child->objectName().toStdString();
    }
    EXPECT_EQ(form->GroupBox1->pos(), QPoint(200, 8));
    EXPECT_EQ(form->GroupBox2->pos(), QPoint(8, 8));
    EXPECT_EQ(form->GroupBox3->pos(), QPoint(8, 247));
    moveTo(at(form->GroupBox1, QPoint(6, 120)));  // over the panel's own surface
    EXPECT_FALSE(Dragging);
}

TEST_F(DragWindowTest, AStaleDragCarriesIntoAnotherPanel) {
    QWidget* box = form->GroupBox3;
    press(box, QPoint(140, 99));
    // As if an earlier drag were still under way: no move without the button
    // has reached a panel since.
    Dragging = true;
    DragStartX = 5;
    DragStartY = 5;
    moveTo(at(box, QPoint(140, 100)));
    EXPECT_EQ(box->pos(), QPoint(8 + 135, 247 + 95));
}

TEST_F(DragWindowTest, ADraggedPanelIsKeptByTheNextLayout) {
    QWidget* box = form->GroupBox1;
    press(box, QPoint(6, 119));
    moveTo(at(box, QPoint(6, 120)));
    moveTo(at(box, QPoint(6 - 150, 120)));
    release();
    ASSERT_EQ(box->pos(), QPoint(50, 8));
    openPicture(154, 74);
    EXPECT_EQ(box->pos(), QPoint(50, 8));
    EXPECT_EQ(form->Width(), 50 + 349 + 15);
    EXPECT_EQ(form->GroupBox3->pos(), QPoint(8, 8 + 229 + 10));
}

}  // namespace
