#include "video/video_file.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>

extern "C" {
#include <libavutil/pixdesc.h>
}

#include "platform/error.h"
#include "video/ffmpeg_support.h"
#include "video/video_module.h"

namespace velmora {

using namespace video_detail;

namespace {

// Reads without a frame and without the input moving on, before the stream
// counts as stuck (a demuxer that keeps answering "try again").
constexpr int kMaxIdleReads = 100000;

bool IsYuv(int format) {
    const AVPixFmtDescriptor* d = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(format));
    return d && !(d->flags & AV_PIX_FMT_FLAG_RGB) && d->nb_components >= 3;
}

int SwsColourspace(AVColorSpace space) {
    switch (space) {
        case AVCOL_SPC_BT709:
        case AVCOL_SPC_FCC:
        case AVCOL_SPC_BT470BG:
        case AVCOL_SPC_SMPTE170M:
        case AVCOL_SPC_SMPTE240M:
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL:
            return static_cast<int>(space);
        default:
            return SWS_CS_DEFAULT;
    }
}

std::string SizeText(int w, int h) { return std::to_string(w) + " x " + std::to_string(h); }

// Up to n bytes at `offset` (fewer at the end of the input).
std::vector<std::uint8_t> ReadAt(ByteInput& input, std::int64_t offset, std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    if (!input.seek(offset)) return {};
    std::size_t got = 0;
    while (got < n) {
        const long r = input.read(bytes.data() + got, n - got);
        if (r <= 0) break;
        got += static_cast<std::size_t>(r);
    }
    bytes.resize(got);
    return bytes;
}

std::uint64_t BigEndian(const std::uint8_t* p, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    return v;
}

// Matroska's variable-length number at p[0..]: its value and length, or
// length 0 when it is malformed; `unknown` when every value bit is set.
struct EbmlNumber {
    std::uint64_t value = 0;
    int length = 0;
    bool unknown = false;
};
EbmlNumber ReadEbmlNumber(const std::vector<std::uint8_t>& b, std::size_t at, bool keepMarker) {
    EbmlNumber n;
    if (at >= b.size() || b[at] == 0) return n;
    int length = 1;
    while (!(b[at] & (0x80 >> (length - 1)))) ++length;
    if (at + static_cast<std::size_t>(length) > b.size()) return n;
    std::uint64_t v = keepMarker ? b[at] : (b[at] & (0xFF >> length));
    bool allOnes = v == static_cast<std::uint64_t>(0xFF >> length);
    for (int i = 1; i < length; ++i) {
        v = v << 8 | b[at + i];
        allOnes = allOnes && b[at + i] == 0xFF;
    }
    n.value = v;
    n.length = length;
    n.unknown = !keepMarker && allOnes;
    return n;
}

// True when the container's own sizes say the file goes on past its end: a
// file cut short, whose demuxer may end quietly at the last whole frame.
// Reads the top-level structure of RIFF (AVI), Matroska and MP4/MOV files.
bool EndsBeforeItsDeclaredLength(ByteInput& input, const std::string& formatName) {
    const std::int64_t size = input.size();
    if (size <= 0) return false;
    constexpr int kMaxChunks = 10000;
    if (formatName.find("avi") != std::string::npos) {
        // RIFF 'AVI ' then, past 1 GB, RIFF 'AVIX' chunks.
        std::int64_t at = 0;
        for (int i = 0; i < kMaxChunks && at + 8 <= size; ++i) {
            const auto h = ReadAt(input, at, 8);
            if (h.size() < 8 || std::memcmp(h.data(), "RIFF", 4) != 0) return false;
            const std::int64_t length = h[4] | h[5] << 8 | h[6] << 16 | std::int64_t{h[7]} << 24;
            at += 8 + length + (length & 1);
        }
        return at > size + 1;  // a missing pad byte at the very end is common
    }
    if (formatName.find("matroska") != std::string::npos) {
        const auto b = ReadAt(input, 0, 64);
        const EbmlNumber headerId = ReadEbmlNumber(b, 0, true);
        if (headerId.value != 0x1A45DFA3) return false;
        const EbmlNumber headerSize = ReadEbmlNumber(b, 4, false);
        if (headerSize.length == 0 || headerSize.unknown) return false;
        const std::uint64_t segmentAt = 4 + headerSize.length + headerSize.value;
        if (segmentAt + 12 > b.size()) return false;
        const EbmlNumber segmentId = ReadEbmlNumber(b, segmentAt, true);
        if (segmentId.value != 0x18538067) return false;
        const EbmlNumber segmentSize = ReadEbmlNumber(b, segmentAt + 4, false);
        if (segmentSize.length == 0 || segmentSize.unknown) return false;  // a live recording
        const std::uint64_t end = segmentAt + 4 + segmentSize.length + segmentSize.value;
        return end > static_cast<std::uint64_t>(size);
    }
    if (formatName.find("mov") != std::string::npos) {
        std::int64_t at = 0;
        for (int i = 0; i < kMaxChunks && at + 8 <= size; ++i) {
            const auto h = ReadAt(input, at, 16);
            if (h.size() < 8) return false;
            std::uint64_t length = BigEndian(h.data(), 4);
            if (length == 0) return false;  // runs to the end of the file
            if (length == 1) {
                if (h.size() < 16) return true;
                length = BigEndian(h.data() + 8, 8);
            }
            if (length < 8) return false;
            if (length > static_cast<std::uint64_t>(size - at)) return true;
            at += static_cast<std::int64_t>(length);
        }
    }
    return false;
}

}  // namespace

