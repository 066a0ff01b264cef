#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, run and test Cadensend,
# and unpacks the further FTP servers the tests start (setup-test-servers.sh).
# Prints nothing when everything is already present.
set -euo pipefail

PACKAGES=(
    build-essential cmake ninja-build pkg-config
    qt6-base-dev libgl-dev qtkeychain-qt6-dev
    libgtest-dev googletest
    libssl-dev ca-certificates openssl
    netbase iproute2 nftables vsftpd python3-pyftpdlib python3-openssl fonts-liberation2 xvfb xauth openbox x11-utils curl strace procps time
    libssh2-1-dev openssh-server openssh-client python3-asyncssh
    libhiredis0.14 libmemcached11 libmemcachedutil2 libpcre2-posix3 libsodium23 libcap2 libacl1 libpam0g libcrypt1
    clang libclang-rt-14-dev clang-format
    gnome-keyring dbus libsecret-tools desktop-file-utils appstream dpkg-dev file systemd groff-base
    openbox trayer xdotool python3-dbus python3-gi
)

missing=()
for package in "${PACKAGES[@]}"; do
    status=$(dpkg-query -W -f='${Status}' "$package" 2>/dev/null || true)
    if [[ "$status" != "install ok installed" ]]; then
        missing+=("$package")
    fi
done

# proftpd and pure-ftpd, unpacked beside vsftpd (their packages conflict with it).
servers() {
    bash "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/setup-test-servers.sh"
}

if ((${#missing[@]} == 0)); then
    servers
    exit 0
fi

if ((EUID != 0)); then
    echo "setup-deps: missing packages: ${missing[*]}" >&2
    echo "setup-deps: run as root to install them: bash $0" >&2
    exit 1
fi

# apt's own output is shown only when it fails.
quietly() {
    local output
    if ! output=$("$@" 2>&1); then
        printf '%s\n' "$output" >&2
        echo "setup-deps: failed: $*" >&2
        exit 1
    fi
}

echo "setup-deps: installing ${missing[*]}" >&2
quietly apt-get update -qq
quietly env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
servers
