/*
 * Connects FFmpeg to bytes the program supplies itself and narrows what FFmpeg may do with them. A
 * ByteInput, over a file or a block of memory, is wrapped by NewReadContext in an AVIOContext
 * whose callbacks, ReadPacket and Seek, translate between the two interfaces. The log callback
 * keeps one error message per thread, which Describe appends to FFmpeg's error text, so both have
 * to run on the same thread. One codec table drives the codec check, the decoder whitelist and the
 * names for messages.
 */
#include "video/ffmpeg_support.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <new>
#include <string_view>

#include "platform/error.h"

namespace velmora::video_detail {

FramePtr NewFrame() {
    FramePtr f(av_frame_alloc());
    if (!f) throw std::bad_alloc();
    return f;
}

PacketPtr NewPacket() {
    PacketPtr p(av_packet_alloc());
    if (!p) throw std::bad_alloc();
    return p;
}

namespace {

// FFmpeg calls the log callback on the thread that logs, so each thread keeps its own message
// without a lock, and a message from a decoder's worker thread does not reach the thread that
// calls Describe.
thread_local std::string lastMessage;

void CaptureLog(void* avcl, int level, const char* format, va_list args) {
    if (level > AV_LOG_ERROR) return;
    std::array<char, 512> line{};
    int printPrefix = 0;
    av_log_format_line2(avcl, level, format, args, line.data(), static_cast<int>(line.size()),
                        &printPrefix);
    std::string_view text(line.data());
    // Keep the message itself, without FFmpeg's "[component @ 0x...] " prefix.
    if (const auto close = text.find("] "); text.starts_with('[') && close != text.npos) {
        text.remove_prefix(close + 2);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    if (!text.empty()) lastMessage.assign(text);
}

}  // namespace

void InstallLogCapture() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_callback(CaptureLog);
        // No block FFmpeg allocates may be larger than this: a few bytes of
        // a hostile file (a chunk size in a container's header) must not
        // make a demuxer allocate gigabytes. A decoded frame of 8192 x 8192
        // in 4:4:4 takes 192 MiB; a request past the cap fails as "Cannot
        // allocate memory" and ends the file with its error.
        av_max_alloc(kMaxFFmpegBlockBytes);
    });
}

void ClearLastLogMessage() { lastMessage.clear(); }

const std::string& lastLogMessage() { return lastMessage; }

std::string Describe(int averror) {
    std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
    av_strerror(averror, text.data(), text.size());
    std::string out(text.data());
    // A message equal to the error text is left out, so the result does not say the same thing
    // twice.
    if (!lastMessage.empty() && lastMessage != out) out += " (" + lastMessage + ")";
    return out;
}

