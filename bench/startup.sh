#!/usr/bin/env bash
# Start-up as a user pays it in a shell loop over files: velmora-batch on the
# built-in sample against ImageMagick's `identify` of the same file, both
# whole processes timed by hyperfine in turns (paired runs), and their peak
# memory (maximum resident set size from /usr/bin/time, the median of 5).
# Prints the medians and the ratios of one run; the targets are a time ratio
# of at most 1.0 and a memory ratio of at most 1.5.
#
# Usage: bench/startup.sh [BUILD_DIR] [RUNS]   (defaults: build, 100)
# Needs hyperfine and imagemagick (Debian packages).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-100}
for tool in hyperfine identify /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (apt-get install hyperfine imagemagick time)" >&2; exit 2; }
done
sample=resources/sample.bmp
batch="$build/velmora-batch $sample"
identify="identify $sample"

json=$(mktemp)
trap 'rm -f "$json"' EXIT
hyperfine -N --warmup 10 --runs "$runs" --export-json "$json" "$batch" "$identify" >/dev/null
peak() {  # median maximum resident set size in KiB of five runs
  for _ in 1 2 3 4 5; do /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; done | sort -n | sed -n 3p
}
batch_kib=$(peak $batch)
identify_kib=$(peak $identify)
/usr/bin/python3 - "$json" "$batch_kib" "$identify_kib" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["results"]
(b, i), (bk, ik) = [r["median"] * 1e3 for r in runs], (int(sys.argv[2]), int(sys.argv[3]))
print(f"velmora-batch on the sample: {b:6.1f} ms  {bk / 1024:5.1f} MiB")
print(f"identify of the sample:      {i:6.1f} ms  {ik / 1024:5.1f} MiB")
print(f"ratio: time {b / i:.2f} x (target <= 1.0), memory {bk / ik:.2f} x (target <= 1.5)")
PY
