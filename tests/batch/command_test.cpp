// velmora-batch end to end: the built program on fixture files under a
// temporary folder, its output lines, exit status and saved pictures.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <QImage>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "evaluation/record.h"
#include "inputs/command_line.h"
#include "inputs/saved_pictures.h"
#include "pipeline/methods.h"
#include "platform/bitmap_file.h"
#include "picture_files/picture_file.h"
#include "synth/synth.h"
#include "velmora/version.h"

namespace velmora::batch {
namespace {

using namespace velmora::evaluation;
using namespace velmora::inputs;

namespace fs = std::filesystem;

// Runs the built velmora-batch through a shell and checks its output lines, messages, exit status
// and saved files. The fixture gives each test a temporary folder in which run() starts the
// program, so file names are relative and come back in the output as they were given. Many
// expected values come from calling the library in the test process, through expectedJson() or
// AnalysePicture(), so those tests check that program and library agree. SyntheticBatch extends
// the fixture with generated eyes and a label file, against which the methods are scored.
const fs::path kProgram = fs::path(VELMORA_BINARY_DIR) / "velmora-batch";
// Read by the test process directly and copied into the temporary folder for the program.
const fs::path kSample = fs::path(VELMORA_SOURCE_DIR) / "resources" / "sample.bmp";

// What one run left behind. status stays -1 when the pipe could not be opened or the shell did not
// exit normally, so it cannot be mistaken for one of the program's own statuses.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
    // Splits the output at newlines; the newline that ends the last line adds no empty entry, so
    // "a\nb\n" gives two lines.
    std::vector<std::string> lines() const {
        std::vector<std::string> result;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) result.push_back(line);
        return result;
    }
};

// The test's own shell quoting of its own arguments.
std::string Quote(const std::string& s) {
    // Inside single quotes the shell takes every character literally except the quote itself,
    // which therefore closes the string, is added escaped, and opens it again: it's becomes
    // 'it'\''s'.
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Returns the bytes unchanged; a file that cannot be opened gives an empty string.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

class BatchCommand : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id and the test's name keep tests that run at the same time in separate
        // folders.
        dir_ = fs::temp_directory_path() /
               ("velmora-batch-" + std::to_string(::getpid()) + "-" + info->name());
        // Clears what an earlier process with the same id may have left, since some tests count
        // the files they find.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    // Runs the program in the temporary folder (with the environment
    // settings `env`, "NAME=value ..." when given).
    Outcome run(const std::vector<std::string>& args, const std::string& env = "") {
        // env stands after the && and unquoted, so that the shell reads it as assignments for the
        // program alone; quoted, it would be taken for a command name.
        std::string command = "cd " + Quote(dir_.string()) + " && " + env + (env.empty() ? "" : " ") +
                              Quote(kProgram.string());
        for (const auto& a : args) {
            command += ' ';
            command += Quote(a);
        }
        // popen gives back standard output only, so the messages go through a file. It lies in the
        // temporary folder and each run overwrites it.
        command += " 2>" + Quote((dir_ / "stderr.txt").string());
        Outcome o;
        FILE* pipe = ::popen(command.c_str(), "r");
        if (!pipe) return o;
        char buffer[4096];
        // Reads until the end of the output before pclose, so the program cannot block on a full
        // pipe.
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) o.out.append(buffer, n);
        const int raw = ::pclose(pipe);
        // pclose returns a wait status, from which the exit code has to be extracted.
        o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
        o.err = ReadAll(dir_ / "stderr.txt");
        return o;
    }

    // The name may contain a folder, as in "sub/unlabelled.bmp", but that folder must already
    // exist.
    fs::path copySample(const std::string& name) {
        fs::copy_file(kSample, dir_ / name, fs::copy_options::overwrite_existing);
        return dir_ / name;
    }
    fs::path write(const std::string& name, const Picture& picture) {
        WriteBitmapFile(dir_ / name, picture);
        return dir_ / name;
    }
    // What the library says for the file, as the program should print it.
    static std::string expectedJson(const std::string& file, const fs::path& path, int plus = 0) {
        // `file` is the name as the program prints it and `path` is where the test process finds
        // the file, since the test itself does not run in the temporary folder. DefaultMethods()
        // corresponds to a run without --method.
        MethodWorkspace workspace;
        return FormatJson(MakeRecord(file, RunMethods(LoadPictureFile(path, PictureKinds::Batch), DefaultMethods(),
                                                      {.plusPasses = plus}, workspace)));
    }

    fs::path dir_;
};

// Size and pixels; a picture read back from a file records 24 bits a pixel
// whatever format the saved one recorded.
::testing::AssertionResult SamePixels(const Picture& a, const Picture& b) {
    // Sizes are compared first, so the loop below does not read outside the smaller picture.
    if (a.width() != b.width() || a.height() != b.height()) {
        return ::testing::AssertionFailure() << a.width() << " x " << a.height() << " vs " << b.width() << " x "
                                             << b.height();
    }
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            if (a.pixel(x, y) != b.pixel(x, y)) return ::testing::AssertionFailure() << "differ at " << x << ", " << y;
    return ::testing::AssertionSuccess();
}