struct VideoFileSource::State {
    std::string name;
    VideoFileOptions options;
    std::unique_ptr<ByteInput> input;
    IoContextPtr io;
    AVFormatContext* format = nullptr;
    CodecContextPtr decoder;
    AVStream* stream = nullptr;
    double fps = 0.0;
    std::int64_t countHint = -1;

    FramePtr frame = NewFrame();
    PacketPtr packet = NewPacket();
    SwsPtr sws;
    // What the colour conversion was last set up for; setting it up again
    // for every frame would cost as much as converting.
    const SwsContext* swsConfigured = nullptr;
    AVColorSpace swsColourspace = AVCOL_SPC_UNSPECIFIED;
    AVColorRange swsRange = AVCOL_RANGE_UNSPECIFIED;

    std::int64_t nextIndex = 0;
    double lastTime = 0.0;
    bool draining = false;  // the decoder has been told the input ended
    bool finished = false;
    std::string pendingError;  // thrown once the decoder's frames are out
    // A seek has decoded the frame it went to: the next frame handed out.
    bool holding = false;
    // While a seek decodes forward: frames shown before this timestamp are
    // passed over.
    std::optional<std::int64_t> seekTarget;
    bool seekOvershot = false;  // a frame after the target came first

    // The packets of the stream, read once without decoding.
    struct Keyframe {
        std::int64_t shown;    // its timestamp as a frame's (pts, else dts)
        std::int64_t seekTs;   // what the container's seek is given (the smaller of pts and dts)
    };
    struct Index {
        bool built = false;
        bool usable = false;             // the timestamps below map frames exactly
        std::int64_t frames = -1;        // how many frames the stream shows
        std::vector<std::int64_t> shown; // each frame's timestamp, in the order shown
        std::vector<Keyframe> keyframes; // in decoding order
    } index;

    ~State() { close(); }

    void open();
    void close() {
        decoder.reset();
        avformat_close_input(&format);
        io.reset();
    }
    // Back to the first byte, as if just opened.
    void restart();
    bool buildIndex(const std::function<bool()>& keepGoing);
    // Decodes forward to frame `target`, counting frames; false at the end.
    bool countForwardTo(std::int64_t target);
    // The container's seek to keyframe `k` of the index, then forward to
    // the frame shown at `shown`; false when the landing cannot be trusted.
    bool seekThroughIndex(std::size_t k, std::int64_t shown);
    // The frame just decoded goes out as frame nextIndex: checks the index's
    // timestamp for it (a mismatch makes the index unusable).
    void handOut();
    bool decodeNext();
    void fail(std::string message) {
        if (pendingError.empty()) pendingError = std::move(message);
    }
    void beginDraining() {
        draining = true;
        avcodec_send_packet(decoder.get(), nullptr);
    }
    void convert(Picture& picture);
    double frameTime() const;
};

