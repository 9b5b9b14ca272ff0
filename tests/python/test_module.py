"""velmora on arrays and files against velmora-batch on the same pictures."""

import subprocess
import sys
import threading

import numpy as np
import pytest

import velmora
from conftest import FAILING, GOOD, UNREADABLE, batch_record, run_batch, write_bmp


def without_file(record):
    return {k: v for k, v in record.items() if k != "file"}


@pytest.mark.parametrize("plus", [0, 2])
@pytest.mark.parametrize("name", GOOD)
def test_array_and_file_records_equal_the_batch_tool(picture_dir, name, plus):
    expected = without_file(batch_record(picture_dir, name, "--plus", str(plus)))
    path = picture_dir / name
    image = velmora.read(path)
    assert image.dtype == np.uint8 and image.shape == (expected["height"], expected["width"], 3)
    assert velmora.analyse(image, plus=plus) == expected
    assert velmora.analyse_file(path, plus=plus) == expected
    assert velmora.analyse_file(str(path).encode(), plus) == expected


@pytest.mark.parametrize("name", FAILING)
def test_a_failing_picture_raises_the_tools_message(picture_dir, name):
    message = batch_record(picture_dir, name)["error"]
    image = velmora.read(picture_dir / name)
    for call in (lambda: velmora.analyse(image), lambda: velmora.analyse_file(picture_dir / name)):
        with pytest.raises(ValueError) as caught:
            call()
        assert isinstance(caught.value, velmora.AnalysisError)
        assert str(caught.value) == message == "Division by zero"
    # The pictures made before the failure come with it.
    with pytest.raises(velmora.AnalysisError) as caught:
        velmora.analyse(image, keep=velmora.PICTURE_NAMES)
    assert "hue" in caught.value.pictures
    assert all(p.shape == image.shape for p in caught.value.pictures.values())


@pytest.mark.parametrize("name", UNREADABLE)
def test_an_unreadable_file_raises_oserror_with_the_loaders_message(picture_dir, name):
    message = batch_record(picture_dir, name)["error"]
    for call in (velmora.read, velmora.analyse_file):
        with pytest.raises(OSError) as caught:
            call(str(picture_dir / name))
        assert str(caught.value) == message


def test_rgb_and_bgr_orders_give_the_same_record(sample_image):
    expected = velmora.analyse(sample_image)
    bgr = np.ascontiguousarray(sample_image[..., ::-1])
    assert velmora.analyse(bgr, channels="bgr") == expected
    assert velmora.analyse(bgr, channels="BGR") == expected
    # The order matters: the same bytes taken as RGB are another picture.
    assert velmora.analyse(bgr) != expected


def test_read_in_bgr_order(picture_dir, sample_image):
    assert np.array_equal(velmora.read(picture_dir / "sample.bmp", channels="bgr"), sample_image[..., ::-1])


def views(image):
    """Arrays holding the same picture with other memory layouts."""
    h, w, _ = image.shape
    wide = np.zeros((h, w, 4), np.uint8)
    wide[..., :3] = image
    padded = np.zeros((h + 6, w + 10, 3), np.uint8)
    padded[3:-3, 5:-5] = image
    return {
        "fortran": np.asfortranarray(image),
        "four channels": wide[..., :3],
        "padded crop": padded[3:-3, 5:-5],
        "flipped twice": image[::-1, ::-1][::-1, ::-1],
        "negative strides": np.ascontiguousarray(image[::-1, ::-1])[::-1, ::-1],
        "channels last in memory": np.ascontiguousarray(image.transpose(2, 0, 1)).transpose(1, 2, 0),
        "every other column": np.repeat(image, 2, axis=1)[:, ::2],
    }


@pytest.mark.parametrize("layout", list(views(np.zeros((2, 2, 3), np.uint8))))
def test_any_strides_read_the_same_pixels(sample_image, layout):
    view = views(sample_image)[layout]
    assert np.array_equal(view, sample_image)
    assert velmora.analyse(view) == velmora.analyse(sample_image)
    assert velmora.analyse(view[..., ::-1], channels="bgr") == velmora.analyse(sample_image)


def test_a_crop_view_equals_the_batch_tool_on_the_cropped_file(picture_dir, tmp_path):
    big = velmora.read(picture_dir / "eye-big.bmp")
    crop = big[100:400, 150:551]
    assert not crop.flags.c_contiguous
    write_bmp(tmp_path / "crop.bmp", np.ascontiguousarray(crop))
    assert velmora.analyse(crop) == without_file(batch_record(tmp_path, "crop.bmp"))


