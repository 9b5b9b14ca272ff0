// Labels files and scoring against them.

#include <gtest/gtest.h>

#include <string>

#include "batch/truth.h"
#include "platform/error.h"

namespace velmora::batch {
namespace {

// Follows labels from CSV text to a printed score. ParseLabels turns the text into Labels, whose
// find gives the rows of one picture or video frame; ScorePupil grades a found pupil against those
// rows, and Scoreboard gathers the grades into rates, means and a summary. Each stage is tested on
// input built by hand, so a scoring test does not depend on the parser. An absent value is an
// empty optional throughout, distinct from zero, and a null from find means that there is no
// label.
TEST(ParseLabels, ReadsHeaderQuotingLineEndsAndEmptyRadius) {
    // The byte order mark is a literal of its own because a hex escape takes in every hex digit
    // after it: joined up, the "f" of "file" would become part of \xBF. The text mixes CRLF and LF
    // line ends, and its last line has none.
    const Labels labels = ParseLabels(
        "\xEF\xBB\xBF" "file,cx,cy,r\r\n"
        "a.png,10,20,5\r\n"
        "\n"
        "\"odd, \"\"name\"\".png\", 1.5 ,-2,\n"
        "\"two\nlines.bmp\",3,4\n"
        "c.bmp,0,0,0",
        "labels.csv");
    // The header and the blank line add no label.
    EXPECT_EQ(labels.size(), 4u);
    ASSERT_NE(labels.find("a.png"), nullptr);
    const Label* a = &labels.find("a.png")->rows.at(0);
    EXPECT_EQ(a->cx, 10);
    EXPECT_EQ(a->cy, 20);
    EXPECT_EQ(a->r, 5.0);
    ASSERT_NE(labels.find("odd, \"name\".png"), nullptr);
    // Doubled quotes inside a quoted field become one quote, and the comma there does not split
    // the field. The blanks round 1.5 are dropped.
    const Label* odd = &labels.find("odd, \"name\".png")->rows.at(0);
    EXPECT_EQ(odd->cx, 1.5);
    EXPECT_EQ(odd->cy, -2);
    EXPECT_FALSE(odd->r.has_value());
    ASSERT_NE(labels.find("two\nlines.bmp"), nullptr);
    // This row stops after cy. Leaving the fourth field out means the same as leaving it empty.
    EXPECT_FALSE(labels.find("two\nlines.bmp")->rows.at(0).r.has_value());
    ASSERT_NE(labels.find("c.bmp"), nullptr);
    // A written 0 is a radius of zero. An empty optional would not compare equal to 0.0, so this
    // also proves that the value is present.
    EXPECT_EQ(labels.find("c.bmp")->rows.at(0).r, 0.0);
}

TEST(ParseLabels, MalformedLinesNameTheirLine) {
    const std::pair<std::string, std::string> cases[] = {
        {"file,cx,cy,r\na.png,1\n", "labels.csv:2: expected the columns file,cx,cy,r, found 2 fields"},
        {"a.png,1,2,3,4,5\n", "labels.csv:1: expected the columns file,cx,cy,r, found 6 fields"},
        {"file,frame,cx,cy,r\na.mp4,1,2\n", "labels.csv:2: expected the columns file,frame,cx,cy,r, found 3 fields"},
        {"file,cx,cy,r\na.png,1,2,3,4\n", "labels.csv:2: expected the columns file,cx,cy,r, found 5 fields"},
        {"a.mp4,-1,2,3,4\n", "labels.csv:1: frame must be a whole number from 0"},
        {"file,frame,cx,cy\na.mp4,1.5,2,3\n", "labels.csv:2: frame must be a whole number from 0"},
        {"a.mp4,7,,,\na.mp4,7,1,2,\n", "labels.csv:2: a picture with no pupil has no other row: a.mp4 frame 7"},
        {"a.png,x,2,3\n", "labels.csv:1: cx and cy must be numbers"},
        {"a.png,1,,3\n", "labels.csv:1: cx and cy must be numbers"},
        {"a.png,1,2e3,3\n", "labels.csv:1: cx and cy must be numbers"},
        {"a.png,1,nan,3\n", "labels.csv:1: cx and cy must be numbers"},
        {"a.png,1,2,-3\n", "labels.csv:1: r must be empty or a number not below 0"},
        {",1,2,3\n", "labels.csv:1: empty file name"},
        // Several pupil rows for one file are fine; a no-pupil row is the file's only row.
        {"a.png,1,2,3\nb.png,1,2,3\na.png,,,\n", "labels.csv:3: a picture with no pupil has no other row: a.png"},
        {"a.png,,\na.png,4,5,6\n", "labels.csv:2: a picture with no pupil has no other row: a.png"},
        {"a.png,,,\na.png,,,\n", "labels.csv:2: a picture with no pupil has no other row: a.png"},
        {"a.png,,,4\n", "labels.csv:1: r must be empty where cx and cy are"},
        {"a.png,,2,\n", "labels.csv:1: cx and cy must be numbers"},
        {"\"a.png,1,2,3\n", "labels.csv:1: unterminated quoted field"},
        {"\"a\"x.png,1,2,3\n", "labels.csv:1: text after a closing quote"},
        {"\"multi\nline\",1,2\nb.png,q,1\n", "labels.csv:3: cx and cy must be numbers"},
    };
    for (const auto& [text, message] : cases) {
        try {
            ParseLabels(text, "labels.csv");
            // Reached only if nothing was thrown. ADD_FAILURE does not leave the test, so the
            // remaining cases still run.
            ADD_FAILURE() << "accepted: " << text;
        } catch (const Error& e) {
            EXPECT_EQ(std::string(e.what()), message) << text;
        }
    }
}

TEST(ParseLabels, SeveralPupilsAndNoPupilRows) {
    const Labels labels = ParseLabels(
        "file,cx,cy,r\n"
        "face.png,10,20,5\n"
        "closed.png,,,\n"
        "face.png,110,25,6\n"
        "shut.png, , \n",
        "labels.csv");
    // size() counts rows, not files: face.png has two, and the closed and shut eyes one each.
    EXPECT_EQ(labels.size(), 4u);
    const PictureLabels* face = labels.find("face.png");
    ASSERT_NE(face, nullptr);
    ASSERT_EQ(face->rows.size(), 2u);
    EXPECT_FALSE(face->noPupil());
    EXPECT_EQ(face->rows[1].cx, 110);
    for (const char* closed : {"closed.png", "shut.png"}) {
        ASSERT_NE(labels.find(closed), nullptr) << closed;
        // A field holding only blanks counts as empty, so "shut.png, , " is a no-pupil row just
        // like "closed.png,,,".
        EXPECT_TRUE(labels.find(closed)->noPupil()) << closed;
    }
}

TEST(ParseLabels, FrameColumnFromTheHeaderOrFiveFields) {
    // With a header naming "frame" every line has it (r may be left out);
    // without one, a line of five fields has it and pictures' lines do not.
    const Labels headed = ParseLabels("file,frame,cx,cy,r\nv.mp4,0,10,20,5\nv.mp4,3,11,21\n", "l.csv");
    ASSERT_NE(headed.find("v.mp4", 0), nullptr);
    EXPECT_EQ(headed.find("v.mp4", 0)->rows.at(0).cx, 10);
    EXPECT_EQ(headed.find("v.mp4", 0)->rows.at(0).r, 5.0);
    ASSERT_NE(headed.find("dir/v.mp4", 3), nullptr);  // by file name, as for pictures
    EXPECT_FALSE(headed.find("v.mp4", 3)->rows.at(0).r.has_value());
    EXPECT_EQ(headed.find("v.mp4", 1), nullptr);
    EXPECT_EQ(headed.find("v.mp4"), nullptr);  // a frame's label is not the file's

    // Without a header each line is judged by its own field count, so both kinds can share a file.
    // The comma at the end of "v.mp4,10,7,8," makes an empty fifth field, which keeps it a frame's
    // row with no radius.
    const Labels mixed = ParseLabels("a.png,1,2,3\nv.mp4,2,4,5,6\nv.mp4,10,7,8,\n", "l.csv");
    EXPECT_EQ(mixed.size(), 3u);
    ASSERT_NE(mixed.find("a.png"), nullptr);
    // A label for the whole file does not answer for one of its frames, just as a frame's label
    // does not answer for the file.
    EXPECT_EQ(mixed.find("a.png", 0), nullptr);
    ASSERT_NE(mixed.find("v.mp4", 2), nullptr);
    EXPECT_EQ(mixed.find("v.mp4", 2)->rows.at(0).cy, 5);
    ASSERT_NE(mixed.find("v.mp4", 10), nullptr);
    EXPECT_FALSE(mixed.find("v.mp4", 10)->rows.at(0).r.has_value());
}

TEST(Labels, MatchTheArgumentFirstThenItsFileName) {
    Labels labels;
    labels.add({"data/left/eye.png", 1, 1, {}});
    labels.add({"eye.png", 2, 2, {}});
    labels.add({"right/other.png", 3, 3, {}});
    EXPECT_TRUE(labels.add({"eye.png", 9, 9, {}}));  // a second pupil

    // The bare name "eye.png" would match too and give two rows. The single row with cx 1 shows
    // that the full path is tried first and the two sets are not merged.
    EXPECT_EQ(labels.find("data/left/eye.png")->rows.size(), 1u);  // as given, before the file name
    EXPECT_EQ(labels.find("data/left/eye.png")->rows[0].cx, 1);
    EXPECT_EQ(labels.find("data/right/eye.png")->rows.size(), 2u);  // by file name
    EXPECT_EQ(labels.find("eye.png")->rows[0].cx, 2);
    EXPECT_EQ(labels.find("right/other.png")->rows[0].cx, 3);
    EXPECT_EQ(labels.find("other.png"), nullptr);  // a label's folder is not dropped
    // The fallback drops the argument's whole folder at once, so it looks for "other.png" and does
    // not try "right/other.png" on the way.
    EXPECT_EQ(labels.find("/abs/right/other.png"), nullptr);
    // Matching labels respects case, unlike the stem clash check of --save.
    EXPECT_EQ(labels.find("eye.PNG"), nullptr);
}

// Labels of a picture with one pupil; an empty r stands for a radius that was not labelled.
PictureLabels One(double cx, double cy, std::optional<double> r) { return {{{"f", cx, cy, r}}}; }

TEST(ScorePupil, DistanceToTwoDecimalsAndSignedRadiusError) {
    // The offsets 3 and 4 give a distance of exactly 5. The radius error is found minus labelled,
    // 10 - 12 = -2, so a negative value means the pupil was found too small.
    const Score s = ScorePupil(One(10, 20, 12), FoundPupil{13, 24, 10});
    EXPECT_TRUE(s.found);
    EXPECT_FALSE(s.falseDetection());
    EXPECT_EQ(s.centreError, 5.0);
    EXPECT_EQ(s.radiusError, -2.0);
    // The stored error itself is rounded, not just its printed form: the square root of 2 becomes
    // 1.41.
    EXPECT_DOUBLE_EQ(ScorePupil(One(0, 0, {}), FoundPupil{1, 1, 10}).centreError, 1.41);
    EXPECT_DOUBLE_EQ(ScorePupil(One(0.5, 0, {}), FoundPupil{0, 0, 10}).centreError, 0.5);
    // The square root of 5 is 2.236..., so 2.24 shows rounding to nearest where cutting off would
    // give 2.23.
    EXPECT_DOUBLE_EQ(ScorePupil(One(0, 0, {}), FoundPupil{2, 1, 10}).centreError, 2.24);
    EXPECT_FALSE(ScorePupil(One(0, 0, {}), FoundPupil{2, 1, 10}).radiusError.has_value());
}

TEST(ScorePupil, NearestOfSeveralPupilsNoPupilAndFalseDetection) {
    // Two eyes: scored against the nearer, with that eye's radius.
    const PictureLabels face{{{"f", 100, 50, 10}, {"f", 300, 50, 20}}};
    // Offsets of -3 and 4 from the second eye give 5, and 18.5 - 20 gives -1.5. Measured against
    // the first eye the centre would be almost 200 px off.
    const Score right = ScorePupil(face, FoundPupil{297, 54, 18.5});
    EXPECT_EQ(right.nearest, 1u);
    EXPECT_EQ(right.centreError, 5.0);
    EXPECT_EQ(right.radiusError, -1.5);
    EXPECT_EQ(ScorePupil(face, FoundPupil{99, 50, 10}).nearest, 0u);
    EXPECT_EQ(ScorePupil(face, FoundPupil{200, 50, 10}).nearest, 0u);  // a tie: the first row
    // Finding nothing where pupils are labelled is a miss, which is kept apart from a false
    // detection.
    const Score none = ScorePupil(face, std::nullopt);
    EXPECT_FALSE(none.found);
    EXPECT_FALSE(none.falseDetection());

    // The closing false marks a row without a pupil, so its zeros are not a position to measure
    // from.
    const PictureLabels closed{{{"c", 0, 0, {}, false}}};
    EXPECT_TRUE(ScorePupil(closed, FoundPupil{5, 5, 5}).falseDetection());
    // Both sides agree that there is no pupil, so this is a right answer and not a miss.
    const Score rejected = ScorePupil(closed, std::nullopt);
    EXPECT_TRUE(rejected.noPupil);
    EXPECT_FALSE(rejected.falseDetection());
}

TEST(Scoreboard, RatesMeansMedianAndUnlabelledFiles) {
    Scoreboard board;
    // Centre errors 0, 1, 2.24, 5, 7.07 and 12; radius errors where labelled.
    board.addScored({0.0, 1.0});
    // Each pair is centre error, then radius error. The negative sign matters here: it must not
    // cancel the positive errors in the mean of absolute values.
    board.addScored({1.0, -3.0});
    board.addScored({2.24, std::nullopt});
    board.addScored({5.0, 0.0});
    board.addScored({7.07, std::nullopt});
    board.addScored({12.0, 2.0});
    EXPECT_FALSE(board.falseDetectionRate().has_value());
    board.addFailed();  // a miss at every distance
    // Unlabelled files are only listed. They do not enter the rates, whose denominator stays at 7:
    // six scored and one failed.
    board.addUnlabelled("x.bmp");
    board.addUnlabelled("y\n.bmp");

    // Errors 0 and 1 are within 1 px. The rate at 2 px is the same because the next error is 2.24.
    EXPECT_DOUBLE_EQ(*board.rate(1), 2.0 / 7);
    EXPECT_DOUBLE_EQ(*board.rate(2), 2.0 / 7);
    EXPECT_DOUBLE_EQ(*board.rate(3), 3.0 / 7);
    EXPECT_DOUBLE_EQ(*board.rate(5), 4.0 / 7);  // at most 5 counts
    EXPECT_DOUBLE_EQ(*board.rate(10), 5.0 / 7);
    EXPECT_DOUBLE_EQ(*board.rate(15), 6.0 / 7);
    // The failed file has no distance, so means and median run over six values while the rates run
    // over seven.
    EXPECT_DOUBLE_EQ(*board.meanCentreError(), (0 + 1 + 2.24 + 5 + 7.07 + 12) / 6);
    // With an even count the median is the mean of the two middle values, here the third and
    // fourth of six.
    EXPECT_DOUBLE_EQ(*board.medianCentreError(), (2.24 + 5) / 2);
    // Only the four files with a radius error are averaged.
    EXPECT_DOUBLE_EQ(*board.meanAbsoluteRadiusError(), (1.0 + 3.0 + 0.0 + 2.0) / 4);

    const std::string summary = board.summary();
    EXPECT_NE(summary.find("files scored: 7 (1 failed, counted as misses)\n"), std::string::npos) << summary;
    EXPECT_NE(summary.find("detection rate (centre error <= 5 px): 57.14% (4/7)\n"), std::string::npos);
    EXPECT_NE(summary.find("rate at 1 px: 28.57% (2/7)\n"), std::string::npos);
    EXPECT_NE(summary.find("rate at 15 px: 85.71% (6/7)\n"), std::string::npos);
    EXPECT_NE(summary.find("median centre error: 3.62 px\n"), std::string::npos);
    EXPECT_NE(summary.find("mean absolute radius error: 1.50 px\n"), std::string::npos);
    // The line break inside the second name is printed as \n, so each name keeps to one line of
    // the list.
    EXPECT_NE(summary.find("files with no label: 2\n  \"x.bmp\"\n  \"y\\n.bmp\"\n"), std::string::npos);
}

TEST(Scoreboard, OddCountMedianAndNothingToScore) {
    Scoreboard odd;
    // Added out of order on purpose: the middle value as added is 1, and only sorting gives 4.
    for (double e : {9.0, 1.0, 4.0}) odd.addScored({e, std::nullopt});
    EXPECT_DOUBLE_EQ(*odd.medianCentreError(), 4.0);
    EXPECT_FALSE(odd.meanAbsoluteRadiusError().has_value());

    Scoreboard empty;
    empty.addUnlabelled("a.bmp");
    // With nothing scored the rate is empty rather than a division by zero, and the summary prints
    // it as n/a.
    EXPECT_FALSE(empty.rate(5).has_value());
    const std::string summary = empty.summary();
    EXPECT_NE(summary.find("files scored: 0\n"), std::string::npos) << summary;
    EXPECT_NE(summary.find("detection rate (centre error <= 5 px): n/a\n"), std::string::npos);
    EXPECT_NE(summary.find("mean centre error: n/a\n"), std::string::npos);
    // The line on false detections is left out altogether when no picture labelled as having no
    // pupil was scored.
    EXPECT_EQ(summary.find("false detections"), std::string::npos);
}

// A pupil found at this distance from its label. It relies on the defaults of Score, which are a
// found pupil and a label that has one.
Score Found(double centreError) { return {centreError, std::nullopt}; }
// The method answered "no pupil". The argument says whether the label agrees: true makes it a
// right answer, false a miss.
Score NoPupilAnswer(bool noPupilLabelled) {
    Score s;
    s.found = false;
    s.noPupil = noPupilLabelled;
    return s;
}
// found keeps its default of true, so this is a pupil reported where the label has none.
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
    // The argument puts the failure among the pictures without a pupil, so it does not lower the
    // detection rate.
    board.addFailed(true);                  // closed eye, not analysed
    // The rates are over the pictures with a pupil only.
    EXPECT_DOUBLE_EQ(*board.rate(5), 1.0 / 2);
    // Four pictures have no pupil: the false detection, the two right answers and the failed one.
    // The failure counts in the denominator but not as a false detection.
    EXPECT_DOUBLE_EQ(*board.falseDetectionRate(), 1.0 / 4);
    const std::string summary = board.summary();
    // The six are the two pictures with a pupil and the four without.
    EXPECT_NE(summary.find("files scored: 6 (1 failed, counted as misses)\n"), std::string::npos) << summary;
    EXPECT_NE(summary.find("detection rate (centre error <= 5 px): 50.00% (1/2)\n"), std::string::npos);
    EXPECT_NE(summary.find("no pupil found (counted as misses): 1\n"), std::string::npos);
    EXPECT_NE(summary.find("false detections (no pupil labelled): 25.00% (1/4)\n"), std::string::npos);
}

TEST(Scoreboard, MethodsSideBySide) {
    Scoreboard twoStage, ellipse;
    twoStage.addScored(Found(8));
    twoStage.addScored(OnClosedEye());
    twoStage.addUnlabelled("u.bmp");
    ellipse.addScored(Found(0.5));
    ellipse.addScored(NoPupilAnswer(true));
    ellipse.addUnlabelled("u.bmp");
    // The boards are passed by pointer and must outlive the call. Columns follow the order of this
    // list.
    const std::string table = Scoreboard::summary({{"two-stage", &twoStage}, {"ellipse", &ellipse}});
    const std::string expected =
        "method                                 | two-stage     | ellipse\n"
        "files scored:                          | 2             | 2\n"
        "detection rate (centre error <= 5 px): | 0.00% (0/1)   | 100.00% (1/1)\n";
    // Only the start of the table is compared, so rows further down can change without breaking
    // this check. The two-stage error of 8 px is beyond the 5 px limit, hence 0/1 against 1/1.
    EXPECT_EQ(table.substr(0, expected.size()), expected) << table;
    EXPECT_NE(table.find("false detections (no pupil labelled):  | 100.00% (1/1) | 0.00% (0/1)\n"),
              std::string::npos)
        << table;
    // The unlabelled files once, after the table.
    EXPECT_TRUE(table.ends_with("files with no label: 1\n  \"u.bmp\"\n")) << table;
}

}  // namespace
}  // namespace velmora::batch
