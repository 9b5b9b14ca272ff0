#include "batch/record.h"

#include <charconv>
#include <cstdio>

#include "batch/text.h"

namespace velmora::batch {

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

Record ErrorRecord(const std::string& file, const std::string& message) {
    Record r;
    r.file = file;
    r.error = message.empty() ? "Unknown error" : message;
    return r;
}

void AttachTruth(Record& record, const Label& label) {
    record.truth = label;
    if (record.error.empty()) record.score = ScoreResult(label, record.centre, record.radius);
}

std::string FormatNumber(double value) {
    if (value == 0) value = 0;  // no "-0"
    char buffer[64];
    const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (ec != std::errc()) return "0";
    return std::string(buffer, end);
}

namespace {

std::string TwoDecimals(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.2f", value);
    std::string s = buffer;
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

}  // namespace

std::string FormatJson(const Record& r) {
    std::string out = "{\"file\": " + JsonString(r.file);
    if (r.frame) out += ", \"frame\": " + std::to_string(*r.frame) + ", \"time\": " + FormatNumber(r.time);
    if (!r.error.empty()) {
        out += ", \"error\": " + JsonString(r.error);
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
    if (r.truth) {
        out += ", \"truth\": [" + FormatNumber(r.truth->cx) + ", " + FormatNumber(r.truth->cy) + ", " +
               (r.truth->r ? FormatNumber(*r.truth->r) : std::string("null")) + "]";
    }
    if (r.score) {
        out += ", \"centre_error\": " + TwoDecimals(r.score->centreError);
        if (r.score->radiusError) out += ", \"radius_error\": " + FormatNumber(*r.score->radiusError);
    }
    out += "}";
    return out;
}

std::string CsvHeader(bool withTruth, bool withFrames) {
    std::string h = withFrames ? "file,frame,time,width,height,ipf_x,ipf_y,x,y,radius,error"
                               : "file,width,height,ipf_x,ipf_y,x,y,radius,error";
    if (withTruth) h += ",truth_x,truth_y,truth_r,centre_error,radius_error";
    return h;
}

std::string FormatCsv(const Record& r, bool withTruth, bool withFrames) {
    std::string out = CsvField(r.file);
    if (withFrames) {
        out += ',';
        if (r.frame) out += std::to_string(*r.frame) + "," + FormatNumber(r.time);
        else out += ',';
    }
    if (r.error.empty()) {
        for (int v : {r.width, r.height, r.ipfCentre.x, r.ipfCentre.y, r.centre.x, r.centre.y, r.radius}) {
            out += ',';
            out += std::to_string(v);
        }
        out += ",";
    } else {
        out += ",,,,,,,," + CsvField(r.error);
    }
    if (withTruth) {
        if (r.truth) {
            for (const std::optional<double> v : {std::optional(r.truth->cx), std::optional(r.truth->cy), r.truth->r}) {
                out += ',';
                if (v) out += FormatNumber(*v);
            }
        } else {
            out += ",,,";
        }
        out += ",";
        if (r.score) out += TwoDecimals(r.score->centreError);
        out += ",";
        if (r.score && r.score->radiusError) out += FormatNumber(*r.score->radiusError);
    }
    return out;
}

}  // namespace velmora::batch
