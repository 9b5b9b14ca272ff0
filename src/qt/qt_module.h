#pragma once
// The Qt side of pictures for the code that is not Qt code itself: reading
// the picture kinds our own readers leave to Qt, painting markers on a
// picture, and writing plots. It lives in the module libvelmora-qt.so
// (qt_module.cpp), which the first call loads, so a process that reads BMP
// and JPEG pictures never maps Qt.

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <span>

#include "ellipse/ellipse.h"
#include "evaluation/plot.h"
#include "modules/module_loader.h"
#include "platform/marker.h"
#include "platform/picture.h"

namespace velmora {

// How one picture is read through Qt's readers.
struct QtPictureRead {
    // Qt's name of the format: "png", "tiff", "webp", "bmp", "ico".
    const char* format = "";
    // The message of the Error thrown when Qt cannot read the data.
    const char* invalid = "";
    // The image of a file that holds several (an icon's entries).
    int imageIndex = 0;
    // When set ("PNG", "TIFF", ...): the size the reader announces is checked
    // against the picture limits before the pixels are decoded ("<kind>
    // image is too large (W x H)"), the orientation the file records is
    // applied and a colour profile converted to sRGB.
    const char* kind = nullptr;
    // When not negative: the size the decoded image must have.
    int width = -1, height = -1;
    // Transparent parts laid over white (else the colour channels as stored).
    bool overWhite = true;
};

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
};

// A circle marker: the 1-pixel outline of the circle inscribed in the box.
struct PaintedCircle {
    MarkerBox box;
    Rgb colour;
};

struct QtModule {
    modules::Header header;
    // Makes Qt's readers ready (the allocation limit, the format plugins);
    // readPicture does it too, the first time.
    void (*prepareReaders)();
    Picture (*readPicture)(std::span<const std::uint8_t> bytes, const QtPictureRead& how);
    // The picture with the circles, then the ellipse's 1-pixel outline when
    // `ellipse` is not null, as the window paints them.
    Picture (*paintMarkers)(const Picture& picture, std::span<const PaintedCircle> circles,
                            const PupilEllipse* ellipse, Rgb ellipseColour);
    // The plot as a PNG file; false, with a message on `err`, when it cannot
    // be written.
    bool (*writePlot)(const std::filesystem::path& path, const evaluation::Plot& plot, std::ostream& err);
};

// The module, loaded on the first call. Throws Error when it cannot be.
const QtModule& QtSide();

}  // namespace velmora
