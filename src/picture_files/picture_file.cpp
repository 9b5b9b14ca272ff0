#include "picture_files/picture_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <string>
#include <vector>

#include "picture_files/decoders.h"
#include "picture_files/metafile.h"
#include "platform/bitmap_file.h"
#include "platform/byte_reader.h"
#include "platform/error.h"
#include "qt/qt_module.h"

namespace velmora {
namespace {

constexpr std::uint64_t kFileHeaderSize = 14;

// ---------------------------------------------------------------- bitmaps

constexpr const char* kBitmapInvalid = "Bitmap image is not valid";

constexpr std::uint32_t BI_RGB = 0;

Picture decodeBitmapWithQt(std::span<const std::uint8_t> bytes, const CheckedBitmap& layout) {
    QtPictureRead how;
    how.format = "bmp";
    how.invalid = kBitmapInvalid;
    how.width = layout.width;
    how.height = layout.rows;
    how.overWhite = false;
    return QtSide().readPicture(bytes, how);
}

// The common layouts and run lengths by our own readers, the rest (16 bits,
// colour masks, 32 bits after a longer header) by Qt's. (Qt leaves the
// pixels no run-length code reaches as its memory happened to hold them.)
Picture decodeBitmap(std::span<const std::uint8_t> bytes) {
    const CheckedBitmap layout = CheckBitmapFile(bytes);
    if (IsPlainBitmap(layout)) return DecodePlainBitmap(bytes, layout);
    if (layout.compression == 1 || layout.compression == 2) return DecodeRunLengthBitmap(bytes, layout);
    return decodeBitmapWithQt(bytes, layout);
}

// ---------------------------------------------------------------- icons

constexpr const char* kIconInvalid = "Icon image is not valid";
constexpr std::uint64_t kIconDirectorySize = 6;
constexpr std::uint64_t kIconEntrySize = 16;

struct IconSize {
    int width, height;
};

// Checks one icon image (a PNG stream or a BITMAPINFOHEADER, colours, colour
// bits and mask bits) against its directory entry's length. Returns its size.
IconSize checkIconImage(const ByteReader& file, std::uint64_t at, std::uint64_t length) {
    static constexpr std::uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    bool png = length >= 8;
    for (std::uint64_t i = 0; png && i < 8; ++i) png = file.u8(at + i) == kPngSignature[i];
    if (png) {
        file.require(length >= 24);
        const std::int64_t width = file.u32BigEndian(at + 16), height = file.u32BigEndian(at + 20);
        file.require(width > 0 && height > 0);
        CheckPictureSize(width, height, "Icon image");
        return {static_cast<int>(width), static_cast<int>(height)};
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
    return {static_cast<int>(width), static_cast<int>(height)};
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
    const IconSize size = checkIconImage(file, file.u32(entry + 12), file.u32(entry + 8));
    QtPictureRead how;
    how.format = "ico";
    how.invalid = kIconInvalid;
    how.imageIndex = chosen;
    how.width = size.width;
    how.height = size.height;
    return QtSide().readPicture(bytes, how);
}

// ---------------------------------------------------------------- others

// PNG, TIFF and WebP through Qt's readers (TIFF and WebP through the
// plugins of qt6-image-formats-plugins). The size is checked before the
// pixels are allocated; an orientation the file records is applied, a colour
// profile converted to sRGB, and transparent parts are laid over white.
// Walks a PNG stream's chunks up to the whole of its end chunk: libpng stops
// reading once it has the pixels, so a stream cut after them would pass.
void checkWholePng(const ByteReader& file) {
    static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    for (std::uint64_t i = 0; i < 8; ++i) file.require(file.u8(i) == kSignature[i]);
    for (std::uint64_t at = 8;;) {
        const std::uint64_t length = file.u32BigEndian(at);
        const bool end = file.u32BigEndian(at + 4) == 0x49454E44;  // IEND
        file.require(file.has(at, 12 + length));
        if (end) return;
        at += 12 + length;
    }
}

Picture decodeWithQt(std::span<const std::uint8_t> bytes, const char* format, const char* kind) {
    const std::string invalid = std::string(kind) + " image is not valid";
    if (std::string_view(format) == "png") checkWholePng(ByteReader(bytes, invalid.c_str()));
    QtPictureRead how;
    how.format = format;
    how.invalid = invalid.c_str();
    how.kind = kind;
    return QtSide().readPicture(bytes, how);
}

std::string lowerCase(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

enum class Kind { Bitmap, Icon, Enhanced, Windows, Png, Jpeg, Tiff, WebP };

Kind kindOf(std::string_view extension) {
    const std::string ext = lowerCase(extension);
    if (ext == "bmp") return Kind::Bitmap;
    if (ext == "ico") return Kind::Icon;
    if (ext == "emf") return Kind::Enhanced;
    if (ext == "wmf") return Kind::Windows;
    if (ext == "png") return Kind::Png;
    if (ext == "jpg" || ext == "jpeg") return Kind::Jpeg;
    if (ext == "tif" || ext == "tiff") return Kind::Tiff;
    if (ext == "webp") return Kind::WebP;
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
        return DecodeJpeg(bytes);
    case Kind::Tiff:
        return decodeWithQt(bytes, "tiff", "TIFF");
    case Kind::WebP:
        return decodeWithQt(bytes, "webp", "WebP");
    }
    throw Error("Unknown picture kind");
}

// A file descriptor closed when it goes out of scope.
class OpenFile {
public:
    explicit OpenFile(int fd) : fd_(fd) {}
    OpenFile(OpenFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }

private:
    int fd_;
};

// A picture file, opened and then asked what it is, so that nothing can
// swap it in between; opened without waiting, so that opening a named pipe
// that has no writer does not block. A folder, a pipe, a socket or a device
// is refused before a byte is read, and so is a file beyond the size limit.
struct PictureFileHandle {
    OpenFile file;
    std::uint64_t size;
};

PictureFileHandle openPictureFile(const std::filesystem::path& path) {
    const std::string cannotOpen = "Cannot open file " + path.string();
    OpenFile file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.fd() < 0) throw Error(cannotOpen);
    struct stat status {};
    if (::fstat(file.fd(), &status) != 0) throw Error(cannotOpen);
    if (!S_ISREG(status.st_mode)) throw Error("Not a regular file: " + path.string());
    const std::uint64_t size = static_cast<std::uint64_t>(status.st_size);
    if (size > kMaxPictureFileBytes) throw Error("Picture file is too large (" + path.string() + ")");
    return {std::move(file), size};
}

// Reads up to into.size() bytes from `at` on; fewer only at the end of the
// file (one that shrank since it was opened).
std::size_t readAt(const OpenFile& file, std::uint64_t at, std::span<std::uint8_t> into,
                   const std::filesystem::path& path) {
    std::size_t done = 0;
    while (done < into.size()) {
        const ssize_t got = ::pread(file.fd(), into.data() + done, into.size() - done, static_cast<off_t>(at + done));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) throw Error("Cannot open file " + path.string());
        if (got == 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

// The bytes of a whole file, in one buffer of the size the file had when it
// was opened, read in one piece (a file that grows meanwhile is read up to
// that size, one that shrinks up to its end).
struct FileBytes {
    std::unique_ptr<std::uint8_t[]> data;
    std::size_t size = 0;
    std::span<const std::uint8_t> bytes() const { return {data.get(), size}; }
};

FileBytes readWholeFile(const PictureFileHandle& handle, const std::filesystem::path& path) {
    FileBytes whole;
    whole.data = std::make_unique_for_overwrite<std::uint8_t[]>(std::max<std::uint64_t>(handle.size, 1));
    whole.size = readAt(handle.file, 0, {whole.data.get(), static_cast<std::size_t>(handle.size)}, path);
    return whole;
}

// A bitmap of a common layout is read from the file row by row straight into
// the picture, without holding the file's bytes as well: only its head (the
// headers and the colour table) is read first and checked. Empty for the
// other layouts, which are read whole.
std::optional<Picture> loadPlainBitmap(const PictureFileHandle& handle, const std::filesystem::path& path) {
    std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(handle.size, kBitmapHeadBytes)));
    head.resize(readAt(handle.file, 0, head, path));
    const CheckedBitmap layout = CheckBitmapHead(head, head.size() < kBitmapHeadBytes ? head.size() : handle.size);
    if (!IsPlainBitmap(layout)) return std::nullopt;
    return DecodePlainBitmap(layout, head, [&](std::uint64_t at, std::span<std::uint8_t> into) {
        if (readAt(handle.file, at, into, path) != into.size()) throw Error(kBitmapInvalid);
    });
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

void PreparePictureReaders() { QtSide().prepareReaders(); }

Picture DecodeBitmapWithQt(std::span<const std::uint8_t> bytes) {
    return decodeBitmapWithQt(bytes, CheckBitmapFile(bytes));
}

Picture DecodePictureFile(std::span<const std::uint8_t> bytes, std::string_view extension, PictureKinds) {
    return decode(bytes, kindOf(extension));
}

Picture LoadPictureFile(const std::filesystem::path& path, PictureKinds) {
    const std::string name = path.filename().string();
    const std::size_t dot = name.rfind('.');
    const Kind kind = kindOf(dot == std::string::npos ? std::string_view() : std::string_view(name).substr(dot + 1));
    const PictureFileHandle handle = openPictureFile(path);
    if (kind == Kind::Bitmap) {
        if (std::optional<Picture> picture = loadPlainBitmap(handle, path)) return std::move(*picture);
    }
    const FileBytes file = readWholeFile(handle, path);
    return decode(file.bytes(), kind);
}

}  // namespace velmora
