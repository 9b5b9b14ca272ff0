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

import json
import os
import sys
from concurrent.futures import ThreadPoolExecutor
from typing import Any, Iterable, Iterator, Optional, Union

from . import _velmora
from ._velmora import AnalysisError

__all__ = ["read", "analyse", "analyse_file", "analyse_files", "as_colour", "frames", "analyse_video", "to_dataframe",
           "csv_columns", "load_labels", "score_files", "Scores", "Labels", "AnalysisError", "PICTURE_NAMES",
           "__version__"]

#: Ground-truth labels, read as ``velmora-batch --truth`` reads them (``load_labels``).
Labels = _velmora.Labels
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


def _image_array(image):
    """The array ``analyse`` hands to the core for `image`: a PIL image as its
    pixels (modes L, RGB, RGBA, I;16 as they are, any other mode converted to
    RGB), a uint16 array in the other byte order in the machine's; anything
    else as it is (the core checks it)."""
    pil = sys.modules.get("PIL.Image")
    if pil is not None and isinstance(image, pil.Image):
        import numpy as np
        if image.mode not in ("L", "RGB", "RGBA") and not image.mode.startswith("I;16"):
            image = image.convert("RGB")
        image = np.asarray(image)
    dtype = getattr(image, "dtype", None)
    if dtype is not None and dtype.kind == "u" and dtype.itemsize == 2 and not dtype.isnative:
        image = image.astype(dtype.newbyteorder("="))
    return image


def analyse(image, plus: int = 0, channels: str = "rgb", keep: Union[str, Iterable[str]] = (),
            method: str = "two-stage", bits: Optional[int] = None) -> dict:
    """Runs the typical run (or the ellipse method) on an image and returns its record.

    image: a NumPy array, read as it is with any strides (a crop, a view with
        negative strides), copied once:
        - uint8 (H, W, 3): colour in the order ``channels`` names;
        - uint8 (H, W) or (H, W, 1): gray, the same as the (H, W, 3) array
          with the level in all three channels;
        - uint8 (H, W, 4): colour and opacity, laid over white as the picture
          loader reads a PNG with transparency;
        - uint16 (H, W), (H, W, 1) or (H, W, 3), as infrared cameras give
          them: each value v of `bits` significant bits becomes the 8-bit
          level round(v * 255 / (2**bits - 1)); the default bits=16 gives
          round(v / 257), as a 16-bit PNG file is read. A camera that stores
          10 or 12 bits in uint16 needs bits=10 or bits=12; a value above
          2**bits - 1 raises ValueError. The scale is fixed by `bits`: no
          picture is stretched by its own contrast.
        Or a PIL image: modes L, RGB, RGBA and I;16 as the arrays above, any
        other mode converted to RGB first.
    plus: presses of "+" (more in-place smoothing passes) before the
        refinement, as ``velmora-batch --plus``.
    channels: "rgb" (default) or "bgr" (arrays from OpenCV).
    keep: names from PICTURE_NAMES ("hue", "rows", "columns", "overlay",
        "smoothed"); the record then has a "pictures" dict of (H, W, 3) uint8
        arrays in the order ``channels`` names (two-stage method only).
    method: "two-stage" (default), "ellipse" or "both", as ``velmora-batch
        --method``.
    bits: the significant bits of a uint16 image's values (1 .. 16, default
        16); for uint8 images only 8 (or None).

    Returns a dict with exactly the keys and values of a ``velmora-batch
    --method`` JSON line without "file": width, height, ipf_centre, centre,
    radius, radius_log for the two-stage method; "ellipse" ({"centre": [x, y],
    "axes": [a, b], "angle", "radius", "confidence"}, or None for "no pupil")
    with the ellipse method; "ellipse" alone leaves out the two-stage keys.

    Raises TypeError for what is not a uint8 or uint16 ndarray (or a PIL
    image), ValueError for a wrong shape, an empty image, a value above
    `bits` or a bad argument, and AnalysisError (a ValueError)
    with the tool's message when a step fails on the picture ("Division by
    zero"); its ``pictures`` holds those kept before the failure and, with
    method="both", its ``ellipse`` the ellipse method's answer.
    """
    return _velmora.analyse(_image_array(image), plus, channels, keep, method, bits)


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
    damaged or cut short. Ctrl-C (KeyboardInterrupt, or whatever a signal
    handler raises) comes within a few frames, also while a long stretch of
    frames is passed over; iterating again goes on where it stopped."""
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
    --method, --no-tracking (tracking=False) and --mm-per-px. Ctrl-C
    interrupts it as it interrupts ``frames``."""
    return _velmora._VideoFrames(path, fps=fps, first=first, end=end, every=every, analyse=True, plus=plus,
                                 method=method, tracking=tracking, mm_per_px=mm_per_px)


