// Output lines: JSON string escaping, CSV quoting and the exact record shapes
// that scripts read, every method's fields among them.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "evaluation/record.h"
#include "evaluation/text.h"
#include "pipeline/analysis.h"

namespace velmora::evaluation {
namespace {

// Pins the exact text that records turn into, as one JSON line or one CSV row. Small builders make
// analyses and ellipses with fixed values, MakeRecord or ErrorRecord turns them into a Record, and
// AttachTruth adds the labels and scores. AttachTruth has to run before FormatJson or FormatCsv,
// or the truth and error fields stay out of the text. The JSON takes its fields from what the
// record holds, while the CSV columns follow the method selection and the truth and frames flags,
// so CSV tests compare rows with CsvHeader too.
struct EscapeCase {
    const char* name;
    // A std::string and not a char pointer, because the NUL case needs an explicit length: "a\0b"
    // is three bytes, and a plain C string would stop after the first.
    std::string input;
    // The expected text includes the surrounding quotes, which JsonString adds itself.
    std::string json;
};

TEST(JsonString, EscapesWhatJsonRequiresAndKeepsTheRest) {
    // Bytes that are not valid UTF-8 become U+FFFD (EF BF BD) one for one: the two bytes of the
    // truncated sequence give two replacements, and the three of the surrogate give three. The
    // "stray byte" literals are split before the b because a hex escape would otherwise take it as
    // another digit.
    const EscapeCase cases[] = {
        {"plain", "eyes/left 01.png", R"("eyes/left 01.png")"},
        {"quote and backslash", R"(a"b\c)", R"("a\"b\\c")"},
        {"short escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {"other controls and DEL", std::string("\x01\x1f\x7f", 3), R"("\u0001\u001f\u007f")"},
        {"NUL", std::string("a\0b", 3), R"("a\u0000b")"},
        {"UTF-8 kept", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x91\x81", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x91\x81\""},
        {"stray byte", "a\xFF" "b", "\"a\xEF\xBF\xBD" "b\""},
        {"lone continuation", "\x80", "\"\xEF\xBF\xBD\""},
        {"truncated sequence", "\xE2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"overlong slash", "\xC0\xAF", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"surrogate", "\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},
    };
    for (const auto& c : cases) EXPECT_EQ(JsonString(c.input), c.json) << c.name;
}

// Every character that forces quotes, alone and at either end, and the
// blanks that do not (inside a name, a tab).
TEST(CsvField, QuotesOnlyWhenNeeded) {
    // A quote inside a quoted field is doubled, so a name that is a single quote comes out as
    // four. A space forces quotes only at an end of the field. An invalid byte is replaced as in
    // JSON but does not force quotes, and an empty name stays empty without them.
    const std::pair<std::string, std::string> cases[] = {
        {"eye.png", "eye.png"},
        {"a,b.png", "\"a,b.png\""},
        {",", "\",\""},
        {"say \"hi\".png", "\"say \"\"hi\"\".png\""},
        {"\"", "\"\"\"\""},
        {"two\nlines.png", "\"two\nlines.png\""},
        {"cr\r.png", "\"cr\r.png\""},
        {" lead.png", "\" lead.png\""},
        {"trail.png ", "\"trail.png \""},
        {" both ", "\" both \""},
        {" ", "\" \""},
        {"in side.png", "in side.png"},
        {"\ttab.png\t", "\ttab.png\t"},
        {"", ""},
        {"bad\xFF.png", "bad\xEF\xBF\xBD.png"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(CsvField(input), expected) << input;
}

// The selections used for the CSV calls; they decide which columns a line has, whatever outcomes
// its record holds.
const MethodSelection kTwoStage{kTwoStageMethod};
const MethodSelection kEllipse{kEllipseMethod};
const MethodSelection kBoth{kTwoStageMethod, kEllipseMethod};

// The ipf centre differs from the final centre so that swapped fields would show up in the
// expected text. The error is left unset, which makes this a successful two-stage outcome.
Analysis SmallAnalysis() {
    Analysis a;
    a.width = 154;
    a.height = 74;
    a.ipfCentre = {73, 32};
    a.centre = {76, 37};
    a.radius = 25;
    // Written as nested pairs in the JSON; the CSV has no column for it.
    a.radiusLog = {{10, 39}, {11, 67}};
    return a;
}

// The record of a run of the given methods' outcomes on a 154 x 74 picture.
Record RecordOf(const std::string& file, std::vector<MethodOutcome> outcomes, int width = 154, int height = 74) {
    // The record's size comes from the PictureResult and not from an outcome, so a run of the
    // ellipse method alone has one too.
    return MakeRecord(file, PictureResult{width, height, std::move(outcomes)});
}

// The quotes in the file name make this record exercise JSON escaping and CSV quoting within a
// whole line.
Record SmallRecord() {
    std::vector<MethodOutcome> outcomes;
    outcomes.push_back(TwoStageOutcome(SmallAnalysis()));
    return RecordOf("dir/eye \"1\".bmp", std::move(outcomes));
}

// Works on its own copy. An empty log still appears in the JSON, as "radius_log": [], so the set
// of keys stays the same.
Analysis WithoutLog(Analysis a) {
    a.radiusLog.clear();
    return a;
}

TEST(FormatJson, SuccessRecordHasTheKeysInOrder) {
    EXPECT_EQ(FormatJson(SmallRecord()),
              R"({"file": "dir/eye \"1\".bmp", "width": 154, "height": 74, "ipf_centre": [73, 32], )"
              R"("centre": [76, 37], "radius": 25, "radius_log": [[10, 39], [11, 67]]})");
}

TEST(FormatJson, ErrorRecordHasOnlyFileAndMessage) {
    // The expected text needs the raw-string delimiter j, because the message ends in a
    // parenthesis followed by a quote, which would close a plain raw string early.
    EXPECT_EQ(FormatJson(ErrorRecord("a.txt", "Unknown picture file extension (.txt)")),
              R"j({"file": "a.txt", "error": "Unknown picture file extension (.txt)"})j");
}

TEST(FormatJson, TruthAndScoresFollowTheRecord) {
    Record r = RecordOf("dir/eye \"1\".bmp", {TwoStageOutcome(WithoutLog(SmallAnalysis()))});
    // The found centre (76, 37) is 3 and 4 px from the label, so the distance is 5.00; the radius
    // error is found minus labelled, 25 - 23.5 = 1.5. The distance has two decimals, the radius
    // error only the digits it needs.
    AttachTruth(r, PictureLabels{{Label{"x", 79, 41, 23.5}}});
    EXPECT_EQ(FormatJson(r),
              R"({"file": "dir/eye \"1\".bmp", "width": 154, "height": 74, "ipf_centre": [73, 32], )"
              R"("centre": [76, 37], "radius": 25, "radius_log": [], "truth": [79, 41, 23.5], )"
              R"("centre_error": 5.00, "radius_error": 1.5})");

    // No labelled radius: null in the truth, no radius error.
    Record noRadius = RecordOf("dir/eye \"1\".bmp", {TwoStageOutcome(WithoutLog(SmallAnalysis()))});
    // One pixel off in x and in y: the square root of 2, written 1.41.
    AttachTruth(noRadius, PictureLabels{{Label{"x", 77, 38, std::nullopt}}});
    // Compares everything from "truth" to the end of the line, so a radius_error key after the
    // centre error would fail the test.
    EXPECT_EQ(FormatJson(noRadius).substr(FormatJson(noRadius).find("\"truth\"")),
              R"("truth": [77, 38, null], "centre_error": 1.41})");

    // A failed file keeps its label but has nothing to score.
    Record failed = ErrorRecord("y.bmp", "Division by zero");
    AttachTruth(failed, PictureLabels{{Label{"y.bmp", 1, 2, 3}}});
    EXPECT_EQ(FormatJson(failed), R"({"file": "y.bmp", "error": "Division by zero", "truth": [1, 2, 3]})");
}

TEST(FormatCsv, LinesMatchTheHeader) {
    EXPECT_EQ(CsvHeader(false, false, kTwoStage), "file,width,height,ipf_x,ipf_y,x,y,radius,error");
    EXPECT_EQ(FormatCsv(SmallRecord(), false, false, kTwoStage), "\"dir/eye \"\"1\"\".bmp\",154,74,73,32,76,37,25,");
    // The seven fields between the file and the error stay empty, which keeps the message in the
    // error column.
    EXPECT_EQ(FormatCsv(ErrorRecord("a,b.bmp", "Cannot open file a,b.bmp"), false, false, kTwoStage),
              "\"a,b.bmp\",,,,,,,,\"Cannot open file a,b.bmp\"");

    EXPECT_EQ(CsvHeader(true, false, kTwoStage),
              "file,width,height,ipf_x,ipf_y,x,y,radius,error,truth_x,truth_y,truth_r,centre_error,radius_error");
    Record r = SmallRecord();
    r.file = "e.bmp";
    // The label is 2 px left or right of the found centre and its radius is 2 smaller, which gives
    // 2.00 and 2 at the end of the line.
    AttachTruth(r, PictureLabels{{Label{"e.bmp", 78, 37, 23}}});
    EXPECT_EQ(FormatCsv(r, true, false, kTwoStage), "e.bmp,154,74,73,32,76,37,25,,78,37,23,2.00,2");
    Record unlabelled = SmallRecord();
    unlabelled.file = "u.bmp";
    // The trailing commas stand for the empty error and the five empty truth and score fields.
    EXPECT_EQ(FormatCsv(unlabelled, true, false, kTwoStage), "u.bmp,154,74,73,32,76,37,25,,,,,,");
    // The column count never changes.
    for (const std::string& line : {FormatCsv(r, true, false, kTwoStage), FormatCsv(unlabelled, true, false, kTwoStage),
                                    FormatCsv(ErrorRecord("f.bmp", "x"), true, false, kTwoStage)}) {
        // Fourteen columns make 13 commas. Counting raw commas works only because these file names
        // and messages contain none; a quoted comma would be counted too.
        EXPECT_EQ(std::count(line.begin(), line.end(), ','), 13) << line;
    }
}

PupilEllipse SomeEllipse() {
    PupilEllipse e;
    e.centreX = 76.004;
    e.centreY = 37.5;
    e.semiMajor = 25.126;
    e.semiMinor = 20;
    e.angleDegrees = 179.999;
    e.radius = 22.563;
    e.confidence = 0.8;
    return e;
}

TEST(FormatJson, EllipseFieldsWithTwoDecimalsOrNull) {
    Record both = RecordOf("dir/eye \"1\".bmp", {TwoStageOutcome(WithoutLog(SmallAnalysis())), EllipseOutcome(SomeEllipse())});
    EXPECT_TRUE(FormatJson(both).ends_with(
        R"("radius_log": [], "ellipse": {"centre": [76.00, 37.50], "axes": [25.13, 20.00], )"
        R"("angle": 180.00, "radius": 22.56, "confidence": 0.80}})"))
        << FormatJson(both);

    // The ellipse method alone: file, size and its answer.
    EXPECT_EQ(FormatJson(RecordOf("e.bmp", {EllipseOutcome(std::nullopt)}, 30, 20)),
              R"({"file": "e.bmp", "width": 30, "height": 20, "ellipse": null})");

    // Scored against the nearer of two pupils; a pupil on a closed eye is a false detection.
    Record face = RecordOf("f.bmp", {EllipseOutcome(SomeEllipse())}, 30, 20);
    // The second label is the nearer: 2.996 and 3.5 px off give 4.61. It has no radius, so there
    // is no radius error. Several labels are written as a list of lists, where a single one is a
    // flat list.
    AttachTruth(face, PictureLabels{{Label{"f.bmp", 10, 10, 5}, Label{"f.bmp", 79, 41, std::nullopt}}});
    EXPECT_TRUE(FormatJson(face).ends_with(R"("truth": [[10, 10, 5], [79, 41, null]], "ellipse_centre_error": 4.61})"))
        << FormatJson(face);
    // A label with pupil set to false gives an empty truth list, and each method that found a
    // pupil gets its own flag; the ellipse's keys carry a prefix and the two-stage method's do
    // not.
    AttachTruth(both, PictureLabels{{Label{"c.bmp", 0, 0, std::nullopt, false}}});
    EXPECT_TRUE(FormatJson(both).ends_with(
        R"("truth": [], "false_detection": true, "ellipse_false_detection": true})"))
        << FormatJson(both);

    // With both methods, a failed two-stage run keeps the ellipse's answer and score.
    Analysis divided = SmallAnalysis();
    // The error alone makes the outcome a failure: the centre and radius are still filled in, but
    // the JSON leaves them out.
    divided.error = "Division by zero";
    Record failed = RecordOf("y.bmp", {TwoStageOutcome(divided), EllipseOutcome(SomeEllipse())});
    // Only the ellipse is scored: its centre is 0.004 px off, written 0.00, and its radius error
    // is 22.563 - 22 = 0.56.
    AttachTruth(failed, PictureLabels{{Label{"y.bmp", 76, 37.5, 22}}});
    // Searching backwards from position 0 can match only at the start, so this checks the
    // beginning of the line; the error follows the file directly, with no width or height between
    // them.
    EXPECT_EQ(FormatJson(failed).rfind(R"({"file": "y.bmp", "error": "Division by zero", "ellipse": {"centre")", 0), 0u);
    EXPECT_TRUE(FormatJson(failed).ends_with(R"("ellipse_centre_error": 0.00, "ellipse_radius_error": 0.56})"))
        << FormatJson(failed);
}

// A face: both eyes' pupils, each with the iris found round it, the best first.
TEST(FormatJson, EveryPupilWithItsIris) {
    PupilSearchResult found;
    EllipsePupil left, right;
    left.ellipse = SomeEllipse();
    // The ratio is pupil radius over iris radius, 22.563 / 61.004 = 0.370, with three decimals
    // where the other ellipse fields have two. The right pupil gets no iris, so its iris and ratio
    // keys are absent.
    left.iris = IrisCircle{75.5, 38.126, 61.004, 0.7};
    right.ellipse = SomeEllipse();
    right.ellipse.centreX = 176.004;
    right.ellipse.confidence = 0.6;
    found.pupils = {left, right};
    const Record face = RecordOf("f.bmp", {EllipseOutcome(found)}, 300, 100);
    EXPECT_EQ(FormatJson(face),
              R"({"file": "f.bmp", "width": 300, "height": 100, "ellipse": {"centre": [76.00, 37.50], )"
              R"("axes": [25.13, 20.00], "angle": 180.00, "radius": 22.56, "confidence": 0.80, )"
              R"("iris": {"centre": [75.50, 38.13], "radius": 61.00, "confidence": 0.70}, "pupil_to_iris": 0.370, )"
              R"("more_pupils": [{"centre": [176.00, 37.50], )"
              R"("axes": [25.13, 20.00], "angle": 180.00, "radius": 22.56, "confidence": 0.60}]}})");
    // No pupil found is still null.
    EXPECT_TRUE(FormatJson(RecordOf("e.bmp", {EllipseOutcome(PupilSearchResult{})}, 30, 20)).ends_with(R"("ellipse": null})"));
    // CSV has the best pupil's iris and ratio, and empty fields without one.
    EXPECT_EQ(FormatCsv(face, false, false, kEllipse),
              "f.bmp,300,100,,76.00,37.50,25.13,20.00,180.00,22.56,0.80,75.50,38.13,61.00,0.70,0.370");
    // The first pupil in the list counts as the best and confidences are not compared: with the
    // 0.6 pupil in front, the row shows that one, and its iris and ratio fields are empty.
    found.pupils = {right, left};
    EXPECT_EQ(FormatCsv(RecordOf("f.bmp", {EllipseOutcome(found)}, 300, 100), false, false, kEllipse),
              "f.bmp,300,100,,176.00,37.50,25.13,20.00,180.00,22.56,0.60,,,,,");
}

TEST(FormatCsv, EllipseColumnsPerMethod) {
    Record both = RecordOf("b.bmp", {TwoStageOutcome(SmallAnalysis()), EllipseOutcome(SomeEllipse())});
    // The two-stage centre matches exactly and its radius is 2 too large. The ellipse is half a
    // pixel off in y, and its radius error is 22.563 - 23 = -0.44, so the sign is kept.
    AttachTruth(both, PictureLabels{{Label{"b.bmp", 76, 37, 23}}});
    Record alone = RecordOf("a.bmp", {EllipseOutcome(std::nullopt)}, 30, 20);
    AttachTruth(alone, PictureLabels{{Label{"a.bmp", 0, 0, std::nullopt, false}}});

    EXPECT_EQ(CsvHeader(false, false, kEllipse),
              "file,width,height,error,ellipse_x,ellipse_y,ellipse_a,ellipse_b,ellipse_angle,ellipse_radius,"
              "ellipse_confidence,ellipse_iris_x,ellipse_iris_y,ellipse_iris_radius,ellipse_iris_confidence,"
              "ellipse_pupil_to_iris");
    EXPECT_EQ(CsvHeader(true, false, kBoth),
              "file,width,height,ipf_x,ipf_y,x,y,radius,error,ellipse_x,ellipse_y,ellipse_a,ellipse_b,ellipse_angle,"
              "ellipse_radius,ellipse_confidence,ellipse_iris_x,ellipse_iris_y,ellipse_iris_radius,"
              "ellipse_iris_confidence,ellipse_pupil_to_iris,truth_x,truth_y,truth_r,centre_error,radius_error,"
              "ellipse_centre_error,ellipse_radius_error");
    EXPECT_EQ(FormatCsv(both, true, false, kBoth),
              "b.bmp,154,74,73,32,76,37,25,,76.00,37.50,25.13,20.00,180.00,22.56,0.80,,,,,,76,37,23,0.00,2,0.50,-0.44");
    // The label's 0, 0 is not written: with no pupil labelled, the truth fields stay empty like
    // the ellipse and score fields.
    EXPECT_EQ(FormatCsv(alone, true, false, kEllipse), "a.bmp,30,20,,,,,,,,,,,,,,,,,,");
    // The column count of every line is the header's, for every method.
    for (const MethodSelection& method : {kTwoStage, kEllipse, kBoth}) {
        for (const bool truth : {false, true}) {
            for (const bool frames : {false, true}) {
                const std::string header = CsvHeader(truth, frames, method);
                // Holds the number of commas, one less than the number of columns, which is enough
                // for comparing lines.
                const auto columns = std::count(header.begin(), header.end(), ',');
                // Each record is also formatted for methods it has no outcome for, such as the
                // ellipse-only one with the two-stage columns; those fields must come out empty
                // rather than go missing.
                for (const Record& r : {both, alone, ErrorRecord("f.bmp", "x")}) {
                    const std::string line = FormatCsv(r, truth, frames, method);
                    EXPECT_EQ(std::count(line.begin(), line.end(), ','), columns) << line;
                }
            }
        }
    }
}

TEST(TwoDecimals, RoundsAndNeverWritesNegativeZero) {
    // The sign goes only when the rounded value is zero: -0.004 gives 0.00, but -0.006 gives
    // -0.01. Comparing text matters here, since -0.0 and 0.0 are equal as numbers.
    const std::pair<double, std::string> cases[] = {
        {22.563, "22.56"}, {0.0, "0.00"},     {-0.0, "0.00"},   {-0.001, "0.00"},
        {-0.004, "0.00"},  {0.004, "0.00"},   {-0.006, "-0.01"}, {-1.5, "-1.50"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(TwoDecimals(value), text) << value;
}

// Every number field of a record that can come out as a negative zero: each
// case puts a value that rounds to zero from below into one field and reads
// that field's text in the JSON and CSV lines.
TEST(FormatJson, NoNegativeZeroInAnyNumberField) {
    struct Case {
        const char* field;
        // A plain function pointer is enough because the lambdas capture nothing; each changes
        // only what its case needs in the shared starting values.
        void (*set)(PupilEllipse& found, Label& label, double& time);
        std::string json;  // the field as the JSON line writes it
        std::string csv;   // the same in the CSV line
    };
    // The fragments include a neighbouring value or key where "0.00" alone could match another
    // field. The radius error case sets the radius 0.003 below the label's, so the difference, and
    // not a stored value, is what rounds to zero from below.
    const Case cases[] = {
        {"ellipse centre x", [](PupilEllipse& e, Label&, double&) { e.centreX = -0.001; },
         R"("ellipse": {"centre": [0.00, 40.00])", ",0.00,40.00,"},
        {"ellipse centre y", [](PupilEllipse& e, Label&, double&) { e.centreY = -0.004; },
         R"("centre": [50.00, 0.00])", ",50.00,0.00,"},
        {"semi-major axis", [](PupilEllipse& e, Label&, double&) { e.semiMajor = -0.0; },
         R"("axes": [0.00, 9.00])", ",0.00,9.00,"},
        {"semi-minor axis", [](PupilEllipse& e, Label&, double&) { e.semiMinor = -0.002; },
         R"("axes": [10.00, 0.00])", ",10.00,0.00,"},
        {"angle", [](PupilEllipse& e, Label&, double&) { e.angleDegrees = -1e-9; }, R"("angle": 0.00)",
         ",0.00,9.50,"},
        {"radius", [](PupilEllipse& e, Label&, double&) { e.radius = -0.0; }, R"("radius": 0.00)", ",0.00,0.70"},
        {"confidence", [](PupilEllipse& e, Label&, double&) { e.confidence = -0.0; }, R"("confidence": 0.00})",
         ",9.50,0.00,"},
        {"ellipse radius error", [](PupilEllipse& e, Label& l, double&) { e.radius = l.r.value() - 0.003; },
         R"("ellipse_radius_error": 0.00})", ",0.00,0.00"},
        {"labelled centre", [](PupilEllipse&, Label& l, double&) { l.cx = -0.0, l.cy = -0.0; },
         R"("truth": [0, 0, 9.5])", ",0,0,9.5,"},
        {"labelled radius", [](PupilEllipse& e, Label& l, double&) { l.r = -0.0, e.radius = 1; },
         R"("truth": [50, 40, 0])", ",50,40,0,"},
        {"frame time", [](PupilEllipse&, Label&, double& t) { t = -0.0; }, R"("frame": 2, "time": 0,)",
         "f.png,2,0,"},
    };
    for (const Case& c : cases) {
        PupilEllipse e;
        e.centreX = 50;
        e.centreY = 40;
        e.semiMajor = 10;
        e.semiMinor = 9;
        e.angleDegrees = 0;
        e.radius = 9.5;
        e.confidence = 0.7;
        // Same centre and radius as the ellipse above, so the errors start at zero and no field is
        // negative until a case changes it.
        Label label{"f.png", 50, 40, 9.5};
        double time = 1;
        // Has to run before the record is built and labelled, so that the changed values reach
        // both the fields and the scores.
        c.set(e, label, time);
        Record r = RecordOf("f.png", {EllipseOutcome(e)}, 100, 80);
        r.frame = 2;
        r.time = time;
        AttachTruth(r, PictureLabels{{label}});
        const std::string json = FormatJson(r), csv = FormatCsv(r, true, true, kEllipse);
        EXPECT_NE(json.find(c.json), std::string::npos) << c.field << ": " << json;
        EXPECT_NE(csv.find(c.csv), std::string::npos) << c.field << ": " << csv;
        // This also matches real values such as -0.5, so no case may produce a number between -1
        // and 0 that does not round to zero.
        EXPECT_EQ(json.find("-0"), std::string::npos) << c.field << ": " << json;
        EXPECT_EQ(csv.find("-0"), std::string::npos) << c.field << ": " << csv;
    }
}

TEST(FormatNumber, ShortestTextThatReadsBack) {
    EXPECT_EQ(FormatNumber(78), "78");
    EXPECT_EQ(FormatNumber(2.5), "2.5");
    EXPECT_EQ(FormatNumber(-0.25), "-0.25");
    // The sign of a negative zero is dropped here as well, which the label and time fields rely
    // on.
    EXPECT_EQ(FormatNumber(-0.0), "0");
    // 0.1 has no exact binary value; the text is the shortest that reads back as the same double,
    // not its full expansion.
    EXPECT_EQ(FormatNumber(0.1), "0.1");
}

}  // namespace
}  // namespace velmora::evaluation
