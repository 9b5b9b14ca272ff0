// The stage buttons: each takes its pictures from the slots, runs the image
// routine and shows the result. The routines have tests of their own; here the
// window's wiring, the order of its effects and the error path are checked,
// and the whole method is driven as a user drives it.

#include <QEvent>
#include <QPlainTextEdit>
#include <QTest>
#include <cmath>
#include <string>

#include "detection/hue.h"
#include "detection/projection.h"
#include "refinement/refine.h"
#include "refinement/smoothing.h"
#include "support/sample_truth.h"
#include "window_fixture.h"

namespace {

using velmora::Picture;
using velmora::Point;

QStringList LogLines(const TForm1& form) {
    QStringList lines = form.Memo1->toPlainText().split(QLatin1Char('\n'));
    if (lines == QStringList{QString()}) lines.clear();
    return lines;
}

// What the refinement computes from a smoothed picture and an estimate: the
// centre, the radius and the radius log's lines.
struct Refined {
    Point centre;
    int radius;
    QStringList log;
};
Refined RefineByHand(const Picture& smoothed, Point estimate) {
    Refined out;
    out.centre = velmora::RefineCentre(smoothed, estimate);
    out.radius = velmora::EstimateRadius(smoothed, out.centre, [&](int radius, int count) {
        out.log << QStringLiteral("%1: %2").arg(radius).arg(count);
    });
    return out;
}

// A picture of one colour.
Picture Uniform(int width, int height, velmora::Colour colour) {
    Picture p(width, height);
    p.fill(colour);
    return p;
}

class StagesTest : public WindowTest {
protected:
    Picture original() const { return form->Image1->picture(); }
    void click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
    // Everything the refinement may change, to compare before and after a press.
    struct RefineState {
        std::int32_t centreX, centreY;
        QString caption;
        std::vector<int> shape2;
        friend bool operator==(const RefineState&, const RefineState&) = default;
    };
    RefineState refineState() const {
        return {CentreX, CentreY, form->windowTitle(), Geometry(form->Shape2)};
    }
};

TEST_F(StagesTest, SplitFillsImage2WithTheHuePictureOfTheOriginal) {
    const Picture before = original();
    click(form->Button2);
    Picture expected;
    velmora::SplitHueChannel(before, expected);
    EXPECT_EQ(form->Image2->picture(), expected);
    EXPECT_EQ(original(), before);  // only read
    EXPECT_EQ(Geometry(form->Image2), (std::vector<int>{16, 56, 154, 74}));
    EXPECT_TRUE(errors.empty());
}

TEST_F(StagesTest, IpfPlotsTheProjectionsAndPlacesTheWhiteMarkerOnTheEstimate) {
    click(form->Button2);
    const Picture hue = form->Image2->picture();
    Picture rows, columns, overlay;
    const velmora::Projections expected =
        velmora::RunIntegralProjections(original(), hue, 154, 74, {rows, columns, overlay});
    ASSERT_GE(expected.centreX, 0);

    click(form->Button3);
    EXPECT_EQ(CentreX, expected.centreX);
    EXPECT_EQ(CentreY, expected.centreY);
    EXPECT_EQ(Geometry(form->Shape1),
              (std::vector<int>{16 + expected.centreX - 10, 24 + expected.centreY - 10, 20, 20}));
    EXPECT_EQ(form->Image3->picture(), rows);
    EXPECT_EQ(form->Image4->picture(), columns);
    EXPECT_EQ(form->Image6->picture(), overlay);
    EXPECT_EQ(form->Image2->picture(), hue);  // only read

    // A second press gives the same pictures, estimate and marker.
    click(form->Button3);
    EXPECT_EQ(CentreX, expected.centreX);
    EXPECT_EQ(form->Image3->picture(), rows);
    EXPECT_EQ(form->Image6->picture(), overlay);
    EXPECT_TRUE(errors.empty());
}

TEST_F(StagesTest, IpfGivesThePlotsTheSizeTheirSlotsHaveNow) {
    click(form->Button2);
    click(form->Button3);
    ASSERT_EQ(form->Image3->picture().width(), 154);
    // A picture of another size is opened: the plots follow it rather than
    // keeping the size of their first run.
    for (const auto& [w, h] : {std::pair{200, 100}, std::pair{40, 30}}) {
        openPicture(w, h);
        click(form->Button2);
        click(form->Button3);
        for (ImageSlot* plot : {form->Image3, form->Image4, form->Image6}) {
            EXPECT_EQ(plot->picture().width(), w) << plot->objectName().toStdString();
            EXPECT_EQ(plot->picture().height(), h) << plot->objectName().toStdString();
            EXPECT_EQ(plot->size(), QSize(w, h)) << plot->objectName().toStdString();
        }
    }
}

TEST_F(StagesTest, IpfOnAnEmptyOriginalLeavesTheEstimateAtMinusOne) {
    form->Image1->setPicture(Picture());
    click(form->Button3);
    EXPECT_EQ(CentreX, -1);
    EXPECT_EQ(CentreY, -1);
    EXPECT_EQ(form->Shape1->pos(), QPoint(16 - 11, 24 - 11));
    EXPECT_TRUE(errors.empty());
}

TEST_F(StagesTest, FilterSmoothsTheOriginalIntoImage5AndPlusSmoothsItInPlace) {
    click(form->Button5);
    Picture once;
    velmora::SmoothPicture(original(), once);
    EXPECT_EQ(form->Image5->picture(), once);
    // Image5 keeps the size the layout gave it.
    EXPECT_EQ(Geometry(form->Image5), (std::vector<int>{160, 23, 154, 74}));

    Picture twice = once;
    velmora::SmoothPicture(twice, twice);
    click(form->Button1);
    EXPECT_EQ(form->Image5->picture(), twice);
    EXPECT_NE(twice, once);
    click(form->Button1);
    EXPECT_NE(form->Image5->picture(), twice);  // each "+" smooths further

    // The filter starts over from the original.
    click(form->Button5);
    EXPECT_EQ(form->Image5->picture(), once);
    EXPECT_TRUE(errors.empty());
}

TEST_F(StagesTest, PlusWithNothingToSmoothDoesNothingAndReportsNothing) {
    click(form->Button1);
    EXPECT_TRUE(form->Image5->picture().empty());
    EXPECT_EQ(Geometry(form->Image5), (std::vector<int>{160, 23, 154, 74}));
    EXPECT_TRUE(errors.empty());
}

TEST_F(StagesTest, RefineMovesTheEstimateLogsEveryRadiusAndDrawsTheAquaCircle) {
    click(form->Button2);
    click(form->Button3);
    click(form->Button5);
    const Point ipf{CentreX, CentreY};
    const std::vector<int> shape1 = Geometry(form->Shape1);
    const Refined expected = RefineByHand(form->Image5->picture(), ipf);
    ASSERT_EQ(expected.log.size(), 21);

    form->Memo1->setPlainText(QStringLiteral("left over"));
    click(form->Button4);
    EXPECT_EQ(CentreX, expected.centre.x);
    EXPECT_EQ(CentreY, expected.centre.y);
    EXPECT_EQ(LogLines(*form), expected.log);
    EXPECT_TRUE(LogLines(*form).front().startsWith(QStringLiteral("10: ")));
    EXPECT_TRUE(LogLines(*form).back().startsWith(QStringLiteral("30: ")));
    EXPECT_EQ(form->windowTitle(), QString::number(expected.radius));
    const int r = expected.radius;
    EXPECT_EQ(Geometry(form->Shape2),
              (std::vector<int>{expected.centre.x - r + 16, expected.centre.y - r + 24, 2 * r, 2 * r}));
    EXPECT_EQ(Geometry(form->Shape1), shape1);  // still marks the projections' estimate
    EXPECT_FALSE(form->Memo1->isVisibleTo(form.get()));
    EXPECT_TRUE(errors.empty());

    // A second press refines again from the first press's result.
    const Refined second = RefineByHand(form->Image5->picture(), expected.centre);
    click(form->Button4);
    EXPECT_EQ(CentreX, second.centre.x);
    EXPECT_EQ(CentreY, second.centre.y);
    EXPECT_EQ(LogLines(*form), second.log);  // the first press's lines are gone
    EXPECT_EQ(form->windowTitle(), QString::number(second.radius));
    EXPECT_TRUE(errors.empty());
}

TEST_F(StagesTest, Shape2IsPlacedLeftTopWidthHeightInThatOrder) {
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    click(form->Button2);
    click(form->Button3);
    click(form->Button5);
    struct Recorder : QObject {
        std::vector<std::vector<int>> steps;
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() == QEvent::Move || e->type() == QEvent::Resize)
                steps.push_back(Geometry(static_cast<QWidget*>(o)));
            return false;
        }
    } recorder;
    form->Shape2->installEventFilter(&recorder);
    click(form->Button4);
    form->Shape2->removeEventFilter(&recorder);
    const int r = form->windowTitle().toInt();
    const int left = CentreX - r + 16, top = CentreY - r + 24;
    ASSERT_NE(r, 10);  // else width and height would not change
    EXPECT_EQ(recorder.steps, (std::vector<std::vector<int>>{{left, 48, 20, 20},
                                                              {left, top, 20, 20},
                                                              {left, top, 2 * r, 20},
                                                              {left, top, 2 * r, 2 * r}}));
}

