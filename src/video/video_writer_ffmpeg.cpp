// The writer's FFmpeg side: Matroska with MJPEG or FFV1.
#include "video/video_module.h"

#include <cmath>
#include <string>
#include <system_error>

#include "platform/error.h"
#include "video/ffmpeg_support.h"

namespace velmora {

using namespace video_detail;
namespace fs = std::filesystem;

namespace {

// Encodes pictures and muxes them into a Matroska file that is built under a ".part" name and
// renamed at the end. open() sets up the muxer, encoder, stream, output file and converter, in
// that order. encode() converts a picture, gives it a rising timestamp and sends it to the
// encoder, and drainPackets() passes the finished packets on to the muxer. finish() flushes the
// encoder, writes the trailer and renames the file. fail() discards the partial file and sets
// done, after which encode() and finish() refuse to run.
struct FfmpegWriter final : VideoWriter::State {
    fs::path path;
    fs::path partPath;
    int width = 0;
    int height = 0;
    double fps = 0.0;
    AVFormatContext* format = nullptr;
    CodecContextPtr encoder;
    AVStream* stream = nullptr;
    FramePtr frame = NewFrame();
    PacketPtr packet = NewPacket();
    SwsPtr sws;
    std::int64_t frameCount = 0;
    // AV_NOPTS_VALUE means that no frame has come yet, so the first one keeps whatever time it is
    // given.
    std::int64_t lastPts = AV_NOPTS_VALUE;
    std::int64_t frameDuration = 1;
    bool done = false;  // finished or failed: nothing more is written

    // After a successful finish() format is null, so this leaves the renamed file alone.
    ~FfmpegWriter() override { discard(); }

    // Closes everything and removes the partly written file.
    void discard() {
        encoder.reset();
        if (format) {
            if (format->pb) avio_closep(&format->pb);
            avformat_free_context(format);
            format = nullptr;
            // The error_code form does not throw when the removal fails; discard() also runs in
            // the destructor.
            std::error_code ec;
            fs::remove(partPath, ec);
        }
        done = true;
    }

    [[noreturn]] void fail(const std::string& what, int averror) {
        std::string message = "Cannot write video " + path.string() + ": " + what;
        // FFmpeg's error codes are negative; callers pass 0 when there is no code to describe.
        if (averror < 0) message += ": " + Describe(averror);
        discard();
        throw Error(message);
    }

