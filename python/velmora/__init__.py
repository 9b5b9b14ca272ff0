"""Velmora: find the pupil of a human eye in a photograph.

The typical run of the Velmora window ("Split H Chanel", "IPF", the smoothing
filter, ``plus`` presses of "+", "refinig") on NumPy arrays and picture files,
with the same numbers as ``velmora-batch``:

    >>> import velmora
    >>> image = velmora.read("resources/sample.bmp")     # (74, 154, 3) uint8, RGB
    >>> record = velmora.analyse(image)
    >>> record["centre"], record["radius"]
    ([76, 37], 25)

A record holds exactly the keys and values of a ``velmora-batch`` JSON line
without "file": width, height, ipf_centre [x, y] (the projections' estimate),
centre [x, y] and radius (the refined pupil), radius_log [[radius, count],
...]. The GIL is released while a file is read and while the method runs, so
threads analyse pictures in parallel. ``method="ellipse"`` (or "both") runs
the second method, as ``velmora-batch --method``. ``velmora.dask`` spreads
files and videos over a Dask cluster.
"""

from __future__ import annotations

import os
from typing import Iterable, Optional, Union

from . import _velmora
from ._velmora import AnalysisError

__all__ = ["read", "analyse", "analyse_file", "frames", "analyse_video", "AnalysisError", "PICTURE_NAMES",
           "__version__"]
__version__ = _velmora.__version__

#: The intermediate pictures ``keep`` can ask for: the window's slots after the run.
PICTURE_NAMES = _velmora.PICTURE_NAMES

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


def read(path: PathLike, channels: str = "rgb"):
    """Reads a picture file into a new (H, W, 3) uint8 array.

    Reads what ``velmora-batch`` reads (bmp, ico, emf, wmf, png, jpg, jpeg and
    the other kinds its loader knows; the kind by the extension, in any letter
    case). ``channels="bgr"`` gives OpenCV's order instead of RGB.

    Raises OSError with the loader's message (the batch tool's error text),
    for example "Cannot open file x.png" or "Bitmap image is not valid".
    """
    return _velmora.read(path, channels)


def analyse(image, plus: int = 0, channels: str = "rgb", keep: Union[str, Iterable[str]] = (),
            method: str = "two-stage") -> dict:
    """Runs the typical run (or the ellipse method) on an image array and returns its record.

    image: a NumPy array of dtype uint8 and shape (H, W, 3); any strides (a
        crop, a view with negative strides) are read as they are, copied once.
    plus: presses of "+" (more in-place smoothing passes) before the
        refinement, as ``velmora-batch --plus``.
    channels: "rgb" (default) or "bgr" (arrays from OpenCV).
    keep: names from PICTURE_NAMES ("hue", "rows", "columns", "overlay",
        "smoothed"); the record then has a "pictures" dict of (H, W, 3) uint8
        arrays in the order ``channels`` names (two-stage method only).
    method: "two-stage" (default), "ellipse" or "both", as ``velmora-batch
        --method``.

    Returns a dict with exactly the keys and values of a ``velmora-batch
    --method`` JSON line without "file": width, height, ipf_centre, centre,
    radius, radius_log for the two-stage method; "ellipse" ({"centre": [x, y],
    "axes": [a, b], "angle", "radius", "confidence"}, or None for "no pupil")
    with the ellipse method; "ellipse" alone leaves out the two-stage keys.

    Raises TypeError for what is not a uint8 ndarray, ValueError for a wrong
    shape, an empty image or a bad argument, and AnalysisError (a ValueError)
    with the tool's message when a step fails on the picture ("Division by
    zero"); its ``pictures`` holds those kept before the failure and, with
    method="both", its ``ellipse`` the ellipse method's answer.
    """
    return _velmora.analyse(image, plus, channels, keep, method)


def analyse_file(path: PathLike, plus: int = 0, channels: str = "rgb",
                 keep: Union[str, Iterable[str]] = (), method: str = "two-stage") -> dict:
    """Reads a picture file and runs the typical run on it: ``analyse(read(path))``
    without the array in between.

    Raises OSError when the file cannot be read (the loader's message) and
    AnalysisError (a ValueError) when a step fails; see ``analyse``.
    """
    return _velmora.analyse_file(path, plus, channels, keep, method)


def frames(path: PathLike, channels: str = "rgb", fps: float = 30.0, first: int = 0, end=None, every: int = 1):
    """Yields (index, time, image) for the frames of a video file (chosen by
    its content) or a picture sequence (a folder, or a pattern such as
    "eye_%05d.png" read at `fps` frames a second), as velmora-batch reads
    them: index 0-based in decoding order, time in seconds from the first
    frame (to the microsecond), image an (H, W, 3) uint8 array. Only frames
    first .. end-1, every `every`-th of them, are yielded. Raises OSError when
    the input cannot be opened or, after the good frames, when the stream is
    damaged or cut short."""
    return _velmora._VideoFrames(path, fps=fps, first=first, end=end, every=every, channels=channels)


def analyse_video(path: PathLike, plus: int = 0, fps: float = 30.0, first: int = 0, end=None, every: int = 1,
                  method: str = "two-stage", tracking: bool = True, mm_per_px: Optional[float] = None):
    """Yields the records velmora-batch writes for a video, as dicts: per
    analysed frame "file", "frame", "time" and the method's fields (or
    "error" for a frame whose run failed, or a bad picture of a sequence); a
    damaged or cut-short stream ends with {"file": ..., "error": ...}. Raises
    OSError when the input cannot be opened. With the ellipse method each
    frame also has "blink" (True while the eye is closed or closing) and
    "radius_clean" (the clean pupil-size signal, None in a gap too long to
    fill), and with `mm_per_px` "diameter_mm" and "diameter_clean_mm".
    Arguments as velmora-batch's --plus, --fps, --frames first:end, --every,
    --method, --no-tracking (tracking=False) and --mm-per-px."""
    return _velmora._VideoFrames(path, fps=fps, first=first, end=end, every=every, analyse=True, plus=plus,
                                 method=method, tracking=tracking, mm_per_px=mm_per_px)
