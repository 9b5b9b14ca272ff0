/*
 * Reads the program's arguments into Options and supplies the usage text, the output stems for
 * saved pictures and the default number of jobs. ParseArguments walks the arguments once, sends
 * file names, flags and options with a value down separate paths, and leaves the frame, rate and
 * plot options to ParseVideoOption. Problems come back as text, with an empty string for success,
 * and nothing is printed here. FindStemClash is a separate check over the file list, built on
 * SaveStem.
 */
#include "inputs/command_line.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <thread>
#include <unordered_map>

#include "evaluation/text.h"

namespace velmora::inputs {

using evaluation::JsonString;

namespace {

// The whole text must be a number: from_chars stops at the first other character, so "12x" fails
// the test of `end`, and "+4" or a leading blank does not parse at all. A number too large for int
// sets `ec`. `value` is written only on success, so a default survives bad input.
bool ParseCount(const std::string& text, int low, int high, int& value) {
    int v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return false;
    if (v < low || v > high) return false;
    value = v;
    return true;
}

// ParseArguments uses this list twice, to know that the option takes a value and to route it to
// ParseVideoOption. An option handled there but absent here is reported as unknown.
bool IsVideoOption(const std::string& name) {
    return name == "--frames" || name == "--every" || name == "--fps" || name == "--save-frames" ||
           name == "--plot" || name == "--events" || name == "--mm-per-px";
}

// Stores the value of a video option in `o`; returns a usage error, empty when none.
std::string ParseVideoOption(const std::string& name, const std::string& value, Options& o) {
    // Each branch checks the value completely before storing it, so an error leaves the field in
    // `o` as it was.
    if (name == "--frames") {
        const auto range = ParseFrameRange(value);
        if (!range) return "--frames needs a range A:B of frames (A < B; A: or :B leave one end open)";
        o.frames.range = *range;
    } else if (name == "--every") {
        const auto every = ParseFrameIndex(value);
        if (!every || *every < 1) return "--every needs a whole number from 1 up";
        o.frames.every = *every;
    } else if (name == "--fps") {
        double fps = 0;
        // The fixed format takes no exponent: "1e3" stops at the "e" and is refused because `end`
        // falls short. from_chars does accept "inf" and "nan", hence the isfinite test.
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), fps,
                                               std::chars_format::fixed);
        if (value.empty() || ec != std::errc() || end != value.data() + value.size() || !std::isfinite(fps) ||
            fps <= 0 || fps > kMaxSequenceFps) {
            return "--fps needs a frame rate above 0 and at most 10000";
        }
        o.fps = fps;
    } else if (name == "--save-frames") {
        const auto list = ParseFrameList(value);
        if (!list) return "--save-frames needs frames and ranges separated by commas (0,10,20:30)";
        o.saveFrames = *list;
    } else if (name == "--plot") {
        // Checked here because ParseArguments tests for an empty value only after the branch that
        // leads to this function.
        if (value.empty()) return "option --plot needs a value";
        o.plot = value;
    } else if (name == "--events") {
        if (value.empty()) return "option --events needs a value";
        o.events = value;
    } else if (name == "--mm-per-px") {
        double scale = 0;
        // The general format accepts an exponent as well, so a small scale can be given as 5e-2.
        const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), scale,
                                               std::chars_format::general);
        if (value.empty() || ec != std::errc() || end != value.data() + value.size() || !std::isfinite(scale) ||
            scale <= 0 || scale > kMaxMmPerPx) {
            return "--mm-per-px needs millimetres per pixel above 0 and at most 100";
        }
        o.mmPerPx = scale;
    }
    return {};
}

// "two-stage (default), ellipse or both"
std::string MethodsForUsage() {
    std::string text;
    const auto methods = PupilMethods();
    for (std::size_t i = 0; i < methods.size(); ++i) {
        if (i) text += ", ";
        text += methods[i].name;
        // Marks a method only when the default selection is exactly that one method; a default of
        // several methods would mark none.
        if (DefaultMethods() == MethodSelection{i}) text += " (default)";
    }
    return text + " or " + MethodSelectionName(*ParseMethodSelection("both"));
}

}  // namespace

