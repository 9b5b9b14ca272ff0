"""velmora.frames and velmora.analyse_video against velmora-batch on the same
inputs: a picture sequence written here, and a Matroska video the batch tool
itself writes from it (--save), whole and cut short."""

import json

import numpy as np
import pytest

import velmora
from conftest import eye, run_batch, write_bmp

FRAMES = 6


@pytest.fixture(scope="module")
def sequence(tmp_path_factory):
    """A folder of eye pictures whose pupil moves, and the arrays written."""
    d = tmp_path_factory.mktemp("sequence")
    images = [eye(160, 120, 60 + 6 * i, 50 + 3 * i, seed=i) for i in range(FRAMES)]
    for i, image in enumerate(images):
        write_bmp(d / f"eye_{i + 3:03d}.bmp", image)
    return d, images


@pytest.fixture(scope="module")
def video(sequence, tmp_path_factory):
    """The annotated video velmora-batch writes for the sequence (MJPEG in Matroska)."""
    d, _ = sequence
    out = tmp_path_factory.mktemp("saved")
    status, _, err = run_batch([d], "--save", str(out))
    assert status == 0, err
    return out / f"{d.name}.result.mkv"


def batch_records(path, *options):
    status, lines, err = run_batch([path], *options)
    return status, [json.loads(line) for line in lines]


def test_frames_of_a_sequence_are_its_pictures_at_its_times(sequence):
    d, images = sequence
    got = list(velmora.frames(d / "eye_%03d.bmp", fps=25))
    assert [i for i, _, _ in got] == list(range(FRAMES))
    assert [t for _, t, _ in got] == [round(i / 25, 6) for i in range(FRAMES)]
    for (_, _, array), image in zip(got, images):
        assert np.array_equal(array, image)
    bgr = next(iter(velmora.frames(d, channels="bgr")))[2]
    assert np.array_equal(bgr, images[0][:, :, ::-1])


@pytest.mark.parametrize("first, end, every", [(0, None, 1), (2, 5, 1), (1, None, 2), (4, 100, 3)])
def test_selection_and_records_equal_the_batch_tool(sequence, video, first, end, every):
    d, _ = sequence
    options = ["--frames", f"{first}:{'' if end is None else end}", "--every", str(every)]
    for path in (d, video):
        status, expected = batch_records(path, *options)
        assert status == 0
        records = list(velmora.analyse_video(path, first=first, end=end, every=every))
        assert [r["file"] for r in records] == [str(path)] * len(expected)
        assert records == [dict(r, file=str(path)) for r in expected]
        indices = [i for i, _, _ in velmora.frames(path, first=first, end=end, every=every)]
        assert indices == [r["frame"] for r in expected]
        assert indices == list(range(first, min(end or FRAMES, FRAMES), every))


@pytest.mark.parametrize("method", ["ellipse", "both"])
def test_each_method_gives_the_batch_tools_frame_records(sequence, video, method):
    d, _ = sequence
    for path in (d, video):
        status, expected = batch_records(path, "--method", method, "--plus", "1", "--frames", "1:", "--every", "2")
        assert status == 0
        records = list(velmora.analyse_video(path, plus=1, first=1, every=2, method=method))
        assert records == expected
        assert all("ellipse" in r for r in records) and all(("centre" in r) == (method == "both") for r in records)


@pytest.mark.parametrize("tracking, scale", [(True, None), (False, None), (True, 0.25)])
def test_the_pupil_signal_and_tracking_as_the_batch_tool_gives_them(sequence, video, tracking, scale):
    d, _ = sequence
    options = ["--method", "ellipse"] + ([] if tracking else ["--no-tracking"])
    options += [] if scale is None else ["--mm-per-px", str(scale)]
    for path in (d, video):
        status, expected = batch_records(path, *options)
        assert status == 0
        records = list(velmora.analyse_video(path, method="ellipse", tracking=tracking, mm_per_px=scale))
        assert records == expected
        # A frame's raw diameter is its radius at the scale (six frames are
        # too few for the clean signal to say much).
        for r in records:
            assert isinstance(r["blink"], bool) and "radius_clean" in r
            if scale is not None and r["ellipse"] is not None:
                assert r["diameter_mm"] == pytest.approx(2 * r["ellipse"]["radius"] * scale, abs=0.01)
            else:
                assert "diameter_mm" not in r
    with pytest.raises(ValueError):
        velmora.analyse_video(d, method="ellipse", mm_per_px=0)
    # The two-stage method alone has no signal.
    assert all("blink" not in r for r in velmora.analyse_video(d))


def test_a_bad_picture_in_a_sequence_gives_its_error_record_and_the_sequence_goes_on(sequence, tmp_path):
    d, images = sequence
    seq = tmp_path / "seq"
    seq.mkdir()
    for i, image in enumerate(images[:4]):
        write_bmp(seq / f"eye_{i:03d}.bmp", image)
    (seq / "eye_002.bmp").write_bytes(b"BM broken")
    status, expected = batch_records(seq, "--method", "both")
    assert status == 1 and "error" in expected[2] and expected[2]["frame"] == 2 and len(expected) == 4
    assert list(velmora.analyse_video(seq, method="both")) == expected
    with pytest.raises(OSError, match="Bitmap image is not valid"):
        list(velmora.frames(seq))


def test_a_cut_video_gives_its_good_frames_then_the_error(video, tmp_path):
    data = video.read_bytes()
    cut = tmp_path / "cut.mkv"
    cut.write_bytes(data[: len(data) * 6 // 10])
    status, expected = batch_records(cut)
    assert status == 1 and "error" in expected[-1] and "frame" not in expected[-1]
    assert list(velmora.analyse_video(cut)) == expected
    got = []
    with pytest.raises(OSError, match="Video stream is not valid"):
        for index, _, _ in velmora.frames(cut):
            got.append(index)
    assert got == [r["frame"] for r in expected[:-1]]


@pytest.mark.parametrize("arguments, error", [
    ({"path": "/no/such/video.mkv"}, OSError),
    ({"path": "/no/such/eye_%03d.png"}, OSError),
    ({"fps": 0}, ValueError),
    ({"first": 3, "end": 3}, ValueError),
    ({"every": 0}, ValueError),
    ({"method": "hough"}, ValueError),
])
def test_bad_arguments_are_refused(sequence, arguments, error):
    d, _ = sequence
    arguments = {"path": d, **arguments}
    with pytest.raises(error):
        if "method" in arguments:
            velmora.analyse_video(**arguments)
        else:
            velmora.frames(**arguments)
