"""Velmora on a Dask cluster: files analysed by Dask workers, records back in order.

    >>> from dask.distributed import Client
    >>> import velmora.dask
    >>> client = Client("tcp://scheduler-host:8786")
    >>> for record in velmora.dask.analyse_files(client, ["a.jpg", "b.jpg"], method="both"):
    ...     print(record["file"], record.get("ellipse"), record.get("error"))

The workers read the files themselves (give paths every worker can read, on
shared storage); only the records travel back. Each picture, and each frame
of a video or picture sequence, is processed exactly as ``velmora-batch``
processes it, by the same C++ code, so a record is ``json.loads`` of the line
``velmora-batch`` would write for it ("file" and, for a failed file, "error"
included). The records come in the order of the files (a video's in frame
order), each once: a task whose worker dies is run again on another worker by
the scheduler (up to ``distributed.scheduler.allowed-failures`` times), a task
that raises is retried ``retries`` times, and a file whose task still fails
gets an error record.

Pictures go a few to a task. A video is split into parts of consecutive
frames, one task each, so that the workers share a long video: each part's
task reads the video's first frame, seeks to the frames its part needs, and
analyses its own, with times from the video's first frame; parts hold at most
36000 frames, so the workers' memory stays flat on long videos. A video whose
frame count its headers do not give, and every video under ``--save`` (one
annotated video, written by one worker), runs whole in one task. When a part
ends in an error (a damaged stream), the video's records end there, as
velmora-batch's do.

``main`` is the command ``velmora-dask``.
"""

from __future__ import annotations

import collections
import json
import logging
import math
import os
import signal
import sys
import threading
import uuid
from contextlib import contextmanager
from typing import Iterable, Iterator, Optional, Sequence, Union

from . import _velmora

__all__ = ["FileResult", "analyse_files", "process_files", "run_inputs", "main"]

Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

#: What one record gives: .json and .csv (its velmora-batch lines, bytes,
#: without the line end), .failed, .labelled, and its part in the summary.
FileResult = _velmora.FileResult

# Fewest selected frames a part of a video gets: each part also reads the
# frames the pupil signal and the tracker need before it, so a part shorter
# than this costs more in reading than it gains.
_MIN_FRAMES_PER_TASK = 8
# Most selected frames a part gets by default: a task holds its part's
# records until the part ends, so a long video is cut into parts of at most
# five minutes at 120 frames a second, and the workers' memory stays flat
# however long the video is (a part far into the video is reached with a
# seek, not by reading the frames before it).
_MAX_FRAMES_PER_TASK = 36000


# ---- tasks (run on the workers) ----

def _probe_chunk(files: list) -> list:
    return _velmora.probe_inputs(files)


def _process_chunk(options, items: list, with_truth: bool, with_frames: bool) -> list:
    # One task, a few pictures (fewer round trips to the scheduler than one
    # task a file). The GIL is released while each runs.
    return _velmora.process_pictures(options, items, with_truth, with_frames)


def _process_part(options, file: bytes, labels, with_truth: bool, with_frames: bool, first: int,
                  end: Optional[int]) -> tuple:
    return _velmora.process_video(options, file, labels, with_truth, with_frames, first, end)


# ---- the plan of a run ----

def _workers(client) -> int:
    try:
        return max(1, sum(client.nthreads().values()))
    except Exception:
        return 1


def _probe(client, files: list, local: bool, retries: int, prefix: str) -> list:
    """(video, frame count hint) of each file, read where the files are."""
    if local or not files:
        return _velmora.probe_inputs(files)
    chunks = [files[i:i + 64] for i in range(0, len(files), 64)]
    futures = [client.submit(_probe_chunk, chunk, key=f"{prefix}-probe-{i}", retries=retries, pure=False)
               for i, chunk in enumerate(chunks)]
    kinds = []
    for chunk, future in zip(chunks, futures):
        try:
            kinds.extend(future.result())
        except Exception:  # the workers keep dying: read here
            kinds.extend(_velmora.probe_inputs(chunk))
        finally:
            future.release()
    return kinds


def _parts(options, hint: int, workers: int, frames_per_task: Optional[int]) -> list:
    """The frame ranges [first, end) of a video's tasks, in order; the last is open."""
    if options.save is not None or hint < 0:
        return [(0, None)]
    first, every = options.first, options.every
    end = hint if options.end is None else min(options.end, hint)
    selected = max(0, math.ceil((end - first) / every))
    per_task = frames_per_task or max(_MIN_FRAMES_PER_TASK,
                                      min(_MAX_FRAMES_PER_TASK, math.ceil(selected / workers)))
    count = max(1, math.ceil(selected / per_task))
    bounds = [first + k * per_task * every for k in range(1, count)]
    starts = [0] + bounds
    ends = bounds + [None]
    return list(zip(starts, ends))


