#!/usr/bin/python3
"""From a first click to the first picture on the canvas (the page's own
figure, window.amberquillon.firstpicture), in each engine, this build beside
a peer: each round loads each site afresh, waits a second (a visitor reads
the page before clicking; the program has compiled by then), clicks, and
reads the figure. Prints the median and the runs, side by side, with their
ratio. Firefox and WebKit need a PulseAudio server, WebKit an X display
(bench/webfirstflip.sh sets both up).

Usage: bench/webfirstflip.py SITE [PEER_SITE] [--engines chromium,firefox,webkit] [--rounds 5]
   e.g. bench/webfirstflip.py build-web/site build-old/site
"""
import argparse
import os
import statistics
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))
import engines  # noqa: E402
import loopback  # noqa: E402


def firstclick(page, url):
    page.open(url)
    time.sleep(1)
    page.click("startbutton")
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        picture = page.js("return window.amberquillon.firstpicture")
        if picture is not None:
            return picture
        time.sleep(0.05)
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("site")
    parser.add_argument("peer", nargs="?")
    parser.add_argument("--engines", default="chromium,firefox,webkit")
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()
    sites = [("this", args.site)] + ([("peer", args.peer)] if args.peer else [])
    servers = {name: loopback.serve(site, site) for name, site in sites}
    try:
        for engine in args.engines.split(","):
            page = engines.ENGINES[engine]()
            try:
                times = {name: [] for name, _ in sites}
                for _ in range(args.rounds):
                    for name, _ in sites:
                        url = "http://127.0.0.1:%d/index.html" % servers[name].server_address[1]
                        times[name].append(firstclick(page, url))
                    # Leave the last run's page, and its sound, behind.
                    page.open("about:blank")
            finally:
                page.quit()
            medians = {}
            for name, _ in sites:
                got = [t for t in times[name] if t is not None]
                medians[name] = statistics.median(got) if got else None
                print("%-8s %-4s: first click to first picture, median %s of %s ms" % (
                    engine, name, "%.0f ms" % medians[name] if got else "none",
                    ", ".join("%.0f" % t if t is not None else "-" for t in times[name])), flush=True)
            if args.peer and medians["this"] and medians["peer"]:
                print("%-8s this / peer: %.2f" % (engine, medians["this"] / medians["peer"]), flush=True)
    finally:
        for server in servers.values():
            server.shutdown()


if __name__ == "__main__":
    main()
