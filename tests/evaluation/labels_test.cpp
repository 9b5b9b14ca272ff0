// Labels files, read and written.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "evaluation/labels.h"
#include "platform/error.h"

namespace velmora::evaluation {
namespace {

using namespace std::string_literals;

// Feeds labels text to ParseLabels, either directly or from disk through LoadLabels, and compares
// the resulting Labels, or the exact text of the thrown Error, with values worked out by hand. A
// lookup goes through find, which takes a file name and an optional frame and gives a
// PictureLabels holding the matching rows, or null where nothing matches. LabelsWriter is checked
// by sending its output back through ParseLabels, so a change to the text format has to be made on
// both sides. The disk tests share a fixture that creates a directory before the test body and
// removes it afterwards.
TEST(ParseLabels, ReadsHeaderQuotingLineEndsAndEmptyRadius) {
    // The byte order mark is a literal of its own because a hex escape takes in as many hex digits
    // as follow, and the f of "file" is one. The rows mix CRLF and LF, a blank line, doubled
    // quotes, a line break inside quotes and a last line without an end.
    const Labels labels = ParseLabels(
        "\xEF\xBB\xBF" "file,cx,cy,r\r\n"
        "a.png,10,20,5\r\n"
        "\n"
        "\"odd, \"\"name\"\".png\", 1.5 ,-2,\n"
        "\"two\nlines.bmp\",3,4\n"
        "c.bmp,0,0,0",
        "labels.csv");
    // Four rows count: the header and the blank line add nothing.
    EXPECT_EQ(labels.size(), 4u);
    ASSERT_NE(labels.find("a.png"), nullptr);
    const Label* a = &labels.find("a.png")->rows.at(0);
    EXPECT_EQ(a->cx, 10);
    EXPECT_EQ(a->cy, 20);
    EXPECT_EQ(a->r, 5.0);
    ASSERT_NE(labels.find("odd, \"name\".png"), nullptr);
    // The blanks around 1.5 are dropped, and the comma that ends the row gives an empty r, read as
    // no value.
    const Label* odd = &labels.find("odd, \"name\".png")->rows.at(0);
    EXPECT_EQ(odd->cx, 1.5);
    EXPECT_EQ(odd->cy, -2);
    EXPECT_FALSE(odd->r.has_value());
    ASSERT_NE(labels.find("two\nlines.bmp"), nullptr);
    // This row stops after cy. Leaving r out means the same as leaving it empty.
    EXPECT_FALSE(labels.find("two\nlines.bmp")->rows.at(0).r.has_value());
    ASSERT_NE(labels.find("c.bmp"), nullptr);
    // A written 0 is a radius, unlike an empty field: an optional without a value would not equal
    // 0.0.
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
        // Values past any picture, written out in full or too long for a double.
        {"a.png,1000000.5,2,3\n", "labels.csv:1: cx and cy must lie within 1000000 of 0"},
        {"a.png,1,-" + std::string(400, '9') + ",3\n", "labels.csv:1: cx and cy must be numbers"},
        {"a.png,1,2,1" + std::string(300, '0') + "\n", "labels.csv:1: r must be at most 1000000"},
        {"a.mp4,99999999999999999999,1,2,3\n", "labels.csv:1: frame must be a whole number from 0"},
        {"a.png,1,2,3\nb.png\0,1,2,3\n"s, "labels.csv:2: a NUL byte (this is not a text file)"},
        {"\"b\0\",1,2\n"s, "labels.csv:1: a NUL byte (this is not a text file)"},
        {"a.png,1,2,3\n" + std::string(20000, 'x') + ",1,2\n", "labels.csv:2: a row longer than 16384 bytes"},
        {"\"a\n" + std::string(20000, '\n') + "\",1,2\n", "labels.csv:16384: a row longer than 16384 bytes"},
        {std::string(20000, ',') + "\n", "labels.csv:1: a row longer than 16384 bytes"},
    };
    for (const auto& [text, message] : cases) {
        try {
            ParseLabels(text, "labels.csv");
            // Reached only when nothing was thrown. It does not end the test, so the remaining
            // cases still run.
            ADD_FAILURE() << "accepted: " << text;
        } catch (const Error& e) {
            // The input is added to the output because many cases share a message and would
            // otherwise be hard to tell apart.
            EXPECT_EQ(std::string(e.what()), message) << text;
        }
    }
}

// The limits leave room for any real row: a long file name and numbers
// written with many digits, at the largest values allowed.
TEST(ParseLabels, RowsUpToTheLimitsAreRead) {
    // The row comes to 16000 + 9 + 12 + 300 + 8 = 16329 bytes, just under the limit of 16384.
    // Lengthening any part by more than 55 bytes would turn this into a refused row.
    const std::string name(16000, 'n');
    // The 300 extra zeros stand after the decimal point, so they lengthen the number without
    // changing its value.
    const std::string text = name + ",-1000000,1000000.000" + std::string(300, '0') + ",1000000\n";
    const Labels labels = ParseLabels(text, "l.csv");
    ASSERT_NE(labels.find(name), nullptr);
    // The limits are inclusive: exactly 1000000 is accepted on either side of 0, and for r as
    // well.
    EXPECT_EQ(labels.find(name)->rows.at(0).cx, -1e6);
    EXPECT_EQ(labels.find(name)->rows.at(0).cy, 1e6);
    EXPECT_EQ(labels.find(name)->rows.at(0).r, 1e6);
}

TEST(ParseLabels, RefusesATextOverTheFileLimitBeforeReadingIt) {
    // One byte over the limit, and made of line ends alone. Blank lines are legal, so only the
    // size can be the reason for refusing it.
    const std::string text(kMaxLabelsFileBytes + 1, '\n');
    try {
        ParseLabels(text, "big.csv");
        ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
        // The message has no line number, unlike those for malformed rows, because the text is
        // turned down as a whole. EXPECT_STREQ compares the characters, not the pointers.
        EXPECT_STREQ(e.what(), "big.csv: larger than a labels file may be (64 MiB)");
    }
}

// Gives a test a directory of its own under the system's temporary one, with helpers to put a file
// there and to get the message of a refused load as a string.
class LoadLabelsFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The test's name is part of the path, so two tests of this fixture do not work in the
        // same directory.
        dir = std::filesystem::temp_directory_path() /
              ("velmora-labels-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A directory that already exists is not an error here.
        std::filesystem::create_directories(dir);
    }
    // GoogleTest calls this after a failed ASSERT too, so the files go away however the body ends.
    void TearDown() override { std::filesystem::remove_all(dir); }
    // Binary mode keeps a line end at one byte on every platform, which the limit test needs, as
    // it compares the file's size with text.size(). The stream is a temporary, so the file is
    // flushed and closed before the path is returned.
    std::filesystem::path write(const std::string& name, const std::string& text) {
        std::ofstream(dir / name, std::ios::binary) << text;
        return dir / name;
    }
    // Turns the outcome into a string, so a test can check a refusal with one comparison. A load
    // that succeeds gives "accepted", which then shows up in the failure output. Exceptions other
    // than Error pass through and fail the test.
    std::string refusal(const std::filesystem::path& path, std::size_t maxBytes = kMaxLabelsFileBytes) {
        try {
            LoadLabels(path, maxBytes);
        } catch (const Error& e) {
            return e.what();
        }
        return "accepted";
    }
    // Set in SetUp and deleted with its contents in TearDown, so paths built from it are valid
    // only during the test body.
    std::filesystem::path dir;
};