// A picture on which the analysis fails on purpose: with a single row the estimate lies on row 0
// and the reference disc has no pixel, which ends the run with "Division by zero" after the
// projections and the smoothing are done.
Picture OneRow() {
    Picture p(30, 1);
    for (int x = 0; x < 30; ++x) p.setPixel(x, 0, RGB(200, 8 * x, 20));
    return p;
}

TEST_F(BatchCommand, JsonLineOfTheSampleMatchesTheLibrary) {
    copySample("eye.bmp");
    // Run with and without extra smoothing passes, so that the option's value is seen to reach the
    // library.
    for (int plus : {0, 3}) {
        const Outcome o = run({"--plus", std::to_string(plus), "eye.bmp"});
        EXPECT_EQ(o.status, 0) << o.err;
        EXPECT_EQ(o.err, "");
        ASSERT_EQ(o.lines().size(), 1u);
        EXPECT_EQ(o.lines()[0], expectedJson("eye.bmp", dir_ / "eye.bmp", plus));
        // The shape is checked apart from the library's own formatting, which expectedJson()
        // shares with the program. The log has 20 pairs and then one for radius 30: 21 entries,
        // for the radii 10 to 30.
        const std::regex shape(
            R"(\{"file": "eye\.bmp", "width": 154, "height": 74, "ipf_centre": \[\d+, \d+\], )"
            R"("centre": \[\d+, \d+\], "radius": \d+, "radius_log": \[(\[\d+, \d+\], ){20}\[30, \d+\]\]\})");
        EXPECT_TRUE(std::regex_match(o.lines()[0], shape)) << o.lines()[0];
    }
    // Guards against an ignored --plus, for which both runs would print the same line.
    EXPECT_NE(run({"eye.bmp"}).out, run({"--plus", "3", "eye.bmp"}).out);
}

TEST_F(BatchCommand, PngAndJpegOpenAsWellAsBitmaps) {
    const Picture sample = ReadBitmap24File(kSample);
    QImage image(sample.width(), sample.height(), QImage::Format_RGB32);
    for (int y = 0; y < sample.height(); ++y)
        for (int x = 0; x < sample.width(); ++x) {
            const Colour c = sample.pixel(x, y);
            image.setPixel(x, y, qRgb(GetRValue(c), GetGValue(c), GetBValue(c)));
        }
    ASSERT_TRUE(image.save(QString::fromStdString((dir_ / "eye.png").string()), "PNG"));
    // The upper-case extension also checks that the program recognises it whatever its case.
    ASSERT_TRUE(image.save(QString::fromStdString((dir_ / "eye.JPEG").string()), "JPEG"));
    copySample("eye.bmp");

    const Outcome o = run({"eye.bmp", "eye.png", "eye.JPEG"});
    EXPECT_EQ(o.status, 0) << o.out;
    const auto lines = o.lines();
    // Three files, three lines, in the order given; the indexes below depend on it.
    ASSERT_EQ(lines.size(), 3u);
    // PNG is lossless: the same result as the bitmap.
    EXPECT_EQ(lines[1].substr(lines[1].find(", ")), lines[0].substr(lines[0].find(", ")));
    // JPEG is lossy, so the centre and radius may differ from the bitmap's; only the size is
    // certain.
    EXPECT_NE(lines[2].find(R"("width": 154, "height": 74)"), std::string::npos) << lines[2];
}

// Qt and FFmpeg are modules the run loads when a file first needs them: a
// run over bitmaps maps neither, a PNG or a plot brings Qt alone, and a file
// that does not start like a picture brings FFmpeg's container probe alone.
TEST_F(BatchCommand, LoadsQtAndFfmpegOnlyForTheFilesThatNeedThem) {
#ifdef VELMORA_BUILTIN_MODULES
    GTEST_SKIP() << "this build links the modules' contents into the program";
#endif
    const Picture sample = ReadBitmap24File(kSample);
    QImage image(sample.width(), sample.height(), QImage::Format_RGB32);
    image.fill(Qt::gray);
    ASSERT_TRUE(image.save(QString::fromStdString((dir_ / "eye.png").string()), "PNG"));
    copySample("eye.bmp");
    { std::ofstream(dir_ / "clip.mkv") << "neither a picture nor a video"; }
    // A command line and whether it should bring in each of the two libraries.
    struct Case {
        std::vector<std::string> args;
        bool qt, ffmpeg;
    } cases[] = {
        {{"eye.bmp"}, false, false},
        {{"--jobs", "2", "eye.bmp", "eye.bmp"}, false, false},
        {{"eye.bmp", "eye.png"}, true, false},
        {{"--truth", "labels.csv", "--plot", "rate.png", "eye.bmp"}, true, false},
        {{"clip.mkv"}, false, true},
    };
    { std::ofstream(dir_ / "labels.csv") << "file,cx,cy,r\neye.bmp,78,37,23\n"; }
    for (const Case& c : cases) {
        // LD_DEBUG=files makes the dynamic loader report on standard error each library it opens,
        // so the names can be searched for in err.
        const Outcome o = run(c.args, "LD_DEBUG=files");
        std::string label;
        for (const std::string& a : c.args) label += a + " ";
        // Both directions count: a library loaded without need fails the test just as a missing
        // one does. The exit status is not checked, since clip.mkv is no video.
        EXPECT_EQ(o.err.find("file=libQt6Gui") != std::string::npos, c.qt) << label;
        EXPECT_EQ(o.err.find("file=libavformat") != std::string::npos, c.ffmpeg) << label;
    }
}

