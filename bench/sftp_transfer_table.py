#!/usr/bin/env python3
"""Prints bench/sftp-transfer's table from its result files, one per link,
size, program (ours, openssh, curl) and direction, each line
"wall_s cpu_s maxrss_kib" of one run; line N of each program's file is one
triple.

    sftp_transfer_table.py RESULTS_DIR "LINKS" "SIZES"

The wall and CPU ratios are medians of the per-triple ratios of ftpxfer to
the best (lowest) of the other two in that triple. The last column names the
targets a row misses: the CPU ratio at most 1.0, and the wall ratio on
loopback and for 1 MiB."""
import statistics
import sys

SMALL_MIB = 1
OTHERS = ("openssh", "curl")


def load(path):
    with open(path) as f:
        return [tuple(float(x) for x in line.split()) for line in f]


def ratio_to_best(ours, others, column):
    ratios = []
    for i, run in enumerate(ours):
        best = min(rows[i][column] for rows in others)
        if best > 0:
            ratios.append(run[column] / best)
    return statistics.median(ratios) if ratios else None


def misses(link, mib, wall, cpu):
    missed = []
    if (link == "loopback" or mib <= SMALL_MIB) and wall is not None and wall > 1.0:
        missed.append("wall")
    if cpu is not None and cpu > 1.0:
        missed.append("cpu")
    return ",".join(missed) if missed else "met"


def fmt(value, width, digits=2):
    return f"{'n/a':>{width}}" if value is None else f"{value:>{width}.{digits}f}"


def main():
    results, links, sizes = sys.argv[1], sys.argv[2].split(), sys.argv[3].split()
    print(f"{'link':<9}{'dir':<4}{'size':>8}{'runs':>5}{'ours MiB/s':>11}{'sftp MiB/s':>11}{'curl MiB/s':>11}"
          f"{'wall o/b':>9}{'cpu o/b':>9}{'ours cpu ms':>12}{'sftp cpu':>9}{'curl cpu':>9}"
          f"{'ours RSS':>9}{'sftp RSS':>9}{'curl RSS':>9}  targets")
    for link in links:
        for mib_text in sizes:
            mib = int(mib_text)
            for direction in ("put", "get"):
                base = f"{results}/{link}-{mib}"
                ours = load(f"{base}-ours-{direction}")
                others = [load(f"{base}-{who}-{direction}") for who in OTHERS]
                rate = lambda rows: statistics.median(mib / r[0] for r in rows)
                cpu_ms = lambda rows: 1000 * statistics.median(r[1] for r in rows)
                rss = lambda rows: max(r[2] for r in rows) / 1024
                wall = ratio_to_best(ours, others, 0)
                cpu = ratio_to_best(ours, others, 1)
                print(f"{link:<9}{direction:<4}{str(mib) + ' MiB':>8}{len(ours):>5}{rate(ours):>11.1f}"
                      f"{rate(others[0]):>11.1f}{rate(others[1]):>11.1f}{fmt(wall, 9)}{fmt(cpu, 9)}"
                      f"{cpu_ms(ours):>12.1f}{cpu_ms(others[0]):>9.1f}{cpu_ms(others[1]):>9.1f}"
                      f"{rss(ours):>9.1f}{rss(others[0]):>9.1f}{rss(others[1]):>9.1f}  {misses(link, mib, wall, cpu)}")
    print("wall o/b and cpu o/b: medians of the per-run ratios ftpxfer / the best of sftp -b and curl; cpu is"
          " user+sys of the whole process (for sftp -b that of the client, its ssh child included), its medians"
          " in ms beside; RSS: peak resident MiB over all runs (sftp: the largest of its processes); every rate"
          " includes start-up, key exchange and login")


if __name__ == "__main__":
    main()
