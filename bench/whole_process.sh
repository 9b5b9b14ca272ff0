#!/usr/bin/env bash
# The whole-process benchmark: velmora-batch as a user runs it, next to the
# same method written with OpenCV (bench/opencv_method.cpp), both timed by
# hyperfine as whole processes on one thread, on
#   - one 4000 x 3000 BMP, the same picture as JPEG,
#   - 120 photo-like 640 x 480 JPEGs (fixed seed, bench/make_fixtures.cpp),
# plus velmora-batch --jobs 2 on the 120 JPEGs and the peak memory (maximum
# resident set size from /usr/bin/time) of one 4000 x 3000 picture.
# Prints the medians and the ratios of one run.
#
# Usage: bench/whole_process.sh [RUNS]      (default 10 runs a command)
# Builds into ${VELMORA_BENCH_DIR:-build-bench}; fixtures are made once into
# ${VELMORA_FIXTURES:-<build dir>/whole-process}. Needs hyperfine; the OpenCV
# side needs libopencv-dev (Debian packages), without it only velmora-batch
# is timed.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-10}
build=${VELMORA_BENCH_DIR:-build-bench}
fixtures=${VELMORA_FIXTURES:-$build/whole-process}
command -v hyperfine >/dev/null || { echo "hyperfine is missing (apt-get install hyperfine)" >&2; exit 2; }
opencv=OFF
dpkg-query -W -f='${Status}' libopencv-dev 2>/dev/null | grep -q "install ok installed" && opencv=ON

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_WITH_OPENCV=$opencv >/dev/null
targets=(velmora-batch velmora_bench_fixtures)
[ $opencv = ON ] && targets+=(velmora_opencv_method)
cmake --build "$build" --target "${targets[@]}" >/dev/null

if [ ! -f "$fixtures/photos/eye-119.jpg" ]; then
  echo "Making the fixtures in $fixtures"
  "$build/bench/velmora_bench_fixtures" "$fixtures"
fi
batch=$build/velmora-batch
method=$build/bench/velmora_opencv_method
bmp=$fixtures/eye-4000x3000.bmp
jpg=$fixtures/eye-4000x3000.jpg
photos=$(printf '%s ' "$fixtures"/photos/*.jpg)

results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
time_pair() {  # name, velmora-batch arguments..., then the OpenCV program's
  local name=$1 files=$2
  local cmds=(-n "velmora-batch --jobs 1" "$batch --jobs 1 $files")
  [ $opencv = ON ] && cmds+=(-n "opencv" "$method $files")
  [ "$name" = photos ] && cmds+=(-n "velmora-batch --jobs 2" "$batch --jobs 2 $files")
  echo "== $name"
  hyperfine -N --warmup 1 --runs "$runs" --style basic --export-json "$results/$name.json" "${cmds[@]}" \
    | grep -E "^(Benchmark|  Time)"
}
time_pair bmp "$bmp"
time_pair jpg "$jpg"
time_pair photos "$photos"

echo "== peak memory (maximum resident set size, 3 runs, largest)"
peak() {
  local most=0 kib
  for _ in 1 2 3; do
    kib=$( { /usr/bin/time -f '%M' "$@" >/dev/null; } 2>&1 | tail -1)
    [ "$kib" -gt "$most" ] && most=$kib
  done
  echo "$most"
}
{
  echo "velmora-batch bmp $(peak "$batch" --jobs 1 "$bmp")"
  echo "velmora-batch jpg $(peak "$batch" --jobs 1 "$jpg")"
  if [ $opencv = ON ]; then
    echo "opencv bmp $(peak "$method" "$bmp")"
    echo "opencv jpg $(peak "$method" "$jpg")"
  fi
} >"$results/memory.txt"

python3 - "$results" <<'PY'
import json, os, sys
d = sys.argv[1]
def medians(name):
    with open(os.path.join(d, name + ".json")) as f:
        return {r["command"]: r["median"] for r in json.load(f)["results"]}
print()
print(f"{'median wall time (s)':28}{'velmora-batch':>15}{'opencv':>10}{'ratio':>8}   target")
for name, label in (("bmp", "4000x3000 BMP"), ("jpg", "4000x3000 JPEG"), ("photos", "120 JPEGs 640x480")):
    m = medians(name)
    v, o = m["velmora-batch --jobs 1"], m.get("opencv")
    ratio = f"{v / o:8.2f}" if o else f"{'-':>8}"
    print(f"{label:28}{v:15.3f}{(o or float('nan')):10.3f}{ratio}   <= 0.50")
m = medians("photos")
j1, j2 = m["velmora-batch --jobs 1"], m["velmora-batch --jobs 2"]
print(f"{'--jobs 2 speed-up, 120 JPEGs':28}{j1 / j2:15.2f}{'':18}   >= 1.80")
decoded = 4000 * 3000 * 3
print()
print(f"{'peak memory (MiB)':28}{'velmora-batch':>15}{'opencv':>10}   target (decoded + 30 MiB)")
mem = {}
for line in open(os.path.join(d, "memory.txt")):
    who, kind, kib = line.split()
    mem[(who, kind)] = int(kib) / 1024
for kind, label in (("bmp", "4000x3000 BMP"), ("jpg", "4000x3000 JPEG")):
    o = mem.get(("opencv", kind))
    print(f"{label:28}{mem[('velmora-batch', kind)]:15.1f}{(o or float('nan')):10.1f}   <= {decoded / 2**20 + 30:.1f}")
PY
