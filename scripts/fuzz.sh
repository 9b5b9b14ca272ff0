#!/usr/bin/env bash
# Runs the libFuzzer targets, two at a time at the lowest priority, each on a
# copy of its committed seed corpus (the checkout is never written to).
#
#   scripts/fuzz.sh SECONDS [TARGET...]
#
# TARGET is one of bmp ico emf wmf jpeg png tiff webp batch metafile routines pupillometry labels
# arguments video (all by default).
# Builds the targets in ${VELMORA_FUZZ_DIR:-build-fuzz} with clang first;
# video links the FFmpeg that scripts/ffmpeg-asan.sh builds with the
# sanitizers (once; later runs find it in its cache), which is not counted
# in the seconds.
# Work directories, logs and any crashing input go to
# ${VELMORA_FUZZ_WORK:-a new temporary directory}. Exits non-zero when any
# target reports a finding, after printing its log's tail.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:?usage: scripts/fuzz.sh SECONDS [TARGET...]}
shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(bmp ico emf wmf jpeg png tiff webp batch metafile routines pupillometry labels arguments video)

build_dir=${VELMORA_FUZZ_DIR:-build-fuzz}
work=${VELMORA_FUZZ_WORK:-$(mktemp -d /tmp/velmora-fuzz.XXXXXX)}
mkdir -p "$work"

ffmpeg=()
if [[ " ${targets[*]} " == *" video "* ]]; then
  ffmpeg_start=$SECONDS
  prefix=$(scripts/ffmpeg-asan.sh)
  echo "FFmpeg with the sanitizers: $prefix ($((SECONDS - ffmpeg_start)) s)"
  ffmpeg=(-DVELMORA_FFMPEG_PREFIX="$prefix")
fi
CC=clang CXX=clang++ cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELMORA_FUZZ=ON -DVELMORA_BUILD_TESTS=OFF -DVELMORA_BUILD_BENCH=OFF "${ffmpeg[@]}" >/dev/null
fuzz_targets=()
for t in "${targets[@]}"; do fuzz_targets+=("fuzz_$t"); done
cmake --build "$build_dir" --target "${fuzz_targets[@]}" --parallel "$(nproc)"

# Pictures up to the loader's limits (2^28 pixels) are valid and may take a
# gigabyte or two while they are converted; one allocation past the largest
# the loader allows (Qt's 1 GiB for an image) is a finding.
run_one() {
  local t=$1 dir=$work/$1
  mkdir -p "$dir/corpus" "$dir/artifacts"
  cp -r fuzz/corpus/"$t"/. "$dir/corpus/"
  QT_QPA_PLATFORM=offscreen \
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=0 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  nice -n 19 "$build_dir/fuzz/fuzz_$t" -dict=fuzz/picture.dict -max_total_time="$seconds" \
    -max_len=8192 -timeout=30 -rss_limit_mb=4096 -malloc_limit_mb=1100 -print_final_stats=1 \
    -artifact_prefix="$dir/artifacts/" "$dir/corpus" >"$dir/log" 2>&1
}

failed=0
declare -A pids=()
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge 2 ]; do wait -n || true; done
  run_one "$t" &
  pids[$t]=$!
done
for t in "${targets[@]}"; do
  status=0
  wait "${pids[$t]}" || status=$?
  runs=$(grep -oE '^stat::number_of_executed_units: [0-9]+' "$work/$t/log" | awk '{print $2}' || true)
  if [ "$status" -eq 0 ]; then
    echo "fuzz_$t: ${runs:-?} runs in ${seconds}s, clean"
  else
    failed=1
    echo "fuzz_$t: FINDING (exit $status); log $work/$t/log, input in $work/$t/artifacts/"
    tail -n 40 "$work/$t/log"
  fi
done
exit "$failed"
