#!/usr/bin/env python3
"""The web face held in its last phase in headless Chromium, for the soak.

usage: soakweb.py SITE MINUTES SAMPLES [HZ]

Serves SITE on 127.0.0.1 (tests/web/loopback.py) to headless Chromium (engines.py),
starts the show, waits for its last phase and then, for MINUTES, writes a sample a second
to SAMPLES (the columns tests/load/soakcheck.py reads), from what the page's
window.amberquillon tells: flips, missed ticks, underruns and the blocks
handed to the worklet (9216 bytes each), with performance.now() as the
clock; CPU is the page's renderer process's. The memory column is the page's
own: its JavaScript heap after a collection (forced every 15 s; the module's
wasm memory is fixed at start-up and cannot grow). The renderer's resident
memory, which a compositor's and a collector's caches move by megabytes
either way, is printed at the start and the end. With HZ, animation
frames come on a grid of that rate instead of the headless 60 Hz, as on a
screen that refreshes so. Prints when the sound's clock first caught up,
and every hundredth time.
"""
import os
import shutil
import signal
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "web"))
import engines  # noqa: E402
import loopback  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

BLOCKBYTES = 9216
LASTPHASE = 1080
STATE = ("const r = window.amberquillon; return [performance.now(), r.flips, r.missed, "
         "r.underruns, r.blocks, r.catchups, r.state];")


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    parent = int(f.read().rsplit(")", 1)[1].split()[1])
            except (OSError, ValueError, IndexError):
                continue
            children.setdefault(parent, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def usage(pid):
    """Resident kB and CPU seconds of a process."""
    with open("/proc/%d/status" % pid) as f:
        rss = next(int(line.split()[1]) for line in f if line.startswith("VmRSS:"))
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return rss, (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def renderer(chromium):
    """The renderer that works hardest: the page's."""
    best = None
    for pid in descendants(chromium.pid):
        try:
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                if b"--type=renderer" not in f.read():
                    continue
            cpu = usage(pid)[1]
        except OSError:
            continue
        if best is None or cpu > best[1]:
            best = (pid, cpu)
    return best[0] if best else None


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit(__doc__)
    site, minutes, samples = sys.argv[1], float(sys.argv[2]), sys.argv[3]
    rate = float(sys.argv[4]) if len(sys.argv) == 5 and sys.argv[4] else None
    # Stopped by the soak's cleanup: the browser goes too, by the finally below.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))
    empty = tempfile.mkdtemp(prefix="aq-soakweb.")
    server = loopback.serve(site, empty)
    browser = engines.Chromium()
    driver, chromium = browser.driver, browser.process
    status = 1
    try:
        if rate:
            driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {
                "source": "(() => { const period = 1000 / %r; let next = performance.now();"
                          "window.requestAnimationFrame = (callback) => {"
                          "  next = Math.max(next + period, performance.now() - period);"
                          "  setTimeout(() => callback(performance.now()),"
                          "             Math.max(0, next - performance.now()));"
                          "  return 1; }; })();" % rate})
        driver.get("http://127.0.0.1:%d/index.html" % server.server_address[1])
        driver.find_element(By.ID, "startbutton").click()
        deadline = time.monotonic() + 180
        while driver.execute_script(STATE)[1] < LASTPHASE:
            if time.monotonic() > deadline:
                raise RuntimeError("the show did not reach its last phase: %s" % driver.execute_script(STATE))
            time.sleep(0.2)
        page = renderer(chromium)
        if page is None:
            raise RuntimeError("no renderer process")
        catchups = None
        heap = None
        collected = 0
        startrss = usage(page)[0]
        end = time.monotonic() + minutes * 60
        with open(samples, "w") as out:
            out.write("t rss_kb cpu_s flips missed underruns sound_s\n")
            while time.monotonic() < end:
                time.sleep(1)
                now, flips, missed, underruns, blocks, caught, state = driver.execute_script(STATE)
                if state != "running":
                    raise RuntimeError("the show is %s after %d flips" % (state, flips))
                rss, cpu = usage(page)
                if heap is None or time.monotonic() - collected >= 15:
                    driver.execute_cdp_cmd("HeapProfiler.collectGarbage", {})
                    heap = driver.execute_cdp_cmd("Runtime.getHeapUsage", {})["usedSize"] // 1024
                    collected = time.monotonic()
                out.write("%.3f %d %.2f %d %d %d %.6f\n" % (now / 1000, heap, cpu, flips, missed, underruns,
                                                          blocks * BLOCKBYTES / 176400))
                out.flush()
                # The first catch-up and then every hundredth: on a 59.94 Hz
                # screen there is one every second or so.
                if catchups is not None and caught // 100 != catchups // 100 or catchups == 0 < caught:
                    print("   the sound's clock caught up (%d in all) after %d flips" % (caught, flips))
                catchups = caught
        print("   %s: %d catch-ups of the sound's clock, %d blocks, %d flips, %d missed ticks; "
              "the renderer's resident memory %.1f MB at the start, %.1f MB at the end"
              % ("%g Hz screen" % rate if rate else "headless screen", caught, blocks, flips, missed,
                 startrss / 1024, rss / 1024))
        status = 0
    finally:
        browser.quit()
        server.shutdown()
        shutil.rmtree(empty, ignore_errors=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
