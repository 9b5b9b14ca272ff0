/*
 * Draws disc pictures and encodes them into video files or still pictures through FFmpeg, so that
 * a test knows where the disc lies in each frame. DiscAt is the single source of that position:
 * MovingDisc paints what it returns, and a test can ask it again for the expected answer. The file
 * encoders share Output, which must be used in the order open, codec settings, start, send per
 * frame, end; its destructor releases everything after an early return too. EncodeStill needs no
 * container and collects the encoder's packets directly.
 */
#include "support/test_videos.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <fstream>
#include <random>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace velmora::testvideo {

namespace fs = std::filesystem;

// The disc circles the picture's centre by 0.4 radians a frame, and its radius repeats every four
// frames. At 160 x 120, frame 0 gives x = 80 + 32 = 112, y = 60 and radius 15; frame 3 has radius
// 18.
Disc DiscAt(int index, int width, int height) {
    const double angle = 0.4 * index;
    return Disc{width / 2 + static_cast<int>(std::lround(width / 5.0 * std::cos(angle))),
                height / 2 + static_cast<int>(std::lround(height / 5.0 * std::sin(angle))),
                std::max(3, height / 8 + index % 4)};
}

// Red runs from 200 to at most 239 and green from 170 to at most 209, so no channel overflows and
// the disc stays far darker than its surroundings at any size.
Picture MovingDisc(int index, int width, int height) {
    Picture p(width, height);
    const Disc d = DiscAt(index, width, height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int dx = x - d.x, dy = y - d.y;
            // Skin-like background with a gentle gradient, so every row differs.
            Colour c = RGB(200 + (x * 40) / width, 170 + (y * 40) / height, 150);
            if (dx * dx + dy * dy <= d.radius * d.radius) c = RGB(25, 20, 30);
            p.setPixel(x, y, c);
        }
    }
    return p;
}

std::vector<Picture> MovingDiscs(int count, int width, int height) {
    std::vector<Picture> frames;
    for (int i = 0; i < count; ++i) frames.push_back(MovingDisc(i, width, height));
    return frames;
}

bool HasEncoder(const std::string& name) {
    // This level is global to the process, so it also quiets later FFmpeg calls made outside this
    // function.
    av_log_set_level(AV_LOG_ERROR);  // the encoders are chatty at their default level
    return avcodec_find_encoder_by_name(name.c_str());
}

namespace {

// The order of `preferred` decides, not the encoder's own order: one that lists YUV420P before
// YUVJ420P still gets YUVJ420P. An encoder without a list gets YUV420P, and one that offers none
// of the three gets its own first format.
AVPixelFormat PixelFormatFor(const AVCodec* codec) {
    const AVPixelFormat preferred[] = {AV_PIX_FMT_BGR0, AV_PIX_FMT_YUVJ420P, AV_PIX_FMT_YUV420P};
    if (!codec->pix_fmts) return AV_PIX_FMT_YUV420P;
    for (AVPixelFormat want : preferred) {
        for (const AVPixelFormat* f = codec->pix_fmts; *f != AV_PIX_FMT_NONE; ++f) {
            if (*f == want) return want;
        }
    }
    return codec->pix_fmts[0];
}

// Encoder and muxer for one test file; every failure is a test failure.
struct Output {
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVPacket* packet = av_packet_alloc();
    int extraStreams = 0;

    ~Output() {
        avcodec_free_context(&codec);
        // The I/O handle hangs off the format context, so it has to be closed before that context
        // is freed.
        if (format && format->pb) avio_closep(&format->pb);
        avformat_free_context(format);
        av_packet_free(&packet);
    }

    bool open(const fs::path& path, const std::string& muxer, const AVCodec* encoder) {
        if (avformat_alloc_output_context2(&format, nullptr, muxer.c_str(), nullptr) < 0) {
            ADD_FAILURE() << "no muxer " << muxer;
            return false;
        }
        codec = avcodec_alloc_context3(encoder);
        stream = avformat_new_stream(format, nullptr);
        // Such containers keep the codec headers once in the file header instead of in the
        // packets. The flag only works if it is set before the encoder is opened in start().
        if (format->oformat->flags & AVFMT_GLOBALHEADER) {
            codec->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        }
        // The "file:" prefix keeps FFmpeg from reading a path that contains a colon as a protocol
        // name.
        return avio_open(&format->pb, ("file:" + path.string()).c_str(), AVIO_FLAG_WRITE) >= 0;
    }

