#!/bin/bash
# Starts and stops a private OpenSSH sshd offering SFTP (internal-sftp) on
# 127.0.0.1 for tests and benchmarks.
#
#   sshd-test-server.sh start DIR [--listen ADDRESS] [--no-password] [--rekey-limit SIZE]
#                                 [--force-command COMMAND]
#                                 [--auth-methods LIST] [--accept-sha1-rsa]
#   sshd-test-server.sh stop DIR
#   sshd-test-server.sh signal DIR SIGNAL
#
# DIR must be an empty directory owned by the caller. Everything the server
# uses is made there: its sshd_config, its own host keys (ed25519 and ecdsa,
# by ssh-keygen), a client key pair for the test account (DIR/client_key,
# DIR/client_key.pub, in authorized_keys) and the folder the account works
# in (DIR/root). --listen puts it on another IPv4 address of this machine (or
# of the network namespace the script runs in). The system's sshd and /etc/ssh are never used. sshd runs in
# the foreground in a process group of its own and logs at DEBUG1 to
# DIR/sshd.log, so tests can see which ways of logging in a client tried.
# --no-password offers keys only. --rekey-limit (sshd's RekeyLimit, such as
# 4M) has the keys renewed after that much data, many times in one transfer.
# --auth-methods is sshd's AuthenticationMethods (such as "publickey" or
# "password"; "any" without it). --accept-sha1-rsa takes RSA keys signed with
# SHA-1 (ssh-rsa), which sshd no longer does by itself and libssh2 before
# 1.11 signs with. signal sends SIGNAL (a name such as KILL)
# to the listening sshd and every session it forked: each session is a
# process group of its own, so only the tree of processes finds them all.
#
# After a successful start DIR/server.env holds FTP_HOST, FTP_PORT, FTP_USER,
# FTP_PASSWORD and FTP_ROOT (the names the FTP servers' files use), and
# DIR/known_hosts the host keys as "[ADDRESS]:PORT" entries. Must run as
# root: the account's password is a system account's, and sshd checks it
# against /etc/shadow (UsePAM no).
#
# Parallel runs: each server takes one of a fixed set of account slots
# (cadensend-sftp-0, cadensend-sftp-1, ...). The slot's lock stays open in
# a shell above sshd for its whole life, so no other start changes that
# account's password while the server runs.

set -euo pipefail
export PATH=/usr/sbin:/usr/bin:/sbin:/bin:$PATH

readonly SSHD=/usr/sbin/sshd
readonly ACCOUNT_PREFIX=cadensend-sftp-
readonly SLOT_COUNT=16
readonly PORT_ATTEMPTS=8
readonly START_TIMEOUT_TENTHS=100
readonly STOP_TIMEOUT_TENTHS=50
# 10000-11999: below the kernel's ephemeral range and apart from the FTP servers' ranges.
readonly PORT_BASE=10000
readonly LOCK_DIR=/run/cadensend-sftp-test
readonly SETUP_LOCK=$LOCK_DIR/setup.lock

die() {
    echo "sshd-test-server: $*" >&2
    exit 1
}

usage() {
    echo "usage: $0 start DIR [--listen ADDRESS] [--no-password] [--rekey-limit SIZE] [--force-command COMMAND]" >&2
    echo "                  [--auth-methods LIST] [--accept-sha1-rsa]" >&2
    echo "       $0 stop DIR" >&2
    exit 2
}

