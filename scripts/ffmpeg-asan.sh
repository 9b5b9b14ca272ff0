#!/usr/bin/env bash
# Builds FFmpeg with AddressSanitizer and UndefinedBehaviorSanitizer for the
# fuzz build of the video reader, from Debian's own source package of the
# installed libraries (same version, Debian's patches applied), with clang,
# static and position-independent, with only what the video layer reads:
# the demuxers of its container list, the decoders of its codec list
# (src/video/ffmpeg_support.cpp), their parsers and the scaler.
#
#   scripts/ffmpeg-asan.sh          prints the install prefix on stdout
#
# The build is kept in ${VELMORA_CACHE:-${XDG_CACHE_HOME:-~/.cache}/velmora}/ffmpeg-asan/
# under the version and a hash of this script, outside any checkout, so a
# second run (and every clone) costs nothing; compiling goes through ccache
# when it is installed. The source is fetched with `apt-get source` through
# a private apt configuration (deb-src lines for the system's own suites)
# that leaves the system's apt settings alone. Progress goes to stderr.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

# What the video layer reads; the lists in ffmpeg_support.cpp name the same.
# AV1 is left out here: Debian's FFmpeg decodes it with libdav1d, an external
# library this build does not instrument.
demuxers=mov,matroska,avi,mpegts,mpegps,flv,asf,ogg,nut,mxf,h264,hevc,m4v,mpegvideo,mjpeg,ivf,yuv4mpegpipe,gif
decoders=h264,hevc,mpeg4,h263,flv,msmpeg4v3,wmv1,wmv2,wmv3,vc1,mpeg1video,mpeg2video,mjpeg,vp8,vp9,ffv1,rawvideo,gif,png,theora
parsers=h264,hevc,mpeg4video,h263,vc1,mpegvideo,mjpeg,vp8,vp9,png
# Memory errors in full; of the arithmetic checks only those that guard
# memory (FFmpeg's decoders shift and overflow signed integers on damaged
# input by design, which is not what this build is for). The fuzzer's
# coverage counters too, so that it learns its way into the decoders.
sanitize=address,array-bounds,bool,builtin,enum,null,object-size,return,vla-bound,unreachable

version=$(dpkg-query -W -f '${Version}' libavcodec-dev)  # e.g. 7:5.1.9-0+deb12u1
key=$(printf '%s\n' "$version" "$(sha256sum <"$here/ffmpeg-asan.sh")" | sha256sum | cut -c1-12)
cache=${VELMORA_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/velmora}/ffmpeg-asan
prefix=$cache/${version#*:}-$key
if [ -f "$prefix/done" ]; then
  echo "$prefix"
  exit 0
fi

echo "ffmpeg-asan: building FFmpeg $version with the sanitizers into $prefix" >&2
start=$SECONDS
# The same folder each time, so that ccache finds what it compiled before.
work=$cache/build-$key
rm -rf "$work"
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT

# Debian's source package, through an apt configuration of our own.
apt_dir=$work/apt
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] && sed -e 's/^Types:.*/Types: deb-src/' "$f" >"$apt_dir/sources.list.d/$(basename "$f")"
done
if [ -f /etc/apt/sources.list ]; then
  grep -E '^deb ' /etc/apt/sources.list | sed 's/^deb /deb-src /' >"$apt_dir/sources.list.d/main.list" || true
fi
apt_options=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache" -o APT::Sandbox::User=root)
apt-get "${apt_options[@]}" -qq update >&2
(cd "$work" && apt-get "${apt_options[@]}" -qq source --download-only "ffmpeg=$version" >&2 &&
  dpkg-source -x --no-check ./*.dsc src >/dev/null)

cc=clang
command -v ccache >/dev/null && cc="ccache clang"
cd "$work/src"
./configure --prefix="$prefix" --cc="$cc" --cxx=clang++ \
  --enable-static --disable-shared --enable-pic \
  --disable-programs --disable-doc --disable-network --disable-autodetect \
  --disable-avdevice --disable-avfilter --disable-swresample --disable-postproc --disable-asm \
  --disable-everything --enable-zlib --enable-swscale \
  --enable-demuxer="$demuxers" --enable-decoder="$decoders" --enable-parser="$parsers" \
  --enable-protocol=file \
  --extra-cflags="-O1 -g -fno-omit-frame-pointer -fsanitize=$sanitize,fuzzer-no-link -fno-sanitize-recover=all" \
  --extra-ldflags="-fsanitize=$sanitize" >"$work/configure.log" 2>&1 ||
  { tail -n 30 "$work/configure.log" >&2; exit 1; }
make -j"$(nproc)" >"$work/make.log" 2>&1 || { tail -n 40 "$work/make.log" >&2; exit 1; }
make install >/dev/null
touch "$prefix/done"
echo "ffmpeg-asan: built in $((SECONDS - start)) s" >&2
echo "$prefix"