    bool start() {
        if (avcodec_open2(codec, codec->codec, nullptr) < 0) {
            ADD_FAILURE() << "cannot open encoder " << codec->codec->name;
            return false;
        }
        // Copied only after the encoder is open, because opening it fills in the extradata that
        // the container header needs.
        avcodec_parameters_from_context(stream->codecpar, codec);
        stream->time_base = codec->time_base;
        // avformat_new_stream refuses to go past max_streams, so the limit is raised to cover the
        // video stream plus the extras.
        format->max_streams = std::max(format->max_streams, extraStreams + 1);
        for (int i = 0; i < extraStreams; ++i) {
            AVStream* extra = avformat_new_stream(format, nullptr);
            if (!extra || avcodec_parameters_copy(extra->codecpar, stream->codecpar) < 0) return false;
            extra->time_base = codec->time_base;
        }
        if (avformat_write_header(format, nullptr) < 0) {
            ADD_FAILURE() << "cannot write header";
            return false;
        }
        return true;
    }

    // Feeds one frame and writes whatever packets are ready, which may be none while the encoder
    // holds frames back. A null frame starts draining, so the loop then empties the encoder.
    bool send(const AVFrame* frame) {
        if (avcodec_send_frame(codec, frame) < 0) return false;
        while (avcodec_receive_packet(codec, packet) == 0) {
            // Containers with an edit list (MP4, MOV) drop a last frame that lasts 0.
            if (packet->duration <= 0) packet->duration = 1;
            // Writing the header may have replaced the stream's time base. With 1/25 in the
            // encoder and 1/1000 in the stream, pts 3 becomes 120 and duration 1 becomes 40.
            av_packet_rescale_ts(packet, codec->time_base, stream->time_base);
            packet->stream_index = stream->index;
            // This call takes over the packet's reference, so the same packet can be reused
            // without an unref.
            if (av_interleaved_write_frame(format, packet) < 0) return false;
        }
        return true;
    }

    // Delayed frames must be drained before the trailer, since no packet may follow it.
    bool end() {
        if (!send(nullptr)) return false;
        return av_write_trailer(format) >= 0;
    }
};

}  // namespace

bool EncodeVideo(const fs::path& path, const Encoding& encoding, const std::vector<Picture>& frames,
                 const std::vector<std::int64_t>& pts) {
    const AVCodec* encoder = HasEncoder(encoding.encoder)
                                 ? avcodec_find_encoder_by_name(encoding.encoder.c_str())
                                 : nullptr;
    if (!encoder || frames.empty()) {
        ADD_FAILURE() << "no encoder " << encoding.encoder;
        return false;
    }
    Output out;
    if (!out.open(path, encoding.muxer, encoder)) return false;
    // The first frame sets the size for the whole video; the others must match it, as the scaler
    // is built once.
    const int w = frames[0].width(), h = frames[0].height();
    out.codec->width = w;
    out.codec->height = h;
    out.codec->time_base = AVRational{encoding.timeBaseNum, encoding.timeBaseDen};
    out.codec->framerate = AVRational{encoding.timeBaseDen, encoding.timeBaseNum};
    out.codec->pix_fmt = PixelFormatFor(encoder);
    out.codec->gop_size = encoding.gopSize;
    if (encoding.bFrames >= 0) out.codec->max_b_frames = encoding.bFrames;
    out.codec->thread_count = 1;
    if (encoding.encoder == "libvpx-vp9") av_opt_set(out.codec->priv_data, "deadline", "realtime", 0);
    // Private options have to be in place before start() opens the encoder.
    for (const auto& [name, value] : encoding.encoderOptions) {
        if (av_opt_set(out.codec->priv_data, name.c_str(), value.c_str(), 0) < 0) {
            ADD_FAILURE() << "the encoder has no option " << name;
            return false;
        }
    }
    out.extraStreams = encoding.extraStreams;
    if (!out.start()) return false;

    AVFrame* frame = av_frame_alloc();
    frame->format = out.codec->pix_fmt;
    frame->width = w;
    frame->height = h;
    av_frame_get_buffer(frame, 0);
    SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_BGR24, w, h, out.codec->pix_fmt,
                                     SWS_BILINEAR, nullptr, nullptr, nullptr);
    bool ok = sws != nullptr;
    for (std::size_t i = 0; ok && i < frames.size(); ++i) {
        // The encoder may still hold a reference to the previous buffer; this gives the frame a
        // fresh one in that case, so queued pictures aren't overwritten.
        av_frame_make_writable(frame);
        const std::uint8_t* src[4] = {frames[i].row(0)};
        const int stride[4] = {static_cast<int>(frames[i].stride())};
        sws_scale(sws, src, stride, 0, h, frame->data, frame->linesize);
        // A non-empty `pts` needs one entry per frame.
        frame->pts = pts.empty() ? static_cast<std::int64_t>(i) : pts[i];
        ok = out.send(frame);
    }
    ok = ok && out.end();
    sws_freeContext(sws);
    av_frame_free(&frame);
    EXPECT_TRUE(ok) << "encoding " << path;
    return ok;
}

