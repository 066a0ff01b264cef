#!/usr/bin/env bash
# The host dialog on a real X server with a window manager (Xvfb, openbox), as
# the window manager sees it: a dialog window, transient for the main window,
# opened centred on the main window wherever that stands, not on the screen.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

work=$(mktemp -d /tmp/cadensend-dialog-window.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/home"
copy_program "$work/bin"

# The checks, run by the driver's "shell" command inside the program's run;
# they wait for the window manager, a bounded while.
cat >"$work/checks.sh" <<'CHECKS'
set -eu
window() { eval "printf '%s' \"\${CADENSEND_WINDOW_$1:?no shown window $1}\""; }
# x y width height of the window's inside, once it is mapped.
geometry() {
    xwininfo -id "$1" | awk '
        /Absolute upper-left X:/ {x = $NF} /Absolute upper-left Y:/ {y = $NF}
        /Width:/ {w = $NF} /Height:/ {h = $NF} /Map State:/ {state = $NF}
        END { if (state == "IsViewable") print x, y, w, h }'
}
# Waits until the window is mapped and has stood still for a moment.
settled() {
    local last="" now tries=0
    while :; do
        now=$(geometry "$1")
        [ -n "$now" ] && [ "$now" = "$last" ] && { echo "$now"; return 0; }
        last=$now
        tries=$((tries + 1))
        [ "$tries" -lt 200 ] || { echo "window $1 never settled (last: $now)" >&2; return 1; }
        sleep 0.1
    done
}
centre() { echo "$1" | awk '{print int($1 + $3 / 2), int($2 + $4 / 2)}'; }
near() { awk -v a="$1" -v b="$2" -v d="$3" 'BEGIN { exit !((a - b) <= d && (b - a) <= d) }'; }

# main X Y: the main window stands near X, Y.
main() {
    local id tries=0
    id=$(window Form1)
    while :; do
        set -- "$1" "$2" $(settled "$id")
        near "$3" "$1" 60 && near "$4" "$2" 60 && return 0
        tries=$((tries + 1))
        [ "$tries" -lt 50 ] || { echo "the main window stays at $3,$4, not near $1,$2" >&2; return 1; }
        sleep 0.1
    done
}

dialog() {
    local main_id dialog_id screen main_at dialog_at transient
    main_id=$(window Form1)
    dialog_id=$(window Form2)
    screen=$(xwininfo -root | awk '/Width:/ {w = $NF} /Height:/ {h = $NF} END {print int(w / 2), int(h / 2)}')
    main_at=$(centre "$(settled "$main_id")")
    dialog_at=$(centre "$(settled "$dialog_id")")
    transient=$(xprop -id "$dialog_id" WM_TRANSIENT_FOR | awk '{print $NF}')
    case $transient in 0x*) transient=$(printf '%d' "$transient") ;; *) transient="none" ;; esac
    [ "$transient" = "$main_id" ] || { echo "the dialog is transient for $transient, not $main_id" >&2; return 1; }
    xprop -id "$dialog_id" _NET_WM_WINDOW_TYPE | grep -q _NET_WM_WINDOW_TYPE_DIALOG ||
        { echo "the dialog's window type: $(xprop -id "$dialog_id" _NET_WM_WINDOW_TYPE)" >&2; return 1; }
    set -- $main_at $dialog_at $screen
    near "$1" "$5" 150 && near "$2" "$6" 150 &&
        { echo "the main window stands at the screen's centre: the test tells nothing" >&2; return 1; }
    near "$3" "$1" 30 && near "$4" "$2" 30 ||
        { echo "the dialog's centre $3,$4 is not the main window's $1,$2 (screen $5,$6)" >&2; return 1; }
}

"$@"
CHECKS

# Opened with the main window near the top left (low enough that the dialog,
# taller than the main window, fits above it when centred), cancelled, opened again after
# the main window moved to the bottom right, and confirmed.
printf '%s\n' \
    "move Form1 40 80" "shell sh $work/checks.sh main 40 80" \
    "click Form1.HostTiedot_Nappi" "shell sh $work/checks.sh dialog" \
    "set Form2.HostName typed.example.org" "click Form2.Cancel" "print Form2.HostName" \
    "move Form1 700 600" "shell sh $work/checks.sh main 700 600" \
    "click Form1.HostTiedot_Nappi" "shell sh $work/checks.sh dialog" \
    "set Form2.HostName kept.example.org" "click Form2.Ok" "print Form2.HostName" \
    "close Form1" >"$work/script"

cat >"$work/desktop.sh" <<INNER
HOME="$work/home" $(sanitizer_environment) LD_PRELOAD="$CADENSEND_DRIVER_LIB" CADENSEND_DRIVER="$work/script" \
    CADENSEND_DRIVER_OUTPUT="$work/out" "$work/bin/cadensend" >"$work/program.log" 2>&1
INNER
on_x_desktop "$work/desktop.sh" || fail "the program failed: $(cat "$work/out" "$work/program.log" 2>/dev/null)"
expect_equal "the dialog's fields" "Form2.HostName= enabled 
Form2.HostName=kept.example.org enabled " "$(<"$work/out")"
expect_equal "hostname.dat" "kept.example.org"$'\r' "$(head -n1 "$work/bin/hostname.dat")"
echo "host dialog window: ok"
