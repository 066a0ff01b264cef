# Shared by the program-level tests: reporting, and the program run with the
# window driver preloaded. Sourced, not run.

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

note() {
    echo "-- $*" >&2
}

require_root() {
    ((EUID == 0)) || fail "must run as root (the tests run as root in CI)"
}

# expect_equal WHAT EXPECTED ACTUAL
expect_equal() {
    [[ "$2" == "$3" ]] && return 0
    printf 'FAIL: %s\n--- expected\n%s\n--- actual\n%s\n' "$1" "$2" "$3" >&2
    exit 1
}

# Under the sanitizers the driver is not the first library loaded, and leaks
# of the desktop libraries are not ours to judge here.
sanitizer_environment() {
    if [[ ${CADENSEND_SANITIZED:-0} == 1 ]]; then
        echo "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"
    fi
}
