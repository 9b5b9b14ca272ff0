// Scores of one picture and of a whole run against the labels.

#include <gtest/gtest.h>

#include <string>

#include "evaluation/scoring.h"

namespace velmora::evaluation {
namespace {

PictureLabels One(double cx, double cy, std::optional<double> r) { return {{{"f", cx, cy, r}}}; }

TEST(ScorePupil, DistanceToTwoDecimalsAndSignedRadiusError) {
    const Score s = ScorePupil(One(10, 20, 12), FoundPupil{13, 24, 10});
    EXPECT_TRUE(s.found);
    EXPECT_FALSE(s.falseDetection());
    EXPECT_EQ(s.centreError, 5.0);
    EXPECT_EQ(s.radiusError, -2.0);
    EXPECT_DOUBLE_EQ(ScorePupil(One(0, 0, {}), FoundPupil{1, 1, 10}).centreError, 1.41);
    EXPECT_DOUBLE_EQ(ScorePupil(One(0.5, 0, {}), FoundPupil{0, 0, 10}).centreError, 0.5);
    EXPECT_DOUBLE_EQ(ScorePupil(One(0, 0, {}), FoundPupil{2, 1, 10}).centreError, 2.24);
    EXPECT_FALSE(ScorePupil(One(0, 0, {}), FoundPupil{2, 1, 10}).radiusError.has_value());
}

TEST(ScorePupil, NearestOfSeveralPupilsNoPupilAndFalseDetection) {
    // Two eyes: scored against the nearer, with that eye's radius.
    const PictureLabels face{{{"f", 100, 50, 10}, {"f", 300, 50, 20}}};
    const Score right = ScorePupil(face, FoundPupil{297, 54, 18.5});
    EXPECT_EQ(right.nearest, 1u);
    EXPECT_EQ(right.centreError, 5.0);
    EXPECT_EQ(right.radiusError, -1.5);
    EXPECT_EQ(ScorePupil(face, FoundPupil{99, 50, 10}).nearest, 0u);
    EXPECT_EQ(ScorePupil(face, FoundPupil{200, 50, 10}).nearest, 0u);  // a tie: the first row
    const Score none = ScorePupil(face, std::nullopt);
    EXPECT_FALSE(none.found);
    EXPECT_FALSE(none.falseDetection());

    const PictureLabels closed{{{"c", 0, 0, {}, false}}};
    EXPECT_TRUE(ScorePupil(closed, FoundPupil{5, 5, 5}).falseDetection());
    const Score rejected = ScorePupil(closed, std::nullopt);
    EXPECT_TRUE(rejected.noPupil);
    EXPECT_FALSE(rejected.falseDetection());
}

// Faces: the worse eye's distance to the pupil found nearest to it, over the
// distance between the labelled eyes (200 px here).
TEST(ScorePupils, EyeCentreErrorIsTheWorseEyeOverTheEyeDistance) {
    const PictureLabels face{{{"f", 100, 50, 10}, {"f", 300, 50, 10}}};
    struct Case {
        const char* name;
        std::vector<FoundPupil> pupils;
        std::optional<double> expected;
    };
    const Case cases[] = {
        {"both eyes, the right one 6 px off", {{103, 54, 9}, {300, 56, 10}}, 6.0 / 200},
        {"the best pupil second in the list", {{300, 50, 10}, {100, 40, 10}}, 10.0 / 200},
        {"one eye found: the other's error is its distance to it", {{100, 50, 10}}, 1.0},
        {"both pupils on one eye", {{100, 50, 10}, {102, 50, 10}}, 198.0 / 200},
        {"no pupil", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Score s = ScorePupils(face, c.pupils);
        EXPECT_TRUE(s.twoEyes);
        ASSERT_EQ(s.eyeCentreError.has_value(), c.expected.has_value());
        if (c.expected) {
            EXPECT_DOUBLE_EQ(*s.eyeCentreError, *c.expected);
        }
        // The usual score stays the best pupil's.
        if (!c.pupils.empty()) {
            EXPECT_EQ(s.centreError, ScorePupil(face, c.pupils.front()).centreError);
        }
    }
    // One labelled pupil, or none: no eye-centre error.
    EXPECT_FALSE(ScorePupils(One(10, 10, 5), {{10, 10, 5}, {50, 10, 5}}).twoEyes);
    EXPECT_FALSE(ScorePupils(PictureLabels{{{"c", 0, 0, {}, false}}}, {{1, 1, 1}}).twoEyes);
}

TEST(Scoreboard, EyeCentreRatesOnlyWhenEveryPictureHasTwoEyes) {
    const PictureLabels face{{{"f", 100, 50, 10}, {"f", 300, 50, 10}}};
    Scoreboard faces;
    faces.addScored(ScorePupils(face, {{100, 50, 10}, {304, 50, 10}}));   // 0.02
    faces.addScored(ScorePupils(face, {{100, 50, 10}, {300, 70, 10}}));   // 0.10
    faces.addScored(ScorePupils(face, {{100, 50, 10}, {300, 90, 10}}));   // 0.20
    faces.addScored(ScorePupils(face, {}));                               // a miss
    EXPECT_DOUBLE_EQ(*faces.eyeCentreRate(0.05), 0.25);
    EXPECT_DOUBLE_EQ(*faces.eyeCentreRate(0.10), 0.5);
    EXPECT_DOUBLE_EQ(*faces.eyeCentreRate(0.25), 0.75);
    EXPECT_NE(faces.summary().find("eye-centre error <= 0.05 / 0.10 / 0.25: 25.00% / 50.00% / 75.00% (of 4)\n"),
              std::string::npos)
        << faces.summary();
    // A picture with one labelled pupil in the run: no eye-centre line.
    Scoreboard mixed = faces;
    mixed.addScored(ScorePupils(One(10, 10, 5), {{10, 10, 5}}));
    EXPECT_EQ(mixed.summary().find("eye-centre"), std::string::npos);
    EXPECT_FALSE(Scoreboard().eyeCentreRate(0.05).has_value());
}

// A video's frames at 60 fps, one character a frame: 'p' labelled with a
// pupil, 'n' labelled with no pupil and answered with one, 'q' labelled with
// no pupil and quiet (no pupil answered, or in a blink), 'u' unlabelled, '|'
// the next video. The labelled no-pupil stretches of 50 ms or more, and how
// many of them were found.
TEST(Scoreboard, NoPupilStretchesOfFiftyMillisecondsOrMore) {
    const struct {
        const char* frames;
        std::pair<int, int> expected;
    } cases[] = {
        {"pnnqp", {1, 1}},      // three frames: 50 ms to the next frame
        {"pnqp", {0, 0}},       // two: 33 ms
        {"pnnnp", {1, 0}},      // never quiet
        {"pqnnnnnnp", {1, 1}},  // quiet in its first frame only
        {"pnnq", {1, 1}},       // to the video's end: its last frame and one interval
        {"pnnq|nnn", {2, 1}},   // each video's stretch ends there
        {"nnupnq", {0, 0}},     // an unlabelled frame ends a stretch too
        {"q", {0, 0}},          // one frame, at the end: no duration known
        {"pqqqpnnnpqqq", {3, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.frames);
        Scoreboard board;
        int video = 0, frame = 0;
        for (const char* f = c.frames; *f; ++f, ++frame) {
            if (*f == '|') {
                ++video;
                frame = -1;
                continue;
            }
            board.addFrame(std::to_string(video), frame / 60.0, *f == 'n' || *f == 'q', *f == 'q');
        }
        EXPECT_EQ(board.noPupilStretches(), c.expected);
    }
}

// The summary's line, only when the labels have such a stretch.
TEST(Scoreboard, NoPupilStretchLine) {
    Scoreboard board;
    const auto frames = [&](int from, const char* states) {  // at 30 fps, as above
        for (int i = 0; states[i]; ++i) board.addFrame("v", (from + i) / 30.0, states[i] != 'p', states[i] == 'q');
    };
    frames(0, "pqp");  // 33 ms
    EXPECT_EQ(board.summary().find("stretches"), std::string::npos) << board.summary();
    frames(3, "qnpnnp");
    EXPECT_NE(board.summary().find("no-pupil stretches >= 50 ms found as a blink or no pupil: 50.00% (1/2)\n"),
              std::string::npos)
        << board.summary();
}

TEST(Scoreboard, RatesMeansMedianAndUnlabelledFiles) {
    Scoreboard board;
    // Centre errors 0, 1, 2.24, 5, 7.07 and 12; radius errors where labelled.
    board.addScored({0.0, 1.0});
    board.addScored({1.0, -3.0});
    board.addScored({2.24, std::nullopt});
    board.addScored({5.0, 0.0});
    board.addScored({7.07, std::nullopt});
    board.addScored({12.0, 2.0});
    EXPECT_FALSE(board.falseDetectionRate().has_value());
    board.addFailed();  // a miss at every distance
    board.addUnlabelled("x.bmp");
    board.addUnlabelled("y\n.bmp");

    EXPECT_DOUBLE_EQ(*board.rate(1), 2.0 / 7);
    EXPECT_DOUBLE_EQ(*board.rate(2), 2.0 / 7);
    EXPECT_DOUBLE_EQ(*board.rate(3), 3.0 / 7);
    EXPECT_DOUBLE_EQ(*board.rate(5), 4.0 / 7);  // at most 5 counts
    EXPECT_DOUBLE_EQ(*board.rate(10), 5.0 / 7);
    EXPECT_DOUBLE_EQ(*board.rate(15), 6.0 / 7);
    EXPECT_DOUBLE_EQ(*board.meanCentreError(), (0 + 1 + 2.24 + 5 + 7.07 + 12) / 6);
    EXPECT_DOUBLE_EQ(*board.medianCentreError(), (2.24 + 5) / 2);
    EXPECT_DOUBLE_EQ(*board.meanAbsoluteRadiusError(), (1.0 + 3.0 + 0.0 + 2.0) / 4);

    const std::string summary = board.summary();
    EXPECT_NE(summary.find("files scored: 7 (1 failed, counted as misses)\n"), std::string::npos) << summary;
    EXPECT_NE(summary.find("detection rate (centre error <= 5 px): 57.14% (4/7)\n"), std::string::npos);
    EXPECT_NE(summary.find("rate at 1 px: 28.57% (2/7)\n"), std::string::npos);
    EXPECT_NE(summary.find("rate at 15 px: 85.71% (6/7)\n"), std::string::npos);
    EXPECT_NE(summary.find("median centre error: 3.62 px\n"), std::string::npos);
    EXPECT_NE(summary.find("mean absolute radius error: 1.50 px\n"), std::string::npos);
    EXPECT_NE(summary.find("files with no label: 2\n  \"x.bmp\"\n  \"y\\n.bmp\"\n"), std::string::npos);
}

TEST(Scoreboard, OddCountMedianAndNothingToScore) {
    Scoreboard odd;
    for (double e : {9.0, 1.0, 4.0}) odd.addScored({e, std::nullopt});
    EXPECT_DOUBLE_EQ(*odd.medianCentreError(), 4.0);
    EXPECT_FALSE(odd.meanAbsoluteRadiusError().has_value());

    Scoreboard empty;
    empty.addUnlabelled("a.bmp");
    EXPECT_FALSE(empty.rate(5).has_value());
    const std::string summary = empty.summary();
    EXPECT_NE(summary.find("files scored: 0\n"), std::string::npos) << summary;
    EXPECT_NE(summary.find("detection rate (centre error <= 5 px): n/a\n"), std::string::npos);
    EXPECT_NE(summary.find("mean centre error: n/a\n"), std::string::npos);
    EXPECT_EQ(summary.find("false detections"), std::string::npos);
}

Score Found(double centreError) { return {centreError, std::nullopt}; }
Score NoPupilAnswer(bool noPupilLabelled) {
    Score s;
    s.found = false;
    s.noPupil = noPupilLabelled;
    return s;
}
Score OnClosedEye() {
    Score s;
    s.noPupil = true;
    return s;
}

TEST(Scoreboard, NoPupilAnswersAndFalseDetections) {
    Scoreboard board;
    board.addScored(Found(1));
    board.addScored(NoPupilAnswer(false));  // a miss on an open eye
    board.addScored(OnClosedEye());         // a false detection
    board.addScored(NoPupilAnswer(true));   // right: no pupil there
    board.addScored(NoPupilAnswer(true));
    board.addFailed(true);                  // closed eye, not analysed
    // The rates are over the pictures with a pupil only.
    EXPECT_DOUBLE_EQ(*board.rate(5), 1.0 / 2);
    EXPECT_DOUBLE_EQ(*board.falseDetectionRate(), 1.0 / 4);
    const std::string summary = board.summary();
    EXPECT_NE(summary.find("files scored: 6 (1 failed, counted as misses)\n"), std::string::npos) << summary;
    EXPECT_NE(summary.find("detection rate (centre error <= 5 px): 50.00% (1/2)\n"), std::string::npos);
    EXPECT_NE(summary.find("no pupil found (counted as misses): 1\n"), std::string::npos);
    EXPECT_NE(summary.find("false detections (no pupil labelled): 25.00% (1/4)\n"), std::string::npos);
}

// What a confidence threshold buys and costs: a pupil found below it counts
// as "no pupil", a hit lost on an open eye and a false detection saved on a
// closed one; a method that does not rate its pupils has no curve.
TEST(ConfidenceCurve, DetectionAndFalseDetectionRatesAgainstTheThreshold) {
    const PictureLabels open{{Label{"o.bmp", 50, 50, 10.0}}};
    const PictureLabels closed{{Label{"c.bmp", 0, 0, std::nullopt, false}}};
    Scoreboard board;
    board.addScored(ScorePupil(open, FoundPupil{51, 50, 10, 0.9}));   // a hit, sure
    board.addScored(ScorePupil(open, FoundPupil{50, 53, 10, 0.4}));   // a hit, unsure
    board.addScored(ScorePupil(open, FoundPupil{70, 50, 10, 0.95}));  // 20 px off: a miss at 5 px
    board.addScored(ScorePupil(open, std::nullopt));                  // "no pupil": a miss
    board.addFailed();                                                // a miss
    board.addScored(ScorePupil(closed, FoundPupil{40, 40, 8, 0.3}));  // false, unsure
    board.addScored(ScorePupil(closed, FoundPupil{40, 40, 8, 0.6}));  // false
    board.addScored(ScorePupil(closed, std::nullopt));                // right
    const struct {
        double threshold, rate, falseRate;
    } cases[] = {
        {0.0, 2.0 / 5, 2.0 / 3}, {0.3, 2.0 / 5, 2.0 / 3}, {0.35, 2.0 / 5, 1.0 / 3},
        {0.5, 1.0 / 5, 1.0 / 3}, {0.9, 1.0 / 5, 0.0},     {0.95, 0.0, 0.0},
    };
    for (const auto& c : cases) {
        const auto rates = board.ratesAtConfidence(c.threshold, 5);
        ASSERT_TRUE(rates.has_value());
        EXPECT_DOUBLE_EQ(rates->first, c.rate) << c.threshold;
        EXPECT_DOUBLE_EQ(rates->second, c.falseRate) << c.threshold;
    }
    EXPECT_DOUBLE_EQ(board.ratesAtConfidence(0.9, 25)->first, 2.0 / 5);  // the far one counts within 25 px
    const ConfidenceCurve curve = ConfidenceCurveOf("ellipse", board);
    ASSERT_EQ(curve.points.size(), 21u);  // 0, 0.05, ..., 1
    EXPECT_EQ(curve.points[8], (std::tuple<double, double, double>{0.4, 2.0 / 5, 1.0 / 3}));
    EXPECT_EQ(std::get<0>(curve.points.back()), 1.0);

    // No rated pupil: no curve. No picture without a pupil: no false rate.
    Scoreboard unrated;
    unrated.addScored(ScorePupil(open, FoundPupil{51, 50, 10}));
    EXPECT_FALSE(unrated.ratesAtConfidence(0, 5).has_value());
    EXPECT_TRUE(ConfidenceCurveOf("two-stage", unrated).points.empty());
    Scoreboard openOnly;
    openOnly.addScored(ScorePupil(open, FoundPupil{51, 50, 10, 0.5}));
    EXPECT_EQ(openOnly.ratesAtConfidence(0.5, 5), (std::pair<double, double>{1.0, -1.0}));
}

TEST(Scoreboard, MethodsSideBySide) {
    Scoreboard twoStage, ellipse;
    twoStage.addScored(Found(8));
    twoStage.addScored(OnClosedEye());
    twoStage.addUnlabelled("u.bmp");
    ellipse.addScored(Found(0.5));
    ellipse.addScored(NoPupilAnswer(true));
    ellipse.addUnlabelled("u.bmp");
    const std::string table = Scoreboard::summary({{"two-stage", &twoStage}, {"ellipse", &ellipse}});
    const std::string expected =
        "method                                 | two-stage     | ellipse\n"
        "files scored:                          | 2             | 2\n"
        "detection rate (centre error <= 5 px): | 0.00% (0/1)   | 100.00% (1/1)\n";
    EXPECT_EQ(table.substr(0, expected.size()), expected) << table;
    EXPECT_NE(table.find("false detections (no pupil labelled):  | 100.00% (1/1) | 0.00% (0/1)\n"),
              std::string::npos)
        << table;
    // The unlabelled files once, after the table.
    EXPECT_TRUE(table.ends_with("files with no label: 1\n  \"u.bmp\"\n")) << table;
}

}  // namespace
}  // namespace velmora::evaluation
