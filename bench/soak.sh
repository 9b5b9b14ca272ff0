#!/usr/bin/env bash
# Long runs stay flat: a generated 192 x 192, 120 fps video (a dark disc
# moving over a noisy grey ground, H.264) through the three front ends that
# read videos, each sampled every second by bench/soak_sample.py:
#   batch   velmora-batch --method ellipse --jobs 2
#   python  a loop over velmora.analyse_video(video, method="ellipse")
#   dask    velmora-dask --method ellipse --jobs 2 (its local cluster; memory,
#           files and threads summed over the command and its workers)
# The table gives resident memory after warm-up, at the end, the growth
# between and the peak (MiB), open files (all processes, and the command's
# own) and threads (min-max after warm-up), and the records written. Then the
# interrupt check: each front end signalled a few seconds into a run (SIGINT
# and SIGTERM; the Python loop SIGINT, its KeyboardInterrupt; velmora-dask
# 25 s after its start, as its records come a task at a time), with its exit
# status, whether every output line is a whole record, and the part-written
# files left (--save and --events given to the tools).
#
# Not a test: an hour of video takes hours. Needs the ffmpeg command (with
# libx264). Builds into ${VELMORA_BENCH_DIR:-build}; the video is kept in
# ${VELMORA_BENCH_WORK:-/tmp/velmora-soak} for later runs.
#
#   bench/soak.sh [SECONDS]     # seconds of video, default 3600
#   VELMORA_SOAK_FRONT_ENDS="batch python" bench/soak.sh 600
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD
build=$(realpath -m "${VELMORA_BENCH_DIR:-build}")
work=${VELMORA_BENCH_WORK:-/tmp/velmora-soak}
seconds=${1:-3600}
fronts=${VELMORA_SOAK_FRONT_ENDS:-batch python dask}
python=/usr/bin/python3
sampler="$python $source_dir/bench/soak_sample.py"
mkdir -p "$work"

if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
nice -n 10 cmake --build "$build" --parallel 2 --target velmora-batch _velmora velmora_python_package >/dev/null
export PYTHONPATH="$build/python"

video="$work/disc_${seconds}s.mp4"
if [ ! -f "$video" ]; then
  # The pupil: a dark disc of radius 18, moving on two slow sines.
  ffmpeg -loglevel error -y -f lavfi \
    -i "color=c=black:s=40x40,format=rgba,geq=r=24:g=22:b=20:a='if(lt(hypot(X-19.5,Y-19.5),18),255,0)'" \
    -frames:v 1 "$work/disc.png"
  ffmpeg -loglevel error -y -f lavfi -i "color=c=0xa89888:s=192x192:r=120:d=$seconds" -i "$work/disc.png" \
    -filter_complex "[0][1]overlay=x='76+40*sin(2*PI*t/3)':y='76+25*sin(2*PI*t/5)',noise=alls=6:allf=t,format=yuv420p" \
    -c:v libx264 -preset veryfast -crf 20 -g 240 "$video.part.mp4"
  mv "$video.part.mp4" "$video"
fi
echo "video: $video ($((seconds * 120)) frames of 192 x 192 at 120 fps, $(du -h "$video" | cut -f1))"

batch=("$build/velmora-batch" --method ellipse --jobs 2)
dask=("$build/velmora-dask" --method ellipse --jobs 2)
loop=("$python" -c '
import json, sys, velmora
for record in velmora.analyse_video(sys.argv[1], fps=120, method="ellipse"):
    sys.stdout.write(json.dumps(record) + "\n")
')

echo
printf "front end\ttime\tstatus\tRSS warm MiB\tRSS end MiB\tgrowth MiB\tpeak MiB\tfds all\tfds main\tthreads\trecords\n"
for front in $fronts; do
  case $front in
    batch)  command=("${batch[@]}" "$video") ;;
    python) command=("${loop[@]}" "$video") ;;
    dask)   command=("${dask[@]}" "$video") ;;
    *) echo "unknown front end: $front" >&2; exit 2 ;;
  esac
  (cd "$work" && $sampler run "$front" "$work/$front.out" -- "${command[@]}" 2>"$work/$front.err")
done

echo
echo "interrupts (signalled ${VELMORA_SOAK_INTERRUPT_AFTER:-3} s after the first record):"
after=${VELMORA_SOAK_INTERRUPT_AFTER:-3}
for front in $fronts; do
  signals="SIGINT SIGTERM"
  [ "$front" = python ] && signals=SIGINT
  for sig in $signals; do
    dir="$work/interrupt-$front-$sig"
    rm -rf "$dir"
    mkdir -p "$dir/saved"
    case $front in
      batch)  command=("${batch[@]}" --save "$dir/saved" --events "$dir/events.csv" "$video") ;;
      python) command=("${loop[@]}" "$video") ;;
      dask)   command=("${dask[@]}" --save "$dir/saved" --events "$dir/events.csv" "$video") ;;
    esac
    # velmora-dask's records come a whole task at a time (under --save the
    # whole video in one): signalled a while after its start instead.
    when=$after
    [ "$front" = dask ] && when=-${VELMORA_SOAK_DASK_INTERRUPT_AFTER:-25}
    (cd "$dir" && $sampler interrupt "$front" "$sig" "$when" "$dir/out.jsonl" "$dir" -- "${command[@]}" \
      2>"$dir/err.txt")
  done
done
