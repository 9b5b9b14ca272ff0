"""The docs check itself: what it refuses, what it runs and how it reports a
failure (page and line), on small pages written here."""

import os
import sys
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).parent))
import check_docs  # noqa: E402


def page(tmp_path, name, text):
    path = tmp_path / name
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(text, encoding="utf-8")
    return check_docs.parse_page(name, text)


@pytest.mark.parametrize("text, message", [
    ("Intro\n\n```\nls\n```\n", "page.md:3: code block without a kind"),
    ("Intro\n\n```bash\nls\n```\n", "page.md:3: unknown code block kind 'bash'"),
    ("Intro\n\n```sh\nls\n", "page.md:3: code block never closed"),
    ("Intro\n\n    build/velmora-batch x.bmp\n", "page.md:3: indented code block"),
])
def test_blocks_outside_the_convention_are_refused(tmp_path, text, message):
    errors = page(tmp_path, "page.md", text).errors
    assert len(errors) == 1 and errors[0].startswith(message), errors


def test_fences_in_list_items_and_continued_lines_are_one_command_each(tmp_path):
    text = ("- an item\n\n  ```sh\n  first \\\n    --option\n  # a comment\n\n  second\n  ```\n"
            "\n  continued text of the item\n")
    p = page(tmp_path, "page.md", text)
    assert p.errors == []
    (block,) = p.blocks
    assert block.kind == "sh" and block.line == 3
    assert check_docs.commands(block) == [(4, "first \\\n  --option"), (8, "second")]


def test_broken_links_and_anchors_name_page_and_line(tmp_path):
    (tmp_path / "docs").mkdir()
    (tmp_path / "docs" / "shot.png").write_bytes(b"")
    page(tmp_path, "docs/other.md", "# Other page\n\n## Colour photographs, faces and closed eyes\n")
    text = ("# Page\n\n![a picture over\ntwo lines](shot.png) and [gone](gone.png)\n"
            "[ok](other.md#colour-photographs-faces-and-closed-eyes), [bad](other.md#nothing),\n"
            "[here](#page), [web](https://example.org/x.md), `[code](none.md)`\n\n"
            "```text\n[block](none.md)\n```\n[up](../../outside.md)\n")
    p = page(tmp_path, "docs/page.md", text)
    errors, count = check_docs.check_links(p, tmp_path)
    assert count == 6
    assert errors == [
        "docs/page.md:4: broken link, no such file: gone.png",
        "docs/page.md:5: broken link, no heading '#nothing' in docs/other.md",
        "docs/page.md:11: link leads out of the repository: ../../outside.md",
    ]


def test_paths_into_the_source_folders_must_exist_even_in_norun_blocks(tmp_path):
    (tmp_path / "scripts").mkdir()
    (tmp_path / "scripts" / "fuzz.sh").write_text("")
    p = page(tmp_path, "page.md",
             "```sh norun\nscripts/fuzz.sh 60\nscripts/gone.sh --out=bench/none.json\n"
             "build/velmora-batch\n```\n")
    assert check_docs.check_paths(p.blocks[0], tmp_path) == [
        "page.md:3: no such file in the repository: scripts/gone.sh",
        "page.md:3: no such file in the repository: bench/none.json",
    ]


@pytest.mark.parametrize("expected, printed, matches", [
    (['{"radius": 25, "log": [...]}'], '{"radius": 25, "log": [[1, 2]]}\n', True),
    (['{"radius": 25, "log": [...]}'], '{"radius": 24, "log": [[1, 2]]}\n', False),
    (["a", "b"], "a\n", False),
    (["a"], "a\nb\n", False),
    (["x.y"], "xzy\n", False),  # only "..." is a wildcard
])
def test_output_blocks_match_line_for_line(expected, printed, matches):
    assert check_docs.output_matches(expected, printed) is matches


def test_runs_report_the_failing_command_python_line_and_output(tmp_path):
    text = ("```sh\ntrue\nfalse \\\n  --flag\n```\n\n"
            "```sh\necho 'radius 25'\n```\n\n```output\nradius 24\n```\n\n"
            "```python\nimport sys\nraise SystemExit(sys.argv[5])\n```\n\n"
            "```sh norun\nexit 3\n```\n")
    p = page(tmp_path, "page.md", text)
    assert p.errors == []
    errors, runs = check_docs.run_blocks(p.blocks, tmp_path, dict(os.environ))
    assert runs == 4
    assert len(errors) == 3
    assert errors[0].startswith("page.md:3: command failed (exit status 1): false \\\n  --flag")
    assert errors[1] == ("page.md:11: the output of echo 'radius 25' (line 8) is not the one shown;"
                         " it printed:\n    radius 25")
    assert errors[2].startswith("page.md:17: Python block failed: raise SystemExit(sys.argv[5])\n")
    assert "IndexError" in errors[2]


def test_an_output_block_needs_a_command_before_it(tmp_path):
    p = page(tmp_path, "page.md", "```python\nprint(1)\n```\n\n```output\n1\n```\n")
    errors, _ = check_docs.run_blocks(p.blocks, tmp_path, dict(os.environ))
    assert errors == ["page.md:5: output block without an sh block right before it"]
