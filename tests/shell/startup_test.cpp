// The window right after start: its controls, the built-in sample, the state
// of the unit, the tab order and the icon.

#include <QApplication>
#include <QFile>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QPlainTextEdit>
#include <QTest>
#include <fstream>
#include <iterator>

#include "platform/bitmap_file.h"
#include "window_fixture.h"

namespace {

using StartupTest = WindowTest;

// Form1, CentreX, CentreY and Dragging are read without going through form, so they are state kept
// beside the window object. The test reads them before any click or move, and the empty errors
// list shows that starting up reported nothing.
TEST_F(StartupTest, UnitStateIsZeroAndForm1IsTheWindow) {
    EXPECT_EQ(Form1, form.get());
    EXPECT_EQ(CentreX, 0);
    EXPECT_EQ(CentreY, 0);
    EXPECT_FALSE(Dragging);
    EXPECT_TRUE(errors.empty());
}

TEST_F(StartupTest, WindowCaptionPositionAndOuterSize) {
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Velmora"));
    EXPECT_EQ(form->pos(), QPoint(352, 111));
    // Width() and Height() are the form's own methods. QWidget's width() and height() leave out
    // the window frame, so they cannot stand in for these two.
    EXPECT_EQ(form->Width(), 564);
    EXPECT_EQ(form->Height(), 414);
}

TEST_F(StartupTest, ControlsHaveTheirCaptionsAndParents) {
    struct Expected {
        QWidget* control;
        QWidget* parent;
        QString caption;
    };
    // Captions are compared character by character, outer spaces and spelling included, so a label
    // changed in the window must be changed here too.
    const Expected expected[] = {
        {form->GroupBox2, form.get(), " Original picture "},
        {form->GroupBox3, form.get(), " 2.  Refining process and radius estamination "},
        {form->GroupBox1, form.get(), " 1.  Pupil center detection "},
        {form->Button5, form->GroupBox3, "changed miedian filter"},
        {form->Button4, form->GroupBox3, "refinig"},
        {form->Button1, form->GroupBox3, "+"},
        {form->Button2, form->GroupBox1, "Split H Chanel"},
        {form->Button3, form->GroupBox1, "IPF"},
    };
    for (const auto& e : expected) {
        EXPECT_EQ(e.control->parentWidget(), e.parent) << e.control->objectName().toStdString();
        // Stays empty for a control that is neither a group box nor a button, so such a row fails
        // on its caption instead of passing unchecked.
        QString caption;
        if (auto* box = qobject_cast<QGroupBox*>(e.control)) caption = box->title();
        if (auto* button = qobject_cast<QPushButton*>(e.control)) caption = button->text();
        EXPECT_EQ(caption, e.caption) << e.control->objectName().toStdString();
    }
    EXPECT_EQ(form->Image1->parentWidget(), form->GroupBox2);
    EXPECT_EQ(form->Shape1->parentWidget(), form->GroupBox2);
    EXPECT_EQ(form->Shape2->parentWidget(), form->GroupBox2);
    EXPECT_EQ(form->Image5->parentWidget(), form->GroupBox3);
    for (ImageSlot* slot : {form->Image2, form->Image3, form->Image4, form->Image6})
        EXPECT_EQ(slot->parentWidget(), form->GroupBox1);
    EXPECT_EQ(form->Memo1->parentWidget(), form.get());
}

TEST_F(StartupTest, SlotsAndMarkersAsAtStart) {
    // The sample in Image1 is the file the program carries, at 24 bits a pixel.
    std::ifstream file(VELMORA_SOURCE_DIR "/resources/sample.bmp", std::ios::binary);
    // The stream buffer iterators copy raw bytes without skipping whitespace. A file that cannot
    // be opened gives an empty vector here, not an error.
    const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(file), {}};
    EXPECT_EQ(form->Image1->picture(), [&] {
        velmora::Picture p = velmora::DecodeBitmap24(bytes);
        p.setPixelFormat(velmora::PixelFormat::Bit24);
        return p;
    }());
    // The comparison above follows the resource file and would still pass if the sample were
    // replaced. These numbers pin its size, which the white picture for Image2 below repeats.
    EXPECT_EQ(form->Image1->picture().width(), 154);
    EXPECT_EQ(form->Image1->picture().height(), 74);
    EXPECT_TRUE(form->Image1->autoSize());
    EXPECT_TRUE(form->Image2->autoSize());
    EXPECT_TRUE(form->Image6->stretch());

