#!/bin/bash
# Builds and removes small networks of network namespaces for tests and
# benchmarks. Run as root. Every address exists only inside the lab's own
# namespaces, so labs never meet each other or the machine's own network.
#
#   netns-lab.sh up nat|link PREFIX [--rate RATE] [--env-file FILE]
#   netns-lab.sh down PREFIX
#   netns-lab.sh env PREFIX
#   netns-lab.sh exec PREFIX client|server|router COMMAND [ARG...]
#   netns-lab.sh link-down PREFIX [server|client]
#   netns-lab.sh link-up PREFIX [server|client]
#   netns-lab.sh shape PREFIX RATE|none
#   netns-lab.sh drop PREFIX client|server in|out
#   netns-lab.sh undrop PREFIX client|server
#   netns-lab.sh run nat|link PREFIX [--rate RATE] -- COMMAND [ARG...]
#   netns-lab.sh gc
#
# nat:  client (192.168.77.2) -- (192.168.77.1) router (10.77.0.1) -- server (10.77.0.2)
#       The router masquerades what the client sends out and is the client's
#       default route. The server knows only its own network, so it cannot open
#       a connection to the client ("Network is unreachable"): the home router
#       that active FTP fails behind.
# link: client (10.77.0.1) -- server (10.77.0.2), one veth pair; with --rate
#       (tc units: bit, kbit, mbit, gbit) each end's sending side is shaped with
#       tbf, so both directions run at RATE.
#
# The namespaces are PREFIX-client, PREFIX-server and (nat) PREFIX-router, with
# the loopback up in each. PREFIX is 1-40 characters of a-z, 0-9 and '-'.
# "up" prints the lab's addresses as KEY=VALUE lines (LAB_CLIENT_ADDR,
# LAB_SERVER_ADDR, LAB_CLIENT_NS, ...; see print_env), or writes them to FILE
# (mode 0600, replaced atomically); "env" prints them again.
#
# Clean-up: "up" first removes a lab of the same name that a killed run left
# behind, and removes what it made when it fails or is interrupted. "down"
# ends whatever still runs inside the lab's namespaces and deletes them; it is
# safe to repeat. A PREFIX of the form cslab-PID-... marks the lab as owned by
# process PID: "gc" (and every "up") removes such labs once PID has ended, so a
# test killed with SIGKILL leaves nothing behind for long. "run" brings a lab
# up, runs COMMAND on the host with the LAB_* variables exported (place its
# parts with "exec" or "ip netns exec") and removes the lab however COMMAND
# ends; its exit status is COMMAND's.
#
# link-down takes one end of the server's link down: the server's own end
# (the default), or the other one (the client's in link, the router's in nat).
# What the end that stays up sends then vanishes without an answer: a client
# whose own end stays up sees silence, not a refusal. link-up brings the end
# back, the kernel restores its address's route, and connections that were
# waiting resume.
#
# shape sets (or with none removes) the rate of both ends of a link lab's
# link while connections run over it, as --rate does at the start.
#
# drop makes the client's or the server's namespace throw away, without an
# answer, every packet that arrives on (in) or leaves by (out) its end of
# the lab's link, one direction only: a connection then stays open at both
# ends while nothing gets through one way (a half-open connection once one
# end gives up). undrop removes the rule; connections that were waiting
# resume.

set -euo pipefail
export PATH=/usr/sbin:/usr/bin:/sbin:/bin:$PATH

readonly NETNS_DIR=/run/netns
readonly OWNED_PREFIX=cslab-
readonly STOP_TIMEOUT_TENTHS=50

readonly NAT_CLIENT_ADDR=192.168.77.2
readonly NAT_ROUTER_LAN_ADDR=192.168.77.1
readonly NAT_ROUTER_WAN_ADDR=10.77.0.1
readonly NAT_SERVER_ADDR=10.77.0.2
readonly LINK_CLIENT_ADDR=10.77.0.1
readonly LINK_SERVER_ADDR=10.77.0.2

die() {
    echo "netns-lab: $*" >&2
    exit 1
}

usage() {
    sed -n '/^#   netns-lab.sh/s/^#   /usage: /p' "${BASH_SOURCE[0]}" >&2
    exit 2
}

check_prefix() {
    [[ $1 =~ ^[a-z0-9][a-z0-9-]{0,39}$ ]] || die "bad PREFIX '$1' (1-40 of a-z, 0-9, '-')"
}

namespace_exists() {
    [[ -e $NETNS_DIR/$1 ]]
}

# nat or link for an existing lab; fails when there is none.
topology_of() {
    local prefix=$1
    if ! namespace_exists "$prefix-client" || ! namespace_exists "$prefix-server"; then
        die "no lab named $prefix"
    fi
    if namespace_exists "$prefix-router"; then
        echo nat
    else
        echo link
    fi
}

