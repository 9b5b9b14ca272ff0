#!/bin/bash
# The Python package as pip builds and installs it, offline, with Debian's
# python3, setuptools and wheel:
#   1. `pip wheel .` builds the wheel (the extension by the project's CMake);
#      the wheel holds the package's files, its stubs and py.typed, the
#      extension for this Python, the modules the build loads at run time
#      (those of BUILD_DIR/modules) and the velmora-dask command, nothing else;
#   2. the wheel goes into a fresh virtual environment (--system-site-packages:
#      NumPy and Dask from Debian); with setuptools' build folder gone and from
#      a folder outside the checkout, the environment's velmora is imported
#      (from the environment), its version is the project's, and it gives
#      velmora-batch's records of resources/sample.bmp (method both), of the
#      sample as a PNG and of a video velmora-batch wrote, any module it maps
#      coming from the environment's package; the environment's velmora-dask
#      answers --help and --version and writes velmora-batch's line for the
#      sample on a local cluster of one worker;
#   3. `pip install .` into a second fresh environment, checked the same way
#      (import, version, records, velmora-dask --version);
#   4. nothing of setuptools' is left in the checkout.
# setuptools builds in a folder of its own under the checkout
# (build-pip-check.*, removed after each build), so the CMake build it runs is
# compiled anew but mostly comes from ccache when these sources were built with
# the same flags before (in build/, for one).
#
# usage: scripts/wheel_check.sh BUILD_DIR [TEMP_DIR]
#   BUILD_DIR  a CMake build folder with velmora-batch (the reference records)
#   TEMP_DIR   where the wheel, the environments and the pictures go, in a
#              folder of their own removed at the end (default: $TMPDIR or /tmp)
# CMAKE_BUILD_PARALLEL_LEVEL sets the compile jobs (default 2).
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 BUILD_DIR [TEMP_DIR]" >&2
  exit 2
fi
source_dir=$(cd "$(dirname "$0")/.." && pwd)
build_dir=$(cd "$1" && pwd)
batch=$build_dir/velmora-batch
if [ ! -x "$batch" ]; then
  echo "$0: no velmora-batch in $build_dir (build it first)" >&2
  exit 2
fi
temp_parent=${2:-${TMPDIR:-/tmp}}
mkdir -p "$temp_parent"
python=/usr/bin/python3
version=$(sed -n 's/^project(Velmora VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
if [ -z "$version" ]; then
  echo "$0: no project(Velmora VERSION ...) in CMakeLists.txt" >&2
  exit 2
fi

work=$(mktemp -d "$temp_parent/velmora-wheel.XXXXXX")
pip_build=$source_dir/build-pip-check.$$
cleanup() { rm -rf "$work" "$pip_build"; }
trap cleanup EXIT
export VELMORA_PIP_BUILD_DIR=$pip_build
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-2}
export PIP_DISABLE_PIP_VERSION_CHECK=1 PIP_NO_INPUT=1 PIP_NO_INDEX=1
# What is checked must come from the environments: no build tree's package,
# no module folder named from outside.
unset PYTHONPATH VELMORA_MODULE_DIR
outside=$work/outside
mkdir "$outside" "$work/data" "$work/data/sequence"

step() { echo "== $*"; }

# The inputs: the sample, the sample as a PNG (written by the check below
# from the sample's pixels), and a video velmora-batch writes of a picture
# sequence of the sample (the annotated result, MJPEG in Matroska).
sample=$source_dir/resources/sample.bmp
for i in 0 1 2; do cp "$sample" "$work/data/sequence/eye_00$i.bmp"; done
"$batch" --jobs 1 --save "$work/data" -- "$work/data/sequence" > /dev/null
video=$work/data/sequence.result.mkv
[ -f "$video" ] || { echo "velmora-batch wrote no $video" >&2; exit 1; }

# The environment's python in a folder outside the checkout: imports the
# environment's velmora and compares its records with velmora-batch's.
check_module() {
  local env=$1
  (cd "$outside" && "$env/bin/python" - "$env" "$version" "$batch" "$sample" "$work/data/sample.png" "$video") <<'EOF'
import importlib.metadata
import json
import os
import struct
import subprocess
import sys
import zlib

env, version, batch, sample, png, video = sys.argv[1:]
import velmora

where = os.path.realpath(velmora.__file__)
assert where.startswith(os.path.realpath(env) + os.sep), f"velmora imported from {where}, not from {env}"
assert velmora.__version__ == version, f"velmora.__version__ {velmora.__version__!r}, the project's {version!r}"
assert importlib.metadata.version("velmora") == version, importlib.metadata.version("velmora")
package = os.path.dirname(where)
for name in ("__init__.pyi", "_velmora.pyi", "py.typed", "dask.py"):
    assert os.path.isfile(os.path.join(package, name)), f"{name} not installed in {package}"


def batch_records(path, *options):
    p = subprocess.run([batch, "--jobs", "1", *options, "--", path], capture_output=True, check=True)
    return [{k: v for k, v in json.loads(line).items() if k != "file"} for line in p.stdout.splitlines()]


def write_png(path, rgb):
    h, w, _ = rgb.shape
    raw = b"".join(b"\0" + rgb[y].tobytes() for y in range(h))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


record = velmora.analyse_file(sample, method="both")
assert [record] == batch_records(sample, "--method", "both"), record
if not os.path.exists(png):
    write_png(png, velmora.read(sample))
record = velmora.analyse_file(png)
assert [record] == batch_records(png), record
records = [{k: v for k, v in r.items() if k != "file"} for r in velmora.analyse_video(video)]
expected = batch_records(video)
assert len(expected) == 3 and records == expected, (records, expected)

# Every module of the build that the process mapped: from the package.
with open("/proc/self/maps") as f:
    mapped = {line.split(None, 5)[5].strip() for line in f if len(line.split(None, 5)) == 6}
modules = sorted(p for p in mapped if os.path.basename(p).startswith("libvelmora"))
for path in modules:
    assert os.path.dirname(os.path.realpath(path)) == package, f"module {path} mapped, not from {package}"
shipped = sorted(n for n in os.listdir(package) if n.startswith("libvelmora") and n.endswith(".so"))
assert [os.path.basename(p) for p in modules] == shipped, (modules, shipped)
print(f"velmora {velmora.__version__} from {package}: velmora-batch's records of the sample, "
      f"its PNG and a video; modules mapped from there: {', '.join(shipped) or 'none'}")
EOF
  local out
  out=$(cd "$outside" && "$env/bin/velmora-dask" --version)
  [ "$out" = "velmora-dask $version" ] || { echo "velmora-dask --version: $out" >&2; exit 1; }
}

