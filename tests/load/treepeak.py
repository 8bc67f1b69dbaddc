#!/usr/bin/env python3
"""treepeak.py [-o FILE] COMMAND...: runs the command and prints, to FILE
or the standard error, its wall time, its CPU time and the peak memory of
all its processes together: "WALL CPU PEAKKB", seconds and kilobytes.

The command runs in a session of its own; every 20 ms the proportional set
sizes (each shared page counted once across the processes sharing it) of
every process in that session are summed, and the largest sum is the peak.
CPU time is user plus system of the command and every process it waited for.
Exits with the command's status; its output goes where this one's does."""
import os
import resource
import subprocess
import sys
import time


def pss_kb(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def session_of(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            # The name may hold spaces and parentheses: fields after its last ')'.
            return int(f.read().rsplit(")", 1)[1].split()[3])
    except (OSError, IndexError, ValueError):
        return -1


def main():
    args = sys.argv[1:]
    report = None
    if len(args) >= 2 and args[0] == "-o":
        report, args = args[1], args[2:]
    if not args:
        sys.exit("usage: treepeak.py [-o FILE] COMMAND [ARG...]")
    start = time.monotonic()
    child = subprocess.Popen(args, start_new_session=True)
    peak = 0
    while child.poll() is None:
        total = 0
        for entry in os.listdir("/proc"):
            if entry.isdigit() and session_of(int(entry)) == child.pid:
                total += pss_kb(int(entry))
        peak = max(peak, total)
        time.sleep(0.02)
    wall = time.monotonic() - start
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    line = f"{wall:.2f} {usage.ru_utime + usage.ru_stime:.2f} {peak}\n"
    if report:
        with open(report, "w") as f:
            f.write(line)
    else:
        sys.stderr.write(line)
    sys.exit(child.returncode)


if __name__ == "__main__":
    main()
