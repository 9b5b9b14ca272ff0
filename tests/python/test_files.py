"""velmora.analyse_files and velmora.to_dataframe against velmora-batch on the
same files: its JSON lines, and its CSV as pandas reads it."""

import io
import json
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest

import velmora
from conftest import FAILING, GOOD, SYNTH, UNREADABLE, eye, run_batch, write_bmp

METHODS = ["two-stage", "ellipse", "both"]


def mixed(picture_dir, repeat=1):
    """Good, failing and unreadable files interleaved, as str paths."""
    names = []
    for i in range(max(len(GOOD), len(UNREADABLE))):
        names += GOOD[i:i + 1] + UNREADABLE[i:i + 1] + (FAILING if i == 1 else [])
    return [str(picture_dir / n) for n in names * repeat]


def batch_lines(paths, *options):
    _, lines, _ = run_batch(paths, *options)
    return [json.loads(line) for line in lines]


@pytest.mark.parametrize("method", METHODS)
def test_records_come_in_input_order_as_the_batch_tool_writes_them(picture_dir, method):
    paths = mixed(picture_dir)
    expected = batch_lines(paths, "--method", method)
    assert [r["file"] for r in expected] == paths
    assert any("error" in r for r in expected) and any("error" not in r for r in expected)
    for jobs in (1, 2, 4):
        assert list(velmora.analyse_files(paths, jobs=jobs, method=method)) == expected, jobs
    # Paths from a generator, as bytes and path objects, read as they come.
    given = (p.encode() if i % 2 else Path(p) for i, p in enumerate(paths))
    assert list(velmora.analyse_files(given, jobs=3, method=method)) == expected


@pytest.mark.parametrize("method", METHODS)
def test_each_record_without_its_file_is_analyse_files_record_or_its_error(picture_dir, method):
    paths = mixed(picture_dir)
    for path, record in zip(paths, velmora.analyse_files(paths, jobs=4, method=method, plus=1)):
        assert record["file"] == path
        if "error" not in record:
            assert velmora.analyse_file(path, method=method, plus=1) == {k: v for k, v in record.items()
                                                                        if k != "file"}
            continue
        with pytest.raises((OSError, velmora.AnalysisError)) as caught:
            velmora.analyse_file(path, method=method, plus=1)
        assert str(caught.value) == record["error"]


def test_many_files_on_many_workers_keep_their_order(picture_dir):
    paths = mixed(picture_dir, repeat=6)
    one = list(velmora.analyse_files(paths, jobs=1, method="both"))
    assert [r["file"] for r in one] == paths
    assert list(velmora.analyse_files(paths, jobs=7, method="both")) == one
    assert list(velmora.analyse_files(paths, method="both")) == one  # one worker per core


def test_a_run_left_early_or_given_nothing_ends_cleanly(picture_dir):
    paths = mixed(picture_dir, repeat=3)
    records = velmora.analyse_files(paths, jobs=4)
    first = next(records)
    assert first["file"] == paths[0]
    del records  # the workers finish the files they hold and stop
    assert list(velmora.analyse_files([], jobs=4)) == []


def test_a_path_that_is_no_path_raises_after_the_records_before_it(picture_dir):
    good = str(picture_dir / "sample.bmp")
    records = velmora.analyse_files([good, good, 3, good], jobs=2)
    assert [r["file"] for r in (next(records), next(records))] == [good, good]
    with pytest.raises(TypeError):
        next(records)
    with pytest.raises(StopIteration):
        next(records)


@pytest.mark.parametrize("arguments, error, text", [
    ({"paths": "eye.png"}, TypeError, "single path"),
    ({"paths": b"eye.png"}, TypeError, "single path"),
    ({"paths": 5}, TypeError, "int"),
    ({"jobs": 0}, ValueError, "jobs"),
    ({"jobs": velmora._velmora.MAX_JOBS + 1}, ValueError, "jobs"),
    ({"method": "hough"}, ValueError, "method"),
    ({"plus": -1}, ValueError, "plus"),
])
def test_wrong_arguments_are_refused_before_any_work(arguments, error, text):
    arguments = {"paths": ["eye.png"], **arguments}
    with pytest.raises(error) as caught:
        velmora.analyse_files(**arguments)
    assert text in str(caught.value)


def batch_csv(pandas, paths, *options):
    _, lines, _ = run_batch(paths, "--csv", *options)
    return pandas.read_csv(io.BytesIO(b"\n".join(lines) + b"\n"), keep_default_na=False, na_values=[""])


@pytest.mark.parametrize("method", METHODS)
def test_a_dataframe_has_the_batch_csvs_columns_and_values(picture_dir, method):
    pandas = pytest.importorskip("pandas")
    paths = mixed(picture_dir)
    expected = batch_csv(pandas, paths, "--method", method)
    frame = velmora.to_dataframe(velmora.analyse_files(paths, jobs=2, method=method))
    assert list(frame.columns) == list(expected.columns) == velmora.csv_columns(method)
    pandas.testing.assert_frame_equal(frame, expected)
    # The method is found from the records' keys; told, it gives the same.
    records = list(velmora.analyse_files(paths, method=method))
    pandas.testing.assert_frame_equal(velmora.to_dataframe(records, method=method), expected)
    # Records that do not tell it (only failures) take it when told.
    failures = [r for r in records if "error" in r and len(r) == 2]
    told = velmora.to_dataframe(failures, method=method)
    assert list(told.columns) == velmora.csv_columns(method)
    alone = expected[expected["file"].isin([r["file"] for r in failures])].reset_index(drop=True)
    assert len(alone) == len(failures) > 0
    pandas.testing.assert_frame_equal(told, alone, check_dtype=False)


