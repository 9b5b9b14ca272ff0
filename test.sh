#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite through ctest.
# Then the Debian packages made from that build (scripts/deb_check.sh), and
# the Python wheel built with pip and installed into fresh virtual
# environments (scripts/wheel_check.sh).
# Then the core alone: the standard-library-only libraries and their tests
# configured with the Qt, video and Python options off and those packages
# hidden from CMake, built in ${VELMORA_CORE_DIR:-build-core} and run; then
# installed there (cmake --install) with examples/consumer built against it,
# its record of the sample checked against velmora-batch's.
# Then the robustness runs: the suite again under AddressSanitizer and
# UndefinedBehaviorSanitizer (build-asan), the batch tool and its tests under
# ThreadSanitizer (build-tsan), and every fuzz target for
# ${VELMORA_FUZZ_SECONDS:-45} seconds on its seed corpus (build-fuzz, clang).
# VELMORA_QUICK=1 stops after the plain suite.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
(cd "${VELMORA_BUILD_DIR:-build}" &&
  QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel "$(nproc)" --timeout 600)
echo "== The Debian packages: cpack -G DEB, lintian, unpacked and run"
scripts/deb_check.sh "${VELMORA_BUILD_DIR:-build}"

echo "== The Python wheel: pip wheel and pip install . into fresh virtual environments"
scripts/wheel_check.sh "${VELMORA_BUILD_DIR:-build}"

echo "== The core alone: no Qt, FFmpeg, libjpeg, pybind11 or Python"
core_dir=${VELMORA_CORE_DIR:-build-core}
cmake -S . -B "$core_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release --no-warn-unused-cli \
  -DVELMORA_GUI=OFF -DVELMORA_VIDEO=OFF -DVELMORA_PYTHON=OFF -DVELMORA_BUILD_BENCH=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_Qt6=ON -DCMAKE_DISABLE_FIND_PACKAGE_PkgConfig=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_JPEG=ON -DCMAKE_DISABLE_FIND_PACKAGE_pybind11=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_Python=ON >/dev/null
cmake --build "$core_dir" --parallel "$(nproc)"
(cd "$core_dir" && ctest --output-on-failure --parallel "$(nproc)" --timeout 600)
echo "== The C++ package: the core installed, examples/consumer built against it"
scripts/package_check.sh "$core_dir" "${VELMORA_BUILD_DIR:-build}/velmora-batch"

if [ "${VELMORA_QUICK:-0}" = 1 ]; then
  echo "VELMORA_QUICK=1: sanitizer suite and fuzz runs skipped"
  exit 0
fi
start=$SECONDS
echo "== Test suite under AddressSanitizer and UndefinedBehaviorSanitizer"
scripts/sanitize.sh
echo "== Batch tool under ThreadSanitizer"
scripts/tsan.sh
echo "== Fuzz targets, ${VELMORA_FUZZ_SECONDS:-45} s each"
scripts/fuzz.sh "${VELMORA_FUZZ_SECONDS:-45}"
echo "Robustness runs took $((SECONDS - start)) s"
