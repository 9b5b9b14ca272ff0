#pragma once
// Labelled synthetic eye pictures, rendered deterministically from a seed.
//
// Every random choice comes from the library's own generator (splitmix64), so
// a seed gives the same picture on every standard library; the only floating
// point functions used are sqrt, exp, sin, cos and atan2 of <cmath>.
//
// Kinds: colour close-ups (brown, blue, green and very dark irises), gray
// infrared eye-camera frames, face crops with two eyes (colour or gray),
// closed eyes, phone-like colour photographs (very dark brown irises with a
// faint pupil, large window reflections, gaze to the side, make-up and heavy
// lashes, JPEG blocks, low resolution) and gray close-ups in bright light. Labels follow the pixel convention of the detectors: the centre
// of pixel (x, y) is at (x, y); a pupil's label radius is the mean of its
// semi-axes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/picture.h"

namespace velmora::synth {

enum class Kind { Brown, Blue, Green, Dark, Infrared, Face, Closed, Photo, Bright };

inline constexpr Kind kAllKinds[] = {Kind::Brown,  Kind::Blue,   Kind::Green, Kind::Dark,  Kind::Infrared,
                                     Kind::Face, Kind::Closed, Kind::Photo, Kind::Bright};

// "brown", "blue", "green", "dark", "infrared", "face", "closed", "photo",
// "bright".
std::string_view KindName(Kind kind);
std::optional<Kind> ParseKind(std::string_view name);

// One visible pupil: centre and radius (mean of the semi-axes), plus the
// ellipse it was drawn as, and the iris round it (its centre and the mean of
// its semi-axes).
struct PupilLabel {
    double cx = 0, cy = 0, r = 0;
    double semiMajor = 0, semiMinor = 0, angleDegrees = 0;
    double irisCx = 0, irisCy = 0, irisR = 0;
};

// A rendered picture and its pupils: none for a closed eye, two for a face
// crop with both eyes open.
struct LabelledPicture {
    Picture picture;
    std::vector<PupilLabel> pupils;
};

// The picture of one kind for one seed. Same kind and seed, same picture.
LabelledPicture Generate(Kind kind, std::uint64_t seed);

// One eye frame from explicit pupil parameters, for test videos of a pupil
// moving along a known path: the seed fixes everything but the pupil (skin,
// lids, lashes, iris texture, glint layout relative to the pupil, noise
// level), so frames with one seed and different centres show the same eye
// looking elsewhere; `frame` varies only the sensor noise. `kind` is one of
// the single-eye kinds (Brown, Blue, Green, Dark, Infrared; the others
// render as Brown). The iris is concentric with the pupil and shares its
// aspect and angle.
struct EyeFrame {
    int width = 640, height = 480;
    double cx = 320, cy = 240;                       // pupil centre, pixels
    double semiMajor = 30, semiMinor = 30;           // pupil semi-axes, pixels
    double angleDegrees = 0;                         // major axis from +x, clockwise on screen
    Kind kind = Kind::Infrared;
    std::uint64_t seed = 1;
    std::uint64_t frame = 0;
};
Picture RenderEyeFrame(const EyeFrame& frame);

// File name used by velmora-synth for picture `index` of a kind:
// "<kind>_<index, 4 digits>.bmp".
std::string FileName(Kind kind, int index);

}  // namespace velmora::synth
