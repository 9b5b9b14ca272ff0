// The labels-file reader on arbitrary bytes. Every input is read or refused
// with an Error that names the source; what is read keeps the reader's
// promises: names without NUL bytes and no longer than a row, values finite
// and within their limits, a no-pupil row alone in its picture, every row
// found again by its file (and frame), and a file the writer writes from the
// rows read back to the same rows.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>
#include <string_view>

#include "evaluation/labels.h"
#include "evaluation/text.h"
#include "fuzz_support.h"
#include "platform/error.h"

using velmora::fuzz::check;
using namespace velmora::evaluation;

namespace {

bool SameRows(const Labels& a, const Labels& b) {
    const auto ra = a.rows();
    const auto rb = b.rows();
    if (ra.size() != rb.size()) return false;
    for (std::size_t i = 0; i < ra.size(); ++i) {
        const Label& x = ra[i].first;
        const Label& y = rb[i].first;
        if (ra[i].second != rb[i].second || x.file != y.file || x.pupil != y.pupil) return false;
        if (x.pupil && (x.cx != y.cx || x.cy != y.cy || x.r != y.r)) return false;
    }
    return true;
}

void CheckRows(const Labels& labels) {
    const auto rows = labels.rows();
    check(rows.size() == labels.size(), "rows() and size() disagree");
    bool pictures = false, frames = false, writable = true;
    for (const auto& [label, frame] : rows) {
        check(!label.file.empty(), "empty file name");
        check(label.file.find('\0') == std::string::npos, "NUL byte in a file name");
        check(label.file.size() <= kMaxLabelsRowBytes, "file name longer than a row");
        check(!frame || *frame >= 0, "negative frame");
        if (label.pupil) {
            check(std::isfinite(label.cx) && std::isfinite(label.cy), "centre not finite");
            check(std::abs(label.cx) <= kMaxLabelCoordinate && std::abs(label.cy) <= kMaxLabelCoordinate,
                  "centre beyond the limit");
            check(!label.r || (std::isfinite(*label.r) && *label.r >= 0 && *label.r <= kMaxLabelCoordinate),
                  "radius negative, not finite or beyond the limit");
        }
        const PictureLabels* found = labels.find(label.file, frame);
        check(found != nullptr && !found->rows.empty(), "a row read is not found by its file");
        check(label.pupil || found->rows.size() == 1, "a no-pupil row beside others");
        check(found->noPupil() == !label.pupil, "noPupil() disagrees with the row");
        check(labels.forInput(label.file).find(label.file, frame) != nullptr, "forInput() loses a row");
        (frame ? frames : pictures) = true;
        // The writer writes names as valid UTF-8: others do not come back as they were.
        writable = writable && ValidUtf8(label.file) == label.file;
    }
    // A file of pictures only or of frames only is written and read back as it was.
    if (writable && !(pictures && frames)) {
        std::ostringstream text;
        LabelsWriter writer(text, frames);
        for (const auto& [label, frame] : rows) writer.add(label, frame);
        check(SameRows(ParseLabels(text.str(), "written.csv"), labels), "written rows read back differently");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        CheckRows(ParseLabels(text, "fuzz.csv"));
    } catch (const velmora::Error& e) {
        const std::string_view what = e.what();
        check(what.starts_with("fuzz.csv:") && what.size() > 9, "an error without its source or reason");
    }
    return 0;
}
