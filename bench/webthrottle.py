#!/usr/bin/python3
"""The web face on a slow device: headless Chromium with its CPU slowed by
DevTools, nothing reading the page but a look at its counters once a second.
Plays each site for the same stretch, taking turns run by run, and prints
the missed ticks, gaps and catch-ups, and what a frame cost the page's main
thread where the page says (in the module, and of that putting the picture
on the canvas), with each figure beside the peer's.

Usage: bench/webthrottle.py SITE [PEER_SITE] [--rates 1,4,6] [--seconds 30] [--rounds 1]
   e.g. bench/webthrottle.py build-web/site build-old/site
"""
import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))
import engines  # noqa: E402
import loopback  # noqa: E402

LOOK = ("const r = window.amberquillon; return [r.state, r.flips, r.missed, r.underruns, "
        "r.catchups, r.modulems === undefined ? null : r.modulems, "
        "r.presentms === undefined ? null : r.presentms, r.screen || '2d'];")


def play(page, url, rate, seconds, hooks):
    page.open(url + ("?hook=" + hooks if hooks else ""))
    page.cdp("Emulation.setCPUThrottlingRate", {"rate": rate})
    try:
        page.click("startbutton")
        deadline = time.monotonic() + 60
        while page.js("return window.amberquillon.flips") < 1 and time.monotonic() < deadline:
            time.sleep(0.1)
        start = page.js(LOOK)
        time.sleep(seconds)
        end = page.js(LOOK)
    finally:
        page.cdp("Emulation.setCPUThrottlingRate", {"rate": 1})
    page.hide()
    time.sleep(1)
    page.show()
    flips = max(1, end[1] - start[1])
    return {"flips": end[1] - start[1], "missed": end[2] - start[2], "gaps": end[3],
            "catchups": end[4],
            "module": None if end[5] is None else (end[5] - start[5]) / flips,
            "present": None if end[6] is None else (end[6] - start[6]) / flips, "screen": end[7]}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("site")
    parser.add_argument("peer", nargs="?")
    parser.add_argument("--rates", default="1,4,6")
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--rounds", type=int, default=1)
    parser.add_argument("--hooks", default="", help="page hooks for SITE (tests/web/hooks)")
    args = parser.parse_args()
    sites = [("this", args.site, args.hooks)] + ([("peer", args.peer, "")] if args.peer else [])
    servers = {name: loopback.serve(site, site) for name, site, _ in sites}
    page = engines.Chromium()
    try:
        for rate in [int(r) for r in args.rates.split(",")]:
            results = {name: [] for name, _, _ in sites}
            for _ in range(args.rounds):
                for name, _, hooks in sites:
                    url = "http://127.0.0.1:%d/index.html" % servers[name].server_address[1]
                    results[name].append(play(page, url, rate, args.seconds, hooks))
            for name, _, _ in sites:
                runs = results[name]
                med = lambda key: statistics.median(r[key] for r in runs)  # noqa: E731
                cost = ("%.2f ms in the module, %.2f ms on the %s canvas" % (
                    med("module"), med("present"), runs[0]["screen"])
                    if runs[0]["module"] is not None else "no cost figures")
                print("CPU x%d %-4s: %d flips, missed ticks %s, gaps %s, catch-ups %s; per frame %s"
                      % (rate, name, med("flips"), [r["missed"] for r in runs], [r["gaps"] for r in runs],
                         [r["catchups"] for r in runs], cost), flush=True)
    finally:
        page.quit()
        for server in servers.values():
            server.shutdown()


if __name__ == "__main__":
    main()