step "pip wheel . (the extension by CMake, ccache: $(command -v ccache || echo none))"
start=$(date +%s)
(cd "$source_dir" && "$python" -m pip wheel . --no-build-isolation --no-deps -w "$work/wheels" -q)
echo "built in $(( $(date +%s) - start )) s"
rm -rf "$pip_build"
wheels=("$work"/wheels/velmora-"$version"-*.whl)
[ ${#wheels[@]} -eq 1 ] && [ -f "${wheels[0]}" ] || { echo "no single velmora-$version wheel in $work/wheels" >&2; ls "$work/wheels" >&2; exit 1; }
wheel=${wheels[0]}
echo "$(basename "$wheel")"

step "the wheel's files"
modules=()
if [ -d "$build_dir/modules" ]; then
  for m in "$build_dir"/modules/lib*.so; do [ -e "$m" ] && modules+=("$(basename "$m")"); done
fi
"$python" - "$wheel" "$version" "${modules[@]}" <<'EOF'
import sys
import sysconfig
import zipfile

wheel, version, *modules = sys.argv[1:]
names = set(zipfile.ZipFile(wheel).namelist())
info = f"velmora-{version}.dist-info/"
package = {"velmora/" + n for n in ("__init__.py", "__init__.pyi", "_velmora.pyi", "py.typed", "dask.py", *modules)}
package.add("velmora/_velmora" + sysconfig.get_config_var("EXT_SUFFIX"))
metadata = {info + n for n in ("METADATA", "WHEEL", "RECORD", "entry_points.txt", "top_level.txt")}
assert names == package | metadata, f"missing {sorted(package | metadata - names)}, extra {sorted(names - package - metadata)}"
entry_points = zipfile.ZipFile(wheel).read(info + "entry_points.txt").decode()
assert "velmora-dask = velmora.dask:main" in entry_points, entry_points
print(f"{len(names)} files: the package, its stubs, the extension, {len(modules)} modules, the velmora-dask command")
EOF

step "the wheel into a fresh environment"
"$python" -m venv --system-site-packages "$work/env-wheel"
"$work/env-wheel/bin/python" -m pip install --no-deps -q "$wheel"
check_module "$work/env-wheel"
out=$(cd "$outside" && "$work/env-wheel/bin/velmora-dask" --help)
[[ $out == "usage: velmora-dask "* ]] || { echo "velmora-dask --help: $out" >&2; exit 1; }
batch_line=$("$batch" --jobs 1 --method both -- "$sample")
# (Dask's warnings, a busy port for one, only when the run fails.)
dask_line=$(cd "$outside" && "$work/env-wheel/bin/velmora-dask" --jobs 1 --method both -- "$sample" 2> "$work/dask.err") || true
if [ "$dask_line" != "$batch_line" ]; then
  cat "$work/dask.err" >&2
  printf 'velmora-dask: %s\nvelmora-batch: %s\n' "$dask_line" "$batch_line" >&2
  exit 1
fi
echo "velmora-dask --help, --version and a local run: velmora-batch's line"

step "pip install . into a second fresh environment"
"$python" -m venv --system-site-packages "$work/env-install"
start=$(date +%s)
(cd "$source_dir" && "$work/env-install/bin/python" -m pip install . --no-build-isolation --no-deps -q)
echo "installed in $(( $(date +%s) - start )) s"
rm -rf "$pip_build"
check_module "$work/env-install"

step "nothing of setuptools' in the checkout"
leftovers=$(cd "$source_dir" && find . -path './build-pip*' -prune -o -path ./.git -prune -o \
  \( -name '*.egg-info' -o -path './build/lib.*' -o -path './build/temp.*' -o -path './build/bdist.*' \) -print)
[ -z "$leftovers" ] || { echo "left in the checkout: $leftovers" >&2; exit 1; }

echo "wheel check passed: velmora $version"
