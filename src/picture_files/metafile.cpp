#include "picture_files/metafile.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "platform/byte_reader.h"
#include "platform/error.h"

namespace velmora {
namespace {

constexpr const char* kMetafileInvalid = "Metafile is not valid";

[[noreturn]] void invalid() { throw Error(kMetafileInvalid); }

struct Size64 {
    std::int64_t width = 0;
    std::int64_t height = 0;
};

Picture blankPicture(Size64 size) {
    if (size.width <= 0 || size.height <= 0) return Picture(0, 0, PixelFormat::Bit24);
    CheckPictureSize(size.width, size.height, "Metafile");
    return Picture(static_cast<int>(size.width), static_cast<int>(size.height), PixelFormat::Bit24);
}

// A source rectangle in the decoded bitmap, row 0 on top.
struct SourceRect {
    std::int64_t x = 0, y = 0, width = 0, height = 0;
};

// Pixels all the bitmap records of one metafile may draw: every pixel of
// the picture four times over (and a million in any case). Each record is
// cheap to write and may cover the whole picture, so without a bound a small
// file could keep the reader drawing a large picture for hours.
std::uint64_t drawingBudget(const Picture& picture) {
    const auto pixels = static_cast<std::uint64_t>(picture.width()) * static_cast<std::uint64_t>(picture.height());
    return std::max<std::uint64_t>(4 * pixels, std::uint64_t{1} << 20);
}

// Draws `source`'s rectangle into the destination rectangle given by two
// opposite corners in picture pixels (a corner order right-to-left or
// bottom-to-top mirrors), by nearest neighbour, clipped to the picture.
// `drawn` counts the pixels drawn by the file so far.
void drawStretched(Picture& target, const Picture& source, SourceRect from, double x0, double y0,
                   double x1, double y1, std::uint64_t& drawn) {
    if (from.width <= 0 || from.height <= 0) return;
    // Far-off coordinates only ever clip; keep them in a range where the
    // arithmetic below stays exact.
    static constexpr double kFar = 1e9;
    auto limit = [](double v) { return std::clamp(std::round(v), -kFar, kFar); };
    x0 = limit(x0), y0 = limit(y0), x1 = limit(x1), y1 = limit(y1);
    const double width = std::abs(x1 - x0), height = std::abs(y1 - y0);
    if (width < 1 || height < 1) return;
    const double left = std::min(x0, x1), top = std::min(y0, y1);
    const bool mirrorX = x1 < x0, mirrorY = y1 < y0;

    const int firstX = static_cast<int>(std::clamp(left, 0.0, double(target.width())));
    const int endX = static_cast<int>(std::clamp(left + width, 0.0, double(target.width())));
    const int firstY = static_cast<int>(std::clamp(top, 0.0, double(target.height())));
    const int endY = static_cast<int>(std::clamp(top + height, 0.0, double(target.height())));
    if (endX > firstX && endY > firstY) {
        drawn += static_cast<std::uint64_t>(endX - firstX) * static_cast<std::uint64_t>(endY - firstY);
        if (drawn > drawingBudget(target)) invalid();
    }

    // Source column or row for destination offset u of `extent` pixels; -1
    // when it falls outside the source picture.
    auto sourceIndex = [](double u, double extent, bool mirror, std::int64_t start,
                          std::int64_t count, int limitCount) -> int {
        if (mirror) u = extent - 1 - u;
        auto offset = static_cast<std::int64_t>((u + 0.5) * static_cast<double>(count) / extent);
        offset = std::clamp<std::int64_t>(offset, 0, count - 1);
        const std::int64_t s = start + offset;
        return s >= 0 && s < limitCount ? static_cast<int>(s) : -1;
    };
    std::vector<int> columns;
    columns.reserve(static_cast<std::size_t>(std::max(0, endX - firstX)));
    for (int x = firstX; x < endX; ++x) {
        columns.push_back(sourceIndex(x - left, width, mirrorX, from.x, from.width, source.width()));
    }
    for (int y = firstY; y < endY; ++y) {
        const int sy = sourceIndex(y - top, height, mirrorY, from.y, from.height, source.height());
        if (sy < 0) continue;
        const std::uint8_t* in = source.row(sy);
        std::uint8_t* out = target.row(y);
        for (int x = firstX; x < endX; ++x) {
            const int sx = columns[static_cast<std::size_t>(x - firstX)];
            if (sx < 0) continue;
            std::copy_n(in + sx * 3, 3, out + x * 3);
        }
    }
}

// Whether a BITMAPINFO describes a bitmap stored top row first.
bool isTopDown(const ByteReader& info) {
    return info.u32(0) != 12 && info.i32(8) < 0;
}

// The length of a packed DIB's BITMAPINFO (header, masks, colour table),
// as a metafile record that holds header and bits together needs it.
std::uint64_t bitmapInfoSize(const ByteReader& dib) {
    const std::uint32_t headerSize = dib.u32(0);
    std::uint64_t colours = 0;
    std::uint64_t entrySize = 4;
    std::uint64_t masks = 0;
    if (headerSize == 12) {
        const std::uint16_t bits = dib.u16(10);
        if (bits <= 8) colours = std::uint64_t{1} << bits;
        entrySize = 3;
    } else {
        if (headerSize < 40) invalid();
        const std::uint16_t bits = dib.u16(14);
        const std::uint32_t compression = dib.u32(16);
        const std::uint32_t used = dib.u32(32);
        colours = used != 0 ? used : bits <= 8 ? std::uint64_t{1} << bits : 0;
        if (bits <= 8 && colours > 256) invalid();
        if (headerSize == 40 && compression == 3) masks = 12;
        if (headerSize == 40 && compression == 6) masks = 16;
    }
    const std::uint64_t total = headerSize + masks + colours * entrySize;
    if (!dib.has(0, total)) invalid();
    return total;
}

Picture decodeBitmap(const DibDecoder& decodeDib, std::span<const std::uint8_t> info,
                     std::span<const std::uint8_t> bits) {
    try {
        return decodeDib(info, bits);
    } catch (const Error&) {
        invalid();
    }
}

// The bitmap-drawing part shared by both kinds: where a record's bitmap goes.
struct BitmapRecord {
    std::span<const std::uint8_t> info;
    std::span<const std::uint8_t> bits;
    std::int64_t destX = 0, destY = 0, destWidth = 0, destHeight = 0;  // logical units
    SourceRect from;
    bool wholeSource = false;      // source rectangle is the whole bitmap
    bool bottomUpOrigin = false;   // source y counts from the bottom of a bottom-up bitmap
};

// Decodes a bitmap record's bitmap and draws its source rectangle into its
// destination, mapped from logical units to picture pixels by `mapX` and
// `mapY`. `drawn` counts the pixels the file has drawn so far.
template <class MapX, class MapY>
void drawBitmapRecord(Picture& picture, const BitmapRecord& bitmap, const DibDecoder& decodeDib,
                      const MapX& mapX, const MapY& mapY, std::uint64_t& drawn) {
    const Picture source = decodeBitmap(decodeDib, bitmap.info, bitmap.bits);
    SourceRect from = bitmap.from;
    if (bitmap.wholeSource) {
        from = {0, 0, source.width(), source.height()};
    } else if (bitmap.bottomUpOrigin && !isTopDown(ByteReader(bitmap.info, kMetafileInvalid))) {
        from.y = source.height() - from.y - from.height;
    }
    const double x0 = static_cast<double>(bitmap.destX), y0 = static_cast<double>(bitmap.destY);
    drawStretched(picture, source, from, mapX(x0), mapY(y0), mapX(x0 + static_cast<double>(bitmap.destWidth)),
                  mapY(y0 + static_cast<double>(bitmap.destHeight)), drawn);
}

// ---------------------------------------------------------------- EMF

constexpr std::uint32_t kEmfSignature = 0x464D4520;  // " EMF"
constexpr std::uint32_t kEmfHeaderSize = 88;

enum EmfRecord : std::uint32_t {
    EMR_HEADER = 1,
    EMR_SETWINDOWEXTEX = 9,
    EMR_SETWINDOWORGEX = 10,
    EMR_SETVIEWPORTEXTEX = 11,
    EMR_SETVIEWPORTORGEX = 12,
    EMR_EOF = 14,
    EMR_SETMAPMODE = 17,
    EMR_BITBLT = 76,
    EMR_STRETCHBLT = 77,
    EMR_SETDIBITSTODEVICE = 80,
    EMR_STRETCHDIBITS = 81,
};

constexpr std::uint32_t MM_ISOTROPIC = 7;
constexpr std::uint32_t MM_ANISOTROPIC = 8;
constexpr std::uint32_t DIB_RGB_COLORS = 0;

// The bitmap of an EMF bitmap record: header and bits by offset and length,
// both inside the record. Nothing when the record carries no bitmap.
bool emfBitmap(const ByteReader& record, std::uint64_t fieldsAt, BitmapRecord& out) {
    const std::uint32_t offInfo = record.u32(fieldsAt);
    const std::uint32_t infoSize = record.u32(fieldsAt + 4);
    const std::uint32_t offBits = record.u32(fieldsAt + 8);
    const std::uint32_t bitsSize = record.u32(fieldsAt + 12);
    if (infoSize == 0) return false;
    out.info = record.span(offInfo, infoSize);
    out.bits = record.span(offBits, bitsSize);
    return true;
}

Picture decodeEmf(const ByteReader& file, const DibDecoder& decodeDib) {
    if (file.size() < kEmfHeaderSize || file.u32(0) != EMR_HEADER || file.u32(40) != kEmfSignature)
        invalid();
    const std::uint32_t headerSize = file.u32(4);
    const std::uint32_t totalSize = file.u32(48);
    if (headerSize < kEmfHeaderSize || headerSize % 4 != 0 || totalSize < headerSize ||
        totalSize > file.size())
        invalid();

    // Picture bounds in device pixels.
    const std::int64_t boundsLeft = file.i32(8), boundsTop = file.i32(12);
    const std::int64_t boundsRight = file.i32(16), boundsBottom = file.i32(20);
    Size64 size;
    double originX = 0, originY = 0;
    if (boundsRight >= boundsLeft && boundsBottom >= boundsTop) {
        size = {boundsRight - boundsLeft + 1, boundsBottom - boundsTop + 1};
        originX = static_cast<double>(boundsLeft);
        originY = static_cast<double>(boundsTop);
    } else {
        // The frame is in 0.01 mm; the reference device gives pixels per mm.
        const std::int64_t frameLeft = file.i32(24), frameTop = file.i32(28);
        const std::int64_t frameRight = file.i32(32), frameBottom = file.i32(36);
        const std::int64_t devWidth = file.i32(72), devHeight = file.i32(76);
        const std::int64_t mmWidth = file.i32(80), mmHeight = file.i32(84);
        if (devWidth > 0 && devHeight > 0 && mmWidth > 0 && mmHeight > 0 &&
            frameRight > frameLeft && frameBottom > frameTop) {
            const double sx = static_cast<double>(devWidth) / (static_cast<double>(mmWidth) * 100.0);
            const double sy = static_cast<double>(devHeight) / (static_cast<double>(mmHeight) * 100.0);
            size = {std::llround(static_cast<double>(frameRight - frameLeft) * sx),
                    std::llround(static_cast<double>(frameBottom - frameTop) * sy)};
            originX = std::round(static_cast<double>(frameLeft) * sx);
            originY = std::round(static_cast<double>(frameTop) * sy);
        }
    }
    Picture picture = blankPicture(size);

    // Logical to device mapping as the records set it.
    std::uint32_t mapMode = 1;
    double winOrgX = 0, winOrgY = 0, winExtX = 1, winExtY = 1;
    double vpOrgX = 0, vpOrgY = 0, vpExtX = 1, vpExtY = 1;
    auto mapX = [&](double x) {
        const bool scaled = (mapMode == MM_ISOTROPIC || mapMode == MM_ANISOTROPIC) && winExtX != 0;
        return (scaled ? (x - winOrgX) * vpExtX / winExtX : x - winOrgX) + vpOrgX - originX;
    };
    auto mapY = [&](double y) {
        const bool scaled = (mapMode == MM_ISOTROPIC || mapMode == MM_ANISOTROPIC) && winExtY != 0;
        return (scaled ? (y - winOrgY) * vpExtY / winExtY : y - winOrgY) + vpOrgY - originY;
    };

    const ByteReader records = file.sub(0, totalSize);
    std::uint64_t at = 0, drawn = 0;
    while (at < totalSize) {
        const std::uint32_t type = records.u32(at);
        const std::uint32_t recordSize = records.u32(at + 4);
        if (recordSize < 8 || recordSize % 4 != 0 || !records.has(at, recordSize)) invalid();
        if (at == 0 ? type != EMR_HEADER : type == EMR_HEADER) invalid();
        const ByteReader record = records.sub(at, recordSize);
        at += recordSize;

        BitmapRecord bitmap;
        switch (type) {
        case EMR_EOF:
            return picture;
        case EMR_SETMAPMODE:
            mapMode = record.u32(8);
            continue;
        case EMR_SETWINDOWEXTEX:
            winExtX = record.i32(8), winExtY = record.i32(12);
            continue;
        case EMR_SETWINDOWORGEX:
            winOrgX = record.i32(8), winOrgY = record.i32(12);
            continue;
        case EMR_SETVIEWPORTEXTEX:
            vpExtX = record.i32(8), vpExtY = record.i32(12);
            continue;
        case EMR_SETVIEWPORTORGEX:
            vpOrgX = record.i32(8), vpOrgY = record.i32(12);
            continue;
        case EMR_BITBLT:
        case EMR_STRETCHBLT:
            bitmap.destX = record.i32(24), bitmap.destY = record.i32(28);
            bitmap.destWidth = record.i32(32), bitmap.destHeight = record.i32(36);
            if (type == EMR_STRETCHBLT) record.u32(104);  // the record must hold its source extent
            if (record.u32(80) != DIB_RGB_COLORS || !emfBitmap(record, 84, bitmap)) continue;
            bitmap.wholeSource = true;
            break;
        case EMR_SETDIBITSTODEVICE:
        case EMR_STRETCHDIBITS:
            bitmap.destX = record.i32(24), bitmap.destY = record.i32(28);
            bitmap.from = {record.i32(32), record.i32(36), record.i32(40), record.i32(44)};
            if (type == EMR_STRETCHDIBITS) {
                bitmap.destWidth = record.i32(72), bitmap.destHeight = record.i32(76);
            } else {
                record.u32(72);  // iStartScan, cScans: the record must hold them
                bitmap.destWidth = bitmap.from.width, bitmap.destHeight = bitmap.from.height;
            }
            if (record.u32(64) != DIB_RGB_COLORS || !emfBitmap(record, 48, bitmap)) continue;
            bitmap.bottomUpOrigin = true;
            break;
        default:
            continue;
        }

        drawBitmapRecord(picture, bitmap, decodeDib, mapX, mapY, drawn);
    }
    return picture;
}

// ---------------------------------------------------------------- WMF

constexpr std::uint32_t kPlaceableKey = 0x9AC6CDD7;
constexpr std::uint64_t kPlaceableSize = 22;
constexpr std::uint64_t kWmfHeaderSize = 18;
constexpr double kScreenPixelsPerInch = 96;

enum WmfRecord : std::uint16_t {
    META_EOF = 0x0000,
    META_SETWINDOWORG = 0x020B,
    META_SETWINDOWEXT = 0x020C,
    META_DIBBITBLT = 0x0940,
    META_DIBSTRETCHBLT = 0x0B41,
    META_SETDIBTODEV = 0x0D33,
    META_STRETCHDIB = 0x0F43,
};

// One WMF record: its function and its parameters (after the 6-byte head).
struct WmfCall {
    std::uint16_t function = 0;
    std::uint64_t words = 0;
    ByteReader params{{}, kMetafileInvalid};
};

// Reads the bitmap record's geometry and packed DIB; false for a record that
// is not a bitmap record or carries no bitmap.
bool wmfBitmap(const WmfCall& call, BitmapRecord& out) {
    const ByteReader& p = call.params;
    std::uint64_t dibAt = 0;
    switch (call.function) {
    case META_STRETCHDIB:
        if (p.u16(4) != DIB_RGB_COLORS) return false;
        out.from = {p.i16(12), p.i16(10), p.i16(8), p.i16(6)};
        out.destHeight = p.i16(14), out.destWidth = p.i16(16);
        out.destY = p.i16(18), out.destX = p.i16(20);
        out.bottomUpOrigin = true;
        dibAt = 22;
        break;
    case META_DIBSTRETCHBLT:
        // The form without a bitmap is (function >> 8) + 3 words long.
        if (call.words == (META_DIBSTRETCHBLT >> 8) + 3u) return false;
        out.from = {p.i16(10), p.i16(8), p.i16(6), p.i16(4)};
        out.destHeight = p.i16(12), out.destWidth = p.i16(14);
        out.destY = p.i16(16), out.destX = p.i16(18);
        dibAt = 20;
        break;
    case META_DIBBITBLT:
        if (call.words == (META_DIBBITBLT >> 8) + 3u) return false;
        out.from = {p.i16(6), p.i16(4), p.i16(10), p.i16(8)};
        out.destHeight = out.from.height, out.destWidth = out.from.width;
        out.destY = p.i16(12), out.destX = p.i16(14);
        dibAt = 16;
        break;
    case META_SETDIBTODEV:
        if (p.u16(0) != DIB_RGB_COLORS) return false;
        out.from = {p.i16(8), p.i16(6), p.i16(12), p.i16(10)};
        out.destHeight = out.from.height, out.destWidth = out.from.width;
        out.destY = p.i16(14), out.destX = p.i16(16);
        out.bottomUpOrigin = true;
        dibAt = 18;
        break;
    default:
        return false;
    }
    const ByteReader dib = p.sub(dibAt, p.size() - std::min<std::uint64_t>(dibAt, p.size()));
    const std::uint64_t infoSize = bitmapInfoSize(dib);
    out.info = dib.span(0, infoSize);
    out.bits = dib.span(infoSize, dib.size() - infoSize);
    return true;
}

// Every record of the file, checked, up to META_EOF or the end the header gives.
std::vector<WmfCall> wmfRecords(const ByteReader& records, std::uint64_t at) {
    std::vector<WmfCall> calls;
    while (at < records.size()) {
        const std::uint64_t words = records.u32(at);
        const std::uint16_t function = records.u16(at + 4);
        if (words < 3 || !records.has(at, words * 2)) invalid();
        if (function == META_EOF) break;
        calls.push_back({function, words, records.sub(at + 6, words * 2 - 6)});
        at += words * 2;
    }
    return calls;
}

Picture decodeWmf(const ByteReader& file, const DibDecoder& decodeDib) {
    std::uint64_t base = 0;
    const bool placeable = file.size() >= 4 && file.u32(0) == kPlaceableKey;
    if (placeable) base = kPlaceableSize;
    if (!file.has(base, kWmfHeaderSize)) invalid();
    const std::uint16_t type = file.u16(base);
    const std::uint16_t headerWords = file.u16(base + 2);
    const std::uint16_t version = file.u16(base + 4);
    const std::uint64_t fileWords = file.u32(base + 6);
    if ((type != 1 && type != 2) || headerWords != kWmfHeaderSize / 2 ||
        (version != 0x0100 && version != 0x0300))
        invalid();
    if (fileWords * 2 < kWmfHeaderSize || !file.has(base, fileWords * 2)) invalid();
    const std::vector<WmfCall> calls =
        wmfRecords(file.sub(base, fileWords * 2), kWmfHeaderSize);

    // The window (logical rectangle) the picture shows, and the picture's size.
    double winOrgX = 0, winOrgY = 0, winExtX = 0, winExtY = 0;
    bool fixedWindow = false;  // the window is a bitmap's destination, whatever records say
    Size64 size;
    if (placeable) {
        const std::int64_t left = file.i16(6), top = file.i16(8);
        const std::int64_t right = file.i16(10), bottom = file.i16(12);
        const std::uint16_t inch = file.u16(14);
        if (inch == 0 || right <= left || bottom <= top) invalid();
        const double scale = kScreenPixelsPerInch / inch;
        size = {std::llround(static_cast<double>(right - left) * scale),
                std::llround(static_cast<double>(bottom - top) * scale)};
        winOrgX = static_cast<double>(left), winOrgY = static_cast<double>(top);
        winExtX = static_cast<double>(right - left), winExtY = static_cast<double>(bottom - top);
    } else {
        bool haveOrigin = false, haveExtent = false;
        std::optional<BitmapRecord> firstBitmap;
        for (const WmfCall& call : calls) {
            if (call.function == META_SETWINDOWORG && !haveOrigin) {
                winOrgY = call.params.i16(0), winOrgX = call.params.i16(2);
                haveOrigin = true;
            } else if (call.function == META_SETWINDOWEXT && !haveExtent) {
                winExtY = call.params.i16(0), winExtX = call.params.i16(2);
                haveExtent = true;
            } else if (BitmapRecord bitmap; !firstBitmap && wmfBitmap(call, bitmap)) {
                firstBitmap = bitmap;
            }
        }
        if (!haveExtent && firstBitmap) {
            fixedWindow = true;
            winOrgX = static_cast<double>(firstBitmap->destX);
            winOrgY = static_cast<double>(firstBitmap->destY);
            winExtX = static_cast<double>(firstBitmap->destWidth);
            winExtY = static_cast<double>(firstBitmap->destHeight);
        }
        size = {std::llround(std::abs(winExtX)), std::llround(std::abs(winExtY))};
    }
    Picture picture = blankPicture(size);
    if (picture.empty()) return picture;

    // The window maps onto the whole picture; records may move it.
    const double pictureWidth = picture.width(), pictureHeight = picture.height();
    auto mapX = [&](double x) { return winExtX != 0 ? (x - winOrgX) * pictureWidth / winExtX : x - winOrgX; };
    auto mapY = [&](double y) { return winExtY != 0 ? (y - winOrgY) * pictureHeight / winExtY : y - winOrgY; };
    std::uint64_t drawn = 0;
    for (const WmfCall& call : calls) {
        if (fixedWindow && (call.function == META_SETWINDOWORG || call.function == META_SETWINDOWEXT)) {
            continue;
        }
        if (call.function == META_SETWINDOWORG) {
            winOrgY = call.params.i16(0), winOrgX = call.params.i16(2);
            continue;
        }
        if (call.function == META_SETWINDOWEXT) {
            winExtY = call.params.i16(0), winExtX = call.params.i16(2);
            continue;
        }
        BitmapRecord bitmap;
        if (!wmfBitmap(call, bitmap)) continue;
        drawBitmapRecord(picture, bitmap, decodeDib, mapX, mapY, drawn);
    }
    return picture;
}

}  // namespace

Picture DecodeMetafile(std::span<const std::uint8_t> data, MetafileKind kind,
                       const DibDecoder& decodeDib) {
    const ByteReader file(data, kMetafileInvalid);
    return kind == MetafileKind::Enhanced ? decodeEmf(file, decodeDib) : decodeWmf(file, decodeDib);
}

}  // namespace velmora