// Presses of "refinig" that end with "Division by zero" at the reference
// count: the log is emptied, and nothing else changes.
struct RefineFailure {
    const char* label;
    bool ipf;
    bool filter;
};

void PrintTo(const RefineFailure& c, std::ostream* out) { *out << c.label; }

class RefineFailureTest : public StagesTest, public ::testing::WithParamInterface<RefineFailure> {};

TEST_P(RefineFailureTest, EndsWithDivisionByZeroAndChangesOnlyTheLog) {
    click(form->Button2);
    if (GetParam().ipf) click(form->Button3);
    if (GetParam().filter) click(form->Button5);
    form->Memo1->setPlainText(QStringLiteral("12: 398"));
    const RefineState before = refineState();
    click(form->Button4);
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].caption, QStringLiteral("shell_tests"));
    EXPECT_EQ(errors[0].text, QStringLiteral("Division by zero."));
    EXPECT_TRUE(LogLines(*form).isEmpty());
    EXPECT_EQ(refineState(), before);
}

INSTANTIATE_TEST_SUITE_P(Presses, RefineFailureTest,
                         ::testing::Values(RefineFailure{"AtStart", false, false},
                                           RefineFailure{"BeforeIpf", false, true},
                                           RefineFailure{"BeforeTheFilter", true, false}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST_F(StagesTest, ALaterPressAfterAFailureStartsFromTheUnchangedEstimate) {
    click(form->Button2);
    click(form->Button3);
    const Point ipf{CentreX, CentreY};
    click(form->Button4);  // no smoothed picture yet
    ASSERT_EQ(errors.size(), 1u);
    click(form->Button5);
    click(form->Button4);
    EXPECT_EQ(errors.size(), 1u);
    const Refined expected = RefineByHand(form->Image5->picture(), ipf);
    EXPECT_EQ(CentreX, expected.centre.x);
    EXPECT_EQ(LogLines(*form), expected.log);
}

TEST_F(StagesTest, WhenNoPositionBeatsTheReferenceTheEstimateStays) {
    // Every disc inside a picture of one gray has the same count, so no
    // position of the window beats the reference count.
    openPicture(100, 80);
    form->Image1->setPicture(Uniform(100, 80, velmora::RGB(90, 90, 90)));
    click(form->Button5);
    CentreX = 50;
    CentreY = 40;
    click(form->Button4);
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(CentreX, 50);
    EXPECT_EQ(CentreY, 40);
    // n - 1 bright pixels for each radius: 304, 372, 436 accept, 516 not.
    EXPECT_EQ(LogLines(*form).mid(0, 4),
              (QStringList{"10: 304", "11: 372", "12: 436", "13: 516"}));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("12"));
    EXPECT_EQ(Geometry(form->Shape2), (std::vector<int>{50 - 12 + 16, 40 - 12 + 24, 24, 24}));
}

// Each button repaints its slots before its handler returns, in this order.
struct RepaintCase {
    const char* label;
    QPushButton* TForm1::*button;
    std::vector<const char*> painted;
};

void PrintTo(const RepaintCase& c, std::ostream* out) { *out << c.label; }

class RepaintTest : public StagesTest, public ::testing::WithParamInterface<RepaintCase> {};

TEST_P(RepaintTest, SlotsArePaintedBeforeTheHandlerReturns) {
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    click(form->Button2);
    click(form->Button3);
    click(form->Button5);
    QCoreApplication::processEvents();  // nothing left to paint
    struct Recorder : QObject {
        QStringList painted;
        bool eventFilter(QObject* o, QEvent* e) override {
            if (e->type() == QEvent::Paint) painted << o->objectName();
            return false;
        }
    } recorder;
    for (ImageSlot* slot : {form->Image1, form->Image2, form->Image3, form->Image4, form->Image5, form->Image6})
        slot->installEventFilter(&recorder);
    click(form.get()->*GetParam().button);
    QStringList expected;
    for (const char* name : GetParam().painted) expected << QString::fromLatin1(name);
    EXPECT_EQ(recorder.painted, expected);
    for (ImageSlot* slot : {form->Image1, form->Image2, form->Image3, form->Image4, form->Image5, form->Image6})
        slot->removeEventFilter(&recorder);
    EXPECT_TRUE(errors.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Buttons, RepaintTest,
    ::testing::Values(RepaintCase{"Split", &TForm1::Button2, {"Image2"}},
                      RepaintCase{"Ipf", &TForm1::Button3, {"Image3", "Image4", "Image1", "Image2"}},
                      RepaintCase{"Filter", &TForm1::Button5, {"Image5"}},
                      RepaintCase{"Plus", &TForm1::Button1, {"Image5"}},
                      RepaintCase{"Refine", &TForm1::Button4, {"Image1"}}),
    [](const auto& info) { return std::string(info.param.label); });

// ---------------------------------------------------------------------------
// The whole method, as a user walks through it on the built-in sample.

TEST_F(StagesTest, TheTypicalRunFindsTheSamplesPupil) {
    const SampleTruth truth = ReadSampleTruth();
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    for (QPushButton* button : {form->Button2, form->Button3, form->Button5, form->Button4})
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());

    EXPECT_TRUE(errors.empty());
    EXPECT_NEAR(CentreX, truth.cx, 3);
    EXPECT_NEAR(CentreY, truth.cy, 3);
    bool numeric = false;
    const int radius = form->windowTitle().toInt(&numeric);
    ASSERT_TRUE(numeric) << form->windowTitle().toStdString();
    EXPECT_NEAR(radius, truth.r, 3);
    EXPECT_EQ(LogLines(*form).size(), 21);
    // The aqua circle is centred on the pupil over the original picture.
    const QRect circle = form->Shape2->geometry();
    EXPECT_NEAR(circle.center().x() + 1 - form->Image1->x(), truth.cx, 3 + 1);
    EXPECT_NEAR(circle.center().y() + 1 - form->Image1->y(), truth.cy, 3 + 1);
    EXPECT_EQ(circle.width(), 2 * radius);
    // The white circle sits inside the pupil too.
    const QPoint white = form->Shape1->geometry().center() + QPoint(1, 1) - form->Image1->pos();
    EXPECT_LT(std::hypot(white.x() - truth.cx, white.y() - truth.cy), truth.r);
}

}  // namespace
