"""Velmora on a Dask cluster: files analysed by Dask workers, records back in order.

    >>> from dask.distributed import Client
    >>> import velmora.dask
    >>> client = Client("tcp://scheduler-host:8786")
    >>> for record in velmora.dask.analyse_files(client, ["a.jpg", "b.jpg"]):
    ...     print(record["file"], record.get("radius"), record.get("error"))

The workers read the files themselves (give paths every worker can read, on
shared storage); only the records travel back. Each file is processed exactly
as ``velmora-batch`` processes it, by the same C++ code, so a record is
``json.loads`` of the line ``velmora-batch`` would write for it ("file" and,
for a failed file, "error" included). The records come in the order of the
files, each once: a task whose worker dies is run again on another worker by
the scheduler (up to ``distributed.scheduler.allowed-failures`` times), a task
that raises is retried ``retries`` times, and a file whose task still fails
gets an error record.

``main`` is the command ``velmora-dask``.
"""

from __future__ import annotations

import collections
import json
import logging
import os
import sys
import uuid
from typing import Any, Iterable, Iterator, NamedTuple, Optional, Sequence, Union

from . import _velmora

__all__ = ["FileResult", "analyse_files", "process_files", "main"]

Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]


class FileResult(NamedTuple):
    """What one file gives: its velmora-batch lines and what the truth summary needs."""

    json: bytes  #: the JSON line, without the line end
    csv: bytes  #: the CSV line (the truth columns when with_truth), without the line end
    failed: bool  #: the file could not be read or the method failed on it
    score: Optional[tuple]  #: (centre error, radius error or None) when labelled and analysed
    labelled: bool  #: a label was given for the file


def _process_chunk(items: list, plus: int, save: Optional[bytes], with_truth: bool) -> list:
    # Runs on a worker: one task, a few files (fewer round trips to the
    # scheduler than one task a file). The GIL is released while each runs.
    return [_velmora.process_file(file, plus, save, label, with_truth) for file, label in items]


