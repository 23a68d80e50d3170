#!/usr/bin/env bash
# Set-up, then the CMake + Ninja build of both deliverables into build/ (or $TOLVANE_BUILD_DIR).
set -euo pipefail
REPO_DIR=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${TOLVANE_BUILD_DIR:-$REPO_DIR/build}

bash "$REPO_DIR/scripts/setup.sh"
cmake -S "$REPO_DIR" -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTOLVANE_WERROR=ON >/dev/null
ninja -C "$BUILD_DIR"
