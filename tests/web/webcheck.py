#!/usr/bin/python3
"""The web face end to end in headless Chromium, against the capture.

Usage: webcheck.py SITE REFERENCE
  SITE       the built static site (index.html, page.js, amberquillon.js/.wasm)
  REFERENCE  a capture of the show: frames/frame-NNNNN.png and show.wav

Serves both on 127.0.0.1, starts the show with a click and checks:
- every frame before the dump, read back from the canvas, equals the
  capture's frame of the same number pixel for pixel;
- the sound handed to the worklet equals the capture's WAV within 1 LSB,
  the music starting at the same 16384-byte turn, with no gap in it;
- hiding the tab ends the show, and "play again" runs it once more with
  the same frames, dump included;
- leaving full screen ends the show;
- on a 144 Hz screen the show keeps its 60 Hz;
- with no sound device, the program's own message on the page, then the end.
Prints the flip pacing seen on the way.
"""
import base64
import functools
import http.server
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

from selenium import webdriver
from selenium.common.exceptions import WebDriverException
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common import utils
from selenium.webdriver.common.by import By

DUMPFRAME = 1029  # the first frame the dump draws
LASTPHASE = 1065  # the first frame of the last phase, the dump's full screen
TURN = 16384  # bytes of sound the pump makes per turn
PERIOD_MS = 1000 / 60

failures = []


def check(ok, what):
    print(("ok:   " if ok else "FAIL: ") + what, flush=True)
    if not ok:
        failures.append(what)
    return ok


def serve(site, reference):
    class Handler(http.server.SimpleHTTPRequestHandler):
        def translate_path(self, path):
            if path.startswith("/reference/"):
                rest = path[len("/reference/"):].split("?")[0]
                return os.path.join(reference, *rest.split("/"))
            return super().translate_path(path)

        def log_message(self, *args):
            pass

    handler = functools.partial(Handler, directory=site)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class LoopbackService(Service):
    """Chromedriver on 127.0.0.1 by number: a minimal system may have no
    /etc/hosts, so no name "localhost"."""

    @property
    def service_url(self):
        return "http://127.0.0.1:%d" % self.port

    def is_connectable(self):
        return utils.is_connectable(self.port, "127.0.0.1")