namespace {

class FileInput final : public ByteInput {
public:
    explicit FileInput(const std::filesystem::path& path) : path_(path) {
        std::error_code ec;
        // On Linux fopen opens a folder for reading without complaint and the failure shows up
        // only at the first read, so folders are refused here.
        if (std::filesystem::is_directory(path, ec)) {
            throw Error("Cannot read " + path.string() + ": it is a folder");
        }
        file_ = std::fopen(path.c_str(), "rb");
        if (!file_) {
            throw Error("Cannot open " + path.string() + ": " + std::strerror(errno));
        }
        // Where the end cannot be reached, as on a pipe, size_ stays -1, and Seek then reports the
        // size as unsupported.
        if (std::fseek(file_, 0, SEEK_END) == 0) size_ = ftello(file_);
        std::fseek(file_, 0, SEEK_SET);
    }
    ~FileInput() override { std::fclose(file_); }
    long read(std::uint8_t* out, std::size_t size) override {
        const std::size_t n = std::fread(out, 1, size, file_);
        // Bytes that arrived before an error are still handed out; -1 is for a call that got
        // nothing.
        if (n == 0 && std::ferror(file_)) return -1;
        position_ += static_cast<std::int64_t>(n);
        return static_cast<long>(n);
    }
    bool seek(std::int64_t offset) override {
        if (offset < 0 || fseeko(file_, offset, SEEK_SET) != 0) return false;
        position_ = offset;
        return true;
    }
    std::int64_t size() const override { return size_; }
    std::int64_t position() const override { return position_; }
    std::unique_ptr<ByteInput> reopen() const override { return std::make_unique<FileInput>(path_); }

private:
    std::filesystem::path path_;
    std::FILE* file_ = nullptr;
    std::int64_t size_ = -1;
    std::int64_t position_ = 0;
};

// Readers of one copy of the bytes share it.
class BytesInput final : public ByteInput {
public:
    explicit BytesInput(std::shared_ptr<const std::vector<std::uint8_t>> bytes) : bytes_(std::move(bytes)) {}
    long read(std::uint8_t* out, std::size_t size) override {
        // Cannot wrap below zero: read advances by at most what is left, and seek refuses offsets
        // past the end.
        const std::size_t left = bytes_->size() - position_;
        const std::size_t n = std::min(size, left);
        // An empty vector may give a null data pointer, which memcpy must not get even for zero
        // bytes.
        if (n > 0) std::memcpy(out, bytes_->data() + position_, n);
        position_ += n;
        return static_cast<long>(n);
    }
    bool seek(std::int64_t offset) override {
        // An offset equal to the size is allowed; the next read then returns 0, the end.
        if (offset < 0 || static_cast<std::uint64_t>(offset) > bytes_->size()) return false;
        position_ = static_cast<std::size_t>(offset);
        return true;
    }
    std::int64_t size() const override { return static_cast<std::int64_t>(bytes_->size()); }
    std::int64_t position() const override { return static_cast<std::int64_t>(position_); }
    std::unique_ptr<ByteInput> reopen() const override { return std::make_unique<BytesInput>(bytes_); }

private:
    std::shared_ptr<const std::vector<std::uint8_t>> bytes_;
    std::size_t position_ = 0;
};

int ReadPacket(void* opaque, std::uint8_t* buffer, int size) {
    auto* input = static_cast<ByteInput*>(opaque);
    const long n = input->read(buffer, static_cast<std::size_t>(std::max(size, 0)));
    if (n < 0) return AVERROR(EIO);
    // FFmpeg expects the end as AVERROR_EOF, not as a count of 0.
    if (n == 0) return AVERROR_EOF;
    return static_cast<int>(n);
}

std::int64_t Seek(void* opaque, std::int64_t offset, int whence) {
    auto* input = static_cast<ByteInput*>(opaque);
    // FFmpeg may OR this flag into whence, and with it set no case below would match.
    whence &= ~AVSEEK_FORCE;
    std::int64_t target = 0;
    switch (whence) {
        case AVSEEK_SIZE:
            return input->size() >= 0 ? input->size() : AVERROR(ENOSYS);
        case SEEK_SET:
            target = offset;
            break;
        case SEEK_CUR:
            target = input->position() + offset;
            break;
        case SEEK_END:
            if (input->size() < 0) return AVERROR(ENOSYS);
            // With 1000 bytes and offset -100 the target is 900.
            target = input->size() + offset;
            break;
        default:
            return AVERROR(EINVAL);
    }
    if (!input->seek(target)) return AVERROR(EINVAL);
    return target;
}

}  // namespace

std::unique_ptr<ByteInput> OpenFileInput(const std::filesystem::path& path) {
    return std::make_unique<FileInput>(path);
}

std::unique_ptr<ByteInput> MemoryInput(std::vector<std::uint8_t> bytes) {
    return std::make_unique<BytesInput>(std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes)));
}

void IoContextDeleter::operator()(AVIOContext* io) const {
    // avio_context_free leaves the buffer alone, and FFmpeg may have swapped it for another while
    // probing, so the context's current pointer is freed, and before the context that holds it.
    av_freep(&io->buffer);
    avio_context_free(&io);
}

IoContextPtr NewReadContext(ByteInput& input) {
    constexpr int kBufferSize = 64 * 1024;
    auto* buffer = static_cast<unsigned char*>(av_malloc(kBufferSize));
    if (!buffer) throw std::bad_alloc();
    // The context keeps only the address of input; 0 and the null callback make it read-only.
    AVIOContext* io = avio_alloc_context(buffer, kBufferSize, 0, &input, ReadPacket, nullptr, Seek);
    if (!io) {
        av_free(buffer);
        throw std::bad_alloc();
    }
    return IoContextPtr(io);
}

int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**) {
    return AVERROR(EPERM);
}