process_alive() {
    local stat
    read -r stat 2>/dev/null <"/proc/$1/stat" || return 1
    stat=${stat##*) }
    [[ ${stat%% *} != Z ]]
}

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

# Prints $1 and every process below it, parents first.
process_tree() {
    local queue=("$1") next file stat fields
    while ((${#queue[@]})); do
        next=${queue[0]}
        queue=("${queue[@]:1}")
        echo "$next"
        for file in /proc/[0-9]*/stat; do
            read -r stat 2>/dev/null <"$file" || continue
            fields=${stat##*) }
            read -r -a fields <<<"$fields"
            [[ ${fields[1]} == "$next" ]] || continue
            file=${file#/proc/}
            queue+=("${file%/stat}")
        done
    done
}

# The pid of DIR's sshd when it still runs; nothing otherwise.
server_pid() {
    local pid
    [[ -f $1/sshd.pid ]] || return 0
    pid=$(<"$1/sshd.pid")
    [[ $pid =~ ^[0-9]+$ ]] || return 0
    # A reused number could name someone else's process: only our wrapper counts.
    [[ $(cat "/proc/$pid/comm" 2>/dev/null) == bash && -f $1/sshd.child ]] || return 0
    echo "$pid"
}

signal_tree() {
    local pid=$1 signal=$2 member
    for member in $(process_tree "$pid"); do
        kill "-$signal" "$member" 2>/dev/null || true
    done
}

random_password() {
    local raw
    raw=$(LC_ALL=C tr -dc 'A-Za-z0-9' < <(head -c 600 /dev/urandom))
    ((${#raw} >= 24)) || die "could not generate a password"
    echo "${raw:0:24}"
}

prepare_account() {
    local user=$1 password=$2
    (
        flock -w 60 8 || die "timed out waiting for $SETUP_LOCK"
        if ! id -u "$user" >/dev/null 2>&1; then
            useradd --system --no-create-home --home-dir / \
                --shell /usr/sbin/nologin --comment "Cadensend SFTP test account" "$user" ||
                die "useradd $user failed"
        fi
        printf '%s:%s\n' "$user" "$password" | chpasswd -c SHA512 -s 1000 ||
            die "chpasswd for $user failed"
    ) 8>"$SETUP_LOCK"
}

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
    die "all $SLOT_COUNT SFTP test account slots are busy"
}

write_config() {
    local dir=$1 port=$2 user=$3
    [[ -n $FORCE_COMMAND ]] || FORCE_COMMAND="internal-sftp -d $dir/root"
    cat >"$dir/sshd_config" <<CONF
ListenAddress $LISTEN_ADDRESS:$port
HostKey $dir/host_ed25519
HostKey $dir/host_ecdsa
PidFile none
UsePAM no
StrictModes no
PermitRootLogin no
AllowUsers $user
PubkeyAuthentication yes
AuthorizedKeysFile $dir/authorized_keys
PasswordAuthentication $PASSWORD_AUTH
KbdInteractiveAuthentication no
AuthenticationMethods $AUTH_METHODS
$RSA_SHA1_LINE
MaxAuthTries 20
MaxStartups 100:30:200
LoginGraceTime 120
PerSourcePenalties no
UseDNS no
PrintMotd no
AllowTcpForwarding no
X11Forwarding no
PermitTunnel no
LogLevel DEBUG1
RekeyLimit $REKEY_LIMIT
Subsystem sftp internal-sftp -d $dir/root
ForceCommand $FORCE_COMMAND
CONF
}

close_inherited_fds() {
    local path fd
    for path in "/proc/$BASHPID/fd/"*; do
        fd=${path##*/}
        ((fd > 2 && fd != 9)) || continue
        { exec {fd}>&-; } 2>/dev/null || true
    done
}

server_ready() {
    local dir=$1 port=$2 pid
    [[ -s $dir/sshd.child ]] || return 1
    pid=$(<"$dir/sshd.child")
    ss -Hltnp "sport = :$port" 2>/dev/null | grep -q "pid=$pid," || return 1
    (
        exec 3<>"/dev/tcp/$LISTEN_ADDRESS/$port" || exit 1
        read -r -t 3 line <&3
        [[ $line == SSH-2.0-OpenSSH* ]]
    ) 2>/dev/null
}

# Returns 0 when sshd answers, 3 when the port was taken, 1 otherwise.
launch_on_port() {
    local dir=$1 port=$2 user=$3 tenths pid
    write_config "$dir" "$port" "$user"
    "$SSHD" -t -f "$dir/sshd_config" 2>"$dir/sshd.log" || {
        # PerSourcePenalties is newer than some sshd versions.
        sed -i '/^PerSourcePenalties/d' "$dir/sshd_config"
        "$SSHD" -t -f "$dir/sshd_config" 2>"$dir/sshd.log" || return 1
    }
    : >"$dir/sshd.log"
    rm -f "$dir/sshd.child"
    # sshd closes every descriptor it did not open, the slot's lock among them:
    # a shell of its own holds the lock (fd 9) while sshd runs below it.
    (
        close_inherited_fds
        # shellcheck disable=SC2016
        exec setsid /bin/bash -c '"$@" & echo $! >"$0.tmp" && mv "$0.tmp" "$0"; wait' \
            "$dir/sshd.child" "$SSHD" -D -e -f "$dir/sshd_config"
    ) </dev/null >>"$dir/sshd.log" 2>&1 &
    pid=$!
    echo "$pid" >"$dir/sshd.pid"
    for ((tenths = 0; tenths < START_TIMEOUT_TENTHS; tenths++)); do
        if ! process_alive "$pid"; then
            wait "$pid" 2>/dev/null || true
            grep -q "Address already in use" "$dir/sshd.log" && return 3
            return 1
        fi
        server_ready "$dir" "$port" && return 0
        sleep 0.1
    done
    stop_server "$dir"
    echo "sshd-test-server: sshd did not answer on port $port within 10 s" >&2
    return 1
}

start_server() {
    local dir=$1 user password uid attempt port status
    [[ $dir == /* ]] || die "DIR must be an absolute path: $dir"
    [[ $dir =~ ^[A-Za-z0-9._/+-]+$ ]] || die "DIR may hold only letters, digits and ._/+-: $dir"
    [[ -d $dir ]] || die "no such directory: $dir"
    ((EUID == 0)) || die "must run as root"
    [[ -x $SSHD ]] || die "$SSHD is not installed (openssh-server)"

    mkdir -p -m 0700 "$LOCK_DIR"
    # sshd's privilege separation needs its empty folder.
    mkdir -p -m 0755 /run/sshd
    claim_slot
    user=$ACCOUNT_PREFIX$SLOT
    password=$(random_password)
    prepare_account "$user" "$password"
    uid=$(id -u "$user")

    ssh-keygen -q -t ed25519 -N '' -C host -f "$dir/host_ed25519"
    ssh-keygen -q -t ecdsa -N '' -C host -f "$dir/host_ecdsa"
    ssh-keygen -q -t ed25519 -N '' -C client -f "$dir/client_key"
    cp "$dir/client_key.pub" "$dir/authorized_keys"
    chmod 0644 "$dir/authorized_keys"
    mkdir -p "$dir/root"
    chmod 0711 "$dir"
    chown "$user:" "$dir/root"
    chmod 0755 "$dir/root"
    setpriv --reuid="$uid" --regid="$(id -g "$user")" --clear-groups test -w "$dir/root" -a -x "$dir/root" ||
        die "account $user cannot write $dir/root (is every parent directory searchable?)"

    for ((attempt = 0; attempt < PORT_ATTEMPTS; attempt++)); do
        port=$((PORT_BASE + (RANDOM * 32768 + RANDOM) % 2000))
        status=0
        launch_on_port "$dir" "$port" "$user" || status=$?
        ((status == 3)) && continue
        if ((status != 0)); then
            cat "$dir/sshd.log" >&2 || true
            exit 1
        fi
        {
            sed "s/^/[$LISTEN_ADDRESS]:$port /" "$dir/host_ed25519.pub"
            sed "s/^/[$LISTEN_ADDRESS]:$port /" "$dir/host_ecdsa.pub"
        } >"$dir/known_hosts"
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
    die "no free port after $PORT_ATTEMPTS attempts"
}

stop_server() {
    local dir=$1 pid tenths
    pid=$(server_pid "$dir")
    [[ -n $pid ]] || return 0
    signal_tree "$pid" TERM
    for ((tenths = 0; tenths < STOP_TIMEOUT_TENTHS; tenths++)); do
        process_alive "$pid" || return 0
        sleep 0.1
    done
    signal_tree "$pid" KILL
    for ((tenths = 0; tenths < STOP_TIMEOUT_TENTHS; tenths++)); do
        process_alive "$pid" || return 0
        sleep 0.1
    done
    die "sshd $pid did not end"
}

PASSWORD_AUTH=yes
LISTEN_ADDRESS=127.0.0.1
REKEY_LIMIT=default
FORCE_COMMAND=
AUTH_METHODS=any
RSA_SHA1_LINE=
(($# >= 2)) || usage
case $1 in
start)
    dir=$2
    shift 2
    while (($#)); do
        case $1 in
        --no-password)
            PASSWORD_AUTH=no
            shift
            ;;
        --rekey-limit)
            (($# >= 2)) || usage
            [[ $2 =~ ^[1-9][0-9]*[KMG]?$ ]] || die "--rekey-limit wants a size such as 4M: $2"
            REKEY_LIMIT=$2
            shift 2
            ;;
        --auth-methods)
            (($# >= 2)) || usage
            [[ $2 =~ ^[a-z,-]+( [a-z,-]+)*$ ]] || die "--auth-methods wants sshd's method lists: $2"
            AUTH_METHODS=$2
            shift 2
            ;;
        --accept-sha1-rsa)
            RSA_SHA1_LINE="PubkeyAcceptedAlgorithms +ssh-rsa"
            shift
            ;;
        --force-command)
            (($# >= 2)) || usage
            [[ $2 =~ ^[A-Za-z0-9\ ./_-]+$ ]] || die "--force-command takes letters, digits, spaces and ./_-: $2"
            FORCE_COMMAND=$2
            shift 2
            ;;
        --listen)
            (($# >= 2)) || usage
            [[ $2 =~ ^[0-9]{1,3}(\.[0-9]{1,3}){3}$ ]] || die "--listen wants an IPv4 address: $2"
            LISTEN_ADDRESS=$2
            shift 2
            ;;
        *) usage ;;
        esac
    done
    start_server "$dir"
    ;;
stop)
    (($# == 2)) || usage
    stop_server "$2"
    ;;
signal)
    (($# == 3)) || usage
    [[ $3 =~ ^[A-Z0-9]+$ ]] || die "signal wants a name such as KILL: $3"
    pid=$(server_pid "$2")
    [[ -n $pid ]] || die "no sshd runs for $2"
    signal_tree "$pid" "$3"
    ;;
*) usage ;;
esac
