#include "picture_files/picture_file.h"

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <string>
#include <vector>

#include "picture_files/metafile.h"
#include "platform/bitmap_file.h"
#include "platform/byte_reader.h"
#include "platform/error.h"
#include "qt/picture_image.h"

namespace velmora {
namespace {

// Qt refuses to allocate more than this for one decoded image; our own
// pixel limit at 4 bytes a pixel stays below it.
constexpr int kQtAllocationLimitMb = static_cast<int>((kMaxPicturePixels * 4) >> 20);

constexpr std::uint64_t kFileHeaderSize = 14;

// ---------------------------------------------------------------- Qt side

// Qt's image reader over bytes in memory (not copied: they must outlive it).
// Qt's allocation limit is a setting of the whole process; it is made once,
// before the first reader, so that readers on several threads never write it.
class MemoryImageReader {
public:
    MemoryImageReader(std::span<const std::uint8_t> bytes, const char* format)
        : data_(QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                        static_cast<qsizetype>(bytes.size()))),
          buffer_(&data_) {
        static const bool limited = [] {
            QImageReader::setAllocationLimit(kQtAllocationLimitMb);
            return true;
        }();
        (void)limited;
        buffer_.open(QIODevice::ReadOnly);
        reader_.setDevice(&buffer_);
        reader_.setFormat(format);
    }
    QImageReader* operator->() { return &reader_; }

private:
    QByteArray data_;
    QBuffer buffer_;
    QImageReader reader_;
};

QImage readWithQt(std::span<const std::uint8_t> bytes, const char* format, const char* message,
                  int imageIndex = 0) {
    MemoryImageReader reader(bytes, format);
    if (imageIndex != 0 && !reader->jumpToImage(imageIndex)) throw Error(message);
    QImage image;
    if (!reader->read(&image) || image.isNull()) throw Error(message);
    return image;
}

// ---------------------------------------------------------------- bitmaps

constexpr const char* kBitmapInvalid = "Bitmap image is not valid";

constexpr std::uint32_t BI_RGB = 0;

Picture decodeBitmap(std::span<const std::uint8_t> bytes) {
    const CheckedBitmap layout = CheckBitmapFile(bytes);
    const QImage image = readWithQt(bytes, "bmp", kBitmapInvalid);
    if (image.size() != QSize(layout.width, layout.rows)) throw Error(kBitmapInvalid);
    return ImageToPicture(image, false);
}

// ---------------------------------------------------------------- icons

constexpr const char* kIconInvalid = "Icon image is not valid";
constexpr std::uint64_t kIconDirectorySize = 6;
constexpr std::uint64_t kIconEntrySize = 16;

// Checks one icon image (a PNG stream or a BITMAPINFOHEADER, colours, colour
// bits and mask bits) against its directory entry's length. Returns its size.
QSize checkIconImage(const ByteReader& file, std::uint64_t at, std::uint64_t length) {
    static constexpr std::uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    bool png = length >= 8;
    for (std::uint64_t i = 0; png && i < 8; ++i) png = file.u8(at + i) == kPngSignature[i];
    if (png) {
        file.require(length >= 24);
        const std::int64_t width = file.u32BigEndian(at + 16), height = file.u32BigEndian(at + 20);
        file.require(width > 0 && height > 0);
        CheckPictureSize(width, height, "Icon image");
        return QSize(static_cast<int>(width), static_cast<int>(height));
    }
    file.require(length >= 40 && file.u32(at) == 40);
    const std::int64_t width = file.i32(at + 4);
    const std::int64_t doubleHeight = file.i32(at + 8);  // colour rows and mask rows
    const std::uint32_t bits = file.u16(at + 14);
    const std::uint32_t compression = file.u32(at + 16);
    const std::uint32_t used = file.u32(at + 32);
    file.require(width > 0 && doubleHeight > 0 && doubleHeight % 2 == 0 && compression == BI_RGB);
    file.require(bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32);
    const std::int64_t height = doubleHeight / 2;
    CheckPictureSize(width, height, "Icon image");
    const std::uint64_t colours = bits <= 8 ? (used != 0 ? used : std::uint64_t{1} << bits) : 0;
    file.require(colours <= 256);
    const auto w = static_cast<std::uint64_t>(width), h = static_cast<std::uint64_t>(height);
    const std::uint64_t needed = 40 + colours * 4 + BitmapRowBytes(w, bits) * h + BitmapRowBytes(w, 1) * h;
    file.require(needed <= length);
    return QSize(static_cast<int>(width), static_cast<int>(height));
}

Picture decodeIcon(std::span<const std::uint8_t> bytes) {
    const ByteReader file(bytes, kIconInvalid);
    file.require(file.size() >= kIconDirectorySize && file.u16(0) == 0 && file.u16(2) == 1);
    const std::uint16_t count = file.u16(4);
    file.require(count > 0);
    const std::uint64_t imagesAt = kIconDirectorySize + count * kIconEntrySize;
    file.require(file.has(0, imagesAt));

    // Every entry must point inside the file; the largest image is taken.
    int chosen = 0;
    std::uint64_t chosenArea = 0;
    for (int i = 0; i < count; ++i) {
        const std::uint64_t entry = kIconDirectorySize + static_cast<std::uint64_t>(i) * kIconEntrySize;
        const std::uint64_t width = file.u8(entry) == 0 ? 256 : file.u8(entry);
        const std::uint64_t height = file.u8(entry + 1) == 0 ? 256 : file.u8(entry + 1);
        const std::uint32_t length = file.u32(entry + 8);
        const std::uint32_t offset = file.u32(entry + 12);
        file.require(length > 0 && offset >= imagesAt && file.has(offset, length));
        if (width * height > chosenArea) chosen = i, chosenArea = width * height;
    }
    const std::uint64_t entry = kIconDirectorySize + static_cast<std::uint64_t>(chosen) * kIconEntrySize;
    const QSize size = checkIconImage(file, file.u32(entry + 12), file.u32(entry + 8));
    const QImage image = readWithQt(bytes, "ico", kIconInvalid, chosen);
    if (image.size() != size) throw Error(kIconInvalid);
    return ImageToPicture(image, true);
}

// ---------------------------------------------------------------- others

// Walks a JPEG stream's segments and entropy-coded data up to its end of
// image marker: a stream cut short fails. (libjpeg only warns about a cut
// stream and Qt then returns the picture with its missing part in gray.)
void checkWholeJpeg(const ByteReader& file) {
    file.require(file.u8(0) == 0xFF && file.u8(1) == 0xD8);
    std::uint64_t at = 2;
    bool scanning = false;  // inside entropy-coded data, after a start of scan
    for (;;) {
        if (scanning && file.u8(at) != 0xFF) {
            ++at;
            continue;
        }
        file.require(file.u8(at) == 0xFF);
        std::uint8_t marker = file.u8(at + 1);
        at += 2;
        while (marker == 0xFF) marker = file.u8(at++);  // fill bytes
        if (marker == 0xD9) return;                      // end of image
        if (marker == 0x00 || (marker >= 0xD0 && marker <= 0xD7) || marker == 0x01) {
            file.require(scanning || marker != 0x00);  // a stuffed zero or a restart
            continue;
        }
        const std::uint16_t length = static_cast<std::uint16_t>(file.u8(at) << 8 | file.u8(at + 1));
        file.require(length >= 2 && file.has(at, length));
        at += length;
        if (marker == 0xDA) scanning = true;
    }
}

Picture decodeWithQt(std::span<const std::uint8_t> bytes, const char* format, const char* kind) {
    const std::string invalid = std::string(kind) + " image is not valid";
    if (std::string_view(format) == "jpeg") checkWholeJpeg(ByteReader(bytes, invalid.c_str()));
    MemoryImageReader reader(bytes, format);
    const QSize size = reader->size();
    if (!size.isValid() || size.isEmpty()) throw Error(invalid);
    CheckPictureSize(size.width(), size.height(), std::string(kind) + " image");
    QImage image;
    if (!reader->read(&image) || image.isNull()) throw Error(invalid);
    return ImageToPicture(image, true);
}

std::string lowerCase(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

enum class Kind { Bitmap, Icon, Enhanced, Windows, Png, Jpeg };

Kind kindOf(std::string_view extension, PictureKinds kinds) {
    const std::string ext = lowerCase(extension);
    if (ext == "bmp") return Kind::Bitmap;
    if (ext == "ico") return Kind::Icon;
    if (ext == "emf") return Kind::Enhanced;
    if (ext == "wmf") return Kind::Windows;
    if (kinds == PictureKinds::Batch) {
        if (ext == "png") return Kind::Png;
        if (ext == "jpg" || ext == "jpeg") return Kind::Jpeg;
    }
    throw Error("Unknown picture file extension (." + std::string(extension) + ")");
}

Picture decode(std::span<const std::uint8_t> bytes, Kind kind) {
    switch (kind) {
    case Kind::Bitmap:
        return decodeBitmap(bytes);
    case Kind::Icon:
        return decodeIcon(bytes);
    case Kind::Enhanced:
        return DecodeMetafile(bytes, MetafileKind::Enhanced, DecodeDib);
    case Kind::Windows:
        return DecodeMetafile(bytes, MetafileKind::Windows, DecodeDib);
    case Kind::Png:
        return decodeWithQt(bytes, "png", "PNG");
    case Kind::Jpeg:
        return decodeWithQt(bytes, "jpeg", "JPEG");
    }
    throw Error("Unknown picture kind");
}

// The whole file, opened for reading only.
std::vector<std::uint8_t> readWholeFile(const std::filesystem::path& path) {
    const std::string cannotOpen = "Cannot open file " + path.string();
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) throw Error(cannotOpen);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw Error(cannotOpen);
    std::vector<std::uint8_t> bytes;
    constexpr std::size_t kChunk = std::size_t{1} << 20;
    while (in) {
        const std::size_t had = bytes.size();
        if (had >= kMaxPictureFileBytes) {
            throw Error("Picture file is too large (" + path.string() + ")");
        }
        bytes.resize(had + kChunk);
        in.read(reinterpret_cast<char*>(bytes.data() + had), static_cast<std::streamsize>(kChunk));
        bytes.resize(had + static_cast<std::size_t>(in.gcount()));
    }
    if (in.bad()) throw Error(cannotOpen);
    return bytes;
}

}  // namespace

