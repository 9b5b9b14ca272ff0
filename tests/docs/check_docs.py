#!/usr/bin/python3
"""Runs the examples of README.md and docs/*.md and checks their links.

Code blocks are fenced and say what they are:

  ```sh            every command is run (one line a command, a line ending in
                   a backslash goes on; lines starting with # are comments),
                   each with bash from the top of a copy of the source tree
                   whose build/ is the build folder; a command that fails
                   fails the check
  ```python        run as one script with /usr/bin/python3, the build
                   folder's python/ on PYTHONPATH, from the same place
  ```output        what the last command of the sh block right before it
                   prints, line for line; "..." in a line stands for any text
  ```sh norun      shown, never run: the window, installing, building,
  ```python norun  benchmarks, clusters on the network, the test script
  ```text, ```cpp, ```cmake, ```json
                   shown, never run (synopses, outputs left unchecked, code
                   of other languages)

A block without a kind, an indented (unfenced) code block and a kind not
listed above are errors, so that no example escapes the check. Paths under the
source folders named in any sh block, run or not, must exist.

Links to files in the repository (pages, pictures) must lead to a file, and
an anchor (page.md#heading) to a heading of that page.

Besides the source tree, the examples find in their folder:
  eye.jpg, eye.png, photo.jpg  the built-in sample eye as JPEG and PNG
  data/*.jpg                   four synthetic eye pictures as JPEG
  eye.mp4                      the sample eye moving, 154 x 74, 125 frames at
                               120 frames a second (MJPEG in Matroska)
Everything is written into a temporary folder, removed at the end.
"""

import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
from dataclasses import dataclass, field
from pathlib import Path

RUN_KINDS = {"sh", "python"}
SHOWN_KINDS = {"sh norun", "python norun", "text", "cpp", "cmake", "json"}
OUTPUT_KIND = "output"
SOURCE_FOLDERS = ("bench", "cmake", "docs", "examples", "fuzz", "packaging", "python",
                  "resources", "scripts", "src", "tests")
COMMAND_TIMEOUT = 120


@dataclass
class Block:
    page: str          # path from the source root
    line: int          # line of the opening fence, from 1
    kind: str
    lines: list        # the block's text lines (indentation of the fence removed)


@dataclass
class Page:
    path: str
    text: str
    blocks: list = field(default_factory=list)
    errors: list = field(default_factory=list)


def parse_page(path, text):
    """The page's fenced blocks; errors for blocks that break the convention."""
    page = Page(path, text)
    lines = text.split("\n")
    i = 0
    previous_blank = True
    while i < len(lines):
        line = lines[i]
        stripped = line.lstrip(" ")
        indent = len(line) - len(stripped)
        if stripped.startswith("```"):
            kind = " ".join(stripped[3:].split())
            start = i
            body = []
            i += 1
            while i < len(lines) and not lines[i].lstrip(" ").startswith("```"):
                body.append(lines[i][indent:] if lines[i][:indent].strip() == "" else lines[i])
                i += 1
            if i == len(lines):
                page.errors.append(f"{path}:{start + 1}: code block never closed")
                break
            if not kind:
                page.errors.append(f"{path}:{start + 1}: code block without a kind "
                                   "(sh, sh norun, python, python norun, output, text, ...)")
            elif kind not in RUN_KINDS | SHOWN_KINDS | {OUTPUT_KIND}:
                page.errors.append(f"{path}:{start + 1}: unknown code block kind '{kind}'")
            page.blocks.append(Block(path, start + 1, kind, body))
            previous_blank = False
            i += 1
            continue
        if (indent >= 4 and stripped and previous_blank):
            page.errors.append(f"{path}:{i + 1}: indented code block: fence it and give its kind "
                               "(```sh, ```sh norun, ```python, ```text, ...)")
            while i < len(lines) and (not lines[i].strip() or lines[i].startswith("    ")):
                i += 1
            previous_blank = False
            continue
        previous_blank = not line.strip()
        i += 1
    return page


def prose(text):
    """The text with fenced blocks and inline code blanked out, lines kept."""
    out = []
    fence = False
    for line in text.split("\n"):
        if line.lstrip(" ").startswith("```"):
            fence = not fence
            out.append("")
        else:
            out.append("" if fence else line)
    joined = "\n".join(out)
    return re.sub(r"(`+)(.+?)\1", lambda m: re.sub(r"[^\n]", " ", m.group(0)), joined,
                  flags=re.S)


def slug(heading):
    """The anchor a heading gets on GitHub."""
    text = re.sub(r"[`*_]", "", heading.strip()).lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(text):
    found = set()
    counts = {}
    for line in prose(text).split("\n"):
        m = re.match(r"#{1,6} +(.*?) *#* *$", line)
        if m:
            s = slug(m.group(1))
            n = counts.get(s, 0)
            counts[s] = n + 1
            found.add(s if n == 0 else f"{s}-{n}")
    return found


