/*
 * Turns the outcome for one picture or video frame into a Record and writes it as a JSON object or
 * a CSV line. A record starts from an analysis, from an ellipse answer alone or from an error, and
 * may then be given an ellipse answer. Labels come last, because AttachTruth scores what the
 * record already holds. The formatters compute no scores, they print the stored ones. An empty
 * error means success throughout. CsvHeader and FormatCsv need the same flags and method, or the
 * columns no longer line up.
 */
#include "batch/record.h"

#include <charconv>
#include <cstdio>

#include "batch/text.h"

namespace velmora::batch {

// A failed analysis comes through here too: its error is copied, and the formatters then leave out
// the sizes and the circle whatever the other fields hold.
Record MakeRecord(const std::string& file, const Analysis& analysis) {
    Record r;
    r.file = file;
    r.error = analysis.error;
    r.width = analysis.width;
    r.height = analysis.height;
    r.ipfCentre = analysis.ipfCentre;
    r.centre = analysis.centre;
    r.radius = analysis.radius;
    r.radiusLog = analysis.radiusLog;
    return r;
}

Record MakeEllipseRecord(const std::string& file, int width, int height,
                         const std::optional<PupilEllipse>& ellipse) {
    Record r;
    r.file = file;
    r.width = width;
    r.height = height;
    // Cleared so that FormatJson leaves out the unset centre and radius and AttachTruth does not
    // score them.
    r.twoStage = false;
    AddEllipse(r, ellipse);
    return r;
}

void AddEllipse(Record& record, const std::optional<PupilEllipse>& ellipse) {
    // Tells "ran and found no pupil" from "did not run": with a null ellipse, JSON gets "ellipse":
    // null in the first case and no key in the second.
    record.ellipseRun = true;
    record.ellipse = ellipse;
}

Record ErrorRecord(const std::string& file, const std::string& message) {
    Record r;
    r.file = file;
    // An empty error would make the record read as a success, so a failure without a message still
    // gets a text.
    r.error = message.empty() ? "Unknown error" : message;
    return r;
}

void AttachTruth(Record& record, const PictureLabels& labels) {
    record.truth = labels;
    if (record.twoStage && record.error.empty()) {
        record.score = ScorePupil(labels, FoundPupil{static_cast<double>(record.centre.x),
                                                     static_cast<double>(record.centre.y),
                                                     static_cast<double>(record.radius)});
    }
    // Does not look at record.error: the ellipse answer is scored even when the two-stage analysis
    // failed. An empty `found` is scored too, as a pupil not found.
    if (record.ellipseRun) {
        std::optional<FoundPupil> found;
        if (record.ellipse) found = FoundPupil{record.ellipse->centreX, record.ellipse->centreY, record.ellipse->radius};
        record.ellipseScore = ScorePupil(labels, found);
    }
}

std::string FormatNumber(double value) {
    if (value == 0) value = 0;  // no "-0"
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (ec != std::errc()) return "0";
    // to_chars writes no terminating zero, so the string is built from the range up to `end`.
    return std::string(buffer, end);
}

namespace {

std::string TwoDecimals(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", value);
    std::string s = buffer;
    // A value such as -0.001 is not zero but rounds to "-0.00", so the sign can only be dropped
    // after formatting.
    if (s == "-0.00") s = "0.00";
    return s;
}

std::string Pair(int a, int b) {
    std::string s(1, '[');
    s += std::to_string(a);
    s += ", ";
    s += std::to_string(b);
    s += ']';
    return s;
}

std::string TwoDecimalPair(double a, double b) {
    std::string s(1, '[');
    s += TwoDecimals(a);
    s += ", ";
    s += TwoDecimals(b);
    s += ']';
    return s;
}

std::string EllipseJson(const std::optional<PupilEllipse>& e) {
    if (!e) return "null";
    return "{\"centre\": " + TwoDecimalPair(e->centreX, e->centreY) +
           ", \"axes\": " + TwoDecimalPair(e->semiMajor, e->semiMinor) +
           ", \"angle\": " + TwoDecimals(e->angleDegrees) + ", \"radius\": " + TwoDecimals(e->radius) +
           ", \"confidence\": " + TwoDecimals(e->confidence) + "}";
}

std::string LabelJson(const Label& l) {
    std::string s(1, '[');
    s += FormatNumber(l.cx);
    s += ", ";
    s += FormatNumber(l.cy);
    s += ", ";
    s += l.r ? FormatNumber(*l.r) : std::string("null");
    s += ']';
    return s;
}

std::string TruthJson(const PictureLabels& labels) {
    // Must come before the single-row case: Labels::add stores a no-pupil label as a row as well,
    // and that row would be written as a pupil.
    if (labels.noPupil()) return "[]";
    if (labels.rows.size() == 1) return LabelJson(labels.rows.front());
    std::string out = "[";
    for (std::size_t i = 0; i < labels.rows.size(); ++i) {
        if (i) out += ", ";
        out += LabelJson(labels.rows[i]);
    }
    return out + "]";
}

// The score's fields, named with `prefix`; the two-stage radius error is a
// whole number less a label, the ellipse's is rounded to two decimals.
std::string ScoreJson(const Score& s, const std::string& prefix, bool twoDecimalRadius) {
    // Tested first, because the next line returns nothing for any picture labelled as having no
    // pupil.
    if (s.falseDetection()) return ", \"" + prefix + "false_detection\": true";
    if (!s.found || s.noPupil) return {};
    std::string out = ", \"" + prefix + "centre_error\": " + TwoDecimals(s.centreError);
    if (s.radiusError) {
        out += ", \"" + prefix + "radius_error\": " +
               (twoDecimalRadius ? TwoDecimals(*s.radiusError) : FormatNumber(*s.radiusError));
    }
    return out;
}

}  // namespace

std::string FormatJson(const Record& r) {
    std::string out = "{\"file\": " + JsonString(r.file);
    if (r.frame) out += ", \"frame\": " + std::to_string(*r.frame) + ", \"time\": " + FormatNumber(r.time);
    // The error is tested before twoStage, since an ErrorRecord keeps the default twoStage = true
    // without having any results.
    if (!r.error.empty()) {
        out += ", \"error\": " + JsonString(r.error);
    } else if (!r.twoStage) {
        out += ", \"width\": " + std::to_string(r.width);
        out += ", \"height\": " + std::to_string(r.height);
    } else {
        out += ", \"width\": " + std::to_string(r.width);
        out += ", \"height\": " + std::to_string(r.height);
        out += ", \"ipf_centre\": " + Pair(r.ipfCentre.x, r.ipfCentre.y);
        out += ", \"centre\": " + Pair(r.centre.x, r.centre.y);
        out += ", \"radius\": " + std::to_string(r.radius);
        out += ", \"radius_log\": [";
        for (std::size_t i = 0; i < r.radiusLog.size(); ++i) {
            if (i) out += ", ";
            out += Pair(r.radiusLog[i].first, r.radiusLog[i].second);
        }
        out += "]";
    }
    // Outside the branches above, so a record with an error still carries the ellipse, the labels
    // and the ellipse's score.
    if (r.ellipseRun) out += ", \"ellipse\": " + EllipseJson(r.ellipse);
    if (r.truth) out += ", \"truth\": " + TruthJson(*r.truth);
    if (r.score) out += ScoreJson(*r.score, "", false);
    if (r.ellipseScore) out += ScoreJson(*r.ellipseScore, "ellipse_", true);
    out += "}";
    return out;
}

std::string CsvHeader(bool withTruth, bool withFrames, Method method) {
    std::string h = withFrames ? "file,frame,time,width,height" : "file,width,height";
    h += RunsTwoStage(method) ? ",ipf_x,ipf_y,x,y,radius,error" : ",error";
    if (RunsEllipse(method)) {
        h += ",ellipse_x,ellipse_y,ellipse_a,ellipse_b,ellipse_angle,ellipse_radius,ellipse_confidence";
    }
    if (withTruth) {
        h += ",truth_x,truth_y,truth_r";
        if (RunsTwoStage(method)) h += ",centre_error,radius_error";
        if (RunsEllipse(method)) h += ",ellipse_centre_error,ellipse_radius_error";
    }
    return h;
}

namespace {

// Adds both columns whatever the score, to keep the line aligned. A false detection leaves them
// empty, just like a pupil that was not found.
void CsvScore(std::string& out, const std::optional<Score>& s, bool twoDecimalRadius) {
    const bool measured = s && s->found && !s->noPupil;
    out += ",";
    if (measured) out += TwoDecimals(s->centreError);
    out += ",";
    if (measured && s->radiusError) {
        out += twoDecimalRadius ? TwoDecimals(*s->radiusError) : FormatNumber(*s->radiusError);
    }
}

}  // namespace

std::string FormatCsv(const Record& r, bool withTruth, bool withFrames, Method method) {
    std::string out = CsvField(r.file);
    // The columns follow the method of the run and not r.twoStage, which stays true in an
    // ErrorRecord even when the ellipse method runs alone.
    const bool twoStage = RunsTwoStage(method);
    if (withFrames) {
        out += ',';
        if (r.frame) out += std::to_string(*r.frame) + "," + FormatNumber(r.time);
        else out += ',';
    }
    if (r.error.empty()) {
        std::vector<int> values{r.width, r.height};
        if (twoStage) values.insert(values.end(), {r.ipfCentre.x, r.ipfCentre.y, r.centre.x, r.centre.y, r.radius});
        for (int v : values) {
            out += ',';
            out += std::to_string(v);
        }
        // The empty error column. A success thus has 7 + 1 = 8 commas with the two-stage method
        // and 2 + 1 = 3 without it, the same as the error branch writes before its message.
        out += ",";
    } else {
        out += (twoStage ? ",,,,,,,," : ",,,") + CsvField(r.error);
    }
    if (RunsEllipse(method)) {
        if (r.ellipse) {
            const PupilEllipse& e = *r.ellipse;
            for (double v : {e.centreX, e.centreY, e.semiMajor, e.semiMinor, e.angleDegrees, e.radius, e.confidence}) {
                out += ',';
                out += TwoDecimals(v);
            }
        } else {
            // One comma for each of the seven ellipse columns.
            out += ",,,,,,,";
        }
    }
    if (withTruth) {
        const Label* label = nullptr;
        if (r.truth && !r.truth->noPupil()) {
            // With both methods the two-stage score picks the label, so the ellipse's error may
            // refer to another row than the one shown. If that first method found nothing, row 0
            // is shown. `nearest` indexes the rows that AttachTruth scored, which are the ones
            // kept in r.truth.
            const std::optional<Score>& first = twoStage ? r.score : r.ellipseScore;
            const bool measured = first && first->found;
            label = &r.truth->rows[measured ? first->nearest : 0];
        }
        if (label) {
            // An unknown r stays an empty optional here and gives an empty column, not 0.
            for (const std::optional<double> v : {std::optional(label->cx), std::optional(label->cy), label->r}) {
                out += ',';
                if (v) out += FormatNumber(*v);
            }
        } else {
            out += ",,,";
        }
        if (twoStage) CsvScore(out, r.score, false);
        if (RunsEllipse(method)) CsvScore(out, r.ellipseScore, true);
    }
    return out;
}

}  // namespace velmora::batch
