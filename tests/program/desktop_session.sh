#!/usr/bin/env bash
# The program on a desktop: a real X server (Xvfb) with a window manager
# (openbox), a system tray (trayer) and a notification service of the test's
# own on a private session bus that records every Notify call.
#  - A failing schedule's notice goes to the desktop's notification service,
#    with the program's name, icon and desktop entry, the summary and the
#    run's status text.
#  - With "Keep running in the tray when the window is closed", closing the
#    window hides it whether or not a schedule runs; the first time, a
#    notice says so, and never again, also after a restart.
#  - One program per settings file: a second windowed start brings the
#    first window to the front (out of its minimized state) and ends with 0;
#    a run without windows on the same file is refused with exit code 2 and
#    the holder's process id, and so is a window while a run without windows
#    holds the file, in a box.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

if [[ ${CADENSEND_DESKTOP_INSIDE:-} != 1 ]]; then
    work=$(mktemp -d /tmp/cadensend-desktop.XXXXXX)
    trap 'rm -rf "$work"' EXIT
    mkdir "$work/bin" "$work/run"
    chmod 700 "$work/run"
    copy_program "$work/bin"
    cp "$CADENSEND_DRIVER_LIB" "$work/driver.so"
    CADENSEND_DESKTOP_INSIDE=1 CADENSEND_DESKTOP_WORK=$work XDG_RUNTIME_DIR=$work/run \
        xvfb-run -a -s "-screen 0 1024x768x24 -nolisten tcp" \
        dbus-run-session -- bash "${BASH_SOURCE[0]}" 2>"$work/session.err" ||
        fail "the desktop session failed: $(tail -20 "$work/session.err")"
    exit 0
fi

work=$CADENSEND_DESKTOP_WORK
calls=$work/calls
: >"$calls"
pids=()
trap 'for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done' EXIT

# wait_for WHAT COMMAND...: until the command succeeds, 60 s at most.
wait_for() {
    local what=$1
    shift
    for _ in $(seq 600); do
        "$@" && return 0
        sleep 0.1
    done
    fail "waited in vain for $what"
}

service_there() {
    dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.NameHasOwner string:org.freedesktop.Notifications 2>/dev/null | grep -q true
}

tray_there() {
    xdotool search --classname trayer >/dev/null 2>&1
}

openbox --sm-disable >/dev/null 2>&1 &
pids+=($!)
trayer --edge top --align right --widthtype pixel --width 120 --height 24 >/dev/null 2>&1 &
pids+=($!)
/usr/bin/python3 "$here/notification_recorder.py" "$calls" &
pids+=($!)
wait_for "the notification service" service_there
wait_for "the tray" tray_there

write_script() {
    local name=$1
    shift
    printf '%s\n' "$@" >"$work/$name"
}

# start NAME: the program with the driver script NAME, in the background;
# its pid in $program, the driver's output in $work/NAME.out.
start() {
    : >"$work/$1.out"
    env $(sanitizer_environment) LD_PRELOAD="$work/driver.so" CADENSEND_DRIVER="$work/$1" \
        CADENSEND_DRIVER_OUTPUT="$work/$1.out" "$work/bin/cadensend" >>"$work/$1.log" 2>&1 &
    program=$!
}

# stop: SIGTERM, as a session's end sends; the program ends with 0.
stop() {
    kill -TERM "$program"
    local rc=0
    wait "$program" || rc=$?
    [[ $rc == 0 ]] || fail "the program ended with $rc"
}

has_line() {
    grep -qF -- "$2" "$1"
}

readonly entry=org.example.cadensend.Cadensend
readonly failed="Cadensend	0	$entry	Cadensend: the transfer failed	Connection failed: Connection refused. Upload aborted.	$entry"
readonly in_tray="Cadensend	0	$entry	Cadensend keeps running in the tray	The window was closed, the program goes on. Click its icon in the tray to open the window again, or choose Quit in the icon's menu to end it.	$entry"

