#!/usr/bin/env bash
# The Debian package as a user gets it. The package is built from this build
# tree (cpack) and installed with apt-get in a throw-away root: a private
# mount namespace whose root is an overlay of / with a tmpfs on top, so that
# nothing of it outlives the test. There, as a new unprivileged user with a
# fresh home, the installed program is started offscreen (the window driver
# preloaded), given a job and a host, uploads a file to a vsftpd on loopback
# in passive mode and is closed; started again, it shows the job as it was
# left. Its files are in the XDG folders (created 0700), none beside the
# executable; cadensend-ftpxfer fetches the upload back; the desktop entry,
# the metadata and the systemd user unit as installed pass their validators,
# the remembered job runs once without windows; the manual pages (compressed,
# rendering without a warning) and the copyright file are in the package. A
# cadensend the host has installed is purged inside the throw-away root first,
# so that what is tested is this package, whatever the host's dpkg knows.
set -euo pipefail
here=$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")
source "$here/lib.sh"
require_root

work=$(mktemp -d /tmp/cadensend-deb.XXXXXX)
chmod 755 "$work"
server_started=0
cleanup() {
    ((server_started)) && bash "$CADENSEND_SOURCE_DIR/tools/ftp-test-server.sh" stop "$work/ftp" >/dev/null 2>&1
    rm -rf "$work"
}
trap cleanup EXIT

note "building the package"
started=$SECONDS
cpack -G DEB -B "$work/package" --config "$CADENSEND_BUILD_DIR/CPackConfig.cmake" >"$work/cpack.log" 2>&1 ||
    fail "cpack: $(<"$work/cpack.log")"
deb=$(find "$work/package" -maxdepth 1 -name 'cadensend_*.deb')
[[ -f $deb ]] || fail "cpack made no .deb: $(<"$work/cpack.log")"
depends=$(dpkg-deb -f "$deb" Depends)
for library in libqt6widgets6 libqt6keychain1 libc6 libssl3; do
    [[ $depends == *"$library "* ]] || fail "the dependencies miss $library: $depends"
done
contents=$(dpkg-deb -c "$deb")
for path in /usr/lib/systemd/user/cadensend@.service /usr/share/man/man1/cadensend.1.gz /usr/share/man/man1/cadensend-ftpxfer.1.gz \
    /usr/share/doc/cadensend/copyright /usr/lib/cadensend/libcadensend-openssl.so; do
    [[ $contents == *" .$path"$'\n'* || $contents == *" .$path" ]] || fail "the package has no $path: $contents"
done
note "package built in $((SECONDS - started)) s"

mkdir -m 700 "$work/ftp"
bash "$CADENSEND_SOURCE_DIR/tools/ftp-test-server.sh" start "$work/ftp" >"$work/ftp.log" 2>&1 ||
    fail "vsftpd: $(<"$work/ftp.log")"
server_started=1
# shellcheck source=/dev/null
source "$work/ftp/server.env"

head -c 300000 /dev/urandom >"$work/cam.jpg"
cp "$CADENSEND_DRIVER_LIB" "$work/driver.so"
chmod 644 "$work/cam.jpg" "$work/driver.so"

export WORK=$work DEB=$deb FTP_HOST FTP_PORT FTP_USER FTP_PASSWORD
unshare --mount --propagation private bash "$here/deb_throwaway_root.sh" || fail "in the throw-away root"

cmp -s "$work/cam.jpg" "$FTP_ROOT/cam.jpg" || fail "the server's copy differs from the local file"
[[ ! -e /usr/bin/cadensend && ! -e /usr/bin/cadensend-ftpxfer ]] || note "(an installed cadensend predates the test)"
note "done in $((SECONDS - started)) s"
echo "Debian package: ok"
