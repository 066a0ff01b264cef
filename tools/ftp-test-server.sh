#!/bin/bash
# Starts and stops a private vsftpd (on 127.0.0.1 unless told otherwise) for tests and benchmarks.
#
#   ftp-test-server.sh start DIR [--listen ADDRESS] [--pasv-ports MIN-MAX]
#                                [--tls-cert FILE --tls-key FILE [--force-tls] [--implicit-tls]]
#                                [--session-timeout SECONDS]
#   ftp-test-server.sh stop DIR
#
# DIR must be an empty directory owned by the caller. --listen puts the server
# on another IPv4 address, or an IPv6 one (such as ::1), of this machine (or of the network namespace the
# script runs in, e.g. under "ip netns exec"); --pasv-ports confines the ports
# it opens for passive mode. Either way a data connection is accepted only
# from the control connection's own peer (pasv_promiscuous and
# port_promiscuous stay NO), and a 227 reply names the listen address.
# --tls-cert and --tls-key (PEM files readable by root) offer explicit FTP over
# TLS: AUTH TLS, PBSZ, PROT, with data connections required to resume the
# control connection's TLS session (vsftpd's default); --force-tls refuses
# logins and data connections in plain text; --implicit-tls speaks TLS from
# the first byte of every control connection (implicit_ssl), no AUTH TLS.
# --session-timeout ends a session whose control or data connection stays
# silent that long (300 s otherwise): a session whose client vanished holds
# its upload's file locked until then.
#
# After a successful start DIR/server.env holds FTP_HOST, FTP_PORT, FTP_USER,
# FTP_PASSWORD and FTP_ROOT. Must run as root: it manages system accounts and
# a PAM service.
#
# Parallel runs: each server takes one of a fixed set of account slots
# (cadensend-ftp-0, cadensend-ftp-1, ...). The slot's lock file stays open in
# vsftpd for its whole life, so no other start can change that account's
# password while the server runs, and the lock goes away with the server even
# if nobody calls stop. Account and PAM changes are serialised by one more lock.

set -euo pipefail
export PATH=/usr/sbin:/usr/bin:/sbin:/bin:$PATH

readonly VSFTPD=/usr/sbin/vsftpd
readonly PAM_SERVICE=cadensend-ftp-test
readonly PAM_FILE=/etc/pam.d/$PAM_SERVICE
readonly ACCOUNT_PREFIX=cadensend-ftp-
readonly SLOT_COUNT=16
readonly PORT_ATTEMPTS=8
readonly START_TIMEOUT_TENTHS=100
readonly STOP_TIMEOUT_TENTHS=50
# Below the kernel's ephemeral range, so client and data ports never collide.
readonly PORT_BASE=20000
readonly PORT_SPAN=12000

# Root-only, unlike /tmp or /run/lock, so nobody can plant links in our place.
readonly LOCK_DIR=/run/$PAM_SERVICE
readonly SETUP_LOCK=$LOCK_DIR/setup.lock

die() {
    echo "ftp-test-server: $*" >&2
    exit 1
}

usage() {
    echo "usage: $0 start DIR [--listen ADDRESS] [--pasv-ports MIN-MAX]" \
        "[--tls-cert FILE --tls-key FILE [--force-tls] [--implicit-tls]] [--session-timeout SECONDS]" >&2
    echo "       $0 stop DIR" >&2
    exit 2
}

