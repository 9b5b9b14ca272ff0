#!/usr/bin/env python3
"""Ratios from one velmora_bench run.

    build/bench/velmora_bench --benchmark_repetitions=5 \
        --benchmark_out=bench.json --benchmark_out_format=json
    python3 bench/ratios.py bench.json

Takes the median of the repetitions (or the single run) of every benchmark
and prints each step against its baseline, size by size. OpenCV rows appear
when the program was built with VELMORA_WITH_OPENCV.
"""
import json
import sys

PAIRS = [
    ("hue picture / cvtColor HSV_FULL", "BM_Hue", "BM_CvHsvFull"),
    ("projections / two reduce calls", "BM_Projections", "BM_CvReduce"),
    ("smoothing / gray + blur 3x3", "BM_Smooth", "BM_CvGrayBlur"),
    ("in-place pass / gray + blur 3x3", "BM_SmoothInPlace", "BM_CvGrayBlur"),
    ("press / single-pixel press", "BM_Press", "BM_PressSinglePixel"),
    ("typical run / copy of the bytes", "BM_TypicalRun", "BM_Copy"),
    ("numbers only / copy of the bytes", "BM_TypicalRunNumbers", "BM_Copy"),
    ("numbers only / typical run", "BM_TypicalRunNumbers", "BM_TypicalRun"),
    ("hue sums / cvtColor HSV_FULL", "BM_HueSums", "BM_CvHsvFull"),
    ("hue picture / copy", "BM_Hue", "BM_Copy"),
    ("projections / copy", "BM_Projections", "BM_Copy"),
    ("smoothing / copy", "BM_Smooth", "BM_Copy"),
    ("in-place pass / copy", "BM_SmoothInPlace", "BM_Copy"),
]
BUTTONS = ["BM_Hue", "BM_IpfButton", "BM_Smooth", "BM_SmoothInPlace", "BM_Press", "BM_HueSums"]


def main(path):
    with open(path) as f:
        data = json.load(f)
    times = {}  # (name, size) -> real time in microseconds
    single = {}
    for b in data["benchmarks"]:
        name, _, size = b["run_name"].partition("/")
        size = size.replace("w:", "").replace("/h:", "x")
        scale = {"ns": 1e-3, "us": 1.0, "ms": 1e3, "s": 1e6}[b["time_unit"]]
        t = b["real_time"] * scale
        if b.get("run_type") == "aggregate":
            if b.get("aggregate_name") == "median":
                times[(name, size)] = t
        else:
            single.setdefault((name, size), t)
    for k, t in single.items():
        times.setdefault(k, t)
    sizes = sorted({s for _, s in times}, key=lambda s: [int(v) for v in s.split("x")])

    print(f"{'ratio (median real time)':34}" + "".join(f"{s:>12}" for s in sizes))
    for label, a, b in PAIRS:
        cells = []
        for s in sizes:
            if (a, s) in times and (b, s) in times and times[(b, s)] > 0:
                cells.append(f"{times[(a, s)] / times[(b, s)]:12.2f}")
            else:
                cells.append(f"{'-':>12}")
        if any(c.strip() != "-" for c in cells):
            print(f"{label:34}" + "".join(cells))
    print()
    print(f"{'milliseconds per button':34}" + "".join(f"{s:>12}" for s in sizes))
    for name in BUTTONS + ["BM_TypicalRun", "BM_TypicalRunNumbers", "BM_Copy"]:
        print(f"{name[3:]:34}" + "".join(
            f"{times[(name, s)] / 1e3:12.3f}" if (name, s) in times else f"{'-':>12}"
            for s in sizes))


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "bench.json")
