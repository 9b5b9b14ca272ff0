/*
 * Decodes image bytes held in memory with QImageReader and returns them as a Picture.
 * ReadPictureWithQt builds a MemoryImageReader, whose constructor runs PrepareQtReaders before it
 * touches the reader, then selects the image, decodes it and passes it to ImageToPicture.
 * Auto-transform, the size limit and the conversion to sRGB apply only when `how.kind` is set.
 */
#include "qt/picture_reader.h"

#include <QBuffer>
#include <QByteArray>
#include <QColorSpace>
#include <QImage>
#include <QImageReader>

#include <unistd.h>

#include <future>
#include <string>
#include <thread>

#include "platform/byte_reader.h"
#include "platform/error.h"
#include "qt/picture_image.h"

namespace velmora {
namespace {

// Qt refuses to allocate more than this for one decoded image; our own
// pixel limit at 4 bytes a pixel stays below it.
constexpr int kQtAllocationLimitMb = static_cast<int>((kMaxPicturePixels * 4) >> 20);

// Qt's image reader over bytes in memory (not copied: they must outlive it).
class MemoryImageReader {
public:
    MemoryImageReader(std::span<const std::uint8_t> bytes, const char* format)
        : data_(QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                        static_cast<qsizetype>(bytes.size()))),
          buffer_(&data_) {
        PrepareQtReaders();
        buffer_.open(QIODevice::ReadOnly);
        reader_.setDevice(&buffer_);
        reader_.setFormat(format);
    }
    QImageReader* operator->() { return &reader_; }

private:
    // The order matters: the buffer points at data_ and the reader at buffer_, and members are
    // destroyed in reverse, so each outlives its user.
    QByteArray data_;
    QBuffer buffer_;
    QImageReader reader_;
};

}  // namespace

void PrepareQtReaders() {
    // A local static is initialised once, and threads arriving meanwhile wait for it, so none goes
    // on before the plugins are made.
    static const bool ready = [] {
        std::promise<void> made;
        std::future<void> done = made.get_future();
        std::thread([made = std::move(made)]() mutable {
            QImageReader::setAllocationLimit(kQtAllocationLimitMb);
            (void)QImageReader::supportedImageFormats();  // makes every format plugin
            made.set_value();
            for (;;) ::pause();
        }).detach();
        done.wait();
        return true;
    }();
    (void)ready;
}

Picture ReadPictureWithQt(std::span<const std::uint8_t> bytes, const QtPictureRead& how) {
    MemoryImageReader reader(bytes, how.format);
    if (how.imageIndex != 0 && !reader->jumpToImage(how.imageIndex)) throw Error(how.invalid);
    if (how.kind) {
        reader->setAutoTransform(true);
        const QSize size = reader->size();
        if (!size.isValid() || size.isEmpty()) throw Error(how.invalid);
        // Checked before read(), so an oversized picture is refused before it is decoded into
        // `image`.
        CheckPictureSize(size.width(), size.height(), std::string(how.kind) + " image");
    }
    QImage image;
    if (!reader->read(&image) || image.isNull()) throw Error(how.invalid);
    // A negative `how.width` accepts any size; otherwise the decoded size must match exactly.
    if (how.width >= 0 && image.size() != QSize(how.width, how.height)) throw Error(how.invalid);
    if (how.kind) {
        const QColorSpace space = image.colorSpace();
        // An image with no valid colour space keeps its values as they are.
        if (space.isValid() && space != QColorSpace(QColorSpace::SRgb)) {
            image.convertToColorSpace(QColorSpace::SRgb);
        }
    }
    return ImageToPicture(std::move(image), how.overWhite);
}

}  // namespace velmora