    // Image2 shows a white area of the sample's size.
    velmora::Picture white(154, 74);
    EXPECT_EQ(form->Image2->picture(), white);
    for (ImageSlot* slot : {form->Image3, form->Image4, form->Image5, form->Image6})
        EXPECT_TRUE(slot->picture().empty()) << slot->objectName().toStdString();

    // At x = -100 and 20 wide, Shape1 ends at x = -81, wholly outside its parent's left edge, so
    // it cannot be seen although it is not hidden.
    EXPECT_EQ(Geometry(form->Shape1), (std::vector<int>{-100, 24, 20, 20}));
    EXPECT_EQ(Geometry(form->Shape2), (std::vector<int>{208, 48, 20, 20}));
    EXPECT_EQ(form->Shape1->penColour(), QColor(255, 255, 255));
    EXPECT_EQ(form->Shape2->penColour(), QColor(0, 255, 255));
    // isVisible() is false for every child of a window not yet shown. isVisibleTo() tells whether
    // the memo would appear once the form is shown.
    EXPECT_FALSE(form->Memo1->isVisibleTo(form.get()));
    EXPECT_TRUE(form->Memo1->toPlainText().isEmpty());
}

TEST_F(StartupTest, MarkersAreDrawnOverTheOriginalPicture) {
    form->Shape1->move(30, 40);
    form->Shape2->move(60, 40);
    // childAt() returns the topmost child at a point, so the stacking order among siblings decides
    // the result. Shape1 covers x 30 to 49 and Shape2 starts at 60, so the markers do not overlap,
    // and each point lies one pixel inside a left edge.
    EXPECT_EQ(form->GroupBox2->childAt(31, 50), form->Shape1);
    EXPECT_EQ(form->GroupBox2->childAt(61, 50), form->Shape2);
}

TEST_F(StartupTest, FontsAreElevenPixelsHigh) {
    // QFontInfo describes the font actually matched on this system, where QFont would only repeat
    // what was requested.
    EXPECT_EQ(QFontInfo(form->font()).pixelSize(), 11);
    EXPECT_EQ(QFontInfo(form->Button2->font()).pixelSize(), 11);
    const QFontInfo log(form->Memo1->font());
    EXPECT_EQ(log.pixelSize(), 11);
    // The log's font is a monospace one: the radius lines line up.
    const QFontMetrics metrics(form->Memo1->font());
    EXPECT_EQ(metrics.horizontalAdvance('i'), metrics.horizontalAdvance('W'));
}

TEST_F(StartupTest, TabGoesThroughTheFiveButtonsInOrder) {
    form->show();
    QApplication::setActiveWindow(form.get());
    // This must be an ASSERT: without an active window focusWidget() can be null, and the loop
    // below dereferences it.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    // The first button in the order has the focus when the window opens.
    EXPECT_EQ(QApplication::focusWidget(), form->Button2);
    // Button2 already has the focus, so the list starts with the button after it. Ending on
    // Button2 checks that the fifth Tab wraps round.
    const QWidget* order[] = {form->Button3, form->Button5, form->Button4, form->Button1, form->Button2};
    for (const QWidget* next : order) {
        // The key goes to whichever widget really has the focus, so one wrong stop can make the
        // later ones fail as well.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next)
            << "focus on " << QApplication::focusWidget()->objectName().toStdString();
    }
}

TEST_F(StartupTest, WindowCarriesTheSixteenColourEyeIcon) {
    EXPECT_FALSE(form->windowIcon().isNull());
    EXPECT_TRUE(form->windowIcon().availableSizes().contains(QSize(32, 32)));
    // The icon's colour count is not available from QIcon, so the embedded resource is read and
    // its header bytes are checked directly.
    QFile icon(QStringLiteral(":/icon.ico"));
    ASSERT_TRUE(icon.open(QIODevice::ReadOnly));
    const QByteArray data = icon.readAll();
    // An icon file starts with a 6-byte header and a 16-byte entry for each image, so 22 bytes
    // hold the first entry. The ASSERT keeps the indexes below in range; bytes 6, 7 and 8 are that
    // entry's width, height and colour count.
    ASSERT_GE(data.size(), 22);
    EXPECT_EQ(data[4], 1);   // one image
    EXPECT_EQ(data[6], 32);  // 32 x 32
    EXPECT_EQ(data[7], 32);
    EXPECT_EQ(data[8], 16);  // 16 colours
}

}  // namespace
