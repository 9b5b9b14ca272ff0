// The method table: names and --method's values, and each entry's outcome
// against its method's own routine.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>

#include "ellipse/ellipse.h"
#include "pipeline/analysis.h"
#include "pipeline/methods.h"
#include "platform/bitmap_file.h"
#include "synth/synth.h"

namespace velmora {
namespace {

// The table's constants double as indexes into PupilMethods(), so reordering the entries without
// the constants fails here first. Each text in the case list is parsed, and a text that parses
// must also come back unchanged from MethodSelectionName. Matching is exact: a capital letter, an
// empty text or a comma-separated list gives nullopt rather than a partial selection.
TEST(MethodTable, NamesAndSelections) {
    ASSERT_EQ(PupilMethods().size(), 2u);
    EXPECT_EQ(PupilMethods()[kTwoStageMethod].name, "two-stage");
    EXPECT_EQ(PupilMethods()[kEllipseMethod].name, "ellipse");
    const std::pair<std::string, std::optional<MethodSelection>> cases[] = {
        {"two-stage", MethodSelection{kTwoStageMethod}},
        {"ellipse", MethodSelection{kEllipseMethod}},
        {"both", MethodSelection{kTwoStageMethod, kEllipseMethod}},  // every method, in table order
        {"Ellipse", std::nullopt},
        {"", std::nullopt},
        {"two-stage,ellipse", std::nullopt},
        {"all", std::nullopt},
    };
    for (const auto& [text, selection] : cases) {
        EXPECT_EQ(ParseMethodSelection(text), selection) << text;
        if (selection) {
            EXPECT_EQ(MethodSelectionName(*selection), text);
        }
    }
    EXPECT_EQ(MethodChoices(), "two-stage, ellipse or both");
    // The argument is put on both sides of each name, while the commas and the "or" stay outside
    // it.
    EXPECT_EQ(MethodChoices("\""), "\"two-stage\", \"ellipse\" or \"both\"");
    EXPECT_EQ(DefaultMethods(), MethodSelection{kTwoStageMethod});
}

// Each entry gives what its routine gives, one workspace serving picture
// after picture of different sizes.
TEST(RunMethods, OutcomesAreTheMethodsOwnAnswers) {
    const Picture sample = ReadBitmap24File(std::string(VELMORA_SOURCE_DIR) + "/resources/sample.bmp");
    const Picture closed = synth::Generate(synth::Kind::Closed, 4).picture;
    Picture line(30, 1);
    line.fill(RGB(200, 100, 20));
    MethodWorkspace workspace;
    const MethodSelection both = *ParseMethodSelection("both");
    // The sample comes round again at the end, after a picture of another kind and a single row
    // have used the same workspace, so anything left over from them would show as a changed
    // answer. Pointers keep the list from copying the pictures.
    for (const Picture* picture : std::initializer_list<const Picture*>{&sample, &closed, &line, &sample}) {
        for (const int plus : {0, 2}) {
            const PictureResult result = RunMethods(*picture, both, {.plusPasses = plus}, workspace);
            EXPECT_EQ(result.width, picture->width());
            EXPECT_EQ(result.height, picture->height());
            ASSERT_EQ(result.outcomes.size(), 2u);
            EXPECT_EQ(result.outcomes[0].method, kTwoStageMethod);
            EXPECT_EQ(result.outcomes[1].method, kEllipseMethod);

            // The reference run gets no workspace, so it can't share leftovers with the run under
            // test.
            const Analysis expected = AnalysePicture(*picture, {.plusPasses = plus});
            const MethodOutcome& twoStage = *result.outcome(kTwoStageMethod);
            const Analysis* details = twoStage.detailsAs<Analysis>();
            ASSERT_NE(details, nullptr);
            EXPECT_EQ(details->centre, expected.centre);
            EXPECT_EQ(details->radiusLog, expected.radiusLog);
            EXPECT_EQ(twoStage.error, expected.error);
            // Addresses are compared, so firstFailure() and outcome() must both point at the entry
            // stored in the result, not at copies. With both methods run, the two-stage entry is
            // the only failure expected, as the ellipse entry must be ok below.
            EXPECT_EQ(result.firstFailure(), expected.ok() ? nullptr : &twoStage);
            if (expected.ok()) {
                ASSERT_EQ(twoStage.pupils.size(), 1u);
                EXPECT_EQ(twoStage.pupils[0].centreX, expected.centre.x);
                EXPECT_EQ(twoStage.pupils[0].centreY, expected.centre.y);
                EXPECT_EQ(twoStage.pupils[0].radius, expected.radius);
            } else {
                EXPECT_TRUE(twoStage.pupils.empty());
            }

            const std::optional<PupilEllipse> found = FindPupilEllipse(*picture);
            const MethodOutcome& ellipse = *result.outcome(kEllipseMethod);
            // Finding no pupil is an answer, not an error: the outcome stays ok and its list is
            // empty.
            EXPECT_TRUE(ellipse.ok());
            ASSERT_EQ(ellipse.pupils.size(), found ? 1u : 0u);
            if (found) {
                // The comparison is exact, with no tolerance: turning an ellipse into a finding
                // and back must not change these fields at all.
                const PupilEllipse back = EllipseOf(ellipse.pupils[0]);
                EXPECT_EQ(back.centreX, found->centreX);
                EXPECT_EQ(back.semiMinor, found->semiMinor);
                EXPECT_EQ(back.angleDegrees, found->angleDegrees);
                EXPECT_EQ(back.confidence, found->confidence);
            }
        }
    }
    // The sample's refined centre (76, 37), and the ellipse method's "no
    // pupil" on a line.
    const PictureResult one = RunMethods(sample, both, {}, workspace);
    EXPECT_EQ(one.outcome(kTwoStageMethod)->pupils[0].centreX, 76);
    EXPECT_TRUE(RunMethods(line, {kEllipseMethod}, {}, workspace).outcomes[0].pupils.empty());
    // Asking for a method that was not selected gives a null pointer, so callers must check before
    // they use it.
    EXPECT_EQ(RunMethods(line, {kEllipseMethod}, {}, workspace).outcome(kTwoStageMethod), nullptr);
}

TEST(RunMethods, KeptPicturesOnlyWhenAsked) {
    const Picture sample = ReadBitmap24File(std::string(VELMORA_SOURCE_DIR) + "/resources/sample.bmp");
    MethodWorkspace workspace;
    const auto kept = [&](bool keep) {
        const PictureResult r = RunMethods(sample, {kTwoStageMethod}, {.keepPictures = keep}, workspace);
        return !r.outcomes[0].detailsAs<Analysis>()->pictures.hue.empty();
    };
    // The keeping run goes first on the shared workspace, so the second check also shows that its
    // pictures don't turn up in a later run that did not ask for them.
    EXPECT_TRUE(kept(true));
    EXPECT_FALSE(kept(false));
}

// An eye camera's frame: a dark pupil (level 30) in an iris (110) 2.8 times
// as wide, on lighter skin (185), with a glint and a little noise.
Picture EyeCameraFrame(int size, double cx, double cy, double r, unsigned seed) {
    Picture pic(size, size);
    // Unsigned arithmetic wraps, so a given seed yields the same frame on every run.
    std::uint32_t state = seed * 2654435761u + 1;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const double d = std::hypot(x - cx, y - cy);
            // The edge is a ramp one pixel wide: with r = 10, a pixel at distance 9.5 counts
            // fully, at 10 by half and at 10.5 not at all. That lets a fractional centre or radius
            // show in the grey levels.
            const double inPupil = std::clamp(r + 0.5 - d, 0.0, 1.0);
            const double inIris = std::clamp(2.8 * r + 0.5 - d, 0.0, 1.0);
            const double glint = std::hypot(x - cx - 0.4 * r, y - cy + 0.4 * r) < 2 ? 1 : 0;
            state = state * 1664525u + 1013904223u;
            // The top byte, 0 to 255, becomes noise from -2 to just under 2.
            const double noise = static_cast<double>(state >> 24) / 64.0 - 2;
            // The terms add up because the discs are nested: 185 - 75 gives the iris 110, a
            // further -80 gives the pupil 30, and +220 gives the glint 250. The last sum holds
            // only while the glint lies inside the pupil, as it does for the radii used below.
            const double v = 185 + (110 - 185) * inIris + (30 - 110) * inPupil + glint * (250 - 30) + noise;
            const int g = static_cast<int>(std::lround(std::clamp(v, 0.0, 255.0)));
            pic.setPixel(x, y, RGB(g, g, g));
        }
    }
    return pic;
}

