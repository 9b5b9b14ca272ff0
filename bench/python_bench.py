#!/usr/bin/python3
"""Benchmarks of the Python module and of velmora-dask (figures, not tests).

    PYTHONPATH=build/python /usr/bin/python3 bench/python_bench.py [--files 500] [--skip-dask]

1. velmora.analyse on a 640 x 480 array (the built-in eye scaled up by
   nearest neighbour) against the core's own time for the same picture
   (AnalysePicture timed in C++, the array copied once beforehand); best of
   many runs each. Target: at most 1.1 x.
2. velmora.dask over 500 JPEGs of 640 x 480 on a local cluster of two
   worker processes against one (threads_per_worker=1, 127.0.0.1), the
   cluster started and warmed up first; and the whole velmora-dask command
   (start-up included) with --jobs 2 against --jobs 1. Target: at least 1.7 x.
   The JPEGs are written with Pillow (Debian python3-pil), for this script only.
"""

import argparse
import logging
import os
import subprocess
import sys
import tempfile
import time
import timeit
from pathlib import Path

import numpy as np

import velmora
from velmora import _velmora

ROOT = Path(__file__).resolve().parents[1]


def scaled_sample(width, height):
    eye = velmora.read(ROOT / "resources" / "sample.bmp")
    rows = np.arange(height) * eye.shape[0] // height
    cols = np.arange(width) * eye.shape[1] // width
    return np.ascontiguousarray(eye[rows][:, cols])


def binding_overhead():
    # Best single calls on both sides: the core's time is the best of many
    # AnalysePicture runs, each timed alone in C++ on a picture copied once;
    # the module's the best of many velmora.analyse calls, each timed alone
    # (the copy into the picture, the record and the call included).
    image = scaled_sample(640, 480)
    assert velmora.analyse(image)["width"] == 640
    bgr = np.ascontiguousarray(image[..., ::-1])
    frame = np.zeros((520, 700, 3), np.uint8)
    frame[20:500, 30:670] = image
    view = frame[20:500, 30:670]
    cases = [("RGB array", lambda: velmora.analyse(image)),
             ("BGR array", lambda: velmora.analyse(bgr, channels="bgr")),
             ("RGB crop view", lambda: velmora.analyse(view))]
    core, best = 1e9, {}
    for _ in range(3):  # interleaved rounds
        core = min(core, _velmora._time_core(image, 0, 200))
        for label, fn in cases:
            best[label] = min(best.get(label, 1e9), min(timeit.repeat(fn, number=1, repeat=200)))
    print("velmora.analyse on 640 x 480 against the core (best single call)")
    print(f"  core (AnalysePicture)  {core * 1e3:7.3f} ms")
    for label, t in best.items():
        print(f"  {label:21}  {t * 1e3:7.3f} ms   ratio {t / core:5.3f}")


def write_jpegs(directory, count):
    from PIL import Image
    base = scaled_sample(640, 480)
    files = []
    for i in range(count):
        shifted = np.roll(base, (i % 23 - 11, i % 37 - 18), axis=(0, 1))
        path = Path(directory) / f"eye{i:04}.jpg"
        Image.fromarray(shifted).save(path, quality=90)
        files.append(str(path))
    return files


def dask_scaling(count):
    from dask.distributed import Client, LocalCluster
    import velmora.dask
    with tempfile.TemporaryDirectory() as d:
        files = write_jpegs(d, count)
        times = {}
        for workers in (1, 2):
            with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                              dashboard_address=None, silence_logs=logging.ERROR) as cluster, \
                    Client(cluster) as client:
                client.wait_for_workers(workers)
                list(velmora.dask.process_files(client, files[:20]))  # warm up
                best = 1e9
                for _ in range(3):
                    start = time.perf_counter()
                    n = sum(1 for _ in velmora.dask.process_files(client, files))
                    best = min(best, time.perf_counter() - start)
                    assert n == count
                times[workers] = best
        command = {}
        dask_cmd = ROOT / "build" / "velmora-dask"
        for workers in (1, 2):
            start = time.perf_counter()
            subprocess.run([str(dask_cmd), "--jobs", str(workers), *files], check=True, stdout=subprocess.DEVNULL)
            command[workers] = time.perf_counter() - start
        batch = {}
        for jobs in (1, 2):
            start = time.perf_counter()
            subprocess.run([str(ROOT / "build" / "velmora-batch"), "--jobs", str(jobs), *files], check=True,
                           stdout=subprocess.DEVNULL)
            batch[jobs] = time.perf_counter() - start
    print(f"{count} JPEGs of 640 x 480 (best of 3 runs on a started cluster)")
    print(f"  velmora.dask, 1 worker    {times[1]:6.2f} s   {count / times[1]:6.1f} files/s")
    print(f"  velmora.dask, 2 workers   {times[2]:6.2f} s   {count / times[2]:6.1f} files/s   speed-up {times[1] / times[2]:4.2f}")
    print(f"  velmora-dask --jobs 1     {command[1]:6.2f} s (whole command, cluster start-up included)")
    print(f"  velmora-dask --jobs 2     {command[2]:6.2f} s   speed-up {command[1] / command[2]:4.2f}")
    print(f"  velmora-batch --jobs 1/2  {batch[1]:6.2f} s / {batch[2]:6.2f} s   speed-up {batch[1] / batch[2]:4.2f}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--files", type=int, default=500)
    parser.add_argument("--skip-dask", action="store_true")
    args = parser.parse_args()
    print(f"{os.cpu_count()} cores, load average {os.getloadavg()[0]:.2f}")
    binding_overhead()
    if not args.skip_dask:
        dask_scaling(args.files)


if __name__ == "__main__":
    sys.exit(main())