def _default_chunk_size(client, count: int) -> int:
    try:
        workers = max(1, sum(client.nthreads().values()))
    except Exception:
        workers = 1
    return max(1, min(8, count // (workers * 8)))


def process_files(client, files: Iterable[Path], plus: int = 0, *, save: Optional[Path] = None,
                  labels: Optional[_velmora.Labels] = None, retries: int = 2,
                  chunk_size: Optional[int] = None, window: Optional[int] = None) -> Iterator[FileResult]:
    """Maps velmora-batch's per-file work over `files` on a dask.distributed Client.

    plus: presses of "+" (``--plus``); save: a directory the workers write
    the pictures into (``--save``; create it first); labels: a
    ``velmora._velmora.Labels`` (``--truth``), looked up here and sent with
    each file. Yields one FileResult per file, in the order of `files`, each
    as soon as it and all before it are done. At most `window` tasks of
    `chunk_size` files are in flight at a time.
    """
    files = list(files)
    with_truth = labels is not None
    items = [(f if isinstance(f, (str, bytes)) else os.fspath(f),
              labels.find(f) if labels is not None else None) for f in files]
    save = None if save is None else os.fsencode(save)
    if chunk_size is None:
        chunk_size = _default_chunk_size(client, len(items))
    chunk_size = max(1, int(chunk_size))
    if window is None:
        window = 256
    window = max(1, int(window))
    prefix = "velmora-" + uuid.uuid4().hex
    chunks = [items[i:i + chunk_size] for i in range(0, len(items), chunk_size)]

    def submit(index: int, chunk: list):
        return client.submit(_process_chunk, chunk, plus, save, with_truth, key=f"{prefix}-{index}",
                             retries=retries, pure=False)

    pending: collections.deque = collections.deque()
    next_chunk = 0
    while next_chunk < len(chunks) or pending:
        while next_chunk < len(chunks) and len(pending) < window:
            pending.append((chunks[next_chunk], submit(next_chunk, chunks[next_chunk])))
            next_chunk += 1
        chunk, future = pending.popleft()
        try:
            results = future.result()
        except Exception as first:  # the task failed for good, or its workers kept dying
            results = _one_by_one(client, chunk, plus, save, with_truth, retries, prefix, first)
        finally:
            future.release()
        for result in results:
            yield FileResult(*result)


def _one_by_one(client, chunk: list, plus, save, with_truth, retries, prefix, error) -> list:
    # A chunk that failed as a whole: each of its files once more on its own,
    # so that one bad file cannot take the others' records with it.
    if len(chunk) == 1:
        futures = []
    else:
        futures = [client.submit(_process_chunk, [item], plus, save, with_truth,
                                 key=f"{prefix}-single-{uuid.uuid4().hex}", retries=retries, pure=False)
                   for item in chunk]
    results = []
    for i, (file, label) in enumerate(chunk):
        cause = error
        if futures:
            try:
                results.extend(futures[i].result())
                continue
            except Exception as e:
                cause = e
            finally:
                futures[i].release()
        message = f"Dask task failed: {type(cause).__name__}: {cause}".rstrip(": ")
        results.append(_velmora.error_result(file, message, label, with_truth))
    return results


def analyse_files(client, files: Iterable[Path], plus: int = 0, *, retries: int = 2,
                  chunk_size: Optional[int] = None) -> Iterator[dict]:
    """Analyses `files` on the Client's workers; yields their records in order.

    A record is the dict ``json.loads`` gives for velmora-batch's JSON line of
    the file: "file" and either width, height, ipf_centre, centre, radius and
    radius_log, or "error" with the message (a file that could not be read or
    on which the method failed).
    """
    for result in process_files(client, files, plus, retries=retries, chunk_size=chunk_size):
        yield json.loads(result.json)


# ---- the command ----

_PROGRAM = "velmora-dask"


def usage_text() -> str:
    batch = _velmora.usage_text().splitlines()
    lines = [
        "usage: velmora-dask [--scheduler ADDRESS] [--plus N] [--save DIR] [--csv] [--jobs N]"
        " [--truth LABELS.csv] FILE...",
        "Runs velmora-batch's analysis on a Dask cluster and writes the same output: one",
        "JSON line per file to standard output, in the order given. Workers read the files.",
        "  --scheduler ADDRESS  the Dask scheduler (tcp://HOST:8786); without it a local",
        "                  cluster of --jobs worker processes on 127.0.0.1",
    ]
    for line in batch[3:]:
        if line.lstrip().startswith("--jobs"):
            line = "  --jobs N        local worker processes (default: one per core); ignored with --scheduler"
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
    """velmora-dask: velmora-batch's output, the work done by Dask workers. Returns the exit status."""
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
    options, error = _velmora.parse_arguments(rest)
    if error:
        return fail(error, True)
    if options["help"]:
        out.write(usage_text().encode())
        out.flush()
        return 0
    if options["version"]:
        out.write(f"{_PROGRAM} {_velmora.__version__}\n".encode())
        out.flush()
        return 0
    if options["method"] != "two-stage":
        return fail("velmora-dask runs the two-stage method only (no --method " + options["method"] + ")", True)
    files = options["files"]
    if options["save"] is not None:
        clash = _velmora.find_stem_clash(files)
        if clash:
            return fail(clash, True)
    labels = None
    if options["truth"] is not None:
        try:
            labels = _velmora.Labels.load(options["truth"])
        except ValueError as e:
            return fail(str(e), False)
    if options["save"] is not None:
        problem = _velmora.prepare_save_dir(options["save"])
        if problem:
            return fail(problem, False)

    # Dask's own log lines would mix with the summary on standard error.
    logging.getLogger("distributed").setLevel(logging.ERROR)
    from dask.distributed import Client, LocalCluster

    cluster = None
    try:
        if scheduler is None:
            workers = options["jobs"] or os.cpu_count() or 1
            workers = max(1, min(workers, len(files)))
            cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                   host="127.0.0.1", dashboard_address=None, silence_logs=logging.ERROR)
            client = Client(cluster)
        else:
            client = Client(os.fsdecode(scheduler))
    except Exception as e:
        where = "start a local cluster" if scheduler is None else f"reach the scheduler at {os.fsdecode(scheduler)}"
        if cluster is not None:
            cluster.close()
        return fail(f"cannot {where}: {e}", False)

    try:
        return _run(client, files, options, labels, out, err)
    finally:
        # Every record is out: what the connections say while they close
        # (a timeout on a loaded machine) is no news for standard error.
        for name in ("distributed", "tornado", "asyncio"):
            logging.getLogger(name).setLevel(logging.CRITICAL + 1)
        client.close()
        if cluster is not None:
            cluster.close()


def _run(client, files: list, options: dict, labels, out, err) -> int:
    csv = options["csv"]
    with_truth = labels is not None
    if csv:
        out.write(_velmora.csv_header(with_truth).encode() + b"\n")
        out.flush()
    board = _velmora.Scoreboard() if with_truth else None
    any_failed = False
    progress = err.isatty() and len(files) > 1
    for i, result in enumerate(process_files(client, files, options["plus"], save=options["save"], labels=labels)):
        any_failed |= result.failed
        out.write((result.csv if csv else result.json) + b"\n")
        out.flush()
        if board is not None:
            if result.score is not None:
                board.add_scored(*result.score)
            elif result.labelled:
                rows = labels.find(files[i])
                board.add_failed(no_pupil=bool(rows) and rows[0][1] is None)
            else:
                board.add_unlabelled(files[i])
        if progress:
            err.write(f"\r{i + 1}/{len(files)} files".encode())
            err.flush()
    if progress:
        err.write(b"\n")
    if board is not None:
        err.write(board.summary())
    err.flush()
    return 1 if any_failed else 0