bool IsVideoFormat(const AVInputFormat* format) {
    // Video containers and raw video streams; deliberately not the still
    // picture readers (image2, *_pipe, ico), playlists or subtitle formats.
    static constexpr std::string_view kVideoFormats[] = {
        "mov", "mp4", "matroska", "webm", "avi", "mpegts", "mpeg", "flv", "asf", "ogg",
        "nut", "mxf", "h264", "hevc", "m4v", "mpegvideo", "mjpeg", "ivf", "yuv4mpegpipe", "gif",
    };
    if (!format || !format->name) return false;
    std::string_view names(format->name);  // e.g. "mov,mp4,m4a,3gp,3g2,mj2"
    // A demuxer may have several names separated by commas; one exact match is enough, so
    // "matroska,webm" passes on its first part, while "mpegtsraw" is not let in by "mpegts".
    while (!names.empty()) {
        const auto comma = names.find(',');
        const std::string_view one = names.substr(0, comma);
        for (std::string_view known : kVideoFormats) {
            if (one == known) return true;
        }
        // Needed to end the loop: npos + 1 wraps to 0, so remove_prefix would take nothing away
        // and the last name would be tried forever.
        if (comma == names.npos) break;
        names.remove_prefix(comma + 1);
    }
    return false;
}

namespace {

constexpr AVCodecID kVideoCodecs[] = {
    AV_CODEC_ID_H264,       AV_CODEC_ID_HEVC,       AV_CODEC_ID_MPEG4,     AV_CODEC_ID_H263,
    AV_CODEC_ID_FLV1,       AV_CODEC_ID_MSMPEG4V3,  AV_CODEC_ID_WMV1,      AV_CODEC_ID_WMV2,
    AV_CODEC_ID_WMV3,       AV_CODEC_ID_VC1,        AV_CODEC_ID_MPEG1VIDEO, AV_CODEC_ID_MPEG2VIDEO,
    AV_CODEC_ID_MJPEG,      AV_CODEC_ID_VP8,        AV_CODEC_ID_VP9,       AV_CODEC_ID_AV1,
    AV_CODEC_ID_FFV1,       AV_CODEC_ID_RAWVIDEO,   AV_CODEC_ID_GIF,       AV_CODEC_ID_PNG,
    AV_CODEC_ID_THEORA,
};

// FFmpeg's decoders of those codecs, by name ("h264,hevc,...,libdav1d,..."),
// leaving out the ones that need hardware.
const char* DecoderWhitelist() {
    // Built on first use and not changed afterwards, so the returned pointer stays valid between
    // calls.
    static const std::string names = [] {
        std::string list;
        void* it = nullptr;
        while (const AVCodec* codec = av_codec_iterate(&it)) {
            if (!av_codec_is_decoder(codec) || !IsVideoCodec(codec->id) ||
                (codec->capabilities & AV_CODEC_CAP_HARDWARE)) {
                continue;
            }
            if (!list.empty()) list += ',';
            list += codec->name;
        }
        return list;
    }();
    return names.c_str();
}

}  // namespace

bool IsVideoCodec(AVCodecID codec) {
    return std::find(std::begin(kVideoCodecs), std::end(kVideoCodecs), codec) != std::end(kVideoCodecs);
}

AVFormatContext* LimitFormat(AVFormatContext* format) {
    format->max_streams = kMaxStreams;
    // FFmpeg frees this string with the context, so it needs a copy from FFmpeg's own allocator,
    // not the pointer into the static list. Freeing the old value first lets a second call replace
    // it without a leak.
    av_freep(&format->codec_whitelist);
    format->codec_whitelist = av_strdup(DecoderWhitelist());
    if (!format->codec_whitelist) throw std::bad_alloc();
    return format;
}

// Has to run before avcodec_open2, which is where FFmpeg checks the decoder's name against the
// list.
void LimitDecoder(AVCodecContext* decoder) {
    av_freep(&decoder->codec_whitelist);
    decoder->codec_whitelist = av_strdup(DecoderWhitelist());
    if (!decoder->codec_whitelist) throw std::bad_alloc();
}

std::string VideoCodecNames() {
    std::string names;
    for (AVCodecID codec : kVideoCodecs) {
        if (!names.empty()) names += ", ";
        names += avcodec_get_name(codec);
    }
    return names;
}

}  // namespace velmora::video_detail