// Ten frames of 800 samples at 8000 Hz make one second.
bool EncodeAudioOnly(const fs::path& path) {
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_PCM_S16LE);
    Output out;
    if (!encoder || !out.open(path, "matroska", encoder)) return false;
    out.codec->sample_rate = 8000;
    out.codec->sample_fmt = AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&out.codec->ch_layout, 1);
    out.codec->time_base = AVRational{1, 8000};
    if (!out.start()) return false;
    AVFrame* frame = av_frame_alloc();
    frame->format = AV_SAMPLE_FMT_S16;
    frame->nb_samples = 800;
    frame->sample_rate = 8000;
    av_channel_layout_copy(&frame->ch_layout, &out.codec->ch_layout);
    av_frame_get_buffer(frame, 0);
    bool ok = true;
    for (int i = 0; ok && i < 10; ++i) {
        av_frame_make_writable(frame);
        // 800 mono samples of 2 bytes each are 1600 bytes.
        std::fill_n(frame->data[0], 1600, 0);
        // The time base is one sample, so pts counts samples: 0, 800, up to 7200.
        frame->pts = i * 800;
        ok = out.send(frame);
    }
    ok = ok && out.end();
    av_frame_free(&frame);
    return ok;
}

// Returns no bytes when the encoder is unknown or cannot be opened.
Bytes EncodeStill(const std::string& encoderName, const Picture& picture) {
    const AVCodec* encoder = avcodec_find_encoder_by_name(encoderName.c_str());
    if (!encoder) return {};
    AVCodecContext* codec = avcodec_alloc_context3(encoder);
    const int w = picture.width(), h = picture.height();
    codec->width = w;
    codec->height = h;
    codec->time_base = AVRational{1, 25};
    const AVPixelFormat preferred[] = {AV_PIX_FMT_BGR24, AV_PIX_FMT_RGB24, AV_PIX_FMT_YUVJ420P,
                                       AV_PIX_FMT_YUV420P};
    // A fallback that stays only if the loop below finds no preferred format. BGR24 comes first
    // there because it is the layout handed to the scaler.
    codec->pix_fmt = encoder->pix_fmts ? encoder->pix_fmts[0] : AV_PIX_FMT_YUV420P;
    for (AVPixelFormat want : preferred) {
        bool found = false;
        for (const AVPixelFormat* f = encoder->pix_fmts; f && *f != AV_PIX_FMT_NONE; ++f) {
            found = found || *f == want;
        }
        if (found) {
            codec->pix_fmt = want;
            break;
        }
    }
    Bytes bytes;
    if (avcodec_open2(codec, encoder, nullptr) >= 0) {
        AVFrame* frame = av_frame_alloc();
        frame->format = codec->pix_fmt;
        frame->width = w;
        frame->height = h;
        av_frame_get_buffer(frame, 0);
        SwsContext* sws = sws_getContext(w, h, AV_PIX_FMT_BGR24, w, h, codec->pix_fmt,
                                         SWS_BILINEAR, nullptr, nullptr, nullptr);
        const std::uint8_t* src[4] = {picture.row(0)};
        const int stride[4] = {static_cast<int>(picture.stride())};
        sws_scale(sws, src, stride, 0, h, frame->data, frame->linesize);
        AVPacket* packet = av_packet_alloc();
        // The null frame follows at once, so that an encoder with a delay also gives up its only
        // picture.
        if (avcodec_send_frame(codec, frame) >= 0 && avcodec_send_frame(codec, nullptr) >= 0) {
            while (avcodec_receive_packet(codec, packet) == 0) {
                bytes.insert(bytes.end(), packet->data, packet->data + packet->size);
                av_packet_unref(packet);
            }
        }
        av_packet_free(&packet);
        sws_freeContext(sws);
        av_frame_free(&frame);
    }
    avcodec_free_context(&codec);
    return bytes;
}

// A file that cannot be opened gives empty bytes, just like an empty file.
Bytes ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TempDir::TempDir() {
    static std::atomic<int> counter{0};
    std::random_device random;
    // The counter separates folders within one process, the random number those of processes
    // running side by side.
    path_ = fs::temp_directory_path() /
            ("velmora-video-" + std::to_string(random()) + "-" + std::to_string(counter++));
    fs::create_directories(path_);
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code overload reports failure without throwing, which in a destructor would end
    // the program.
    fs::remove_all(path_, ec);
}

}  // namespace velmora::testvideo
