#pragma once
// Shared by the video reader and writer: ownership of FFmpeg objects, error
// text, and the byte input behind our own AVIOContext (so FFmpeg never opens
// a file or URL by name).

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace velmora::video_detail {

struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwsDeleter {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;

FramePtr NewFrame();
PacketPtr NewPacket();

// Routes FFmpeg's log away from the terminal (once per process) and keeps the
// last error-level message of the calling thread, which error texts append.
// Largest block FFmpeg may allocate (set by InstallLogCapture, which every
// source and writer calls before using FFmpeg).
inline constexpr std::size_t kMaxFFmpegBlockBytes = std::size_t{256} << 20;
void InstallLogCapture();
void ClearLastLogMessage();
const std::string& lastLogMessage();

// "<av_strerror text>", followed by " (<FFmpeg's last error message>)" when
// one was logged in this thread since ClearLastLogMessage.
std::string Describe(int averror);

// Bytes FFmpeg reads through an AVIOContext: a file or a copy in memory.
class ByteInput {
public:
    virtual ~ByteInput() = default;
    // Fills up to `size` bytes; returns the count, 0 at the end, -1 on error.
    virtual long read(std::uint8_t* out, std::size_t size) = 0;
    virtual bool seek(std::int64_t offset) = 0;
    virtual std::int64_t size() const = 0;
    virtual std::int64_t position() const = 0;
    // A second, independent reader of the same bytes (its own position), for
    // a look through the whole file while this one keeps its place. Throws
    // Error when the file cannot be opened again.
    virtual std::unique_ptr<ByteInput> reopen() const = 0;
};

// Throws Error when the file cannot be opened.
std::unique_ptr<ByteInput> OpenFileInput(const std::filesystem::path& path);
std::unique_ptr<ByteInput> MemoryInput(std::vector<std::uint8_t> bytes);

// An AVIOContext reading `input` (which must outlive it).
struct IoContextDeleter {
    void operator()(AVIOContext* io) const;
};
using IoContextPtr = std::unique_ptr<AVIOContext, IoContextDeleter>;
IoContextPtr NewReadContext(ByteInput& input);

// Refuses every nested open (playlists, references to other files).
int RefuseNestedOpen(AVFormatContext*, AVIOContext**, const char*, int, AVDictionary**);

// Container formats read as video: FFmpeg demuxer names.
bool IsVideoFormat(const AVInputFormat* format);

// Video codecs decoded: what cameras, phones, screen and lab recorders write
// into those containers. Any other codec is refused before its decoder runs,
// so the decoders a hostile file can reach are the ones the fuzz build
// checks (scripts/ffmpeg-asan.sh builds the same list).
bool IsVideoCodec(AVCodecID codec);
// The codecs above by name, for messages: "h264, hevc, ...".
std::string VideoCodecNames();

// Most streams a container may declare (FFmpeg's own limit is 1000). Eye
// videos carry one video stream and perhaps audio and data streams.
inline constexpr int kMaxStreams = 64;

// Limits every container and decoder context we open: only the decoders of
// IsVideoCodec (FFmpeg's codec_whitelist, which also holds while it finds
// the streams' parameters), at most kMaxStreams streams. Returns `format`.
AVFormatContext* LimitFormat(AVFormatContext* format);
void LimitDecoder(AVCodecContext* decoder);

}  // namespace velmora::video_detail
