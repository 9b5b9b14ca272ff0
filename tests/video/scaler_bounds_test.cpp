// Decoded frames are converted straight into a picture's bytes by FFmpeg's
// scaler, whose assembly writes whole vectors: converting YUV into 24-bit
// pixels it writes past the last pixel. With a destination of exactly
// width x height x 3 bytes that write went into the next heap block (the
// fuzz run's overwritten heap bookkeeping). Pictures keep kPictureSlack
// spare bytes after their last pixel for it; this measures, for every pixel
// format the scaler reads and every width up to three vector lengths, how far
// the scaler of the FFmpeg we link writes past the end, the way the reader
// calls it.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/picture.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace velmora {
namespace {

// Bytes the scaler writes past width x height x 3 when it converts a frame
// of `format` into 24-bit pixels; -1 when it does not take the format.
int BytesWrittenPastTheEnd(AVPixelFormat format, int width, int height) {
    constexpr std::size_t kWatched = 1024;
    AVFrame* frame = av_frame_alloc();
    frame->format = format;
    frame->width = width;
    frame->height = height;
    SwsContext* sws = sws_getContext(width, height, format, width, height, AV_PIX_FMT_BGR24,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
    int past = -1;
    if (sws && av_frame_get_buffer(frame, 0) >= 0) {
        for (int i = 0; i < AV_NUM_DATA_POINTERS && frame->buf[i]; ++i) {
            std::memset(frame->buf[i]->data, 0x80 + 16 * i, frame->buf[i]->size);
        }
        // As the reader sets full-range YUV up.
        sws_setColorspaceDetails(sws, sws_getCoefficients(SWS_CS_ITU601), 1,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
        const std::size_t size = std::size_t(width) * height * 3;
        std::vector<std::uint8_t> bytes(size + kWatched, 0xA5);
        std::uint8_t* dst[4] = {bytes.data(), nullptr, nullptr, nullptr};
        int dstStride[4] = {width * 3, 0, 0, 0};
        sws_scale(sws, frame->data, frame->linesize, 0, height, dst, dstStride);
        past = 0;
        for (std::size_t i = kWatched; i > 0; --i) {
            if (bytes[size + i - 1] != 0xA5) {
                past = static_cast<int>(i);
                break;
            }
        }
    }
    sws_freeContext(sws);
    av_frame_free(&frame);
    return past;
}

TEST(Scaler, WritesPastThePictureStayWithinItsSlack) {
    const int logLevel = av_log_get_level();
    av_log_set_level(AV_LOG_QUIET);  // the scaler's complaints about tiny frames
    int formats = 0, largest = 0;
    std::string where;
    for (const AVPixFmtDescriptor* d = av_pix_fmt_desc_next(nullptr); d; d = av_pix_fmt_desc_next(d)) {
        const AVPixelFormat format = av_pix_fmt_desc_get_id(d);
        if ((d->flags & AV_PIX_FMT_FLAG_HWACCEL) || !sws_isSupportedInput(format)) continue;
        ++formats;
        for (int width = 1; width <= 48; ++width) {
            for (int height = 1; height <= 3; ++height) {
                const int past = BytesWrittenPastTheEnd(format, width, height);
                if (past > largest) {
                    largest = past;
                    where = std::string(d->name) + " " + std::to_string(width) + " x " + std::to_string(height);
                }
            }
        }
    }
    av_log_set_level(logLevel);
    ASSERT_GT(formats, 0);
    EXPECT_LE(largest, int(detail::kPictureSlack)) << where;
}

}  // namespace
}  // namespace velmora