// Stops at the first error and returns with the options read so far, so check `error` before using
// `options`. Files and options may be mixed, and a repeated option overwrites the earlier value.
ParsedArguments ParseArguments(const std::vector<std::string>& arguments) {
    ParsedArguments parsed;
    Options& o = parsed.options;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        // An empty argument and a single "-" count as files, as does everything after "--". A file
        // whose name begins with a dash can thus be given after "--".
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            o.files.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string name = arg;
        std::optional<std::string> inlineValue;
        // Only long options are split, at the first "=": --plot=a=b.png gives the value "a=b.png".
        // "-h=1" stays whole and ends as an unknown option.
        if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            inlineValue = arg.substr(eq + 1);
        }
        const bool takesValue = name == "--plus" || name == "--save" || name == "--jobs" || name == "--truth" ||
                                name == "--method" || IsVideoOption(name);
        const bool flag = name == "--csv" || name == "--help" || name == "-h" || name == "--version" ||
                          name == "--no-tracking";
        if (!takesValue && !flag) {
            parsed.error = "unknown option " + JsonString(name);
            return parsed;
        }
        if (flag) {
            if (inlineValue) {
                parsed.error = "option " + name + " takes no value";
                return parsed;
            }
            if (name == "--csv") o.csv = true;
            if (name == "--help" || name == "-h") o.help = true;
            if (name == "--version") o.version = true;
            if (name == "--no-tracking") o.tracking = false;
            continue;
        }
        std::string value;
        if (inlineValue) {
            value = *inlineValue;
        } else if (i + 1 < arguments.size()) {
            // Takes the next argument whatever it looks like, so a value may begin with a dash.
            // Moving `i` on keeps the loop from reading the value again as a file or an option.
            value = arguments[++i];
        } else {
            parsed.error = "option " + name + " needs a value";
            return parsed;
        }
        if (name == "--plus") {
            if (!ParseCount(value, 0, kMaxPlus, o.plus)) {
                parsed.error = "--plus needs a whole number from 0 to " + std::to_string(kMaxPlus);
                return parsed;
            }
        } else if (name == "--jobs") {
            if (!ParseCount(value, 1, kMaxJobs, o.jobs)) {
                parsed.error = "--jobs needs a whole number from 1 to " + std::to_string(kMaxJobs);
                return parsed;
            }
        } else if (name == "--method") {
            const std::optional<MethodSelection> methods = ParseMethodSelection(value);
            if (!methods) {
                parsed.error = "--method needs " + MethodChoices();
                return parsed;
            }
            o.methods = *methods;
        } else if (IsVideoOption(name)) {
            // Stores the result straight into `error`, where an empty string means that parsing
            // goes on.
            parsed.error = ParseVideoOption(name, value, o);
            if (!parsed.error.empty()) return parsed;
        } else if (value.empty()) {
            // Reached for --save and --truth, for instance with "--save=".
            parsed.error = "option " + name + " needs a value";
            return parsed;
        } else if (name == "--save") {
            o.saveDir = value;
        } else {
            // The last branch takes whatever is left, which is --truth. A new option with a value
            // needs its own branch above, or its value would land here.
            o.truth = value;
        }
    }
    // Help and version need no file. The check waits until after the loop because --help may come
    // after other arguments.
    if (!o.help && !o.version && o.files.empty()) parsed.error = "no FILE given";
    // Tested at the end so that --save may follow --save-frames, and only without an earlier
    // error, whose message would be overwritten.
    if (parsed.error.empty() && !o.saveFrames.empty() && !o.saveDir) parsed.error = "--save-frames needs --save DIR";
    return parsed;
}

// Only the method list is computed. The other defaults and the file types are plain text, to be
// changed by hand together with the code they describe.
std::string UsageText() {
    return "usage: velmora-batch [--plus N] [--save DIR] [--csv] [--jobs N] [--truth LABELS.csv]\n"
           "                     [--frames A:B] [--every N] [--fps F] [--save-frames LIST] [--plot FILE.png]\n"
           "                     [--method M] [--no-tracking] [--events FILE.csv] [--mm-per-px F] FILE...\n"
           "Finds the pupil in each picture (bmp, ico, emf, wmf, png, jpg, jpeg) and in each frame of\n"
           "a video (a file whose content is a video, a folder of pictures or a pattern such as\n"
           "eye_%05d.png) and writes one JSON line per picture or frame, in the order given.\n"
           "  --method M      " +
           MethodsForUsage() + ": the method(s) run on each picture\n" +
           "  --plus N        N more in-place smoothing passes before the refinement (default 0)\n"
           "  --save DIR      write S.hue/.rows/.columns/.overlay/.smoothed/.result.bmp for stem S\n"
           "  --csv           one CSV line per file instead, after a header line\n"
           "  --jobs N        analyse N files at a time (default: one per core)\n"
           "  --truth FILE    score against labels (CSV: file,cx,cy,r or file,frame,cx,cy,r; a row per\n"
           "                  pupil, empty cx,cy for none); summary on standard error\n"
           "  --frames A:B    analyse only frames A to B-1 of a video (A: or :B leave an end open)\n"
           "  --every N       analyse every N-th of those frames (default 1)\n"
           "  --fps F         frame rate of a picture sequence (default 30)\n"
           "  --save-frames L with --save, the six pictures of these frames too (0,10,20:30)\n"
           "  --plot FILE     a PNG plot: one video's trace, or the pictures' detection-rate curve\n"
           "  --no-tracking   ellipse method on a video: search every frame whole, not near the last pupil\n"
           "  --events FILE   ellipse method on a video: write its blink events (CSV) to FILE\n"
           "  --mm-per-px F   millimetres per pixel in the pupil's plane: diameters in mm as well\n"
           "  --help, --version\n"
           "Exit status: 0 every file succeeded, 1 some file failed, 2 usage error,\n"
           "130 or 143 interrupted by SIGINT or SIGTERM.\n";
}

std::string SaveStem(const std::string& file) {
    // A folder given as "frames/" is named by "frames".
    const auto last = file.find_last_not_of('/');
    // Only the last extension goes: "clips/eye.01.png" gives "eye.01". A name of slashes alone, or
    // one whose only dot comes first, such as ".png", gives an empty stem.
    const std::string path = last == std::string::npos ? file : file.substr(0, last + 1);
    const auto slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    if (dot != std::string::npos) name.erase(dot);
    return name;
}

// Stems are compared with ASCII letters in lower case, because file systems that ignore case would
// store both under one name: "a/Eye.png" and "b/eye.jpg" clash. So does the same file given twice.
// Other letters are compared byte for byte. The first clash found is returned, or an empty string
// when there is none.
std::string FindStemClash(const std::vector<std::string>& files) {
    std::unordered_map<std::string, std::size_t> seen;
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string key = SaveStem(files[i]);
        for (char& c : key) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        // emplace keeps an existing entry, so it->second is the index of the earlier file and the
        // message can name both.
        const auto [it, inserted] = seen.emplace(key, i);
        if (!inserted) {
            return "--save: " + JsonString(files[it->second]) + " and " + JsonString(files[i]) +
                   " would write the same pictures (stem " + JsonString(SaveStem(files[i])) + ")";
        }
    }
    return {};
}

// hardware_concurrency may return 0 when the number of cores is unknown; the maximum turns that
// into one job.
int DefaultJobs() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

}  // namespace velmora::inputs
