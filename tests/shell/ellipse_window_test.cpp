// The second method in the window: the original's context menu, the yellow
// ellipse over the original at the display scale, the result under it, and
// what opening a picture does to them.

#include <QApplication>
#include <QContextMenuEvent>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QTemporaryDir>

#include "ellipse/ellipse.h"
#include "platform/bitmap_file.h"
#include "synth/synth.h"
#include "window_fixture.h"

namespace {

class EllipseWindowTest : public WindowTest {
protected:
    // A generated eye as the original, laid out as opening a file does.
    velmora::synth::LabelledPicture useEye(velmora::synth::Kind kind, std::uint64_t seed) {
        velmora::synth::LabelledPicture eye = velmora::synth::Generate(kind, seed);
        form->Image1->setPicture(eye.picture);
        form->LayOutPanels();
        return eye;
    }
    // The menu entry as the user picks it.
    void findEllipse() {
        const auto actions = form->PopupMenu1->actions();
        ASSERT_EQ(actions.size(), 1);
        actions.front()->trigger();
    }
    int yellowPixels() const {
        const QImage image = form->Shape3->grab().toImage();
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) count += image.pixelColor(x, y) == QColor(255, 255, 0);
        return count;
    }
};

TEST_F(EllipseWindowTest, ARightClickOnTheOriginalOffersTheMethodAndOpensNoDialog) {
    EXPECT_EQ(form->FindEllipse1->text(), QStringLiteral("Find pupil (ellipse)"));
    EXPECT_FALSE(form->Shape3->isVisible());
    EXPECT_FALSE(form->Label1->isVisible());
    form->show();
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(3, 3), form->Image1->mapToGlobal(QPoint(3, 3)));
    QApplication::sendEvent(form->Image1, &event);
    EXPECT_TRUE(form->PopupMenu1->isVisible());
    form->PopupMenu1->hide();
    QTest::mouseClick(form->Image1, Qt::RightButton, {}, QPoint(2, 2));
    EXPECT_EQ(dialogRuns, 0);
}

TEST_F(EllipseWindowTest, TheEllipseGoesOverTheOriginalAtItsShownScaleWithItsResultUnderIt) {
    struct Case {
        const char* name;
        velmora::synth::Kind kind;
        std::uint64_t seed;
    };
    // The sample panel shows large pictures reduced: every generated picture is.
    for (const Case c : {Case{"infrared", velmora::synth::Kind::Infrared, 3},
                         Case{"brown", velmora::synth::Kind::Brown, 5}}) {
        SCOPED_TRACE(c.name);
        makeWindow();
        const auto eye = useEye(c.kind, c.seed);
        const QString title = form->windowTitle();
        const std::vector<int> shape1 = Geometry(form->Shape1), shape2 = Geometry(form->Shape2);
        velmora::PupilEllipseWorkspace workspace;
        const auto expected = velmora::FindPupilEllipse(eye.picture, workspace);
        ASSERT_TRUE(expected.has_value());

        findEllipse();
        EXPECT_TRUE(errors.empty());
        ASSERT_TRUE(form->Shape3->ellipse().has_value());
        EXPECT_EQ(form->Shape3->ellipse()->centreX, expected->centreX);
        EXPECT_EQ(form->Shape3->penColour(), QColor(255, 255, 0));
        EXPECT_FALSE(form->Shape3->isHidden());
        // Centred on the pupil as the original shows it; as wide as the pupil there.
        const double scale = form->Image1->shownScale();
        ASSERT_LT(scale, 1.0);
        const QRect r = form->Shape3->geometry();
        const QPointF centre = form->Image1->pos() + QPointF(expected->centreX + 0.5, expected->centreY + 0.5) * scale;
        EXPECT_NEAR(r.center().x(), centre.x(), 2.0);
        EXPECT_NEAR(r.center().y(), centre.y(), 2.0);
        EXPECT_LE(r.width(), 2 * expected->semiMajor * scale + 5);
        EXPECT_GE(r.width(), 2 * expected->semiMinor * scale);
        EXPECT_GT(yellowPixels(), 0);

        const QString text = form->Label1->text();
        EXPECT_FALSE(form->Label1->isHidden());
        EXPECT_TRUE(text.contains(QString::number(expected->centreX, 'f', 2))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("radius ") + QString::number(expected->radius, 'f', 2)));
        EXPECT_TRUE(text.contains(QStringLiteral("confidence ") + QString::number(expected->confidence, 'f', 2)));
        // The two-stage results are left as they were.
        EXPECT_EQ(form->windowTitle(), title);
        EXPECT_EQ(Geometry(form->Shape1), shape1);
        EXPECT_EQ(Geometry(form->Shape2), shape2);
    }
}