TEST_F(LoadLabelsFile, ReadsAFileUpToItsLimit) {
    const std::string text = "file,cx,cy,r\na.png,1,2,3\n";
    const auto path = write("l.csv", text);
    EXPECT_EQ(LoadLabels(path).size(), 1u);
    // A file exactly as long as the limit is still read. The text has 25 bytes, so the next check,
    // with a limit of 24, is the first to refuse it.
    EXPECT_EQ(LoadLabels(path, text.size()).size(), 1u);
    // A limit that is not a whole number of MiB is given in bytes.
    EXPECT_EQ(refusal(path, text.size() - 1), path.string() + ": larger than a labels file may be (" +
                                                  std::to_string(text.size() - 1) + " bytes)");
    // A file that cannot be opened gets a message of its own, with the path at the end and not as
    // a prefix.
    EXPECT_EQ(refusal(dir / "missing.csv"), "Cannot open file " + (dir / "missing.csv").string());
}

// A gigabyte (a sparse file: nothing is written) is refused by its size,
// and an endless device once it has given more than the limit.
TEST_F(LoadLabelsFile, RefusesAHugeFileOrAnEndlessStream) {
    const auto big = write("big.csv", "a.png,1,2,3\n");
    // Grows the file to 1073741824 bytes, sixteen times the default limit. The added part reads as
    // zeros.
    std::filesystem::resize_file(big, std::uintmax_t{1} << 30);
    EXPECT_EQ(refusal(big), big.string() + ": larger than a labels file may be (64 MiB)");
    // The device does not exist on every platform, so this half runs only where it does.
    if (std::filesystem::exists("/dev/zero")) {
        // The device has no length to check beforehand, so the limit has to hold during reading. A
        // limit of 1 MiB keeps that reading short.
        EXPECT_EQ(refusal("/dev/zero", 1 << 20), "/dev/zero: larger than a labels file may be (1 MiB)");
    }
}

