#!/usr/bin/env python3
"""Runs a command and appends "wall_s cpu_s maxrss_kib" for it to a file, with
microsecond resolution: wall time around fork and exit, CPU (user+sys) from
the rusage of the command (through /usr/bin/time, whose own share is a
millisecond), and the command's peak resident memory as /usr/bin/time
reports it. The peak is taken by /usr/bin/time, a small process: a child
forked from Python starts with Python's memory in its figure."""
import os
import sys
import tempfile
import time

if len(sys.argv) < 3:
    sys.exit("usage: measure.py OUTPUT_FILE COMMAND [ARG...]")
out, argv = sys.argv[1], sys.argv[2:]
devnull = os.open(os.devnull, os.O_WRONLY)
rss_fd, rss_file = tempfile.mkstemp(prefix="measure-rss.")
os.close(rss_fd)
start = time.perf_counter()
pid = os.fork()
if pid == 0:
    os.dup2(devnull, 1)
    try:
        os.execv("/usr/bin/time", ["/usr/bin/time", "-f", "%M", "-o", rss_file, "--", *argv])
    finally:
        os._exit(127)
_, status, usage = os.wait4(pid, 0)
wall = time.perf_counter() - start
if os.waitstatus_to_exitcode(status) != 0:
    os.unlink(rss_file)
    sys.exit(f"measure: {' '.join(argv)} failed with {os.waitstatus_to_exitcode(status)}")
with open(rss_file) as f:
    rss_kib = int(f.read().split()[-1])
os.unlink(rss_file)
with open(out, "a") as f:
    f.write(f"{wall:.6f} {usage.ru_utime + usage.ru_stime:.6f} {rss_kib}\n")
