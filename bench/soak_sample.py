#!/usr/bin/python3
"""The soak benchmark's sampler (bench/soak.sh): runs one command and samples
it every second from /proc: resident memory (VmRSS), open files and threads,
summed over the process and every process under it (velmora-dask's worker
processes), the main process's own open files apart.

  soak_sample.py run LABEL OUT -- COMMAND...
      one row: RSS after warm-up (the first sample at or after 10 % of the
      run and at least 10 s in), at the end, the growth between, the peak,
      open files and threads (min/max after warm-up), records written
  soak_sample.py interrupt LABEL SIGNAL AFTER OUT DIR -- COMMAND...
      signals the command AFTER seconds after its first record line (-AFTER
      seconds after its start when AFTER is negative) and
      reports its exit status, whether every line of OUT is a whole record,
      and the part-written files left in DIR (hidden names, *.part, *.tmp)

Standard output of the command goes to OUT. Rows are tab-separated.
"""

import json
import os
import signal
import subprocess
import sys
import time


def children_of():
    """Parent pid -> child pids, for every process now."""
    tree = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open(f"/proc/{name}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        # The command name may hold spaces and parentheses: fields follow the last ')'.
        ppid = int(stat[stat.rindex(")") + 2:].split()[1])
        tree.setdefault(ppid, []).append(int(name))
    return tree


def tree_of(pid):
    tree = children_of()
    pids, todo = [], [pid]
    while todo:
        p = todo.pop()
        pids.append(p)
        todo.extend(tree.get(p, []))
    return pids


def status_of(pid):
    fields = {}
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                key, _, value = line.partition(":")
                fields[key] = value.strip()
    except OSError:
        return None
    return fields


def fds_of(pid):
    try:
        return len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        return 0


def sample(pid):
    rss = threads = fds = 0
    for p in tree_of(pid):
        s = status_of(p)
        if not s or s.get("State", "").startswith("Z"):
            continue
        rss += int(s.get("VmRSS", "0 kB").split()[0])
        threads += int(s.get("Threads", "0"))
        fds += fds_of(p)
    return rss, threads, fds, fds_of(pid)


def count_lines(path):
    with open(path, "rb") as f:
        return f.read().count(b"\n")


def run(label, out, command):
    start = time.monotonic()
    samples = []  # (seconds, rss kB, threads, fds in all, fds of the main process)
    with open(out, "wb") as o:
        p = subprocess.Popen(command, stdout=o)
        while p.poll() is None:
            s = sample(p.pid)
            if s[0]:
                samples.append((time.monotonic() - start,) + s)
            time.sleep(1)
    total = time.monotonic() - start
    warm_at = max(10.0, 0.1 * total)
    after = [s for s in samples if s[0] >= warm_at] or samples[-1:]
    warm, end = after[0], after[-1]
    mib = lambda kb: kb / 1024  # noqa: E731
    print("\t".join([
        label, f"{total:.0f} s", f"status {p.returncode}",
        f"{mib(warm[1]):.1f}", f"{mib(end[1]):.1f}", f"{mib(end[1] - warm[1]):+.1f}",
        f"{mib(max(s[1] for s in after)):.1f}",
        f"{min(s[3] for s in after)}-{max(s[3] for s in after)}",
        f"{min(s[4] for s in after)}-{max(s[4] for s in after)}",
        f"{min(s[2] for s in after)}-{max(s[2] for s in after)}",
        str(count_lines(out)),
    ]), flush=True)
    with open(out + ".samples.tsv", "w") as f:
        f.write("seconds\trss_kib\tthreads\tfds_all\tfds_main\n")
        for s in samples:
            f.write("\t".join(f"{v:.1f}" if isinstance(v, float) else str(v) for v in s) + "\n")


def whole_lines(path):
    """(lines, every line a whole JSON record or CSV row, the text ends with a line end)."""
    with open(path, "rb") as f:
        text = f.read()
    lines = text.splitlines()
    ok = not text or text.endswith(b"\n")
    width = None
    for line in lines:
        if line.startswith(b"{"):
            try:
                json.loads(line)
            except ValueError:
                ok = False
        else:  # CSV: every row as wide as the header
            n = line.count(b",")
            ok &= width is None or n == width
            width = n if width is None else width
    return len(lines), ok


def leftovers(directory):
    found = []
    for root, _, files in os.walk(directory):
        for name in files:
            if name.startswith(".") or name.endswith((".part", ".tmp")):
                found.append(os.path.join(root, name))
    return found


def interrupt(label, signame, after, out, directory, command):
    signum = getattr(signal, signame)
    with open(out, "wb") as o:
        p = subprocess.Popen(command, stdout=o)
        # AFTER < 0: -AFTER seconds after the start (a run whose records
        # come late, a video's whole part at once).
        while after >= 0 and p.poll() is None and count_lines(out) == 0:
            time.sleep(0.1)
        time.sleep(abs(after))
        sent = p.poll() is None
        if sent:
            p.send_signal(signum)
        p.wait()
    status = p.returncode if p.returncode >= 0 else f"killed by {signal.Signals(-p.returncode).name}"
    lines, ok = whole_lines(out)
    left = leftovers(directory)
    print("\t".join([label, signame, "signalled" if sent else "ENDED FIRST", f"status {status}",
                     f"{lines} lines", "whole lines" if ok else "CUT LINE",
                     "no part files" if not left else "LEFT: " + " ".join(left)]), flush=True)


def main(argv):
    split = argv.index("--")
    head, command = argv[:split], argv[split + 1:]
    if head[0] == "run":
        run(head[1], head[2], command)
    elif head[0] == "interrupt":
        interrupt(head[1], head[2], float(head[3]), head[4], head[5], command)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