TEST(ParseLabels, SeveralPupilsAndNoPupilRows) {
    // The two rows of face.png are apart on purpose: rows are gathered by file name, not by being
    // neighbours. shut.png has blanks for cx and cy and no r field, which also means no pupil.
    const Labels labels = ParseLabels(
        "file,cx,cy,r\n"
        "face.png,10,20,5\n"
        "closed.png,,,\n"
        "face.png,110,25,6\n"
        "shut.png, , \n",
        "labels.csv");
    // Rows are counted, not files: four rows for three files.
    EXPECT_EQ(labels.size(), 4u);
    const PictureLabels* face = labels.find("face.png");
    ASSERT_NE(face, nullptr);
    ASSERT_EQ(face->rows.size(), 2u);
    EXPECT_FALSE(face->noPupil());
    // Rows keep the order in which they were read, so the second one is the pupil at 110.
    EXPECT_EQ(face->rows[1].cx, 110);
    for (const char* closed : {"closed.png", "shut.png"}) {
        ASSERT_NE(labels.find(closed), nullptr) << closed;
        EXPECT_TRUE(labels.find(closed)->noPupil()) << closed;
    }
}

// The line v.mp4,3,11,21 depends on the header: under it 3 is the frame and r is missing, while
// without a header its four fields would be read as cx 3, cy 11 and r 21.
TEST(ParseLabels, FrameColumnFromTheHeaderOrFiveFields) {
    // With a header naming "frame" every line has it (r may be left out);
    // without one, a line of five fields has it and pictures' lines do not.
    const Labels headed = ParseLabels("file,frame,cx,cy,r\nv.mp4,0,10,20,5\nv.mp4,3,11,21\n", "l.csv");
    ASSERT_NE(headed.find("v.mp4", 0), nullptr);
    EXPECT_EQ(headed.find("v.mp4", 0)->rows.at(0).cx, 10);
    EXPECT_EQ(headed.find("v.mp4", 0)->rows.at(0).r, 5.0);
    ASSERT_NE(headed.find("dir/v.mp4", 3), nullptr);  // by file name, as for pictures
    EXPECT_FALSE(headed.find("v.mp4", 3)->rows.at(0).r.has_value());
    // A frame without a row gives null; no neighbouring frame stands in for it.
    EXPECT_EQ(headed.find("v.mp4", 1), nullptr);
    EXPECT_EQ(headed.find("v.mp4"), nullptr);  // a frame's label is not the file's

    // The fields are counted line by line. The comma ending the last line makes its fifth field,
    // so 10 is the frame and r is empty; without that comma 10 would be cx.
    const Labels mixed = ParseLabels("a.png,1,2,3\nv.mp4,2,4,5,6\nv.mp4,10,7,8,\n", "l.csv");
    EXPECT_EQ(mixed.size(), 3u);
    ASSERT_NE(mixed.find("a.png"), nullptr);
    // The reverse holds too: a picture's label is not given out as that of frame 0.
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

    // One row, not three: once the full argument matches, the rows stored under the bare file name
    // are not added to it.
    EXPECT_EQ(labels.find("data/left/eye.png")->rows.size(), 1u);  // as given, before the file name
    EXPECT_EQ(labels.find("data/left/eye.png")->rows[0].cx, 1);
    // No label has this path, so the lookup falls back to eye.png and gives both of its pupils.
    EXPECT_EQ(labels.find("data/right/eye.png")->rows.size(), 2u);  // by file name
    EXPECT_EQ(labels.find("eye.png")->rows[0].cx, 2);
    EXPECT_EQ(labels.find("right/other.png")->rows[0].cx, 3);
    EXPECT_EQ(labels.find("other.png"), nullptr);  // a label's folder is not dropped
    EXPECT_EQ(labels.find("/abs/right/other.png"), nullptr);
    // Names are compared with regard to case, the extension included.
    EXPECT_EQ(labels.find("eye.PNG"), nullptr);
}

