#!/usr/bin/env bash
# Builds velmora-batch and its tests with ThreadSanitizer into
# ${VELMORA_TSAN_DIR:-build-tsan}, runs the batch tests (which run the built
# program, --jobs 4 included), then the program itself with --jobs 4 on many
# files of different sizes, good and bad, with and without --save, and checks
# that its output is the output of --jobs 1. Any data race fails the run.
# Only the batch tool is built. The window's video player has threads of its
# own (reading, analysing, presenting), but its tests run inside Qt, which is
# not built with the sanitizer: its thread pool and event queues give false
# reports, so they are not run here.
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${VELMORA_TSAN_DIR:-build-tsan}
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1"
export QT_QPA_PLATFORM=offscreen

cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_SANITIZE_THREAD=ON \
  -DVELMORA_BUILD_BENCH=OFF >/dev/null
cmake --build "$build_dir" --parallel "$(nproc)" --target velmora-batch batch_tests video_batch_tests
"$build_dir/tests/batch/batch_tests" --gtest_brief=1
# Videos: frames spread over the workers and handed back in order.
"$build_dir/tests/batch/video_batch_tests" --gtest_brief=1

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# 40 pictures of falling sizes (later files tend to finish first), a picture
# that fails at the refinement, a missing file and one that is not a picture.
python3 - "$work" <<'PY'
import struct, sys, os
d = sys.argv[1]
def bmp(path, w, h, pixel):
    row = (3 * w + 3) // 4 * 4
    data = bytearray()
    for y in range(h - 1, -1, -1):
        line = bytearray()
        for x in range(w):
            line += bytes(pixel(x, y))
        data += line + bytes(row - 3 * w)
    header = b"BM" + struct.pack("<IHHI", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + data)
for i in range(40):
    w, h = 200 - 4 * i, 150 - 3 * i
    bmp(os.path.join(d, f"f{i:02d}.bmp"), w, h,
        lambda x, y, i=i: ((x * 7 + i) & 255, (y * 5) & 255, 90 if (x - w // 2) ** 2 + (y - h // 2) ** 2 > 100 else 20))
bmp(os.path.join(d, "line.bmp"), 40, 1, lambda x, y: (20, 8 * x % 256, 200))
open(os.path.join(d, "broken.bmp"), "wb").write(b"BM not a bitmap")
PY
files=("$work"/f*.bmp "$work/line.bmp" "$work/missing.bmp" "$work/broken.bmp")
run() {  # expected exit status, output file, arguments...
  local want=$1 out=$2 status=0
  shift 2
  "$build_dir/velmora-batch" "$@" >"$out" || status=$?
  [ "$status" = "$want" ] || { echo "tsan.sh: velmora-batch $* exited with $status, not $want" >&2; exit 1; }
}
for options in "" "--plus 2 --save $work/out" "--csv"; do
  # shellcheck disable=SC2086
  run 1 "$work/serial.txt" --jobs 1 $options "${files[@]}"
  for jobs in 2 4; do
    # shellcheck disable=SC2086
    run 1 "$work/parallel.txt" --jobs $jobs $options "${files[@]}"
    cmp -s "$work/serial.txt" "$work/parallel.txt" ||
      { echo "tsan.sh: --jobs $jobs $options differs from --jobs 1" >&2; exit 1; }
  done
done
echo "ThreadSanitizer: batch tests and parallel runs clean"
