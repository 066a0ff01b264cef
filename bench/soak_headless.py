#!/usr/bin/env python3
"""The soak's driver for "cadensend --headless": runs the program with the
job on its command line (every second; an upload only if changed and under
a temporary name from a settings file), writes new versions at random
moments (an upload's to the local file, a download's to the server's disk),
polls the copy at the other end and the program's status lines from
outside, and prints the accounting: runs, failures and their texts, which
versions arrived whole, what a reader polling the copy saw that was no
version, temporary files left, the process's memory, descriptors and
threads after its first transfer and at the end. Exits 1 on a fault.

    soak_headless.py --program PATH --netns NS --host H:PORT --user U
                     --work DIR --server-file PATH --seconds N [--seed S]
                     [--max-kib K] [--direction upload|download]

The password comes from FTP_PASSWORD and goes to the program in a file."""
import argparse
import hashlib
import os
import random
import re
import select
import signal
import subprocess
import sys
import time

# A new version only every so often: two ages two seconds or more apart
# never share the file age's two-second step, so every version is a change.
MIN_WRITE_GAP = 2.2
MAX_WRITE_GAP = 10.0
DRAIN_GUARD = 60.0
POLL_INTERVAL = 0.1
STOP_GRACE = 10.0
REST_WINDOW = 5.0
RSS_SLACK_KIB = 8 * 1024
DESCRIPTOR_SLACK = 2
THREAD_SLACK = 1
TIMESTAMP = re.compile(r"^[\[(]?(\d{4}-\d\d-\d\d[T ])?\d\d:\d\d:\d\d([.,]\d+)?(Z|[+-]\d\d:?\d\d)?[\])]?\s*")
REPEATED = re.compile(r"(.*) \(repeated (\d+) times\)")