void VideoFileSource::State::open() {
    InstallLogCapture();
    ClearLastLogMessage();
    io = NewReadContext(*input);

    // The format comes from the content alone: no file name is given.
    const AVInputFormat* probed = nullptr;
    const auto probeBytes = static_cast<unsigned>(
        std::clamp<std::int64_t>(options.probeBytes, 4096, std::numeric_limits<int>::max()));
    const int score = av_probe_input_buffer2(io.get(), &probed, "", nullptr, 0, probeBytes);
    if (score < 0 && score != AVERROR_INVALIDDATA && score != AVERROR_EOF) {
        throw Error("Cannot read " + name + ": " + Describe(score));
    }
    if (score < AVPROBE_SCORE_RETRY || !IsVideoFormat(probed)) {
        throw Error("Not a video file: " + name);
    }

    format = avformat_alloc_context();
    if (!format) throw std::bad_alloc();
    LimitFormat(format);
    format->pb = io.get();
    format->flags |= AVFMT_FLAG_CUSTOM_IO;
    format->io_open = RefuseNestedOpen;
    format->probesize = std::max<std::int64_t>(options.probeBytes, 32);
    int r = avformat_open_input(&format, "", probed, nullptr);  // frees format on failure
    if (r < 0 && lastLogMessage().find("max_streams") != std::string::npos) {
        throw Error("Video file is not valid: more than " + std::to_string(kMaxStreams) +
                    " streams in " + name);
    }
    if (r < 0) throw Error("Video file is not valid: " + Describe(r));

    // Only video streams are read; the others' packets are dropped by the demuxer.
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVMediaType type = format->streams[i]->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_UNKNOWN) {
            format->streams[i]->discard = AVDISCARD_ALL;
        }
    }
    {
        const unsigned n = format->nb_streams;
        std::vector<AVDictionary*> streamOptions(n, nullptr);
        for (AVDictionary*& d : streamOptions) {
            av_dict_set_int(&d, "max_pixels", options.maxPixels, 0);
            av_dict_set_int(&d, "threads", 1, 0);
        }
        avformat_find_stream_info(format, n > 0 ? streamOptions.data() : nullptr);
        for (AVDictionary*& d : streamOptions) av_dict_free(&d);
    }

    const AVCodec* codec = nullptr;
    int best = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    auto isPicture = [&](int i) {
        return format->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC;
    };
    if (best >= 0 && isPicture(best)) {
        best = AVERROR_STREAM_NOT_FOUND;
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO &&
                !isPicture(static_cast<int>(i))) {
                best = static_cast<int>(i);
                codec = avcodec_find_decoder(format->streams[i]->codecpar->codec_id);
                if (!codec) best = AVERROR_DECODER_NOT_FOUND;
                break;
            }
        }
    }
    if (best == AVERROR_DECODER_NOT_FOUND) {
        throw Error("No decoder for the video stream in " + name);
    }
    if (best < 0) throw Error("No video stream in " + name);
    stream = format->streams[best];
    if (!IsVideoCodec(stream->codecpar->codec_id)) {
        throw Error("Video codec " + std::string(avcodec_get_name(stream->codecpar->codec_id)) +
                    " is not read (" + name + "); the codecs read are " + VideoCodecNames());
    }
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        format->streams[i]->discard = static_cast<int>(i) == best ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    }

    const AVCodecParameters* par = stream->codecpar;
    if (par->width > kMaxPictureSide || par->height > kMaxPictureSide ||
        std::int64_t{par->width} * par->height > options.maxPixels) {
        throw Error("Video frame size " + SizeText(par->width, par->height) +
                    " is over the limit in " + name);
    }

    decoder.reset(avcodec_alloc_context3(codec));
    if (!decoder) throw std::bad_alloc();
    r = avcodec_parameters_to_context(decoder.get(), par);
    if (r < 0) throw Error("Video file is not valid: " + Describe(r));
    decoder->pkt_timebase = stream->time_base;
    decoder->thread_count = std::max(options.decoderThreads, 0);
    decoder->max_pixels = options.maxPixels;
    LimitDecoder(decoder.get());
    r = avcodec_open2(decoder.get(), codec, nullptr);
    if (r < 0) throw Error("Cannot decode the video stream in " + name + ": " + Describe(r));

    const AVRational rate = av_guess_frame_rate(format, stream, nullptr);
    if (rate.num > 0 && rate.den > 0) fps = av_q2d(rate);
    if (stream->nb_frames > 0) {
        countHint = stream->nb_frames;
    } else if (fps > 0 && stream->duration > 0 && stream->time_base.den > 0) {
        countHint = std::llround(static_cast<double>(stream->duration) *
                                 av_q2d(stream->time_base) * fps);
    } else if (fps > 0 && format->duration > 0) {
        countHint = std::llround(static_cast<double>(format->duration) / AV_TIME_BASE * fps);
    }
    // Every frame takes at least a byte: a count the file cannot hold is a
    // header's claim, not a count.
    const std::int64_t bytes = input->size();
    if (countHint > 0 && bytes >= 0 && countHint > bytes) countHint = -1;
}