// A module that cannot be found fails the files that need it, each with a
// message that names it, and no other.
TEST_F(BatchCommand, AMissingModuleFailsOnlyTheFilesThatNeedIt) {
#ifdef VELMORA_BUILTIN_MODULES
    GTEST_SKIP() << "this build links the modules' contents into the program";
#endif
    copySample("eye.bmp");
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::gray);
    ASSERT_TRUE(image.save(QString::fromStdString((dir_ / "eye.png").string()), "PNG"));
    { std::ofstream(dir_ / "clip.mkv") << "neither a picture nor a video"; }
    // An empty folder, named relative to the one the program runs in, so the messages quote it as
    // plain "no-modules".
    fs::create_directories(dir_ / "no-modules");
    const Outcome o = run({"eye.bmp", "eye.png", "clip.mkv"}, "VELMORA_MODULE_DIR=no-modules");
    EXPECT_EQ(o.status, 1) << o.err;
    const auto lines = o.lines();
    ASSERT_EQ(lines.size(), 3u) << o.out << o.err;
    // The bitmap needs neither module, so its line must be the complete normal result.
    EXPECT_EQ(lines[0], expectedJson("eye.bmp", dir_ / "eye.bmp"));
    // The raw string needs its own delimiter because the text contains a parenthesis followed by a
    // quote, which would end a plain one.
    EXPECT_NE(lines[1].find(R"x("error": "Cannot find the module libvelmora-qt.so (looked in no-modules)")x"),
              std::string::npos) << lines[1];
    EXPECT_NE(lines[2].find("Cannot find the module libvelmora-video.so (looked in no-modules)"), std::string::npos)
        << lines[2] << o.err;
}

TEST_F(BatchCommand, FailedFilesGiveErrorLinesAndStatusOne) {
    copySample("eye.bmp");
    write("line.bmp", OneRow());
    { std::ofstream(dir_ / "notes.txt") << "not a picture"; }
    { std::ofstream(dir_ / "broken.bmp") << "BMnonsense"; }

    // The first four fail for different reasons: an unknown extension, the refinement, a missing
    // file and bad contents. The good file comes last, which shows that a failure does not stop
    // the run.
    const Outcome o = run({"notes.txt", "line.bmp", "missing.png", "broken.bmp", "eye.bmp"});
    EXPECT_EQ(o.status, 1);
    const auto lines = o.lines();
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], R"j({"file": "notes.txt", "error": "Unknown picture file extension (.txt)"})j");
    EXPECT_EQ(lines[1], R"({"file": "line.bmp", "error": "Division by zero"})");
    EXPECT_EQ(lines[2], R"({"file": "missing.png", "error": "Cannot open file missing.png"})");
    EXPECT_EQ(lines[3], R"({"file": "broken.bmp", "error": "Bitmap image is not valid"})");
    // rfind with position 0 matches only at the start of the line, so comparing with 0 is a test
    // for a prefix.
    EXPECT_EQ(lines[4].rfind(R"({"file": "eye.bmp", "width": 154)", 0), 0u);

    const Outcome csv = run({"--csv", "line.bmp", "eye.bmp"});
    EXPECT_EQ(csv.status, 1);
    ASSERT_EQ(csv.lines().size(), 3u);
    EXPECT_EQ(csv.lines()[0], "file,width,height,ipf_x,ipf_y,x,y,radius,error");
    // Nine columns: the name, seven empty fields and the error. A successful row has the reverse,
    // with an empty error after its last comma.
    EXPECT_EQ(csv.lines()[1], "line.bmp,,,,,,,,Division by zero");
    EXPECT_TRUE(std::regex_match(csv.lines()[2], std::regex(R"(eye\.bmp,154,74,\d+,\d+,\d+,\d+,\d+,)")))
        << csv.lines()[2];
}