@pytest.mark.parametrize("names, method", [
    (FAILING, "both"),  # the two-stage method failed: only its error tells
    (FAILING + ["sample.bmp"], "both"),
    (["sample.bmp"], "ellipse"),
    (FAILING, "two-stage"),
    (UNREADABLE, "two-stage"),
])
def test_the_method_is_found_from_the_records(picture_dir, names, method):
    pytest.importorskip("pandas")
    records = velmora.analyse_files([str(picture_dir / n) for n in names], method=method)
    assert list(velmora.to_dataframe(records).columns) == velmora.csv_columns(method)


def test_records_without_a_file_have_an_empty_file_column(picture_dir):
    pandas = pytest.importorskip("pandas")
    path = str(picture_dir / "eye-wide.png")
    expected = batch_csv(pandas, [path], "--method", "both")
    frame = velmora.to_dataframe([velmora.analyse_file(path, method="both")])
    assert frame["file"].isna().all()
    pandas.testing.assert_frame_equal(frame.drop(columns="file"), expected.drop(columns="file"))


@pytest.mark.parametrize("method, scale", [("two-stage", None), ("ellipse", None), ("both", 0.25)])
def test_a_videos_records_give_the_batch_csvs_frame_and_signal_columns(tmp_path, method, scale):
    pandas = pytest.importorskip("pandas")
    for i in range(5):
        write_bmp(tmp_path / f"eye_{i:03d}.bmp", eye(160, 120, 60 + 6 * i, 50 + 3 * i, seed=i))
    (tmp_path / "eye_002.bmp").write_bytes(b"BMbroken")  # a frame's error record
    options = ["--method", method] + ([] if scale is None else ["--mm-per-px", str(scale)])
    expected = batch_csv(pandas, [tmp_path], *options)
    frame = velmora.to_dataframe(velmora.analyse_video(tmp_path, method=method, mm_per_px=scale))
    assert list(frame.columns) == list(expected.columns)
    assert list(frame.columns) == velmora.csv_columns(method, frames=True, millimetres=scale is not None)
    assert ("blink" in frame.columns) == (method != "two-stage")
    assert frame["error"].notna().sum() == 1
    pandas.testing.assert_frame_equal(frame, expected)


def test_csv_columns_refuse_an_unknown_method():
    with pytest.raises(ValueError, match="method"):
        velmora.csv_columns("hough")


def test_without_pandas_the_error_names_the_package(monkeypatch):
    monkeypatch.setitem(sys.modules, "pandas", None)
    with pytest.raises(ImportError, match="python3-pandas"):
        velmora.to_dataframe([])


@pytest.fixture(scope="module")
def scored_set(tmp_path_factory):
    """Open and closed synthetic eyes with their labels, an unlabelled
    picture and one that cannot be read."""
    root = tmp_path_factory.mktemp("scored")
    subprocess.run([SYNTH, root, "--kinds", "brown,closed", "--count", "3", "--seed", "7"], check=True, timeout=120)
    labels = root / "labels.csv"
    rows = [line for kind in ("brown", "closed")
            for line in (root / kind / "labels.csv").read_text().splitlines()[1:]]
    labels.write_text("file,cx,cy,r\n" + "\n".join(rows) + "\n")
    files = sorted(str(p) for kind in ("brown", "closed") for p in (root / kind).glob("*.bmp"))
    write_bmp(root / "unlabelled.bmp", eye(120, 80, 60, 40, 15))
    (root / "broken.bmp").write_bytes(b"BMnonsense")
    return files + [str(root / "unlabelled.bmp"), str(root / "broken.bmp")], labels


@pytest.mark.parametrize("method", METHODS)
def test_scores_are_the_batch_tools_truth_run(scored_set, method):
    files, labels = scored_set
    status, lines, err = run_batch(files, "--method", method, "--truth", labels)
    expected = [json.loads(line) for line in lines]
    assert any("truth" in r for r in expected) and any("truth" not in r for r in expected)
    for jobs in (1, 3):
        scores = velmora.score_files(files, labels, method=method, jobs=jobs)
        assert scores.records == expected, jobs
        assert scores.summary == err.decode(), jobs
    given = velmora.score_files(map(Path, files), velmora.load_labels(labels), method=method)
    assert given.records == expected
    # The curves: each method's share of the files labelled with a pupil
    # found within d pixels, rising from 0 to 20 px.
    keys = {"two-stage": "centre_error", "ellipse": "ellipse_centre_error"}
    assert set(scores.rate_curves) == ({"two-stage", "ellipse"} if method == "both" else {method})
    for name, curve in scores.rate_curves.items():
        pupils = [r for r in expected if r.get("truth")]  # a closed eye: []
        errors = [r.get(keys[name]) for r in pupils]
        for pixels, rate in curve:
            assert rate == pytest.approx(sum(e is not None and e <= pixels for e in errors) / len(pupils))
        assert [p for p, _ in curve] == [i / 2 for i in range(41)]


def test_scoring_refuses_a_bad_labels_file_or_method(scored_set, tmp_path):
    files, _ = scored_set
    (tmp_path / "bad.csv").write_text("file,cx,cy,r\neye.bmp,78\n")
    with pytest.raises(ValueError):
        velmora.score_files(files, tmp_path / "bad.csv")
    with pytest.raises(ValueError, match="method"):
        velmora.score_files(files, scored_set[1], method="hough")
