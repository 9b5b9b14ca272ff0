/*
 * Paints the markers of the methods' findings onto a picture and saves it, with the two-stage
 * method's intermediate pictures, as bitmaps. SaveResult chooses the pictures by how far the
 * analysis got, and each goes through WriteFileWhole to WriteFileVia, which fills a temporary file
 * and renames it to the final name. A failed write throws, so later pictures are not written while
 * earlier ones stay.
 */
#include "inputs/saved_pictures.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <system_error>

#include "platform/bitmap_file.h"
#include "platform/error.h"
#include "platform/marker.h"
#include "qt/qt_module.h"

namespace velmora::inputs {

Picture DrawResult(const Picture& original, const Analysis& analysis) {
    const Rgb white{255, 255, 255}, aqua{0, 255, 255};
    // The order matters: a failed analysis paints just the first circle, so the pupil's must come
    // second.
    const PaintedCircle circles[] = {{EstimateMarkerBox(analysis.ipfCentre), white},
                                     {PupilMarkerBox(analysis.centre, analysis.radius), aqua}};
    return QtSide().paintMarkers(original, std::span(circles).first(analysis.ok() ? 2 : 1), nullptr, {});
}

Picture DrawResult(const Picture& original, const Analysis* twoStage, const PictureResult& result) {
    Picture picture = twoStage ? DrawResult(original, *twoStage) : original;
    for (const MethodOutcome& o : result.outcomes) {
        // The two-stage circles come from its details above; each other method adds its first
        // pupil's ellipse to the picture painted so far.
        if (o.method == kTwoStageMethod || o.pupils.empty()) continue;
        const PupilEllipse ellipse = EllipseOf(o.pupils.front());
        picture = QtSide().paintMarkers(picture, {}, &ellipse, kEllipseMarkerColour);
    }
    return picture;
}

std::filesystem::path SavedPath(const std::filesystem::path& directory, const std::string& stem,
                                const char* suffix) {
    return directory / std::filesystem::path(stem + "." + suffix + ".bmp");
}

void WriteFileVia(const std::filesystem::path& path, const std::filesystem::path& temporary,
                  std::span<const std::uint8_t> bytes) {
    bool written = false;
    if (std::FILE* file = std::fopen(temporary.c_str(), "wb")) {
        const bool all = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() &&
                         std::fflush(file) == 0;
        // Closing reports what the last flush could not.
        written = std::fclose(file) == 0 && all;
    }
    std::error_code ec;
    if (written) {
        std::filesystem::rename(temporary, path, ec);
        if (!ec) return;
    }
    // Reusing the error code keeps a failed removal from throwing in place of the Error below.
    std::filesystem::remove(temporary, ec);
    throw Error("Cannot write file " + path.string());
}

void WriteFileWhole(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
    // Process id and counter keep concurrent writes apart: process 4711's first write of
    // "eye.hue.bmp" goes to ".eye.hue.bmp.4711.0.tmp".
    static std::atomic<unsigned long> count{0};
    std::string name(1, '.');
    name += path.filename().string();
    name += '.';
    name += std::to_string(::getpid());
    name += '.';
    name += std::to_string(count.fetch_add(1));
    name += ".tmp";
    // A temporary beside its target lets the rename stay within one directory.
    WriteFileVia(path, path.parent_path() / name, bytes);
}

void SaveResult(const std::filesystem::path& directory, const std::string& stem, const Picture& original,
                const PictureResult& result) {
    // An empty picture (a picture file of no pixels) leaves nothing to write.
    const auto write = [&](const char* suffix, const Picture& picture) {
        if (!picture.empty()) WriteFileWhole(SavedPath(directory, stem, suffix), EncodeBitmap24(picture));
    };
    const MethodOutcome* twoStage = result.outcome(kTwoStageMethod);
    const Analysis* analysis = twoStage ? twoStage->detailsAs<Analysis>() : nullptr;
    if (!analysis) return write("result", DrawResult(original, nullptr, result));
    const AnalysisPictures& p = analysis->pictures;
    write("hue", p.hue);
    if (analysis->projectionsDone) {
        write("rows", p.rows);
        write("columns", p.columns);
        write("overlay", p.overlay);
        if (analysis->smoothingDone) write("smoothed", p.smoothed);
    }
    // With several outcomes the picture is written even when the two-stage analysis failed, as
    // another method may have found a pupil.
    if (analysis->ok() || result.outcomes.size() > 1) write("result", DrawResult(original, analysis, result));
}

}  // namespace velmora::inputs