TEST_F(BatchCommand, OddFileNamesStayValidJsonAndCsv) {
    // The name holds a quote, a comma and a backslash: JSON must escape the quote and the
    // backslash, while CSV must wrap the field because of the quote and the comma.
    const std::string quoted = "say \"hi\", \\ ok.bmp";
    const std::string latin1 = "caf\xE9.bmp";  // not UTF-8
    copySample(quoted);
    copySample(latin1);
    const Outcome o = run({quoted, latin1});
    EXPECT_EQ(o.status, 0) << o.out;
    const auto lines = o.lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].rfind(R"({"file": "say \"hi\", \\ ok.bmp", "width": 154)", 0), 0u) << lines[0];
    // The byte E9 on its own is not UTF-8, so it is expected as EF BF BD, the replacement
    // character U+FFFD.
    EXPECT_EQ(lines[1].rfind("{\"file\": \"caf\xEF\xBF\xBD.bmp\", \"width\": 154", 0), 0u) << lines[1];

    const Outcome csv = run({"--csv", quoted});
    ASSERT_EQ(csv.lines().size(), 2u);
    // CSV doubles the quotes inside the field and leaves the backslash as it is.
    EXPECT_EQ(csv.lines()[1].rfind("\"say \"\"hi\"\", \\ ok.bmp\",154,74,", 0), 0u) << csv.lines()[1];
}

TEST_F(BatchCommand, ExitStatusAndUsage) {
    copySample("eye.bmp");
    struct Case {
        std::vector<std::string> args;
        int status;
        bool usageOnStderr;
    };
    // Status 2 is for a run refused before it starts, 1 for a run in which a file failed, and 0
    // for full success. A label file that cannot be read gives 2 without the usage text, because
    // the command line itself was well formed.
    const Case cases[] = {
        {{}, 2, true},
        {{"--bogus", "eye.bmp"}, 2, true},
        {{"eye.bmp", "--plus"}, 2, true},
        {{"--jobs", "0", "eye.bmp"}, 2, true},
        {{"--plus", "-2", "eye.bmp"}, 2, true},
        {{"--truth", "no-such-labels.csv", "eye.bmp"}, 2, false},
        {{"eye.bmp"}, 0, false},
        {{"eye.bmp", "gone.bmp"}, 1, false},
    };
    for (const Case& c : cases) {
        const Outcome o = run(c.args);
        const std::string name = c.args.empty() ? "(none)" : c.args.front();
        EXPECT_EQ(o.status, c.status) << name;
        EXPECT_EQ(o.err.find("usage: velmora-batch") != std::string::npos, c.usageOnStderr) << name;
        // A refused run must print nothing on standard output, so a reader of the results does not
        // see a partial set.
        if (c.status == 2) {
            EXPECT_EQ(o.out, "") << name;
        }
    }
    const Outcome help = run({"--help"});
    // Help that was asked for is a success and goes to standard output; the usage text after a
    // mistake goes to standard error.
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: velmora-batch [--plus N] [--save DIR] [--csv] [--jobs N]", 0), 0u);
    EXPECT_EQ(help.err, "");
    const Outcome version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("velmora-batch ") + kVersion + "\n");
}

TEST_F(BatchCommand, SaveWritesTheSixPicturesOfEachStem) {
    copySample("eye.bmp");
    write("line.bmp", OneRow());
    // Neither "out" nor "out/nested" exists yet, so the program has to create both levels.
    const Outcome o = run({"--save", "out/nested", "--plus", "2", "eye.bmp", "line.bmp"});
    EXPECT_EQ(o.status, 1) << o.err;

    const fs::path out = dir_ / "out" / "nested";
    const Picture original = ReadBitmap24File(kSample);
    // keepPictures is needed here because the intermediate pictures are compared with the saved
    // ones below.
    const Analysis a = AnalysePicture(original, {.plusPasses = 2, .keepPictures = true});
    ASSERT_TRUE(a.ok());
    EXPECT_TRUE(SamePixels(ReadBitmap24File(out / "eye.hue.bmp"), a.pictures.hue));
    EXPECT_TRUE(SamePixels(ReadBitmap24File(out / "eye.rows.bmp"), a.pictures.rows));
    EXPECT_TRUE(SamePixels(ReadBitmap24File(out / "eye.columns.bmp"), a.pictures.columns));
    EXPECT_TRUE(SamePixels(ReadBitmap24File(out / "eye.overlay.bmp"), a.pictures.overlay));
    EXPECT_TRUE(SamePixels(ReadBitmap24File(out / "eye.smoothed.bmp"), a.pictures.smoothed));
    const Picture result = ReadBitmap24File(out / "eye.result.bmp");
    EXPECT_TRUE(SamePixels(result, DrawResult(original, a)));
    // Shows that the markers were really drawn: the comparison above would also pass if DrawResult
    // changed nothing.
    EXPECT_FALSE(SamePixels(result, original));

    // The failed file: what was finished before the refinement, no result.
    for (const char* suffix : {"hue", "rows", "columns", "overlay", "smoothed"}) {
        EXPECT_TRUE(fs::exists(out / (std::string("line.") + suffix + ".bmp"))) << suffix;
    }
    EXPECT_FALSE(fs::exists(out / "line.result.bmp"));

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(out)) names.push_back(entry.path().filename().string());
    // Six pictures for eye and five for line make 11; a temporary file left behind would raise the
    // count.
    EXPECT_EQ(names.size(), 11u);
}

