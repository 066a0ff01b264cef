#!/usr/bin/env bash
# cadensend's command line, with no display at all: --help and --version print
# and end with 0, an unknown option, an argument or a value the job cannot
# take ends with 2 and a reason on standard error, and a normal run (offscreen, the main window closed) ends
# with 0. The normal run uses a copy of the program in a folder of its own,
# so that its files go there and not into the build tree.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
work=$(mktemp -d /tmp/cadensend-cmdline.XXXXXX)
trap 'rm -rf "$work"' EXIT

# run ARGS...: sets rc, out and err
run() {
    rc=0
    "$CADENSEND" "$@" >"$work/out" 2>"$work/err" || rc=$?
    out=$(<"$work/out")
    err=$(<"$work/err")
}

for option in --help -h; do
    run "$option"
    expect_equal "exit code of $option" 0 "$rc"
    [[ $out == "Usage: cadensend [options]"* ]] || fail "$option: no usage line: $out"
    [[ $out == *"--version"* && $out == *"--help"* && $out == *"--headless"* && $out == *"--once"* &&
        $out == *"--job <name>"* && $out == *"--list-jobs"* ]] ||
        fail "$option does not list the options: $out"
    expect_equal "standard error of $option" "" "$err"
done

for option in --version -v; do
    run "$option"
    expect_equal "exit code of $option" 0 "$rc"
    expect_equal "output of $option" "cadensend 1.1.0" "$out"
done

run --bogus
expect_equal "exit code of an unknown option" 2 "$rc"
expect_equal "output of an unknown option" "" "$out"
expect_equal "reason for an unknown option" \
    "cadensend: Unknown option 'bogus'.
Try 'cadensend --help' for more information." "$err"

run --headless --every 0
expect_equal "exit code of a value the job cannot take" 2 "$rc"
expect_equal "reason for a value the job cannot take" \
    "cadensend: --every: Interval '0' is too short (allowed: 1 to 4294967 seconds).
Try 'cadensend --help' for more information." "$err"

run photo.jpg
expect_equal "exit code of an argument" 2 "$rc"
expect_equal "reason for an argument" \
    "cadensend: Unexpected argument 'photo.jpg'.
Try 'cadensend --help' for more information." "$err"

# Qt's own options reach Qt; the run ends when the main window closes.
mkdir "$work/portable"
copy_program "$work/portable"
echo "close Form1" >"$work/script"
rc=0
env $(sanitizer_environment) LD_PRELOAD="$CADENSEND_DRIVER_LIB" CADENSEND_DRIVER="$work/script" \
    "$work/portable/cadensend" -platform offscreen >"$work/out" 2>"$work/err" || rc=$?
expect_equal "exit code of a normal run (stderr: $(<"$work/err"))" 0 "$rc"
[[ -f $work/portable/cadensend.ini ]] || fail "a portable copy keeps its settings beside it"
echo "command line: ok"