    void open(VideoCodec codec);
    void drainPackets();
    void encode(const Picture& picture, std::int64_t pts) override;
    void finish() override;
    std::int64_t frames() const override { return frameCount; }
};

void FfmpegWriter::open(VideoCodec codecChoice) {
    InstallLogCapture();
    ClearLastLogMessage();
    partPath = path;
    // Appended to the whole name, so clip.mkv becomes clip.mkv.part in the same folder and the
    // final rename stays within one file system.
    partPath += ".part";

    const AVOutputFormat* matroska = av_guess_format("matroska", nullptr, nullptr);
    int r = avformat_alloc_output_context2(&format, matroska, nullptr, nullptr);
    if (r < 0 || !format) fail("no Matroska muxer", r);

    const AVCodec* codec = avcodec_find_encoder(codecChoice == VideoCodec::Ffv1 ? AV_CODEC_ID_FFV1
                                                                                : AV_CODEC_ID_MJPEG);
    if (!codec) fail("no encoder for the codec", 0);
    encoder.reset(avcodec_alloc_context3(codec));
    // Thrown without fail(): the writer's destructor does the clean-up when OpenFfmpegWriter
    // unwinds.
    if (!encoder) throw std::bad_alloc();
    encoder->width = width;
    encoder->height = height;
    encoder->time_base = AVRational{1, 1000};  // Matroska keeps milliseconds
    encoder->framerate = av_d2q(fps, 1 << 20);
    encoder->thread_count = 1;
    if (codecChoice == VideoCodec::Ffv1) {
        encoder->pix_fmt = AV_PIX_FMT_BGR0;  // lossless from 24-bit B,G,R
        encoder->level = 3;
    } else {
        encoder->pix_fmt = AV_PIX_FMT_YUVJ444P;  // full colour resolution: 1-pixel circles stay sharp
        // Constant quality instead of a bit rate; global_quality is in lambda units, hence the
        // factor on the quantiser 3.
        encoder->flags |= AV_CODEC_FLAG_QSCALE;
        encoder->global_quality = FF_QP2LAMBDA * 3;
    }
    // Must be set before avcodec_open2: the encoder then puts its headers in extradata, which is
    // copied to the stream's parameters below.
    if (format->oformat->flags & AVFMT_GLOBALHEADER) encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    r = avcodec_open2(encoder.get(), codec, nullptr);
    if (r < 0) fail("cannot start the encoder", r);

    stream = avformat_new_stream(format, nullptr);
    if (!stream) throw std::bad_alloc();
    r = avcodec_parameters_from_context(stream->codecpar, encoder.get());
    if (r < 0) fail("cannot set up the stream", r);
    stream->time_base = encoder->time_base;
    stream->avg_frame_rate = encoder->framerate;

    // "file:" keeps a name with a colon from being taken for a protocol.
    r = avio_open(&format->pb, ("file:" + partPath.string()).c_str(), AVIO_FLAG_WRITE);
    if (r < 0) fail("cannot create the file", r);
    r = avformat_write_header(format, nullptr);
    if (r < 0) fail("cannot write the header", r);

    // av_frame_get_buffer sizes the planes from these three fields, so they come first.
    frame->format = encoder->pix_fmt;
    frame->width = width;
    frame->height = height;
    r = av_frame_get_buffer(frame.get(), 0);
    if (r < 0) fail("cannot allocate a frame", r);
    sws.reset(sws_getContext(width, height, AV_PIX_FMT_BGR24, width, height, encoder->pix_fmt,
                             SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!sws) fail("cannot convert pictures for the encoder", 0);
    // In milliseconds: 25 fps gives 40, while 3000 fps would round to 0 and is raised to 1.
    frameDuration = std::max<std::int64_t>(1, std::llround(1000.0 / fps));
}

void FfmpegWriter::drainPackets() {
    for (;;) {
        int r = avcodec_receive_packet(encoder.get(), packet.get());
        // Both are normal ends: the encoder wants another frame, or it has been flushed to the
        // end.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return;
        if (r < 0) fail("the encoder failed", r);
        if (packet->duration <= 0) packet->duration = frameDuration;
        // Writing the header may have changed the stream's time base, so the times are converted
        // even though both started at 1/1000.
        av_packet_rescale_ts(packet.get(), encoder->time_base, stream->time_base);
        packet->stream_index = stream->index;
        r = av_interleaved_write_frame(format, packet.get());  // takes the packet's data
        if (r < 0) fail("writing failed", r);
    }
}

void FfmpegWriter::encode(const Picture& picture, std::int64_t pts) {
    if (done) throw Error("Cannot write video " + path.string() + ": the writer is closed");
    // A wrong size is thrown without fail(), so the writer stays open and can still take a picture
    // of the right size.
    if (picture.width() != width || picture.height() != height) {
        throw Error("Cannot write video " + path.string() + ": a " +
                    std::to_string(picture.width()) + " x " + std::to_string(picture.height()) +
                    " picture in a " + std::to_string(width) + " x " + std::to_string(height) +
                    " video");
    }
    ClearLastLogMessage();
    // The encoder may still hold the previous frame's buffer; this gives the frame a new one in
    // that case, so the conversion does not overwrite it.
    int r = av_frame_make_writable(frame.get());
    if (r < 0) fail("cannot allocate a frame", r);
    const std::uint8_t* src[4] = {picture.row(0), nullptr, nullptr, nullptr};
    const int srcStride[4] = {static_cast<int>(picture.stride()), 0, 0, 0};
    sws_scale(sws.get(), src, srcStride, 0, height, frame->data, frame->linesize);
    // Timestamps must rise strictly: times of 40, 40 and 30 ms are stored as 40, 41 and 42.
    if (lastPts != AV_NOPTS_VALUE && pts <= lastPts) pts = lastPts + 1;
    frame->pts = lastPts = pts;
    r = avcodec_send_frame(encoder.get(), frame.get());
    if (r < 0) fail("the encoder failed", r);
    drainPackets();
    ++frameCount;
}

void FfmpegWriter::finish() {
    if (done) throw Error("Cannot write video " + path.string() + ": the writer is closed");
    ClearLastLogMessage();
    // A null frame tells the encoder that no more will come, so drainPackets() then runs until
    // AVERROR_EOF.
    int r = avcodec_send_frame(encoder.get(), nullptr);
    if (r < 0) fail("the encoder failed", r);
    drainPackets();
    r = av_write_trailer(format);
    if (r < 0) fail("cannot complete the file", r);
    // Closed before the rename, so an error in writing the last buffered bytes shows while the
    // file still has its temporary name.
    r = avio_closep(&format->pb);
    if (r < 0) fail("cannot complete the file", r);
    std::error_code ec;
    fs::rename(partPath, path, ec);
    // format is still set here, so fail() also removes the part file.
    if (ec) fail("cannot rename " + partPath.string() + ": " + ec.message(), 0);
    encoder.reset();
    avformat_free_context(format);
    format = nullptr;
    done = true;
}

}  // namespace

std::unique_ptr<VideoWriter::State> video_detail::OpenFfmpegWriter(const fs::path& path, int width, int height,
                                                                   double fps, VideoCodec codec) {
    auto writer = std::make_unique<FfmpegWriter>();
    writer->path = path;
    writer->width = width;
    writer->height = height;
    writer->fps = fps;
    writer->open(codec);
    return writer;
}

}  // namespace velmora
