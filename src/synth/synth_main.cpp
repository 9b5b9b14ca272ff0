// velmora-synth: writes labelled synthetic eye pictures.
//
//   velmora-synth OUTDIR [--kinds brown,blue,...|all] [--count N] [--seed S]
//   velmora-synth --help | --version
//
// For each kind, OUTDIR/<kind>/ gets <kind>_0000.bmp ... (24-bit BMP) and
// labels.csv with the header "file,cx,cy,r": one row per visible pupil (two
// for a face crop), a row with empty cx,cy,r for a closed eye. Picture i of a
// kind is Generate(kind, S + i), so any picture can be rebuilt on its own.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "evaluation/labels.h"
#include "platform/bitmap_file.h"
#include "synth/synth.h"
#include "velmora/version.h"

namespace {

// Usage prints this to stderr and Help prints it to stdout. The kind names are spelled out by
// hand, so a new kind has to be added here as well as to kAllKinds.
constexpr const char* kUsage =
    "usage: velmora-synth OUTDIR [--kinds brown,blue,green,dark,infrared,face,closed,photo,bright|all]"
    " [--count N] [--seed S]\n"
    "       velmora-synth --help | --version\n";

// Returns the exit status for a usage error, so main can end with a single return statement.
int Usage() {
    std::fputs(kUsage, stderr);
    return 2;
}

int Help() {
    std::fputs(kUsage, stdout);
    std::fputs(
        "Writes labelled synthetic eye pictures: for each kind, OUTDIR/KIND/KIND_0000.bmp ...\n"
        "(24-bit BMP) and OUTDIR/KIND/labels.csv (file,cx,cy,r: a row per pupil, empty cx,cy,r\n"
        "for a closed eye). Picture i of a kind comes from seed S+i alone.\n"
        "  --kinds LIST    the kinds to write, separated by commas, or all (default all)\n"
        "  --count N       pictures of each kind (default 20)\n"
        "  --seed S        the seed of the first picture (default 1)\n"
        "  --help, --version\n"
        "Exit status: 0 written, 1 a file could not be written, 2 usage error.\n",
        stdout);
    return 0;
}

}  // namespace

// Parses all arguments before touching the disk, so a usage error leaves no files behind. The
// first try block turns parsing exceptions into status 2, the second turns writing exceptions into
// status 1.
int main(int argc, char** argv) {
    using namespace velmora;
    std::filesystem::path out;
    std::vector<synth::Kind> kinds(std::begin(synth::kAllKinds), std::end(synth::kAllKinds));
    long count = 20;
    unsigned long long seed = 1;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Captures i by reference and advances it, so the loop does not see the value again as an
        // argument of its own. The throw lands in the catch below and ends with status 2.
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) throw std::runtime_error("missing value after " + a);
            return argv[++i];
        };
        try {
            if (a == "--help") return Help();
            if (a == "--version") {
                std::printf("velmora-synth %s\n", kVersion);
                return 0;
            }
            if (a == "--kinds") {
                const std::string list = value();
                if (list != "all") {
                    kinds.clear();
                    std::size_t start = 0;
                    while (start <= list.size()) {
                        // With no further comma, find gives npos and min cuts it to the list's
                        // length, so the last name ends there. For "blue,dark" (length 9) the
                        // first pass takes 0 to 4 and sets start to 5; the second takes 5 to 9 and
                        // sets start to 10, which ends the loop.
                        const std::size_t comma = std::min(list.find(',', start), list.size());
                        const auto k = synth::ParseKind(list.substr(start, comma - start));
                        if (!k) {
                            std::fprintf(stderr, "velmora-synth: unknown kind in '%s'\n", list.c_str());
                            return 2;
                        }
                        kinds.push_back(*k);
                        start = comma + 1;
                    }
                }
            } else if (a == "--count") {
                count = std::stol(value());
            } else if (a == "--seed") {
                seed = std::stoull(value());
            } else if (!a.empty() && a[0] == '-') {
                return Usage();
            } else if (out.empty()) {
                out = a;
            } else {
                return Usage();
            }
        } catch (const std::exception& e) {
            std::fprintf(stderr, "velmora-synth: %s\n", e.what());
            return 2;
        }
    }
    // Checked after the loop because options may come before or after OUTDIR. A count of 0 passes
    // and still creates each kind's directory and labels.csv.
    if (out.empty() || count < 0) return Usage();
    try {
        for (const synth::Kind kind : kinds) {
            const auto dir = out / std::string(synth::KindName(kind));
            std::filesystem::create_directories(dir);
            // Opening truncates an existing labels.csv, so a rerun replaces the labels instead of
            // appending.
            std::ofstream labels(dir / "labels.csv");
            evaluation::LabelsWriter writer(labels, false, 2);
            for (long i = 0; i < count; ++i) {
                // With seed 5, picture 2 uses seed 7, the same as picture 0 of a run with --seed
                // 7.
                const auto pic = synth::Generate(kind, seed + static_cast<unsigned long long>(i));
                const std::string name = synth::FileName(kind, static_cast<int>(i));
                WriteBitmapFile(dir / name, pic.picture);
                // A picture without pupils still gets a row, so it stays listed as a negative
                // example.
                if (pic.pupils.empty()) writer.add({.file = name, .r = {}, .pupil = false});
                for (const auto& p : pic.pupils) writer.add({name, p.cx, p.cy, p.r});
            }
            // Stream errors persist, so this one check after the loop also notices a failed open.
            if (!labels) throw std::runtime_error("cannot write " + (dir / "labels.csv").string());
        }
    } catch (const std::exception& e) {
        // Files written before the failure stay on disk.
        std::fprintf(stderr, "velmora-synth: %s\n", e.what());
        return 1;
    }
    return 0;
}