@pytest.mark.parametrize("bad, error, text", [
    ([[[1, 2, 3]]], TypeError, "numpy.ndarray"),
    ("picture.bmp", TypeError, "numpy.ndarray"),
    (np.zeros((4, 4, 3), np.float64), TypeError, "uint8"),
    (np.zeros((4, 4, 3), np.int8), TypeError, "uint8"),
    (np.zeros((4, 4, 3), np.uint16), TypeError, "uint8"),
    (np.zeros((4, 4, 3), bool), TypeError, "uint8"),
    (np.zeros((4, 4), np.uint8), ValueError, "(4, 4)"),
    (np.zeros((4, 4, 4), np.uint8), ValueError, "(4, 4, 4)"),
    (np.zeros((4, 4, 1), np.uint8), ValueError, "three colour channels"),
    (np.zeros((2, 4, 4, 3), np.uint8), ValueError, "(H, W, 3)"),
    (np.zeros((12,), np.uint8), ValueError, "(12,)"),
    (np.zeros((0, 4, 3), np.uint8), ValueError, "empty"),
    (np.zeros((4, 0, 3), np.uint8), ValueError, "empty"),
])
def test_wrong_arrays_are_refused_clearly(bad, error, text):
    with pytest.raises(error) as caught:
        velmora.analyse(bad)
    assert text in str(caught.value)


@pytest.mark.parametrize("arguments, error, text", [
    ({"plus": -1}, ValueError, "plus"),
    ({"plus": 1.5}, TypeError, ""),
    ({"channels": "hsv"}, ValueError, "channels"),
    ({"keep": ("hue", "eyes")}, ValueError, "'eyes'"),
    ({"keep": (1,)}, TypeError, "picture names"),
    ({"keep": 3}, TypeError, "keep"),
])
def test_wrong_arguments_are_refused_clearly(sample_image, arguments, error, text):
    with pytest.raises(error) as caught:
        velmora.analyse(sample_image, **arguments)
    assert text in str(caught.value)


def test_kept_pictures_are_the_batch_tools_saved_pictures(picture_dir, tmp_path):
    path = picture_dir / "eye-odd.bmp"
    status, _, _ = run_batch([path], "--save", tmp_path, "--plus", "1")
    assert status == 0
    record = velmora.analyse_file(path, plus=1, keep=velmora.PICTURE_NAMES)
    pictures = record.pop("pictures")
    assert record == without_file(batch_record(picture_dir, "eye-odd.bmp", "--plus", "1"))
    assert sorted(pictures) == sorted(velmora.PICTURE_NAMES)
    for name, picture in pictures.items():
        assert picture.dtype == np.uint8 and picture.flags.c_contiguous
        assert np.array_equal(picture, velmora.read(tmp_path / f"eye-odd.{name}.bmp")), name
    # In BGR order when asked; only those asked for; none without keep.
    bgr = velmora.analyse_file(path, plus=1, channels="bgr", keep="hue")["pictures"]
    assert list(bgr) == ["hue"] and np.array_equal(bgr["hue"], pictures["hue"][..., ::-1])
    assert "pictures" not in velmora.analyse_file(path)


def test_threads_give_the_same_records(picture_dir):
    images = [velmora.read(picture_dir / name) for name in GOOD]
    expected = [velmora.analyse(image, plus=1) for image in images]
    results = {}

    def work(t):
        results[t] = [velmora.analyse(image, plus=1) for image in images * 3]

    threads = [threading.Thread(target=work, args=(t,)) for t in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(results[t] == expected * 3 for t in range(4))


def test_the_gil_is_released_while_the_core_runs(picture_dir):
    # With a switch interval far longer than the test, a thread gives up the
    # GIL only when it blocks or releases it. The worker keeps analysing until
    # the main thread, waiting for the GIL, got to set the event: it can only
    # do so while the worker is inside the core with the GIL released.
    image = np.tile(velmora.read(picture_dir / "eye-big.bmp"), (2, 2, 1))
    started, reached = threading.Event(), threading.Event()
    seen = []

    def worker():
        started.set()
        for _ in range(500):
            velmora.analyse(image)
            if reached.is_set():
                break
        seen.append(reached.is_set())

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    try:
        thread = threading.Thread(target=worker)
        thread.start()
        started.wait()
        reached.set()
        thread.join()
    finally:
        sys.setswitchinterval(interval)
    assert seen == [True]


def test_help_shows_the_interface_and_the_stubs_are_installed():
    from pathlib import Path
    package = Path(velmora.__file__).parent
    assert (package / "py.typed").exists() and (package / "__init__.pyi").exists()
    out = subprocess.run([sys.executable, "-c", "import velmora, velmora.dask; help(velmora); help(velmora.dask)"],
                         capture_output=True, text=True)
    assert out.returncode == 0, out.stderr
    for name in ("analyse(image", "analyse_file(path", "read(path", "AnalysisError", "analyse_files(client"):
        assert name in out.stdout


@pytest.mark.parametrize("name", ["sample.png", "sample.bmp", "eye-big.bmp"])
def test_reading_on_a_thread_that_ends_leaves_a_clean_exit(picture_dir, name):
    # What a Dask worker does: the first picture read on a thread that ends
    # before the process. Qt's reader once left the heap corrupt at exit.
    code = ("import sys, threading, velmora\n"
            "t = threading.Thread(target=velmora.analyse_file, args=(sys.argv[1],))\n"
            "t.start(); t.join()\n")
    p = subprocess.run([sys.executable, "-c", code, str(picture_dir / name)], capture_output=True, text=True)
    assert (p.returncode, p.stderr) == (0, "")
