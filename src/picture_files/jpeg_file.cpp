// JPEG straight into 24-bit pictures: libjpeg-turbo writes the rows in our
// blue, green, red order, the EXIF orientation decides where each row lands,
// and Little CMS converts an embedded colour profile to sRGB.
//
// libjpeg reports a fatal error by calling a function that must not return.
// Ours jumps back (longjmp) into the step that called libjpeg; every step
// is a small function that holds no C++ object a jump would skip, and the
// decoder's state is freed by the destructor of the object that owns it.

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <jerror.h>
#include <jpeglib.h>
#include <lcms2.h>

#include "picture_files/decoders.h"
#include "platform/byte_reader.h"
#include "platform/error.h"

namespace velmora {
namespace {

constexpr const char* kJpegInvalid = "JPEG image is not valid";
constexpr const char* kJpegImage = "JPEG image";

// Memory libjpeg may take for itself (the whole-picture coefficient buffers
// of a progressive stream): two bytes a sample of the largest picture at
// 4:2:0, far more than any photograph needs. Beyond it libjpeg stops with
// JERR_NO_BACKING_STORE, which is reported as a picture too large.
constexpr long kLibjpegMemory = static_cast<long>(kMaxPicturePixels * 2);

// ---------------------------------------------------------------- stream check

// Walks a JPEG stream's segments and entropy-coded data up to its end of
// image marker: a stream cut short fails before anything is allocated.
// (libjpeg only warns about a cut stream and would fill the rest in gray.)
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

// ---------------------------------------------------------------- metadata

// A view of a marker libjpeg kept for us.
std::span<const std::uint8_t> payload(const jpeg_saved_marker_ptr marker) {
    return {marker->data, marker->data_length};
}

bool startsWith(std::span<const std::uint8_t> data, std::string_view prefix) {
    return data.size() >= prefix.size() && std::memcmp(data.data(), prefix.data(), prefix.size()) == 0;
}

// The orientation (1-8) of the first APP1 Exif segment's first directory,
// 1 when there is none or it cannot be read. Only that directory is read:
// no offset is followed twice, so a directory chain that loops is harmless.
int exifOrientation(const jpeg_decompress_struct& info) {
    for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next) {
        if (m->marker != JPEG_APP0 + 1 || !startsWith(payload(m), std::string_view("Exif\0\0", 6))) continue;
        const std::span<const std::uint8_t> tiff = payload(m).subspan(6);
        const ByteReader r(tiff, kJpegInvalid);
        try {
            const bool big = r.u8(0) == 'M';
            if (!(r.u8(0) == r.u8(1) && (r.u8(0) == 'I' || big))) return 1;
            const auto u16 = [&](std::uint64_t at) -> std::uint32_t {
                return big ? static_cast<std::uint32_t>(r.u8(at) << 8 | r.u8(at + 1)) : r.u16(at);
            };
            const auto u32 = [&](std::uint64_t at) -> std::uint32_t {
                return big ? r.u32BigEndian(at) : r.u32(at);
            };
            if (u16(2) != 42) return 1;
            const std::uint64_t directory = u32(4);
            const std::uint32_t entries = u16(directory);
            for (std::uint32_t i = 0; i < entries; ++i) {
                const std::uint64_t entry = directory + 2 + 12 * std::uint64_t{i};
                if (u16(entry) != 0x0112) continue;
                // A SHORT (type 3), one value, held in the entry itself.
                if (u16(entry + 2) != 3 || u32(entry + 4) < 1) return 1;
                const std::uint32_t value = u16(entry + 8);
                return value >= 1 && value <= 8 ? static_cast<int>(value) : 1;
            }
        } catch (const Error&) {
            // An offset or a count past the segment: no orientation.
        }
        return 1;
    }
    return 1;
}

// The ICC profile in the APP2 ICC_PROFILE segments: each holds its sequence
// number (from 1) and the number of chunks, then its part of the profile.
// Empty when there is none or the chunks do not make up one whole profile
// (a number missing, repeated or out of range, counts that disagree).
std::vector<std::uint8_t> iccProfile(const jpeg_decompress_struct& info) {
    constexpr std::string_view kSignature("ICC_PROFILE\0", 12);
    std::span<const std::uint8_t> chunks[256] = {};
    int count = 0;
    for (jpeg_saved_marker_ptr m = info.marker_list; m; m = m->next) {
        const std::span<const std::uint8_t> data = payload(m);
        if (m->marker != JPEG_APP0 + 2 || !startsWith(data, kSignature)) continue;
        if (data.size() < kSignature.size() + 2) return {};
        const int number = data[12], total = data[13];
        if (total == 0 || (count != 0 && total != count) || number < 1 || number > total) return {};
        count = total;
        if (chunks[number].data()) return {};
        chunks[number] = data.subspan(kSignature.size() + 2);
    }
    std::vector<std::uint8_t> profile;
    for (int i = 1; i <= count; ++i) {
        if (!chunks[i].data()) return {};
        profile.insert(profile.end(), chunks[i].begin(), chunks[i].end());
    }
    return profile;
}

// ---------------------------------------------------------------- colour

void ignoreLcmsMessage(cmsContext, cmsUInt32Number, const char*) {}

// A transform of one row format to sRGB in our blue, green, red order.
class SrgbTransform {
public:
    SrgbTransform() = default;
    SrgbTransform(const SrgbTransform&) = delete;
    SrgbTransform& operator=(const SrgbTransform&) = delete;
    ~SrgbTransform() {
        if (transform_) cmsDeleteTransform(transform_);
        if (context_) cmsDeleteContext(context_);
    }

