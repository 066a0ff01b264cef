#!/usr/bin/env bash
# cmake --install puts the program, cadensend-ftpxfer, the OpenSSL module, the desktop entry, the
# icon, the AppStream metadata, the systemd user units, the manual pages and
# the copyright file where a desktop, systemd and man find them, the unit names the program where this installation put
# it, and the entry, the metadata and the unit pass their validators.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

work=$(mktemp -d /tmp/cadensend-install.XXXXXX)
trap 'rm -rf "$work"' EXIT
id=org.example.cadensend.Cadensend

cmake --install "$CADENSEND_BUILD_DIR" --prefix "$work/usr" >"$work/install.log" ||
    fail "cmake --install: $(<"$work/install.log")"
expected="usr/bin/cadensend
usr/bin/cadensend-ftpxfer
usr/lib/cadensend/cadensend-windows.so
usr/lib/cadensend/ftpxfer-sftp
usr/lib/cadensend/libcadensend-keyring.so
usr/lib/cadensend/libcadensend-openssl.so
usr/lib/systemd/user/cadensend.service
usr/lib/systemd/user/cadensend@.service
usr/share/applications/$id.desktop
usr/share/doc/cadensend/copyright
usr/share/icons/hicolor/scalable/apps/$id.svg
usr/share/man/man1/cadensend-ftpxfer.1.gz
usr/share/man/man1/cadensend.1.gz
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
unit=$work/usr/lib/systemd/user/cadensend.service
grep -qx "ExecStart=$work/usr/bin/cadensend --headless" "$unit" || fail "the unit runs another program: $(<"$unit")"
verify=$(systemd-analyze verify "$unit" 2>&1) || fail "systemd-analyze verify: $verify"
expect_equal "what systemd-analyze says of the unit" "" "$verify"
echo "desktop files: ok"