note "closing the window with no schedule running"
printf '[Window]\nKeepInTray=true\n' >"$work/bin/cadensend.ini"
write_script first "close Form1" "state Form1"
start first
wait_for "the notice of the tray" has_line "$calls" "Cadensend keeps running in the tray"
wait_for "the window's state" has_line "$work/first.out" "Form1:"
expect_equal "the window after its close" "Form1: hidden" "$(<"$work/first.out")"
kill -0 "$program" || fail "the program ended when its window was closed"
stop
expect_equal "the notices" "$in_tray" "$(<"$calls")"
grep -qx "InTrayNoticeGiven=true" "$work/bin/cadensend.ini" || fail "not remembered: $(<"$work/bin/cadensend.ini")"

note "a failing schedule, and the window closed again after a restart"
printf 'data\n' >"$work/f.txt"
# Nothing listens on port 1: every run fails at its connect.
write_script second "set Form2.HostName 127.0.0.1:1" "set Form2.UserName user" "set Form2.Password pw" \
    "set Form1.LocalDir $work/" "set Form1.LocalFile f.txt" "set Form1.HostFile f.txt" \
    "set Form1.TimeBetweenUploads 1" "tick Form1.Second" "click Form1.Start" "close Form1" "state Form1"
start second
wait_for "the notice of the failure" has_line "$calls" "Cadensend: the transfer failed"
wait_for "the window's state" has_line "$work/second.out" "Form1:"
expect_equal "the window after its close" "Form1: hidden" "$(<"$work/second.out")"
kill -0 "$program" || fail "the program ended when its window was closed"
stop
expect_equal "the notices" "$in_tray
$failed" "$(<"$calls")"
note "a second start while a window runs"
write_script nothing ""
start nothing
window_program=$program
wait_for "the main window" eval 'window=$(xdotool search --onlyvisible --pid "$window_program" --name "^Cadensend" 2>/dev/null | head -1); [[ -n $window ]]'
minimized() {
    xprop -id "$window" _NET_WM_STATE | grep -q _NET_WM_STATE_HIDDEN
}
in_front() {
    ! minimized && [[ $(xdotool getactivewindow 2>/dev/null) == "$window" ]]
}
xdotool windowminimize "$window"
wait_for "the window minimized" minimized
rc=0
timeout 120 env $(sanitizer_environment) "$work/bin/cadensend" >"$work/again.log" 2>&1 || rc=$?
expect_equal "the second windowed start's exit code" 0 "$rc"
wait_for "the first window in front" in_front
headless=(env $(sanitizer_environment) "$work/bin/cadensend" --headless --password-file "$work/pw" --host 127.0.0.1:1 --user user
    --local "$work/f.txt" --remote f.txt --every 1h)
printf 'pw\n' >"$work/pw"
chmod 600 "$work/pw"
rc=0
timeout 120 "${headless[@]}" >"$work/refused.log" 2>&1 || rc=$?
expect_equal "a run without windows beside the window: exit code" 2 "$rc"
expect_equal "a run without windows beside the window" \
    "cadensend: Cadensend already runs the job of $work/bin/cadensend.ini with its window, in process $window_program. Only one Cadensend can run a job; this one does not start." \
    "$(<"$work/refused.log")"
program=$window_program
stop

note "a window while a run without windows holds the settings file"
"${headless[@]}" >"$work/holder.log" 2>&1 &
program=$!
wait_for "the schedule" has_line "$work/holder.log" "Timer activated."
holder=$program
rc=0
timeout 120 env $(sanitizer_environment) LD_PRELOAD="$work/driver.so" CADENSEND_DRIVER="$work/nothing" \
    CADENSEND_DRIVER_OUTPUT="$work/box.out" "$work/bin/cadensend" >"$work/box.log" 2>&1 || rc=$?
expect_equal "the refused window's exit code" 2 "$rc"
expect_equal "the refused window's box" \
    "box: Cadensend already runs the job of $work/bin/cadensend.ini without windows, in process $holder. Only one Cadensend can run a job; this one does not start." \
    "$(<"$work/box.out")"
program=$holder
stop
echo "desktop session: ok"
