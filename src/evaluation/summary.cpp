/*
 * Turns each record into one tally per method of the run and counts the tallies on that method's
 * scoreboard, from which the summary text and the curves are made. A tally sits at the same
 * position as its method in the run's selection, and that shared position is what ties tallies,
 * methods and boards together. The blink event functions at the end stand apart: they format a
 * finished list of events and touch no scoreboard.
 */
#include "evaluation/summary.h"

#include <cmath>
#include <cstdio>

#include <stdexcept>
#include <utility>

#include "evaluation/text.h"

namespace velmora::evaluation {

RecordTally TallyOf(const Record& record, const MethodSelection& methods) {
    RecordTally t;
    t.file = record.file;
    t.frame = record.frame.has_value();
    t.time = record.time;
    // The blink flag belongs to the record, so it decides the kind below for every method, while
    // the tally's own flag is kept for the ellipse method alone.
    const bool blink = record.signal && record.signal->blink;
    for (const std::size_t m : methods) {
        Tally tally;
        tally.blink = blink && m == kEllipseMethod;
        const std::optional<Score>* score = record.score(m);
        // Must come before the Scored case, which would also accept this score. A record in a
        // blink, labelled with a pupil that the method missed, lands here; the same miss outside a
        // blink is Scored.
        if (score && *score && !(*score)->found && !(*score)->noPupil && blink) {
            tally.kind = Tally::Kind::BlinkNoPupil;
        } else if (score && *score) {
            tally.kind = Tally::Kind::Scored;
            tally.score = **score;
        } else if (record.truth) {
            // A label without a score means there was no answer to compare; without a label
            // either, the kind stays Unlabelled.
            tally.kind = Tally::Kind::Failed;
            tally.noPupil = record.truth->noPupil();
        }
        // Pushed even when Unlabelled, since add() matches tallies to boards by position.
        t.methods.push_back(tally);
    }
    return t;
}

// The boards are sized from the member, not the moved-from parameter; this relies on methods_
// being declared before boards_.
RunScores::RunScores(MethodSelection methods) : methods_(std::move(methods)), boards_(methods_.size()) {}

void RunScores::add(const RecordTally& tally) {
    for (std::size_t i = 0; i < boards_.size() && i < tally.methods.size(); ++i) {
        Scoreboard& board = boards_[i];
        const Tally& t = tally.methods[i];
        switch (t.kind) {
        case Tally::Kind::Scored: board.addScored(t.score); break;
        case Tally::Kind::Failed: board.addFailed(t.noPupil); break;
        case Tally::Kind::BlinkNoPupil: board.addBlinkNoPupil(); break;
        case Tally::Kind::Unlabelled:
            if (tally.frame) board.addUnlabelledFrame();
            else board.addUnlabelled(tally.file);
            break;
        }
        // Frames are counted here in addition to the switch above, whatever their kind.
        if (tally.frame) {
            const bool labelledNoPupil = (t.kind == Tally::Kind::Scored && t.score.noPupil) ||
                                         (t.kind == Tally::Kind::Failed && t.noPupil);
            const bool quiet = (t.kind == Tally::Kind::Scored && !t.score.found) || t.blink;
            board.addFrame(tally.file, tally.time, labelledNoPupil, quiet);
        }
    }
}

// Takes a method's index in the method table, not its position in the run, hence the search.
const Scoreboard& RunScores::board(std::size_t method) const {
    for (std::size_t i = 0; i < methods_.size(); ++i) {
        if (methods_[i] == method) return boards_[i];
    }
    throw std::out_of_range("method not run");
}

std::string RunScores::summary() const {
    if (methods_.empty()) return {};
    if (methods_.size() == 1) {
        if (methods_.front() == kTwoStageMethod) return boards_.front().summary();
        return "method: " + std::string(PupilMethods()[methods_.front()].name) + "\n" + boards_.front().summary();
    }
    std::vector<std::pair<std::string, const Scoreboard*>> columns;
    for (std::size_t i = 0; i < methods_.size(); ++i) {
        // The columns point into boards_, which stays unchanged while they are in use.
        columns.emplace_back(std::string(PupilMethods()[methods_[i]].name), &boards_[i]);
    }
    return Scoreboard::summary(columns);
}

std::vector<RateCurve> RunScores::rateCurves() const {
    std::vector<RateCurve> curves;
    for (std::size_t i = 0; i < methods_.size(); ++i) {
        curves.push_back(RateCurveOf(std::string(PupilMethods()[methods_[i]].name), boards_[i]));
    }
    return curves;
}

std::vector<ConfidenceCurve> RunScores::confidenceCurves() const {
    std::vector<ConfidenceCurve> curves;
    for (std::size_t i = 0; i < methods_.size(); ++i) {
        ConfidenceCurve c = ConfidenceCurveOf(std::string(PupilMethods()[methods_[i]].name), boards_[i]);
        // Methods without points are left out, so positions here need not match the run's methods.
        if (!c.points.empty()) curves.push_back(std::move(c));
    }
    return curves;
}

namespace {

// Seconds to the microsecond, as frame times are given.
std::string Seconds(double t) { return FormatNumber(std::round(t * 1e6) / 1e6); }

}  // namespace

std::string BlinkEventsCsv(const std::vector<std::pair<std::string, pupillometry::BlinkEvent>>& events) {
    std::string out = "file,kind,start,end,duration\n";
    for (const auto& [file, e] : events) {
        // Each time is rounded by itself: 0.0000004 to 1.0000006 is written as 0 and 1.000001, yet
        // its duration of 1.0000002 as 1.
        out += CsvField(file) + "," + pupillometry::EyeStateName(e.kind) + "," + Seconds(e.start) + "," +
               Seconds(e.end) + "," + Seconds(e.duration) + "\n";
    }
    return out;
}

std::string BlinkEventsSummary(const std::vector<std::string>& videos,
                          const std::vector<std::pair<std::string, pupillometry::BlinkEvent>>& events) {
    std::string out;
    // A video without events still gets its line with 0 blinks; events of files not in the list
    // are left out.
    for (const std::string& video : videos) {
        std::string lines;
        int blinks = 0, closures = 0;
        for (const auto& [file, e] : events) {
            if (file != video) continue;
            ++(e.kind == pupillometry::EyeState::Closure ? closures : blinks);
            char buffer[128];
            std::snprintf(buffer, sizeof buffer, "  %s %.3f-%.3f s (%.3f s)%s\n", pupillometry::EyeStateName(e.kind),
                          e.start, e.end, e.duration, e.truncated ? ", at an end of the video" : "");
            lines += buffer;
        }
        out += "blinks in " + JsonString(video) + ": " + std::to_string(blinks);
        if (closures) out += ", closures: " + std::to_string(closures);
        out += "\n" + lines;
    }
    return out;
}

}  // namespace velmora::evaluation
