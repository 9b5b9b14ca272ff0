// The result picture --save writes: the two markers over the original.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "inputs/saved_pictures.h"
#include "platform/error.h"

namespace velmora::inputs {
namespace {

// A run in which the ellipse method found `e` (or nothing).
PictureResult EllipseFound(std::optional<PupilEllipse> e) {
    PictureResult result;
    MethodOutcome outcome;
    outcome.method = kEllipseMethod;
    if (e) outcome.pupils.push_back(FindingOf(*e));
    result.outcomes.push_back(outcome);
    return result;
}

// The yellow ellipse: a rotated 1-pixel outline whose extremes are the
// ellipse's, drawn after the circles, and nothing for "no pupil".
TEST(DrawResult, YellowEllipseRotatedAroundItsCentre) {
    Picture black(100, 80);
    black.fill(clBlack);
    const Colour yellow = RGB(255, 255, 0);
    struct Case {
        double angle;
        int halfWidth, halfHeight;  // the outline's extent from the centre
    };
    for (const Case c : {Case{0, 20, 8}, Case{90, 8, 20}, Case{180, 20, 8}}) {
        PupilEllipse e;
        e.centreX = 50;
        e.centreY = 40;
        e.semiMajor = 20;
        e.semiMinor = 8;
        e.angleDegrees = c.angle;
        e.radius = 14;
        const Picture out = DrawResult(black, nullptr, EllipseFound(e));
        Rect box{1000, 1000, -1, -1};
        int count = 0;
        for (int y = 0; y < out.height(); ++y) {
            for (int x = 0; x < out.width(); ++x) {
                if (out.pixel(x, y) == black.pixel(x, y)) continue;
                ASSERT_EQ(out.pixel(x, y), yellow) << x << ", " << y;
                box = {std::min(box.left, x), std::min(box.top, y), std::max(box.right, x), std::max(box.bottom, y)};
                ++count;
            }
        }
        SCOPED_TRACE(c.angle);
        EXPECT_NEAR(box.left, 50 - c.halfWidth, 1);
        EXPECT_NEAR(box.right, 50 + c.halfWidth, 1);
        EXPECT_NEAR(box.top, 40 - c.halfHeight, 1);
        EXPECT_NEAR(box.bottom, 40 + c.halfHeight, 1);
        EXPECT_EQ(out.pixel(50, 40), clBlack);  // an outline, not a filled shape
        EXPECT_LT(count, 120);                  // one pixel wide: about the perimeter (~95)
    }
    // Over the circles of a two-stage run; "no pupil" adds nothing.
    Analysis a;
    a.ipfCentre = {30, 25};
    a.centre = {50, 30};
    a.radius = 12;
    EXPECT_EQ(DrawResult(black, &a, EllipseFound(std::nullopt)), DrawResult(black, a));
    EXPECT_EQ(DrawResult(black, nullptr, EllipseFound(std::nullopt)), black);
}

TEST(DrawResult, WhiteEstimateCircleAndAquaPupilCircleInscribedInTheirBoxes) {
    Picture black(80, 60);
    black.fill(clBlack);
    Analysis a;
    a.ipfCentre = {30, 25};
    a.centre = {50, 30};
    a.radius = 12;
    const Picture out = DrawResult(black, a);

    // Bounding boxes of the pixels in each colour, and nothing else painted.
    Rect white{1000, 1000, -1, -1}, aqua{1000, 1000, -1, -1};
    const auto grow = [](Rect& r, int x, int y) {
        r = {std::min(r.left, x), std::min(r.top, y), std::max(r.right, x), std::max(r.bottom, y)};
    };
    for (int y = 0; y < out.height(); ++y) {
        for (int x = 0; x < out.width(); ++x) {
            const Colour c = out.pixel(x, y);
            if (c == clWhite) grow(white, x, y);
            else if (c == clAqua) grow(aqua, x, y);
            else ASSERT_EQ(c, clBlack) << x << ", " << y;
        }
    }
    // Boxes (cx - 10, cy - 10) 20 x 20 and (x - r, y - r) 2r x 2r, last pixel included.
    EXPECT_EQ(white, (Rect{20, 15, 39, 34}));
    EXPECT_EQ(aqua, (Rect{38, 18, 61, 41}));
    // An outline, not a disc.
    EXPECT_EQ(out.pixel(30, 25), clBlack);
    EXPECT_EQ(out.pixel(50, 30), clBlack);
    // The aqua circle is drawn over the white one where they cross.
    bool crossed = false;
    for (int y = 15; y < 35; ++y) crossed |= out.pixel(38, y) == clAqua;
    EXPECT_TRUE(crossed);

    // A failed run has no pupil circle; markers off the picture are clipped.
    Analysis failed;
    failed.error = "Division by zero";
    failed.ipfCentre = {0, 0};
    const Picture clipped = DrawResult(black, failed);
    Rect quarter{1000, 1000, -1, -1};
    for (int y = 0; y < 60; ++y) {
        for (int x = 0; x < 80; ++x) {
            const Colour c = clipped.pixel(x, y);
            if (c == clWhite) grow(quarter, x, y);
            else ASSERT_EQ(c, clBlack) << x << ", " << y;
        }
    }
    // Only the quarter of the box (-10, -10) .. (9, 9) inside the picture.
    EXPECT_EQ(quarter, (Rect{0, 0, 9, 9}));
}

namespace fs = std::filesystem;

class WholeFiles : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() /
               ("velmora-whole-" + std::to_string(::getpid()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    std::vector<std::string> names() const {
        std::vector<std::string> n;
        for (const auto& e : fs::directory_iterator(dir_)) n.push_back(e.path().filename().string());
        std::sort(n.begin(), n.end());
        return n;
    }
    static std::string read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    fs::path dir_;
};

const std::vector<std::uint8_t> kBytes(100000, 0x5A);

TEST_F(WholeFiles, ReplaceTheFileAndLeaveNothingElse) {
    std::ofstream(dir_ / "a.bmp") << "old";
    WriteFileWhole(dir_ / "a.bmp", kBytes);
    WriteFileWhole(dir_ / "b.bmp", kBytes);
    EXPECT_EQ(names(), (std::vector<std::string>{"a.bmp", "b.bmp"}));
    EXPECT_EQ(read(dir_ / "a.bmp"), std::string(kBytes.begin(), kBytes.end()));
}

// A full disk (the temporary leads to /dev/full, where every write fails
// with "no space"), a name taken by a folder and a folder that is not there:
// the file keeps what it held, the temporary is gone, the error names the file.
TEST_F(WholeFiles, AFailedWriteLeavesTheOldFileAndNoTemporary) {
    std::ofstream(dir_ / "a.bmp") << "old";
    fs::create_symlink("/dev/full", dir_ / "full.tmp");
    fs::create_directory(dir_ / "taken.bmp");
    struct Case {
        fs::path path, temporary;
    };
    for (const Case& c : {Case{dir_ / "a.bmp", dir_ / "full.tmp"}, Case{dir_ / "taken.bmp", dir_ / "t.tmp"},
                          Case{dir_ / "missing" / "a.bmp", dir_ / "missing" / "t.tmp"}}) {
        try {
            WriteFileVia(c.path, c.temporary, kBytes);
            ADD_FAILURE() << c.path << " was written";
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), "Cannot write file " + c.path.string());
        }
        EXPECT_FALSE(fs::exists(fs::symlink_status(c.temporary))) << c.temporary;
    }
    EXPECT_EQ(read(dir_ / "a.bmp"), "old");
    EXPECT_EQ(names(), (std::vector<std::string>{"a.bmp", "taken.bmp"}));
}

}  // namespace
}  // namespace velmora::inputs
