// A fresh start on each picture: whatever was derived from the picture before
// (the stage pictures, the log, the caption, the centre estimate, the
// circles) is cleared when another one opens, so that the buttons then do
// exactly what they do on a window that opened it first.

#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <cmath>
#include <string>

#include "platform/bitmap_file.h"
#include "window_fixture.h"

namespace {

using velmora::Picture;

// An eye of 120 x 90: skin, an iris and a dark pupil off the middle.
Picture Eye() {
    Picture p(120, 90);
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 120; ++x) {
            const double d = std::hypot(x - 70, y - 40);
            velmora::Colour c = velmora::RGB(220 - (x + y) % 7, 180, 150);
            if (d < 30) c = velmora::RGB(120, 80, 40);
            if (d < 14) c = velmora::RGB(20, 18, 24);
            p.setPixel(x, y, c);
        }
    return p;
}

// What a run of presses leaves in the window.
struct Outcome {
    Picture image2, image3, image4, image5, image6;
    std::int32_t centreX, centreY;
    QString caption, log;
    QRect shape1, shape2;
    std::vector<QString> errors;
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

struct PressCase {
    const char* name;
    std::vector<QPushButton* TForm1::*> presses;
};

void PrintTo(const PressCase& c, std::ostream* out) { *out << c.name; }

class FreshStartTest : public WindowTest, public ::testing::WithParamInterface<PressCase> {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        ASSERT_TRUE(dir.isValid());
        eye = dir.filePath(QStringLiteral("eye.bmp"));
        velmora::WriteBitmapFile(eye.toStdString(), Eye());
    }
    Outcome pressAndLook(const std::vector<QPushButton* TForm1::*>& presses) {
        for (auto button : presses) (form.get()->*button)->click();
        std::vector<QString> texts;
        for (const ErrorBoxCall& e : errors) texts.push_back(e.text);
        return {form->Image2->picture(), form->Image3->picture(), form->Image4->picture(),
                form->Image5->picture(), form->Image6->picture(), CentreX, CentreY, form->windowTitle(),
                form->Memo1->toPlainText(), shown(form->Shape1), shown(form->Shape2), texts};
    }
    // A hidden marker keeps the Top and size it had: only where a shown one
    // is counts.
    static QRect shown(const CircleMarker* marker) { return marker->x() == -100 ? QRect() : marker->geometry(); }
    QTemporaryDir dir;
    QString eye;
};

TEST_P(FreshStartTest, PressesAfterOpeningDoWhatTheyDoOnAWindowThatOpenedItFirst) {
    const PressCase& c = GetParam();
    // A window that opens the eye first.
    clickOriginal(eye);
    const Outcome first = pressAndLook(c.presses);

    // One that ran the whole method on the sample (and smoothed twice, and
    // refined from a moved estimate) before it opens the eye.
    makeWindow();
    for (QPushButton* b : {form->Button2, form->Button3, form->Button5, form->Button1, form->Button4}) b->click();
    ASSERT_TRUE(errors.empty());
    ASSERT_NE(form->windowTitle(), QStringLiteral("Velmora"));
    clickOriginal(eye);
    EXPECT_TRUE(pressAndLook(c.presses) == first);
}

using B = TForm1;
INSTANTIATE_TEST_SUITE_P(
    Presses, FreshStartTest,
    ::testing::Values(PressCase{"Nothing", {}}, PressCase{"RefinigFirst", {&B::Button4}},
                      PressCase{"IpfFirst", {&B::Button3}}, PressCase{"PlusFirst", {&B::Button1, &B::Button4}},
                      PressCase{"SmoothThenRefinig", {&B::Button5, &B::Button4}},
                      PressCase{"SplitIpfRefinig", {&B::Button2, &B::Button3, &B::Button4}},
                      PressCase{"TypicalRun", {&B::Button2, &B::Button3, &B::Button5, &B::Button4}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FreshStartTest, RefinigBeforeIpfGivesDivisionByZeroAsAtStart) {
    for (QPushButton* b : {form->Button2, form->Button3, form->Button5, form->Button4}) b->click();
    ASSERT_TRUE(errors.empty());
    clickOriginal(eye);
    // As at start: nothing derived is left.
    EXPECT_EQ(CentreX, 0);
    EXPECT_EQ(CentreY, 0);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Velmora"));
    EXPECT_TRUE(form->Memo1->toPlainText().isEmpty());
    EXPECT_EQ(form->Image2->picture(), Picture(120, 90));
    for (ImageSlot* slot : {form->Image3, form->Image4, form->Image5, form->Image6})
        EXPECT_TRUE(slot->picture().empty()) << slot->objectName().toStdString();
    EXPECT_EQ(form->Shape1->x(), -100);
    EXPECT_EQ(form->Shape2->x(), -100);

    form->Button4->click();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].text, QStringLiteral("Division by zero."));
    EXPECT_EQ(form->windowTitle(), QStringLiteral("Velmora"));  // no old radius
    EXPECT_EQ(form->Shape2->x(), -100);                         // no old circle
}

TEST_F(FreshStartTest, AFileThatFailsKeepsEverything) {
    for (QPushButton* b : {form->Button2, form->Button3, form->Button5, form->Button4}) b->click();
    const QString caption = form->windowTitle();
    const Picture smoothed = form->Image5->picture();
    const std::int32_t x = CentreX;
    clickOriginal(dir.filePath(QStringLiteral("missing.bmp")));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(form->windowTitle(), caption);
    EXPECT_EQ(form->Image5->picture(), smoothed);
    EXPECT_EQ(CentreX, x);
}

}  // namespace
