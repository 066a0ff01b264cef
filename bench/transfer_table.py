#!/usr/bin/env python3
"""Prints bench/transfer's table from its result files, one per link, mode,
size, program and direction, each line "wall_s cpu_s maxrss_kib" of one run;
line N of ftpxfer's file and line N of curl's are one pair.

    transfer_table.py RESULTS_DIR "LINKS" "MODES" "SIZES"

The last column names the targets a row misses: on loopback the wall and CPU
ratios ours/curl at most 1.0, on the shaped link the CPU ratio, for 1 MiB the
wall ratio everywhere (end to end not slower than curl), and ftpxfer's peak
resident memory under 8 MiB."""
import statistics
import sys

RSS_LIMIT_MIB = 8.0
SMALL_MIB = 1


def load(path):
    with open(path) as f:
        return [tuple(float(x) for x in line.split()) for line in f]


def median_ratio(ours, curl, column):
    ratios = [o[column] / c[column] for o, c in zip(ours, curl) if c[column] > 0]
    return statistics.median(ratios) if ratios else None


def misses(link, mib, wall, cpu, rss):
    missed = []
    if (link == "loopback" or mib <= SMALL_MIB) and wall is not None and wall > 1.0:
        missed.append("wall")
    if cpu is not None and cpu > 1.0:
        missed.append("cpu")
    if rss >= RSS_LIMIT_MIB:
        missed.append("rss")
    return ",".join(missed) if missed else "met"


def fmt(value, width, digits=2):
    return f"{'n/a':>{width}}" if value is None else f"{value:>{width}.{digits}f}"


def main():
    results, links, modes, sizes = sys.argv[1], sys.argv[2].split(), sys.argv[3].split(), sys.argv[4].split()
    print(f"{'link':<9}{'mode':<8}{'dir':<4}{'size':>8}{'pairs':>6}{'ours MiB/s':>11}{'curl MiB/s':>11}"
          f"{'wall o/c':>9}{'cpu o/c':>9}{'ours cpu ms':>12}{'curl cpu ms':>12}"
          f"{'ours RSS':>9}{'curl RSS':>9}  targets")
    for link in links:
        for mib_text in sizes:
            mib = int(mib_text)
            for mode in modes:
                for direction in ("put", "get"):
                    base = f"{results}/{link}-{mode}-{mib}"
                    ours, curl = load(f"{base}-ours-{direction}"), load(f"{base}-curl-{direction}")
                    rate = lambda rows: statistics.median(mib / r[0] for r in rows)
                    cpu_ms = lambda rows: 1000 * statistics.median(r[1] for r in rows)
                    rss = lambda rows: max(r[2] for r in rows) / 1024
                    wall = median_ratio(ours, curl, 0)
                    cpu = median_ratio(ours, curl, 1)
                    print(f"{link:<9}{mode:<8}{direction:<4}{str(mib) + ' MiB':>8}{len(ours):>6}"
                          f"{rate(ours):>11.1f}{rate(curl):>11.1f}{fmt(wall, 9)}{fmt(cpu, 9)}"
                          f"{cpu_ms(ours):>12.1f}{cpu_ms(curl):>12.1f}{rss(ours):>9.1f}{rss(curl):>9.1f}"
                          f"  {misses(link, mib, wall, cpu, rss(ours))}")
    print("wall o/c and cpu o/c: medians of the per-pair ratios ftpxfer/curl; cpu is user+sys of the whole"
          " process, its medians in ms beside; RSS: peak resident MiB over all runs; every rate includes"
          " start-up, login and QUIT")


if __name__ == "__main__":
    main()
