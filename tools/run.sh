#!/usr/bin/env bash
# Installs what is missing, builds Cadensend into build/ and starts it.
set -euo pipefail

cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/.."

bash tools/setup-deps.sh

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -- -k 0 --quiet

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
    echo "run: no display found, starting Cadensend under xvfb-run" >&2
    exec xvfb-run -a build/app/cadensend "$@"
fi
exec build/app/cadensend "$@"