print_env() {
    local prefix=$1 topology=$2
    echo "LAB_PREFIX=$prefix"
    echo "LAB_TOPOLOGY=$topology"
    echo "LAB_CLIENT_NS=$prefix-client"
    echo "LAB_SERVER_NS=$prefix-server"
    if [[ $topology == nat ]]; then
        echo "LAB_ROUTER_NS=$prefix-router"
        echo "LAB_CLIENT_ADDR=$NAT_CLIENT_ADDR"
        echo "LAB_SERVER_ADDR=$NAT_SERVER_ADDR"
        echo "LAB_ROUTER_LAN_ADDR=$NAT_ROUTER_LAN_ADDR"
        echo "LAB_ROUTER_WAN_ADDR=$NAT_ROUTER_WAN_ADDR"
        echo "LAB_CLIENT_IF=lan0"
        echo "LAB_SERVER_IF=wan0"
    else
        echo "LAB_CLIENT_ADDR=$LINK_CLIENT_ADDR"
        echo "LAB_SERVER_ADDR=$LINK_SERVER_ADDR"
        echo "LAB_CLIENT_IF=link0"
        echo "LAB_SERVER_IF=link0"
    fi
}

write_env() {
    local prefix=$1 topology=$2 file=$3
    if [[ -z $file ]]; then
        print_env "$prefix" "$topology"
        return
    fi
    (
        umask 077
        print_env "$prefix" "$topology" >"$file.tmp.$$"
    )
    mv -f "$file.tmp.$$" "$file"
}

# Ends every process still inside the namespace: SIGTERM, then SIGKILL.
end_processes_in() {
    local ns=$1 tenths pids
    pids=$(ip netns pids "$ns" 2>/dev/null) || return 0
    [[ -n $pids ]] || return 0
    # shellcheck disable=SC2086 # one PID per word
    kill -TERM $pids 2>/dev/null || true
    for ((tenths = 0; tenths < STOP_TIMEOUT_TENTHS; tenths++)); do
        pids=$(ip netns pids "$ns" 2>/dev/null) || return 0
        [[ -n $pids ]] || return 0
        sleep 0.1
    done
    # shellcheck disable=SC2086
    kill -KILL $pids 2>/dev/null || true
}

down_lab() {
    local prefix=$1 role ns
    for role in client router server; do
        ns=$prefix-$role
        namespace_exists "$ns" || continue
        end_processes_in "$ns"
        # A parallel gc may have removed it in between.
        if ! ip netns del "$ns" 2>/dev/null && namespace_exists "$ns"; then
            die "cannot delete namespace $ns"
        fi
    done
}

# Removes the cslab-PID-... labs whose PID has ended.
collect_garbage() {
    local path name pid
    declare -A seen=()
    for path in "$NETNS_DIR/$OWNED_PREFIX"*; do
        [[ -e $path ]] || continue
        name=${path##*/}
        [[ $name =~ ^${OWNED_PREFIX}([0-9]+)(-.*)?-(client|router|server)$ ]] || continue
        pid=${BASH_REMATCH[1]}
        [[ -d /proc/$pid ]] && continue
        name=${name%-*}
        [[ -n ${seen[$name]:-} ]] && continue
        seen[$name]=1
        down_lab "$name"
    done
}

# Prints the bits per second of a tc rate such as 100mbit.
rate_bits() {
    [[ $1 =~ ^([1-9][0-9]{0,9})(bit|kbit|mbit|gbit)$ ]] || die "bad --rate '$1' (e.g. 100mbit; units bit, kbit, mbit, gbit)"
    local number=${BASH_REMATCH[1]} unit=${BASH_REMATCH[2]}
    case $unit in
    bit) echo "$number" ;;
    kbit) echo $((number * 1000)) ;;
    mbit) echo $((number * 1000000)) ;;
    gbit) echo $((number * 1000000000)) ;;
    esac
}

# tbf on the sending side of IF in NS. The bucket holds 10 ms at RATE; from
# 10mbit up at least one 64 KiB GSO packet, so tbf need not split those, and
# below at least two full frames: a 64 KiB bucket would let a slow link
# send its first 64 KiB at once and hold as much again in its queue, seconds
# of delay at 50kbit.
shape() {
    local ns=$1 interface=$2 rate=$3 bits burst floor=3028
    bits=$(rate_bits "$rate")
    burst=$((bits / 8 / 100))
    ((bits < 10000000)) || floor=65536
    ((burst >= floor)) || burst=$floor
    tc -n "$ns" qdisc replace dev "$interface" root tbf rate "$rate" burst "$burst" latency 50ms ||
        die "tc tbf on $ns/$interface failed"
}