// Leaves the next decoded frame in `frame`; false at the end. Throws the
// stream's error once every frame before it has been handed out.
bool VideoFileSource::State::decodeNext() {
    if (holding) {
        holding = false;
        return true;
    }
    if (finished) return false;
    ClearLastLogMessage();
    int idleReads = 0;
    std::int64_t lastPosition = input->position();
    for (;;) {
        int r = avcodec_receive_frame(decoder.get(), frame.get());
        if (r == 0 && seekTarget) {
            // Decoding forward from a keyframe: what is shown before the
            // target (a leading picture of an open group may be damaged) is
            // passed over.
            const std::int64_t ts = frame->best_effort_timestamp;
            if (ts != AV_NOPTS_VALUE && ts < *seekTarget) {
                av_frame_unref(frame.get());
                continue;
            }
            const bool damaged = frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT);
            if (ts != *seekTarget || damaged) {
                av_frame_unref(frame.get());
                seekOvershot = true;
                return false;
            }
            seekTarget.reset();
            return true;
        }
        if (r == 0 && (frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT))) {
            // The decoder patched over damage: this frame and the rest are not
            // what the camera recorded.
            av_frame_unref(frame.get());
            finished = true;
            fail("Video stream is not valid: frame " + std::to_string(nextIndex) +
                 " is damaged" + (lastLogMessage().empty() ? "" : " (" + lastLogMessage() + ")"));
            throw Error(pendingError);
        }
        if (r == 0) return true;
        if (r == AVERROR_EOF) {
            finished = true;
            if (seekTarget) {
                // The target never came: the landing is not to be trusted
                // (or the stream's frames end before it).
                seekOvershot = true;
                return false;
            }
            if (!pendingError.empty()) throw Error(pendingError);
            return false;
        }
        if (r != AVERROR(EAGAIN)) {
            finished = true;
            fail("Video stream is not valid: " + Describe(r));
            throw Error(pendingError);
        }
        if (draining) {
            // A drained decoder must end with EOF; asking again cannot help.
            finished = true;
            fail("Video stream is not valid: the decoder stopped without ending the stream");
            throw Error(pendingError);
        }

        r = av_read_frame(format, packet.get());
        if (r == AVERROR_EOF) {
            if (EndsBeforeItsDeclaredLength(*input, format->iformat->name)) {
                fail("Video stream is not valid: the file ends before its last frame "
                     "(it is truncated)");
            }
            beginDraining();
            continue;
        }
        if (r == AVERROR(EAGAIN)) r = 0;
        if (r < 0) {
            fail("Video stream is not valid: " + Describe(r));
            beginDraining();
            continue;
        }
        if (input->position() != lastPosition) {
            lastPosition = input->position();
            idleReads = 0;
        } else if (++idleReads > kMaxIdleReads) {
            fail("Video stream is not valid: the file does not advance");
            beginDraining();
            continue;
        }
        if (packet->stream_index != stream->index || packet->size == 0) {
            av_packet_unref(packet.get());
            continue;
        }
        if (packet->flags & AV_PKT_FLAG_CORRUPT) {
            // A frame cut short (a truncated file): the frames before it are
            // the last good ones.
            av_packet_unref(packet.get());
            fail("Video stream is not valid: a frame is cut short (the file is truncated or damaged)");
            beginDraining();
            continue;
        }
        r = avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
        if (r < 0) {
            fail("Video stream is not valid: " +
                 Describe(r == AVERROR(EAGAIN) ? AVERROR_BUG : r));
            beginDraining();
        }
    }
}

