#!/usr/bin/env bash
# Builds the program and renders each of its windows offscreen to PNG files
# (main-window.png, host-information.png, help-window.png) in OUTPUT_DIR.
#   tools/render-windows.sh OUTPUT_DIR
set -euo pipefail

if (($# != 1)); then
    echo "usage: $0 OUTPUT_DIR" >&2
    exit 2
fi
out=$(realpath -m "$1")
mkdir -p "$out"

cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/.."

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target render-windows -- --quiet

QT_QPA_PLATFORM=offscreen build/tools/render-windows "$out"
