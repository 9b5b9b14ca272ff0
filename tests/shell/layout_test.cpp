// The panel layout: every slot sized to the original picture, GroupBox1's
// slots in a 2 x 2 grid, both panels fitted around their contents, GroupBox3
// under GroupBox1, the window sized to hold them.

#include <QPlainTextEdit>
#include <map>
#include <ostream>
#include <string>

#include "window_fixture.h"

namespace {

struct LayoutCase {
    const char* name;
    int pictureWidth;  // 0: the built-in sample, as at start
    int pictureHeight;
    std::map<std::string, std::vector<int>> geometry;  // left, top, width, height
    int windowWidth;
    int windowHeight;
};
// The case's name, not its bytes: test names stay the same from build to build.
void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.name; }

const LayoutCase kLayoutCases[] = {
    {"Sample",
     0,
     0,
     {{"Image1", {16, 24, 154, 74}},
      {"Image2", {16, 56, 154, 74}},
      {"Image3", {180, 56, 154, 74}},
      {"Image4", {16, 140, 154, 74}},
      {"Image6", {180, 140, 154, 74}},
      {"GroupBox1", {200, 8, 349, 229}},  // the image sum 349 beats the button sum 194
      {"Image5", {160, 23, 154, 74}},
      {"GroupBox3", {8, 247, 329, 112}},  // 112 beats 96
      {"GroupBox2", {8, 8, 185, 113}},
      {"Memo1", {8, 128, 185, 113}},
      {"Button2", {16, 24, 75, 25}},
      {"Button3", {104, 24, 75, 25}},
      {"Button5", {8, 24, 113, 25}},
      {"Button4", {8, 56, 113, 25}},
      {"Button1", {128, 24, 25, 25}}},
     564,
     414},
    {"TenByTen",
     10,
     10,
     {{"Image1", {16, 24, 10, 10}},
      {"Image2", {16, 56, 10, 10}},
      {"Image3", {36, 56, 10, 10}},
      {"Image4", {16, 76, 10, 10}},
      {"Image6", {36, 76, 10, 10}},
      {"GroupBox1", {200, 8, 194, 101}},  // the button sum 194 wins
      {"Image5", {160, 23, 10, 10}},
      {"GroupBox3", {8, 119, 185, 96}},  // the button sum 96 wins
      {"GroupBox2", {8, 8, 185, 113}},
      {"Memo1", {8, 128, 185, 113}},
      {"Button2", {16, 24, 75, 25}},
      {"Button3", {104, 24, 75, 25}},
      {"Button5", {8, 24, 113, 25}},
      {"Button4", {8, 56, 113, 25}},
      {"Button1", {128, 24, 25, 25}}},
     409,
     270},
    {"Wide",
     320,
     240,
     {{"Image1", {16, 24, 320, 240}},   // of which GroupBox2 shows the top-left part
      {"GroupBox2", {8, 8, 185, 113}},  // keeps its size whatever the picture
      {"Image3", {346, 56, 320, 240}},
      {"Image4", {16, 306, 320, 240}},
      {"Image6", {346, 306, 320, 240}},
      {"GroupBox1", {200, 8, 681, 561}},
      {"Image5", {160, 23, 320, 240}},
      {"GroupBox3", {8, 579, 495, 278}}},
     896,
     912},
};

class LayoutTest : public WindowTest, public ::testing::WithParamInterface<LayoutCase> {};
using PanelLayoutTest = WindowTest;

TEST_P(LayoutTest, PlacesEverySlotAndPanel) {
    const LayoutCase& c = GetParam();
    if (c.pictureWidth > 0) openPicture(c.pictureWidth, c.pictureHeight);
    for (const auto& [name, expected] : c.geometry) {
        const auto* control = form->findChild<QWidget*>(QString::fromStdString(name));
        ASSERT_NE(control, nullptr) << name;
        EXPECT_EQ(Geometry(control), expected) << name;
    }
    EXPECT_EQ(form->Width(), c.windowWidth);
    EXPECT_EQ(form->Height(), c.windowHeight);
    // Image2's picture follows the original's size, 24 bits a pixel.
    const velmora::Picture& hue = form->Image2->picture();
    EXPECT_EQ(hue.width(), form->Image1->width());
    EXPECT_EQ(hue.height(), form->Image1->height());
    EXPECT_EQ(hue.pixelFormat(), velmora::PixelFormat::Bit24);
}

