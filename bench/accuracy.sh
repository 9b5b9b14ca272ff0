#!/usr/bin/env bash
# The accuracy benchmark: both methods on the labelled synthetic set, and on
# the real development sets when they are there.
#
# Makes COUNT pictures of every synthetic kind with velmora-synth (fixed
# seed) into a temporary folder (removed at the end, never committed), runs
#   velmora-batch --method both --truth <kind>/labels.csv <kind>/*.bmp
# on each kind and, when REAL names the folder that holds the real
# development sets (nir-closeups/, colour-closeups/, faces/, eye-camera/recN/;
# see the README's "Accuracy"), on each of them too. It prints each set's
# summary, then:
#   - one table, method x set: detection rate at 5 px (pictures with a pupil),
#     false detections (pictures labelled with none), median absolute radius
#     error; for the real sets also the detection rate after scaling each
#     picture so its pupil is 13 to 23 px across (the error scaled alike) and
#     the detection rates of the even- and odd-numbered pictures (frames);
#   - the ellipse method's detection rate and false detections against its
#     confidence threshold, per set;
#   - the ellipse method's time for a 640 x 480 frame (bench/ellipse_bench),
#     when Google Benchmark is there.
#
# Usage: bench/accuracy.sh [COUNT] [SEED] [REAL]   (defaults 200, 1, no real sets)
# Builds into ${VELMORA_BENCH_DIR:-build-bench}.
set -euo pipefail
cd "$(dirname "$0")/.."

count=${1:-200}
seed=${2:-1}
real=${3:-}
build=${VELMORA_BENCH_DIR:-build-bench}
kinds=(brown blue green dark infrared face closed photo bright)

launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release "${launcher[@]}" >/dev/null
targets=(velmora-batch velmora-synth)
grep -q '^ellipse_bench:' <(cmake --build "$build" --target help) && targets+=(ellipse_bench)
cmake --build "$build" --target "${targets[@]}" >/dev/null
# The runs below change folder: the build folder as an absolute path.
case $build in /*) ;; *) build=$PWD/$build ;; esac
batch=$build/velmora-batch

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/src/synth/velmora-synth" "$work/set" --kinds all --count "$count" --seed "$seed" >/dev/null

# run NAME DIR LABELS FILE...: both methods on FILEs in DIR, records and summary kept.
run() {
  local name=$1 dir=$2 labels=$3
  shift 3
  echo "== $name"
  # Exit status 1 only says that the two-stage method failed on some picture.
  (cd "$dir" && "$batch" --method both --truth "$labels" -- "$@" >"$work/$name.jsonl" 2>"$work/$name.summary") ||
    [ $? -eq 1 ]
  cat "$work/$name.summary"
  echo
}

sets=()
for kind in "${kinds[@]}"; do
  (cd "$work/set/$kind" && ls "${kind}"_*.bmp) >"$work/$kind.files"
  mapfile -t files <"$work/$kind.files"
  run "$kind" "$work/set/$kind" labels.csv "${files[@]}"
  sets+=("$kind")
done

realsets=()
if [ -n "$real" ] && [ -d "$real" ]; then
  if [ -f "$real/nir-closeups/labels.csv" ]; then
    run nir-closeups "$real/nir-closeups" labels.csv $(cd "$real/nir-closeups" && ls images/*.jpg)
    realsets+=(nir-closeups)
  fi
  if [ -f "$real/colour-closeups/labels.csv" ]; then
    run colour-closeups "$real/colour-closeups" labels.csv $(cd "$real/colour-closeups" && ls images/*.png)
    realsets+=(colour-closeups)
  fi
  if [ -f "$real/faces/labels.csv" ]; then
    run faces "$real/faces" labels.csv $(cd "$real/faces" && ls images/*.png)
    realsets+=(faces)
  fi
  for rec in "$real"/eye-camera/rec*; do
    [ -f "$rec/truth.csv" ] || continue
    run "eye-camera-$(basename "$rec")" "$rec" truth.csv eye0.avi
    realsets+=("eye-camera-$(basename "$rec")")
  done
else
  echo "(no real development sets at $real: synthetic kinds only)"
  echo
fi

python3 - "$work" "${#sets[@]}" "${sets[@]}" "${realsets[@]}" <<'EOF'
import json, statistics, sys
work, n = sys.argv[1], int(sys.argv[2])
synthetic, real = sys.argv[3:3 + n], sys.argv[3 + n:]
methods = [("two-stage", "centre", "radius", "centre_error", "radius_error"),
           ("ellipse", "ellipse", "ellipse", "ellipse_centre_error", "ellipse_radius_error")]

def records(name):
    return [json.loads(l) for l in open(f"{work}/{name}.jsonl")]

def found(r, method):
    if method == "ellipse":
        return r.get("ellipse") is not None
    return "centre" in r and "error" not in r

def labelled(r):
    t = r.get("truth")
    return isinstance(t, list) and len(t) >= 2

def no_pupil(r):
    return "truth" in r and not labelled(r)

def label_radius(r):
    t = r["truth"]
    # One row: [cx, cy, r]; several: [[cx, cy, r], ...] (the nearest scored).
    if t and isinstance(t[0], list):
        return None
    return t[2] if len(t) > 2 and isinstance(t[2], (int, float)) else None

def pct(a, b):
    return f"{100.0 * a / b:.2f}%" if b else "-"

rows, curves = [], []
for name in synthetic + real:
    recs = records(name)
    with_pupil = [r for r in recs if labelled(r)]
    without = [r for r in recs if no_pupil(r)]
    for method, _, _, err_key, rad_key in methods:
        hits = [r for r in with_pupil if found(r, method) and r.get(err_key, 1e9) <= 5]
        falses = [r for r in without if found(r, method)]
        errors = [abs(r[rad_key]) for r in recs if rad_key in r]
        row = [method, name, pct(len(hits), len(with_pupil)), pct(len(falses), len(without)),
               f"{statistics.median(errors):.2f} px" if errors else "-"]
        if name in real:
            def scaled(r):
                lr = label_radius(r)
                s = min(max(2 * lr, 13), 23) / (2 * lr) if lr else 1.0
                return found(r, method) and r.get(err_key, 1e9) * s <= 5
            half = [[r for i, r in enumerate(with_pupil) if i % 2 == h] for h in (0, 1)]
            row += [pct(sum(scaled(r) for r in with_pupil), len(with_pupil)),
                    " / ".join(pct(sum(1 for r in hh if found(r, method) and r.get(err_key, 1e9) <= 5), len(hh))
                               for hh in half)]
        else:
            row += ["", ""]
        rows.append(row)
        if method == "ellipse":
            conf = lambda r: r["ellipse"]["confidence"]
            line = []
            for t in (0.45, 0.5, 0.6, 0.7, 0.8, 0.9, 0.95):
                det = sum(1 for r in hits if conf(r) >= t)
                fa = sum(1 for r in falses if conf(r) >= t)
                line.append(f"{t:.2f}: {pct(det, len(with_pupil))} / {pct(fa, len(without))}")
            curves.append((name, line))

header = ("method", "set", "detected at 5 px", "false detections", "median radius error",
          "at 5 px, pupil 13-23 px", "even / odd pictures")
print("| " + " | ".join(header) + " |")
print("|" + "|".join("---" for _ in header) + "|")
for method in ("two-stage", "ellipse"):
    for r in rows:
        if r[0] == method:
            print("| " + " | ".join(r) + " |")
print()
print("ellipse: detection rate / false detections at confidence threshold t")
for name, line in curves:
    print(f"  {name}: " + ", ".join(line))
EOF

if [ -x "$build/bench/ellipse_bench" ]; then
  echo
  "$build/bench/ellipse_bench" --benchmark_filter='BM_FindPupilEllipse/640/480' --benchmark_min_time=0.5 2>/dev/null |
    awk '/BM_FindPupilEllipse/ { print "speed: ellipse method, 640 x 480, one thread: " $2 " " $3 " a picture" }'
fi
