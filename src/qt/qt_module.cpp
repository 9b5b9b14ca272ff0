// The table of libvelmora-qt.so.
#include <QColor>

#include <vector>

#include "qt/marker_painter.h"
#include "qt/picture_reader.h"
#include "qt/plot_painter.h"
#include "qt/qt_module.h"

namespace velmora {
namespace {

QColor toQColor(Rgb c) { return QColor(c.r, c.g, c.b); }

Picture paintMarkers(const Picture& picture, std::span<const PaintedCircle> circles, const PupilEllipse* ellipse,
                     Rgb ellipseColour) {
    std::vector<MarkerStroke> strokes;
    strokes.reserve(circles.size());
    for (const PaintedCircle& c : circles) strokes.push_back({c.box, toQColor(c.colour)});
    return PaintMarkers(picture, strokes, ellipse, toQColor(ellipseColour));
}

// Filled by position, so the entries must keep the order of QtModule's fields. The header stays
// first because QtSide() casts its address back to the whole table.
const QtModule kTable{
    {modules::BuildStamp()}, &PrepareQtReaders, &ReadPictureWithQt, &paintMarkers, &WritePlot,
};

}  // namespace
}  // namespace velmora

// C linkage keeps the name unmangled, and default visibility exports it even when the library is
// built with hidden symbols.
extern "C" __attribute__((visibility("default"))) const velmora::modules::Header* velmora_qt_module_table() {
    return &velmora::kTable.header;
}