    // Makes the transform from the profile for rows of `format` (TYPE_BGR_8,
    // TYPE_GRAY_8 or TYPE_CMYK_8_REV); false when the profile cannot be read
    // or is not of the rows' colour space.
    bool make(const std::vector<std::uint8_t>& profile, cmsUInt32Number format) {
        if (profile.empty() || transform_) return false;
        if (!context_) context_ = cmsCreateContext(nullptr, nullptr);
        if (!context_) return false;
        cmsSetLogErrorHandlerTHR(context_, ignoreLcmsMessage);
        cmsHPROFILE source =
            cmsOpenProfileFromMemTHR(context_, profile.data(), static_cast<cmsUInt32Number>(profile.size()));
        if (!source) return false;
        const cmsColorSpaceSignature space = cmsGetColorSpace(source);
        const bool fits = (format == TYPE_BGR_8 && space == cmsSigRgbData) ||
                          (format == TYPE_GRAY_8 && space == cmsSigGrayData) ||
                          (format == TYPE_CMYK_8_REV && space == cmsSigCmykData);
        cmsHPROFILE srgb = fits ? cmsCreate_sRGBProfileTHR(context_) : nullptr;
        if (srgb) {
            transform_ = cmsCreateTransformTHR(context_, source, format, srgb, TYPE_BGR_8,
                                               INTENT_PERCEPTUAL, 0);
            cmsCloseProfile(srgb);
        }
        cmsCloseProfile(source);
        return transform_ != nullptr;
    }

    // True when the transform moves no colour of a grid through the whole
    // cube by more than one level: the profile is sRGB (or as near as makes
    // no difference) and the rows are left as they are.
    bool isIdentity() const {
        std::vector<std::uint8_t> probe;
        for (int b = 0; b < 256; b += 15)
            for (int g = 0; g < 256; g += 15)
                for (int r = 0; r < 256; r += 15) probe.insert(probe.end(), {std::uint8_t(b), std::uint8_t(g), std::uint8_t(r)});
        std::vector<std::uint8_t> out(probe.size());
        apply(probe.data(), out.data(), probe.size() / 3);
        for (std::size_t i = 0; i < probe.size(); ++i)
            if (std::abs(int(out[i]) - int(probe[i])) > 1) return false;
        return true;
    }