double VideoFileSource::State::frameTime() const {
    const std::int64_t ts = frame->best_effort_timestamp;
    const AVRational tb = stream->time_base;
    if (ts != AV_NOPTS_VALUE && tb.num > 0 && tb.den > 0) {
        return static_cast<double>(ts) * tb.num / tb.den;
    }
    // No timestamp: the first frame at 0, every other one a frame period
    // after the one before. Read before nextIndex moves past this frame.
    if (nextIndex == 0) return 0.0;
    return lastTime + (fps > 0 ? 1.0 / fps : 0.0);
}

void VideoFileSource::State::convert(Picture& picture) {
    const int w = frame->width;
    const int h = frame->height;
    if (w <= 0 || h <= 0 || w > kMaxPictureSide || h > kMaxPictureSide ||
        std::int64_t{w} * h > std::min(options.maxPixels, kMaxPicturePixels)) {
        finished = true;
        throw Error("Video stream is not valid: frame size " + SizeText(w, h));
    }
    const auto source = static_cast<AVPixelFormat>(frame->format);
    sws.reset(sws_getCachedContext(sws.release(), w, h, source, w, h, AV_PIX_FMT_BGR24,
                                   SWS_BILINEAR, nullptr, nullptr, nullptr));
    if (!sws) {
        finished = true;
        const char* fmtName = av_get_pix_fmt_name(source);
        throw Error(std::string("Video stream is not valid: cannot convert pixel format ") +
                    (fmtName ? fmtName : "unknown"));
    }
    if (IsYuv(source) && (sws.get() != swsConfigured || frame->colorspace != swsColourspace ||
                          frame->color_range != swsRange)) {
        swsConfigured = sws.get();
        swsColourspace = frame->colorspace;
        swsRange = frame->color_range;
        const int* coefficients = sws_getCoefficients(SwsColourspace(frame->colorspace));
        sws_setColorspaceDetails(sws.get(), coefficients, frame->color_range == AVCOL_RANGE_JPEG,
                                 sws_getCoefficients(SWS_CS_DEFAULT), 1, 0, 1 << 16, 1 << 16);
    }
    if (picture.width() != w || picture.height() != h) picture = Picture(w, h);
    picture.setPixelFormat(PixelFormat::Bit24);
    std::uint8_t* dst[4] = {picture.row(0), nullptr, nullptr, nullptr};
    int dstStride[4] = {static_cast<int>(picture.stride()), 0, 0, 0};
    const int rows = sws_scale(sws.get(), frame->data, frame->linesize, 0, h, dst, dstStride);
    if (rows != h) {
        finished = true;
        throw Error("Video stream is not valid: a frame could not be converted");
    }
}

VideoFileSource::VideoFileSource(const std::filesystem::path& path, VideoFileOptions options)
    : state_(std::make_unique<State>()) {
    state_->name = path.string();
    state_->options = options;
    state_->input = OpenFileInput(path);
    state_->open();
}