def as_colour(image, channels: str = "rgb", bits: Optional[int] = None):
    """The picture the methods see for `image`, as a new (H, W, 3) uint8 array
    in the order `channels` names: gray levels in all three channels, 16-bit
    values scaled by `bits`, opacity laid over white (see ``analyse`` for the
    images taken and the errors raised). ``analyse(image)`` equals
    ``analyse(as_colour(image))``."""
    return _velmora.as_colour(_image_array(image), channels, bits)


def analyse_files(paths: Iterable[PathLike], jobs: Optional[int] = None, method: str = "two-stage",
                  plus: int = 0) -> Iterator[dict]:
    """Analyses picture files in parallel and yields their records in input order.

    The files run as ``velmora-batch --jobs N`` runs them: `jobs` worker
    threads (default: one per core, as the batch tool) do the C++ work with
    the GIL released, and records come out in the order of `paths` (an
    iterable, read as the records are asked for; at most 2 x jobs files are in
    flight). Each record is the batch tool's JSON line as a dict, with "file"
    (the path as given); without "file" it equals ``analyse_file(path,
    plus=plus, method=method)``. A file that cannot be read or analysed gives
    its error record ({"file": ..., "error": message}, with the other
    methods' answers, as velmora-batch writes it) in its place instead of
    raising, so the rest still run. Videos are for ``analyse_video``; given
    here, they are refused as pictures are refused (an error record).

    Raises ValueError for a bad `jobs` (1 .. MAX_JOBS), `plus` or `method`,
    and TypeError when `paths` is a single path or not iterable; a path
    os.fsencode refuses raises its TypeError after the records before it.
    """
    if jobs is None:
        jobs = _velmora.default_jobs()
    return _velmora._FileRecords(paths, jobs=jobs, plus=plus, method=method)


def load_labels(path: PathLike) -> "Labels":
    """Reads a labels file as ``velmora-batch --truth`` reads it (file,cx,cy,r:
    a row a pupil, empty cx,cy,r for a closed eye). ``labels.find(file)``
    gives a file's rows [(file, cx, cy, r or None), ...] ((file, None, None,
    None) for no pupil), or None. Raises ValueError with the batch tool's
    message for a file it refuses."""
    return _velmora.Labels.load(path)


class Scores:
    """What ``score_files`` gives: the records with their scores, the summary
    and the detection-rate curves, exactly as ``velmora-batch --truth``.

    records: each file's record as ``analyse_files`` gives it, with "truth"
        and the scores of each method run on a labelled file: centre_error
        and radius_error (two-stage), ellipse_centre_error and
        ellipse_radius_error, false_detection on a file labelled with no
        pupil.
    summary: the summary velmora-batch writes to its standard error.
    rate_curves: {method: [(pixels, rate 0..1), ...]}, the share of the
        files labelled with a pupil whose centre was found within that many
        pixels, at 0, 0.5, ... 20 px (what ``--plot`` draws).
    """

    def __init__(self, records: list, summary: str, rate_curves: dict):
        self.records = records
        self.summary = summary
        self.rate_curves = rate_curves

    def __repr__(self) -> str:
        return f"<velmora.Scores of {len(self.records)} files>"