Picture DecodeDib(std::span<const std::uint8_t> info, std::span<const std::uint8_t> bits) {
    const std::uint64_t offset = kFileHeaderSize + info.size();
    const std::uint64_t total = offset + bits.size();
    if (total > kMaxPictureFileBytes) throw Error(kBitmapInvalid);
    std::vector<std::uint8_t> file(kFileHeaderSize, 0);
    file.reserve(static_cast<std::size_t>(total));
    file[0] = 'B';
    file[1] = 'M';
    for (int i = 0; i < 4; ++i) {
        file[2 + i] = static_cast<std::uint8_t>(total >> (8 * i));
        file[10 + i] = static_cast<std::uint8_t>(offset >> (8 * i));
    }
    file.insert(file.end(), info.begin(), info.end());
    file.insert(file.end(), bits.begin(), bits.end());
    return decodeBitmap(file);
}

Picture DecodePictureFile(std::span<const std::uint8_t> bytes, std::string_view extension,
                          PictureKinds kinds) {
    return decode(bytes, kindOf(extension, kinds));
}

Picture LoadPictureFile(const std::filesystem::path& path, PictureKinds kinds) {
    const std::string name = path.filename().string();
    const std::size_t dot = name.rfind('.');
    const Kind kind = kindOf(dot == std::string::npos ? std::string_view() : std::string_view(name).substr(dot + 1), kinds);
    const std::vector<std::uint8_t> bytes = readWholeFile(path);
    return decode(bytes, kind);
}

}  // namespace velmora