VideoFileSource::VideoFileSource(std::span<const std::uint8_t> bytes, std::string name,
                                 VideoFileOptions options)
    : state_(std::make_unique<State>()) {
    state_->name = std::move(name);
    state_->options = options;
    state_->input = MemoryInput(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    state_->open();
}

VideoFileSource::~VideoFileSource() = default;

bool VideoFileSource::next(VideoFrame& out) {
    State& s = *state_;
    if (!s.decodeNext()) return false;
    struct Unref {
        AVFrame* f;
        ~Unref() { av_frame_unref(f); }
    } unref{s.frame.get()};
    s.handOut();
    s.convert(out.picture);
    out.time = s.lastTime = s.frameTime();
    out.index = s.nextIndex++;
    return true;
}

bool VideoFileSource::skip(VideoFrame& out) {
    State& s = *state_;
    if (!s.decodeNext()) return false;
    s.handOut();
    out.time = s.lastTime = s.frameTime();
    out.index = s.nextIndex++;
    av_frame_unref(s.frame.get());
    return true;
}

void VideoFileSource::State::handOut() {
    if (!index.usable) return;
    const std::int64_t ts = frame->best_effort_timestamp;
    if (nextIndex >= static_cast<std::int64_t>(index.shown.size()) ||
        ts != index.shown[static_cast<std::size_t>(nextIndex)]) {
        index.usable = false;  // the packets do not tell the frames apart: seek by counting
    }
}

void VideoFileSource::State::restart() {
    av_frame_unref(frame.get());
    close();
    if (!input->seek(0)) throw Error("Cannot read " + name + ": cannot go back to its start");
    nextIndex = 0;
    lastTime = 0.0;
    draining = false;
    finished = false;
    pendingError.clear();
    holding = false;
    seekTarget.reset();
    seekOvershot = false;
    open();
}

namespace {

// Packets the index holds at most (32 bytes each): ten hours at 120 frames a second.
constexpr std::size_t kMaxIndexedPackets = 4'320'000;

std::int64_t ShownTimestamp(const AVPacket& p) { return p.pts != AV_NOPTS_VALUE ? p.pts : p.dts; }

}  // namespace

bool VideoFileSource::State::buildIndex(const std::function<bool()>& keepGoing) {
    if (index.built) return true;
    // A reader of its own over the same bytes, so this one keeps its place.
    std::unique_ptr<ByteInput> second = input->reopen();
    IoContextPtr secondIo = NewReadContext(*second);
    AVFormatContext* f = avformat_alloc_context();
    if (!f) throw std::bad_alloc();
    f->pb = secondIo.get();
    f->flags |= AVFMT_FLAG_CUSTOM_IO;
    f->io_open = RefuseNestedOpen;
    f->probesize = format->probesize;
    struct Closer {
        AVFormatContext*& f;
        ~Closer() { avformat_close_input(&f); }
    } closer{f};
    LimitFormat(f);
    if (avformat_open_input(&f, "", format->iformat, nullptr) < 0) {
        f = nullptr;
        index = Index{};
        index.built = true;
        return true;  // no index: seeks count frames
    }
    {
        // As the reader itself found its streams.
        std::vector<AVDictionary*> streamOptions(f->nb_streams, nullptr);
        for (AVDictionary*& d : streamOptions) {
            av_dict_set_int(&d, "max_pixels", options.maxPixels, 0);
            av_dict_set_int(&d, "threads", 1, 0);
        }
        avformat_find_stream_info(f, f->nb_streams > 0 ? streamOptions.data() : nullptr);
        for (AVDictionary*& d : streamOptions) av_dict_free(&d);
    }
    const int streamIndex = stream->index;
    for (unsigned i = 0; i < f->nb_streams; ++i) f->streams[i]->discard = AVDISCARD_ALL;
    if (streamIndex >= static_cast<int>(f->nb_streams) ||
        f->streams[streamIndex]->codecpar->codec_id != stream->codecpar->codec_id) {
        index = Index{};
        index.built = true;
        return true;
    }
    f->streams[streamIndex]->discard = AVDISCARD_DEFAULT;

    Index found;
    found.built = true;
    bool timestamps = true;
    bool complete = true;
    std::int64_t packets = 0;
    PacketPtr p = NewPacket();
    int idleReads = 0;
    std::int64_t lastPosition = second->position();
    for (;;) {
        if (keepGoing && (packets & 255) == 0 && !keepGoing()) return false;
        const int r = av_read_frame(f, p.get());
        if (second->position() != lastPosition) {
            lastPosition = second->position();
            idleReads = 0;
        } else if (++idleReads > kMaxIdleReads) {
            complete = false;  // a demuxer that does not move on: no count
            break;
        }
        if (r == AVERROR(EAGAIN)) continue;
        if (r < 0) break;  // the end, or damage: the packets before it count
        struct Unref {
            AVPacket* p;
            ~Unref() { av_packet_unref(p); }
        } unref{p.get()};
        ++packets;
        if (p->stream_index != streamIndex || p->size == 0) continue;
        if (p->flags & (AV_PKT_FLAG_DISCARD | AV_PKT_FLAG_CORRUPT)) continue;
        if (found.shown.size() >= kMaxIndexedPackets) {
            complete = false;
            break;
        }
        const std::int64_t shown = ShownTimestamp(*p);
        if (shown == AV_NOPTS_VALUE) timestamps = false;
        found.shown.push_back(shown);
        if (p->flags & AV_PKT_FLAG_KEY) {
            std::int64_t seekTs = shown;
            if (p->dts != AV_NOPTS_VALUE && p->pts != AV_NOPTS_VALUE) seekTs = std::min(p->dts, p->pts);
            found.keyframes.push_back({shown, seekTs});
        }
    }
    // One packet, one frame: so the decoder counts them too.
    found.frames = complete ? static_cast<std::int64_t>(found.shown.size()) : -1;
    std::sort(found.shown.begin(), found.shown.end());
    // Frames are told apart by their timestamps: each must have one of its own.
    found.usable = complete && timestamps && !found.keyframes.empty() &&
                   std::adjacent_find(found.shown.begin(), found.shown.end()) == found.shown.end();
    // Keyframes come in the order they are shown.
    for (std::size_t k = 1; found.usable && k < found.keyframes.size(); ++k)
        if (found.keyframes[k].shown <= found.keyframes[k - 1].shown) found.usable = false;
    if (!found.usable) {
        found.shown.clear();
        found.shown.shrink_to_fit();
        found.keyframes.clear();
        found.keyframes.shrink_to_fit();
    }
    index = std::move(found);
    return true;
}

bool VideoFileSource::State::countForwardTo(std::int64_t target) {
    if (target < nextIndex) restart();
    while (nextIndex < target) {
        if (!decodeNext()) return false;
        handOut();
        lastTime = frameTime();
        ++nextIndex;
        av_frame_unref(frame.get());
    }
    if (!decodeNext()) return false;
    holding = true;
    return true;
}

bool VideoFileSource::State::seekThroughIndex(std::size_t k, std::int64_t shown) {
    avcodec_flush_buffers(decoder.get());
    holding = false;
    draining = false;
    finished = false;
    pendingError.clear();
    ClearLastLogMessage();
    if (av_seek_frame(format, stream->index, index.keyframes[k].seekTs, AVSEEK_FLAG_BACKWARD) < 0) return false;
    // The first keyframe read must be this one or an earlier one; packets
    // before it are passed over (a container may land between keyframes).
    PacketPtr p = NewPacket();
    for (int reads = 0;; ++reads) {
        if (reads > kMaxIdleReads) return false;
        const int r = av_read_frame(format, p.get());
        if (r == AVERROR(EAGAIN)) continue;
        if (r < 0) return false;
        if (p->stream_index != stream->index || !(p->flags & AV_PKT_FLAG_KEY) ||
            (p->flags & (AV_PKT_FLAG_DISCARD | AV_PKT_FLAG_CORRUPT))) {
            av_packet_unref(p.get());
            continue;
        }
        const std::int64_t landed = ShownTimestamp(*p);
        if (landed == AV_NOPTS_VALUE || landed > index.keyframes[k].shown) {
            av_packet_unref(p.get());
            return false;
        }
        const int sent = avcodec_send_packet(decoder.get(), p.get());
        av_packet_unref(p.get());
        if (sent < 0) return false;
        break;
    }
    seekTarget = shown;
    seekOvershot = false;
    const bool found = decodeNext();
    seekTarget.reset();
    if (!found || seekOvershot) return false;
    holding = true;
    return true;
}

bool VideoFileSource::seek(std::int64_t target) {
    State& s = *state_;
    if (target < 0) target = 0;
    s.buildIndex({});
    if (!s.index.usable) return s.countForwardTo(target);
    if (target >= static_cast<std::int64_t>(s.index.shown.size())) {
        // Past the last frame: the source is at its end.
        av_frame_unref(s.frame.get());
        s.holding = false;
        s.finished = true;
        s.nextIndex = static_cast<std::int64_t>(s.index.shown.size());
        return false;
    }
    const bool canGoOn = s.holding || !s.finished;
    if (target == s.nextIndex && canGoOn) return s.countForwardTo(target);
    const std::int64_t shown = s.index.shown[static_cast<std::size_t>(target)];
    // The last keyframe shown at or before the target.
    const auto& keys = s.index.keyframes;
    const auto after = std::upper_bound(keys.begin(), keys.end(), shown,
                                        [](std::int64_t t, const State::Keyframe& k) { return t < k.shown; });
    if (after == keys.begin()) return s.countForwardTo(target);
    const std::size_t k = static_cast<std::size_t>(after - keys.begin()) - 1;
    // Decoding on from here is no longer than from the keyframe.
    if (target > s.nextIndex && canGoOn &&
        keys[k].shown <= s.index.shown[static_cast<std::size_t>(s.nextIndex)]) {
        return s.countForwardTo(target);
    }
    bool landed = false;
    try {
        landed = s.seekThroughIndex(k, shown);
    } catch (const Error&) {
        landed = false;  // counting from the start tells whether the damage lies before the frame
    }
    if (landed) {
        s.nextIndex = target;
        return true;
    }
    // The container did not land where the index says: count from the start.
    s.restart();
    return s.countForwardTo(target);
}

std::int64_t VideoFileSource::frameCount(const std::function<bool()>& keepGoing) {
    State& s = *state_;
    if (!s.buildIndex(keepGoing)) return -1;
    return s.index.frames;
}

double VideoFileSource::framesPerSecond() const { return state_->fps; }
std::int64_t VideoFileSource::frameCountHint() const { return state_->countHint; }
const std::string& VideoFileSource::name() const { return state_->name; }
int VideoFileSource::width() const { return state_->stream->codecpar->width; }
int VideoFileSource::height() const { return state_->stream->codecpar->height; }
std::string VideoFileSource::formatName() const { return state_->format->iformat->name; }
std::string VideoFileSource::codecName() const { return avcodec_get_name(state_->decoder->codec_id); }

bool video_detail::ProbeVideo(std::span<const std::uint8_t> prefix) {
    if (prefix.empty()) return false;
    InstallLogCapture();
    const std::size_t n = std::min(prefix.size(), kVideoProbeBytes);
    std::vector<std::uint8_t> buffer(n + AVPROBE_PADDING_SIZE, 0);
    std::copy_n(prefix.begin(), n, buffer.begin());
    AVProbeData probe{};
    probe.filename = "";
    probe.buf = buffer.data();
    probe.buf_size = static_cast<int>(n);
    int score = 0;
    const AVInputFormat* format = av_probe_input_format3(&probe, 1, &score);
    return format && score >= AVPROBE_SCORE_RETRY && IsVideoFormat(format);
}

}  // namespace velmora
