// The window and the batch tool run the same method: the window driven button
// by button gives the estimates, the radius, the radius log and the pictures
// that the batch tool's analysis gives for the same picture file.

#include <QPlainTextEdit>
#include <QTemporaryDir>
#include <cmath>
#include <string>

#include "pipeline/analysis.h"
#include "platform/bitmap_file.h"
#include "picture_files/picture_file.h"
#include "window_fixture.h"

namespace {

using velmora::Picture;

// A small eye: skin, a bluish iris and a dark pupil a little off centre.
Picture SyntheticEye() {
    Picture p(90, 60);
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 90; ++x) {
            const double d = std::hypot(x - 47, y - 29);
            p.setPixel(x, y, d < 8 ? velmora::RGB(20, 18, 30) : d < 19 ? velmora::RGB(60, 90, 140)
                                                                         : velmora::RGB(220, 180, 150));
        }
    return p;
}

Picture Uniform(int width, int height) {
    Picture p(width, height);
    p.fill(velmora::RGB(120, 110, 100));
    return p;
}

struct AgreementCase {
    const char* label;
    Picture (*make)();  // null: the built-in sample's file
    int plusPresses;
};

void PrintTo(const AgreementCase& c, std::ostream* out) { *out << c.label; }

class BatchAgreementTest : public WindowTest, public ::testing::WithParamInterface<AgreementCase> {};

TEST_P(BatchAgreementTest, WindowAndBatchAnalysisAgree) {
    const AgreementCase& c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString path = QStringLiteral(VELMORA_SOURCE_DIR "/resources/sample.bmp");
    if (c.make) {
        path = dir.filePath(QStringLiteral("eye.bmp"));
        velmora::WriteBitmapFile(path.toStdString(), c.make());
    }
    const Picture original = velmora::LoadPictureFile(path.toStdString());
    const velmora::Analysis batch =
        velmora::AnalysePicture(original, {.plusPasses = c.plusPresses, .keepPictures = true});

    // The user opens the file and walks through the buttons.
    clickOriginal(path);
    ASSERT_TRUE(errors.empty());
    ASSERT_EQ(form->Image1->picture(), original);
    form->Button2->click();
    form->Button3->click();
    const velmora::Point ipf{CentreX, CentreY};
    form->Button5->click();
    for (int i = 0; i < c.plusPresses; ++i) form->Button1->click();
    form->Button4->click();

    EXPECT_EQ(ipf, batch.ipfCentre);
    EXPECT_EQ(form->Image2->picture(), batch.pictures.hue);
    EXPECT_EQ(form->Image3->picture(), batch.pictures.rows);
    EXPECT_EQ(form->Image4->picture(), batch.pictures.columns);
    EXPECT_EQ(form->Image6->picture(), batch.pictures.overlay);
    EXPECT_EQ(form->Image5->picture(), batch.pictures.smoothed);

    QStringList log;
    for (const auto& [radius, count] : batch.radiusLog) log << QStringLiteral("%1: %2").arg(radius).arg(count);
    EXPECT_EQ(form->Memo1->toPlainText(), log.join(QLatin1Char('\n')));
    if (batch.ok()) {
        EXPECT_TRUE(errors.empty());
        EXPECT_EQ((velmora::Point{CentreX, CentreY}), batch.centre);
        EXPECT_EQ(form->windowTitle(), QString::number(batch.radius));
        EXPECT_EQ(batch.radiusLog.size(), 21u);
    } else {
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].text, QString::fromStdString(batch.error) + QLatin1Char('.'));
        // The estimate stays where the projections put it.
        EXPECT_EQ((velmora::Point{CentreX, CentreY}), batch.ipfCentre);
        EXPECT_EQ(form->windowTitle(), QStringLiteral("Velmora"));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, BatchAgreementTest,
    ::testing::Values(AgreementCase{"Sample", nullptr, 0}, AgreementCase{"SampleWithPlus", nullptr, 3},
                      AgreementCase{"SyntheticEye", SyntheticEye, 0},
                      AgreementCase{"SyntheticEyeWithPlus", SyntheticEye, 2},
                      // One gray: the estimate lands on row 0 and the
                      // refinement ends with "Division by zero".
                      AgreementCase{"DivisionByZero", [] { return Uniform(40, 30); }, 0}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(BatchAgreement, TheDivisionByZeroPictureFails) {
    const velmora::Analysis a = velmora::AnalysePicture(Uniform(40, 30));
    EXPECT_EQ(a.error, "Division by zero");
    EXPECT_TRUE(a.radiusLog.empty());
}

}  // namespace
