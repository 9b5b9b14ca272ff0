"""Shared pieces of the Python tests: the built tools, pictures written as
files, and velmora-batch's output for them (the reference every result is
compared with)."""

import json
import os
import struct
import subprocess
import zlib
from pathlib import Path

import numpy as np
import pytest

SOURCE_DIR = Path(os.environ.get("VELMORA_SOURCE_DIR", Path(__file__).resolve().parents[2]))
BUILD_DIR = Path(__file__).resolve().parents[2] / "build"
BATCH = os.environ.get("VELMORA_BATCH", str(BUILD_DIR / "velmora-batch"))
DASK = os.environ.get("VELMORA_DASK", str(BUILD_DIR / "velmora-dask"))
SYNTH = os.environ.get("VELMORA_SYNTH", str(BUILD_DIR / "src" / "synth" / "velmora-synth"))


def write_bmp(path, rgb):
    """A 24-bit bottom-up BMP of an (H, W, 3) RGB array."""
    h, w, _ = rgb.shape
    row = w * 3
    pad = (4 - row % 4) % 4
    body = b"".join(rgb[y, :, ::-1].tobytes() + b"\0" * pad for y in range(h - 1, -1, -1))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(body), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(body), 2835, 2835, 0, 0)
    Path(path).write_bytes(header + info + body)


def write_png(path, rgb):
    """An 8-bit RGB PNG of an (H, W, 3) array (no filter)."""
    h, w, _ = rgb.shape
    raw = b"".join(b"\0" + rgb[y].tobytes() for y in range(h))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    Path(path).write_bytes(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
                           chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def eye(width, height, cx, cy, seed=0):
    """A photo-like eye: skin, an iris, a dark pupil with a highlight, noise."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:height, 0:width]
    d = np.hypot(x - cx, y - cy)
    r = min(width, height) // 5
    img = np.empty((height, width, 3), np.float64)
    img[:] = (205, 160, 140)
    img[d < 2.2 * r] = (110, 85, 60)
    img[d < r] = (25, 20, 22)
    img[np.hypot(x - cx - r // 3, y - cy - r // 3) < r / 6] = (250, 250, 250)
    img += rng.normal(0, 8, img.shape)
    return np.clip(img, 0, 255).astype(np.uint8)


def run_batch(files, *options, cwd=None):
    """velmora-batch on `files`: (exit status, stdout lines as bytes, stderr)."""
    p = subprocess.run([BATCH, "--jobs", "1", *options, "--", *map(str, files)], capture_output=True, cwd=cwd)
    return p.returncode, p.stdout.splitlines(), p.stderr


@pytest.fixture(scope="session")
def sample_image():
    import velmora
    return velmora.read(SOURCE_DIR / "resources" / "sample.bmp")


@pytest.fixture(scope="session")
def picture_dir(tmp_path_factory, sample_image):
    """Pictures the batch tool and the module both read: good ones of several
    kinds and sizes, one the method fails on, files the loader refuses."""
    d = tmp_path_factory.mktemp("pictures")
    write_bmp(d / "sample.bmp", sample_image)
    write_png(d / "sample.png", sample_image)
    write_bmp(d / "eye-odd.bmp", eye(203, 157, 90, 70, seed=1))  # rows padded in the file
    write_png(d / "eye-wide.png", eye(320, 180, 200, 100, seed=2))
    write_bmp(d / "eye-big.bmp", eye(640, 480, 300, 260, seed=3))
    one_row = np.zeros((1, 30, 3), np.uint8)
    one_row[0, :, 0], one_row[0, :, 1], one_row[0, :, 2] = 200, np.arange(30) * 8, 20
    write_bmp(d / "one-row.bmp", one_row)  # the method divides by zero
    (d / "broken.bmp").write_bytes(b"BMnonsense")
    (d / "notes.txt").write_text("not a picture")
    (d / "cut.png").write_bytes((d / "sample.png").read_bytes()[:100])
    return d


GOOD = ["sample.bmp", "sample.png", "eye-odd.bmp", "eye-wide.png", "eye-big.bmp"]
FAILING = ["one-row.bmp"]  # read, but the method fails
UNREADABLE = ["broken.bmp", "notes.txt", "cut.png", "missing.bmp"]


def batch_record(picture_dir, name, *options):
    """velmora-batch's record (json.loads of its line) for one file."""
    status, lines, _ = run_batch([picture_dir / name], *options)
    assert len(lines) == 1, lines
    record = json.loads(lines[0])
    assert (status == 0) == ("error" not in record)
    return record
