#!/usr/bin/env bash
# The help window on a real X server with a window manager (Xvfb, openbox):
# opened by "&Help" and activated by the window manager, it writes the
# present help text at a fresh start, replaces the text an earlier version
# wrote, and keeps and shows a text the user edited.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

work=$(mktemp -d /tmp/cadensend-help-window.XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin" "$work/home"
copy_program "$work/bin"
readonly earlier=$CADENSEND_SOURCE_DIR/tests/app/data/help-written-by-1.1.0.txt
readonly help=$work/bin/help.txt

# The window loads the file when it becomes active: the window manager makes
# it the active window (60 s at most), and its text comes.
cat >"$work/active.sh" <<'ACTIVE'
want=$(printf '0x%x' "$CADENSEND_WINDOW_HelppiSivu")
for _ in $(seq 600); do
    xprop -root _NET_ACTIVE_WINDOW | grep -q "# $want\$" && exit 0
    sleep 0.1
done
echo "the help window never became active" >&2
exit 1
ACTIVE
# script FIRST: the driver's script for a help text whose first line is FIRST.
script() {
    printf '%s\n' "click Form1.Help_Nappi" "shell sh $work/active.sh" "wait HelppiSivu.HelppiMemo $1" \
        "lines HelppiSivu.HelppiMemo" "close Form1" >"$work/script"
}
readonly title="Cadensend 1.1 - Help File 22.9.1998"

# run: the program once on the desktop; the driver's output in $work/out.
run() {
    : >"$work/out"
    cat >"$work/desktop.sh" <<INNER
HOME="$work/home" $(sanitizer_environment) LD_PRELOAD="$CADENSEND_DRIVER_LIB" CADENSEND_DRIVER="$work/script" \
    CADENSEND_DRIVER_OUTPUT="$work/out" timeout 60 "$work/bin/cadensend" >"$work/program.log" 2>&1
INNER
    on_x_desktop "$work/desktop.sh" || fail "the program failed: $(cat "$work/out" "$work/program.log" 2>/dev/null)"
}

note "a fresh start"
script "$title"
run
grep -q $'^9. What this version adds\r$' "$help" || fail "help.txt has no section on this version"
! grep -q 'never saved anywhere' "$help" || fail "help.txt still says the password is never saved anywhere"
lines=$(wc -l <"$help")
expect_equal "the window" "HelppiSivu.HelppiMemo: $lines lines, $title" "$(<"$work/out")"
cp "$help" "$work/present.txt"

note "the text 1.1.0 wrote, unchanged"
cp "$earlier" "$help"
run
cmp -s "$help" "$work/present.txt" || fail "the earlier text was not replaced by the present one"
expect_equal "the window" "HelppiSivu.HelppiMemo: $lines lines, $title" "$(<"$work/out")"

note "the text 1.1.0 wrote, edited"
{ printf 'My own notes\r\n'; cat "$earlier"; } >"$work/edited.txt"
cp "$work/edited.txt" "$help"
script "My own notes"
run
cmp -s "$help" "$work/edited.txt" || fail "the edited text was not kept"
expect_equal "the window" "HelppiSivu.HelppiMemo: 121 lines, My own notes" "$(<"$work/out")"
echo "help window: ok"
