// The window on a screen too small for its pictures at full size: the stage
// slots show them at the largest scale that fits, the original is shown whole
// in its panel with the circles at the matching place, and Ctrl++, Ctrl+- and
// Ctrl+0 zoom. Only the display changes: pictures and results stay in
// picture pixels.

#include <QApplication>
#include <QImage>
#include <QPlainTextEdit>
#include <QTest>
#include <cmath>
#include <string>

#include "detection/projection.h"
#include "shell/display_scale.h"
#include "window_fixture.h"

namespace {

using velmora::Picture;

struct FitCase {
    const char* name;
    QSize picture;
    QSize available;
    double scale;
    QSize window;
};

// Full size whenever the window fits (the layout's own cases among them);
// else the height or the width of the screen bounds the slots.
const FitCase kFitCases[] = {
    {"SampleOnFullHd", {154, 74}, {1920, 1080}, 1, {564, 414}},
    {"TenByTen", {10, 10}, {1920, 1080}, 1, {409, 270}},
    {"WideOnFullHd", {320, 240}, {1920, 1080}, 1, {896, 912}},
    {"SampleExactlyFits", {154, 74}, {564, 414}, 1, {564, 414}},
    {"SampleOnePixelTooWide", {154, 74}, {563, 414}, 153.0 / 154, {562, 414}},
    {"WideOnLaptop", {320, 240}, {1280, 800}, 202.0 / 240, {794, 798}},
    {"VgaOnFullHd", {640, 480}, {1920, 1080}, 296.0 / 480, {1046, 1080}},
    {"PhoneOnFullHd", {3000, 1700}, {1920, 1080}, 296.0 / 1700, {1300, 1080}},
    {"PhoneOnLaptop", {3000, 1700}, {1280, 800}, 202.0 / 1700, {968, 798}},
    {"StripOnLaptop", {5000, 100}, {1280, 800}, 512.0 / 5000, {1280, 270}},
    // Not even slots of one pixel fit: the smallest slots there are.
    {"NothingFits", {154, 74}, {300, 200}, 1.0 / 154, {409, 252}},
};

class FitDisplayTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitDisplayTest, GivesTheLargestScaleThatFitsAndTheWindowSize) {
    const FitCase& c = GetParam();
    const DisplayFit fit = FitDisplay(c.picture, c.available);
    EXPECT_DOUBLE_EQ(fit.scale, c.scale);
    EXPECT_EQ(fit.window, c.window);
    // The largest: one pixel more on the bounding side no longer fits.
    if (fit.scale < 1 && fit.window.width() <= c.available.width() && fit.window.height() <= c.available.height()) {
        const QSize slot = Displayed(c.picture, fit.scale);
        const QSize wider = LayoutWindowSize(slot + QSize(1, 0));
        const QSize taller = LayoutWindowSize(slot + QSize(0, 1));
        EXPECT_TRUE(wider.width() > c.available.width() || taller.height() > c.available.height());
    }
}

INSTANTIATE_TEST_SUITE_P(Screens, FitDisplayTest, ::testing::ValuesIn(kFitCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FitDisplay, FollowsWhereTheUserLeftGroupBox1) {
    LayoutAnchors dragged;
    dragged.groupBox1 = {50, 100};
    // 154 x 74: 50 + 349 + 15 wide, 100 + 229 + 10 + 112 + 55 high.
    EXPECT_EQ(FitDisplay({154, 74}, {1920, 1080}, dragged).window, QSize(414, 506));
    EXPECT_LT(FitDisplay({154, 74}, {564, 414}, dragged).scale, 1);
}

TEST(ZoomSteps, GoThroughOneToOneAndStopAtTheEnds) {
    EXPECT_DOUBLE_EQ(ZoomInStep(0.9), 1);
    EXPECT_DOUBLE_EQ(ZoomInStep(1), std::sqrt(2.0));
    EXPECT_DOUBLE_EQ(ZoomOutStep(1), std::sqrt(0.5));
    EXPECT_DOUBLE_EQ(ZoomOutStep(1.2), 1);
    EXPECT_DOUBLE_EQ(ZoomInStep(202.0 / 1700), 0.125);
    EXPECT_DOUBLE_EQ(ZoomInStep(4), 4);
    EXPECT_DOUBLE_EQ(ZoomOutStep(1.0 / 64), 1.0 / 64);
    EXPECT_DOUBLE_EQ(ZoomOutStep(0.01), 0.01);
}

struct MarkerCase {
    velmora::MarkerBox box;
    double scale;
    int minSide;
    QRect shown;
};

TEST(MarkerOnScreen, MatchesThePictureAtAnyScale) {
    const MarkerCase cases[] = {
        {{63, 22, 20}, 1, 13, {16 + 63, 24 + 22, 20, 20}},   // as it always was
        {{-11, -11, 20}, 1, 13, {16 - 11, 24 - 11, 20, 20}},
        {{50, 30, 50}, 0.5, 7, {16 + 25, 24 + 15, 25, 25}},   // centre (75, 55) -> (37.5, 27.5)
        {{90, 40, 20}, 0.25, 13, {16 + 19, 24 + 6, 13, 13}},  // 5 pixels: drawn 13 across, same centre (25, 12.5)
        {{1470, 800, 60}, 202.0 / 1700, 7, {16 + 175, 24 + 95, 7, 7}},
    };
    for (const MarkerCase& c : cases) {
        const QRect shown = MarkerOnScreen(c.box, {16, 24}, c.scale, c.minSide);
        EXPECT_EQ(shown, c.shown) << c.box.left << "," << c.box.top << " at " << c.scale;
        // The centre is the box's centre at the scale, within half a pixel.
        const QPointF centre = QRectF(shown).center() - QPointF(16, 24);
        EXPECT_NEAR(centre.x(), (c.box.left + c.box.size / 2.0) * c.scale, 0.5);
        EXPECT_NEAR(centre.y(), (c.box.top + c.box.size / 2.0) * c.scale, 0.5);
    }
}

// ---------------------------------------------------------------------------
// The window

// A picture of two halves, red on the left and blue on the right, with a dark
// disc that the stages find.
Picture TwoHalves(int width, int height) {
    Picture p(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) p.setPixel(x, y, x < width / 2 ? velmora::RGB(200, 60, 50) : velmora::RGB(60, 80, 190));
    const int cx = width * 2 / 3, cy = height / 2, r = std::min(width, height) / 8;
    for (int y = cy - r; y <= cy + r; ++y)
        for (int x = cx - r; x <= cx + r; ++x)
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r) p.setPixel(x, y, velmora::RGB(20, 20, 25));
    return p;
}

