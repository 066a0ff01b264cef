#!/usr/bin/env bash
# cmake --install puts the program, cadensend-ftpxfer, the desktop entry, the
# icon and the AppStream metadata where a desktop finds them, and the entry
# and the metadata pass their validators.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

work=$(mktemp -d /tmp/cadensend-install.XXXXXX)
trap 'rm -rf "$work"' EXIT
id=org.example.cadensend.Cadensend

cmake --install "$CADENSEND_BUILD_DIR" --prefix "$work/usr" >"$work/install.log" ||
    fail "cmake --install: $(<"$work/install.log")"
expected="usr/bin/cadensend
usr/bin/cadensend-ftpxfer
usr/share/applications/$id.desktop
usr/share/icons/hicolor/scalable/apps/$id.svg
usr/share/metainfo/$id.metainfo.xml"
expect_equal "installed files" "$expected" "$(cd "$work" && find usr -type f | LC_ALL=C sort)"
[[ -x $work/usr/bin/cadensend && -x $work/usr/bin/cadensend-ftpxfer ]] || fail "programs not executable"
rc=0
"$work/usr/bin/cadensend-ftpxfer" >/dev/null 2>"$work/usage" || rc=$?
[[ $rc == 2 && $(<"$work/usage") == usage:* ]] || fail "cadensend-ftpxfer gives no usage (exit $rc)"

desktop-file-validate "$work/usr/share/applications/$id.desktop" ||
    fail "desktop-file-validate"
appstreamcli validate --no-net --strict "$work/usr/share/metainfo/$id.metainfo.xml" >"$work/as.log" 2>&1 ||
    fail "appstreamcli validate: $(<"$work/as.log")"
grep -q "<svg" "$work/usr/share/icons/hicolor/scalable/apps/$id.svg" || fail "the icon is no SVG"
grep -qx "Icon=$id" "$work/usr/share/applications/$id.desktop" || fail "the entry names another icon"
grep -qx "Exec=cadensend" "$work/usr/share/applications/$id.desktop" || fail "the entry starts another program"
echo "desktop files: ok"
