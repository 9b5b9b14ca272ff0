#!/usr/bin/env bash
# Installs what is missing, builds, and starts Velmora.
set -euo pipefail
cd "$(dirname "$0")"
scripts/setup.sh
exec "${VELMORA_BUILD_DIR:-build}/velmora" "$@"