class DisplayScaleTest : public WindowTest {
protected:
    // Opens `picture` as a file would, on a screen of `screen`.
    void openOn(QSize screen, const Picture& picture) {
        form->setAvailableArea([screen] { return QRect(QPoint(0, 0), screen); });
        form->Image1->setPicture(picture);
        form->zoomToFit();
    }
    ImageSlot* const* stageSlots() const { return slots_; }
    void SetUp() override {
        WindowTest::SetUp();
        slots_[0] = form->Image2, slots_[1] = form->Image3, slots_[2] = form->Image4;
        slots_[3] = form->Image5, slots_[4] = form->Image6;
    }
    ImageSlot* slots_[5] = {};
};

TEST_F(DisplayScaleTest, TheWindowIsLaidOutOnTheDisplayedSizesAndThePicturesKeepTheirs) {
    for (const FitCase& c : kFitCases) {
        openOn(c.available, Picture(c.picture.width(), c.picture.height()));
        EXPECT_DOUBLE_EQ(form->displayScale(), c.scale) << c.name;
        EXPECT_EQ(QSize(form->Width(), form->Height()), c.window) << c.name;
        const QSize shown = Displayed(c.picture, c.scale);
        for (ImageSlot* slot : slots_) {
            EXPECT_EQ(slot->size(), shown) << c.name << " " << slot->objectName().toStdString();
            EXPECT_DOUBLE_EQ(slot->displayScale(), c.scale) << c.name;
        }
        EXPECT_EQ(form->Image1->size(), c.picture) << c.name;  // the original's slot in picture pixels
        EXPECT_EQ(form->Image2->picture().width(), c.picture.width()) << c.name;
        EXPECT_EQ(form->Image2->picture().height(), c.picture.height()) << c.name;
    }
}

TEST_F(DisplayScaleTest, AtAScaleBelowOneTheStagesGiveTheSameResultsAsAtFullSize) {
    const Picture picture = TwoHalves(640, 480);
    const auto run = [&](QSize screen) {
        openOn(screen, picture);
        for (QPushButton* b : {form->Button2, form->Button3, form->Button5, form->Button1, form->Button4}) b->click();
        EXPECT_TRUE(errors.empty());
        return std::tuple{form->Image2->picture(), form->Image3->picture(), form->Image4->picture(),
                          form->Image5->picture(), form->Image6->picture(), CentreX, CentreY, form->windowTitle(),
                          form->Memo1->toPlainText()};
    };
    const auto full = run({4000, 3000});
    ASSERT_DOUBLE_EQ(form->displayScale(), 1);
    makeWindow();
    const auto reduced = run({1280, 800});
    ASSERT_LT(form->displayScale(), 0.7);
    EXPECT_TRUE(reduced == full);
    EXPECT_EQ(std::get<1>(reduced).width(), 640);  // the plots in picture pixels
}

