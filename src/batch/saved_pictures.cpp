/*
 * Saves the pictures of an analysis as BMP files, as far as the analysis got, and draws the result
 * picture by painting markers on the original.
 */
#include "batch/saved_pictures.h"

#include "platform/bitmap_file.h"
#include "platform/marker.h"
#include "qt/marker_painter.h"

namespace velmora::batch {

Picture DrawResult(const Picture& original, const Analysis& analysis) {
    const QColor white(255, 255, 255), aqua(0, 255, 255);
    const MarkerStroke estimate{EstimateMarkerBox(analysis.ipfCentre), white};
    if (!analysis.ok()) return PaintMarkers(original, {estimate});
    return PaintMarkers(original, {estimate, {PupilMarkerBox(analysis.centre, analysis.radius), aqua}});
}

std::filesystem::path SavedPath(const std::filesystem::path& directory, const std::string& stem,
                                const char* suffix) {
    // The suffix is joined as text and not set as an extension, so the stem "a.b" with "hue" gives
    // "a.b.hue.bmp" and keeps its own dot.
    return directory / std::filesystem::path(stem + "." + suffix + ".bmp");
}

void SaveAnalysis(const std::filesystem::path& directory, const std::string& stem, const Picture& original,
                  const Analysis& analysis) {
    // An empty picture (a picture file of no pixels) leaves nothing to write.
    const auto write = [&](const char* suffix, const Picture& picture) {
        if (!picture.empty()) WriteBitmapFile(SavedPath(directory, stem, suffix), picture);
    };
    const AnalysisPictures& p = analysis.pictures;
    write("hue", p.hue);
    // The flags are tested in the order of the stages, so a failed run still leaves the pictures
    // of the stages it finished.
    if (!analysis.projectionsDone) return;
    write("rows", p.rows);
    write("columns", p.columns);
    write("overlay", p.overlay);
    if (!analysis.smoothingDone) return;
    write("smoothed", p.smoothed);
    if (!analysis.ok()) return;
    write("result", DrawResult(original, analysis));
}

}  // namespace velmora::batch
