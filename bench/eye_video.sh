#!/usr/bin/env bash
# The ellipse method on an eye-camera recording, as a user runs it, timed with
# hyperfine against FFmpeg decoding the same file alone on one thread:
#   decode       ffmpeg -threads 1 -i FILE -f null -
#   jobs 1       velmora-batch --method ellipse --jobs 1 FILE (tracking)
#   jobs 2       the same with --jobs 2
#   no tracking  velmora-batch --method ellipse --jobs 1 --no-tracking FILE
# and the ratios of their medians: jobs 1 / decode (the issue's "at most 2 x"),
# jobs 1 / jobs 2 (what the second core gives) and jobs 1 / no tracking.
# No recording is part of the project: name one (for example a development
# recording built as ../shared/realdata/README.md says). Needs the ffmpeg
# command and hyperfine; builds velmora-batch into ${VELMORA_BENCH_DIR:-build}.
#
#   bench/eye_video.sh FILE
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: bench/eye_video.sh FILE" >&2; exit 2; }
video=$(realpath "$1")
cd "$(dirname "$0")/.."
build=${VELMORA_BENCH_DIR:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
nice -n 10 cmake --build "$build" --target velmora-batch >/dev/null
batch=$(realpath "$build/velmora-batch")
frames=$(ffprobe -v error -count_packets -select_streams v:0 -show_entries stream=nb_read_packets \
  -of csv=p=0 "$video")
echo "video: $video ($frames frames)"

hyperfine --warmup 1 --runs "${VELMORA_BENCH_RUNS:-5}" --export-json "$work/times.json" \
  -n decode "ffmpeg -v error -threads 1 -i '$video' -f null -" \
  -n "jobs 1" "'$batch' --method ellipse --jobs 1 '$video' > /dev/null 2>&1" \
  -n "jobs 2" "'$batch' --method ellipse --jobs 2 '$video' > /dev/null 2>&1" \
  -n "no tracking" "'$batch' --method ellipse --jobs 1 --no-tracking '$video' > /dev/null 2>&1" >/dev/null

/usr/bin/python3 - "$work/times.json" "$frames" <<'EOF'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
frames = int(sys.argv[2])
print(f"{'command':<12} {'median':>9} {'frames/s':>9} {'user CPU':>9}")
for name, r in results.items():
    print(f"{name:<12} {r['median']:>8.2f}s {frames / r['median']:>9.0f} {r['user']:>8.2f}s")
m = {name: r["median"] for name, r in results.items()}
print(f"jobs 1 / decode:      {m['jobs 1'] / m['decode']:.2f} x")
print(f"jobs 1 / jobs 2:      {m['jobs 1'] / m['jobs 2']:.2f} x")
print(f"jobs 1 / no tracking: {m['jobs 1'] / m['no tracking']:.2f}")
EOF