// A picture that cannot be written (here its name is taken by a folder) fails
// its file with an error record and exit status 1; the other files and the
// pictures written before it stand, and no temporary file is left behind.
TEST_F(BatchCommand, SaveFailureIsTheFilesErrorAndLeavesNoPartialPicture) {
    copySample("eye.bmp");
    copySample("two.bmp");
    // Only the overlay's name is blocked, so the pictures saved before it can still be written.
    fs::create_directories(dir_ / "out" / "eye.overlay.bmp");
    const Outcome o = run({"--save", "out", "--jobs", "2", "eye.bmp", "two.bmp"});
    EXPECT_EQ(o.status, 1) << o.err;
    const auto lines = o.lines();
    ASSERT_EQ(lines.size(), 2u);
    const fs::path overlay = fs::path("out") / "eye.overlay.bmp";
    // The message gives the path relative, as --save received it.
    EXPECT_EQ(lines[0], FormatJson(ErrorRecord("eye.bmp", "Cannot write file " + overlay.string())));
    EXPECT_EQ(lines[1], expectedJson("two.bmp", dir_ / "two.bmp"));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_ / "out")) names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    // eye has no smoothed or result picture: saving stops at the overlay, which comes after hue,
    // rows and columns. Its entry here is the folder itself, while two.bmp has all six pictures.
    EXPECT_EQ(names, (std::vector<std::string>{"eye.columns.bmp", "eye.hue.bmp", "eye.overlay.bmp", "eye.rows.bmp",
                                               "two.columns.bmp", "two.hue.bmp", "two.overlay.bmp", "two.result.bmp",
                                               "two.rows.bmp", "two.smoothed.bmp"}));
    // The folder in the way must be neither replaced by a picture nor filled with one.
    EXPECT_TRUE(fs::is_directory(dir_ / "out" / "eye.overlay.bmp"));
    EXPECT_TRUE(fs::is_empty(dir_ / "out" / "eye.overlay.bmp"));
}

TEST_F(BatchCommand, StemClashIsRefusedBeforeAnyWork) {
    copySample("eye.bmp");
    fs::create_directories(dir_ / "other");
    copySample("other/eye.bmp");
    // Both files have the stem "eye", so each would write out/eye.hue.bmp and the rest, and one
    // would overwrite the other.
    const Outcome o = run({"--save", "out", "eye.bmp", "other/eye.bmp"});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find("would write the same pictures"), std::string::npos) << o.err;
    // The output folder was not even created, so the refusal came before any saving.
    EXPECT_FALSE(fs::exists(dir_ / "out"));
    // Without --save the same files are fine.
    EXPECT_EQ(run({"eye.bmp", "other/eye.bmp"}).status, 0);
}

TEST_F(BatchCommand, ParallelJobsKeepTheInputOrder) {
    // Sizes fall along the list, so later files tend to finish first.
    std::vector<std::string> files;
    for (int i = 0; i < 24; ++i) {
        // From 120 x 60 for the first file down to 51 x 37 for the last.
        Picture p(120 - 3 * i, 60 - i);
        for (int y = 0; y < p.height(); ++y)
            for (int x = 0; x < p.width(); ++x) p.setPixel(x, y, RGB((x * 7 + i) & 255, (y * 5) & 255, 90));
        std::string name = std::to_string(i);
        name.insert(0, 1, 'f');
        name += ".bmp";
        write(name, p);
        files.push_back(name);
    }
    // A file that fails at once sits at index 5, so an error line has to wait for its turn as
    // well.
    files.insert(files.begin() + 5, "missing.bmp");
    std::vector<std::string> args = {"--jobs", "4"};
    args.insert(args.end(), files.begin(), files.end());
    const Outcome parallel = run(args);
    // args[1] is the value after --jobs; the rest of the command stays the same for the serial
    // run.
    args[1] = "1";
    const Outcome serial = run(args);
    EXPECT_EQ(parallel.status, 1);
    // The whole output is compared, so both the order and the contents must be independent of the
    // number of jobs.
    EXPECT_EQ(parallel.out, serial.out);
    const auto lines = parallel.lines();
    ASSERT_EQ(lines.size(), files.size());
    // Checked against the list too, as the two runs could agree on a wrong order.
    for (std::size_t i = 0; i < files.size(); ++i) {
        EXPECT_EQ(lines[i].rfind("{\"file\": \"" + files[i] + "\"", 0), 0u) << i;
    }
    // Progress goes to a terminal only.
    EXPECT_EQ(parallel.err, "");
}