def freeport():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def browser(profile):
    """Headless Chromium started here and driven through its debugging port,
    which chromedriver would otherwise reach as "localhost"."""
    port = freeport()
    chromium = subprocess.Popen(
        [os.environ.get("AQ_CHROMIUM", "/usr/bin/chromium"), "--headless=new", "--no-sandbox",
         "--window-size=1280,960", "--disable-background-timer-throttling", "--mute-audio",
         "--no-first-run", "--remote-debugging-address=127.0.0.1",
         "--remote-debugging-port=%d" % port, "--user-data-dir=" + profile, "about:blank"],
        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 60
    while not utils.is_connectable(port, "127.0.0.1"):
        if chromium.poll() is not None or time.monotonic() > deadline:
            chromium.kill()
            raise RuntimeError("Chromium did not start (status %s)" % chromium.poll())
        time.sleep(0.05)
    options = webdriver.ChromeOptions()
    options.debugger_address = "127.0.0.1:%d" % port
    driver = os.environ.get("AQ_CHROMEDRIVER", "/usr/bin/chromedriver")
    try:
        return webdriver.Chrome(service=LoopbackService(driver), options=options), chromium
    except Exception:
        chromium.kill()
        raise


def waitfor(driver, script, what, seconds):
    """Polls a condition in the page; the time limit only guards a hang."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = driver.execute_script(script)
        if value:
            return value
        time.sleep(0.2)
    check(False, what + " (still not after %d s)" % seconds)
    return None


# Hashes every frame as it reaches the canvas, keeps its time and every
# block of sound as it goes to the worklet.
WATCH = """
const run = window.amberquillon;
const seen = window.aqseen = {hashes: [], times: [], blocks: []};
run.onflip = (flips, context) => {
  const pixels = new Uint32Array(context.getImageData(0, 0, 640, 480).data.buffer);
  let h = 0x811c9dc5;
  for (let i = 0; i < pixels.length; ++i) h = Math.imul(h ^ pixels[i], 16777619);
  seen.hashes[flips - 1] = h >>> 0;
  seen.times.push(performance.now());
};
run.onblock = (bytes) => seen.blocks.push(bytes.slice());
"""

# The same hash of the capture's frames, decoded by the browser as they are.
REFERENCEHASHES = """
const [first, last, done] = arguments;
(async () => {
  const canvas = new OffscreenCanvas(640, 480);
  const context = canvas.getContext('2d', {willReadFrequently: true});
  const hashes = [];
  for (let n = first; n <= last; ++n) {
    const name = 'reference/frames/frame-' + String(n).padStart(5, '0') + '.png';
    const blob = await (await fetch(name)).blob();
    const bitmap = await createImageBitmap(blob, {colorSpaceConversion: 'none',
                                                  premultiplyAlpha: 'none'});
    context.drawImage(bitmap, 0, 0);
    const pixels = new Uint32Array(context.getImageData(0, 0, 640, 480).data.buffer);
    let h = 0x811c9dc5;
    for (let i = 0; i < pixels.length; ++i) h = Math.imul(h ^ pixels[i], 16777619);
    hashes.push(h >>> 0);
  }
  done(hashes);
})().catch((error) => done(String(error)));
"""

SOUND = """
const blocks = window.aqseen.blocks;
let length = 0;
for (const b of blocks) length += b.length;
const all = new Uint8Array(length);
let at = 0;
for (const b of blocks) { all.set(b, at); at += b.length; }
let text = '';
for (let i = 0; i < all.length; i += 32768)
  text += String.fromCharCode.apply(null, all.subarray(i, i + 32768));
return btoa(text);
"""

STATE = ("const r = window.amberquillon; return {state: r.state, flips: r.flips, "
         "missed: r.missed, underruns: r.underruns, blocks: r.blocks, catchups: r.catchups, "
         "lost: r.lost, "
         "exitstatus: r.exitstatus, box: r.box, hidden: document.hidden, "
         "fullscreen: !!document.fullscreenElement};")
# The same, once the program has ended; nothing before.
ENDED = STATE.replace("return {", "return window.amberquillon.state === 'ended' && {")


def wavdata(path):
    with open(path, "rb") as f:
        data = f.read()
    at = 12
    while at + 8 <= len(data):
        tag, size = data[at:at + 4], struct.unpack("<I", data[at + 4:at + 8])[0]
        if tag == b"data":
            return data[at + 8:at + 8 + size]
        at += 8 + size + (size & 1)
    raise ValueError(path + ": no data chunk")


def firstturn(sound):
    for i, byte in enumerate(sound):
        if byte:
            return i // TURN
    return None


def comparesound(web, reference):
    n = min(len(web), len(reference)) // 2
    a = struct.unpack("<%dh" % n, web[:2 * n])
    b = struct.unpack("<%dh" % n, reference[:2 * n])
    worst = 0
    differing = 0
    for x, y in zip(a, b):
        d = abs(x - y)
        if d:
            differing += 1
            worst = max(worst, d)
    return n, differing, worst


def playthrough(driver, start, label):
    """Starts the show from the button given, lets it run into the dump, hides
    the tab. Returns the frame hashes, the flip times and the sound."""
    runs = driver.execute_script(WATCH + "return run.runs;")
    driver.find_element(By.ID, start).click()
    enough = LASTPHASE + 150
    waitfor(driver, "const r = window.amberquillon; return r.runs === %d && r.flips >= %d"
            % (runs + 1, enough), label + ": the show reaches its last phase", 120)
    state = driver.execute_script(STATE)
    check(state["underruns"] == 0,
          "%s: no gap in the sound while the tab is visible (%d)" % (label, state["underruns"]))
    hashes = driver.execute_script("return window.aqseen.hashes")
    times = driver.execute_script("return window.aqseen.times")
    sound = base64.b64decode(driver.execute_script(SOUND))
    driver.minimize_window()
    ended = waitfor(driver, ENDED, label + ": hiding the tab ends the show", 30)
    if ended:
        check(ended["hidden"], label + ": the tab was hidden")
        check(ended["exitstatus"] == 0, "%s: the program ended with status %s"
              % (label, ended["exitstatus"]))
        check(ended["flips"] - state["flips"] < 600,
              "%s: no frames after the tab was hidden" % label)
    check(state["lost"] is None, "%s: the screen stayed until the tab was hidden (lost: %s)"
          % (label, state["lost"]))
    driver.set_window_rect(width=1280, height=960)
    waitfor(driver, "return !document.hidden", label + ": the tab is back", 30)
    # Two frames drawn since: the window has settled.
    driver.execute_async_script("requestAnimationFrame(() => requestAnimationFrame(arguments[0]))")
    return hashes, times, sound, state


def pacing(times):
    gaps = [b - a for a, b in zip(times[30:], times[31:])]
    if not gaps:
        return "no flips"
    mean = sum(gaps) / len(gaps)
    late = sum(1 for g in gaps if g > 1.5 * PERIOD_MS)
    return ("%d flips at %.3f ms (%.2f Hz), %d gaps over 1.5 periods, longest %.1f ms"
            % (len(gaps), mean, 1000 / mean, late, max(gaps)))


def main():
    site, reference = sys.argv[1], sys.argv[2]
    server = serve(site, reference)
    url = "http://127.0.0.1:%d/index.html" % server.server_address[1]
    wav = wavdata(os.path.join(reference, "show.wav"))
    profile = tempfile.mkdtemp(prefix="aq-chromium.")
    driver, chromium = browser(profile)
    try:
        driver.get(url)
        hashes, times, sound, state = playthrough(driver, "startbutton", "first run")
        print("pacing: " + pacing(times) + ", %d missed ticks; the sound's clock caught up %d times"
          % (state["missed"], state["catchups"]))
        frames = sorted(int(name[6:11]) for name in os.listdir(os.path.join(reference, "frames")))
        last = min(frames[-1], len(hashes) - 1)
        driver.set_script_timeout(120)
        expected = driver.execute_async_script(REFERENCEHASHES, 0, last)
        if not check(isinstance(expected, list), "the capture's frames load in the page: %s"
                     % ("yes" if isinstance(expected, list) else expected)):
            return
        wrong = [n for n in range(DUMPFRAME) if hashes[n] != expected[n]]
        check(not wrong, "frames 0-%d equal the capture's (%d differ%s)" % (
            DUMPFRAME - 1, len(wrong), ", first " + str(wrong[0]) if wrong else ""))
        dumped = [n for n in range(DUMPFRAME, last + 1) if hashes[n] != expected[n]]
        check(len(dumped) > 0, "the dump shows the module's own bytes, not the capture's "
              "(%d of %d frames differ)" % (len(dumped), last + 1 - DUMPFRAME))

        n, differing, worst = comparesound(sound, wav)
        check(len(sound) >= len(wav) - 4 * TURN,
              "the worklet was fed the whole show (%d bytes, the capture %d)" % (len(sound), len(wav)))
        check(worst <= 1, "the sound equals the capture's within 1 LSB (%d of %d samples "
              "differ, by up to %d)" % (differing, n, worst))
        check(firstturn(sound) == firstturn(wav), "the music starts at turn %s, the capture's "
              "at %s" % (firstturn(sound), firstturn(wav)))

        again, _, resound, restate = playthrough(driver, "again", "second run")
        common = min(len(sound), len(resound))
        first = next((i for i in range(common) if sound[i] != resound[i]), None)
        check(first is None, "play again feeds the same sound (%d bytes%s; %d missed ticks, "
              "%d catch-ups)" % (common, "" if first is None else ", not from turn %d"
                                 % (first // TURN), restate["missed"], restate["catchups"]))
        common = min(len(again), len(hashes))
        same = sum(1 for a, b in zip(again[:common], hashes[:common]) if a == b)
        check(common > DUMPFRAME and same == common, "play again shows the same %d frames, "
              "dump included (%d equal)" % (common, same))

        driver.get(url)
        driver.find_element(By.ID, "startbutton").click()
        waitfor(driver, "return window.amberquillon.flips >= 30", "a third run starts", 60)
        driver.execute_script("document.exitFullscreen()")
        left = waitfor(driver, ENDED, "leaving full screen ends the show", 30)
        if left:
            check(not left["fullscreen"] and left["exitstatus"] == 0 and left["flips"] < 600,
                  "the show ended after %d frames, out of full screen" % left["flips"])

        # A 144 Hz screen: animation frames every 6.9 ms. The show keeps to 60 Hz.
        fast = driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {
            "source": "window.requestAnimationFrame = (callback) => "
                      "setTimeout(() => callback(performance.now()), 1000 / 144);"})
        driver.get(url)
        driver.find_element(By.ID, "startbutton").click()
        waitfor(driver, "return window.amberquillon.flips >= 10", "a 144 Hz run starts", 60)
        # Load can only slow it down: the bound is the clock's, from above.
        flips, elapsed = driver.execute_async_script("""
            const done = arguments[0], run = window.amberquillon;
            const flips = run.flips, start = performance.now();
            setTimeout(() => done([run.flips - flips, performance.now() - start]), 2000);""")
        check(0 < flips <= elapsed * 60 / 1000 + 2, "on a 144 Hz screen the show keeps its 60 Hz "
              "(%d flips in %.0f ms)" % (flips, elapsed))
        driver.execute_cdp_cmd("Page.removeScriptToEvaluateOnNewDocument",
                               {"identifier": fast["identifier"]})

        driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {
            "source": "delete window.AudioContext; delete window.webkitAudioContext;"})
        driver.get(url)
        driver.find_element(By.ID, "startbutton").click()
        box = waitfor(driver, "return window.amberquillon.box", "with no sound, a message", 30)
        if box:
            shown = driver.find_element(By.ID, "box").text
            check(box == {"caption": ".amberquillon.ERROR", "text": "Sorry, this demo needs SOUND!"}
                  and "Sorry, this demo needs SOUND!" in shown and ".amberquillon.ERROR" in shown,
                  "with no sound the page shows the program's message: %r" % shown)
            driver.find_element(By.ID, "boxok").click()
            ended = waitfor(driver, ENDED, "the message's OK ends the program", 30)
            if ended:
                check(ended["flips"] == 0 and ended["exitstatus"] == 0,
                      "no show without sound (%d frames, status %s)"
                      % (ended["flips"], ended["exitstatus"]))
    except WebDriverException as error:
        check(False, "the browser: %s" % error.msg)
    finally:
        driver.quit()
        chromium.terminate()
        try:
            chromium.wait(30)
        except subprocess.TimeoutExpired:
            chromium.kill()
            chromium.wait()
        shutil.rmtree(profile, ignore_errors=True)
        server.shutdown()
    print("%d checks failed" % len(failures) if failures else "all checks passed")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
