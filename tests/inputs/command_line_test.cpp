// The command line: accepted forms, usage errors, and the names --save uses.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inputs/command_line.h"

namespace velmora::inputs {
namespace {

// Runs lists of arguments through ParseArguments and compares the options or the error text that
// come back, then tries the helpers for frame ranges and picture names by themselves. A usage
// error is returned as text beside the options, not thrown, so an empty error stands for success.
// Frame ranges are half-open, and the parser tests and the FrameSelection test both depend on
// that. SaveStem and FindStemClash belong together: a stem names what is saved for an input, and
// two inputs with one stem are reported.
TEST(ParseArguments, AcceptsOptionsAnywhereInBothForms) {
    const auto parsed = ParseArguments({"a.bmp", "--plus", "3", "--jobs=2", "--csv", "--save", "out",
                                        "--truth=l.csv", "b.png", "--", "--c.jpg", "-"});
    // Stops the test here on a usage error, with the message in the output, because the options
    // below would say little after a failed parse.
    ASSERT_EQ(parsed.error, "");
    const Options& o = parsed.options;
    EXPECT_EQ(o.plus, 3);
    EXPECT_EQ(o.jobs, 2);
    EXPECT_TRUE(o.csv);
    EXPECT_EQ(o.saveDir, std::filesystem::path("out"));
    EXPECT_EQ(o.truth, std::filesystem::path("l.csv"));
    // Files keep their order although options stand between them. After the bare `--`, `--c.jpg`
    // is a file name and not an unknown option.
    EXPECT_EQ(o.files, (std::vector<std::string>{"a.bmp", "b.png", "--c.jpg", "-"}));

    const auto defaults = ParseArguments({"a.bmp"});
    EXPECT_EQ(defaults.options.plus, 0);
    // 0 means that no job count was given. It cannot be typed, since `--jobs 0` is a usage error,
    // whereas `--plus 0` is within its range.
    EXPECT_EQ(defaults.options.jobs, 0);
    EXPECT_FALSE(defaults.options.csv);
    EXPECT_FALSE(defaults.options.saveDir);
    EXPECT_EQ(defaults.options.methods, MethodSelection{kTwoStageMethod});
    const std::pair<std::vector<std::string>, MethodSelection> methods[] = {
        {{"--method", "two-stage", "a.bmp"}, {kTwoStageMethod}},
        {{"--method=ellipse", "a.bmp"}, {kEllipseMethod}},
        {{"a.bmp", "--method", "both"}, {kTwoStageMethod, kEllipseMethod}},
    };
    for (const auto& [args, method] : methods) EXPECT_EQ(ParseArguments(args).options.methods, method) << args[0];
    // Neither option needs a FILE, though `--csv` alone is refused for the lack of one.
    EXPECT_TRUE(ParseArguments({"--help"}).error.empty());
    EXPECT_TRUE(ParseArguments({"--version"}).error.empty());
}

TEST(ParseArguments, UsageErrors) {
    // Messages are compared whole, so rewording one in the parser means changing it here too. An
    // empty value is not reported alike everywhere: `--save=` "needs a value", but `--plus=` gets
    // the message about the number. 99999999999 does not fit in 32 bits and must still end in the
    // range message.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, "no FILE given"},
        {{"--csv"}, "no FILE given"},
        {{"--frobnicate", "a.bmp"}, "unknown option \"--frobnicate\""},
        {{"-x", "a.bmp"}, "unknown option \"-x\""},
        {{"a.bmp", "--plus"}, "option --plus needs a value"},
        {{"a.bmp", "--save"}, "option --save needs a value"},
        {{"a.bmp", "--save="}, "option --save needs a value"},
        {{"a.bmp", "--truth"}, "option --truth needs a value"},
        {{"a.bmp", "--plus", "-1"}, "--plus needs a whole number from 0 to 1000000"},
        {{"a.bmp", "--plus", "2x"}, "--plus needs a whole number from 0 to 1000000"},
        {{"a.bmp", "--plus="}, "--plus needs a whole number from 0 to 1000000"},
        {{"a.bmp", "--jobs", "0"}, "--jobs needs a whole number from 1 to 1024"},
        {{"a.bmp", "--jobs", "99999999999"}, "--jobs needs a whole number from 1 to 1024"},
        {{"a.bmp", "--csv=1"}, "option --csv takes no value"},
        {{"a.bmp", "--method"}, "option --method needs a value"},
        {{"a.bmp", "--method", "Ellipse"}, "--method needs two-stage, ellipse or both"},
        {{"a.bmp", "--method="}, "--method needs two-stage, ellipse or both"},
        {{"a.mp4", "--frames", "5"}, "--frames needs a range A:B of frames (A < B; A: or :B leave one end open)"},
        {{"a.mp4", "--frames", "5:5"}, "--frames needs a range A:B of frames (A < B; A: or :B leave one end open)"},
        {{"a.mp4", "--frames", ":"}, "--frames needs a range A:B of frames (A < B; A: or :B leave one end open)"},
        {{"a.mp4", "--frames=-1:4"}, "--frames needs a range A:B of frames (A < B; A: or :B leave one end open)"},
        // The last index there is, left open: a range without a frame.
        {{"a.mp4", "--frames", "9223372036854775807:"},
         "--frames needs a range A:B of frames (A < B; A: or :B leave one end open)"},
        {{"a.mp4", "--save", "d", "--save-frames", "9223372036854775807:"},
         "--save-frames needs frames and ranges separated by commas (0,10,20:30)"},
        {{"a.mp4", "--every", "0"}, "--every needs a whole number from 1 up"},
        {{"a.mp4", "--every", "+2"}, "--every needs a whole number from 1 up"},
        {{"a.mp4", "--fps", "0"}, "--fps needs a frame rate above 0 and at most 10000"},
        {{"a.mp4", "--fps", "inf"}, "--fps needs a frame rate above 0 and at most 10000"},
        {{"a.mp4", "--fps", "30x"}, "--fps needs a frame rate above 0 and at most 10000"},
        {{"a.mp4", "--save-frames", "1,,2"}, "--save-frames needs frames and ranges separated by commas (0,10,20:30)"},
        {{"a.mp4", "--save-frames", ""}, "--save-frames needs frames and ranges separated by commas (0,10,20:30)"},
        {{"a.mp4", "--plot"}, "option --plot needs a value"},
        {{"a.mp4", "--save-frames", "3"}, "--save-frames needs --save DIR"},
        {{"a.mp4", "--plot="}, "option --plot needs a value"},
    };
    for (const auto& [args, error] : cases) {
        // The first case has no arguments, and front() on an empty vector is undefined, hence the
        // label "(none)".
        EXPECT_EQ(ParseArguments(args).error, error) << (args.empty() ? "(none)" : args.front());
    }
}

TEST(ParseArguments, VideoOptions) {
    const auto parsed = ParseArguments({"v.mp4", "--frames", "10:20", "--every=3", "--fps", "59.94",
                                        "--save-frames", "0,5:7,100:", "--plot", "p.png", "--save", "out"});
    ASSERT_EQ(parsed.error, "");
    const Options& o = parsed.options;
    EXPECT_EQ(o.frames.range, (FrameRange{10, 20}));
    EXPECT_EQ(o.frames.every, 3);
    // An exact comparison of doubles: the parsed text must give the same double as the literal, so
    // a detour through float would fail.
    EXPECT_EQ(o.fps, 59.94);
    // A single frame n is stored as n to n + 1, so 0 becomes {0, 1}. 5:7 holds frames 5 and 6, and
    // `100:` takes the end of a default FrameRange, which stands for open.
    EXPECT_EQ(o.saveFrames, (std::vector<FrameRange>{{0, 1}, {5, 7}, {100, FrameRange{}.end}}));
    EXPECT_EQ(o.plot, std::filesystem::path("p.png"));

    const auto defaults = ParseArguments({"v.mp4"}).options;
    EXPECT_EQ(defaults.frames.range, FrameRange{});
    EXPECT_EQ(defaults.frames.every, 1);
    EXPECT_EQ(defaults.fps, 30.0);
    EXPECT_TRUE(defaults.saveFrames.empty());
    EXPECT_EQ(ParseFrameRange(":8"), (FrameRange{0, 8}));
    EXPECT_EQ(ParseFrameRange("8:"), (FrameRange{8, FrameRange{}.end}));
}

TEST(FrameSelection, RangeAndStepFromTheRangeStart) {
    // Steps count from the start of the range: 3, 7, 11, and the next, 15, lies past the end.
    // Counted from frame 0 they would be 4 and 8.
    const FrameSelection s{{3, 12}, 4};
    std::vector<std::int64_t> chosen;
    // finishedAt is the only way out of this loop, so it must turn true once the range is over.
    for (std::int64_t f = 0; !s.finishedAt(f); ++f) {
        if (s.selected(f)) chosen.push_back(f);
    }
    EXPECT_EQ(chosen, (std::vector<std::int64_t>{3, 7, 11}));
    EXPECT_TRUE(InList({{2, 3}, {10, 12}}, 11));
    // 12 is the end of the second range and so outside it, while 11 above is its last frame.
    EXPECT_FALSE(InList({{2, 3}, {10, 12}}, 12));
}

TEST(SaveStem, FileNameWithoutItsLastExtension) {
    // The cut is at the last dot of the last path component, even a leading one: ".bmp" gives an
    // empty stem and ".." gives ".", where std::filesystem's stem() would keep both whole. Slashes
    // at the end are dropped first, so "frames//" gives "frames".
    const std::pair<std::string, std::string> cases[] = {
        {"eye.png", "eye"},
        {"data/left/eye.01.JPG", "eye.01"},
        {"noext", "noext"},
        {"../up/../x.bmp", "x"},
        {"dir.d/plain", "plain"},
        {".bmp", ""},
        {"a/..", "."},
        {"dir/", "dir"},  // a folder read as a picture sequence
        {"frames//", "frames"},
        {"/", ""},
        {"seq/eye_%05d.png", "eye_%05d"},
    };
    for (const auto& [file, stem] : cases) {
        EXPECT_EQ(SaveStem(file), stem) << file;
        // A slash would turn the stem from a plain file name into a path through another folder.
        EXPECT_EQ(SaveStem(file).find('/'), std::string::npos);
    }
}

TEST(FindStemClash, SameStemAnywhereClashes) {
    // Stems are compared whole: "a" and "a2" do not clash. An empty string means no clash.
    EXPECT_EQ(FindStemClash({"a.bmp", "b.bmp", "c/a2.png"}), "");
    // The message names the two clashing files in the order given, passing over b.bmp between
    // them.
    EXPECT_EQ(FindStemClash({"x/eye.png", "b.bmp", "y/eye.bmp"}),
              "--save: \"x/eye.png\" and \"y/eye.bmp\" would write the same pictures (stem \"eye\")");
    EXPECT_NE(FindStemClash({"Eye.png", "eye.png"}), "");  // case-blind file systems
    // The same file given twice is a clash as well.
    EXPECT_NE(FindStemClash({"same.bmp", "same.bmp"}), "");
}

}  // namespace
}  // namespace velmora::inputs
