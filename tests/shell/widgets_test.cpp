// The picture slot and the circle marker on their own.

#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <set>
#include <utility>

#include "shell/circle_marker.h"
#include "shell/image_slot.h"

namespace {

using velmora::Picture;
using velmora::RGB;

// The background, red, with the widget under test on it, rendered.
QImage RenderOnRed(QWidget& background) {
    background.setAutoFillBackground(true);
    QPalette palette = background.palette();
    palette.setColor(QPalette::Window, Qt::red);
    background.setPalette(palette);
    return background.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

struct AutoSizeCase {
    int pictureWidth, pictureHeight;
    int controlWidth, controlHeight;
};

// The control follows a picture of at least 1 x 1; an empty one (a metafile
// with empty bounds, say) leaves the control at the size it had, 70 x 30.
TEST(ImageSlotTest, AutoSizeFollowsOnlyAPictureOfAtLeastOneByOne) {
    const AutoSizeCase cases[] = {{154, 74, 154, 74}, {10, 10, 10, 10}, {0, 0, 70, 30}, {5, 0, 70, 30}, {1, 300, 1, 300}};
    for (const auto& c : cases) {
        ImageSlot slot;
        slot.resize(70, 30);
        slot.setAutoSize(true);
        slot.setPicture(Picture(c.pictureWidth, c.pictureHeight));
        EXPECT_EQ(slot.size(), QSize(c.controlWidth, c.controlHeight)) << c.pictureWidth << "x" << c.pictureHeight;
    }
}

TEST(ImageSlotTest, AutoSizeFollowsASizeChangeOnceTold) {
    ImageSlot slot;
    slot.setAutoSize(true);
    slot.setPicture(Picture(4, 4));
    slot.picture().setSize(9, 7);
    slot.PictureChanged();
    EXPECT_EQ(slot.size(), QSize(9, 7));
}

TEST(ImageSlotTest, WithoutAutoSizeTheControlKeepsItsSize) {
    ImageSlot slot;
    slot.resize(70, 30);
    slot.setPicture(Picture(154, 74));
    EXPECT_EQ(slot.size(), QSize(70, 30));
}

TEST(ImageSlotTest, ShowsThePictureFromTheTopLeftAtItsOwnSize) {
    QWidget background;
    background.resize(12, 12);
    ImageSlot slot(&background);
    slot.setGeometry(0, 0, 6, 4);
    Picture picture(10, 3);  // wider than the control, lower than it
    picture.fill(RGB(0, 0, 255));
    picture.setPixel(0, 0, RGB(0, 255, 0));
    picture.setPixel(5, 2, RGB(255, 255, 0));
    slot.setPicture(picture);
    const QImage image = RenderOnRed(background);
    EXPECT_EQ(image.pixelColor(0, 0), QColor(0, 255, 0));
    EXPECT_EQ(image.pixelColor(5, 2), QColor(255, 255, 0));
    EXPECT_EQ(image.pixelColor(3, 1), QColor(0, 0, 255));
    EXPECT_EQ(image.pixelColor(2, 3), QColor(255, 0, 0));  // below the picture: the panel shows
    EXPECT_EQ(image.pixelColor(6, 1), QColor(255, 0, 0));  // cut off at the control's edge
}

TEST(ImageSlotTest, AnEmptySlotPaintsNothing) {
    QWidget background;
    background.resize(8, 8);
    ImageSlot slot(&background);
    slot.setGeometry(0, 0, 8, 8);
    slot.setStretch(true);
    const QImage image = RenderOnRed(background);
    EXPECT_EQ(image.pixelColor(4, 4), QColor(255, 0, 0));
}

TEST(ImageSlotTest, StretchScalesThePictureToTheControl) {
    QWidget background;
    background.resize(10, 4);
    ImageSlot slot(&background);
    slot.setGeometry(0, 0, 10, 4);
    slot.setStretch(true);
    Picture picture(2, 1);
    picture.setPixel(0, 0, RGB(0, 0, 255));
    picture.setPixel(1, 0, RGB(255, 255, 0));
    slot.setPicture(picture);
    const QImage image = RenderOnRed(background);
    for (int y = 0; y < 4; ++y) {
        EXPECT_EQ(image.pixelColor(0, y), QColor(0, 0, 255));
        EXPECT_EQ(image.pixelColor(4, y), QColor(0, 0, 255));
        EXPECT_EQ(image.pixelColor(5, y), QColor(255, 255, 0));
        EXPECT_EQ(image.pixelColor(9, y), QColor(255, 255, 0));
    }
}

TEST(ImageSlotTest, ALeftClickOverTheSlotIsAClick) {
    ImageSlot slot;
    slot.resize(20, 20);
    QSignalSpy clicks(&slot, &ImageSlot::clicked);
    QTest::mouseClick(&slot, Qt::RightButton, {}, QPoint(5, 5));
    EXPECT_EQ(clicks.count(), 0);
    QTest::mouseClick(&slot, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(clicks.count(), 1);
    // Released away from the slot: no click.
    QTest::mousePress(&slot, Qt::LeftButton, {}, QPoint(5, 5));
    QTest::mouseRelease(&slot, Qt::LeftButton, {}, QPoint(40, 5));
    EXPECT_EQ(clicks.count(), 1);
}

// The pixels of the marker's outline, drawn on red.
std::set<std::pair<int, int>> Outline(const QImage& image, QColor pen) {
    std::set<std::pair<int, int>> points;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y) == pen) {
                points.insert({x, y});
            } else {
                EXPECT_EQ(image.pixelColor(x, y), QColor(255, 0, 0)) << x << "," << y;
            }
        }
    return points;
}