TEST_F(BatchCommand, TruthAddsScoresAndASummary) {
    copySample("eye.bmp");
    copySample("eye2.bmp");
    write("line.bmp", OneRow());
    fs::create_directories(dir_ / "sub");
    copySample("sub/unlabelled.bmp");
    // eye.bmp by file name, eye2.bmp as given; a label for a file not given.
    {
        std::ofstream labels(dir_ / "labels.csv");
        // The row for eye2.bmp leaves the radius empty, so that file gets a centre error but no
        // radius error.
        labels << "file,cx,cy,r\n"
                  "eye.bmp,78,37,23\n"
                  "./eye2.bmp,80,40,\n"
                  "line.bmp,5,0,3\n"
                  "absent.bmp,1,1,1\n";
    }
    const Outcome o = run({"--truth", "labels.csv", "./eye.bmp", "./eye2.bmp", "line.bmp", "sub/unlabelled.bmp"});
    EXPECT_EQ(o.status, 1);
    const auto lines = o.lines();
    ASSERT_EQ(lines.size(), 4u);
    // The sample's result is centre (76, 37), radius 25.
    const std::string sample = expectedJson("./eye.bmp", dir_ / "eye.bmp");
    // The errors below are worked out by hand from this result, so a change in the analysis stops
    // the test here with a clear cause.
    ASSERT_NE(sample.find(R"("centre": [76, 37], "radius": 25,)"), std::string::npos) << sample;
    // The closing brace is cut off and the truth fields are added. From (76, 37) to (78, 37) the
    // distance is 2, and the radii 25 and 23 differ by 2.
    EXPECT_EQ(lines[0], sample.substr(0, sample.size() - 1) +
                            R"(, "truth": [78, 37, 23], "centre_error": 2.00, "radius_error": 2})");
    // From (76, 37) to (80, 40) the offsets are 4 and 3, so the distance is 5. The missing radius
    // is printed as null.
    EXPECT_NE(lines[1].find(R"(, "truth": [80, 40, null], "centre_error": 5.00})"), std::string::npos)
        << lines[1];
    EXPECT_EQ(lines[2], R"({"file": "line.bmp", "error": "Division by zero", "truth": [5, 0, 3]})");
    EXPECT_EQ(lines[3].find("truth"), std::string::npos);

    // Two scored, one failed: 2 of 3 within 5 px, 1 of 3 within 2 px.
    EXPECT_NE(o.err.find("files scored: 3 (1 failed, counted as misses)\n"), std::string::npos) << o.err;
    // An error of exactly 5.00 counts as within 5 px, and likewise 2.00 within 2 px on the next
    // line. The failed file is still part of the 3.
    EXPECT_NE(o.err.find("detection rate (centre error <= 5 px): 66.67% (2/3)\n"), std::string::npos);
    EXPECT_NE(o.err.find("rate at 2 px: 33.33% (1/3)\n"), std::string::npos);
    EXPECT_NE(o.err.find("rate at 1 px: 0.00% (0/3)\n"), std::string::npos);
    // The failed file has no error to average, so this is (2 + 5) / 2; with two values the median
    // is the same.
    EXPECT_NE(o.err.find("mean centre error: 3.50 px\n"), std::string::npos);
    EXPECT_NE(o.err.find("median centre error: 3.50 px\n"), std::string::npos);
    // Rests on eye.bmp alone, the one scored file that has a labelled radius.
    EXPECT_NE(o.err.find("mean absolute radius error: 2.00 px\n"), std::string::npos);
    EXPECT_NE(o.err.find("files with no label: 1\n  \"sub/unlabelled.bmp\"\n"), std::string::npos);

    const Outcome csv = run({"--csv", "--truth", "labels.csv", "./eye.bmp"});
    ASSERT_EQ(csv.lines().size(), 2u);
    EXPECT_EQ(csv.lines()[0], CsvHeader(true, false, DefaultMethods()));
    // Read from the end: centre 76,37, radius 25, an empty error field, the label 78,37,23 and the
    // two errors.
    EXPECT_TRUE(csv.lines()[1].ends_with(",76,37,25,,78,37,23,2.00,2")) << csv.lines()[1];

    { std::ofstream(dir_ / "bad.csv") << "file,cx,cy,r\neye.bmp,78\n"; }
    const Outcome bad = run({"--truth", "bad.csv", "eye.bmp"});
    // A malformed row ends the whole run before any file is processed, and the message gives the
    // label file's line, counted with the header as 1.
    EXPECT_EQ(bad.status, 2);
    EXPECT_EQ(bad.out, "");
    EXPECT_NE(bad.err.find("bad.csv:2: expected the columns file,cx,cy,r"), std::string::npos) << bad.err;
}

