// The video reader on arbitrary bytes held in memory: every input must either
// give frames within the limits and end, or throw velmora::Error, and a seek
// must land on the frame it asks for or find none; any other
// exception, crash, hang, leak or sanitizer report is a finding. Frames and
// their size are capped so that each input runs quickly.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_support.h"
#include "platform/error.h"
#include "video/video_file.h"
#include "video/video_module.h"

namespace {

constexpr int kMaxFrames = 40;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> bytes(data, size);
    velmora::video_detail::ProbeVideo(bytes);  // the container probe, in this process

    velmora::VideoFileOptions options;
    options.maxPixels = 512 * 512;
    options.probeBytes = 1 << 16;
    try {
        velmora::VideoFileSource source(bytes, "fuzz input", options);
        velmora::VideoFrame frame;
        std::int64_t expected = 0;
        for (int i = 0; i < kMaxFrames; ++i) {
            // Every third frame only decoded, as a caller taking every n-th frame does.
            const bool more = i % 3 == 1 ? source.skip(frame) : source.next(frame);
            if (!more) break;
            velmora::fuzz::check(frame.index == expected++, "frame index out of order");
            velmora::fuzz::checkPicture(frame.picture);
            velmora::fuzz::check(static_cast<std::int64_t>(frame.picture.width()) *
                                         frame.picture.height() <= options.maxPixels,
                                 "frame over the size given");
        }
    } catch (const velmora::Error& e) {
        velmora::fuzz::check(e.what()[0] != '\0', "empty error message");
    }

    // Seeking: the frame count from the packets, then frames by number, back
    // and forth; a seek lands on the frame asked for or says there is none.
    try {
        velmora::VideoFileSource source(bytes, "fuzz input", options);
        const std::int64_t count = source.frameCount();
        velmora::fuzz::check(count >= -1, "negative frame count");
        velmora::VideoFrame frame;
        const std::int64_t last = count > 0 ? count - 1 : kMaxFrames;
        for (const std::int64_t target : {last, std::int64_t{0}, last / 2, std::int64_t{1}}) {
            try {
                if (source.seek(target) && source.next(frame)) {
                    velmora::fuzz::check(frame.index == target, "a seek landed on another frame");
                    velmora::fuzz::checkPicture(frame.picture);
                }
            } catch (const velmora::Error& e) {
                velmora::fuzz::check(e.what()[0] != '\0', "empty error message");
            }
        }
    } catch (const velmora::Error& e) {
        velmora::fuzz::check(e.what()[0] != '\0', "empty error message");
    }
    return 0;
}
