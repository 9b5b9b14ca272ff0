#pragma once
// Ground-truth labels files: read (velmora-batch --truth, velmora-dask,
// Python) and written (velmora-synth), in one format.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velmora::evaluation {

// One label row: a visible pupil, centre (cx, cy) and, when known, the radius
// r, in pixels; or, with `pupil` false, a picture with no visible pupil (a
// closed eye).
struct Label {
    std::string file;
    double cx = 0;
    double cy = 0;
    std::optional<double> r;
    bool pupil = true;
};

// The labels of one picture: one row per visible pupil (two for a face with
// both eyes open), or one row without a pupil.
struct PictureLabels {
    std::vector<Label> rows;
    bool noPupil() const { return !rows.empty() && !rows.front().pupil; }
};

class Labels {
public:
    // Adds a row of a picture, or of a video's frame (0-based, in decoding
    // order). Several pupil rows for one `file` (and frame) are its several
    // pupils; false when the row contradicts the rows already there (a
    // no-pupil row beside pupil rows of the same picture) or repeats a
    // no-pupil row.
    bool add(Label label, std::optional<std::int64_t> frame = std::nullopt);
    // The labels of a FILE argument (and a frame of it, for a video): those
    // whose `file` is the argument as given, else those whose `file` is the
    // argument's file name (the part after the last '/'). nullptr when
    // neither exists. A picture's labels have no frame, a frame's have it.
    const PictureLabels* find(const std::string& fileArgument,
                              std::optional<std::int64_t> frame = std::nullopt) const;
    // The rows find() can give for `fileArgument` (the picture's and every
    // frame's), as labels of their own: what a worker needs for one input.
    Labels forInput(const std::string& fileArgument) const;
    std::size_t size() const { return rows_; }

    // Every row with its frame (nullopt for a picture), in the order added.
    std::vector<std::pair<Label, std::optional<std::int64_t>>> rows() const;

private:
    using Key = std::pair<std::string, std::int64_t>;  // frame -1 for a picture
    std::vector<PictureLabels> pictures_;
    std::vector<Key> keys_;  // of pictures_
    std::map<Key, std::size_t> byFile_;
    std::size_t rows_ = 0;
};

// Limits on what a labels file may hold, so that a huge or hostile file is
// refused with a message before it takes much memory or time: its size, the
// bytes of one row (a quoted field's line breaks included), and how far cx,
// cy and r may lie from 0 (far beyond any picture's side).
inline constexpr std::size_t kMaxLabelsFileBytes = std::size_t{64} << 20;
inline constexpr std::size_t kMaxLabelsRowBytes = 16384;
inline constexpr double kMaxLabelCoordinate = 1e6;

// Reads a labels file: CSV (RFC 4180 quoting, LF or CRLF line ends) with the
// columns file,cx,cy,r for pictures or file,frame,cx,cy,r for video frames;
// an optional header line whose first field is "file" (its second field
// "frame" chooses the frame columns for every line; without a header a line
// of five fields has them); r may be empty or left out; blank lines are
// skipped. frame is a whole number from 0, cx, cy and r are decimal numbers
// (r not negative). A picture (or frame) may have several rows, one per
// visible pupil; a row whose cx and cy are both empty (r empty too) marks one
// with no visible pupil and must be its only row. Throws Error
// "<source>:<line>: <what>" for a malformed line (a NUL byte, a row over
// kMaxLabelsRowBytes, a value beyond kMaxLabelCoordinate among them) and
// "<source>: ..." for a text over kMaxLabelsFileBytes; nothing is read partly.
Labels ParseLabels(std::string_view text, const std::string& source);
// Reads at most `maxBytes` (kMaxLabelsFileBytes unless a test asks for less)
// from any kind of file, a pipe too: a larger one is refused without being
// read whole.
Labels LoadLabels(const std::filesystem::path& path, std::size_t maxBytes = kMaxLabelsFileBytes);

// Writes a labels file that ParseLabels reads back as written: the header
// line (file,cx,cy,r, or file,frame,cx,cy,r with frames), then one line a
// row; a row with no pupil has empty cx, cy and r.
class LabelsWriter {
public:
    // `decimals`: every number with that many decimals; -1, the shortest
    // decimal text that reads back as the same number.
    LabelsWriter(std::ostream& out, bool frames = false, int decimals = -1);
    void add(const Label& label, std::optional<std::int64_t> frame = std::nullopt);

private:
    std::string number(double value) const;

    std::ostream& out_;
    bool frames_;
    int decimals_;
};

}  // namespace velmora::evaluation