    // `in` and `out` may be the same rows when both are blue, green, red.
    void apply(const std::uint8_t* in, std::uint8_t* out, std::size_t pixels) const {
        cmsDoTransform(transform_, in, out, static_cast<cmsUInt32Number>(pixels));
    }

private:
    cmsContext context_ = nullptr;
    cmsHTRANSFORM transform_ = nullptr;
};

// ---------------------------------------------------------------- libjpeg

struct ErrorManager {
    jpeg_error_mgr base;  // first: libjpeg hands us a pointer to it
    std::jmp_buf jump;
};

[[noreturn]] void onFatalError(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
}

// Warnings are libjpeg's reports of damaged data (a segment ending early,
// a bad Huffman code, data missing): they fail the picture, so that nothing
// partial comes back, except those about data that is not the picture's.
void onMessage(j_common_ptr info, int level) {
    if (level >= 0) return;  // a trace message
    switch (info->err->msg_code) {
    case JWRN_EXTRANEOUS_DATA:  // stray bytes between segments
    case JWRN_JFIF_MAJOR:       // a JFIF version we do not know
    case JWRN_ADOBE_XFORM:      // an unknown Adobe transform code
        return;
    default:
        std::longjmp(reinterpret_cast<ErrorManager*>(info->err)->jump, 1);
    }
}

void noOutput(j_common_ptr) {}

// The decompressor. Each step returns false when libjpeg stopped with an
// error; afterwards only the destructor may touch it.
class Decompressor {
public:
    explicit Decompressor(std::span<const std::uint8_t> bytes) : bytes_(bytes) {
        std::memset(&info_, 0, sizeof info_);
        std::memset(&errors_, 0, sizeof errors_);
        info_.err = jpeg_std_error(&errors_.base);
        errors_.base.error_exit = onFatalError;
        errors_.base.emit_message = onMessage;
        errors_.base.output_message = noOutput;
    }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;
    ~Decompressor() { jpeg_destroy_decompress(&info_); }

    jpeg_decompress_struct& info() { return info_; }
    int errorCode() const { return errors_.base.msg_code; }

    bool readHeader() {
        if (setjmp(errors_.jump)) return false;
        jpeg_create_decompress(&info_);
        info_.mem->max_memory_to_use = kLibjpegMemory;
        jpeg_mem_src(&info_, bytes_.data(), static_cast<unsigned long>(bytes_.size()));
        jpeg_save_markers(&info_, JPEG_APP0 + 1, 0xFFFF);
        jpeg_save_markers(&info_, JPEG_APP0 + 2, 0xFFFF);
        return jpeg_read_header(&info_, TRUE) == JPEG_HEADER_OK;
    }
    bool start(J_COLOR_SPACE space) {
        if (setjmp(errors_.jump)) return false;
        info_.out_color_space = space;
        return jpeg_start_decompress(&info_) == TRUE;
    }
    // Reads the next `count` rows; false unless all of them came.
    bool readRows(std::uint8_t* const* rows, int count) {
        if (setjmp(errors_.jump)) return false;
        for (int done = 0; done < count;) {
            const JDIMENSION got = jpeg_read_scanlines(&info_, const_cast<JSAMPARRAY>(rows + done),
                                                       static_cast<JDIMENSION>(count - done));
            if (got == 0) return false;
            done += static_cast<int>(got);
        }
        return true;
    }
    bool finish() {
        if (setjmp(errors_.jump)) return false;
        return jpeg_finish_decompress(&info_) == TRUE;
    }

private:
    std::span<const std::uint8_t> bytes_;
    jpeg_decompress_struct info_;
    ErrorManager errors_;
};

// ---------------------------------------------------------------- placing rows

// Where the stored picture's pixel (x, y) lands in the shown one, for each
// EXIF orientation: 1 as stored, 2 mirrored left to right, 3 turned half
// round, 4 mirrored top to bottom, 5 mirrored along the main diagonal, 6
// turned a quarter clockwise, 7 mirrored along the other diagonal, 8 turned a
// quarter anticlockwise.
bool swapsSides(int orientation) { return orientation >= 5; }

void reversePixels(std::uint8_t* row, std::size_t width) {
    for (std::size_t a = 0, b = width - 1; a < b; ++a, --b)
        for (int c = 0; c < 3; ++c) std::swap(row[3 * a + c], row[3 * b + c]);
}

// Writes `count` stored rows from `first` on (blue, green, red, `width`
// pixels each, one after the other) into the shown picture of a quarter
// turning orientation (5-8): stored row y becomes a column of the picture.
void placeColumns(const std::uint8_t* band, int first, int count, int width, int orientation,
                  Picture& shown) {
    const int height = shown.width();  // the stored picture's height
    const bool rowsReversed = orientation == 7 || orientation == 8;    // x counts from the bottom
    const bool columnsReversed = orientation == 6 || orientation == 7;  // y counts from the right
    for (int x = 0; x < width; ++x) {
        std::uint8_t* out = shown.row(rowsReversed ? width - 1 - x : x);
        for (int i = 0; i < count; ++i) {
            const int y = first + i;
            std::memcpy(out + 3 * static_cast<std::size_t>(columnsReversed ? height - 1 - y : y),
                        band + (static_cast<std::size_t>(i) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x)) * 3, 3);
        }
    }
}

