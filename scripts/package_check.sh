#!/usr/bin/env bash
# The C++ package as a user gets it: installs the core build in CORE_DIR into
# CORE_DIR/package-root (`cmake --install`), builds examples/consumer against
# it twice (find_package(Velmora), and one compile with pkg-config's flags),
# runs both on the sample picture and checks that each prints exactly the
# record BATCH_TOOL --method both prints for it.
# Usage: scripts/package_check.sh CORE_DIR BATCH_TOOL
set -euo pipefail
cd "$(dirname "$0")/.."
core_dir=$1
batch_tool=$2
root=$PWD/$core_dir/package-root
consumer=$core_dir/consumer
sample=resources/sample.bmp
launcher=()
command -v ccache >/dev/null && launcher=(ccache)

rm -rf "$root" "$consumer"
cmake --install "$core_dir" --prefix "$root" >/dev/null
cmake -S examples/consumer -B "$consumer" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$root" ${launcher:+-DCMAKE_CXX_COMPILER_LAUNCHER=ccache} >/dev/null
cmake --build "$consumer" >/dev/null
# shellcheck disable=SC2046  # pkg-config's output is a list of words
"${launcher[@]}" c++ -O2 examples/consumer/main.cpp -o "$consumer/velmora-record-pc" \
  $(PKG_CONFIG_PATH="$root/lib/pkgconfig" pkg-config --cflags --libs velmora)

expected=$("$batch_tool" --method both "$sample")
case $expected in
  *'"ellipse": {'*) ;;
  *) echo "package check: $batch_tool gave no ellipse record for $sample: $expected" >&2; exit 1 ;;
esac
for program in "$consumer/velmora-record" "$consumer/velmora-record-pc"; do
  got=$("$program" "$sample")
  if [ "$got" != "$expected" ]; then
    printf 'package check: %s differs from %s --method both on %s\n  got:      %s\n  expected: %s\n' \
      "$program" "$batch_tool" "$sample" "$got" "$expected" >&2
    exit 1
  fi
done
echo "Installed package: the consumer (CMake and pkg-config) prints the batch tool's record of $sample"
