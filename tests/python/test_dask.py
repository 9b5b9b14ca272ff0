"""velmora.dask and velmora-dask on a local cluster of two worker processes
(127.0.0.1 only) against velmora-batch on the same files: pictures, videos
and picture sequences, every method, with and without labels."""

import json
import logging
import os
import signal
import subprocess

import numpy as np
import pytest

distributed = pytest.importorskip("distributed")

import velmora
import velmora._velmora
import velmora.dask
from conftest import BATCH, DASK, FAILING, GOOD, SYNTH, UNREADABLE, eye, run_batch, write_bmp

# Generous: worker start-up on a loaded machine is slow.
TIMEOUT = 120


@pytest.fixture(scope="module")
def client():
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, host="127.0.0.1",
                                       dashboard_address=None, silence_logs=logging.ERROR)
    c = distributed.Client(cluster)
    c.wait_for_workers(2, timeout=TIMEOUT)
    yield c
    c.close()
    cluster.close()


@pytest.fixture(scope="module")
def run_files(picture_dir):
    """Good, failing and unreadable files, mixed, some twice."""
    names = GOOD + FAILING + UNREADABLE + GOOD[:2] + FAILING
    order = [3, 0, 9, 5, 1, 6, 10, 2, 7, 4, 8, 11, 12]
    return [str(picture_dir / names[i]) for i in order]


def dask_command(client, *arguments, scheduler=True):
    options = ["--scheduler", client.scheduler.address] if scheduler else []
    p = subprocess.run([DASK, *options, *map(str, arguments)], capture_output=True, timeout=TIMEOUT * 3)
    return p.returncode, p.stdout.splitlines(), p.stderr


@pytest.mark.parametrize("chunk_size", [1, 3, None])
def test_records_come_in_input_order_as_the_batch_tool_writes_them(client, run_files, chunk_size):
    status, expected, _ = run_batch(run_files)
    assert status == 1
    results = list(velmora.dask.process_files(client, run_files, chunk_size=chunk_size))
    assert [r.json for r in results] == expected
    assert [r.failed for r in results] == [b'"error"' in line for line in expected]
    records = list(velmora.dask.analyse_files(client, run_files, plus=2, chunk_size=chunk_size))
    assert records == [json.loads(line) for line in run_batch(run_files, "--plus", "2")[1]]


@pytest.fixture(scope="module")
def labels(picture_dir):
    path = picture_dir / "labels.csv"
    # Two pupils in one picture, a closed eye (no pupil), a failing picture
    # labelled with no pupil.
    path.write_text("file,cx,cy,r\nsample.bmp,76,37,25\neye-odd.bmp,90,70,\nsample.bmp,10,60,5\n"
                    "eye-wide.png,,,\n"
                    f"{picture_dir / 'one-row.bmp'},,,\nbroken.bmp,1.5,2.5,4\n")
    return path


def test_the_summary_of_faces_is_the_batch_tools(client, tmp_path):
    """Pictures labelled with two pupils: the scores that travel back from
    the workers carry the eye-centre error and the confidence too."""
    subprocess.run([SYNTH, tmp_path, "--kinds", "face", "--count", "4", "--seed", "7"], check=True, timeout=TIMEOUT)
    files = sorted(str(f) for f in (tmp_path / "face").glob("*.bmp"))
    options = ["--method", "ellipse", "--truth", str(tmp_path / "face" / "labels.csv")]
    b_status, b_out, b_err = run_batch(files, *options)
    assert b"eye-centre error" in b_err
    assert dask_command(client, *options, *files) == (b_status, b_out, b_err)


