#!/usr/bin/env bash
# Installs what is missing, builds and runs every test, then again under
# AddressSanitizer and UndefinedBehaviorSanitizer, and ends with a short
# fuzzing run of the FTP client.
set -euo pipefail

cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/.."

heading() {
    printf '\n==== %s ====\n' "$*"
}

build_tree() {
    local dir=$1
    shift
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
    cmake --build "$dir" -- -k 0 --quiet
}

run_tests() {
    ctest --test-dir "$1" --output-on-failure -j2
}

heading "Checking build dependencies"
bash tools/setup-deps.sh

heading "Building build/"
build_tree build

heading "Running tests"
run_tests build

heading "Building build-asan/ (AddressSanitizer, UndefinedBehaviorSanitizer)"
build_tree build-asan -DCADENSEND_SANITIZE=ON

heading "Running tests under the sanitizers"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_tests build-asan

heading "Fuzzing (reply reader and whole sessions, 45 s each)"
bash tools/fuzz.sh 45

heading "All tests passed"