// Generated eyes with their labels, written as the synthetic set is: two face
// crops (two pupils each), two closed eyes (a no-pupil row each), one infrared
// and one brown close-up.
class SyntheticBatch : public BatchCommand {
protected:
    void SetUp() override {
        // Must come first: it creates the folder into which the labels and pictures are written.
        BatchCommand::SetUp();
        std::ofstream labels(dir_ / "labels.csv");
        labels << "file,cx,cy,r\n";
        const std::pair<synth::Kind, int> pictures[] = {{synth::Kind::Face, 2},
                                                        {synth::Kind::Closed, 2},
                                                        {synth::Kind::Infrared, 1},
                                                        {synth::Kind::Brown, 1}};
        for (const auto& [kind, count] : pictures) {
            for (int i = 0; i < count; ++i) {
                const synth::LabelledPicture p = synth::Generate(kind, 1000 + i);
                const std::string name = synth::FileName(kind, i);
                write(name, p.picture);
                files_.push_back(name);
                // An empty row says that the picture has no pupil, which differs from having no
                // row at all: that would count as a file with no label.
                if (p.pupils.empty()) labels << name << ",,,\n";
                // A picture with two pupils gets two rows under the same name.
                for (const synth::PupilLabel& l : p.pupils) {
                    labels << name << ',' << FormatNumber(l.cx) << ',' << FormatNumber(l.cy) << ','
                           << FormatNumber(l.r) << '\n';
                }
                // pupils_ and files_ grow together, so the same index refers to the same picture
                // in both; the tests rely on that.
                pupils_.push_back(p.pupils);
            }
        }
    }
    // Puts the options before the generated files, in the order of files_, which is also the order
    // of the output lines.
    std::vector<std::string> args(std::vector<std::string> options) const {
        options.insert(options.end(), files_.begin(), files_.end());
        return options;
    }

    std::vector<std::string> files_;
    std::vector<std::vector<synth::PupilLabel>> pupils_;
};

// The numbers after `key` in a JSON line ("key": [a, b] or "key": a).
std::vector<double> Numbers(const std::string& line, const std::string& key) {
    std::vector<double> values;
    // The opening quote is part of the search, so "centre" does not match inside "ipf_centre". The
    // first match wins; for a later one the caller must pass the line from that point on. A
    // missing key gives an empty result.
    auto at = line.find("\"" + key + "\": ");
    if (at == std::string::npos) return values;
    // Skips the key with its two quotes, the colon and the space: 4 characters more than the key.
    at += key.size() + 4;
    const bool list = line[at] == '[';
    std::istringstream in(line.substr(list ? at + 1 : at));
    for (double v; in >> v;) {
        values.push_back(v);
        char c = 0;
        // A single value ends after one round. A list goes on as long as a comma follows: [76, 37]
        // reads 76, the comma, 37, and stops at the bracket.
        if (!list || !(in >> c) || c != ',') break;
    }
    return values;
}

TEST_F(SyntheticBatch, BothMethodsScoredAgainstTheNearestPupilAndNoPupilRows) {
    const Outcome o = run(args({"--method", "both", "--truth", "labels.csv"}));
    ASSERT_TRUE(o.status == 0 || o.status == 1) << o.err;  // the two-stage method may fail on gray pictures
    const auto lines = o.lines();
    ASSERT_EQ(lines.size(), files_.size());
    // The ellipse is either null or a full object; the iris with its ratio and the list of more
    // pupils are optional parts of the object.
    const std::regex ellipse(
        R"re(, "ellipse": (null|\{"centre": \[-?\d+\.\d\d, -?\d+\.\d\d\], "axes": \[\d+\.\d\d, \d+\.\d\d\], )re"
        R"re("angle": \d+\.\d\d, "radius": \d+\.\d\d, "confidence": [01]\.\d\d)re"
        R"re((, "iris": \{"centre": \[-?\d+\.\d\d, -?\d+\.\d\d\], "radius": \d+\.\d\d, "confidence": [01]\.\d\d\}, )re"
        R"re("pupil_to_iris": \d+\.\d\d\d)?)re"
        R"re((, "more_pupils": \[\{"centre": [^\]]*\].*\}\])?\}))re");
    // Counted from the output lines and compared with the summary at the end, so the two kinds of
    // output have to agree.
    int twoStageFalse = 0, ellipseFalse = 0, closed = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        SCOPED_TRACE(line);
        EXPECT_EQ(line.rfind("{\"file\": \"" + files_[i] + "\", ", 0), 0u);
        EXPECT_TRUE(std::regex_search(line, ellipse));
        const auto& pupils = pupils_[i];
        if (pupils.empty()) {
            ++closed;
            EXPECT_NE(line.find(R"("truth": [])"), std::string::npos);
            // Searched without quotes, so it rules out the errors of both methods.
            EXPECT_EQ(line.find("centre_error"), std::string::npos);  // nothing to measure on a closed eye
            twoStageFalse += line.find(R"("false_detection": true)") != std::string::npos;
            ellipseFalse += line.find(R"("ellipse_false_detection": true)") != std::string::npos;
            // A pupil found by a method is a false detection there.
            EXPECT_EQ(line.find(R"("ellipse": null)") == std::string::npos,
                      line.find(R"("ellipse_false_detection": true)") != std::string::npos);
            continue;
        }
        if (pupils.size() == 2) {
            EXPECT_NE(line.find(R"("truth": [[)"), std::string::npos);
        }
        // Each method's centre error is the distance to the nearest labelled pupil.
        const auto nearest = [&](double x, double y) {
            double best = 1e9;
            for (const auto& p : pupils) best = std::min(best, std::hypot(x - p.cx, y - p.cy));
            return best;
        };
        if (line.find("\"ipf_centre\"") != std::string::npos) {  // the two-stage run succeeded
            const auto found = Numbers(line, "centre");
            const auto error = Numbers(line, "centre_error");
            ASSERT_EQ(error.size(), 1u);
            // The centre is in whole pixels and the error is printed with two decimals, so
            // rounding alone accounts for up to 0.005.
            EXPECT_NEAR(error[0], nearest(found.at(0), found.at(1)), 0.006);
        }
        const auto e = line.find(R"("ellipse": {)");
        if (e != std::string::npos) {
            // Searching from the ellipse onwards skips the two-stage method's "centre", which
            // comes earlier in the line.
            const auto centre = Numbers(line.substr(e), "centre");
            const auto ellipseError = Numbers(line, "ellipse_centre_error");
            ASSERT_EQ(ellipseError.size(), 1u);
            // A wider tolerance than above, because the ellipse's centre is itself printed rounded
            // to two decimals.
            EXPECT_NEAR(ellipseError[0], nearest(centre[0], centre[1]), 0.011);
        }
    }
    // The summary: one column per method, the false detections on the closed eyes.
    EXPECT_NE(o.err.find("method                                 | two-stage"), std::string::npos) << o.err;
    // Builds the text of a summary cell; with the two closed eyes, one false detection reads
    // 50.00% (1/2).
    const auto rate = [&](int hits) {
        char text[64];
        std::snprintf(text, sizeof text, "%.2f%% (%d/%d)", 100.0 * hits / closed, hits, closed);
        return std::string(text);
    };
    const auto row = o.err.find("false detections (no pupil labelled):");
    ASSERT_NE(row, std::string::npos) << o.err;
    const std::string falseLine = o.err.substr(row, o.err.find('\n', row) - row);
    // The two-stage column is followed by padding, while the ellipse column ends the line, hence
    // the two kinds of check.
    EXPECT_NE(falseLine.find("| " + rate(twoStageFalse) + " "), std::string::npos) << falseLine;
    EXPECT_TRUE(falseLine.ends_with("| " + rate(ellipseFalse))) << falseLine;
    EXPECT_NE(o.err.find("files with no label: 0\n"), std::string::npos);
}

