/*
 * Turns the command line into options or one error message, and derives the stems that saved
 * pictures are named by. ParseArguments walks the arguments once, left to right, and returns at
 * the first bad one; the two checks that need the whole line come after the loop. Options are
 * stored as they are met, so a later --plus replaces an earlier one, and after an error they still
 * hold what was parsed before it. FindStemClash compares files through SaveStem, so two inputs
 * clash exactly when their stems agree apart from ASCII case.
 */
#include "batch/options.h"

#include <charconv>
#include <unordered_map>

#include "batch/text.h"

namespace velmora::batch {

namespace {

// The whole text must be a number: from_chars skips no blanks and takes no plus sign, and "12x"
// fails because the parse stops before the end. A number too large for int fails through ec.
// `value` is written only on success, so a rejected text leaves the earlier setting in place.
bool ParseCount(const std::string& text, int low, int high, int& value) {
    int v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return false;
    if (v < low || v > high) return false;
    value = v;
    return true;
}

}  // namespace

ParsedArguments ParseArguments(const std::vector<std::string>& arguments) {
    ParsedArguments parsed;
    Options& o = parsed.options;
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        // A lone "-" and an empty argument are too short to be options and count as files. After
        // "--" even "-eye.png" is a file.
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
        // Only long options are split, at the first '=': "--save=a=b" gives the name --save and
        // the value "a=b". "-h=1" stays whole and ends as an unknown option. "--save=" has an
        // inline value that is empty, which is not the same as having none.
        if (const auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = arg.substr(0, eq);
            inlineValue = arg.substr(eq + 1);
        }
        const bool takesValue = name == "--plus" || name == "--save" || name == "--jobs" || name == "--truth" ||
                                name == "--method" || IsVideoOption(name);
        const bool flag = name == "--csv" || name == "--help" || name == "-h" || name == "--version";
        if (!takesValue && !flag) {
            parsed.error = "unknown option " + JsonString(name);
            return parsed;
        }
        // Help and version do not stop the walk, so a bad option after --help is still reported as
        // an error.
        if (flag) {
            if (inlineValue) {
                parsed.error = "option " + name + " takes no value";
                return parsed;
            }
            if (name == "--csv") o.csv = true;
            if (name == "--help" || name == "-h") o.help = true;
            if (name == "--version") o.version = true;
            continue;
        }
        std::string value;
        if (inlineValue) {
            value = *inlineValue;
        } else if (i + 1 < arguments.size()) {
            // The next argument is consumed whatever it looks like: in "--plus -1" the "-1"
            // reaches ParseCount and fails its range, instead of being read as an unknown option.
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
            if (value == "two-stage") {
                o.method = Method::TwoStage;
            } else if (value == "ellipse") {
                o.method = Method::Ellipse;
            } else if (value == "both") {
                o.method = Method::Both;
            } else {
                parsed.error = "--method needs two-stage, ellipse or both";
                return parsed;
            }
        } else if (IsVideoOption(name)) {
            // An empty message means the option was accepted and stored in `o`; the walk then goes
            // on.
            parsed.error = ParseVideoOption(name, value, o);
            // The branches above judge an empty value themselves, so this test serves --save and
            // --truth, for example "--save=".
            if (!parsed.error.empty()) return parsed;
        } else if (value.empty()) {
            parsed.error = "option " + name + " needs a value";
            return parsed;
        } else if (name == "--save") {
            o.saveDir = value;
        } else {
            // Only --truth can get here. A new name added to takesValue needs its own branch
            // above, or its value would land in o.truth.
            o.truth = value;
        }
    }
    if (!o.help && !o.version && o.files.empty()) parsed.error = "no FILE given";
    // Runs only when no error is set yet, so a missing FILE is reported first. It has to wait for
    // the end of the walk because --save may follow --save-frames.
    if (parsed.error.empty() && !o.saveFrames.empty() && !o.saveDir) parsed.error = "--save-frames needs --save DIR";
    return parsed;
}

std::string UsageText() {
    return "usage: velmora-batch [--plus N] [--save DIR] [--csv] [--jobs N] [--truth LABELS.csv]\n"
           "                     [--frames A:B] [--every N] [--fps F] [--save-frames LIST] [--plot FILE.png]\n"
           "                     [--method M] FILE...\n"
           "Finds the pupil in each picture (bmp, ico, emf, wmf, png, jpg, jpeg) and in each frame of\n"
           "a video (a file whose content is a video, a folder of pictures or a pattern such as\n"
           "eye_%05d.png) and writes one JSON line per picture or frame, in the order given.\n"
           "  --method M      two-stage (default), ellipse or both: the method(s) run on each picture\n"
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
           "  --help, --version\n"
           "Exit status: 0 every file succeeded, 1 some file failed, 2 usage error.\n";
}

// Only the last extension goes: "shots/eye.left.png" gives "eye.left". A name whose only dot comes
// first, such as ".png", gives an empty stem.
std::string SaveStem(const std::string& file) {
    // A folder given as "frames/" is named by "frames".
    const auto last = file.find_last_not_of('/');
    // A path made of slashes alone has no other character to find; it is kept whole here and its
    // name then comes out empty.
    const std::string path = last == std::string::npos ? file : file.substr(0, last + 1);
    const auto slash = path.find_last_of('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    if (dot != std::string::npos) name.erase(dot);
    return name;
}

// Returns the message for the first clash found, or an empty string when there is none.
// "a/Eye.png" and "b/eye.jpg" clash, as their pictures would share names wherever the file system
// ignores case.
std::string FindStemClash(const std::vector<std::string>& files) {
    std::unordered_map<std::string, std::size_t> seen;
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string key = SaveStem(files[i]);
        for (char& c : key) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        // emplace leaves an existing entry alone, so it->second is still the index of the earlier
        // file with this stem.
        const auto [it, inserted] = seen.emplace(key, i);
        if (!inserted) {
            return "--save: " + JsonString(files[it->second]) + " and " + JsonString(files[i]) +
                   " would write the same pictures (stem " + JsonString(SaveStem(files[i])) + ")";
        }
    }
    return {};
}

}  // namespace velmora::batch