@pytest.mark.parametrize("options", [
    [],
    ["--csv"],
    ["--plus", "3"],
    ["--truth", "LABELS"],
    ["--truth=LABELS", "--csv", "--jobs", "7"],
    ["--method", "ellipse"],
    ["--method", "ellipse", "--truth", "LABELS"],
    ["--method", "both", "--csv"],
    ["--method=both", "--truth", "LABELS", "--plus", "1"],
    ["--method", "both", "--truth", "LABELS", "--csv"],
])
def test_the_command_writes_the_batch_tools_output(client, run_files, labels, options):
    options = [str(labels) if o == "LABELS" else o.replace("LABELS", str(labels)) for o in options]
    b_status, b_out, b_err = run_batch(run_files, *options)
    d_status, d_out, d_err = dask_command(client, *options, *run_files)
    assert (d_status, d_out) == (b_status, b_out)
    # The truth summary, or nothing. (Qt's PNG decoder writes its own note on
    # a cut file to the standard error of the process that reads it: a
    # worker's, for velmora-dask.)
    b_err = b"".join(line for line in b_err.splitlines(True) if not line.startswith(b"libpng "))
    assert d_err == b_err


def test_the_command_saves_the_batch_tools_pictures(client, picture_dir, tmp_path):
    files = [str(picture_dir / n) for n in ("sample.bmp", "eye-odd.bmp", "one-row.bmp", "broken.bmp")]
    assert run_batch(files, "--save", tmp_path / "batch")[:2] == dask_command(client, "--save", tmp_path / "dask",
                                                                             *files)[:2]
    saved = sorted(p.name for p in (tmp_path / "batch").iterdir())
    assert "sample.result.bmp" in saved and "one-row.hue.bmp" in saved
    assert saved == sorted(p.name for p in (tmp_path / "dask").iterdir())
    for name in saved:
        assert (tmp_path / "batch" / name).read_bytes() == (tmp_path / "dask" / name).read_bytes(), name


@pytest.mark.parametrize("arguments, text", [
    ([], b"FILE"),
    (["--scheduler"], b"--scheduler needs a value"),
    (["--scheduler=", "x.bmp"], b"--scheduler needs a value"),
    (["--plus", "-1", "x.bmp"], b"--plus"),
    (["--frobnicate", "x.bmp"], b"--frobnicate"),
    (["--save", "/tmp", "a/x.bmp", "b/X.png"], b"stem"),
    (["--truth", "/nonexistent/labels.csv", "x.bmp"], b"labels.csv"),
    (["--method", "hough", "x.bmp"], b"--method needs two-stage, ellipse or both"),
    (["--plot", "p.png", "x.bmp"], b"--plot"),
])
def test_usage_errors_exit_with_two_before_any_work(arguments, text):
    p = subprocess.run([DASK, *arguments], capture_output=True, timeout=TIMEOUT)
    assert p.returncode == 2 and p.stdout == b""
    assert p.stderr.startswith(b"velmora-dask: ") and text in p.stderr


def test_the_module_and_both_commands_carry_the_projects_version():
    version = os.environ["VELMORA_VERSION"]
    assert velmora.__version__ == velmora._velmora.__version__ == version
    for program, name in ((BATCH, "velmora-batch"), (DASK, "velmora-dask")):
        p = subprocess.run([program, "--version"], capture_output=True, timeout=TIMEOUT)
        assert (p.returncode, p.stdout, p.stderr) == (0, f"{name} {version}\n".encode(), b""), name


def test_an_unreachable_scheduler_is_reported(picture_dir):
    p = subprocess.run([DASK, "--scheduler", "tcp://127.0.0.1:9", str(picture_dir / "sample.bmp")],
                       capture_output=True, timeout=TIMEOUT,
                       env={**os.environ, "DASK_DISTRIBUTED__COMM__TIMEOUTS__CONNECT": "3s"})
    assert p.returncode == 2 and b"cannot reach the scheduler at tcp://127.0.0.1:9" in p.stderr


def test_without_a_scheduler_the_command_starts_its_own_workers(run_files):
    b_status, b_out, _ = run_batch(run_files)
    p = subprocess.run([DASK, "--jobs", "2", *run_files], capture_output=True, timeout=TIMEOUT * 3)
    assert (p.returncode, p.stdout.splitlines()) == (b_status, b_out)


