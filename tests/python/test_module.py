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


@pytest.mark.parametrize("method", ["two-stage", "ellipse", "both"])
@pytest.mark.parametrize("name", GOOD)
def test_each_method_gives_the_batch_tools_record(picture_dir, name, method):
    expected = without_file(batch_record(picture_dir, name, "--method", method))
    assert ("ipf_centre" in expected) == (method != "ellipse")
    assert ("ellipse" in expected) == (method != "two-stage")
    path = picture_dir / name
    assert velmora.analyse(velmora.read(path), method=method) == expected
    assert velmora.analyse_file(path, method=method) == expected


@pytest.mark.parametrize("name", FAILING)
def test_a_failing_two_stage_run_keeps_the_ellipse_answer(picture_dir, name):
    expected = batch_record(picture_dir, name, "--method", "both")
    with pytest.raises(velmora.AnalysisError) as caught:
        velmora.analyse_file(picture_dir / name, method="both")
    assert str(caught.value) == expected["error"]
    assert caught.value.ellipse == expected["ellipse"]
    # The ellipse method alone has no two-stage step to fail.
    assert velmora.analyse_file(picture_dir / name, method="ellipse") == without_file(
        batch_record(picture_dir, name, "--method", "ellipse"))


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
    (np.zeros((4, 4, 3), np.float64), TypeError, "uint8 or uint16"),
    (np.zeros((4, 4, 3), np.int8), TypeError, "int8"),
    (np.zeros((4, 4, 3), np.int16), TypeError, "int16"),
    (np.zeros((4, 4, 3), np.uint32), TypeError, "uint32"),
    (np.zeros((4, 4, 3), bool), TypeError, "uint8"),
    (np.zeros((4, 4, 5), np.uint8), ValueError, "(4, 4, 5)"),
    (np.zeros((4, 4, 2), np.uint8), ValueError, "(H, W, 3)"),
    (np.zeros((4, 4, 4), np.uint16), ValueError, "(4, 4, 4)"),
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
    ({"method": "hough"}, ValueError, "method"),
    ({"method": "ellipse", "keep": "hue"}, ValueError, "two-stage"),
    ({"bits": 12}, ValueError, "uint8 image has 8 bits"),
    ({"bits": "8"}, TypeError, "bits"),
])
def test_wrong_arguments_are_refused_clearly(sample_image, arguments, error, text):
    with pytest.raises(error) as caught:
        velmora.analyse(sample_image, **arguments)
    assert text in str(caught.value)


def outcome(method, image, **arguments):
    """What analyse gives: the record, or the failure's message and answers."""
    try:
        return velmora.analyse(image, method=method, **arguments)
    except velmora.AnalysisError as e:
        return ("error", str(e), getattr(e, "ellipse", None))


def gray_views(gray):
    """Arrays holding the same gray picture in other shapes and layouts."""
    h, w = gray.shape
    padded = np.zeros((h + 4, w + 6), np.uint8)
    padded[2:-2, 3:-3] = gray
    return {
        "(H, W)": gray,
        "(H, W, 1)": gray[..., None],
        "fortran": np.asfortranarray(gray),
        "padded crop": padded[2:-2, 3:-3],
        "negative strides": np.ascontiguousarray(gray[::-1, ::-1])[::-1, ::-1],
        "every other column": np.repeat(gray, 2, axis=1)[:, ::2],
        "one channel of colour": np.repeat(gray[..., None], 3, axis=2)[..., 1],
    }


@pytest.mark.parametrize("layout", list(gray_views(np.zeros((2, 2), np.uint8))))
def test_a_gray_array_is_the_colour_array_with_its_level_in_every_channel(picture_dir, layout):
    # Widths of 203 and 320 pixels take the row kernels' wide steps and
    # their ends; the sample's two-stage run fails on gray (a flat hue).
    for name in ("eye-odd.bmp", "eye-wide.png", "sample.bmp"):
        colour = velmora.read(picture_dir / name)
        gray = colour[..., 1].copy()
        replicated = np.repeat(gray[..., None], 3, axis=2)
        view = gray_views(gray)[layout]
        assert np.array_equal(velmora.as_colour(view), replicated)
        for method in ("ellipse", "both"):
            assert outcome(method, view) == outcome(method, replicated), (name, method)