def score_files(paths: Iterable[PathLike], labels: Union[PathLike, "Labels"], method: str = "two-stage",
                jobs: Optional[int] = None, plus: int = 0) -> Scores:
    """Analyses picture files and scores them against labels, as
    ``velmora-batch --method METHOD --truth LABELS`` does: the same records,
    scores, summary and rates. `labels` is a labels file or ``load_labels``'s
    result; a file it does not label is analysed but not scored. The files
    run on `jobs` threads (default one per core) with the GIL released.
    Videos are for ``velmora-batch --truth``; given here they are refused
    as pictures are refused (an error record).

    Raises ValueError for a bad `method`, `jobs` or `plus` and for a labels
    file the batch tool refuses.
    """
    if not isinstance(labels, _velmora.Labels):
        labels = _velmora.Labels.load(labels)
    files = [os.fsdecode(p) for p in paths]
    jobs = _velmora.default_jobs() if jobs is None else jobs
    options, error = _velmora.RunOptions.parse(["--method", method, "--plus", str(plus), "--jobs", str(jobs),
                                                "--", *files])
    if error:
        raise ValueError(error)
    items = [(f, labels.for_input(f)) for f in files]
    # Contiguous parts, one a thread, put back in order.
    size = max(1, -(-len(items) // jobs))
    parts = [items[i:i + size] for i in range(0, len(items), size)]
    with ThreadPoolExecutor(max_workers=max(1, len(parts))) as pool:
        results = [r for part in pool.map(lambda p: _velmora.process_pictures(options, p, with_truth=True), parts)
                   for r in part]
    scores = _velmora.RunScores(options)
    for result in results:
        scores.add(result)
    return Scores([json.loads(r.json) for r in results], scores.summary().decode(), scores.rate_curves())


def csv_columns(method: str = "two-stage", frames: bool = False, millimetres: bool = False) -> list:
    """The columns of ``velmora-batch --csv --method METHOD``: with
    frames=True those of a run that reads a video (frame and time; with the
    ellipse method also the pupil signal's blink and radius_clean, and with
    millimetres=True, as under --mm-per-px, diameter_mm and
    diameter_clean_mm). Raises ValueError for an unknown method."""
    arguments = ["--method", method] + (["--mm-per-px", "1"] if millimetres else [])
    options, error = _velmora.RunOptions.parse(arguments + ["--", "x"])
    if error:
        raise ValueError(error)
    return _velmora.csv_header(options, with_frames=frames).split(",")


def _csv_row(record: dict, columns: list, methods: list) -> list:
    """One record's values in the columns of the batch tool's CSV line."""
    row = {"file": record.get("file")}
    if "frame" in record:
        row["frame"] = record["frame"]
        row["time"] = record["time"]
    if "blink" in record:
        row["blink"] = 1 if record["blink"] else 0
        for name in ("radius_clean", "diameter_mm", "diameter_clean_mm"):
            row[name] = record.get(name)
    if "error" in record:
        row["error"] = record["error"]
    else:
        row["width"] = record.get("width")
        row["height"] = record.get("height")
        if "centre" in record:
            row["ipf_x"], row["ipf_y"] = record["ipf_centre"]
            row["x"], row["y"] = record["centre"]
            row["radius"] = record["radius"]
    for name in methods:
        pupil = record.get(name)
        if pupil:
            row[name + "_x"], row[name + "_y"] = pupil["centre"]
            row[name + "_a"], row[name + "_b"] = pupil["axes"]
            row[name + "_angle"] = pupil["angle"]
            row[name + "_radius"] = pupil["radius"]
            row[name + "_confidence"] = pupil["confidence"]
            iris = pupil.get("iris")
            if iris:
                row[name + "_iris_x"], row[name + "_iris_y"] = iris["centre"]
                row[name + "_iris_radius"] = iris["radius"]
                row[name + "_iris_confidence"] = iris["confidence"]
                row[name + "_pupil_to_iris"] = pupil.get("pupil_to_iris")
    return [row.get(c) for c in columns]


def to_dataframe(records: Iterable[dict], method: Optional[str] = None):
    """A pandas DataFrame with one row per record, in the columns of
    ``velmora-batch --csv`` (``csv_columns``) and with the values and dtypes
    ``pandas.read_csv`` gives for its CSV: a number column is int64, or
    float64 with NaN for empty cells; file and error are strings, NaN where
    empty (the file of a record from ``analyse``).

    records: dicts from ``analyse``, ``analyse_file``, ``analyse_files`` or
        ``analyse_video`` (a record without "file", from ``analyse``, has
        none in its "file" column). Videos' records add frame and time, and
        with the ellipse method blink (1 or 0) and radius_clean (with a scale
        also diameter_mm, diameter_clean_mm).
    method: the method the records were made with; by default found from
        their keys (records that cannot tell, such as only unreadable files,
        give the two-stage method's columns).

    Raises ImportError when pandas is not installed (Debian: python3-pandas).
    """
    try:
        import pandas
    except ImportError as e:
        raise ImportError("velmora.to_dataframe needs pandas (on Debian: apt-get install python3-pandas)") from e
    records = list(records)
    names = list(_velmora.METHOD_NAMES)
    if method is None:
        # The two-stage method's records have radius_log; a failed one
        # (its error, with the other methods' answers) has none.
        done = [r for r in records if "error" not in r]
        two_stage = any("radius_log" in r for r in done) if done else True
        others = [n for n in names[1:] if any(n in r for r in records)]
        if others:
            method = "both" if two_stage else others[0]
        else:
            method = names[0]
    frames = any("frame" in r for r in records)
    columns = csv_columns(method, frames=frames, millimetres=any("diameter_mm" in r for r in records))
    methods = [n for n in names[1:] if n + "_x" in columns]
    frame = pandas.DataFrame([_csv_row(r, columns, methods) for r in records], columns=columns, dtype=object)
    # Numbers as pandas reads them from the CSV: int64 when a column has no
    # empty cell, else float64 with NaN (so is a column with none at all).
    for column in columns:
        if all(v is None or (isinstance(v, (int, float)) and not isinstance(v, bool)) for v in frame[column]):
            frame[column] = pandas.to_numeric(frame[column])
        else:
            frame[column] = frame[column].where(frame[column].notna(), float("nan"))
    return frame
