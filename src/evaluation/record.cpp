/*
 * Builds one result record per picture or frame and writes it as a JSON object or a CSV line.
 * MakeRecord or ErrorRecord creates the record, AttachTruth may then add labels and scores, and
 * FormatJson or FormatCsv turns it into text. Outcomes and scores are parallel lists: the score at
 * an index belongs to the outcome at the same index. An empty error text means success to both
 * formatters. CsvHeader and FormatCsv walk the same options in the same order, so they must be
 * given the same ones for the columns to line up.
 */
#include "evaluation/record.h"

#include <charconv>
#include <cstdio>
#include <utility>

#include "evaluation/text.h"
#include "pipeline/analysis.h"

namespace velmora::evaluation {

// Scans for the method number, since a record holds only the chosen methods and the number is not
// an index into outcomes. The pointer is into the vector and lasts only until that changes; null
// means the method has no outcome here.
const MethodOutcome* Record::outcome(std::size_t method) const {
    for (const MethodOutcome& o : outcomes) {
        if (o.method == method) return &o;
    }
    return nullptr;
}

// Has two kinds of "nothing": a null pointer when the method has no entry, as before AttachTruth,
// and a pointer to an empty optional when the method failed.
const std::optional<Score>* Record::score(std::size_t method) const {
    for (std::size_t i = 0; i < outcomes.size() && i < scores.size(); ++i) {
        if (outcomes[i].method == method) return &scores[i];
    }
    return nullptr;
}

Record MakeRecord(const std::string& file, PictureResult result) {
    Record r;
    r.file = file;
    r.width = result.width;
    r.height = result.height;
    // The message is copied out before the outcomes are moved. The outcomes are kept even after a
    // failure, so the answers of the other methods can still be written.
    if (const MethodOutcome* failed = result.firstFailure()) r.error = failed->error;
    r.outcomes = std::move(result.outcomes);
    return r;
}

Record ErrorRecord(const std::string& file, const std::string& message) {
    Record r;
    r.file = file;
    // An empty message would make the record read as a success, so it gets a text of its own.
    r.error = message.empty() ? "Unknown error" : message;
    return r;
}

void AttachTruth(Record& record, const PictureLabels& labels) {
    record.truth = labels;
    // Clearing first lets a second call replace the scores instead of adding to them.
    record.scores.clear();
    for (const MethodOutcome& o : record.outcomes) {
        std::optional<Score> score;
        if (o.ok()) {
            std::vector<FoundPupil> found;
            for (const PupilFinding& p : o.pupils) {
                // The two-stage method does not rate its pupil.
                const std::optional<double> confidence =
                    o.method == kTwoStageMethod ? std::nullopt : std::optional(p.confidence);
                found.push_back(FoundPupil{p.centreX, p.centreY, p.radius, confidence});
            }
            score = ScorePupils(labels, found);
        }
        // A failed method gets an empty entry too; skipping it would shift the later scores onto
        // the wrong outcomes.
        record.scores.push_back(score);
    }
}

std::string FormatNumber(double value) {
    // Negative zero compares equal to 0, so this assignment drops its sign.
    if (value == 0) value = 0;  // no "-0"
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (ec != std::errc()) return "0";
    // to_chars writes no terminating zero, so the text is cut at the end it returned.
    return std::string(buffer, end);
}

std::string TwoDecimals(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", value);
    std::string s = buffer;
    // A small negative such as -0.004 rounds to "-0.00".
    if (s == "-0.00") s = "0.00";
    return s;
}

namespace {

// A ratio (0..1 and a little over) to three decimals.
std::string ThreeDecimals(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3f", value);
    return buffer;
}

// The two-stage method's fields stand at the top of a record; every other
// method's under its name.
bool TopLevel(std::size_t method) { return method == kTwoStageMethod; }
// The method number is an index into the PupilMethods() table, which differs from its place in a
// record's outcomes.
std::string_view NameOf(std::size_t method) { return PupilMethods()[method].name; }
std::string Prefix(std::size_t method) {
    return TopLevel(method) ? std::string() : std::string(NameOf(method)) + "_";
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

// Leaves the object open, without its last brace, so that PupilJson can add "more_pupils" to the
// first pupil before closing it.
std::string OnePupilJson(const PupilFinding& p) {
    std::string out = "{\"centre\": " + TwoDecimalPair(p.centreX, p.centreY) +
                      ", \"axes\": " + TwoDecimalPair(p.semiMajor, p.semiMinor) +
                      ", \"angle\": " + TwoDecimals(p.angleDegrees) + ", \"radius\": " + TwoDecimals(p.radius) +
                      ", \"confidence\": " + TwoDecimals(p.confidence);
    if (p.iris) {
        out += ", \"iris\": {\"centre\": " + TwoDecimalPair(p.iris->centreX, p.iris->centreY) +
               ", \"radius\": " + TwoDecimals(p.iris->radius) + ", \"confidence\": " + TwoDecimals(p.iris->confidence) +
               "}";
        // The ratio is left out for an iris radius of 0, which would divide by zero. A pupil
        // radius of 22.5 in an iris of 60 gives 0.375.
        if (p.iris->radius > 0) out += ", \"pupil_to_iris\": " + ThreeDecimals(p.radius / p.iris->radius);
    }
    return out;
}

// The best pupil; the others (a face's second eye) in "more_pupils".
std::string PupilJson(const MethodOutcome& o) {
    if (o.pupils.empty()) return "null";
    std::string out = OnePupilJson(o.pupils.front());
    if (o.pupils.size() > 1) {
        out += ", \"more_pupils\": [";
        for (std::size_t i = 1; i < o.pupils.size(); ++i) {
            if (i > 1) out += ", ";
            // Each further pupil is closed here, inside the list; the first pupil's brace comes
            // after the list.
            out += OnePupilJson(o.pupils[i]) + "}";
        }
        out += "]";
    }
    return out + "}";
}

// Like SignalJson and ScoreJson, returns a fragment that starts with a comma, to be appended to an
// object that already has a field.
std::string TwoStageJson(const Analysis& a) {
    std::string out = ", \"ipf_centre\": " + Pair(a.ipfCentre.x, a.ipfCentre.y);
    out += ", \"centre\": " + Pair(a.centre.x, a.centre.y);
    out += ", \"radius\": " + std::to_string(a.radius);
    out += ", \"radius_log\": [";
    for (std::size_t i = 0; i < a.radiusLog.size(); ++i) {
        if (i) out += ", ";
        out += Pair(a.radiusLog[i].first, a.radiusLog[i].second);
    }
    return out + "]";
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
    // The shape depends on the number of labels: an empty list, a bare [cx, cy, r] for one, and a
    // list of such triples for several.
    if (labels.noPupil()) return "[]";
    if (labels.rows.size() == 1) return LabelJson(labels.rows.front());
    std::string out = "[";
    for (std::size_t i = 0; i < labels.rows.size(); ++i) {
        if (i) out += ", ";
        out += LabelJson(labels.rows[i]);
    }
    return out + "]";
}

// The two-stage radius error is a whole number less a label; the others are
// rounded to two decimals.
std::string RadiusError(std::size_t method, double error) {
    return TopLevel(method) ? FormatNumber(error) : TwoDecimals(error);
}

// The score's fields, named with the method's prefix.
std::string ScoreJson(const Score& s, std::size_t method) {
    const std::string prefix = Prefix(method);
    if (s.falseDetection()) return ", \"" + prefix + "false_detection\": true";
    // A missed pupil, or a picture rightly answered with no pupil, adds no fields at all.
    if (!s.found || s.noPupil) return {};
    std::string out = ", \"" + prefix + "centre_error\": " + TwoDecimals(s.centreError);
    if (s.radiusError) out += ", \"" + prefix + "radius_error\": " + RadiusError(method, *s.radiusError);
    return out;
}

std::string OptionalTwoDecimals(const std::optional<double>& v) { return v ? TwoDecimals(*v) : "null"; }

std::string SignalJson(const FrameSignal& s) {
    std::string out = std::string(", \"blink\": ") + (s.blink ? "true" : "false");
    out += ", \"radius_clean\": " + OptionalTwoDecimals(s.radiusClean);
    // The scale decides whether the diameter keys exist; a value that is missing under a scale is
    // written as null.
    if (s.millimetres) {
        out += ", \"diameter_mm\": " + OptionalTwoDecimals(s.diameterMm);
        out += ", \"diameter_clean_mm\": " + OptionalTwoDecimals(s.diameterCleanMm);
    }
    return out;
}

}  // namespace

// Appends fragments to one open object in a fixed order. An error takes the place of the size and
// the two-stage fields only: the other methods' answers, the labels and the scores still follow
// it.
std::string FormatJson(const Record& r) {
    std::string out = "{\"file\": " + JsonString(r.file);
    if (r.frame) out += ", \"frame\": " + std::to_string(*r.frame) + ", \"time\": " + FormatNumber(r.time);
    if (r.signal) out += SignalJson(*r.signal);
    if (!r.error.empty()) {
        out += ", \"error\": " + JsonString(r.error);
    } else {
        out += ", \"width\": " + std::to_string(r.width);
        out += ", \"height\": " + std::to_string(r.height);
        if (const MethodOutcome* o = r.outcome(kTwoStageMethod)) {
            // Details of another type, or none, give null here, and the two-stage fields are then
            // left out.
            if (const Analysis* a = o->detailsAs<Analysis>()) out += TwoStageJson(*a);
        }
    }
    for (const MethodOutcome& o : r.outcomes) {
        if (!TopLevel(o.method)) out += ", \"" + std::string(NameOf(o.method)) + "\": " + PupilJson(o);
    }
    if (r.truth) out += ", \"truth\": " + TruthJson(*r.truth);
    for (std::size_t i = 0; i < r.outcomes.size() && i < r.scores.size(); ++i) {
        if (r.scores[i]) out += ScoreJson(*r.scores[i], r.outcomes[i].method);
    }
    out += "}";
    return out;
}

// A column added, dropped or moved here needs the same change in FormatCsv, which counts out its
// empty cells by hand.
std::string CsvHeader(bool withTruth, bool withFrames, const MethodSelection& methods, SignalColumns signal) {
    std::string h = withFrames ? "file,frame,time" : "file";
    if (signal != SignalColumns::None) h += ",blink,radius_clean";
    if (signal == SignalColumns::Millimetres) h += ",diameter_mm,diameter_clean_mm";
    h += ",width,height";
    h += Selects(methods, kTwoStageMethod) ? ",ipf_x,ipf_y,x,y,radius,error" : ",error";
    for (const std::size_t m : methods) {
        if (TopLevel(m)) continue;
        // These twelve names match the twelve commas FormatCsv writes for a method without a
        // pupil; the last five are the iris part.
        for (const char* column : {"x", "y", "a", "b", "angle", "radius", "confidence", "iris_x", "iris_y",
                                   "iris_radius", "iris_confidence", "pupil_to_iris"}) {
            h += ',';
            h += Prefix(m);
            h += column;
        }
    }
    if (withTruth) {
        h += ",truth_x,truth_y,truth_r";
        // Unlike the loop above, this one includes the two-stage method, whose empty prefix gives
        // plain "centre_error" and "radius_error".
        for (const std::size_t m : methods) {
            for (const char* column : {"centre_error", "radius_error"}) {
                h += ',';
                h += Prefix(m);
                h += column;
            }
        }
    }
    return h;
}

namespace {

// Writes two cells whatever the score. They stay empty without a score, for a missed pupil and on
// a picture labelled as having no pupil, so a false detection does not show in these columns.
void CsvScore(std::string& out, const std::optional<Score>* s, std::size_t method) {
    const bool measured = s && *s && (*s)->found && !(*s)->noPupil;
    out += ",";
    if (measured) out += TwoDecimals((*s)->centreError);
    out += ",";
    if (measured && (*s)->radiusError) out += RadiusError(method, *(*s)->radiusError);
}

}  // namespace

// Writes a comma in front of every cell after the first, with or without a value, so that lines of
// one run have the same number of columns.
std::string FormatCsv(const Record& r, bool withTruth, bool withFrames, const MethodSelection& methods,
                      SignalColumns signal) {
    std::string out = CsvField(r.file);
    const bool twoStage = Selects(methods, kTwoStageMethod);
    if (withFrames) {
        out += ',';
        // A record that is not a frame's still needs two commas, one for frame and one for time.
        if (r.frame) out += std::to_string(*r.frame) + "," + FormatNumber(r.time);
        else out += ',';
    }
    if (signal != SignalColumns::None) {
        const FrameSignal* s = r.signal ? &*r.signal : nullptr;
        out += ',';
        if (s) out += s->blink ? "1" : "0";
        out += ',';
        if (s && s->radiusClean) out += TwoDecimals(*s->radiusClean);
        if (signal == SignalColumns::Millimetres) {
            // The pointers are null when the record has no signal, so the test below checks the
            // pointer first and the value second.
            for (const std::optional<double>* v : {s ? &s->diameterMm : nullptr, s ? &s->diameterCleanMm : nullptr}) {
                out += ',';
                if (v && *v) out += TwoDecimals(**v);
            }
        }
    }
    if (r.error.empty()) {
        std::vector<int> values{r.width, r.height};
        const MethodOutcome* o = r.outcome(kTwoStageMethod);
        const Analysis* a = o ? o->detailsAs<Analysis>() : nullptr;
        if (twoStage && a) values.insert(values.end(), {a->ipfCentre.x, a->ipfCentre.y, a->centre.x, a->centre.y, a->radius});
        for (int v : values) {
            out += ',';
            out += std::to_string(v);
        }
        // The two-stage method was chosen but left no analysis: five empty cells stand for ipf_x,
        // ipf_y, x, y and radius.
        if (twoStage && !a) out += ",,,,,";
        // Opens the error column, which stays empty on success.
        out += ",";
    } else {
        // Eight commas skip width, height and the five two-stage cells and open the error cell;
        // without that method three do the same.
        out += (twoStage ? ",,,,,,,," : ",,,") + CsvField(r.error);
    }
    // Runs after an error as well, so a method that did answer keeps its values. Only the first
    // pupil has columns; the others appear in the JSON record alone.
    for (const std::size_t m : methods) {
        if (TopLevel(m)) continue;
        const MethodOutcome* o = r.outcome(m);
        if (o && !o->pupils.empty()) {
            const PupilFinding& p = o->pupils.front();
            for (double v : {p.centreX, p.centreY, p.semiMajor, p.semiMinor, p.angleDegrees, p.radius, p.confidence}) {
                out += ',';
                out += TwoDecimals(v);
            }
            // The pupil's iris, when found, as the JSON record has it.
            if (p.iris) {
                for (double v : {p.iris->centreX, p.iris->centreY, p.iris->radius, p.iris->confidence}) {
                    out += ',';
                    out += TwoDecimals(v);
                }
                // The comma comes before the test, so an iris radius of 0 leaves an empty ratio
                // cell and not a missing one.
                out += ',';
                if (p.iris->radius > 0) out += ThreeDecimals(p.radius / p.iris->radius);
            } else {
                out += ",,,,,";
            }
        } else {
            out += ",,,,,,,,,,,,";
        }
    }
    if (withTruth) {
        const Label* label = nullptr;
        if (r.truth && !r.truth->noPupil()) {
            // The first chosen method picks the label to show. If its score has nearest = 1, the
            // second label is written; if it failed or found nothing, the first label is. Index 0
            // relies on there being a label, which the noPupil() test stands for.
            const std::optional<Score>* first = methods.empty() ? nullptr : r.score(methods.front());
            const bool measured = first && *first && (*first)->found;
            label = &r.truth->rows[measured ? (*first)->nearest : 0];
        }
        if (label) {
            // The label's radius is itself optional, and an unknown one leaves its cell empty.
            for (const std::optional<double> v : {std::optional(label->cx), std::optional(label->cy), label->r}) {
                out += ',';
                if (v) out += FormatNumber(*v);
            }
        } else {
            out += ",,,";
        }
        // Follows the order of methods, as the header does, and not the order of the outcomes; a
        // method without an entry passes null and gets two empty cells.
        for (const std::size_t m : methods) CsvScore(out, r.score(m), m);
    }
    return out;
}

}  // namespace velmora::evaluation