// A pupil tracked in its window is the pupil a search of the whole frame
// finds, as confident: the window holds the iris round it that tells a
// pupil from a blink's blob (the last frame's pupil a pixel away).
TEST(TrackingSearch, TheWindowsPupilIsAsConfidentAsTheWholeFramesOne) {
    PupilEllipseWorkspace ws;
    const struct {
        double cx, cy, r;
    } cases[] = {{96.3, 90.6, 10}, {70.5, 110.25, 8}, {120.2, 80.7, 12}, {60.5, 60.5, 9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.cx << "," << c.cy << " r " << c.r);
        const Picture pic = EyeCameraFrame(192, c.cx, c.cy, c.r, static_cast<unsigned>(c.cx));
        const PupilSearchResult whole = FindPupils(pic, ws);
        ASSERT_EQ(whole.pupils.size(), 1u);
        // The last finding is one pixel right of and one above the drawn centre, with the exact
        // radius, so the window is placed slightly off the pupil.
        PupilFinding last;
        last.centreX = c.cx + 1;
        last.centreY = c.cy - 1;
        last.radius = c.r;
        const PupilSearchResult near = FindPupils(pic, ws, TrackingSearch(last, pic.width(), pic.height()));
        ASSERT_EQ(near.pupils.size(), 1u);
        const PupilEllipse& a = whole.pupils[0].ellipse;
        const PupilEllipse& b = near.pupils[0].ellipse;
        EXPECT_NEAR(a.centreX, c.cx, 0.1);
        EXPECT_NEAR(a.centreY, c.cy, 0.1);
        // The two searches must agree ten times more closely with each other than the whole-frame
        // search must with the drawn centre.
        EXPECT_NEAR(b.centreX, a.centreX, 0.01);
        EXPECT_NEAR(b.centreY, a.centreY, 0.01);
        EXPECT_NEAR(b.radius, a.radius, 0.01);
        EXPECT_NEAR(b.confidence, a.confidence, 0.01);
        EXPECT_GE(b.confidence, kTrackingMinConfidence);
    }
}

}  // namespace
}  // namespace velmora
