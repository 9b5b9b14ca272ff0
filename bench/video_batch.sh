#!/usr/bin/env bash
# velmora-batch on a 60 s, 640 x 480, 120 fps H.264 eye video (7200 frames),
# timed with hyperfine against reading the same video alone:
#   decode   frames decoded only (velmora_decode_only)
#   convert  decoded and converted to 24-bit pictures (velmora_decode_only --convert)
#   jobs 1   velmora-batch --jobs 1 (decoding, conversion and the run in one thread)
#   jobs 2   velmora-batch --jobs 2 (decoding in one thread, two workers analysing)
# Needs the ffmpeg command (apt-get install ffmpeg) to encode the video and
# hyperfine. Builds into ${VELMORA_BENCH_DIR:-build}; the video is kept in
# ${VELMORA_BENCH_WORK:-/tmp/velmora-video-bench} for later runs.
#
#   bench/video_batch.sh [SECONDS]      # default 60
set -euo pipefail
cd "$(dirname "$0")/.."
build=${VELMORA_BENCH_DIR:-build}
work=${VELMORA_BENCH_WORK:-/tmp/velmora-video-bench}
seconds=${1:-60}
fps=120
frames=$((seconds * fps))
mkdir -p "$work"

if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
nice -n 10 cmake --build "$build" --target velmora-batch velmora_eye_frames velmora_decode_only

video="$work/eye_${seconds}s.mp4"
if [ ! -f "$video" ]; then
  "$build/bench/video/velmora_eye_frames" 640 480 "$frames" resources/sample.bmp |
    ffmpeg -loglevel error -y -f rawvideo -pix_fmt bgr24 -s 640x480 -r "$fps" -i - \
      -c:v libx264 -preset medium -crf 20 -pix_fmt yuv420p "$video.part.mp4"
  mv "$video.part.mp4" "$video"
fi
echo "video: $video ($frames frames, $(du -h "$video" | cut -f1))"

batch="$build/velmora-batch"
decode="$build/bench/video/velmora_decode_only"
hyperfine --warmup 1 --runs "${VELMORA_BENCH_RUNS:-5}" --export-json "$work/times.json" \
  -n decode "$decode $video" \
  -n convert "$decode --convert $video" \
  -n "jobs 1" "$batch --jobs 1 $video > /dev/null" \
  -n "jobs 2" "$batch --jobs 2 $video > /dev/null"

python3 - "$work/times.json" "$frames" <<'PY'
import json, sys
runs = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
frames = int(sys.argv[2])
med = {name: r["median"] for name, r in runs.items()}
for name, t in med.items():
    print(f"{name:8s} {t:7.2f} s  {frames / t:7.0f} frames/s")
print(f"jobs 1 / decode   {med['jobs 1'] / med['decode']:.2f} x  (target at most 1.5)")
print(f"jobs 1 / convert  {med['jobs 1'] / med['convert']:.2f} x")
print(f"jobs 1 / jobs 2   {med['jobs 1'] / med['jobs 2']:.2f} x  (target at least 1.7)")
PY
