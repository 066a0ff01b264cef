#!/usr/bin/env bash
# Builds the libFuzzer targets in build-fuzz/ (clang, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs each one for a bounded time on a copy
# of its seed corpus from tests/fuzz/corpus/. Prints executions, coverage and
# whether a crash was found; exits non-zero when one was.
#
# Usage: bash tools/fuzz.sh [--build-only | --run-only] [SECONDS]
#   SECONDS per target, default 60 (or CADENSEND_FUZZ_SECONDS).
#   --build-only builds and stops; --run-only runs what was built.
# Inputs that crash are kept in build-fuzz/fuzz-artifacts/; run one again
# with build-fuzz/tests/fuzz/<target> <file> (CADENSEND_FUZZ_TRACE=1 shows
# what the client did).
set -euo pipefail

cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/.."

mode=all
case "${1:-}" in
--build-only) mode=build; shift ;;
--run-only) mode=run; shift ;;
esac
seconds=${1:-${CADENSEND_FUZZ_SECONDS:-60}}
build=build-fuzz
artifacts=$build/fuzz-artifacts

# target and the longest input it is given
targets=(
    "reply_reader_fuzzer 6000"
    "session_fuzzer 512"
    "tls_fuzzer 4096"
    "sftp_reply_fuzzer 4096"
)

if [[ $mode != run ]]; then
    CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCADENSEND_FUZZ=ON \
        -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" >/dev/null
    cmake --build "$build" --target reply_reader_fuzzer session_fuzzer tls_fuzzer sftp_reply_fuzzer -- -j2 --quiet
fi
if [[ $mode == build ]]; then
    exit 0
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$artifacts"

stat_of() { # name log
    sed -n "s/^stat::$1: *//p" "$2" | tail -n 1
}

failed=0
for entry in "${targets[@]}"; do
    read -r target max_len <<<"$entry"
    corpus=$work/$target-corpus
    log=$work/$target.log
    mkdir -p "$corpus"
    cp tests/fuzz/corpus/"$target"/* "$corpus"/
    status=0
    # The targets' scratch files go to the work directory, which goes at the end.
    TMPDIR=$work "$build/tests/fuzz/$target" "$corpus" \
        -max_total_time="$seconds" -max_len="$max_len" -timeout=30 \
        -rss_limit_mb=2048 -malloc_limit_mb=1024 -print_final_stats=1 \
        -artifact_prefix="$work/$target-" >"$log" 2>&1 || status=$?
    coverage=$(grep -a -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -n 1 || true)
    printf '%s: %s executions, %s exec/s, %s, %s seconds\n' "$target" \
        "$(stat_of number_of_executed_units "$log")" "$(stat_of average_exec_per_sec "$log")" \
        "${coverage:-cov: ?}" "$seconds"
    found=$(find "$work" -maxdepth 1 -name "$target-*" -type f)
    if ((status != 0)) || [[ -n "$found" ]]; then
        failed=1
        echo "$target: CRASH (exit $status)"
        grep -a -m 5 -E 'FUZZ INVARIANT BROKEN|ERROR: [A-Za-z]+Sanitizer|runtime error|SUMMARY' "$log" || tail -n 20 "$log"
        for file in $found; do
            cp "$file" "$artifacts"/
            echo "$target: input kept in $artifacts/$(basename "$file")"
        done
    else
        echo "$target: no crash"
    fi
done
exit "$failed"