class CircleMarkerTest : public ::testing::TestWithParam<int> {};

// A 1-pixel circle inscribed in the control: it touches all four edges, is
// symmetric, and leaves its inside and the corners transparent.
TEST_P(CircleMarkerTest, DrawsAThinCircleInscribedInTheControl) {
    const int side = GetParam();
    QWidget background;
    background.resize(side, side);
    CircleMarker marker(QColor(0, 255, 255), &background);
    marker.setGeometry(0, 0, side, side);
    const auto points = Outline(RenderOnRed(background), QColor(0, 255, 255));
    ASSERT_FALSE(points.empty());
    int minX = side, maxX = -1, minY = side, maxY = -1;
    for (const auto& [x, y] : points) {
        minX = std::min(minX, x), maxX = std::max(maxX, x);
        minY = std::min(minY, y), maxY = std::max(maxY, y);
        EXPECT_TRUE(points.count({side - 1 - x, y})) << x << "," << y;
        EXPECT_TRUE(points.count({x, side - 1 - y})) << x << "," << y;
    }
    EXPECT_EQ(minX, 0);
    EXPECT_EQ(minY, 0);
    EXPECT_EQ(maxX, side - 1);
    EXPECT_EQ(maxY, side - 1);
    EXPECT_FALSE(points.count({side / 2, side / 2}));
    EXPECT_FALSE(points.count({0, 0}));
    // A thin pen: each row crosses the outline at most twice, in short runs.
    EXPECT_LT(points.size(), static_cast<std::size_t>(4 * side));
}

INSTANTIATE_TEST_SUITE_P(Sizes, CircleMarkerTest, ::testing::Values(20, 21, 46, 60));

TEST(CircleMarkerShape, InANonSquareControlTheCircleIsCentred) {
    QWidget background;
    background.resize(30, 20);
    CircleMarker marker(QColor(255, 255, 255), &background);
    marker.setGeometry(0, 0, 30, 20);
    EXPECT_EQ(marker.circleRect(), QRect(5, 0, 20, 20));
    const auto points = Outline(RenderOnRed(background), QColor(255, 255, 255));
    for (const auto& [x, y] : points) {
        EXPECT_GE(x, 5);
        EXPECT_LE(x, 24);
    }
}

}  // namespace