// ---------------------------------------------------------------- decoding

// A Huffman-coded scan spends at least two bits on each block of 8 x 8
// samples of each component (a code for the first coefficient and an end of
// block), a progressive stream's first scans at least one: a file smaller
// than that cannot hold the picture it claims, and is refused before the
// picture is allocated. (Arithmetic coding has no such floor.)
bool tooShortForItsSize(const jpeg_decompress_struct& info, std::size_t fileBytes) {
    if (info.arith_code) return false;
    std::uint64_t blocks = 0;
    for (int c = 0; c < info.num_components; ++c)
        blocks += std::uint64_t{info.comp_info[c].width_in_blocks} * info.comp_info[c].height_in_blocks;
    const std::uint64_t bitsPerBlock = info.progressive_mode ? 1 : 2;
    return std::uint64_t{fileBytes} * 8 < blocks * bitsPerBlock;
}

[[noreturn]] void failed(const Decompressor& d, const jpeg_decompress_struct& info) {
    // Sides beyond libjpeg's own limit, or more memory than it may take.
    if (d.errorCode() == JERR_IMAGE_TOO_BIG || d.errorCode() == JERR_NO_BACKING_STORE ||
        d.errorCode() == JERR_OUT_OF_MEMORY)
        throw Error(std::string(kJpegImage) + " is too large (" + std::to_string(info.image_width) + " x " +
                    std::to_string(info.image_height) + ")");
    throw Error(kJpegInvalid);
}

}  // namespace

