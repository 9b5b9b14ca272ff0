#!/usr/bin/env bash
# The accuracy benchmark: both methods on the whole labelled synthetic set.
#
# Makes COUNT pictures of every kind with velmora-synth (fixed seed) into a
# temporary folder (removed at the end, never committed), runs
#   velmora-batch --method both --truth <kind>/labels.csv <kind>/*.bmp
# on each kind, prints the tool's scoring summary per kind, then one table,
# method x kind: detection rate at 5 px (open eyes), false detections (closed
# eyes) and the median absolute radius error; then the ellipse method's speed
# on a 640 x 480 frame (bench/ellipse_bench), when Google Benchmark is there.
#
# Usage: bench/accuracy.sh [COUNT] [SEED]      (defaults 200 and 1)
# Builds into ${VELMORA_BENCH_DIR:-build-bench}.
set -euo pipefail
cd "$(dirname "$0")/.."

count=${1:-200}
seed=${2:-1}
build=${VELMORA_BENCH_DIR:-build-bench}
kinds=(brown blue green dark infrared face closed)

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
targets=(velmora-batch velmora-synth)
grep -q '^ellipse_bench:' <(cmake --build "$build" --target help) && targets+=(ellipse_bench)
cmake --build "$build" --target "${targets[@]}" >/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/src/synth/velmora-synth" "$work/set" --kinds all --count "$count" --seed "$seed" >/dev/null

for kind in "${kinds[@]}"; do
  echo "== $kind ($count pictures, seed $seed)"
  # Exit status 1 only says that the two-stage method failed on some picture.
  (cd "$work/set/$kind" &&
     "$OLDPWD/$build/velmora-batch" --method both --truth labels.csv -- "${kind}"_*.bmp \
       >"$work/$kind.jsonl" 2>"$work/$kind.summary") || [ $? -eq 1 ]
  cat "$work/$kind.summary"
  echo
done

# The table: rates from the tool's summaries, radius errors from its records.
python3 - "$work" "${kinds[@]}" <<'EOF'
import json, re, statistics, sys
work, kinds = sys.argv[1], sys.argv[2:]
methods = [("two-stage", "radius_error"), ("ellipse", "ellipse_radius_error")]

def cell(summary, row, column):
    for line in summary.splitlines():
        if line.startswith(row):
            return line.split("|")[column + 1].strip().split(" (")[0]
    return "-"

rows = []
for kind in kinds:
    summary = open(f"{work}/{kind}.summary").read()
    records = [json.loads(l) for l in open(f"{work}/{kind}.jsonl")]
    for column, (method, key) in enumerate(methods):
        errors = [abs(r[key]) for r in records if key in r]
        median = f"{statistics.median(errors):.2f} px" if errors else "-"
        detection = "-" if kind == "closed" else cell(summary, "detection rate (centre error <= 5 px):", column)
        false = cell(summary, "false detections (no pupil labelled):", column) if kind == "closed" else "-"
        rows.append((method, kind, detection, false, median))
header = ("method", "kind", "detected at 5 px", "false detections", "median radius error")
print("| " + " | ".join(header) + " |")
print("|" + "|".join("---" for _ in header) + "|")
for method in (m for m, _ in methods):
    for r in rows:
        if r[0] == method:
            print("| " + " | ".join(r) + " |")
EOF

if [ -x "$build/bench/ellipse_bench" ]; then
  echo
  "$build/bench/ellipse_bench" --benchmark_filter='BM_FindPupilEllipse/640/480' --benchmark_min_time=0.5 2>/dev/null |
    awk '/BM_FindPupilEllipse/ { print "speed: ellipse method, 640 x 480, one thread: " $2 " " $3 " a picture" }'
fi