INSTANTIATE_TEST_SUITE_P(Pictures, LayoutTest, ::testing::ValuesIn(kLayoutCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PanelLayoutTest, HuePictureKeepsItsTopLeftPixelsAndTheAddedPartIsWhite) {
    velmora::Picture& hue = form->Image2->picture();
    hue.setPixel(3, 2, velmora::RGB(10, 20, 30));
    openPicture(200, 100);
    EXPECT_EQ(hue.width(), 200);
    EXPECT_EQ(hue.height(), 100);
    EXPECT_EQ(hue.pixel(3, 2), velmora::RGB(10, 20, 30));
    EXPECT_EQ(hue.pixel(199, 99), velmora::clWhite);
    EXPECT_EQ(hue.pixel(160, 10), velmora::clWhite);
    openPicture(5, 4);
    EXPECT_EQ(hue.width(), 5);
    EXPECT_EQ(hue.height(), 4);
    EXPECT_EQ(hue.pixel(3, 2), velmora::RGB(10, 20, 30));
}

TEST_F(PanelLayoutTest, LeavesThePicturesOfTheOtherSlotsAlone) {
    form->Image3->setPicture(velmora::Picture(154, 74));
    form->Image6->setPicture(velmora::Picture(154, 74));
    openPicture(10, 10);
    EXPECT_EQ(form->Image3->picture().width(), 154);
    EXPECT_EQ(form->Image6->picture().height(), 74);
    EXPECT_TRUE(form->Image5->picture().empty());
}

TEST_F(PanelLayoutTest, SameSizeAgainChangesNothingButAWindowResizedByHand) {
    openPicture(154, 74);
    velmora::Picture& hue = form->Image2->picture();
    hue.setPixel(0, 0, velmora::clBlack);
    const velmora::Picture hueBefore = hue;
    std::vector<std::vector<int>> before;
    for (QWidget* w : form->findChildren<QWidget*>()) before.push_back(Geometry(w));

    form->resize(700, 500);  // the user resizes the window
    openPicture(154, 74);

    std::vector<std::vector<int>> after;
    for (QWidget* w : form->findChildren<QWidget*>()) after.push_back(Geometry(w));
    EXPECT_EQ(after, before);
    EXPECT_EQ(hue, hueBefore);
    EXPECT_EQ(form->Width(), 564);
    EXPECT_EQ(form->Height(), 414);
}

TEST_F(PanelLayoutTest, KeepsWhereTheUserLeftThePanels) {
    form->GroupBox1->move(50, 8);    // dragged left, over GroupBox2
    form->GroupBox3->move(30, 400);  // dragged down and right
    form->GroupBox2->move(60, 70);
    openPicture(154, 74);
    EXPECT_EQ(Geometry(form->GroupBox1), (std::vector<int>{50, 8, 349, 229}));
    EXPECT_EQ(form->Width(), 50 + 349 + 15);
    // GroupBox3 goes back 10 pixels under GroupBox1, keeping its Left.
    EXPECT_EQ(Geometry(form->GroupBox3), (std::vector<int>{30, 8 + 229 + 10, 329, 112}));
    EXPECT_EQ(form->Height(), 247 + 112 + 55);
    EXPECT_EQ(form->GroupBox2->pos(), QPoint(60, 70));
}

TEST_F(PanelLayoutTest, ReadsTheTopOfGroupBox1AsTheUserLeftIt) {
    form->GroupBox1->move(200, 40);
    openPicture(10, 10);
    EXPECT_EQ(form->GroupBox3->y(), 40 + 101 + 10);
    EXPECT_EQ(form->Height(), 151 + 96 + 55);
}

}  // namespace
