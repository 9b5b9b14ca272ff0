// The checked reads every file reader shares, the one picture size check,
// and the one bitmap header check behind both bitmap readers.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/bitmap_file.h"
#include "platform/byte_reader.h"
#include "platform/error.h"

namespace velmora {
namespace {

std::string messageOf(const auto& call) {
    try {
        call();
        return "(no error)";
    } catch (const Error& e) {
        return e.what();
    }
}

TEST(ByteReader, ReadsLittleEndianInsideAndRefusesEveryByteOutside) {
    const std::vector<std::uint8_t> data{0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF};
    const ByteReader r(data, "Thing is not valid");
    EXPECT_EQ(r.u16(0), 0x0201);
    EXPECT_EQ(r.u32(0), 0x04030201u);
    EXPECT_EQ(r.u32BigEndian(0), 0x01020304u);
    EXPECT_EQ(r.i16(4), -1);
    EXPECT_EQ(r.i32(2), static_cast<std::int32_t>(0xFFFF0403u));
    // The last readable places, then one past them and far past them.
    EXPECT_EQ(r.u8(5), 0xFF);
    EXPECT_EQ(r.u16(4), 0xFFFF);
    for (const std::uint64_t at : {std::uint64_t{6}, std::uint64_t{5}, ~std::uint64_t{0} - 1}) {
        EXPECT_EQ(messageOf([&] { r.u16(at); }), "Thing is not valid") << at;
    }
    EXPECT_EQ(messageOf([&] { r.u32(3); }), "Thing is not valid");
    EXPECT_EQ(messageOf([&] { r.span(2, 5); }), "Thing is not valid");
    EXPECT_EQ(messageOf([&] { r.span(~std::uint64_t{0}, 2); }), "Thing is not valid");
    // A part reads from its own start and ends where it ends.
    const ByteReader part = r.sub(2, 2);
    EXPECT_EQ(part.size(), 2u);
    EXPECT_EQ(part.u16(0), 0x0403);
    EXPECT_EQ(messageOf([&] { part.u8(2); }), "Thing is not valid");
}

TEST(CheckPictureSize, RefusesBeyondEitherSideOrThePixelCount) {
    struct Case {
        std::int64_t width, height;
        bool fits;
    };
    for (const Case c : {Case{1, 1, true}, Case{65535, 4096, true}, Case{65536, 1, false}, Case{1, 65536, false},
                         Case{16384, 16384, true}, Case{16384, 16385, false}, Case{4294967295, 4294967295, false}}) {
        const std::string message = messageOf([&] { CheckPictureSize(c.width, c.height, "Bitmap image"); });
        EXPECT_EQ(message, c.fits ? "(no error)"
                                  : "Bitmap image is too large (" + std::to_string(c.width) + " x " +
                                        std::to_string(c.height) + ")");
    }
}

// A 24-bit picture saved by our writer: 54 bytes of headers, pixels at 54.
std::vector<std::uint8_t> SmallBitmap() {
    Picture p(5, 3);
    for (int x = 0; x < 5; ++x) p.setPixel(x, 1, RGB(10 * x, 20, 30));
    return EncodeBitmap24(p);
}

TEST(CheckBitmapFile, PixelsMustStartPastTheHeaders) {
    std::vector<std::uint8_t> file = SmallBitmap();
    EXPECT_EQ(CheckBitmapFile(file).pixelsAt, 54u);
    // Pixels one byte into the headers: the file still holds enough bytes
    // from there, so only the offset check can refuse it.
    file[10] = 53;
    EXPECT_EQ(messageOf([&] { CheckBitmapFile(file); }), "Bitmap image is not valid");
    EXPECT_EQ(messageOf([&] { DecodeBitmap24(file); }), "Bitmap image is not valid");
    // Pixels one byte later than written: accepted, read from there.
    file = SmallBitmap();
    file.insert(file.begin() + 54, 0);
    file[10] = 55;
    EXPECT_EQ(CheckBitmapFile(file).pixelsAt, 55u);
    EXPECT_EQ(DecodeBitmap24(file), DecodeBitmap24(SmallBitmap()));
}

}  // namespace
}  // namespace velmora
