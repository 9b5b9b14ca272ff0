#pragma once
// Metafiles (EMF and WMF) as pictures: a small, careful reader of our own.
//
// Only what a photograph saved as a metafile needs is drawn: the bitmap
// records (EMR_STRETCHDIBITS, EMR_BITBLT, EMR_STRETCHBLT,
// EMR_SETDIBITSTODEVICE; META_STRETCHDIB, META_DIBSTRETCHBLT,
// META_DIBBITBLT, META_SETDIBTODEV), stretched to their destination by
// nearest neighbour through the window origin and extent. Every other record
// is skipped. The picture is the metafile's bounds on white.
//
// The input is untrusted: every size and offset is checked against the data
// before it is read, and anything malformed throws Error("Metafile is not
// valid"). Standard library only, so the reader can be fuzzed on its own.

#include <cstdint>
#include <functional>
#include <span>

#include "platform/picture.h"

namespace velmora {

enum class MetafileKind { Enhanced, Windows };

// Decodes one device-independent bitmap found in a record: `info` is the
// BITMAPINFO (header, then colour masks or table), `bits` the pixel data.
// Returns a 24-bit picture with row 0 on top, or throws Error.
using DibDecoder =
    std::function<Picture(std::span<const std::uint8_t> info, std::span<const std::uint8_t> bits)>;

// A metafile whose picture is beyond the picture size limit (picture.h)
// throws Error("Metafile is too large (W x H)") before anything is allocated.
// EMF: the picture is rclBounds (inclusive, device pixels) or, when that is
// empty, rclFrame converted by the reference device. WMF: the placeable
// header's box (converted at 96 pixels an inch), else the first
// META_SETWINDOWEXT, else the first bitmap record's destination.
Picture DecodeMetafile(std::span<const std::uint8_t> data, MetafileKind kind,
                       const DibDecoder& decodeDib);

}  // namespace velmora
