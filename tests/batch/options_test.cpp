// The command line: accepted forms, usage errors, and the names --save uses.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "batch/options.h"

namespace velmora::batch {
namespace {

// Passes argument lists, with no program name in front, to ParseArguments and compares either the
// options it returns or its error text, where an empty error means success. The same result also
// carries the input files in the order given. The later tests take such file names further:
// SaveStem cuts each one down to a bare picture name, and FindStemClash compares the stems of a
// whole list. No test opens a file, so the names need not exist.
TEST(ParseArguments, AcceptsOptionsAnywhereInBothForms) {
    const auto parsed = ParseArguments({"a.bmp", "--plus", "3", "--jobs=2", "--csv", "--save", "out",
                                        "--truth=l.csv", "b.png", "--", "--c.jpg", "-"});
    ASSERT_EQ(parsed.error, "");
    const Options& o = parsed.options;
    EXPECT_EQ(o.plus, 3);
    EXPECT_EQ(o.jobs, 2);
    EXPECT_TRUE(o.csv);
    EXPECT_EQ(o.saveDir, std::filesystem::path("out"));
    EXPECT_EQ(o.truth, std::filesystem::path("l.csv"));
    // After "--" even "--c.jpg" is a file, and a lone "-" is a file rather than an option.
    EXPECT_EQ(o.files, (std::vector<std::string>{"a.bmp", "b.png", "--c.jpg", "-"}));

    const auto defaults = ParseArguments({"a.bmp"});
    EXPECT_EQ(defaults.options.plus, 0);
    // Zero can only mean that --jobs was not given, since the parser refuses an explicit 0.
    EXPECT_EQ(defaults.options.jobs, 0);
    EXPECT_FALSE(defaults.options.csv);
    EXPECT_FALSE(defaults.options.saveDir);
    EXPECT_EQ(defaults.options.method, Method::TwoStage);
    const std::pair<std::vector<std::string>, Method> methods[] = {
        {{"--method", "two-stage", "a.bmp"}, Method::TwoStage},
        {{"--method=ellipse", "a.bmp"}, Method::Ellipse},
        {{"a.bmp", "--method", "both"}, Method::Both},
    };
    for (const auto& [args, method] : methods) EXPECT_EQ(ParseArguments(args).options.method, method) << args[0];
    // Neither request needs a FILE, although an empty command line is an error.
    EXPECT_TRUE(ParseArguments({"--help"}).error.empty());
    EXPECT_TRUE(ParseArguments({"--version"}).error.empty());
}

TEST(ParseArguments, UsageErrors) {
    // Messages are compared whole. An option takes the next argument as its value even if it
    // starts with a dash, so "--plus -1" fails on its range and not as an unknown option.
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
    };
    for (const auto& [args, error] : cases) {
        EXPECT_EQ(ParseArguments(args).error, error) << (args.empty() ? "(none)" : args.front());
    }
}

TEST(SaveStem, FileNameWithoutItsLastExtension) {
    // Only the last dot of the last path component counts: "dir.d/plain" keeps "plain", and "a/.."
    // loses its final dot and leaves ".".
    const std::pair<std::string, std::string> cases[] = {
        {"eye.png", "eye"},
        {"data/left/eye.01.JPG", "eye.01"},
        {"noext", "noext"},
        {"../up/../x.bmp", "x"},
        {"dir.d/plain", "plain"},
        {".bmp", ""},
        {"a/..", "."},
        {"dir/", ""},
    };
    for (const auto& [file, stem] : cases) {
        EXPECT_EQ(SaveStem(file), stem) << file;
        EXPECT_EQ(SaveStem(file).find('/'), std::string::npos);
    }
}

TEST(FindStemClash, SameStemAnywhereClashes) {
    EXPECT_EQ(FindStemClash({"a.bmp", "b.bmp", "c/a2.png"}), "");
    // The clashing files are not neighbours, so every pair matters, and the message names them in
    // argument order.
    EXPECT_EQ(FindStemClash({"x/eye.png", "b.bmp", "y/eye.bmp"}),
              "--save: \"x/eye.png\" and \"y/eye.bmp\" would write the same pictures (stem \"eye\")");
    EXPECT_NE(FindStemClash({"Eye.png", "eye.png"}), "");  // case-blind file systems
    EXPECT_NE(FindStemClash({"same.bmp", "same.bmp"}), "");
}

}  // namespace
}  // namespace velmora::batch
