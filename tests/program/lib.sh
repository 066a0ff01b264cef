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

# copy_program DIR: a copy of the program in DIR that runs as the one of the
# build tree does, its modules beside it.
copy_program() {
    cp "$CADENSEND" "$1/cadensend"
    cp "${CADENSEND%/*}/cadensend-windows.so" "${CADENSEND%/*}/../lib/cadensend/libcadensend-keyring.so" "$1/"
}

# Under the sanitizers the driver is not the first library loaded, and leaks
# of the desktop libraries are not ours to judge here.
sanitizer_environment() {
    if [[ ${CADENSEND_SANITIZED:-0} == 1 ]]; then
        echo "ASAN_OPTIONS=verify_asan_link_order=0:detect_leaks=0"
    fi
}

# on_x_desktop SCRIPT: runs bash SCRIPT on a private X server (Xvfb,
# 1280x1024) with a window manager (openbox), without a session bus; fails
# when the script fails.
on_x_desktop() {
    local script=$1 inner
    for tool in xvfb-run openbox xprop xwininfo; do
        command -v "$tool" >/dev/null || fail "$tool is missing (tools/setup-deps.sh installs it)"
    done
    inner=$(mktemp /tmp/cadensend-x-desktop.XXXXXX)
    cat >"$inner" <<INNER
set -eu
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY
openbox --sm-disable >/dev/null 2>&1 &
wm=\$!
tries=0
until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
    tries=\$((tries + 1))
    [ "\$tries" -lt 200 ] || { echo "openbox did not start" >&2; exit 1; }
    sleep 0.1
done
status=0
QT_QPA_PLATFORM=xcb bash "$script" || status=\$?
kill "\$wm" 2>/dev/null || true
wait "\$wm" 2>/dev/null || true
exit "\$status"
INNER
    local status=0
    xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" bash "$inner" || status=$?
    rm -f "$inner"
    return "$status"
}