def scaled(values, bits):
    """round(v * 255 / (2**bits - 1)) in exact integers."""
    largest = 2 ** bits - 1
    return ((np.asarray(values, np.int64) * 255 * 2 + largest) // (2 * largest)).astype(np.uint8)


@pytest.mark.parametrize("bits", [None, 16, 12, 10, 8, 1])
def test_16_bit_values_are_scaled_by_their_bits_and_rounded(bits):
    b = 16 if bits is None else bits
    largest = 2 ** b - 1
    # Every value round the points where the rounding turns, both ends, and
    # noise; as gray, and as colour with the channels told apart.
    turns = [int(k * largest / 255 + 0.5) for k in range(256)]
    values = sorted({min(max(t + d, 0), largest) for t in turns for d in (-1, 0, 1)} | {0, largest})
    rng = np.random.default_rng(b)
    values += list(rng.integers(0, largest + 1, size=(-len(values)) % 64 + 64))
    gray = np.array(values, np.uint16).reshape(-1, 32)
    assert np.array_equal(velmora.as_colour(gray, bits=bits), np.repeat(scaled(gray, b)[..., None], 3, axis=2))
    assert np.array_equal(velmora.as_colour(gray[..., None], bits=bits)[..., 0], scaled(gray, b))
    colour = np.stack([gray, gray[::-1], np.roll(gray, 7)], axis=2)
    assert np.array_equal(velmora.as_colour(colour, bits=bits), scaled(colour, b))
    assert np.array_equal(velmora.as_colour(colour[..., ::-1], channels="bgr", bits=bits),
                          scaled(colour, b)[..., ::-1])
    # Other byte order and strides read the same values.
    assert np.array_equal(velmora.as_colour(colour.astype(">u2")[:, ::-1], bits=bits), scaled(colour, b)[:, ::-1])
    if b == 16:
        assert np.array_equal(scaled(gray, 16), np.round(gray / 257).astype(np.uint8))


def test_a_16_bit_array_gives_the_record_of_its_8_bit_picture(picture_dir):
    colour = velmora.read(picture_dir / "eye-wide.png")
    wide = colour.astype(np.uint16) * 4 + 1  # 10 bits
    expected = scaled(wide, 10)
    assert np.array_equal(velmora.as_colour(wide, bits=10), expected)
    for method in ("two-stage", "ellipse", "both"):
        assert outcome(method, wide, bits=10) == outcome(method, expected)
        assert outcome(method, wide[..., 0], bits=10) == outcome(method, np.repeat(expected[..., :1], 3, axis=2))


@pytest.mark.parametrize("bits, value, error, text", [
    (10, 1024, ValueError, "the value 1024, above 1023"),
    (12, 65535, ValueError, "the value 65535, above 4095"),
    (0, 0, ValueError, "1 .. 16"),
    (17, 0, ValueError, "1 .. 16"),
    (True, 0, TypeError, "bits"),
    (12.0, 0, TypeError, "bits"),
])
def test_16_bit_values_beyond_their_bits_and_wrong_bits_are_refused(bits, value, error, text):
    image = np.zeros((6, 5), np.uint16)
    image[4, 3] = value
    for call in (velmora.analyse, velmora.as_colour):
        for shaped in (image, np.repeat(image[..., None], 3, axis=2)):
            with pytest.raises(error) as caught:
                call(shaped, bits=bits)
            assert text in str(caught.value)


def test_opacity_is_laid_over_white_as_the_loader_does(tmp_path):
    Image = pytest.importorskip("PIL.Image")
    rng = np.random.default_rng(5)
    rgba = rng.integers(0, 256, size=(37, 41, 4), dtype=np.uint8)
    rgba[0, :4, 3] = (0, 1, 254, 255)
    Image.fromarray(rgba, "RGBA").save(tmp_path / "alpha.png")
    read = velmora.read(tmp_path / "alpha.png")
    a = rgba[..., 3:].astype(np.int64)
    over = ((rgba[..., :3] * a + 255 * (255 - a) + 127) // 255).astype(np.uint8)
    assert np.array_equal(read, over)
    assert np.array_equal(velmora.as_colour(rgba), over)
    assert np.array_equal(velmora.as_colour(np.asfortranarray(rgba)), over)


def pil_cases(Image, colour):
    """PIL images of every kind with the array the methods should see."""
    gray = colour[..., 1].copy()
    rgba = np.dstack([colour, np.full(gray.shape, 255, np.uint8)])
    rgba[::3, ::2, 3] = 90
    a = rgba[..., 3:].astype(np.int64)
    over = ((rgba[..., :3] * a + 255 * (255 - a) + 127) // 255).astype(np.uint8)
    wide = gray.astype(np.uint16) * 257 + np.arange(gray.size, dtype=np.uint16).reshape(gray.shape) % 200
    rgb = Image.fromarray(colour, "RGB")
    return {
        "L": (Image.fromarray(gray, "L"), np.repeat(gray[..., None], 3, axis=2)),
        "RGB": (rgb, colour),
        "RGBA": (Image.fromarray(rgba, "RGBA"), over),
        "I;16": (Image.fromarray(wide, "I;16"), np.repeat(scaled(wide, 16)[..., None], 3, axis=2)),
        "P": (rgb.quantize(64), np.asarray(rgb.quantize(64).convert("RGB"))),
        "CMYK": (rgb.convert("CMYK"), np.asarray(rgb.convert("CMYK").convert("RGB"))),
        "1": (rgb.convert("1"), np.asarray(rgb.convert("1").convert("RGB"))),
        "LA": (Image.fromarray(gray, "L").convert("LA"), np.repeat(gray[..., None], 3, axis=2)),
    }


@pytest.mark.parametrize("mode", ["L", "RGB", "RGBA", "I;16", "P", "CMYK", "1", "LA"])
def test_a_pil_image_is_read_as_its_array(picture_dir, mode):
    Image = pytest.importorskip("PIL.Image")
    colour = velmora.read(picture_dir / "eye-odd.bmp")
    image, expected = pil_cases(Image, colour)[mode]
    assert image.mode == mode
    assert np.array_equal(velmora.as_colour(image), expected)
    for method in ("ellipse", "both"):
        assert outcome(method, image) == outcome(method, expected)


def test_a_16_bit_png_reads_as_a_16_bit_array(tmp_path):
    Image = pytest.importorskip("PIL.Image")
    values = np.arange(0, 65536, 7, dtype=np.uint16)[:9280].reshape(80, 116)
    Image.fromarray(values, "I;16").save(tmp_path / "wide.png")
    with Image.open(tmp_path / "wide.png") as opened:
        assert opened.mode.startswith("I")
    assert np.array_equal(velmora.read(tmp_path / "wide.png"), velmora.as_colour(values))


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


def test_every_public_name_has_a_stub_and_every_function_a_docstring():
    import ast
    from pathlib import Path
    stub = ast.parse((Path(velmora.__file__).parent / "__init__.pyi").read_text())
    stubbed = set()
    for node in stub.body:
        if isinstance(node, (ast.FunctionDef, ast.ClassDef)):
            stubbed.add(node.name)
        elif isinstance(node, ast.AnnAssign):
            stubbed.add(node.target.id)
        elif isinstance(node, ast.ImportFrom):
            stubbed.update(a.asname for a in node.names if a.asname == a.name)
    assert set(velmora.__all__) <= stubbed, set(velmora.__all__) - stubbed
    for name in velmora.__all__:
        value = getattr(velmora, name)
        if callable(value):
            assert value.__doc__ and len(value.__doc__) > 40, name