// What the writer writes, the reader reads back as written: numbers
// exactly (or with the decimals asked for), no-pupil rows, frames, file names
// that need quoting, and a file called "file" that must not pass for a header.
TEST(LabelsWriter, WritesWhatTheReaderReadsBack) {
    struct Row {
        Label label;
        std::optional<std::int64_t> frame;
    };
    // The values cover what could get lost on the way: a radius of 0 beside no radius, and a name
    // with a comma, quotes and a blank. v.mp4 has a pupil in frame 7 and none in frame 8, which is
    // allowed because the frames are separate pictures.
    const std::vector<Row> rows = {
        {{"a.png", 10.25, 20.125, 5.5}, std::nullopt},
        {{"a.png", 0.1, 1e-7, std::nullopt}, std::nullopt},  // a second pupil; 1e-7 without an exponent
        {{"closed.png", 0, 0, std::nullopt, false}, std::nullopt},
        {{"odd, \"name\" .png", -3.5, 123456.789, 0}, std::nullopt},
        {{"file", 1, 2, 3}, std::nullopt},
        {{"v.mp4", 4, 5, 6}, 7},
        {{"v.mp4", 0, 0, std::nullopt, false}, 8},
    };
    for (const bool frames : {false, true}) {
        std::ostringstream text;
        LabelsWriter writer(text, frames);
        for (const Row& row : rows) {
            // Without a frame column a frame number has nowhere to go, so these rows are left out
            // here and again in the loop that looks them up.
            if (!frames && row.frame) continue;
            writer.add(row.label, row.frame);
        }
        const Labels read = ParseLabels(text.str(), "written.csv");
        for (const Row& row : rows) {
            if (!frames && row.frame) continue;
            // In the format with frames, a row added without one reads back as frame 0, so it must
            // be looked up there.
            const auto frame = frames ? std::optional<std::int64_t>(row.frame.value_or(0)) : std::nullopt;
            const PictureLabels* found = read.find(row.label.file, frame);
            ASSERT_NE(found, nullptr) << text.str();
            bool same = false;
            // a.png has two rows, so any one of them may be the match.
            for (const Label& l : found->rows) {
                // The doubles are compared exactly, so the writer must print enough digits to get
                // the same value back. Without a pupil the numbers are not compared, since the row
                // leaves them empty.
                same |= l.pupil == row.label.pupil && (!l.pupil || (l.cx == row.label.cx && l.cy == row.label.cy &&
                                                                    l.r == row.label.r));
            }
            EXPECT_TRUE(same) << row.label.file << "\n" << text.str();
        }
    }

    // With two decimals, as velmora-synth writes its labels.
    std::ostringstream fixed;
    // The third argument is the number of decimals: 100.256 becomes 100.26 and 80 becomes 80.00.
    LabelsWriter two(fixed, false, 2);
    two.add({"eye_0001.bmp", 100.256, 80, 12.5});
    // Rounds to zero and must come out as 0.00, without a minus sign.
    two.add({"eye_0002.bmp", -0.001, 3, std::nullopt});
    two.add({.file = "closed_0000.bmp", .r = {}, .pupil = false});
    EXPECT_EQ(fixed.str(),
              "file,cx,cy,r\n"
              "eye_0001.bmp,100.26,80.00,12.50\n"
              "eye_0002.bmp,0.00,3.00,\n"
              "closed_0000.bmp,,,\n");
}

TEST(Labels, ForInputKeepsWhatFindGivesForThatInputAlone) {
    const Labels labels = ParseLabels(
        "data/eye.png,1,1,1\n"
        "eye.png,2,2,2\n"
        "eye.png,3,3,3\n"
        "other.png,4,4,4\n"
        "v.mp4,0,5,5,5\n"
        "v.mp4,1,,,\n",
        "l.csv");
    // The frames asked of v.mp4 are one with a pupil, one marked as having none and one without a
    // row. The last and none.png check that a miss stays a miss.
    const std::pair<std::string, std::vector<std::optional<std::int64_t>>> inputs[] = {
        {"data/eye.png", {std::nullopt}},
        {"x/eye.png", {std::nullopt}},
        {"clips/v.mp4", {0, 1, 2}},
        {"none.png", {std::nullopt}},
    };
    for (const auto& [input, frames] : inputs) {
        const Labels part = labels.forInput(input);
        for (const auto& frame : frames) {
            const PictureLabels* whole = labels.find(input, frame);
            const PictureLabels* alone = part.find(input, frame);
            // Only whether both lookups found something is compared, not the addresses, as the two
            // results come from different Labels objects.
            ASSERT_EQ(whole == nullptr, alone == nullptr) << input;
            if (!whole) continue;
            // Has to be fatal: the loop below uses one index for both vectors.
            ASSERT_EQ(whole->rows.size(), alone->rows.size()) << input;
            for (std::size_t i = 0; i < whole->rows.size(); ++i) {
                EXPECT_EQ(whole->rows[i].cx, alone->rows[i].cx) << input;
                EXPECT_EQ(whole->rows[i].pupil, alone->rows[i].pupil) << input;
            }
        }
    }
    // Without these two checks a forInput that returned all the labels would pass the loop above.
    EXPECT_EQ(labels.forInput("x/eye.png").find("other.png"), nullptr);
    EXPECT_EQ(labels.forInput("none.png").size(), 0u);
}

}  // namespace
}  // namespace velmora::evaluation
