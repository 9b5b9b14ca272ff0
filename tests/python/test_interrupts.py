"""Signals in the middle of a run: velmora.analyse_video and velmora.frames
raise KeyboardInterrupt from inside their C++ loop (a call that passes over a
whole video does not run to its end first), and velmora-dask stops with
whole lines, the start of velmora-batch's output, and 128 + the signal."""

import json
import os
import select
import signal
import subprocess
import sys
import time

import pytest

from conftest import DASK, eye, run_batch, write_bmp

FRAMES = 400
# A hang guard only (a run that never ends fails), far above any real run.
TIMEOUT = 240


@pytest.fixture(scope="module")
def long_video(tmp_path_factory):
    """An MJPEG video of FRAMES eye pictures (velmora-batch's annotated video
    of a picture sequence), and velmora-batch's records of it."""
    d = tmp_path_factory.mktemp("long")
    seq = d / "seq"
    seq.mkdir()
    for i in range(FRAMES):
        write_bmp(seq / f"eye_{i:04d}.bmp", eye(64, 64, 28 + i % 9, 30 + i % 5, seed=i % 7))
    status, _, err = run_batch([seq], "--save", str(d / "saved"))
    assert status == 0, err
    video = d / "eye.mkv"
    os.rename(d / "saved" / "seq.result.mkv", video)
    status, lines, err = run_batch([video])
    assert status == 0 and len(lines) == FRAMES, err
    return video, lines


CHILD = r"""
import json, sys
import velmora
frames = getattr(velmora, sys.argv[2])(sys.argv[1], **json.loads(sys.argv[3]))
print("ready", flush=True)
try:
    for _ in frames:
        print("item", flush=True)
    print("ended", flush=True)
except KeyboardInterrupt:
    print("interrupted", flush=True)
"""


def _open_writer(fifo, child):
    # Succeeds once the child has the FIFO open for reading.
    while True:
        try:
            return os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
        except OSError:
            assert child.poll() is None, child.stderr.read()
            time.sleep(0.01)


@pytest.mark.parametrize("function, arguments", [
    ("analyse_video", {"first": 10 ** 9}),                       # every frame passed over in one call
    ("analyse_video", {"first": 10 ** 9, "method": "ellipse"}),  # the same, records waiting for the signal
    ("frames", {"first": 10 ** 9}),
])
def test_a_keyboard_interrupt_is_raised_from_inside_the_loop(long_video, tmp_path, function, arguments):
    # The video comes through a FIFO the test feeds: the child is inside its
    # one long call (it has read all it was given after saying "ready") when
    # SIGINT comes; more frames follow but the FIFO is never closed, so a
    # call that missed the signal would wait for ever instead of ending.
    video, _ = long_video
    data = video.read_bytes()
    fifo = tmp_path / "feed"
    os.mkfifo(fifo)
    env = dict(os.environ, PYTHONUNBUFFERED="1")
    child = subprocess.Popen([sys.executable, "-c", CHILD, str(fifo), function, json.dumps(arguments)],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
    try:
        w = _open_writer(fifo, child)
        unread = os.open(fifo, os.O_RDONLY | os.O_NONBLOCK)  # sees what the child has not read
        pos = 0

        def feed(until):
            nonlocal pos
            while pos < until:
                _, writable, _ = select.select([], [w], [], 0.1)
                if writable:
                    pos += os.write(w, data[pos:min(until, pos + 4096)])
                elif child.poll() is not None:
                    return

        # The first third: enough for the child to open the video.
        while True:
            readable, writable, _ = select.select([child.stdout], [w] if pos < len(data) // 3 else [], [], 0.1)
            if readable:
                assert child.stdout.readline() == b"ready\n", child.stderr.read()
                break
            if writable:
                pos += os.write(w, data[pos:min(len(data) // 3, pos + 4096)])
            assert child.poll() is None, child.stderr.read()
        # More, read by the call itself; then the signal while it waits.
        feed(pos + 65536)
        while int.from_bytes(_fionread(unread), "little") > 0:
            assert child.poll() is None, child.stderr.read()
            time.sleep(0.005)
        child.send_signal(signal.SIGINT)
        feed(len(data) - 4096)
        out, err = child.communicate(timeout=TIMEOUT)
        assert (child.returncode, out) == (0, b"interrupted\n"), err
        os.close(unread)
        os.close(w)
    finally:
        if child.poll() is None:
            child.kill()
            child.wait()


def _fionread(fd):
    import fcntl
    import termios
    return fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0")


def _blocked_writing(pid):
    with open(f"/proc/{pid}/wchan") as f:
        return "pipe_write" in f.read()


@pytest.mark.parametrize("sig, local", [(signal.SIGINT, True), (signal.SIGTERM, True), (signal.SIGINT, False)])
def test_velmora_dask_stops_with_whole_lines_and_the_signals_status(long_video, sig, local):
    # Signalled while blocked on its full standard output (its records are
    # more than a pipe holds, so it cannot end before): whole lines, each
    # velmora-batch's at its place, and 128 + the signal.
    video, expected = long_video
    scheduler = []
    cluster = None
    if not local:
        distributed = pytest.importorskip("distributed")
        import logging
        cluster = distributed.LocalCluster(n_workers=1, threads_per_worker=1, processes=True, host="127.0.0.1",
                                           dashboard_address=None, silence_logs=logging.ERROR)
        scheduler = ["--scheduler", cluster.scheduler_address]
    try:
        child = subprocess.Popen([DASK, *scheduler, "--jobs", "2", str(video)], stdout=subprocess.PIPE,
                                 stderr=subprocess.PIPE)
        try:
            while not _blocked_writing(child.pid):
                assert child.poll() is None, child.stderr.read()
                time.sleep(0.01)
            child.send_signal(sig)
            out, err = child.communicate(timeout=TIMEOUT)
        finally:
            if child.poll() is None:
                child.kill()
                child.wait()
    finally:
        if cluster is not None:
            cluster.close()
    assert child.returncode == 128 + sig, err
    assert b"velmora-dask: interrupted" in err
    assert out.endswith(b"\n")
    lines = out.splitlines()
    assert 0 < len(lines) < len(expected)
    assert lines == expected[:len(lines)]