def test_a_killed_worker_loses_no_record_and_repeats_none(client, picture_dir, tmp_path):
    # Pictures large enough that both workers are busy when one is killed.
    files = []
    for i in range(40):
        path = tmp_path / f"eye{i:02}.bmp"
        write_bmp(path, eye(800, 600, 300 + 5 * i, 250 + 3 * i, seed=i))
        files.append(str(path))
    files[7] = str(picture_dir / "one-row.bmp")
    files[23] = str(picture_dir / "missing.bmp")
    _, expected, _ = run_batch(files)

    results = velmora.dask.process_files(client, files, chunk_size=1, window=len(files))
    got = [next(results).json]
    pids = client.run(os.getpid)
    busy = [worker for worker, keys in client.processing().items() if keys and worker in pids]
    assert busy, "the run ended before a worker could be killed"
    os.kill(pids[busy[0]], signal.SIGKILL)
    got += [r.json for r in results]
    assert got == expected
    # The nanny brings the worker back for whatever runs next.
    client.wait_for_workers(2, timeout=TIMEOUT)


# ---- videos and picture sequences among the inputs ----

VIDEO_FRAMES = 14


@pytest.fixture(scope="module")
def video_inputs(tmp_path_factory, picture_dir):
    """A picture sequence (a folder), the MJPEG video velmora-batch writes of
    it, the same video cut short, and labels for pictures and frames."""
    d = tmp_path_factory.mktemp("videos")
    seq = d / "seq"
    seq.mkdir()
    for i in range(VIDEO_FRAMES):
        write_bmp(seq / f"eye_{i:03d}.bmp", eye(160, 120, 55 + 4 * i, 45 + 2 * i, seed=i))
    saved = d / "saved"
    status, _, err = run_batch([seq], "--save", str(saved))
    assert status == 0, err
    video = d / "eye.mkv"
    video.write_bytes((saved / "seq.result.mkv").read_bytes())
    cut = d / "cut.mkv"
    cut.write_bytes(video.read_bytes()[: video.stat().st_size * 6 // 10])
    # No header: picture rows have four fields, frame rows five.
    labels = d / "labels.csv"
    labels.write_text("sample.bmp,76,37,25\neye-odd.bmp,,,\n" +
                      "".join(f"eye.mkv,{i},{55 + 4 * i},{45 + 2 * i},\n" for i in range(0, VIDEO_FRAMES, 3)) +
                      "eye.mkv,4,,,\ncut.mkv,1,60,47,10\n")
    files = [str(picture_dir / "sample.bmp"), str(video), str(seq), str(picture_dir / "one-row.bmp"), str(cut),
             str(picture_dir / "eye-odd.bmp"), str(picture_dir / "missing.bmp")]
    return files, labels


@pytest.mark.parametrize("options", [
    [],
    ["--csv", "--method", "both"],
    ["--method", "ellipse", "--truth", "LABELS"],
    ["--method", "both", "--truth", "LABELS", "--csv"],
    ["--frames", "3:12", "--every", "2", "--method", "both", "--truth", "LABELS"],
    ["--fps", "12.5", "--frames", "5:"],
])
def test_videos_give_the_batch_tools_output(client, video_inputs, options):
    files, labels = video_inputs
    options = [str(labels) if o == "LABELS" else o for o in options]
    b_status, b_out, b_err = run_batch(files, *options)
    assert len(b_out) > len(files)
    d_status, d_out, d_err = dask_command(client, *options, *files)
    assert (d_status, d_out) == (b_status, b_out)
    assert d_err == b_err


@pytest.mark.parametrize("hint, every, workers, expected", [
    (100, 1, 4, [(0, 25), (25, 50), (50, 75), (75, None)]),  # shared among the workers
    (20, 1, 8, [(0, 8), (8, 16), (16, None)]),  # at least 8 frames a part
    # An hour at 120 frames a second on two workers: parts of five minutes at
    # most, so that no task holds more records than that.
    (432_000, 1, 2, [(k * 36_000, (k + 1) * 36_000 if k < 11 else None) for k in range(12)]),
    (432_000, 3, 2, [(k * 108_000, (k + 1) * 108_000 if k < 3 else None) for k in range(4)]),
])
def test_video_parts_are_shared_and_bounded(hint, every, workers, expected):
    from types import SimpleNamespace
    options = SimpleNamespace(save=None, first=0, end=None, every=every)
    assert velmora.dask._parts(options, hint, workers, None) == expected


@pytest.mark.parametrize("frames_per_task", [1, 2, 5, None])
def test_a_video_split_into_parts_gives_every_record_once_in_order(client, video_inputs, frames_per_task):
    # The seams: each part reads from the video's first frame (times from
    # it), a part ends where the next begins, the cut video's records end at
    # its error whichever part meets it.
    files, labels = video_inputs
    for first, end, every in [(0, None, 1), (1, 13, 3), (4, None, 2)]:
        options = ["--frames", f"{first}:{'' if end is None else end}", "--every", str(every)]
        _, expected, _ = run_batch(files, *options, "--method", "both", "--truth", str(labels))
        results = velmora.dask.process_files(client, files, method="both", labels=velmora._velmora.Labels.load(labels),
                                             first=first, end=end, every=every, frames_per_task=frames_per_task)
        assert [r.json for r in results] == expected, (first, end, every)


def test_the_signal_options_as_the_batch_tool_takes_them(client, video_inputs, tmp_path):
    # The records (blink, clean radius, diameters) and the events file of a
    # run whose videos are split into parts equal the batch tool's; the same
    # usage errors.
    files, _ = video_inputs
    b = run_batch(files, "--method", "ellipse", "--mm-per-px", "0.1", "--events", tmp_path / "b.csv")
    d = dask_command(client, "--method", "ellipse", "--mm-per-px", "0.1", "--events", tmp_path / "d.csv", *files)
    assert b == d
    assert b"diameter_clean_mm" in d[1][1]
    assert (tmp_path / "d.csv").read_bytes() == (tmp_path / "b.csv").read_bytes()
    assert (tmp_path / "d.csv").read_bytes().startswith(b"file,kind,start,end,duration\n")
    status, out, err = dask_command(client, "--events", tmp_path / "e.csv", *files)
    assert (status, out) == (2, []) and b"--events needs a video and the ellipse method" in err


def test_videos_are_saved_whole_by_one_worker(client, video_inputs, tmp_path):
    files, _ = video_inputs
    files = files[:3]
    b = run_batch(files, "--method", "both", "--save", tmp_path / "batch", "--save-frames", "2,7:9")
    d = dask_command(client, "--method", "both", "--save", tmp_path / "dask", "--save-frames", "2,7:9", *files)
    assert b[:2] == d[:2]
    saved = sorted(p.name for p in (tmp_path / "batch").iterdir())
    assert "eye.result.mkv" in saved and "seq.frame000007.result.bmp" in saved
    assert saved == sorted(p.name for p in (tmp_path / "dask").iterdir())
    for name in saved:
        if name.endswith(".bmp"):
            assert (tmp_path / "batch" / name).read_bytes() == (tmp_path / "dask" / name).read_bytes(), name
    # The annotated videos hold the same frames (their containers carry a
    # random identifier of their own).
    for name in ("eye.result.mkv", "seq.result.mkv"):
        a = [(i, t, image.tobytes()) for i, t, image in velmora.frames(tmp_path / "batch" / name)]
        b = [(i, t, image.tobytes()) for i, t, image in velmora.frames(tmp_path / "dask" / name)]
        assert a == b and len(a) == VIDEO_FRAMES
