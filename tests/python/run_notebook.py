"""The getting-started notebook, stored clean and run as a reader runs it.

    run_notebook.py stripped NOTEBOOK
        fails when the stored notebook holds outputs, execution counts or the
        cells' run times (they belong to whoever ran it last, not to the
        repository);
    run_notebook.py execute NOTEBOOK OUTDIR
        runs it with `jupyter nbconvert --execute`, writing the executed copy
        into OUTDIR; fails when a cell raises or when a cell that shows a
        figure shows none. Exits 77 (the test is skipped) when
        jupyter-nbconvert is not installed.
"""

import json
import shutil
import subprocess
import sys
from pathlib import Path

SKIPPED = 77


def code_cells(notebook):
    return [(i, c) for i, c in enumerate(notebook["cells"]) if c["cell_type"] == "code"]


def check_stripped(path):
    notebook = json.loads(Path(path).read_text(encoding="utf-8"))
    dirty = [f"cell {i}: {len(c.get('outputs', []))} outputs, execution count {c.get('execution_count')}"
             + (", run times" if "execution" in c.get("metadata", {}) else "")
             for i, c in code_cells(notebook)
             if c.get("outputs") or c.get("execution_count") is not None or "execution" in c.get("metadata", {})]
    if dirty:
        print(f"{path} is stored with the results of a run; clear them before committing "
              "(jupyter nbconvert --clear-output --ClearMetadataPreprocessor.enabled=True "
              f"--ClearMetadataPreprocessor.clear_notebook_metadata=False --inplace {path}):")
        print("\n".join("  " + d for d in dirty))
        return 1
    return 0


def execute(path, out_dir):
    nbconvert = shutil.which("jupyter-nbconvert")
    if nbconvert is None:
        print("jupyter-nbconvert is not installed (Debian: jupyter-nbconvert, python3-ipykernel); skipped")
        return SKIPPED
    out_dir = Path(out_dir)
    shutil.rmtree(out_dir, ignore_errors=True)
    out_dir.mkdir(parents=True)
    # The kernel runs in the notebook's folder; a cell that raises fails the run.
    status = subprocess.run([nbconvert, "--to", "notebook", "--execute", "--ExecutePreprocessor.timeout=240",
                             "--output-dir", str(out_dir), str(path)]).returncode
    if status != 0:
        return status
    executed = json.loads((out_dir / Path(path).name).read_text(encoding="utf-8"))
    blank = [i for i, c in code_cells(executed)
             if "plt.show()" in "".join(c["source"])
             and not any("image/png" in o.get("data", {}) for o in c.get("outputs", []))]
    if blank:
        print(f"cells {blank} of {path} show no figure")
        return 1
    print(f"executed: {out_dir / Path(path).name}")
    return 0


def main(arguments):
    if len(arguments) == 2 and arguments[0] == "stripped":
        return check_stripped(arguments[1])
    if len(arguments) == 3 and arguments[0] == "execute":
        return execute(arguments[1], arguments[2])
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