# Reads "ip -batch" commands from standard input and runs them in NS.
ip_in() {
    local ns=$1
    ip -n "$ns" -batch - || die "setting up $ns failed"
}

up_nat() {
    local p=$1
    ip -batch - <<EOF || die "creating the namespaces failed"
netns add $p-client
netns add $p-router
netns add $p-server
link add lan0 netns $p-client type veth peer name lan0 netns $p-router
link add wan0 netns $p-router type veth peer name wan0 netns $p-server
EOF
    ip_in "$p-client" <<EOF
link set lo up
addr add $NAT_CLIENT_ADDR/24 dev lan0
link set lan0 up
route add default via $NAT_ROUTER_LAN_ADDR
EOF
    ip_in "$p-router" <<EOF
link set lo up
addr add $NAT_ROUTER_LAN_ADDR/24 dev lan0
addr add $NAT_ROUTER_WAN_ADDR/24 dev wan0
link set lan0 up
link set wan0 up
EOF
    ip_in "$p-server" <<EOF
link set lo up
addr add $NAT_SERVER_ADDR/24 dev wan0
link set wan0 up
EOF
    # A new namespace copies ip_forward from the machine's, so the client and
    # the server get theirs switched off explicitly.
    ip netns exec "$p-client" sysctl -qw net.ipv4.ip_forward=0
    ip netns exec "$p-server" sysctl -qw net.ipv4.ip_forward=0
    ip netns exec "$p-router" sh -c 'sysctl -qw net.ipv4.ip_forward=1 && nft -f -' <<'EOF' || die "NAT in the router failed"
table ip lab_nat {
    chain post {
        type nat hook postrouting priority 100; policy accept;
        oifname "wan0" masquerade
    }
}
EOF
}

up_link() {
    local p=$1 rate=$2
    ip -batch - <<EOF || die "creating the namespaces failed"
netns add $p-client
netns add $p-server
link add link0 netns $p-client type veth peer name link0 netns $p-server
EOF
    ip_in "$p-client" <<EOF
link set lo up
addr add $LINK_CLIENT_ADDR/24 dev link0
link set link0 up
EOF
    ip_in "$p-server" <<EOF
link set lo up
addr add $LINK_SERVER_ADDR/24 dev link0
link set link0 up
EOF
    ip netns exec "$p-client" sysctl -qw net.ipv4.ip_forward=0
    ip netns exec "$p-server" sysctl -qw net.ipv4.ip_forward=0
    if [[ -n $rate ]]; then
        shape "$p-client" link0 "$rate"
        shape "$p-server" link0 "$rate"
    fi
}

