#!/usr/bin/env bash
# The Debian packages as a user gets them: packs BUILD_DIR (default build,
# already built with Qt, video and Python) for /usr with `cpack -G DEB`, checks
# both packages with lintian (any error fails), checks that velmora's package
# holds the programs, their manual pages, the desktop entry, the icon, the
# Python module, the Qt and video modules and the copyright file and that
# dpkg-shlibdeps filled in its dependencies, then unpacks it into a temporary
# root and runs from there: each program's --version, velmora-batch on the
# sample (the same record as the build's velmora-batch), on a PNG and on a
# file for the container probe (the modules found beside the unpacked
# program), and Debian's python3 importing the module from the root (the
# same record again); each manual page has the program's synopsis.
# The build folder's install prefix is set to /usr for the packing (this
# re-links nothing) and set back afterwards.
# Usage: scripts/deb_check.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
sample=resources/sample.bmp
fail() { echo "deb check: $*" >&2; exit 1; }

cache_value() { sed -n "s/^$1:[A-Z]*=//p" "$build/CMakeCache.txt"; }
[ -f "$build/CMakeCache.txt" ] || fail "$build is not a configured build folder"
[ "$(cache_value VELMORA_PYTHON)" = ON ] && [ "$(cache_value VELMORA_GUI)" = ON ] ||
  fail "$build must be built with VELMORA_GUI and VELMORA_PYTHON"
version=$(cache_value CMAKE_PROJECT_VERSION)
arch=$(dpkg --print-architecture)
old_prefix=$(cache_value CMAKE_INSTALL_PREFIX)
out=$PWD/$build/deb
root=$(mktemp -d)
restore() {
  rm -rf "$root"
  if [ "$old_prefix" != /usr ]; then
    cmake -DCMAKE_INSTALL_PREFIX="$old_prefix" "$build" >/dev/null
  fi
}
trap restore EXIT

echo "deb check: packing $build for /usr (cpack -G DEB)"
cmake -DCMAKE_INSTALL_PREFIX=/usr "$build" >/dev/null
cmake --build "$build" >/dev/null
rm -rf "$out"
mkdir -p "$out"
(cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log" >&2; fail "cpack failed"; }
deb=$out/velmora_${version}_${arch}.deb
dev=$out/velmora-dev_${version}_${arch}.deb
[ -f "$deb" ] && [ -f "$dev" ] || fail "cpack made $(ls "$out"/*.deb 2>/dev/null), not $deb and $dev"

echo "deb check: lintian on $(basename "$deb") and $(basename "$dev") (errors fail)"
lintian_status=0
lintian --fail-on error "$deb" "$dev" 2>&1 | grep -v 'running with root privileges' ||
  lintian_status=${PIPESTATUS[0]}
[ "$lintian_status" = 0 ] || fail "lintian reports errors"

echo "deb check: what velmora's package holds"
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for path in usr/bin/velmora usr/bin/velmora-batch usr/bin/velmora-synth usr/bin/velmora-dask \
    usr/share/man/man1/velmora.1.gz usr/share/man/man1/velmora-batch.1.gz \
    usr/share/man/man1/velmora-synth.1.gz usr/share/man/man1/velmora-dask.1.gz \
    usr/share/applications/velmora.desktop usr/share/icons/hicolor/scalable/apps/velmora.svg \
    usr/lib/python3/dist-packages/velmora/__init__.py usr/share/doc/velmora/copyright; do
  grep -qx "\./$path" <<<"$contents" || fail "$(basename "$deb") lacks /$path"
done
grep -q '^\./usr/lib/python3/dist-packages/velmora/_velmora\..*\.so$' <<<"$contents" ||
  fail "$(basename "$deb") lacks the extension module"
for module in velmora-qt velmora-video; do
  grep -qE "^\./usr/lib/([^/]+/)?velmora/lib$module\.so$" <<<"$contents" ||
    fail "$(basename "$deb") lacks the module lib$module.so"
done
if grep -q '^\./usr/include/' <<<"$contents"; then fail "headers in $(basename "$deb"), not only in velmora-dev"; fi
depends=$(dpkg-deb -f "$deb" Depends)
for package in python3 python3-numpy libqt6widgets6 libavformat libstdc++6; do
  grep -q "$package" <<<"$depends" || fail "Depends lacks $package: $depends"
done

echo "deb check: unpacked into a temporary root, run from there"
dpkg-deb -x "$deb" "$root"
export QT_QPA_PLATFORM=offscreen
for program in velmora velmora-batch velmora-synth velmora-dask; do
  page=$(zcat "$root/usr/share/man/man1/$program.1.gz")
  grep -A1 -x '\.SH SYNOPSIS' <<<"$page" | grep -qx "\.B $program" ||
    fail "the manual page of $program has no synopsis of $program"
  got=$(PYTHONPATH="$root/usr/lib/python3/dist-packages" "$root/usr/bin/$program" --version)
  [ "$got" = "$program $version" ] || fail "$program --version: '$got', not '$program $version'"
done
expected=$("$build/velmora-batch" "$sample")
got=$("$root/usr/bin/velmora-batch" "$sample")
[ "$got" = "$expected" ] || fail "unpacked velmora-batch on $sample: $got, not $expected"
# The modules beside the unpacked program: Qt's for a PNG, FFmpeg's for the
# container probe of a file that is not a picture.
/usr/bin/python3 -c 'import sys; from PIL import Image; Image.open(sys.argv[1]).save(sys.argv[2])' \
  "$sample" "$root/sample.png"
printf 'neither a picture nor a video' > "$root/clip.mkv"
expected_png=$("$build/velmora-batch" "$root/sample.png")
got=$("$root/usr/bin/velmora-batch" "$root/sample.png")
[ "$got" = "$expected_png" ] || fail "unpacked velmora-batch on a PNG: $got, not $expected_png"
got=$("$root/usr/bin/velmora-batch" "$root/clip.mkv" 2>&1 || true)
grep -q 'Unknown picture file extension (.mkv)' <<<"$got" || fail "unpacked velmora-batch's video probe: $got"
PYTHONPATH="$root/usr/lib/python3/dist-packages" /usr/bin/python3 - "$root" "$sample" "$expected" <<'PY' ||
import json, sys
import velmora
root, sample, expected = sys.argv[1:]
if not velmora.__file__.startswith(root + "/usr/lib/python3/dist-packages/velmora/"):
    sys.exit(f"import velmora found {velmora.__file__}, not the unpacked package")
record = dict(velmora.analyse_file(sample))
batch = json.loads(expected)
batch.pop("file")
if record != batch:
    sys.exit(f"velmora.analyse_file({sample}) gave {record}, not the batch tool's {batch}")
PY
  fail "the unpacked Python module"
echo "Debian packages: $(basename "$deb") and $(basename "$dev") lintian-clean; unpacked, the programs answer" \
  "--version $version and velmora-batch and the module give the build's record of $sample"
