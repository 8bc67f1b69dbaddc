#!/usr/bin/env python3
"""The soak's figures and pass rules over one face's samples.

usage: soakcheck.py SAMPLES FACE [--rate HZ] [--warmup SECONDS] [--timing figures]

SAMPLES holds a header line and then one line a second, space-separated:
  t        the sample's time in seconds (the face's own steady clock)
  rss_kb   memory: resident, of the process that runs the show (the web
           face: the page's JavaScript heap after a collection)
  cpu_s    CPU time that process has used
  flips    flips shown so far
  missed   ticks of the face's 60 Hz clock that late flips skipped
  underruns  times the sound ran dry so far (-1: the face cannot tell)
  sound_s  the sound's position: seconds of it handed on to be played

It passes when memory stops growing after the warm-up (its floor, the least
of the later half of the samples, no more than 1 MB over the earlier half's:
a garbage collector's peaks come and go), no underrun or gap occurs, the flips hold HZ within 0.1 %
(with --rate; Wine's DirectDraw under Xvfb has no refresh to wait for, so
its faces are held to flipping without a stall instead), and the sound keeps
to the wall clock and to the screen: it never stops for a second, and its
lead over either moves by no more than a quarter of a second. With --timing
figures (the test command, on a shared machine whose load no test orders)
the rules on time (the flip rate, underruns, the sound's lead) are printed
as figures, and only memory, the show going on, and the flips and the sound
moving in every second are checked.
"""
import sys

MEMORY_KB = 1024
RATE_TOLERANCE = 0.001
DRIFT_S = 0.25


def main(argv):
    args = argv[1:]
    rate = None
    warmup = 60.0
    strict = True
    while len(args) > 2:
        if args[-2] == "--rate":
            rate = float(args[-1])
        elif args[-2] == "--warmup":
            warmup = float(args[-1])
        elif args[-2] == "--timing":
            strict = args[-1] != "figures"
        else:
            break
        args = args[:-2]
    if len(args) != 2:
        sys.exit(__doc__)
    path, face = args
    with open(path) as f:
        header = f.readline().split()
        rows = [dict(zip(header, map(float, line.split()))) for line in f if line.strip()]
    failures = []

    def check(ok, what):
        print(("ok: " if ok else "FAIL: ") + face + ": " + what)
        if not ok:
            failures.append(what)

    def timed(ok, what):
        if strict:
            check(ok, what)
        else:
            print("   %s: %s (%s)" % (face, what, "within the rule" if ok else "outside the rule"))

    if len(rows) < 10:
        check(False, "only %d samples" % len(rows))
        return 1
    t0 = rows[0]["t"]
    settled = [r for r in rows if r["t"] - t0 >= warmup]
    if len(settled) < 5:
        settled = rows[len(rows) // 3:]
    first, last = settled[0], rows[-1]
    span = last["t"] - first["t"]

    # A collector's saw-tooth is not growth: the floor of the later half
    # against the floor of the earlier one is.
    half = len(settled) // 2
    floor = min(r["rss_kb"] for r in settled[:half])
    growth = min(r["rss_kb"] for r in settled[half:]) - floor
    peak = max(r["rss_kb"] for r in settled) - floor
    check(growth <= MEMORY_KB,
          "memory %.1f MB after %.0f s of warm-up, its floor %+.0f kB over the next %.0f s "
          "(peaks %+.0f kB)" % (floor / 1024, first["t"] - t0, growth, span, peak))

    flips = last["flips"] - first["flips"]
    flipsrate = flips / span
    missed = last["missed"] - first["missed"]
    perframe = (last["cpu_s"] - first["cpu_s"]) / flips * 1000 if flips else float("inf")
    print("   %s: %d flips in %.1f s (%.4f Hz), %d ticks missed, %.3f ms of CPU per frame"
          % (face, flips, span, flipsrate, missed, perframe))
    if rate:
        timed(abs(flipsrate - rate) <= rate * RATE_TOLERANCE,
              "flips at %.4f Hz, within 0.1 %% of %g Hz" % (flipsrate, rate))
    stalls = sum(1 for a, b in zip(rows, rows[1:]) if b["flips"] == a["flips"])
    check(stalls == 0, "flips in every second (%d without)" % stalls)

    if last["underruns"] >= 0:
        runs = last["underruns"] - rows[0]["underruns"]
        timed(runs == 0, "%d underruns over the %.0f s sampled" % (runs, last["t"] - t0))
    stops = sum(1 for a, b in zip(rows, rows[1:]) if b["sound_s"] <= a["sound_s"])
    check(stops == 0, "the sound moves on in every second (%d stops)" % stops)
    leads = [r["sound_s"] - r["t"] for r in settled]
    soundrate = (last["sound_s"] - first["sound_s"]) / span
    timed(max(leads) - min(leads) <= DRIFT_S,
          "the sound against the wall clock: %.5f s a second, its lead within %.3f s (%.3f to %.3f)"
          % (soundrate, max(leads) - min(leads), min(leads), max(leads)))
    if rate:
        screen = [r["sound_s"] - (r["flips"] + r["missed"]) / rate for r in settled]
        timed(max(screen) - min(screen) <= DRIFT_S,
              "the sound against the screen's ticks: its lead within %.3f s" % (max(screen) - min(screen)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
