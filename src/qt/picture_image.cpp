/*
 * Converts between Picture's byte rows and QImage, either as a view sharing the bytes or as a
 * copy. The copies address each row through row() and the scan line functions, so the two sides
 * may pad their rows differently.
 */
#include "qt/picture_image.h"

namespace velmora {

QImage PictureView(const Picture& picture) {
    if (picture.empty()) return {};
    // The stride is passed because Qt would otherwise assume rows padded to 4 bytes.
    return QImage(picture.bytes().data(), picture.width(), picture.height(),
                  static_cast<qsizetype>(picture.stride()), QImage::Format_BGR888);
}

QImage PictureToImage(const Picture& picture) {
    QImage image(picture.width(), picture.height(), QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        const std::uint8_t* src = picture.row(y);
        auto* dst = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < picture.width(); ++x) dst[x] = qRgb(src[3 * x + 2], src[3 * x + 1], src[3 * x]);
    }
    return image;
}

Picture ImageToPicture(QImage image, bool overWhite) {
    // Both formats store a pixel as one QRgb, which the cast below relies on. ARGB32 is not
    // premultiplied, so the loop still has to apply alpha itself.
    image.convertTo(overWhite ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    Picture picture(image.width(), image.height(), PixelFormat::Bit24);
    for (int y = 0; y < image.height(); ++y) {
        const auto* in = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        std::uint8_t* out = picture.row(y);
        for (int x = 0; x < image.width(); ++x) {
            const QRgb c = in[x];
            int r = qRed(c), g = qGreen(c), b = qBlue(c);
            if (overWhite) {
                const int a = qAlpha(c);
                r = OverWhite(r, a);
                g = OverWhite(g, a);
                b = OverWhite(b, a);
            }
            out[3 * x] = static_cast<std::uint8_t>(b);
            out[3 * x + 1] = static_cast<std::uint8_t>(g);
            out[3 * x + 2] = static_cast<std::uint8_t>(r);
        }
    }
    return picture;
}

}  // namespace velmora