LINK = re.compile(r"\]\(\s*([^()\s]+)(?:\s+\"[^\"]*\")?\s*\)")


def check_links(page, source):
    """Errors for links to files or headings of the repository that do not exist."""
    errors = []
    text = prose(page.text)
    here = (source / page.path).parent
    count = 0
    for m in LINK.finditer(text):
        target = m.group(1)
        if re.match(r"[a-z][a-z0-9+.-]*:", target):  # http:, https:, mailto:
            continue
        count += 1
        line = text.count("\n", 0, m.start()) + 1
        name, _, anchor = target.partition("#")
        file = (here / name).resolve() if name else (source / page.path).resolve()
        try:
            file.relative_to(source.resolve())
        except ValueError:
            errors.append(f"{page.path}:{line}: link leads out of the repository: {target}")
            continue
        if not file.exists():
            errors.append(f"{page.path}:{line}: broken link, no such file: {target}")
        elif anchor and file.suffix == ".md":
            if anchor not in anchors(file.read_text(encoding="utf-8")):
                errors.append(f"{page.path}:{line}: broken link, no heading "
                              f"'#{anchor}' in {file.relative_to(source.resolve())}")
    return errors, count


def commands(block):
    """(line, command) for each command of an sh block."""
    out = []
    pending, start = "", None
    for n, line in enumerate(block.lines):
        if start is None:
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            start = block.line + 1 + n
        if line.endswith("\\"):
            pending += line + "\n"
            continue
        out.append((start, pending + line))
        pending, start = "", None
    if start is not None:
        out.append((start, pending))
    return out


def check_paths(block, source):
    """Errors for paths under the source folders, named in an sh block, that do not exist."""
    errors = []
    for line, command in commands(block):
        try:
            words = shlex.split(command, comments=True)
        except ValueError:
            words = command.split()
        for word in words:
            word = word.split("=", 1)[-1] if word.startswith("-") else word
            if word.split("/", 1)[0] in SOURCE_FOLDERS and "/" in word:
                if not any(source.glob(word)) and not (source / word).exists():
                    errors.append(f"{block.page}:{line}: no such file in the repository: {word}")
    return errors


def output_matches(expected, got):
    """Whether the printed lines match the expected ones ("..." stands for any text)."""
    want = [line.rstrip() for line in expected]
    have = got.rstrip("\n").split("\n") if got.strip() else []
    if len(want) != len(have):
        return False
    for w, h in zip(want, have):
        pattern = ".*".join(re.escape(part) for part in w.split("..."))
        if not re.fullmatch(pattern, h.rstrip()):
            return False
    return True