Picture DecodeJpeg(std::span<const std::uint8_t> bytes) {
    checkWholeJpeg(ByteReader(bytes, kJpegInvalid));

    Decompressor d(bytes);
    jpeg_decompress_struct& info = d.info();
    if (!d.readHeader()) failed(d, info);
    CheckPictureSize(info.image_width, info.image_height, kJpegImage);
    if (tooShortForItsSize(info, bytes.size())) throw Error(kJpegInvalid);
    const int orientation = exifOrientation(info);

    // The rows libjpeg gives: blue, green, red for colour and gray pictures,
    // gray for a gray picture with a gray profile, and inverted CMYK (as
    // Adobe writes it) for CMYK and YCCK pictures.
    const bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    const std::vector<std::uint8_t> profile = iccProfile(info);
    SrgbTransform transform;
    J_COLOR_SPACE space = JCS_EXT_BGR;
    bool converting = false;
    if (cmyk) {
        space = JCS_CMYK;
        converting = transform.make(profile, TYPE_CMYK_8_REV);
    } else if (info.jpeg_color_space == JCS_GRAYSCALE && transform.make(profile, TYPE_GRAY_8)) {
        space = JCS_GRAYSCALE;
        converting = true;
    } else if (transform.make(profile, TYPE_BGR_8)) {
        converting = !transform.isIdentity();
    }
    if (!d.start(space)) failed(d, info);

    const int width = static_cast<int>(info.output_width), height = static_cast<int>(info.output_height);
    if (width != static_cast<int>(info.image_width) || height != static_cast<int>(info.image_height) ||
        info.output_components != (space == JCS_EXT_BGR ? 3 : space == JCS_CMYK ? 4 : 1))
        throw Error(kJpegInvalid);
    const std::size_t pixels = static_cast<std::size_t>(width);
    Picture shown = swapsSides(orientation) ? Picture(height, width, PixelFormat::Bit24)
                                            : Picture(width, height, PixelFormat::Bit24);

    if (space == JCS_EXT_BGR && !swapsSides(orientation)) {
        // Straight into the picture's rows: upside down for 3 and 4, each
        // row reversed for 2 and 3.
        const bool upsideDown = orientation == 3 || orientation == 4;
        const bool reversed = orientation == 2 || orientation == 3;
        constexpr int kRows = 16;
        for (int first = 0; first < height; first += kRows) {
            const int count = std::min(kRows, height - first);
            std::uint8_t* rows[kRows];
            for (int i = 0; i < count; ++i) rows[i] = shown.row(upsideDown ? height - 1 - first - i : first + i);
            if (!d.readRows(rows, count)) failed(d, info);
            for (int i = 0; i < count; ++i) {
                if (converting) transform.apply(rows[i], rows[i], pixels);
                if (reversed) reversePixels(rows[i], pixels);
            }
        }
    } else {
        // A band of rows at a time, as libjpeg gives them, then turned into
        // blue, green, red and placed.
        constexpr int kBand = 16;
        const std::size_t components = static_cast<std::size_t>(info.output_components);
        std::vector<std::uint8_t> band(components * pixels * kBand);
        std::vector<std::uint8_t> bgr(space == JCS_EXT_BGR ? 0 : 3 * pixels * kBand);
        for (int first = 0; first < height; first += kBand) {
            const int count = std::min(kBand, height - first);
            std::uint8_t* rows[kBand];
            for (int i = 0; i < count; ++i) rows[i] = band.data() + components * pixels * static_cast<std::size_t>(i);
            if (!d.readRows(rows, count)) failed(d, info);
            const std::size_t n = pixels * static_cast<std::size_t>(count);
            std::uint8_t* colour = band.data();
            if (space != JCS_EXT_BGR) {
                colour = bgr.data();
                if (converting) {
                    transform.apply(band.data(), colour, n);
                } else {  // CMYK without a profile, inverted as stored
                    for (std::size_t i = 0; i < n; ++i) {
                        const std::uint8_t* in = band.data() + 4 * i;
                        const unsigned k = in[3];
                        colour[3 * i] = static_cast<std::uint8_t>(k * in[2] / 255);
                        colour[3 * i + 1] = static_cast<std::uint8_t>(k * in[1] / 255);
                        colour[3 * i + 2] = static_cast<std::uint8_t>(k * in[0] / 255);
                    }
                }
            } else if (converting) {
                transform.apply(colour, colour, n);
            }
            if (swapsSides(orientation)) {
                placeColumns(colour, first, count, width, orientation, shown);
            } else {
                for (int i = 0; i < count; ++i) {
                    const int y = first + i;
                    std::uint8_t* row = shown.row(orientation == 3 || orientation == 4 ? height - 1 - y : y);
                    std::memcpy(row, colour + 3 * pixels * static_cast<std::size_t>(i), 3 * pixels);
                    if (orientation == 2 || orientation == 3) reversePixels(row, pixels);
                }
            }
        }
    }
    if (!d.finish()) failed(d, info);
    return shown;
}

}  // namespace velmora
