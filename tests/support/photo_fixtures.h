#pragma once
// Photographs for the loader's tests, made with Qt's writers: PNG, JPEG,
// TIFF and WebP bytes of a QImage, and JPEG segments written by hand (EXIF
// orientation, ICC profile chunks) put into a JPEG stream.

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>

#include <cstdint>
#include <string_view>
#include <vector>

#include "support/picture_fixtures.h"

namespace velmora::fixtures {

// The image in `format` ("png", "jpeg", "tiff", "webp"); quality -1 is the
// writer's default, 100 makes WebP lossless.
inline Bytes encodeImage(const QImage& image, const char* format, int quality = -1, bool progressive = false) {
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    if (progressive) writer.setProgressiveScanWrite(true);
    writer.write(image);
    return Bytes(data.begin(), data.end());
}

// A colour picture with a smooth gradient and four flat quadrants whose
// colours survive JPEG at high quality: red top left, green top right, blue
// bottom left, white bottom right (each 8 x 8 aligned).
inline QImage quadrants(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const bool right = x >= width / 2, bottom = y >= height / 2;
            image.setPixel(x, y, !right && !bottom ? qRgb(220, 30, 30)
                                 : right && !bottom ? qRgb(30, 200, 40)
                                 : !right           ? qRgb(30, 40, 210)
                                                    : qRgb(250, 250, 250));
        }
    return image;
}

// One JPEG segment: marker, big-endian length, payload.
inline Bytes jpegSegment(std::uint8_t marker, std::span<const std::uint8_t> payload) {
    const std::size_t length = payload.size() + 2;
    Bytes out(payload.size() + 4);
    out[0] = 0xFF;
    out[1] = marker;
    out[2] = static_cast<std::uint8_t>(length >> 8);
    out[3] = static_cast<std::uint8_t>(length);
    std::copy(payload.begin(), payload.end(), out.begin() + 4);
    return out;
}

// The JPEG with `segments` put straight after its start of image marker.
inline Bytes withSegments(const Bytes& jpeg, const std::vector<Bytes>& segments) {
    Bytes out(jpeg.begin(), jpeg.begin() + 2);
    for (const Bytes& s : segments) out.insert(out.end(), s.begin(), s.end());
    out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
    return out;
}

// An APP1 Exif payload: "Exif\0\0", a TIFF header in either byte order, and
// a first directory at `directoryAt` (8 when it follows the header) with one
// entry: tag `tag` of `type`, one value, `value`. The last four bytes hold
// the next directory's offset, `next`.
struct ExifLayout {
    int orientation = 1;
    bool bigEndian = false;
    std::uint32_t directoryAt = 8;
    std::uint16_t entries = 1;
    std::uint16_t tag = 0x0112;
    std::uint16_t type = 3;
    std::uint32_t next = 0;
};
inline Bytes exifPayload(const ExifLayout& e) {
    Bytes out{'E', 'x', 'i', 'f', 0, 0};
    const auto put16 = [&](std::uint32_t v) {
        if (e.bigEndian) out.insert(out.end(), {std::uint8_t(v >> 8), std::uint8_t(v)});
        else out.insert(out.end(), {std::uint8_t(v), std::uint8_t(v >> 8)});
    };
    const auto put32 = [&](std::uint32_t v) {
        if (e.bigEndian) put16(v >> 16), put16(v & 0xFFFF);
        else put16(v & 0xFFFF), put16(v >> 16);
    };
    const std::uint8_t order = e.bigEndian ? 'M' : 'I';
    out.push_back(order);
    out.push_back(order);
    put16(42);
    put32(e.directoryAt);
    put16(e.entries);
    put16(e.tag);
    put16(e.type);
    put32(1);
    put16(static_cast<std::uint32_t>(e.orientation));
    put16(0);
    put32(e.next);
    return out;
}
inline Bytes exifSegment(const ExifLayout& e) { return jpegSegment(0xE1, exifPayload(e)); }

// APP2 ICC_PROFILE segments holding `profile` in `chunks` nearly equal parts,
// numbered from 1.
inline std::vector<Bytes> iccSegments(std::span<const std::uint8_t> profile, int chunks) {
    std::vector<Bytes> out;
    const std::size_t part = (profile.size() + static_cast<std::size_t>(chunks) - 1) / static_cast<std::size_t>(chunks);
    for (int i = 0; i < chunks; ++i) {
        const std::size_t from = std::min(profile.size(), part * static_cast<std::size_t>(i));
        const std::size_t to = std::min(profile.size(), from + part);
        Bytes payload{'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0,
                      static_cast<std::uint8_t>(i + 1), static_cast<std::uint8_t>(chunks)};
        payload.insert(payload.end(), profile.begin() + static_cast<std::ptrdiff_t>(from),
                       profile.begin() + static_cast<std::ptrdiff_t>(to));
        out.push_back(jpegSegment(0xE2, payload));
    }
    return out;
}

}  // namespace velmora::fixtures
