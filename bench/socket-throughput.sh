#!/usr/bin/env bash
# Builds the socket throughput benchmark in Release into build-bench/ and runs it
# (1 GiB by default; every argument not listed here goes to the benchmark).
#
#   --syscalls         also run a smaller transfer under strace and print the
#                      system calls per send block, and perf's cycles and
#                      instructions per block where the machine's counters work
#   --syscalls-mib N   size of that smaller transfer (default 64)
set -euo pipefail

repo=$(cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")/.." && pwd)
build="$repo/build-bench"
bin="$build/bench/socket_throughput"

syscalls=0
syscall_mib=64
args=()
while (($# > 0)); do
    case "$1" in
    --syscalls) syscalls=1 ;;
    --syscalls-mib)
        syscall_mib=${2:?--syscalls-mib needs a value}
        shift
        ;;
    *) args+=("$1") ;;
    esac
    shift
done

cmake -S "$repo" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target socket_throughput -- --quiet

echo "== run"
"$bin" "${args[@]}"

((syscalls)) || exit 0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# A later option wins, so the smaller size and the skipped idle period override
# whatever was passed for the main run.
small=("${args[@]}" --mib "$syscall_mib" --idle-ms 0)

echo
echo "== system calls, ${syscall_mib} MiB under strace -f -c"
if ! command -v strace >/dev/null && ((EUID == 0)); then
    bash "$repo/tools/setup-deps.sh" || true
fi
if ! command -v strace >/dev/null; then
    echo "strace is not installed: system calls not counted"
else
    strace -f -c -o "$work/strace.txt" "$bin" "${small[@]}" >"$work/run.txt"
    cat "$work/run.txt"
    cat "$work/strace.txt"
    blocks=$(grep -o ' blocks=[0-9]*' "$work/run.txt" | cut -d= -f2)
    block_size=$(grep -o ' send_block=[0-9]*' "$work/run.txt" | cut -d= -f2)
    echo
    echo "calls per ${block_size}-byte block (${blocks} blocks):"
    awk -v blocks="$blocks" '
        $1 ~ /^[0-9.]+$/ && NF >= 5 { calls[$NF] = $4 }
        END {
            if (blocks <= 0) { print "  no blocks sent"; exit }
            n = split("sendto send recvfrom recv ioctl epoll_wait epoll_pwait epoll_pwait2 epoll_ctl " \
                      "read write clock_gettime clock_nanosleep nanosleep poll futex getsockopt", names, " ")
            for (i = 1; i <= n; ++i)
                if (names[i] in calls)
                    printf "  %-16s %10d calls  %8.4f per block\n", names[i], calls[names[i]], calls[names[i]] / blocks
            printf "  %-16s %10d calls  %8.4f per block\n", "all", calls["total"], calls["total"] / blocks
            if (!("clock_gettime" in calls))
                print "  clock_gettime: none entered the kernel (vDSO reads of the clock are invisible to strace)"
        }' "$work/strace.txt"
    echo "  read/write: the loop's wake eventfd, apart from a few reads that load libraries and the summary line."
fi

echo
echo "== perf stat, ${syscall_mib} MiB"
probe=$(perf stat -x, -e instructions true 2>&1 >/dev/null) && perf_ok=1 || perf_ok=0
if ((perf_ok)) && ! grep -q -e '<not supported>' -e '<not counted>' <<<"$probe"; then
    perf stat -x, -e cycles,instructions -o "$work/perf.txt" -- "$bin" "${small[@]}" >"$work/run.txt"
    cat "$work/run.txt"
    blocks=$(grep -o ' blocks=[0-9]*' "$work/run.txt" | cut -d= -f2)
    awk -F, -v blocks="$blocks" '
        $3 ~ /^cycles/ { cycles = $1 }
        $3 ~ /^instructions/ { instructions = $1 }
        END {
            if (blocks <= 0 || cycles !~ /^[0-9]+$/ || instructions !~ /^[0-9]+$/) {
                print "perf gave no usable counts"
                exit
            }
            printf "cycles per block: %.0f  instructions per block: %.0f  (whole process, %d blocks)\n",
                cycles / blocks, instructions / blocks, blocks
        }' "$work/perf.txt"
else
    echo "perf is unavailable here (no perf, or its hardware counters are not supported)"
fi
