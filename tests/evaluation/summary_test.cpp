// A run's scores from its records: each record counted once for each method
// of the run, as scored, failed or unlabelled, and the summary of one method
// or several.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "evaluation/summary.h"
#include "pipeline/analysis.h"

namespace velmora::evaluation {
namespace {

Analysis Found(int x, int y, int r) {
    Analysis a;
    a.width = 100;
    a.height = 80;
    a.centre = {x, y};
    a.radius = r;
    return a;
}

Analysis Failed() {
    Analysis a;
    a.error = "Division by zero";
    return a;
}

PupilEllipse Ellipse(double x, double y, double r) {
    PupilEllipse e;
    e.centreX = x;
    e.centreY = y;
    e.semiMajor = e.semiMinor = e.radius = r;
    e.confidence = 0.9;
    return e;
}

PictureLabels Pupil(double cx, double cy, double r) { return {{Label{"f", cx, cy, r}}}; }
PictureLabels NoPupil() { return {{Label{.file = "f", .r = {}, .pupil = false}}}; }

Record Labelled(Record record, const std::optional<PictureLabels>& labels) {
    if (labels) AttachTruth(record, *labels);
    return record;
}

Record Both(const std::string& file, Analysis twoStage, std::optional<PupilEllipse> ellipse) {
    return MakeRecord(file, PictureResult{100, 80, {TwoStageOutcome(std::move(twoStage)), EllipseOutcome(ellipse)}});
}

// Every kind of record once, both methods run: what each board counts.
TEST(RunScores, EachRecordCountsOnceForEachMethod) {
    RunScores scores({kTwoStageMethod, kEllipseMethod});
    const struct {
        const char* what;
        Record record;
    } records[] = {
        {"both found, 2 px and 0 px off", Labelled(Both("a", Found(52, 40, 10), Ellipse(50, 40, 10)), Pupil(50, 40, 10))},
        {"two-stage failed, ellipse found", Labelled(Both("b", Failed(), Ellipse(30, 30, 8)), Pupil(30, 33, 8))},
        {"a file that could not be read, labelled", Labelled(ErrorRecord("c", "Cannot open file c"), Pupil(1, 1, 1))},
        {"a file that failed, labelled with no pupil", Labelled(ErrorRecord("d", "Bitmap image is not valid"), NoPupil())},
        {"two-stage failed on a closed eye, ellipse said no pupil",
         Labelled(Both("e", Failed(), std::nullopt), NoPupil())},
        {"both found a pupil on a closed eye", Labelled(Both("f", Found(5, 5, 5), Ellipse(5, 5, 5)), NoPupil())},
        {"unlabelled", Both("g", Found(5, 5, 5), std::nullopt)},
    };
    for (const auto& r : records) scores.add(r.record);
    Record frame = Both("v.mp4", Found(5, 5, 5), std::nullopt);
    frame.frame = 3;
    scores.add(frame);  // an unlabelled frame: counted, not listed

    const Scoreboard& twoStage = scores.board(kTwoStageMethod);
    const Scoreboard& ellipse = scores.board(kEllipseMethod);
    // Pictures with a pupil: a, b, c. Two-stage: a hit (2 px), b and c failed.
    EXPECT_DOUBLE_EQ(*twoStage.rate(5), 1.0 / 3);
    EXPECT_DOUBLE_EQ(*twoStage.rate(1), 0.0);
    // Ellipse: a (0 px) and b (3 px) hit, c failed.
    EXPECT_DOUBLE_EQ(*ellipse.rate(5), 2.0 / 3);
    EXPECT_DOUBLE_EQ(*ellipse.rate(2), 1.0 / 3);
    // Closed eyes: d, e, f. The failures there are neither a false detection
    // nor a right "no pupil", but they are closed eyes labelled.
    EXPECT_DOUBLE_EQ(*twoStage.falseDetectionRate(), 1.0 / 3);  // f
    EXPECT_DOUBLE_EQ(*ellipse.falseDetectionRate(), 1.0 / 3);   // f; e answered right, d failed

    const std::string summary = scores.summary();
    EXPECT_NE(summary.find("false detections (no pupil labelled):  | 33.33% (1/3)"), std::string::npos) << summary;
    EXPECT_NE(summary.find("| 6 (4 failed, counted as misses) | 6 (2 failed, counted as misses)\n"),
              std::string::npos)
        << summary;
    EXPECT_TRUE(summary.ends_with("frames with no label: 1\nfiles with no label: 1\n  \"g\"\n")) << summary;
}

// The failed picture labelled with no pupil: in the false-detection line's
// count, never in the rates over pictures with a pupil.
TEST(RunScores, AFailedPictureLabelledNoPupilIsAClosedEyeNotAMiss) {
    RunScores scores({kTwoStageMethod});
    scores.add(Labelled(MakeRecord("open", PictureResult{100, 80, {TwoStageOutcome(Found(50, 40, 10))}}),
                        Pupil(50, 40, 10)));
    scores.add(Labelled(ErrorRecord("shut", "Division by zero"), NoPupil()));
    const std::string summary = scores.summary();
    EXPECT_NE(summary.find("files scored: 2 (1 failed, counted as misses)\n"), std::string::npos) << summary;
    EXPECT_NE(summary.find("detection rate (centre error <= 5 px): 100.00% (1/1)\n"), std::string::npos) << summary;
    EXPECT_NE(summary.find("false detections (no pupil labelled): 0.00% (0/1)\n"), std::string::npos) << summary;
}

TEST(RunScores, OneMethodsSummaryAndCurves) {
    const Record record = Labelled(MakeRecord("a", PictureResult{100, 80, {EllipseOutcome(Ellipse(50, 41, 10))}}),
                                   Pupil(50, 40, 10));
    RunScores ellipse({kEllipseMethod});
    ellipse.add(record);
    EXPECT_TRUE(ellipse.summary().starts_with("method: ellipse\nfiles scored: 1\n")) << ellipse.summary();
    ASSERT_EQ(ellipse.rateCurves().size(), 1u);
    EXPECT_EQ(ellipse.rateCurves()[0].method, "ellipse");
    EXPECT_EQ(ellipse.rateCurves()[0].points[2], (std::pair<double, double>{1.0, 1.0}));

    // The two-stage method alone: its summary as it always was, no heading.
    RunScores twoStage({kTwoStageMethod});
    twoStage.add(Labelled(MakeRecord("a", PictureResult{100, 80, {TwoStageOutcome(Found(50, 40, 10))}}),
                          Pupil(50, 40, 10)));
    EXPECT_TRUE(twoStage.summary().starts_with("files scored: 1\n")) << twoStage.summary();
}

// A tally travels without its record (velmora-dask's workers send it back)
// and counts as the record does.
TEST(RunScores, TallyCountsAsItsRecord) {
    const std::vector<Record> records = {
        Labelled(Both("a", Found(52, 40, 10), Ellipse(50, 40, 10)), Pupil(50, 40, 10)),
        Labelled(ErrorRecord("d", "x"), NoPupil()),
        Both("g", Found(5, 5, 5), std::nullopt),
    };
    const MethodSelection both{kTwoStageMethod, kEllipseMethod};
    RunScores direct(both), tallied(both);
    for (const Record& r : records) {
        direct.add(r);
        tallied.add(TallyOf(r, both));
    }
    EXPECT_EQ(direct.summary(), tallied.summary());
}

// A video's frames: the blink state is the ellipse method's (its pupil
// signal), so it finds a stretch for that method only; the two-stage method
// finds one only where it answers "no pupil" itself, and it never does. A
// tally counts a stretch as its record does.
TEST(RunScores, NoPupilStretchesAreFoundByEachMethodsOwnAnswers) {
    const MethodSelection both{kTwoStageMethod, kEllipseMethod};
    RunScores direct(both), tallied(both);
    const std::string states = "ppbbbbpp";  // p: a pupil labelled and found; b: none labelled, a blink
    for (std::size_t i = 0; i < states.size(); ++i) {
        const bool blink = states[i] == 'b';
        Record r = Both("v.mp4", Found(50, 40, 10), blink ? std::nullopt : std::optional(Ellipse(50, 40, 10)));
        r.frame = static_cast<std::int64_t>(i);
        r.time = static_cast<double>(i) / 50;
        r.signal = FrameSignal{};
        r.signal->blink = blink;
        r = Labelled(std::move(r), blink ? NoPupil() : Pupil(50, 40, 10));
        direct.add(r);
        tallied.add(TallyOf(r, both));
    }
    EXPECT_EQ(direct.board(kEllipseMethod).noPupilStretches(), (std::pair{1, 1}));
    EXPECT_EQ(direct.board(kTwoStageMethod).noPupilStretches(), (std::pair{1, 0}));
    EXPECT_EQ(direct.summary(), tallied.summary());
}

}  // namespace
}  // namespace velmora::evaluation