def prepare(source, build, work):
    """A copy of the source tree with build/ leading to the build folder, and the files
    the examples read."""
    build = build.resolve()

    def ignore(folder, names):
        skip = {".git", "__pycache__"}
        if Path(folder).resolve() == source.resolve():
            skip |= {n for n in names if n.startswith("build")}
        return [n for n in names if n in skip or (Path(folder) / n).resolve() == build]

    root = work / "src"
    shutil.copytree(source, root, ignore=ignore, symlinks=True)
    (root / "build").symlink_to(build, target_is_directory=True)
    fixtures = work / "fixtures"
    fixtures.mkdir()

    import PIL.Image  # Debian python3-pil
    sample = PIL.Image.open(source / "resources" / "sample.bmp").convert("RGB")
    sample.save(root / "eye.jpg", quality=95)
    sample.save(root / "photo.jpg", quality=95)
    sample.save(root / "eye.png")

    synth = build / "src" / "synth" / "velmora-synth"
    run([str(synth), str(fixtures / "pictures"), "--kinds", "brown,blue", "--count", "2",
         "--seed", "1"])
    (root / "data").mkdir()
    for n, picture in enumerate(sorted((fixtures / "pictures").glob("*/*.bmp"))):
        PIL.Image.open(picture).convert("RGB").save(root / "data" / f"eye{n}.jpg", quality=95)

    # The video: the sample eye moving over 125 frames, made into a video by the batch tool.
    import numpy  # Debian python3-numpy
    frames = fixtures / "frames"
    frames.mkdir()
    padded = numpy.pad(numpy.asarray(sample), ((10, 10), (10, 10), (0, 0)), mode="edge")
    for i in range(125):
        dx, dy = (i // 5) % 21, (i // 7) % 21
        PIL.Image.fromarray(padded[dy:dy + sample.height, dx:dx + sample.width]).save(
            frames / f"eye_{i:03d}.bmp")
    saved = fixtures / "saved"
    run([str(build / "velmora-batch"), "--fps", "120", "--save", str(saved), str(frames)])
    shutil.copy(saved / "frames.result.mkv", root / "eye.mp4")
    return root


def run(argv, ok=(0,)):
    done = subprocess.run(argv, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True,
                          timeout=COMMAND_TIMEOUT)
    if done.returncode not in ok:
        raise SystemExit(f"docs check: preparing the examples' files failed: {shlex.join(argv)}\n"
                         f"{done.stderr}")


def tail(text):
    """What a command printed, indented: all of it, or its first and last lines."""
    lines = text.rstrip("\n").split("\n")
    if len(lines) > 14:
        lines = lines[:4] + ["..."] + lines[-9:]
    return "\n".join("    " + line for line in lines)


def run_blocks(blocks, root, env):
    """Runs the runnable blocks in order; returns the errors and the number of runs."""
    errors = []
    runs = 0
    last = None  # (block, command line, stdout) of the last sh command
    for block in blocks:
        if block.kind == "sh":
            last = None
            for line, command in commands(block):
                runs += 1
                try:
                    done = subprocess.run(["bash", "-o", "pipefail", "-c", command], cwd=root,
                                          env=env, stdin=subprocess.DEVNULL, capture_output=True,
                                          text=True, timeout=COMMAND_TIMEOUT)
                except subprocess.TimeoutExpired:
                    errors.append(f"{block.page}:{line}: command did not end in "
                                  f"{COMMAND_TIMEOUT} s: {command}")
                    continue
                if done.returncode != 0:
                    errors.append(f"{block.page}:{line}: command failed (exit status "
                                  f"{done.returncode}): {command}\n{tail(done.stderr)}")
                last = (block, line, command, done.stdout)
        elif block.kind == "python":
            runs += 1
            code = "\n".join(block.lines) + "\n"
            try:
                done = subprocess.run(["/usr/bin/python3", "-"], input=code, cwd=root, env=env,
                                      capture_output=True, text=True, timeout=COMMAND_TIMEOUT)
            except subprocess.TimeoutExpired:
                errors.append(f"{block.page}:{block.line}: Python block did not end in "
                              f"{COMMAND_TIMEOUT} s")
                continue
            if done.returncode != 0:
                where = re.findall(r'File "<stdin>", line (\d+)', done.stderr)
                line = block.line + int(where[-1]) if where else block.line
                failed = block.lines[line - block.line - 1].strip() if where else "python block"
                errors.append(f"{block.page}:{line}: Python block failed: {failed}\n"
                              f"{tail(done.stderr)}")
            last = None
        elif block.kind == OUTPUT_KIND:
            if last is None:
                errors.append(f"{block.page}:{block.line}: output block without an sh block "
                              "right before it")
                continue
            _, line, command, stdout = last
            if not output_matches(block.lines, stdout):
                errors.append(f"{block.page}:{block.line}: the output of {command} "
                              f"(line {line}) is not the one shown; it printed:\n{tail(stdout)}")
            last = None
        else:
            last = None
    return errors, runs


def pages(source):
    found = [source / "README.md"] + sorted((source / "docs").glob("*.md"))
    return [p.relative_to(source).as_posix() for p in found if p.exists()]


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--source", type=Path, required=True, help="the source tree")
    parser.add_argument("--build", type=Path, help="the build folder (without it nothing is run)")
    parser.add_argument("--keep", action="store_true", help="keep the temporary folder")
    parser.add_argument("pages", nargs="*", help="pages to check (default README.md, docs/*.md)")
    args = parser.parse_args(argv)
    source = args.source.resolve()

    errors = []
    links = 0
    parsed = []
    for name in args.pages or pages(source):
        page = parse_page(name, (source / name).read_text(encoding="utf-8"))
        errors += page.errors
        link_errors, count = check_links(page, source)
        errors += link_errors
        links += count
        for block in page.blocks:
            if block.kind.startswith("sh"):
                errors += check_paths(block, source)
        parsed.append(page)

    blocks = [b for p in parsed for b in p.blocks]
    shown = sum(1 for b in blocks if b.kind.endswith("norun"))
    runs = 0
    if args.build is not None:
        work = Path(tempfile.mkdtemp(prefix="velmora-docs-"))
        try:
            root = prepare(source, args.build, work)
            env = dict(os.environ)
            env.update({
                "HOME": str(work / "home"),
                "TMPDIR": str(work / "tmp"),
                "PYTHONPATH": str(args.build.resolve() / "python"),
                "PYTHONDONTWRITEBYTECODE": "1",
                "QT_QPA_PLATFORM": "offscreen",
            })
            (work / "home").mkdir()
            (work / "tmp").mkdir()
            run_errors, runs = run_blocks(blocks, root, env)
            errors += run_errors
        finally:
            if args.keep:
                print(f"docs check: the examples' folder is kept in {work}")
            else:
                shutil.rmtree(work, ignore_errors=True)

    print(f"docs check: {len(parsed)} pages, {links} links, {runs} commands and Python blocks run, "
          f"{shown} blocks marked norun")
    for error in errors:
        print(error, file=sys.stderr)
    if errors:
        print(f"docs check: {len(errors)} problem(s)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
