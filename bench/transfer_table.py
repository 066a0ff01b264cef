#!/usr/bin/env python3
"""Prints bench/transfer's table from its result files, one per link, mode,
size, program and direction, each line "wall_s cpu_s maxrss_kib" of one run;
line N of every program's file is the same round.

    transfer_table.py RESULTS_DIR "LINKS" "MODES" "SIZES" "SHAPED_SIZES" "PEERS"

For each row: ftpxfer's rate (whole process) and that of the raw TCP limit of
the same link and size (bench/raw_tcp, no protocol), ftpxfer's share of it,
and for each peer the medians of the per-round ratios ftpxfer/peer of wall and
CPU time (below 1.00: ftpxfer took less). The last column names the targets
a row misses: wall and CPU at most the leanest peer's (CPU alone on the shaped
link for large files, where the link sets the wall), ftpxfer's peak resident
memory under 8 MiB in plain mode, and for a large plain download on loopback
at least 0.8 of the raw limit."""
import os
import statistics
import sys

RSS_LIMIT_MIB = 8.0
RAW_SHARE_GOAL = 0.8
LARGE_BYTES = 16 * 1024 * 1024


def size_bytes(text):
    if text.endswith("K"):
        return int(text[:-1]) * 1024
    if text.endswith("M"):
        return int(text[:-1]) * 1024 * 1024
    return int(text) * 1024 * 1024


def load(path):
    if not os.path.exists(path):
        return None
    with open(path) as f:
        return [tuple(float(x) for x in line.split()) for line in f]


def median_ratio(ours, theirs, column):
    if not theirs:
        return None
    ratios = [o[column] / t[column] for o, t in zip(ours, theirs) if t[column] > 0]
    return statistics.median(ratios) if ratios else None


def rate(rows, size):
    return statistics.median(size / (1024 * 1024) / r[0] for r in rows) if rows else None


def fmt(value, width, digits=2):
    return f"{'-':>{width}}" if value is None else f"{value:>{width}.{digits}f}"


def misses(link, mode, direction, size, ratios, share, rss):
    missed = []
    walls = [w for w, _ in ratios.values() if w is not None]
    cpus = [c for _, c in ratios.values() if c is not None]
    if walls and max(walls) > 1.0 and not (link == "shaped" and size >= LARGE_BYTES):
        missed.append("wall")
    if cpus and max(cpus) > 1.0:
        missed.append("cpu")
    if mode != "tls" and rss >= RSS_LIMIT_MIB:
        missed.append("rss")
    if (link == "loopback" and mode != "tls" and direction == "get" and size >= LARGE_BYTES
            and share is not None and share < RAW_SHARE_GOAL):
        missed.append("raw")
    return ",".join(missed) if missed else "met"


def main():
    results = sys.argv[1]
    links, modes = sys.argv[2].split(), sys.argv[3].split()
    sizes = {"loopback": sys.argv[4].split(), "shaped": sys.argv[5].split()}
    peers = sys.argv[6].split()
    header = f"{'link':<9}{'mode':<8}{'dir':<4}{'size':>6}{'runs':>5}{'ours MiB/s':>11}{'raw MiB/s':>10}{'o/raw':>6}"
    for peer in peers:
        header += f"{peer + ' wall':>11}{'cpu':>6}"
    header += f"{'ours cpu ms':>12}{'RSS MiB':>8}  targets"
    print(header)
    for link in links:
        for size_text in sizes[link]:
            size = size_bytes(size_text)
            for mode in modes:
                for direction in ("put", "get"):
                    base = f"{results}/{link}-{mode}-{size_text}"
                    ours = load(f"{base}-ours-{direction}")
                    raw = load(f"{results}/{link}-raw-{size_text}-raw-{direction}")
                    ours_rate, raw_rate = rate(ours, size), rate(raw, size)
                    share = ours_rate / raw_rate if ours_rate and raw_rate else None
                    ratios = {}
                    line = (f"{link:<9}{mode:<8}{direction:<4}{size_text:>6}{len(ours):>5}"
                            f"{fmt(ours_rate, 11, 1)}{fmt(raw_rate, 10, 1)}{fmt(share, 6)}")
                    for peer in peers:
                        theirs = load(f"{base}-{peer}-{direction}")
                        ratios[peer] = (median_ratio(ours, theirs, 0), median_ratio(ours, theirs, 1))
                        line += f"{fmt(ratios[peer][0], 11)}{fmt(ratios[peer][1], 6)}"
                    cpu_ms = 1000 * statistics.median(r[1] for r in ours)
                    rss = max(r[2] for r in ours) / 1024
                    line += f"{cpu_ms:>12.1f}{rss:>8.1f}  {misses(link, mode, direction, size, ratios, share, rss)}"
                    print(line)
    print("MiB/s: medians of whole processes (start-up, login, transfer, QUIT); raw: bench/raw_tcp on the same link"
          " (sendfile, 1 MiB receives, no protocol); PEER wall / cpu: medians of the per-round ratios ftpxfer/PEER"
          " (cpu = user+sys of the whole process); '-': the peer does not run that mode; RSS: ftpxfer's peak"
          " resident MiB over all runs")


if __name__ == "__main__":
    main()