# Parses "TOPOLOGY PREFIX [--rate RATE] [--env-file FILE]" into the caller's
# topology, prefix, rate and env_file; extra words are an error.
parse_up_arguments() {
    (($# >= 2)) || usage
    topology=$1 prefix=$2 rate='' env_file=
    shift 2
    while (($#)); do
        case $1 in
        --rate)
            (($# >= 2)) || usage
            rate=$2
            shift 2
            ;;
        --env-file)
            (($# >= 2)) || usage
            env_file=$2
            shift 2
            ;;
        *) usage ;;
        esac
    done
    [[ $topology == nat || $topology == link ]] || usage
    check_prefix "$prefix"
    [[ -z $rate || $topology == link ]] || die "--rate is for the link topology"
    [[ -z $rate ]] || rate_bits "$rate" >/dev/null
}

make_lab() {
    if [[ $topology == nat ]]; then
        up_nat "$prefix"
    else
        up_link "$prefix" "$rate"
    fi
}

# Until cleared, a failure or a signal removes the lab being made.
remove_on_exit() {
    lab_to_remove=$1
    trap 'down_lab "$lab_to_remove"' EXIT
    trap 'exit 130' INT
    trap 'exit 143' TERM
    trap 'exit 129' HUP
}

prepare_up() {
    ((EUID == 0)) || die "must run as root"
    command -v nft >/dev/null || die "nft is not installed (package nftables)"
    collect_garbage
    down_lab "$prefix"
}

up_lab() {
    local topology prefix rate env_file
    parse_up_arguments "$@"
    prepare_up
    remove_on_exit "$prefix"
    make_lab
    write_env "$prefix" "$topology" "$env_file"
    trap - EXIT INT TERM HUP
}

# COMMAND runs in the background so that a signal to this script is handled
# at once (and passed on) instead of after COMMAND ends.
run_lab() {
    local words=() status=0 key value topology prefix rate env_file
    while (($#)) && [[ $1 != -- ]]; do
        words+=("$1")
        shift
    done
    (($# >= 2)) || usage
    shift
    parse_up_arguments "${words[@]}"
    [[ -z $env_file ]] || usage
    prepare_up
    remove_on_exit "$prefix"
    make_lab
    while IFS='=' read -r key value; do
        export "$key=$value"
    done < <(print_env "$prefix" "$topology")
    "$@" 0<&0 &
    command_pid=$!
    trap 'kill -TERM "$command_pid" 2>/dev/null; exit 130' INT
    trap 'kill -TERM "$command_pid" 2>/dev/null; exit 143' TERM
    trap 'kill -TERM "$command_pid" 2>/dev/null; exit 129' HUP
    wait "$command_pid" || status=$?
    exit "$status"
}

# The namespace and interface of one end of the server's link.
link_end() {
    local prefix=$1 side=$2 topology
    topology=$(topology_of "$prefix")
    case $topology/$side in
    nat/server) echo "$prefix-server wan0" ;;
    nat/client) echo "$prefix-router wan0" ;;
    link/server) echo "$prefix-server link0" ;;
    link/client) echo "$prefix-client link0" ;;
    *) usage ;;
    esac
}

set_link() {
    local state=$1 prefix=$2 side=${3:-server} end ns interface
    check_prefix "$prefix"
    end=$(link_end "$prefix" "$side")
    read -r ns interface <<<"$end"
    ip -n "$ns" link set "$interface" "$state" || die "ip link set $interface $state in $ns failed"
}

# The namespace's own interface towards the rest of the lab.
lab_interface() {
    local prefix=$1 role=$2 topology
    topology=$(topology_of "$prefix")
    case $topology/$role in
    nat/client) echo lan0 ;;
    nat/server) echo wan0 ;;
    link/*) echo link0 ;;
    *) usage ;;
    esac
}

reshape() {
    local prefix=$1 rate=$2 role
    check_prefix "$prefix"
    [[ $(topology_of "$prefix") == link ]] || die "shape is for the link topology"
    for role in client server; do
        if [[ $rate == none ]]; then
            tc -n "$prefix-$role" qdisc del dev link0 root 2>/dev/null || true
        else
            shape "$prefix-$role" link0 "$rate"
        fi
    done
}

readonly DROP_TABLE=lab_drop

set_drop() {
    local prefix=$1 role=$2 direction=$3 interface hook match
    check_prefix "$prefix"
    [[ $role == client || $role == server ]] || usage
    case $direction in
    in) hook=input match=iifname ;;
    out) hook=output match=oifname ;;
    *) usage ;;
    esac
    interface=$(lab_interface "$prefix" "$role")
    clear_drop "$prefix" "$role"
    ip netns exec "$prefix-$role" nft -f - <<EOF || die "nft in $prefix-$role failed"
table inet $DROP_TABLE {
    chain one_way {
        type filter hook $hook priority 0; policy accept;
        $match "$interface" drop
    }
}
EOF
}

clear_drop() {
    local prefix=$1 role=$2
    check_prefix "$prefix"
    [[ $role == client || $role == server ]] || usage
    namespace_exists "$prefix-$role" || die "no namespace $prefix-$role"
    if ip netns exec "$prefix-$role" nft list table inet "$DROP_TABLE" >/dev/null 2>&1; then
        ip netns exec "$prefix-$role" nft delete table inet "$DROP_TABLE" || die "nft in $prefix-$role failed"
    fi
}

(($# >= 1)) || usage
command=$1
shift
case $command in
up) up_lab "$@" ;;
down)
    (($# == 1)) || usage
    check_prefix "$1"
    down_lab "$1"
    ;;
env)
    (($# == 1)) || usage
    check_prefix "$1"
    topology=$(topology_of "$1")
    print_env "$1" "$topology"
    ;;
exec)
    (($# >= 3)) || usage
    check_prefix "$1"
    [[ $2 == client || $2 == server || $2 == router ]] || usage
    namespace_exists "$1-$2" || die "no namespace $1-$2"
    ns=$1-$2
    shift 2
    exec ip netns exec "$ns" "$@"
    ;;
link-down | link-up)
    (($# == 1 || $# == 2)) || usage
    set_link "${command#link-}" "$@"
    ;;
shape)
    (($# == 2)) || usage
    reshape "$@"
    ;;
drop)
    (($# == 3)) || usage
    set_drop "$@"
    ;;
undrop)
    (($# == 2)) || usage
    clear_drop "$@"
    ;;
run) run_lab "$@" ;;
gc)
    (($# == 0)) || usage
    collect_garbage
    ;;
*) usage ;;
esac