class _Run:
    """The inputs of one run as tasks: pictures a few to a task, videos in parts."""

    def __init__(self, client, options, labels, *, local_probe: bool, retries: int, chunk_size: Optional[int],
                 window: Optional[int], frames_per_task: Optional[int]):
        self.client = client
        self.options = options
        self.labels = labels
        self.with_truth = labels is not None
        self.retries = retries
        self.window = max(1, int(window or 256))
        self.prefix = "velmora-" + uuid.uuid4().hex
        files = list(options.files)
        kinds = _probe(client, files, local_probe, retries, self.prefix)
        self.videos = any(video for video, _ in kinds)
        self.video_files = [file for file, (video, _) in zip(files, kinds) if video]
        # The blink events of the videos' parts, as the records come out.
        self.events = []
        workers = _workers(client)
        pictures = sum(1 for video, _ in kinds if not video)
        if chunk_size is None:
            chunk_size = max(1, min(8, pictures // (workers * 8)))
        chunk_size = max(1, int(chunk_size))
        # Units in output order: ("pictures", [(file, labels), ...]) or
        # ("part", video index, file, labels, first, end).
        self.units = []
        chunk = []
        for index, (file, (video, hint)) in enumerate(zip(files, kinds)):
            part_labels = labels.for_input(file) if labels is not None else None
            if not video:
                chunk.append((file, part_labels))
                if len(chunk) == chunk_size:
                    self.units.append(("pictures", chunk))
                    chunk = []
                continue
            if chunk:
                self.units.append(("pictures", chunk))
                chunk = []
            for first, end in _parts(options, hint, workers, frames_per_task):
                self.units.append(("part", index, file, part_labels, first, end))
        if chunk:
            self.units.append(("pictures", chunk))

    def _submit(self, number: int, unit: tuple):
        key = f"{self.prefix}-{number}"
        if unit[0] == "pictures":
            return self.client.submit(_process_chunk, self.options, unit[1], self.with_truth, self.videos, key=key,
                                      retries=self.retries, pure=False)
        _, _, file, labels, first, end = unit
        return self.client.submit(_process_part, self.options, file, labels, self.with_truth, self.videos, first,
                                  end, key=key, retries=self.retries, pure=False)

    def results(self) -> Iterator[FileResult]:
        pending: collections.deque = collections.deque()
        next_unit = 0
        ended = None  # the video whose records ended early
        while next_unit < len(self.units) or pending:
            while next_unit < len(self.units) and len(pending) < self.window:
                unit = self.units[next_unit]
                pending.append((unit, self._submit(next_unit, unit)))
                next_unit += 1
            unit, future = pending.popleft()
            try:
                if unit[0] == "part" and unit[1] == ended:
                    continue  # after the error that ended the video
                try:
                    outcome = future.result()
                except Exception as error:  # the task failed for good, or its workers kept dying
                    outcome = self._failed(unit, error)
                if unit[0] == "part":
                    results, ended_early, events = outcome
                    self.events.extend(events)
                    if ended_early:
                        ended = unit[1]
                else:
                    results = outcome
                yield from results
            finally:
                future.release()

    def _failed(self, unit: tuple, error: Exception):
        if unit[0] == "part":
            _, _, file, labels, _, _ = unit
            return [self._error(file, labels, error, counted=False)], True, []
        chunk = unit[1]
        # A chunk that failed as a whole: each of its files once more on its
        # own, so that one bad file cannot take the others' records with it.
        futures = []
        if len(chunk) > 1:
            futures = [self.client.submit(_process_chunk, self.options, [item], self.with_truth, self.videos,
                                          key=f"{self.prefix}-single-{uuid.uuid4().hex}", retries=self.retries,
                                          pure=False)
                       for item in chunk]
        results = []
        for i, (file, labels) in enumerate(chunk):
            cause = error
            if futures:
                try:
                    results.extend(futures[i].result())
                    continue
                except Exception as e:
                    cause = e
                finally:
                    futures[i].release()
            results.append(self._error(file, labels, cause, counted=True))
        return results

    def _error(self, file, labels, cause: Exception, counted: bool):
        message = f"Dask task failed: {type(cause).__name__}: {cause}".rstrip(": ")
        return _velmora.error_result(self.options, file, message, labels, self.with_truth, self.videos, counted)


def _options(files: Iterable[Path], plus: int, method: str, save: Optional[Path], fps: float, first: int,
             end: Optional[int], every: int):
    arguments = ["--plus", str(plus), "--method", method, "--fps", repr(float(fps)),
                 "--frames", f"{first}:{'' if end is None else end}", "--every", str(every)]
    if save is not None:
        arguments += ["--save", os.fsencode(save)]
    arguments += ["--", *(f if isinstance(f, (str, bytes)) else os.fspath(f) for f in files)]
    options, error = _velmora.RunOptions.parse(arguments)
    if error:
        raise ValueError(error)
    return options


def run_inputs(client, options, labels=None, *, local_probe: bool = False, retries: int = 2,
               chunk_size: Optional[int] = None, window: Optional[int] = None,
               frames_per_task: Optional[int] = None) -> _Run:
    """The run of a parsed command line (``_velmora.RunOptions``) on the Client's workers.

    labels: a ``velmora._velmora.Labels`` (``--truth``). Returns the run:
    ``.videos`` tells whether any input is a video (CSV then has the frame
    and time columns), ``.results()`` yields one FileResult per record, in
    output order, each as soon as it and all before it are done. At most
    `window` tasks are in flight; pictures go `chunk_size` to a task, videos
    `frames_per_task` selected frames to a task (default: shared among the
    workers, at least 8 and at most 36000). `local_probe`: which inputs are
    videos is read here rather than by the workers (the files are visible here
    too).
    """
    return _Run(client, options, labels, local_probe=local_probe, retries=retries, chunk_size=chunk_size,
                window=window, frames_per_task=frames_per_task)


def process_files(client, files: Iterable[Path], plus: int = 0, *, method: str = "two-stage",
                  save: Optional[Path] = None, labels: Optional[_velmora.Labels] = None, fps: float = 30.0,
                  first: int = 0, end: Optional[int] = None, every: int = 1, retries: int = 2,
                  chunk_size: Optional[int] = None, window: Optional[int] = None,
                  frames_per_task: Optional[int] = None) -> Iterator[FileResult]:
    """Maps velmora-batch's work over `files` (pictures, videos, picture sequences) on a dask.distributed Client.

    plus, method, save (a directory the workers write the pictures into;
    create it first), fps, first, end and every are velmora-batch's
    ``--plus``, ``--method``, ``--save``, ``--fps`` and ``--frames
    first:end --every every``; labels: a ``velmora._velmora.Labels``
    (``--truth``). Yields one FileResult per record (a picture's, a frame's),
    in order; see ``run_inputs``.
    """
    options = _options(files, plus, method, save, fps, first, end, every)
    return run_inputs(client, options, labels, retries=retries, chunk_size=chunk_size, window=window,
                      frames_per_task=frames_per_task).results()


def analyse_files(client, files: Iterable[Path], plus: int = 0, *, method: str = "two-stage", retries: int = 2,
                  chunk_size: Optional[int] = None, **frames) -> Iterator[dict]:
    """Analyses `files` on the Client's workers; yields their records in order.

    A record is the dict ``json.loads`` gives for velmora-batch's JSON line of
    a picture or a frame: "file" and either the method's fields (width,
    height, ipf_centre, centre, radius and radius_log for the two-stage
    method; "ellipse" for the ellipse method), or "error" with the message (a
    file that could not be read or on which the method failed). ``frames``:
    fps, first, end, every as for ``process_files``.
    """
    for result in process_files(client, files, plus, method=method, retries=retries, chunk_size=chunk_size,
                                **frames):
        yield json.loads(result.json)


# ---- the command ----

_PROGRAM = "velmora-dask"


class _Interrupted(BaseException):
    """A SIGINT or SIGTERM ended the run (not an Exception: no task failure handler takes it)."""

    def __init__(self, signum: int):
        super().__init__(signum)
        self.signum = signum


class _Interrupts:
    """SIGINT and SIGTERM while the command runs: the first raises _Interrupted
    in the main thread (at once, or once the record line being written is
    out whole); the default actions come back with it, so a second signal
    ends the process at once."""

    _SIGNALS = (signal.SIGINT, signal.SIGTERM)

    def __init__(self) -> None:
        self.signum = 0
        self._held = False
        self._previous: dict = {}

    def install(self) -> None:
        # Handlers belong to the main thread; called from another, the run
        # is not interruptible by signal.
        if threading.current_thread() is threading.main_thread():
            for s in self._SIGNALS:
                self._previous[s] = signal.signal(s, self._handle)

    def restore(self) -> None:
        for s, handler in self._previous.items():
            signal.signal(s, handler)
        self._previous.clear()

    def _handle(self, signum: int, frame) -> None:
        if not self.signum:
            self.signum = signum
        for s in self._SIGNALS:
            signal.signal(s, signal.SIG_DFL)
        if not self._held:
            raise _Interrupted(signum)

    @contextmanager
    def held(self):
        """A signal inside waits until the block is done (a line written whole)."""
        self._held = True
        try:
            yield
        finally:
            self._held = False
        if self.signum:
            raise _Interrupted(self.signum)

    def hold_for_good(self) -> None:
        """From now on a signal is only noted (the run is closing down)."""
        self._held = True


def usage_text() -> str:
    """velmora-dask's usage text: its own options, then velmora-batch's that it takes."""
    batch = _velmora.usage_text().splitlines()
    lines = [
        "usage: velmora-dask [--scheduler ADDRESS] [--plus N] [--save DIR] [--csv] [--jobs N] [--truth LABELS.csv]",
        "                    [--frames A:B] [--every N] [--fps F] [--save-frames LIST] [--method M] FILE...",
        "Runs velmora-batch's analysis on a Dask cluster and writes the same output: one JSON",
        "line per picture or frame to standard output, in the order given. Workers read the files.",
        "  --scheduler ADDRESS  the Dask scheduler (tcp://HOST:8786); without it a local",
        "                  cluster of --jobs worker processes on 127.0.0.1",
    ]
    for line in batch[6:]:
        if line.lstrip().startswith("--jobs"):
            line = "  --jobs N        local worker processes (default: one per core); ignored with --scheduler"
        if line.lstrip().startswith("--plot"):
            continue
        lines.append(line)
    return "\n".join(lines) + "\n"


def _split_scheduler(args: list) -> tuple:
    """Takes --scheduler ADDRESS (or --scheduler=ADDRESS) out of the arguments before "--"."""
    scheduler, rest = None, []
    i, ended = 0, False
    while i < len(args):
        a = args[i]
        if not ended and a == b"--scheduler":
            if i + 1 >= len(args):
                return None, rest, "--scheduler needs a value"
            scheduler = args[i + 1]
            i += 2
            continue
        if not ended and a.startswith(b"--scheduler="):
            scheduler = a[len(b"--scheduler="):]
        else:
            ended = ended or a == b"--"
            rest.append(a)
        i += 1
    if scheduler is not None and not scheduler:
        return None, rest, "--scheduler needs a value"
    return scheduler, rest, ""


def main(argv: Optional[Sequence[Union[str, bytes]]] = None) -> int:
    """velmora-dask: velmora-batch's output, the work done by Dask workers. Returns the exit status.

    A SIGINT or SIGTERM ends the run: the records written stay whole lines
    (and the events file gets the blink events known by then), the cluster
    is closed, and the status is 128 + the signal (130, 143)."""
    interrupts = _Interrupts()
    interrupts.install()
    try:
        try:
            status = _main(argv, interrupts)
        except _Interrupted:
            status = 0
        if interrupts.signum:
            err = sys.stderr.buffer
            err.write(f"{_PROGRAM}: interrupted\n".encode())
            err.flush()
            status = 128 + interrupts.signum
        return status
    finally:
        interrupts.restore()


def _main(argv: Optional[Sequence[Union[str, bytes]]], interrupts: _Interrupts) -> int:
    args = [os.fsencode(a) for a in (sys.argv[1:] if argv is None else argv)]
    out, err = sys.stdout.buffer, sys.stderr.buffer

    def fail(message: str, usage: bool) -> int:
        err.write(f"{_PROGRAM}: {message}\n".encode("utf-8", "surrogateescape"))
        if usage:
            err.write(usage_text().encode())
        err.flush()
        return 2

    scheduler, rest, error = _split_scheduler(args)
    if error:
        return fail(error, True)
    options, error = _velmora.RunOptions.parse(rest)
    if error:
        return fail(error, True)
    if options.help:
        out.write(usage_text().encode())
        out.flush()
        return 0
    if options.version:
        out.write(f"{_PROGRAM} {_velmora.__version__}\n".encode())
        out.flush()
        return 0
    if options.plot is not None:
        return fail("--plot is velmora-batch's alone (the plot is drawn where the run is)", True)
    files = options.files
    if options.save is not None:
        clash = _velmora.find_stem_clash(files)
        if clash:
            return fail(clash, True)
    labels = None
    if options.truth is not None:
        try:
            labels = _velmora.Labels.load(options.truth)
        except ValueError as e:
            return fail(str(e), False)
    if options.save is not None:
        problem = _velmora.prepare_save_dir(options.save)
        if problem:
            return fail(problem, False)
        saved_before = set(os.listdir(options.save))

    # Dask's own log lines would mix with the summary on standard error.
    logging.getLogger("distributed").setLevel(logging.ERROR)
    from dask.distributed import Client, LocalCluster

    cluster = None
    try:
        if scheduler is None:
            workers = options.jobs or os.cpu_count() or 1
            # A worker a file at most, unless a video's frames can be shared.
            if not any(video for video, _ in _velmora.probe_inputs(files)):
                workers = min(workers, len(files))
            cluster = LocalCluster(n_workers=max(1, workers), threads_per_worker=1, processes=True,
                                   host="127.0.0.1", dashboard_address=None, silence_logs=logging.ERROR)
            client = Client(cluster)
        else:
            client = Client(os.fsdecode(scheduler))
    except Exception as e:
        interrupts.hold_for_good()
        where = "start a local cluster" if scheduler is None else f"reach the scheduler at {os.fsdecode(scheduler)}"
        if cluster is not None:
            cluster.close()
        return fail(f"cannot {where}: {e}", False)

    try:
        return _run(client, options, labels, scheduler is None, out, err, interrupts)
    finally:
        # Closing down is not cut short by a signal (a second one ends the
        # process at once).
        interrupts.hold_for_good()
        # Every record is out: what the connections say while they close
        # (a timeout on a loaded machine) is no news for standard error.
        for name in ("distributed", "tornado", "asyncio"):
            logging.getLogger(name).setLevel(logging.CRITICAL + 1)
        client.close()
        if cluster is not None:
            cluster.close()
        if interrupts.signum and options.save is not None:
            _remove_part_files(options.save, saved_before)


def _remove_part_files(directory, before: set) -> None:
    """After an interrupted run: the files its workers had only begun (an
    annotated video's .part, a picture's hidden temporary), stopped with
    their processes, that were not there before it."""
    for name in set(os.listdir(directory)) - before:
        text = os.fsdecode(name)
        if text.endswith(".part") or (text.startswith(".") and text.endswith(".tmp")):
            try:
                os.remove(os.path.join(directory, name))
            except OSError:
                pass


def _write_events(events_file, events, options, err) -> bool:
    """Writes the blink events to the --events file (and closes it); False, with a message, when it cannot."""
    try:
        with events_file:
            events_file.write(_velmora.blink_events_csv(events))
        return True
    except OSError:
        err.write(f"{_PROGRAM}: cannot write the events file {os.fsdecode(options.events)!r}\n"
                  .encode("utf-8", "surrogateescape"))
        err.flush()
        return False


def _run(client, options, labels, local: bool, out, err, interrupts: _Interrupts) -> int:
    run = run_inputs(client, options, labels, local_probe=local)
    problem = _velmora.check_signal_options(options, run.videos)
    if problem:
        err.write(f"{_PROGRAM}: {problem}\n".encode("utf-8", "surrogateescape"))
        err.flush()
        return 2
    events_file = None
    if options.events is not None:
        try:
            events_file = open(options.events, "wb")
        except OSError:
            err.write(f"{_PROGRAM}: cannot write the events file {os.fsdecode(options.events)!r}\n"
                      .encode("utf-8", "surrogateescape"))
            err.flush()
            return 2
    csv = options.csv
    if csv:
        out.write(_velmora.csv_header(options, labels is not None, run.videos).encode() + b"\n")
        out.flush()
    scores = _velmora.RunScores(options) if labels is not None else None
    any_failed = False
    count = len(options.files)
    progress = err.isatty() and count > 1 and not run.videos
    try:
        for i, result in enumerate(run.results()):
            any_failed |= result.failed
            with interrupts.held():
                out.write((result.csv if csv else result.json) + b"\n")
                out.flush()
            if scores is not None:
                scores.add(result)
            if progress:
                err.write(f"\r{i + 1}/{count} files".encode())
                err.flush()
    except _Interrupted:
        # The lines written stay; so do the blink events known by now.
        interrupts.hold_for_good()
        if progress:
            err.write(b"\n")
        if events_file is not None:
            _write_events(events_file, run.events, options, err)
        raise
    if progress:
        err.write(b"\n")
    if scores is not None:
        err.write(scores.summary())
    if _velmora.follows_signal(options, run.videos):
        err.write(_velmora.blink_events_summary(run.video_files, run.events))
    err.flush()
    if events_file is not None and not _write_events(events_file, run.events, options, err):
        any_failed = True
    return 1 if any_failed else 0
