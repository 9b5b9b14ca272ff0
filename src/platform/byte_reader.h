#pragma once
// Little-endian reads from untrusted bytes, shared by every file reader.
// Each read is checked against the data first; one that would leave it
// throws Error with the reader's message (the file kind's "... is not
// valid"), so a reader never touches a byte the data does not hold.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/error.h"
#include "platform/picture.h"

namespace velmora {

class ByteReader {
public:
    ByteReader(std::span<const std::uint8_t> data, const char* message) : data_(data), message_(message) {}

    std::uint64_t size() const { return data_.size(); }
    std::span<const std::uint8_t> data() const { return data_; }
    const char* message() const { return message_; }
    bool has(std::uint64_t at, std::uint64_t count) const {
        return at <= data_.size() && count <= data_.size() - at;
    }
    [[noreturn]] void fail() const { throw Error(message_); }
    void require(bool condition) const {
        if (!condition) fail();
    }

    std::uint8_t u8(std::uint64_t at) const {
        require(has(at, 1));
        return data_[at];
    }
    std::uint16_t u16(std::uint64_t at) const {
        require(has(at, 2));
        return static_cast<std::uint16_t>(data_[at] | data_[at + 1] << 8);
    }
    std::uint32_t u32(std::uint64_t at) const {
        return u16(at) | static_cast<std::uint32_t>(u16(at + 2)) << 16;
    }
    std::int16_t i16(std::uint64_t at) const { return static_cast<std::int16_t>(u16(at)); }
    std::int32_t i32(std::uint64_t at) const { return static_cast<std::int32_t>(u32(at)); }
    std::uint32_t u32BigEndian(std::uint64_t at) const {
        require(has(at, 4));
        return static_cast<std::uint32_t>(data_[at]) << 24 | static_cast<std::uint32_t>(data_[at + 1]) << 16 |
               static_cast<std::uint32_t>(data_[at + 2]) << 8 | data_[at + 3];
    }
    // The `count` bytes at `at`, as a reader with the same message.
    ByteReader sub(std::uint64_t at, std::uint64_t count) const { return {span(at, count), message_}; }
    std::span<const std::uint8_t> span(std::uint64_t at, std::uint64_t count) const {
        require(has(at, count));
        return data_.subspan(static_cast<std::size_t>(at), static_cast<std::size_t>(count));
    }

private:
    std::span<const std::uint8_t> data_;
    const char* message_;
};

// The one size check of every file kind, made before any pixel is
// allocated: a picture beyond kMaxPictureSide a side or kMaxPicturePixels in
// all throws Error("<what> is too large (W x H)"), `what` being the kind's
// name as its messages use it ("Bitmap image", "Metafile", ...).
inline void CheckPictureSize(std::int64_t width, std::int64_t height, std::string_view what) {
    if (width > kMaxPictureSide || height > kMaxPictureSide || width * height > kMaxPicturePixels) {
        throw Error(std::string(what) + " is too large (" + std::to_string(width) + " x " +
                    std::to_string(height) + ")");
    }
}

}  // namespace velmora