// A colour photograph: the iris the method found round the pupil in magenta,
// centred where the method put it, and the pupil-to-iris ratio in the result;
// an infrared close-up (no iris found) shows neither.
TEST_F(EllipseWindowTest, TheIrisGoesRoundThePupilInASecondColourWithTheRatio) {
    velmora::synth::LabelledPicture eye;
    velmora::PupilSearchResult expected;
    for (std::uint64_t seed = 1; seed < 40 && expected.pupils.empty(); ++seed) {
        eye = velmora::synth::Generate(velmora::synth::Kind::Brown, seed);
        velmora::PupilEllipseWorkspace workspace;
        expected = velmora::FindPupils(eye.picture, workspace);
        if (!expected.pupils.empty() && !expected.pupils.front().iris) expected.pupils.clear();
    }
    ASSERT_FALSE(expected.pupils.empty()) << "no generated brown eye with its iris found";
    const velmora::EllipsePupil& pupil = expected.pupils.front();
    form->Image1->setPicture(eye.picture);
    form->LayOutPanels();
    findEllipse();
    EXPECT_TRUE(errors.empty());
    ASSERT_FALSE(form->Shape4->isHidden());
    EXPECT_EQ(form->Shape4->penColour(), QColor(255, 0, 255));
    ASSERT_TRUE(form->Shape4->ellipse().has_value());
    EXPECT_EQ(form->Shape4->ellipse()->centreX, pupil.iris->centreX);
    EXPECT_EQ(form->Shape4->ellipse()->centreY, pupil.iris->centreY);
    EXPECT_EQ(form->Shape4->ellipse()->radius, pupil.iris->radius);
    EXPECT_TRUE(form->Label1->text().endsWith(
        QStringLiteral("; pupil/iris ") + QString::number(pupil.ellipse.radius / pupil.iris->radius, 'f', 2)))
        << form->Label1->text().toStdString();

    useEye(velmora::synth::Kind::Infrared, 3);
    findEllipse();
    EXPECT_FALSE(form->Shape3->isHidden());
    EXPECT_TRUE(form->Shape4->isHidden());
    EXPECT_FALSE(form->Label1->text().contains(QStringLiteral("iris")));
}

TEST_F(EllipseWindowTest, NoPupilIsSaidPlainlyAndHidesTheEllipse) {
    useEye(velmora::synth::Kind::Infrared, 3);
    findEllipse();
    ASSERT_FALSE(form->Shape3->isHidden());
    // A closed eye, then a blank picture: no pupil in either.
    int checked = 0;
    for (const velmora::Picture& picture :
         {velmora::synth::Generate(velmora::synth::Kind::Closed, 1).picture, velmora::Picture(120, 90)}) {
        velmora::PupilEllipseWorkspace workspace;
        if (velmora::FindPupilEllipse(picture, workspace)) continue;  // a pupil the method sees: not this case
        form->Image1->setPicture(picture);
        form->LayOutPanels();
        findEllipse();
        EXPECT_TRUE(form->Shape3->isHidden());
        EXPECT_EQ(form->Label1->text(), QStringLiteral("Ellipse: no pupil"));
        EXPECT_FALSE(form->Label1->isHidden());
        ++checked;
    }
    EXPECT_GT(checked, 0);
    EXPECT_TRUE(errors.empty());
}

TEST_F(EllipseWindowTest, OpeningAPictureHidesTheEllipseAndItsResult) {
    useEye(velmora::synth::Kind::Infrared, 3);
    findEllipse();
    ASSERT_FALSE(form->Shape3->isHidden());
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("eye.bmp"));
    velmora::WriteBitmapFile(path.toStdString(), velmora::synth::Generate(velmora::synth::Kind::Blue, 2).picture);
    clickOriginal(path);
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(form->Shape3->isHidden());
    EXPECT_TRUE(form->Shape4->isHidden());
    EXPECT_TRUE(form->Label1->isHidden());
    EXPECT_EQ(form->Label1->text(), QString());
}

}  // namespace