TEST_F(SyntheticBatch, EllipseAloneCsvAndSave) {
    const Outcome json = run(args({"--method", "ellipse", "--truth", "labels.csv", "--save", "out"}));
    ASSERT_EQ(json.lines().size(), files_.size()) << json.err;
    // A picture without a pupil is a valid result for this method and not a failure, so the closed
    // eyes leave the status at 0.
    EXPECT_EQ(json.status, 0) << json.out;
    for (const std::string& line : json.lines()) {
        EXPECT_EQ(line.find("ipf_centre"), std::string::npos) << line;  // no two-stage fields
        // The quotes matter: without them the search would also match "ellipse_centre_error",
        // which is allowed here.
        EXPECT_EQ(line.find("\"centre_error\""), std::string::npos) << line;
    }
    // 2 faces, 2 closed eyes, 1 infrared and 1 brown make 6; the closed eyes are counted too.
    EXPECT_NE(json.err.find("method: ellipse\nfiles scored: 6\n"), std::string::npos) << json.err;
    // Only the result picture, with the yellow outline wherever a pupil was found.
    for (std::size_t i = 0; i < files_.size(); ++i) {
        const std::string stem = SaveStem(files_[i]);
        EXPECT_FALSE(fs::exists(dir_ / "out" / (stem + ".hue.bmp")));
        const Picture result = LoadPictureFile(dir_ / "out" / (stem + ".result.bmp"), PictureKinds::Batch);
        int yellow = 0;
        // Bitmaps store colours exactly, so the outline can be counted by its pure yellow.
        for (int y = 0; y < result.height(); ++y)
            for (int x = 0; x < result.width(); ++x) yellow += result.pixel(x, y) == RGB(255, 255, 0);
        const bool found = json.lines()[i].find(R"("ellipse": null)") == std::string::npos;
        // Checks both ways: an outline where an ellipse was reported, and none where it was null.
        EXPECT_EQ(yellow > 0, found) << files_[i];
    }

    const Outcome csv = run(args({"--method", "both", "--csv", "--truth", "labels.csv"}));
    const auto lines = csv.lines();
    ASSERT_EQ(lines.size(), files_.size() + 1);
    EXPECT_EQ(lines[0], CsvHeader(true, false, *ParseMethodSelection("both")));
    for (const std::string& line : lines) {
        // Each row must have as many commas as the header, whichever fields are empty. Counting
        // them this way relies on no field containing a comma.
        EXPECT_EQ(std::count(line.begin(), line.end(), ','), std::count(lines[0].begin(), lines[0].end(), ','))
            << line;
    }
}

}  // namespace
}  // namespace velmora::batch
