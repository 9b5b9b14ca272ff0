#!/usr/bin/env bash
# Installs what the build needs (Debian 12), then configures and builds into build/.
# Usage: scripts/setup.sh [extra cmake arguments...]
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(cmake ninja-build g++ pkg-config qt6-base-dev libgl-dev
          libgtest-dev libgmock-dev libbenchmark-dev fonts-dejavu-core
          fonts-liberation2 clang libclang-rt-14-dev
          libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
          libjpeg62-turbo-dev liblcms2-dev qt6-image-formats-plugins
          pybind11-dev python3-dev python3-numpy python3-pytest python3-distributed
          python3-pil python3-pandas python3-mypy ccache help2man lintian
          python3-pip python3-setuptools python3-wheel python3-venv
          jupyter-nbconvert python3-ipykernel python3-matplotlib
          dpkg-dev make xz-utils zlib1g-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

build_dir=${VELMORA_BUILD_DIR:-build}
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE:-Release} "$@"
cmake --build "$build_dir" --parallel "$(nproc)"