def parse_arguments():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--netns", required=True)
    parser.add_argument("--host", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--server-file", required=True)
    parser.add_argument("--seconds", type=int, required=True)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--max-kib", type=int, default=384)
    parser.add_argument("--direction", choices=("upload", "download"), default="upload")
    return parser.parse_args()


def process_figures(pid):
    figures = {"rss": 0, "peak": 0, "fds": 0, "threads": 0}
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                key, _, value = line.partition(":")
                if key == "VmRSS":
                    figures["rss"] = int(value.split()[0])
                elif key == "VmHWM":
                    figures["peak"] = int(value.split()[0])
                elif key == "Threads":
                    figures["threads"] = int(value)
        figures["fds"] = len(os.listdir(f"/proc/{pid}/fd"))
    except OSError:
        pass
    return figures


def describe(figures):
    return (f"RSS {figures['rss']} KiB (peak {figures['peak']} KiB), "
            f"{figures['fds']} descriptors, {figures['threads']} threads")


def digest(data):
    return hashlib.sha256(data).digest()


class Soak:
    def __init__(self, options):
        self.options = options
        self.random = random.Random(options.seed)
        self.work = os.path.abspath(options.work)
        self.local = os.path.join(self.work, "local", os.path.basename(options.server_file))
        self.upload = options.direction == "upload"
        # Where each version is written, and where it must arrive whole.
        self.source = self.local if self.upload else options.server_file
        self.target = options.server_file if self.upload else self.local
        self.versions = []  # digests, in the order written
        self.uploaded = []  # per version: seen on the server
        self.polls = 0
        self.foreign_copies = 0
        self.status_counts = {}
        self.succeeded = 0
        self.failed = 0
        self.last_kind = None
        self.start_figures = None
        self.end_figures = None
        self.exit_code = None
        self.buffer = b""
        self.tail = []  # the last status lines, shown when the program ends by itself
        self.ended_by_itself = False
        self.stopping = False

    # ---------------------------------------------------------- the program
    def prepare(self):
        os.makedirs(os.path.dirname(self.local), exist_ok=True)
        for sub in ("home", "config", "state", "data", "cache"):
            os.makedirs(os.path.join(self.work, sub), exist_ok=True)
        password = os.path.join(self.work, "password")
        fd = os.open(password, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        os.write(fd, os.environ["FTP_PASSWORD"].encode())
        os.close(fd)
        settings = os.path.join(self.work, "cadensend.ini")
        with open(settings, "w") as f:
            f.write("[Transfer]\nAtomicUpload=true\n")
        self.write_version()
        # A download's change detection looks at the local file, which only
        # the program changes: it fetches at every tick.
        direction = ["--only-if-changed"] if self.upload else ["--download"]
        return [
            "ip", "netns", "exec", self.options.netns, self.options.program, "--headless",
            "--settings", settings, "--host", self.options.host, "--user", self.options.user,
            "--remote", os.path.basename(self.options.server_file), "--local", self.local,
            "--every", "1s", "--tls", "off", "--password-file", password,
        ] + direction

    def environment(self):
        env = {k: v for k, v in os.environ.items()
               if k not in ("DISPLAY", "WAYLAND_DISPLAY", "FTP_PASSWORD")}
        env.update(HOME=os.path.join(self.work, "home"),
                   XDG_CONFIG_HOME=os.path.join(self.work, "config"),
                   XDG_STATE_HOME=os.path.join(self.work, "state"),
                   XDG_DATA_HOME=os.path.join(self.work, "data"),
                   XDG_CACHE_HOME=os.path.join(self.work, "cache"))
        return env

    # ---------------------------------------------------------- versions
    def write_version(self):
        size = self.random.randint(0, self.options.max_kib * 1024)
        data = self.random.randbytes(size)
        # Replaced whole, so a run reading the file while it is rewritten
        # still sends one version.
        temporary = os.path.join(os.path.dirname(self.source), ".soak-writer.new")
        with open(temporary, "wb") as f:
            f.write(data)
        os.chmod(temporary, 0o644)
        os.replace(temporary, self.source)
        self.versions.append(digest(data))
        self.uploaded.append(False)

    def poll_target(self, pid):
        try:
            with open(self.target, "rb") as f:
                copy = digest(f.read())
        except FileNotFoundError:
            return
        self.polls += 1
        if copy == self.versions[-1]:
            if not self.uploaded[-1] and len(self.versions) > 1 and self.start_figures is None:
                self.start_figures = process_figures(pid)
            self.uploaded[-1] = True
        elif copy not in self.versions:
            self.foreign_copies += 1

    # ---------------------------------------------------------- status lines
    def read_status(self, stream):
        chunk = os.read(stream.fileno(), 65536)
        if not chunk:
            return False
        self.buffer += chunk
        while b"\n" in self.buffer:
            line, self.buffer = self.buffer.split(b"\n", 1)
            self.status_line(line.decode(errors="replace"))
        return True

    def status_line(self, line):
        text = TIMESTAMP.sub("", line.strip())
        if not text:
            return
        self.tail = (self.tail + [line])[-10:]
        if self.stopping:
            return
        # The schedule re-armed after a failure repeats that run's failure;
        # it is no run of its own.
        if text.startswith("Timer activated."):
            return
        # A line identical to the one before is held back and told with its
        # count once another line comes.
        times = 1
        repeated = REPEATED.fullmatch(text)
        if repeated:
            text, times = repeated.group(1), int(repeated.group(2))
        if "completed" in text:
            self.succeeded += times
            self.last_kind = "succeeded"
        elif re.search(r"failed|incorrect|invalid|abandoned|aborted", text, re.IGNORECASE):
            self.failed += times
            self.last_kind = "failed"
            self.status_counts[text] = self.status_counts.get(text, 0) + times

    # ---------------------------------------------------------- the run
    def run(self):
        argv = self.prepare()
        program = subprocess.Popen(argv, env=self.environment(), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        start = time.monotonic()
        end = start + self.options.seconds
        next_write = start + self.random.uniform(MIN_WRITE_GAP, MAX_WRITE_GAP)
        next_poll = start
        drain_until = None
        open_stream = True
        what = ("upload every 1 s with change detection under a temporary name, then renamed"
                if self.upload else "download every 1 s into a new file renamed over the old one")
        print(f"soak: {self.options.seconds} s, cadensend --headless, {what}", flush=True)
        while program.poll() is None:
            now = time.monotonic()
            if drain_until is None and now >= end:
                # One last version after the last fault: the schedule has to
                # carry it by itself.
                time.sleep(MIN_WRITE_GAP)
                self.write_version()
                drain_until = time.monotonic() + DRAIN_GUARD
            elif drain_until is None and now >= next_write:
                self.write_version()
                next_write = now + self.random.uniform(MIN_WRITE_GAP, MAX_WRITE_GAP)
            if now >= next_poll:
                self.poll_target(program.pid)
                next_poll = now + POLL_INTERVAL
            if drain_until is not None and (self.uploaded[-1] or now >= drain_until):
                break
            if open_stream:
                ready, _, _ = select.select([program.stderr], [], [], POLL_INTERVAL)
                if ready:
                    open_stream = self.read_status(program.stderr)
            else:
                time.sleep(POLL_INTERVAL)
        self.ended_by_itself = program.poll() is not None
        self.end_figures = self.figures_at_rest(program)
        self.stop(program)

    def figures_at_rest(self, program):
        """The figures between two runs: a download runs at every tick, so
        the sample with the fewest descriptors over a few seconds."""
        best = None
        deadline = time.monotonic() + REST_WINDOW
        while time.monotonic() < deadline and program.poll() is None:
            figures = process_figures(program.pid)
            if best is None or figures["fds"] <= best["fds"]:
                best = figures
            ready, _, _ = select.select([program.stderr], [], [], POLL_INTERVAL)
            if ready:
                self.read_status(program.stderr)
        return best or process_figures(program.pid)

    def stop(self, program):
        # What the program says from here on is about the stop, not a run.
        self.stopping = True
        if program.poll() is None:
            program.send_signal(signal.SIGTERM)
        deadline = time.monotonic() + STOP_GRACE
        while program.poll() is None and time.monotonic() < deadline:
            ready, _, _ = select.select([program.stderr], [], [], POLL_INTERVAL)
            if ready and not self.read_status(program.stderr):
                time.sleep(POLL_INTERVAL)
        if program.poll() is None:
            program.kill()
            program.wait()
        else:
            self.exit_code = program.returncode
        self.read_rest(program)

    def read_rest(self, program):
        while True:
            ready, _, _ = select.select([program.stderr], [], [], 0)
            if not ready or not self.read_status(program.stderr):
                break

    # ---------------------------------------------------------- the report
    def leftovers(self):
        """A download's replacement files left beside the local file."""
        if self.upload:
            return []
        folder = os.path.dirname(self.local)
        return [name for name in os.listdir(folder) if name != os.path.basename(self.local)]

    def report(self):
        with open(self.target, "rb") if os.path.exists(self.target) else open(os.devnull, "rb") as f:
            final_matches = digest(f.read()) == self.versions[-1]
        prefix = self.options.direction
        after_start = self.uploaded[1:]
        not_seen = after_start[:-1].count(False)
        lost = 0 if self.uploaded[-1] else 1
        start = self.start_figures or self.end_figures
        where = "on the server" if self.upload else "on the local disk"
        left = self.leftovers()
        print(f"{prefix}: runs made          {self.succeeded + self.failed} (succeeded {self.succeeded}, "
              f"failed {self.failed}) by the status lines")
        for text, count in sorted(self.status_counts.items()):
            print(f"{prefix}:   failure x{count}: \"{text}\"")
        print(f"{prefix}: versions written   {len(after_start)} after the start (arrived whole {where} "
              f"{after_start.count(True)}, replaced before a run could move them {not_seen}, "
              f"the last one lost {lost})")
        print(f"{prefix}: reader's looks     {self.polls} at the copy {where}, {self.foreign_copies} "
              "found a partial copy or something that was no version")
        print(f"{prefix}: final content      {'matches' if final_matches else 'DIFFERS'}")
        if not self.upload:
            print(f"{prefix}: temporary files    {', '.join(left) if left else 'none'} beside the local file")
        print(f"{prefix}: process at start   {describe(start)} (after the first transfer)")
        print(f"{prefix}: process at end     {describe(self.end_figures)}")
        print(f"{prefix}: exit on SIGTERM    "
              f"{'code ' + str(self.exit_code) if self.exit_code is not None else 'NONE'}")
        if self.ended_by_itself:
            self.read_rest_lines()
        faults = self.faults(final_matches, start)
        if left:
            faults.append("the download's temporary files were left: " + ", ".join(left))
        for fault in faults:
            print(f"{prefix}: FAULT: {fault}")
        print(f"{prefix}: soak {'passed' if not faults else 'FAILED'}", flush=True)
        return 1 if faults else 0

    def read_rest_lines(self):
        print("the program ended by itself; its last lines:")
        for line in self.tail:
            print(f"  {line}")

    def faults(self, final_matches, start):
        faults = []
        if self.ended_by_itself:
            faults.append(f"the program ended by itself with code {self.exit_code}")
        if self.succeeded == 0:
            faults.append("no run succeeded")
        if not final_matches:
            faults.append("the copy does not hold the last version")
        if self.foreign_copies:
            faults.append("the copy was seen holding something that was no version")
        if self.last_kind != "succeeded":
            faults.append("the schedule did not recover: the last run failed")
        if self.end_figures["rss"] - start["rss"] > RSS_SLACK_KIB:
            faults.append("resident memory grew by more than 8 MiB")
        if self.end_figures["fds"] - start["fds"] > DESCRIPTOR_SLACK:
            faults.append("descriptors grew")
        if self.end_figures["threads"] - start["threads"] > THREAD_SLACK:
            faults.append("threads grew")
        if self.exit_code is None:
            faults.append(f"the program did not end within {STOP_GRACE:.0f} s of SIGTERM")
        return faults


def main():
    options = parse_arguments()
    if "FTP_PASSWORD" not in os.environ:
        sys.exit("soak_headless: FTP_PASSWORD is not set")
    soak = Soak(options)
    soak.run()
    return soak.report()


if __name__ == "__main__":
    sys.exit(main())