# True while the process exists and is not a zombie (nobody may reap it).
process_alive() {
    local stat
    read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
    stat=${stat##*) }
    [[ ${stat%% *} != Z ]]
}

# Prints the command names of the live (non-zombie) members of process group $1.
group_members() {
    local file stat fields
    for file in /proc/[0-9]*/stat; do
        read -r stat 2>/dev/null <"$file" || continue
        fields=${stat##*) }
        read -r -a fields <<<"$fields"
        [[ ${fields[2]} == "$1" && ${fields[0]} != Z ]] || continue
        stat=${stat#*(}
        echo "${stat%)*}"
    done
}

random_password() {
    local raw
    raw=$(LC_ALL=C tr -dc 'A-Za-z0-9' < <(head -c 600 /dev/urandom))
    ((${#raw} >= 24)) || die "could not generate a password"
    echo "${raw:0:24}"
}

write_pam_service() {
    local wanted
    # nodelay: a wrong password answers at once instead of after ~2 s.
    wanted=$'auth required pam_unix.so nodelay\naccount required pam_unix.so\nsession required pam_permit.so'
    if [[ ! -f $PAM_FILE || $(cat "$PAM_FILE") != "$wanted" ]]; then
        printf '%s\n' "$wanted" >"$PAM_FILE.tmp.$$"
        mv -f "$PAM_FILE.tmp.$$" "$PAM_FILE"
    fi
}

# Creates the account if needed and gives it a fresh password that is cheap to
# check. vsftpd changes into the home directory before local_root, so the home
# must exist; "/" does and never changes, which spares a usermod per start.
prepare_account() {
    local user=$1 password=$2
    (
        flock -w 60 8 || die "timed out waiting for $SETUP_LOCK"
        if ! id -u "$user" >/dev/null 2>&1; then
            useradd --system --no-create-home --home-dir / \
                --shell /usr/sbin/nologin --comment "Cadensend FTP test account" "$user" ||
                die "useradd $user failed"
        elif [[ $(getent passwd "$user" | cut -d: -f6) != / ]]; then
            usermod --home / "$user" || die "usermod $user failed"
        fi
        printf '%s:%s\n' "$user" "$password" | chpasswd -c SHA512 -s 1000 ||
            die "chpasswd for $user failed"
        write_pam_service
    ) 8>"$SETUP_LOCK"
}

# Holds a free slot's lock on fd 9 and sets SLOT to its number.
claim_slot() {
    local tries slot
    for ((tries = 0; tries < 100; tries++)); do
        for ((slot = 0; slot < SLOT_COUNT; slot++)); do
            exec 9>"$LOCK_DIR/slot$slot.lock"
            if flock -n 9; then
                SLOT=$slot
                return 0
            fi
            exec 9>&-
        done
        sleep 0.1
    done
    die "all $SLOT_COUNT FTP test account slots are busy"
}

# vsftpd listens in one family: listen= for IPv4, listen_ipv6= for IPv6.
listen_lines() {
    if [[ $LISTEN_ADDRESS == *:* ]]; then
        printf 'listen=NO\nlisten_ipv6=YES\nlisten_address6=%s\n' "$LISTEN_ADDRESS"
    else
        printf 'listen=YES\nlisten_ipv6=NO\nlisten_address=%s\n' "$LISTEN_ADDRESS"
    fi
}

write_config() {
    local dir=$1 port=$2
    cat >"$dir/vsftpd.conf" <<EOF
$(listen_lines)
background=NO
listen_port=$port
# With the seccomp sandbox a session dies right after login ("500 OOPS:
# priv_sock_get_cmd"); namespaces per connection buy nothing on loopback.
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
anonymous_enable=NO
local_enable=YES
write_enable=YES
local_umask=022
local_root=$dir/root
chroot_local_user=NO
connect_from_port_20=NO
port_enable=YES
pasv_enable=YES
port_promiscuous=NO
pasv_promiscuous=NO
pam_service_name=$PAM_SERVICE
userlist_enable=NO
check_shell=NO
use_localtime=NO
ascii_upload_enable=NO
ascii_download_enable=NO
secure_chroot_dir=$dir/empty
delay_failed_login=0
max_login_fails=1000
max_clients=0
max_per_ip=0
idle_session_timeout=$SESSION_TIMEOUT
data_connection_timeout=$SESSION_TIMEOUT
xferlog_enable=YES
xferlog_std_format=NO
log_ftp_protocol=YES
vsftpd_log_file=$dir/vsftpd.log
EOF
    if [[ -n $PASV_MIN_PORT ]]; then
        printf 'pasv_min_port=%s\npasv_max_port=%s\n' "$PASV_MIN_PORT" "$PASV_MAX_PORT" >>"$dir/vsftpd.conf"
    fi
    if [[ -n $TLS_CERT ]]; then
        # vsftpd's own cipher default is one OpenSSL 3 no longer offers.
        printf '%s\n' ssl_enable=YES "rsa_cert_file=$TLS_CERT" "rsa_private_key_file=$TLS_KEY" \
            ssl_ciphers=HIGH require_ssl_reuse=YES allow_anon_ssl=NO \
            "force_local_logins_ssl=$FORCE_TLS" "force_local_data_ssl=$FORCE_TLS" \
            "implicit_ssl=$IMPLICIT_TLS" >>"$dir/vsftpd.conf"
    fi
}

# True once our own vsftpd (not some other process) listens on the port and greets.
server_ready() {
    local pid=$1 port=$2
    ss -Hltnp "sport = :$port" 2>/dev/null | grep -q "pid=$pid," || return 1
    # Under implicit TLS the greeting comes only after a handshake.
    [[ $IMPLICIT_TLS == YES ]] && return 0
    (
        exec 3<>"/dev/tcp/$LISTEN_ADDRESS/$port" || exit 1
        read -r -t 3 line <&3
        [[ $line == 220* ]]
    ) 2>/dev/null
}

show_log() {
    local dir=$1 file
    for file in "$dir/vsftpd.out" "$dir/vsftpd.log"; do
        [[ -s $file ]] || continue
        echo "--- $file" >&2
        cat "$file" >&2
    done
}

# Keeps the caller's descriptors (e.g. a test runner's output pipe) out of the
# long-lived server; only the slot lock (fd 9) goes along.
close_inherited_fds() {
    local path fd
    for path in "/proc/$BASHPID/fd/"*; do
        fd=${path##*/}
        ((fd > 2 && fd != 9)) || continue
        { exec {fd}>&-; } 2>/dev/null || true
    done
}

# Runs vsftpd on one port. Returns 0 when it answers, 3 when the port was
# taken, 1 on any other failure.
launch_on_port() {
    local dir=$1 port=$2 tenths pid
    write_config "$dir" "$port"
    : >"$dir/vsftpd.out"
    # setsid gives vsftpd and its session children a process group of their own.
    # vsftpd reports start-up failures ("500 OOPS: ...") on fd 0, hence the
    # writable stdin.
    (
        close_inherited_fds
        exec setsid "$VSFTPD" "$dir/vsftpd.conf"
    ) 0>>"$dir/vsftpd.out" 1>&0 2>&0 &
    pid=$!
    echo "$pid" >"$dir/vsftpd.pid"
    for ((tenths = 0; tenths < START_TIMEOUT_TENTHS; tenths++)); do
        if ! process_alive "$pid"; then
            wait "$pid" 2>/dev/null || true
            grep -q "could not bind" "$dir/vsftpd.out" && return 3
            return 1
        fi
        server_ready "$pid" "$port" && return 0
        sleep 0.1
    done
    stop_server "$dir"
    echo "ftp-test-server: vsftpd did not answer on port $port within 10 s" >&2
    return 1
}

start_server() {
    local dir=$1 user password uid attempt port status
    [[ $dir == /* ]] || die "DIR must be an absolute path: $dir"
    [[ $dir =~ ^[A-Za-z0-9._/+-]+$ ]] || die "DIR may hold only letters, digits and ._/+-: $dir"
    [[ -d $dir ]] || die "no such directory: $dir"
    ((EUID == 0)) || die "must run as root"
    [[ -x $VSFTPD ]] || die "$VSFTPD is not installed"
    # vsftpd says only "could not bind", as for a port in use.
    if [[ $LISTEN_ADDRESS == *:* ]]; then
        [[ $(ip -6 -o addr show) == *" inet6 $LISTEN_ADDRESS/"* ]] ||
            die "$LISTEN_ADDRESS is no address of this machine (or of this network namespace)"
    else
        [[ $(ip -4 -o addr show) == *" inet $LISTEN_ADDRESS/"* ]] ||
            die "$LISTEN_ADDRESS is no address of this machine (or of this network namespace)"
    fi

    mkdir -p -m 0700 "$LOCK_DIR"
    claim_slot
    user=$ACCOUNT_PREFIX$SLOT
    password=$(random_password)
    mkdir -p "$dir/root" "$dir/empty"
    prepare_account "$user" "$password"
    uid=$(id -u "$user")

    chmod 0711 "$dir"
    chown root:root "$dir/empty"
    chmod 0755 "$dir/empty"
    chown "$user:" "$dir/root"
    chmod 0755 "$dir/root"
    setpriv --reuid="$uid" --regid="$(id -g "$user")" --clear-groups test -w "$dir/root" -a -x "$dir/root" ||
        die "account $user cannot write $dir/root (is every parent directory searchable?)"

    for ((attempt = 0; attempt < PORT_ATTEMPTS; attempt++)); do
        port=$((PORT_BASE + (RANDOM * 32768 + RANDOM) % PORT_SPAN))
        status=0
        launch_on_port "$dir" "$port" || status=$?
        ((status == 3)) && continue
        if ((status != 0)); then
            show_log "$dir"
            exit 1
        fi
        {
            echo "FTP_HOST=$LISTEN_ADDRESS"
            echo "FTP_PORT=$port"
            echo "FTP_USER=$user"
            echo "FTP_PASSWORD=$password"
            echo "FTP_ROOT=$dir/root"
        } >"$dir/server.env.tmp"
        chmod 0600 "$dir/server.env.tmp"
        mv -f "$dir/server.env.tmp" "$dir/server.env"
        return 0
    done
    show_log "$dir"
    die "no free port after $PORT_ATTEMPTS attempts"
}

stop_server() {
    local dir=$1 pid tenths members
    [[ -f $dir/vsftpd.pid ]] || return 0
    pid=$(<"$dir/vsftpd.pid")
    [[ $pid =~ ^[0-9]+$ ]] || return 0
    # A reused number could name someone else's group: only kill vsftpd.
    members=$(group_members "$pid")
    [[ -n $members ]] || return 0
    grep -qx vsftpd <<<"$members" || return 0
    kill -TERM -- "-$pid" 2>/dev/null || true
    for ((tenths = 0; tenths < STOP_TIMEOUT_TENTHS; tenths++)); do
        [[ -z $(group_members "$pid") ]] && return 0
        sleep 0.1
    done
    kill -KILL -- "-$pid" 2>/dev/null || true
    for ((tenths = 0; tenths < STOP_TIMEOUT_TENTHS; tenths++)); do
        [[ -z $(group_members "$pid") ]] && return 0
        sleep 0.1
    done
    die "vsftpd process group $pid did not end"
}

LISTEN_ADDRESS=127.0.0.1
PASV_MIN_PORT=
PASV_MAX_PORT=
TLS_CERT=
TLS_KEY=
FORCE_TLS=NO
IMPLICIT_TLS=NO
SESSION_TIMEOUT=300

is_ipv4_address() {
    local part
    [[ $1 =~ ^[0-9]{1,3}(\.[0-9]{1,3}){3}$ ]] || return 1
    for part in ${1//./ }; do
        ((10#$part <= 255)) || return 1
    done
}

# Numeric IPv6 as ip prints it: hex groups and colons only.
is_ipv6_address() {
    [[ $1 =~ ^[0-9a-f:]+$ && $1 == *:*:* ]]
}

# Parses start's options after DIR into the globals above.
parse_start_options() {
    while (($#)); do
        if [[ $1 == --force-tls ]]; then
            FORCE_TLS=YES
            shift
            continue
        fi
        if [[ $1 == --implicit-tls ]]; then
            IMPLICIT_TLS=YES
            shift
            continue
        fi
        (($# >= 2)) || usage
        case $1 in
        --listen)
            is_ipv4_address "$2" || is_ipv6_address "$2" || die "--listen wants an IPv4 or IPv6 address: $2"
            LISTEN_ADDRESS=$2
            ;;
        --tls-cert)
            [[ -r $2 ]] || die "--tls-cert: cannot read $2"
            TLS_CERT=$(readlink -f "$2")
            ;;
        --tls-key)
            [[ -r $2 ]] || die "--tls-key: cannot read $2"
            TLS_KEY=$(readlink -f "$2")
            ;;
        --session-timeout)
            [[ $2 =~ ^[1-9][0-9]{0,4}$ ]] || die "--session-timeout wants whole seconds: $2"
            SESSION_TIMEOUT=$2
            ;;
        --pasv-ports)
            [[ $2 =~ ^([0-9]{1,5})-([0-9]{1,5})$ ]] || die "--pasv-ports wants MIN-MAX: $2"
            PASV_MIN_PORT=$((10#${BASH_REMATCH[1]}))
            PASV_MAX_PORT=$((10#${BASH_REMATCH[2]}))
            ((1024 <= PASV_MIN_PORT && PASV_MIN_PORT <= PASV_MAX_PORT && PASV_MAX_PORT <= 65535)) ||
                die "--pasv-ports wants 1024 <= MIN <= MAX <= 65535: $2"
            ;;
        *) usage ;;
        esac
        shift 2
    done
    if [[ -n $TLS_CERT && -z $TLS_KEY ]] || [[ -z $TLS_CERT && -n $TLS_KEY ]]; then
        die "--tls-cert and --tls-key go together"
    fi
    if [[ $IMPLICIT_TLS == YES && -z $TLS_CERT ]]; then
        die "--implicit-tls needs --tls-cert and --tls-key"
    fi
}

(($# >= 2)) || usage
case $1 in
start)
    parse_start_options "${@:3}"
    start_server "$2"
    ;;
stop)
    (($# == 2)) || usage
    stop_server "$2"
    ;;
*) usage ;;
esac
