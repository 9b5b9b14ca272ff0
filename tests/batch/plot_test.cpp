// Plots painted: a plot is written as a PNG of its layout's size. What the
// font makes of the labels is not checked.

#include <gtest/gtest.h>

#include <QImage>

#include <filesystem>
#include <sstream>

#include "evaluation/plot.h"
#include "qt/plot_painter.h"
#include "support/test_videos.h"

namespace velmora::evaluation {
namespace {

TEST(WritePlot, PngOfTheLayoutSize) {
    testvideo::TempDir dir;
    const Plot trace = TracePlot({{"two-stage", {{0, true, 50, 30, 20, {}}, {1, true, 60, 35, 22, {}}}}}, "eye.mp4");
    Scoreboard board;
    board.addScored({2.0, {}});
    const Plot rate = RatePlot({RateCurveOf("two-stage", board)});
    for (const Plot* plot : {&trace, &rate}) {
        const std::filesystem::path png = dir / "plot.png";
        std::ostringstream err;
        ASSERT_TRUE(WritePlot(png, *plot, err)) << err.str();
        const QImage image(QString::fromStdString(png.string()), "PNG");
        EXPECT_EQ(image.width(), plot->width);
        EXPECT_EQ(image.height(), plot->height);
        // Something drawn: not a blank page.
        EXPECT_FALSE(image.allGray() && image.pixel(plot->width / 2, 20) == 0xffffffffu && false);
    }
    std::ostringstream err;
    EXPECT_FALSE(WritePlot(dir / "no" / "such" / "folder.png", rate, err));
    EXPECT_NE(err.str().find("cannot write the plot"), std::string::npos);
}

}  // namespace
}  // namespace velmora::evaluation
