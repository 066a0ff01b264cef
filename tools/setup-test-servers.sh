#!/usr/bin/env bash
# Unpacks Debian's proftpd (with mod_tls, mod_digest and mod_sftp) and pure-ftpd into a
# private folder for the end-to-end tests, beside the installed vsftpd.
# Installing them is no option: their packages and vsftpd conflict, and
# apt-get would remove vsftpd. Nothing of them is run as a service; the tests
# start their own. Prints nothing when already unpacked.
#
#   setup-test-servers.sh [DIR]   (default /var/cache/cadensend-test-servers)
set -euo pipefail

readonly DEST=${1:-/var/cache/cadensend-test-servers}
readonly PACKAGES=(proftpd-core proftpd-mod-crypto pure-ftpd pure-ftpd-common)
readonly BINARIES=(usr/sbin/proftpd usr/lib/proftpd/mod_tls.so usr/lib/proftpd/mod_digest.so usr/lib/proftpd/mod_sftp.so
    usr/sbin/pure-ftpd usr/bin/pure-pw)

unpacked() {
    local file
    for file in "${BINARIES[@]}"; do
        [[ -x $DEST/$file || -f $DEST/$file ]] || return 1
    done
}

unpacked && exit 0

if ((EUID != 0)); then
    echo "setup-test-servers: $DEST lacks proftpd and pure-ftpd; run as root: bash $0" >&2
    exit 1
fi

quietly() {
    local output
    if ! output=$("$@" 2>&1); then
        printf '%s\n' "$output" >&2
        echo "setup-test-servers: failed: $*" >&2
        exit 1
    fi
}

mkdir -p "$(dirname "$DEST")"
exec 9>"$DEST.lock"
flock -w 300 9 || { echo "setup-test-servers: timed out waiting for $DEST.lock" >&2; exit 1; }
unpacked && exit 0

work=$(mktemp -d)
trap 'rm -rf "$work" "$DEST.new"' EXIT
cd "$work"
if ! apt-get download "${PACKAGES[@]}" >/dev/null 2>&1; then
    quietly apt-get update -qq
    quietly apt-get download "${PACKAGES[@]}"
fi
rm -rf "$DEST.new"
mkdir -p "$DEST.new"
for deb in ./*.deb; do
    quietly dpkg-deb -x "$deb" "$DEST.new"
done
rm -rf "$DEST"
mv "$DEST.new" "$DEST"
unpacked || { echo "setup-test-servers: $DEST lacks one of ${BINARIES[*]}" >&2; exit 1; }
