#!/usr/bin/env bash
# Installs what is missing, builds and runs every test, then again under
# AddressSanitizer and UndefinedBehaviorSanitizer, and ends with a short
# fuzzing run of the FTP client and the TLS layer.
set -euo pipefail

cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/.."

started=$SECONDS
heading() {
    printf '\n==== %s (at %d s) ====\n' "$*" "$((SECONDS - started))"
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

# The client's block-size tests also run at the sizes it was first designed
# with (1024-byte upload blocks, 2048-byte receives); that tree builds only the
# engine and its tests, while the main tree's tests run.
heading "Running tests; building build-designed-blocks/ (1024/2048) alongside"
mkdir -p build-designed-blocks
(cmake -S . -B build-designed-blocks -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCADENSEND_FTP_SEND_BLOCK=1024 -DCADENSEND_FTP_RECEIVE_SIZE=2048 >/dev/null &&
    cmake --build build-designed-blocks --target ftp_tests -- --quiet) >build-designed-blocks/build.log 2>&1 &
designed_build=$!
run_tests build
wait "$designed_build" || { cat build-designed-blocks/build.log; exit 1; }

heading "Running the FTP client's tests at 1024-byte blocks and 2048-byte receives"
ctest --test-dir build-designed-blocks --output-on-failure -j2 -R '^(TransferTest|FaultCatalogue|PassiveTest|ControlTest|SequenceTest)\.'

heading "Building build-asan/ (AddressSanitizer, UndefinedBehaviorSanitizer)"
# -O1 and line tables only: half the compile time of the plain tree, and
# the sanitizers still report with file and line.
build_tree build-asan -DCADENSEND_SANITIZE=ON -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG"

# The fuzzers build while the sanitizer tests run: those mostly wait on
# sockets and time-outs, and the tests are made to pass on a busy machine.
heading "Running tests under the sanitizers; building the fuzzers (build-fuzz/, clang) alongside"
mkdir -p build-fuzz
bash tools/fuzz.sh --build-only >build-fuzz/build.log 2>&1 &
fuzz_build=$!
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
    LSAN_OPTIONS=suppressions="$PWD/tests/sanitizers/lsan.supp" \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_tests build-asan
wait "$fuzz_build" || { cat build-fuzz/build.log; exit 1; }

heading "Fuzzing (reply reader, whole sessions and the TLS layer, 30 s each)"
bash tools/fuzz.sh --run-only 30

heading "All tests passed"