TEST_F(DisplayScaleTest, TheOriginalIsShownWholeInItsPanelWithTheCirclesAtTheirPlace) {
    const Picture picture = TwoHalves(400, 200);
    openOn({4000, 3000}, picture);
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    const double k = form->Image1->shownScale();
    ASSERT_DOUBLE_EQ(k, 166.0 / 400);  // the panel inside its frame is 166 x 86 from Image1's corner
    EXPECT_EQ(form->Image1->size(), QSize(400, 200));  // the control keeps the picture's size

    const QImage panel = form->GroupBox2->grab().toImage();
    const auto at = [&](double x, double y) { return panel.pixelColor(int(16 + x * k), int(24 + y * k)); };
    EXPECT_EQ(at(10, 10), QColor(200, 60, 50));    // left half
    EXPECT_EQ(at(390, 190), QColor(60, 80, 190));  // the bottom-right corner is in the panel
    EXPECT_EQ(Displayed(200, k), 83);
    EXPECT_NE(panel.pixelColor(int(16 + 300 * k), 24 + 85), QColor(60, 80, 190));  // nothing under the shown picture

    for (QPushButton* b : {form->Button2, form->Button3}) b->click();
    const QRect white = form->Shape1->geometry();
    EXPECT_EQ(white, MarkerOnScreen(velmora::EstimateMarkerBox({CentreX, CentreY}), {16, 24}, k, 13));
    EXPECT_NEAR(QRectF(white).center().x(), 16 + CentreX * k, 1);
    EXPECT_NEAR(QRectF(white).center().y(), 24 + CentreY * k, 1);
    for (QPushButton* b : {form->Button5, form->Button4}) b->click();
    ASSERT_TRUE(errors.empty());
    const int r = form->windowTitle().toInt();
    const QRect aqua = form->Shape2->geometry();
    EXPECT_EQ(aqua, MarkerOnScreen(velmora::PupilMarkerBox({CentreX, CentreY}, r), {16, 24}, k, 7));
    EXPECT_EQ(aqua.width(), std::max(7, int(std::lround(2 * r * k))));
    EXPECT_NEAR(QRectF(aqua).center().x(), 16 + CentreX * k, 1);
    // Both circles lie on the shown picture, inside the panel.
    for (const QRect& circle : {white, aqua}) {
        EXPECT_TRUE(QRect(16, 24, 166, 86).contains(circle.center())) << circle.x() << "," << circle.y();
    }
}

TEST_F(DisplayScaleTest, APictureThatFitsThePanelIsShownPixelForPixel) {
    openOn({4000, 3000}, TwoHalves(166, 86));
    EXPECT_DOUBLE_EQ(form->Image1->shownScale(), 1);
    openOn({4000, 3000}, TwoHalves(167, 40));
    EXPECT_LT(form->Image1->shownScale(), 1);
}

TEST_F(DisplayScaleTest, ZoomStepsInAndOutAndBackToFit) {
    openOn({1280, 800}, Picture(3000, 1700));
    const double fit = form->displayScale();
    ASSERT_DOUBLE_EQ(fit, 202.0 / 1700);
    form->zoomIn();
    EXPECT_DOUBLE_EQ(form->displayScale(), 0.125);
    EXPECT_EQ(form->Image3->size(), QSize(375, 213));
    EXPECT_EQ(QSize(form->Width(), form->Height()), LayoutWindowSize({375, 213}));
    for (int i = 0; i < 6; ++i) form->zoomIn();
    EXPECT_DOUBLE_EQ(form->displayScale(), 1);  // pixel for pixel
    EXPECT_EQ(form->Image5->size(), QSize(3000, 1700));
    for (int i = 0; i < 3; ++i) form->zoomIn();  // at 2 the window would pass 16384 pixels next
    EXPECT_DOUBLE_EQ(form->displayScale(), 2);
    form->zoomToFit();
    EXPECT_DOUBLE_EQ(form->displayScale(), fit);
    form->zoomOut();
    EXPECT_DOUBLE_EQ(form->displayScale(), std::pow(2.0, -3.5));
    EXPECT_EQ(form->Image1->picture().width(), 3000);
    EXPECT_EQ(form->Image2->picture().width(), 3000);
}

TEST_F(DisplayScaleTest, TheZoomKeysOfTheWindow) {
    openOn({1280, 800}, Picture(3000, 1700));
    form->show();
    QApplication::setActiveWindow(form.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    const double fit = form->displayScale();
    QTest::keyClick(form.get(), Qt::Key_Plus, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(form->displayScale(), 0.125);
    QTest::keyClick(form.get(), Qt::Key_Equal, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(form->displayScale(), std::pow(2.0, -2.5));
    QTest::keyClick(form.get(), Qt::Key_Minus, Qt::ControlModifier);
    QTest::keyClick(form.get(), Qt::Key_Minus, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(form->displayScale(), std::pow(2.0, -3.5));
    QTest::keyClick(form.get(), Qt::Key_0, Qt::ControlModifier);
    EXPECT_DOUBLE_EQ(form->displayScale(), fit);
    EXPECT_TRUE(errors.empty());
}

TEST_F(DisplayScaleTest, AShownWindowIsKeptOnTheScreen) {
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    const QRect screen(0, 0, 1280, 800);
    form->move(352, 111);
    openOn(screen.size(), Picture(3000, 1700));
    EXPECT_TRUE(screen.contains(QRect(form->pos(), QSize(form->Width(), form->Height()))))
        << form->x() << "," << form->y();
    // One that lies inside stays where it is.
    form->move(40, 30);
    openOn(screen.size(), Picture(154, 74));
    EXPECT_EQ(form->pos(), QPoint(40, 30));
}

}  // namespace
