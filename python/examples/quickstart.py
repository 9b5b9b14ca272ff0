"""Velmora from Python: a picture file, an array from an infrared camera, a
folder of pictures in parallel, the records as a table, and scores against
labels.

    PYTHONPATH=build/python /usr/bin/python3 python/examples/quickstart.py [PICTURE ...]

Without arguments it runs on resources/sample.bmp.
"""

from __future__ import annotations

import sys
import tempfile
from pathlib import Path

import numpy as np
import numpy.typing as npt

import velmora


def describe(record: velmora.Record) -> str:
    """One line for a record: the two-stage pupil and the ellipse method's."""
    parts = []
    if "centre" in record and "radius" in record:
        x, y = record["centre"]
        parts.append(f"two-stage: centre ({x}, {y}), radius {record['radius']}")
    if "ellipse" in record:
        ellipse = record["ellipse"]
        if ellipse is None:
            parts.append("ellipse: no pupil")
        else:
            ex, ey = ellipse["centre"]
            parts.append(f"ellipse: centre ({ex:.2f}, {ey:.2f}), radius {ellipse['radius']:.2f}, "
                         f"confidence {ellipse['confidence']:.2f}")
    if "error" in record:
        parts.append("error: " + record["error"])
    return "; ".join(parts)


def infrared(image: npt.NDArray[np.uint8]) -> npt.NDArray[np.uint16]:
    """The picture as a 12-bit gray frame such as an infrared eye camera gives."""
    level = image.astype(np.uint16).sum(axis=2) // 3
    return np.asarray(level * 16 + level // 16, dtype=np.uint16)


def main(arguments: list[str]) -> int:
    source = Path(__file__).resolve().parents[2]
    paths = arguments or [str(source / "resources" / "sample.bmp")]

    # One file, both methods. The two-stage method fails on many real
    # pictures (a step divides by zero); the ellipse method's answer comes
    # with the error.
    try:
        record = velmora.analyse_file(paths[0], method="both")
        print(f"{paths[0]}: {record['width']} x {record['height']}; {describe(record)}")
    except velmora.AnalysisError as e:
        print(f"{paths[0]}: two-stage failed ({e}); ellipse: {e.ellipse}")
    except OSError as e:
        print(f"{paths[0]}: {e}")
        return 1

    # An array: here the same picture as a 12-bit gray camera frame.
    frame = infrared(velmora.read(paths[0]))
    gray = velmora.analyse(frame, bits=12, method="ellipse")
    print(f"as a 12-bit gray frame: {describe(gray)}")

    # Every file on all cores, records in the order given; a file that fails
    # has its error in its record.
    records = list(velmora.analyse_files(paths, method="both"))
    for r in records:
        print(f"{r.get('file')}: {describe(r)}")

    # The records as velmora-batch's CSV table, when pandas is there.
    try:
        table = velmora.to_dataframe(records, method="both")
    except ImportError as e:
        print(e)
    else:
        columns = ["file", "x", "y", "radius", "ellipse_x", "ellipse_y", "ellipse_radius", "error"]
        print(table[columns].to_string(index=False))

    # Scores against labels, as velmora-batch --truth: here the sample's own
    # recorded pupil, for the sample alone.
    sample = source / "resources" / "sample.bmp"
    labels = Path(tempfile.mkdtemp()) / "labels.csv"
    labels.write_text("file,cx,cy,r\nsample.bmp,78,37,23\n")
    scores = velmora.score_files([sample], labels, method="both")
    for method, curve in scores.rate_curves.items():
        within = dict(curve)[5.0]
        print(f"{method}: {within:.0%} of labelled pictures within 5 px; "
              f"centre error {scores.records[0].get('centre_error' if method == 'two-stage' else 'ellipse_centre_error')}")
    labels.unlink()
    labels.parent.rmdir()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
