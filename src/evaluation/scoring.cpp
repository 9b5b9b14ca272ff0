/*
 * Compares the pupils a method gives for a picture with that picture's labels, and turns many such
 * comparisons into rates, means, text and curves. ScorePupils builds on ScorePupil to make one
 * Score, and addScored sorts it into tallies split by what was labelled and what was answered. The
 * rate and mean methods work from these tallies on demand, so they can be asked at any point of a
 * run; lines() formats them for both summaries, and the two curve functions sample them at evenly
 * spaced limits. Frames of a video take a second path through addFrame, which needs them in
 * decoding order because it keeps one open stretch between calls.
 */
#include "evaluation/scoring.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "evaluation/text.h"

namespace velmora::evaluation {

// Needs at least one label row: noPupil() is false for an empty list, so a found pupil would then
// read a row that does not exist. When nothing was found or nothing is labelled, the errors keep
// their defaults and mean nothing, so found and noPupil must be looked at first.
Score ScorePupil(const PictureLabels& labels, std::optional<FoundPupil> found) {
    Score score;
    score.found = found.has_value();
    score.noPupil = labels.noPupil();
    // Set before the early return so that a false detection keeps its confidence too, which
    // addScored stores for the confidence curve.
    if (found) score.confidence = found->confidence;
    if (!found || score.noPupil) return score;
    double best = 0;
    for (std::size_t i = 0; i < labels.rows.size(); ++i) {
        const double distance = std::hypot(found->x - labels.rows[i].cx, found->y - labels.rows[i].cy);
        // The strict comparison keeps the earlier row when two labelled pupils are equally far
        // away.
        if (i == 0 || distance < best) {
            best = distance;
            score.nearest = i;
        }
    }
    // The limits in rate() are compared with this rounded value, so a true distance of 5.004 px
    // becomes 5.00 and counts as within 5 px.
    score.centreError = std::round(best * 100.0) / 100.0;
    if (const auto& r = labels.rows[score.nearest].r) score.radiusError = found->radius - *r;
    return score;
}

// The first pupil alone decides the centre and radius errors; the whole list matters just for the
// eye-centre error.
Score ScorePupils(const PictureLabels& labels, const std::vector<FoundPupil>& pupils) {
    Score score = ScorePupil(labels, pupils.empty() ? std::nullopt : std::optional(pupils.front()));
    // Set before the return for an empty list, so a face on which nothing was found still enters
    // the denominator of eyeCentreRate.
    score.twoEyes = labels.rows.size() == 2 && !labels.noPupil();
    if (!score.twoEyes || pupils.empty()) return score;
    const Label& a = labels.rows[0];
    const Label& b = labels.rows[1];
    const double between = std::hypot(a.cx - b.cx, a.cy - b.cy);
    // Two labels at the same spot give no distance to divide by. The score then has no eye-centre
    // error but stays marked as two eyes, which makes it a miss.
    if (!(between > 0)) return score;
    double worse = 0;
    // With eyes 60 px apart and nearest pupils 1.2 and 3 px away, the worse eye gives 3 / 60 =
    // 0.05. One pupil may serve as nearest for both eyes, so finding a single eye exactly gives an
    // error of 1.
    for (const Label* eye : {&a, &b}) {
        double nearest = std::numeric_limits<double>::infinity();
        for (const FoundPupil& p : pupils) nearest = std::min(nearest, std::hypot(p.x - eye->cx, p.y - eye->cy));
        worse = std::max(worse, nearest);
    }
    score.eyeCentreError = worse / between;
    return score;
}

std::optional<double> Scoreboard::eyeCentreRate(double share) const {
    if (twoEyes_ == 0) return std::nullopt;
    const auto hits = std::count_if(eyeCentreErrors_.begin(), eyeCentreErrors_.end(),
                                    [&](double e) { return e <= share; });
    // Divides by the faces analysed, not by the errors stored, so faces without an error lower the
    // rate.
    return static_cast<double>(hits) / twoEyes_;
}

// The two-eye tally is kept beside the others: a face is counted there and again as found or not
// found below. Of those, just the found pupils on pictures with a pupil reach scores_, so the
// means and the median never see the default error of 0 of a miss.
void Scoreboard::addScored(const Score& score) {
    if (score.twoEyes) {
        ++twoEyes_;
        if (score.eyeCentreError) eyeCentreErrors_.push_back(*score.eyeCentreError);
    }
    if (score.noPupil) {
        ++noPupil_;
        if (score.found) {
            ++falseDetections_;
            falseConfidences_.push_back(score.confidence);
        }
    } else if (!score.found) {
        ++notFound_;
    } else {
        scores_.push_back(score);
    }
}

namespace {

// Times to the microsecond, as records give them: three frames at 60 fps
// last 50 ms, not a rounding error less.
bool LongEnough(double start, double end) {
    // Both sides become whole microseconds before they are compared: a difference of 0.0499999 s
    // rounds to 50000 and passes, while 0.049 s gives 49000 and fails.
    return std::round((end - start) * 1e6) >= std::round(kNoPupilStretchMinDuration * 1e6);
}

}  // namespace

double Scoreboard::Stretch::endAtVideoEnd() const {
    // Four frames from 1.00 to 1.06 s have a mean interval of 0.02 s, so the stretch ends at 1.08
    // s. A single frame has no interval to take, so its stretch lasts 0 s and is too short to
    // count.
    return frames > 1 ? last + (last - start) / (frames - 1) : last;
}

// Does nothing without an open stretch, so addFrame can call it for every frame that has a pupil.
// A stretch that is too short is dropped uncounted.
void Scoreboard::endStretch(double end) {
    if (!stretch_) return;
    if (LongEnough(stretch_->start, end)) {
        ++longStretches_;
        if (stretch_->found) ++longStretchesFound_;
    }
    stretch_.reset();
}

void Scoreboard::addFrame(const std::string& file, double time, bool labelledNoPupil, bool quiet) {
    // Must come before the new frame's time is used: that time belongs to another video, so the
    // old stretch is closed from its own frames.
    if (stretch_ && stretch_->file != file) endStretch(stretch_->endAtVideoEnd());
    if (!labelledNoPupil) {
        endStretch(time);
        return;
    }
    if (!stretch_) stretch_ = Stretch{file, time, time, 0, false};
    stretch_->last = time;
    ++stretch_->frames;
    // Once one frame is quiet the stretch stays found, whatever its later frames say.
    stretch_->found = stretch_->found || quiet;
}

std::pair<int, int> Scoreboard::noPupilStretches() const {
    std::pair counts(longStretches_, longStretchesFound_);
    // Counts the stretch still open as if the video ended here, without closing it, so asking in
    // mid-run changes nothing and later frames can still extend it.
    if (stretch_ && LongEnough(stretch_->start, stretch_->endAtVideoEnd())) {
        ++counts.first;
        if (stretch_->found) ++counts.second;
    }
    return counts;
}

std::optional<double> Scoreboard::falseDetectionRate() const {
    const int labelled = noPupil_ + failedNoPupil_;
    if (labelled == 0) return std::nullopt;
    return static_cast<double>(falseDetections_) / labelled;
}

std::optional<double> Scoreboard::rate(double pixels) const {
    // Failed files and "no pupil" answers have no entry in scores_, so they are added to the
    // denominator here and count as misses at any distance.
    const std::size_t labelled = scores_.size() + static_cast<std::size_t>(failed_ + notFound_);
    if (labelled == 0) return std::nullopt;
    const auto hits = std::count_if(scores_.begin(), scores_.end(),
                                    [&](const Score& s) { return s.centreError <= pixels; });
    return static_cast<double>(hits) / static_cast<double>(labelled);
}

std::optional<std::pair<double, double>> Scoreboard::ratesAtConfidence(double threshold, double pixels) const {
    const auto rated = [](const std::optional<double>& c) { return c.has_value(); };
    const bool any = std::any_of(scores_.begin(), scores_.end(), [&](const Score& s) { return rated(s.confidence); }) ||
                     std::any_of(falseConfidences_.begin(), falseConfidences_.end(), rated);
    if (!any) return std::nullopt;
    // A pupil without a confidence is not counted even at threshold 0, though its picture stays in
    // the denominator.
    const auto counts = [&](const std::optional<double>& c) { return c && *c >= threshold; };
    const std::size_t labelled = scores_.size() + static_cast<std::size_t>(failed_ + notFound_);
    const auto hits = std::count_if(scores_.begin(), scores_.end(),
                                    [&](const Score& s) { return s.centreError <= pixels && counts(s.confidence); });
    const int withoutPupil = noPupil_ + failedNoPupil_;
    const auto falses = std::count_if(falseConfidences_.begin(), falseConfidences_.end(), counts);
    // The two empty cases differ: without pictures with a pupil the detection rate is 0, while -1
    // marks that no picture was labelled with no pupil, which a real rate cannot be.
    return std::pair(labelled ? static_cast<double>(hits) / static_cast<double>(labelled) : 0.0,
                     withoutPupil ? static_cast<double>(falses) / withoutPupil : -1.0);
}

std::optional<double> Scoreboard::meanCentreError() const {
    if (scores_.empty()) return std::nullopt;
    double sum = 0;
    for (const Score& s : scores_) sum += s.centreError;
    return sum / static_cast<double>(scores_.size());
}

std::optional<double> Scoreboard::medianCentreError() const {
    if (scores_.empty()) return std::nullopt;
    std::vector<double> errors;
    for (const Score& s : scores_) errors.push_back(s.centreError);
    std::sort(errors.begin(), errors.end());
    const std::size_t n = errors.size();
    // Sorted errors 1, 2, 4, 10 give (2 + 4) / 2 = 3; with an odd count the middle one is taken.
    return n % 2 ? errors[n / 2] : (errors[n / 2 - 1] + errors[n / 2]) / 2.0;
}

std::optional<double> Scoreboard::meanAbsoluteRadiusError() const {
    double sum = 0;
    int count = 0;
    for (const Score& s : scores_) {
        if (!s.radiusError) continue;
        sum += std::abs(*s.radiusError);
        ++count;
    }
    if (count == 0) return std::nullopt;
    return sum / count;
}

namespace {

std::string Fixed(double value, const char* unit = "") {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f%s", value, unit);
    return buffer;
}

std::string Ratio(std::optional<double> r, std::size_t total) {
    if (!r) return "n/a";
    // Gets the count back from the rate, so `total` must be the denominator the rate was made
    // with: 2 of 3 arrives as 0.6667, and times 3 rounds to 2, giving "66.67% (2/3)".
    const auto hits = static_cast<std::size_t>(std::lround(*r * static_cast<double>(total)));
    return Fixed(*r * 100.0, "%") + " (" + std::to_string(hits) + "/" + std::to_string(total) + ")";
}

}  // namespace

std::vector<std::pair<std::string, std::string>> Scoreboard::lines() const {
    const std::size_t withPupil = scores_.size() + static_cast<std::size_t>(failed_ + notFound_);
    const int failed = failed_ + failedNoPupil_;
    // Pupils missed in a blink are part of the files scored but not of withPupil, so they leave
    // the rates below untouched.
    const std::size_t labelled = withPupil + static_cast<std::size_t>(noPupil_ + failedNoPupil_ + blinkNoPupil_);
    std::vector<std::pair<std::string, std::string>> out;
    std::string scored = std::to_string(labelled);
    if (failed) scored += " (" + std::to_string(failed) + " failed, counted as misses)";
    out.emplace_back("files scored", scored);
    out.emplace_back("detection rate (centre error <= 5 px)", Ratio(rate(5), withPupil));
    for (int px : {1, 2, 3, 10, 15}) {
        out.emplace_back("rate at " + std::to_string(px) + " px", Ratio(rate(px), withPupil));
    }
    if (notFound_) out.emplace_back("no pupil found (counted as misses)", std::to_string(notFound_));
    if (blinkNoPupil_) out.emplace_back("no pupil in a blink", std::to_string(blinkNoPupil_));
    const auto opt = [](std::optional<double> v) { return v ? Fixed(*v, " px") : std::string("n/a"); };
    out.emplace_back("mean centre error", opt(meanCentreError()));
    out.emplace_back("median centre error", opt(medianCentreError()));
    out.emplace_back("mean absolute radius error", opt(meanAbsoluteRadiusError()));
    // Faces: every analysed picture with a pupil labelled with both eyes.
    if (twoEyes_ > 0 && static_cast<std::size_t>(twoEyes_) == scores_.size() + static_cast<std::size_t>(notFound_)) {
        std::string rates;
        for (double share : {0.05, 0.10, 0.25}) {
            if (!rates.empty()) rates += " / ";
            rates += Fixed(*eyeCentreRate(share) * 100.0, "%");
        }
        out.emplace_back("eye-centre error <= 0.05 / 0.10 / 0.25", rates + " (of " + std::to_string(twoEyes_) + ")");
    }
    if (noPupil_ + failedNoPupil_) {
        out.emplace_back("false detections (no pupil labelled)",
                         Ratio(falseDetectionRate(), static_cast<std::size_t>(noPupil_ + failedNoPupil_)));
    }
    if (const auto [stretches, found] = noPupilStretches(); stretches > 0) {
        out.emplace_back("no-pupil stretches >= 50 ms found as a blink or no pupil",
                         Ratio(static_cast<double>(found) / stretches, static_cast<std::size_t>(stretches)));
    }
    return out;
}

std::string Scoreboard::unlabelledList() const {
    std::string out;
    if (unlabelledFrames_) out += "frames with no label: " + std::to_string(unlabelledFrames_) + "\n";
    out += "files with no label: " + std::to_string(unlabelled_.size()) + "\n";
    // Names as JSON strings: a name may hold any byte, line breaks included.
    for (const std::string& file : unlabelled_) {
        out += "  ";
        out += JsonString(file);
        out += '\n';
    }
    return out;
}

std::string Scoreboard::summary() const {
    std::string out;
    for (const auto& [name, value] : lines()) out += name + ": " + value + "\n";
    return out + unlabelledList();
}

std::string Scoreboard::summary(const std::vector<std::pair<std::string, const Scoreboard*>>& boards) {
    if (boards.empty()) return {};
    // The lines of every board; a line only some boards have is "-" in the others.
    std::vector<std::string> names;
    std::vector<std::vector<std::pair<std::string, std::string>>> columns;
    for (const auto& board : boards) {
        columns.push_back(board.second->lines());
        for (const auto& line : columns.back()) {
            // Names keep the order in which they first appear, so a line missing from the first
            // board comes after all of that board's lines.
            if (std::find(names.begin(), names.end(), line.first) == names.end()) names.push_back(line.first);
        }
    }
    std::size_t nameWidth = 0;
    // The extra character is for the colon added to each name. The width also has to cover the
    // heading "method", which the "files scored" line of every board ensures; a shorter width
    // would make the padding in `line` wrap around.
    for (const std::string& n : names) nameWidth = std::max(nameWidth, n.size() + 1);
    std::vector<std::vector<std::string>> cells(names.size(), std::vector<std::string>(boards.size(), "-"));
    std::vector<std::size_t> widths(boards.size());
    for (std::size_t b = 0; b < boards.size(); ++b) {
        widths[b] = boards[b].first.size();
        for (const auto& [name, value] : columns[b]) {
            const auto row = static_cast<std::size_t>(std::find(names.begin(), names.end(), name) - names.begin());
            cells[row][b] = value;
        }
        for (const auto& row : cells) widths[b] = std::max(widths[b], row[b].size());
    }
    const auto line = [&](const std::string& name, const std::vector<std::string>& values) {
        std::string s = name + std::string(nameWidth - name.size(), ' ');
        for (std::size_t b = 0; b < values.size(); ++b) {
            s += " | " + values[b];
            if (b + 1 < values.size()) s += std::string(widths[b] - values[b].size(), ' ');
        }
        return s + "\n";
    };
    std::vector<std::string> heads;
    for (const auto& board : boards) heads.push_back(board.first);
    std::string out = line("method", heads);
    for (std::size_t row = 0; row < names.size(); ++row) out += line(names[row] + ":", cells[row]);
    // Taken from the first board alone, so the boards must have been given the same unlabelled
    // files.
    return out + boards.front().second->unlabelledList();
}

RateCurve RateCurveOf(std::string method, const Scoreboard& board, double maxPixels, double step) {
    RateCurve curve{std::move(method), {}};
    const int steps = static_cast<int>(std::lround(maxPixels / step));
    for (int i = 0; i <= steps; ++i) {
        const double pixels = i * step;
        // A board with no labelled pupil gives a flat line at 0 rather than an empty curve. With
        // the default arguments there are 41 points, from 0 to 20 px.
        curve.points.emplace_back(pixels, board.rate(pixels).value_or(0.0));
    }
    return curve;
}

ConfidenceCurve ConfidenceCurveOf(std::string method, const Scoreboard& board, double pixels, double step) {
    ConfidenceCurve curve{std::move(method), pixels, {}};
    const int steps = static_cast<int>(std::lround(1.0 / step));
    for (int i = 0; i <= steps; ++i) {
        const double threshold = i * step;
        const auto rates = board.ratesAtConfidence(threshold, pixels);
        // Whether rates exist does not depend on the threshold, so this stops at the first point
        // or not at all, and a curve is either empty or complete.
        if (!rates) break;
        curve.points.emplace_back(threshold, rates->first, rates->second);
    }
    return curve;
}

}  // namespace velmora::evaluation
