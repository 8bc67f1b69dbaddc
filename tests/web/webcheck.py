#!/usr/bin/python3
"""The web face end to end in a browser engine, against the capture.

Usage: webcheck.py SITE REFERENCE [ENGINE] [CHECK...]
  SITE       the built static site (index.html, page.js, amberquillon.js/.wasm)
  REFERENCE  a capture of the show: frames/frame-NNNNN.png and show.wav
  ENGINE     chromium (default), firefox or webkit (tests/web/engines.py)
  CHECK      any of the checks below (default: show fullscreen fast slowgl
             nosound stuck failload failures drain rates interrupt restarts);
             phone and throttle need Chromium

Serves both on 127.0.0.1 under a strict Content-Security-Policy (any
violation the page reports fails the check it came in) and checks:
- show: a click starts the show; every frame before the dump, read back from
  the canvas, equals the capture's frame of the same number; the sound handed
  to the worklet equals the capture's WAV within 1 LSB, the music starting at
  the same 16384-byte turn, with no gap; hiding the tab ends the show and what
  was queued plays out before the context closes; "play again" runs it once
  more with the same frames, dump included, and the same sound;
- fullscreen: leaving full screen ends the show (where the engine can enter
  it; it says so where it cannot);
- fast: Enter starts it, and on a 144 Hz screen the show keeps its 60 Hz;
- slowgl: a WebGL screen too slow for its frames gives way to a 2D canvas;
- nosound: with no Web Audio, the program's own message on the page;
- stuck: an audio context that never starts counts as no sound;
- failload: a failed load says so and leaves no audio context open; Space on
  "play again", pressed while full screen is still being left, fetches it
  again and the show plays on;
- failures: each way a start or a run fails (FAILURES: hooks and badly
  served sites) ends with its sound closed, its listeners gone, full screen
  left and what happened said beside "play again"; a retry leaks nothing;
- sandbox: in a frame that forbids scripts, the page says it needs them; in
  one that allows them but gives the page no origin, that it cannot read
  its files there;
- drain: "play again" while the last run's sound still plays out leaves
  each run's figures its own;
- rates: contexts forced to 48000 and 22050 Hz play the capture's sound,
  resampled, at its pitch and speed (recorded off the worklet);
- interrupt: a context suspended mid-run ends the show, which says why;
- restarts: twelve starts in a row, each playing with sound and ended by
  hiding the tab, none freezing the page;
- phone: touch only, device pixel ratio 3, no element full-screen call: a tap
  starts the show in the page, portrait and landscape, the start panel
  readable and the picture the full width in portrait;
- throttle: the CPU slowed 4 and 6 times: the frames still the capture's, the
  sound the capture's while the page keeps up; the missed ticks, the gaps and
  what a frame costs are printed.
A run whose page falls so far behind that the sound's clock catches up
(load can do that) plays on without a gap but turns with the audio
hardware: its sound is not compared, and it says so.
Prints the flip pacing and the start-up figures on the way.
"""
import base64
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "lib"))
import engines  # noqa: E402
import loopback  # noqa: E402
import timeline  # noqa: E402
from wav import wavdata  # noqa: E402

# Frame n here is the screen after the nth flip: what frame n - 1 drew.
DUMPFRAME = timeline.PHASESTART[4] + 1  # the first frame the dump draws
LASTPHASE = timeline.PHASESTART[5]  # the first frame of the last phase, the dump's full screen
TURN = 16384  # bytes of sound the pump makes per turn
PERIOD_MS = 1000 / 60
# Frames the throttled and phone runs compare: reading each frame back
# would itself slow the page they measure.
SAMPLED = (0, 61, 100, 150, 200, 265, 400, 600, 800, 1000, 1028)

failures = []
label = ""


def check(ok, what):
    print(("ok:   " if ok else "FAIL: ") + label + what, flush=True)
    if not ok:
        failures.append(label + what)
    return ok


def note(what):
    print("      " + label + what, flush=True)


def waitfor(page, script, what, seconds):
    """Polls a condition in the page; the time limit only guards a hang."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = page.js(script)
        if value:
            return value
        time.sleep(0.2)
    check(False, what + " (still not after %d s)" % seconds)
    note("the page then: %s" % page.js("return window.amberquillon"))
    return None


# Hashes the frames asked for (all when none are) as they reach the canvas,
# keeps the flips' times and every block of sound as it goes to the worklet
# (the hook look.js, with csp.js's aqhash).
WATCH = """
window.aqseen = {hashes: {}, times: [], blocks: [], only: arguments[0] ? new Set(arguments[0]) : null};
window.aqlooking();
return window.amberquillon.runs;
"""
VIOLATIONS = "return (window.aqviolations || []).splice(0)"

# The same hash of the capture's frames, decoded by the browser as they are.
REFERENCEHASHES = """
const [numbers, done] = arguments;
(async () => {
  const canvas = new OffscreenCanvas(640, 480);
  const context = canvas.getContext('2d', {willReadFrequently: true});
  const hashes = {};
  for (const n of numbers) {
    const name = 'reference/frames/frame-' + String(n).padStart(5, '0') + '.png';
    const blob = await (await fetch(name)).blob();
    const bitmap = await createImageBitmap(blob, {colorSpaceConversion: 'none',
                                                  premultiplyAlpha: 'none'});
    context.drawImage(bitmap, 0, 0);
    hashes[n] = window.aqhash(context.getImageData(0, 0, 640, 480).data);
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

STATE = ("const r = window.amberquillon; return {state: r.state, runs: r.runs, flips: r.flips, "
         "missed: r.missed, underruns: r.underruns, blocks: r.blocks, catchups: r.catchups, "
         "lost: r.lost, sound: r.sound, screen: r.screen, fullscreen: r.fullscreen, "
         "contexts: r.contexts, unplayed: r.unplayed, firstpicture: r.firstpicture, "
         "firstsound: r.firstsound, modulems: r.modulems, presentms: r.presentms, "
         "exitstatus: r.exitstatus, box: r.box, hidden: document.hidden, "
         "active: document.activeElement && document.activeElement.id, "
         "ended: document.getElementById('endedtext').textContent};")
# The same, once the program has ended; nothing before.
ENDED = STATE.replace("return {", "return window.amberquillon.state === 'ended' && {")
# Once the program has ended and its sound has played out.
CLOSED = STATE.replace("return {", "return window.amberquillon.state === 'ended' && "
                       "window.amberquillon.contexts === 0 && {")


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


def pacing(times):
    gaps = [b - a for a, b in zip(times[30:], times[31:])]
    if not gaps:
        return "no flips"
    mean = sum(gaps) / len(gaps)
    late = sum(1 for g in gaps if g > 1.5 * PERIOD_MS)
    return ("%d flips at %.3f ms (%.2f Hz), %d gaps over 1.5 periods, longest %.1f ms"
            % (len(gaps), mean, 1000 / mean, late, max(gaps)))


class Show:
    """One engine, one page, and the capture to hold it against."""

    def __init__(self, page, url, reference):
        self.page = page
        # Whether this engine here keeps 60 Hz with sound (see engines.py).
        self.paced = getattr(page, "paced", True)
        self.url = url
        self.reference = reference
        self.wav = wavdata(os.path.join(reference, "show.wav"))
        self.expected = {}
        self.sitehashes = None

    def open(self, hooks="", fault=None, query=""):
        """With the checks' hooks and these; fault: the site served badly
        (loopback.FAULTS); query: more of the address, for the hooks."""
        url = self.url.replace("/index.html", "/fault/%s/index.html" % fault) if fault else self.url
        self.page.open(url + "?hook=" + ",".join(h for h in ("csp", "look", hooks) if h) + query)

    def violations(self):
        found = self.page.js(VIOLATIONS)
        check(not found, "no Content-Security-Policy violation%s" % (": %s" % found if found else ""))

    def capture(self, frames):
        """The capture's hashes of those frames, decoded by this engine."""
        wanted = [n for n in frames if n not in self.expected]
        if wanted:
            got = self.page.jsasync(REFERENCEHASHES, wanted, seconds=300)
            if not isinstance(got, dict):
                check(False, "the capture's frames load in the page: %s" % got)
                return None
            self.expected.update({int(k): v for k, v in got.items()})
        return self.expected

    def sameframes(self, hashes, frames, what):
        expected = self.capture(frames)
        if expected is None:
            return
        wrong = [n for n in frames if hashes.get(str(n), hashes.get(n)) != expected[n]]
        check(not wrong, "%s equal the capture's (%d differ%s)" % (
            what, len(wrong), ", first " + str(wrong[0]) if wrong else ""))

    def keptup(self, state, sound, what):
        """The sound against the capture, if the page kept up: once the flips
        fall so far behind that the sound's clock catches up with the
        worklet, the turns follow the audio hardware instead. Then the music
        itself is compared, from its first sample to the dump."""
        if state["catchups"] == 0:
            self.samesound(sound, what)
            return True
        note("%s: the page fell behind by %d ticks, so the sound's clock caught up %d times; "
             "its turns are not the capture's" % (what, state["missed"], state["catchups"]))
        self.samemusic(sound, what)
        return False

    def samemusic(self, sound, what):
        begin = lambda b: next((i for i in range(0, len(b) - 3, 4) if b[i:i + 4] != bytes(4)), len(b))  # noqa: E731
        web, ref = begin(sound), begin(self.wav)
        # The capture's music up to its dump, less the turns around it.
        length = DUMPFRAME * 2940 - ref - 4 * TURN
        n, differing, worst = comparesound(sound[web:web + length], self.wav[ref:ref + length])
        check(length > 0 and n * 2 == length and worst <= 1,
              "%s: the music itself, %d bytes from its first sample, equals the capture's within "
              "1 LSB (%d samples differ, by up to %d)" % (what, n * 2, differing, worst))

    def samesound(self, sound, what):
        n, differing, worst = comparesound(sound, self.wav)
        check(len(sound) >= min(len(self.wav), DUMPFRAME * 2940) - 4 * TURN,
              "%s: the worklet was fed the show (%d bytes, the capture %d)" % (what, len(sound), len(self.wav)))
        check(worst <= 1, "%s: the sound equals the capture's within 1 LSB (%d of %d samples "
              "differ, by up to %d)" % (what, differing, n, worst))
        check(firstturn(sound) == firstturn(self.wav), "%s: the music starts at turn %s, the "
              "capture's at %s" % (what, firstturn(sound), firstturn(self.wav)))

    def playthrough(self, start, what, until=LASTPHASE + 150, only=None, gaps=None):
        """Starts the show with start(), lets it run to frame until, hides the
        tab. Returns the frame hashes, the flip times, the sound and the state
        seen just before the tab was hidden."""
        runs = self.page.js(WATCH, list(only) if only else None)
        start()
        waitfor(self.page, "const r = window.amberquillon; return r.runs === %d && r.flips >= %d"
                % (runs + 1, until), what + ": the show reaches frame %d" % until, 180)
        state = self.page.js(STATE)
        if gaps is None:
            gaps = self.paced
        if gaps:
            check(state["underruns"] == 0,
                  "%s: no gap in the sound while the tab is visible (%d)" % (what, state["underruns"]))
        else:
            note("%s: %d gaps in the sound" % (what, state["underruns"]))
        hashes = self.page.js("return window.aqseen.hashes")
        times = self.page.js("return window.aqseen.times")
        sound = base64.b64decode(self.page.js(SOUND))
        self.page.hide()
        ended = waitfor(self.page, CLOSED, what + ": hiding the tab ends the show", 30)
        if ended:
            check(ended["hidden"], what + ": the tab was hidden")
            check(ended["exitstatus"] == 0, "%s: the program ended with status %s"
                  % (what, ended["exitstatus"]))
            check(ended["flips"] - state["flips"] < 600, "%s: no frames after the tab was hidden" % what)
            check(ended["unplayed"] == 0, "%s: what was queued played out before the sound "
                  "was closed (%s blocks left)" % (what, ended["unplayed"]))
        check(state["lost"] is None, "%s: the screen stayed until the tab was hidden (lost: %s)"
              % (what, state["lost"]))
        self.page.show()
        waitfor(self.page, "return !document.hidden", what + ": the tab is back", 30)
        self.page.jsasync("requestAnimationFrame(() => requestAnimationFrame(arguments[0]))")
        return hashes, times, sound, state

    def figures(self, state, times, what):
        flips = max(1, state["flips"])
        note("%s: %s; %d missed ticks, %d catch-ups; first picture %.0f ms after the click, "
             "first sound %s; per frame %.2f ms in the module, %.2f ms of it putting the "
             "picture on the %s canvas" % (
                 what, pacing(times), state["missed"], state["catchups"], state["firstpicture"],
                 "%.0f ms" % state["firstsound"] if state["firstsound"] is not None else "not heard",
                 state["modulems"] / flips, state["presentms"] / flips, state["screen"]))


def checkshow(show):
    """The first run reads every frame back, which slows some engines' pages;
    the second reads a sample. Each one's sound is compared if it kept up,
    and one of them must."""
    page = show.page
    show.open()
    check(page.js("return window.amberquillon.screen") in ("webgl", "2d"), "the page has a screen")
    # Its own reading is the load that may slow it: its gaps are figures.
    hashes, times, sound, state = show.playthrough(lambda: page.click("startbutton"), "first run",
                                                   gaps=False)
    check(state["sound"], "the first run has sound")
    show.figures(state, times, "first run, every frame read back")
    show.sitehashes = hashes  # for the single-file page's dump
    frames = sorted(int(name[6:11]) for name in os.listdir(os.path.join(show.reference, "frames")))
    last = min(frames[-1], len(hashes) - 1)
    show.sameframes(hashes, range(DUMPFRAME), "frames 0-%d" % (DUMPFRAME - 1))
    expected = show.capture(range(DUMPFRAME, last + 1)) or {}
    dumped = [n for n in range(DUMPFRAME, last + 1) if hashes.get(str(n)) != expected.get(n)]
    check(len(dumped) > 0, "the dump shows the module's own bytes, not the capture's "
          "(%d of %d frames differ)" % (len(dumped), last + 1 - DUMPFRAME))
    kept = show.keptup(state, sound, "first run, every frame read back")
    show.violations()

    sample = SAMPLED + tuple(range(DUMPFRAME, last + 1, 7))
    again, times, resound, restate = show.playthrough(lambda: page.click("again"), "second run",
                                                      only=sample)
    show.figures(restate, times, "second run, %d frames read back" % len(sample))
    rekept = show.keptup(restate, resound, "second run")
    if show.paced and not (kept or rekept):
        # Only a machine too loaded for either run to keep its pace does this
        # (the music itself was compared above): the pace is a figure, and
        # the sound's exact turns go unchecked this time.
        note("neither run kept up with its sound, so its exact turns were not compared")
    if kept and rekept:
        common = min(len(sound), len(resound))
        first = next((i for i in range(common) if sound[i] != resound[i]), None)
        check(first is None, "play again feeds the same sound (%d bytes%s)" % (
            common, "" if first is None else ", not from turn %d" % (first // TURN)))
    common = [n for n in again if n in hashes]
    same = sum(1 for n in common if again[n] == hashes[n])
    check(len(common) >= len(sample) - 1 and same == len(common), "play again shows the same "
          "%d frames, dump included (%d equal)" % (len(common), same))


def checkfullscreen(show):
    page = show.page
    show.open()
    page.click("startbutton")
    state = waitfor(page, "return window.amberquillon.flips >= 30 && window.amberquillon",
                    "a run starts", 60)
    if not state:
        return
    if not state["fullscreen"]:
        note("this engine did not enter full screen on the click (headless Firefox cannot); "
             "leaving it is not checked")
        page.hide()
        waitfor(page, CLOSED, "hiding the tab ends the show", 30)
        page.show()
        return
    page.js("document.exitFullscreen()")
    left = waitfor(page, CLOSED, "leaving full screen ends the show", 30)
    if left:
        check(left["lost"] == "full screen left" and left["exitstatus"] == 0 and left["flips"] < 600,
              "the show ended after %d frames, out of full screen (lost: %s)" % (left["flips"], left["lost"]))
    show.violations()


def checkrestarts(show, starts=12):
    """A visitor who plays the show again and again: every start plays and
    sounds, and ends with the tab hidden. (Firefox's audio graph once froze
    the page at a start, one time in tens.)"""
    page = show.page
    show.open()
    button = "startbutton"
    done = 0
    for n in range(1, starts + 1):
        page.click(button)
        if not waitfor(page, "const r = window.amberquillon; return r.runs === %d && r.flips >= 30 && "
                       "r.firstsound !== null" % n, "start %d: the show plays with sound" % n, 60):
            break
        page.hide()
        if not waitfor(page, CLOSED, "start %d: hiding the tab ends the show" % n, 30):
            break
        page.show()
        button = "again"
        done = n
    check(done == starts, "%d starts in a row, each played with sound and ended (%d did)" % (starts, done))


# The framed page's panels: which are on the screen (the note only once
# its moment has passed), and its text; null until one of them is.
SHOWN = """
const shown = (id) => { const e = document.getElementById(id);
  return !!e && getComputedStyle(e).display !== 'none' && getComputedStyle(e).visibility === 'visible' &&
    e.getBoundingClientRect().height > 0; };
return document.readyState === 'complete' && (shown('start') || shown('noscript')) &&
  {text: document.body.innerText, start: shown('start'), note: shown('noscript'), ran: !!window.amberquillon};
"""


def checksandbox(show):
    """In a frame whose sandbox forbids scripts (aqtest/sandbox.html) the
    page says it needs them, and shows no control that cannot work. In one
    that allows scripts but gives the page no origin of its own
    (aqtest/sandboxscripts.html), its files are another origin's, which
    this server does not share: the page says so at the start; where the
    engine refuses it the site's scripts too, the note says that."""
    global label
    page = show.page
    page.open(show.url.replace("/index.html", "/aqtest/sandbox.html"))
    page.frame("show")
    try:
        seen = waitfor(page, SHOWN, "the framed page loads", 30)
        if seen:
            check(seen["note"] and not seen["start"] and "needs JavaScript" in seen["text"],
                  "a frame that forbids scripts shows the note, not the control (%r)" % seen["text"].strip())
    finally:
        page.top()
    label = "in a frame sandboxed with scripts but no origin: "
    page.open(show.url.replace("/index.html", "/aqtest/sandboxscripts.html"))
    page.frame("show")
    try:
        seen = waitfor(page, SHOWN, "the framed page loads", 30)
        if not seen:
            return
        if not seen["ran"]:
            check(seen["note"] and not seen["start"] and "no origin of its own" in seen["text"],
                  "the page's scripts refused, the note says why, and no control shows (%r)" % seen["text"].strip())
            note("this engine refuses the site's scripts in a frame that gives them no origin")
            return
        check(seen["start"] and not seen["note"], "the page's scripts run: the control, not the note")
        page.click("startbutton")
        ended = waitfor(page, TORNDOWN, "the start ends, its sound closed", 60)
        if ended:
            check("could not be loaded" in ended["ended"] and "allow-same-origin" in ended["ended"]
                  and "network" not in ended["ended"] and ended["again"],
                  "the page says why (%r), not that the network failed" % ended["ended"])
    finally:
        page.top()
        label = ""


def checkdrain(show):
    """"play again" while the last run's sound still plays out (the hook
    holds its drain back 2.5 s): the old run's figures stay its own."""
    page = show.page
    show.open("slowdrain")
    page.click("startbutton")
    if not waitfor(page, "const r = window.amberquillon; return r.flips >= 60 && r.firstsound !== null",
                   "the first run plays with sound", 60):
        return
    page.hide()
    ended = waitfor(page, ENDED, "hiding the tab ends the first run", 30)
    page.show()
    if not ended:
        return
    waitfor(page, "return !document.hidden", "the tab is back", 30)
    page.jsasync("requestAnimationFrame(() => requestAnimationFrame(arguments[0]))")
    page.click("again")
    started = waitfor(page, "const r = window.amberquillon; return r.runs === 2 && r", "\"play again\" starts "
                      "the second run", 30)
    state = waitfor(page, "const r = window.amberquillon; return r.runs === 2 && r.contexts === 1 && "
                    "window.aqopencontexts() === 1 && r.flips >= 60 && r", "the second run plays on once the "
                    "first one's context is closed", 60)
    if started and started["contexts"] != 2:
        # A page that took the drain's time to come back: the runs never met.
        note("the tab came back after the first run's sound had played out: not checked")
    elif state:
        check(state["unplayed"] is None and state["state"] == "running",
              "the first run's drain wrote nothing into the second's figures (unplayed: %s)" % state["unplayed"])
    page.hide()
    closed = waitfor(page, CLOSED, "hiding the tab ends the second run", 30)
    if closed:
        check(closed["unplayed"] == 0, "the second run's own sound played out (%s blocks left)" % closed["unplayed"])
    page.show()


def checkinterrupt(show):
    """The audio context stops running mid-run (the hook suspends it): the
    show ends as when the screen is lost, says why, and plays again."""
    page = show.page
    show.open("interrupt")
    page.click("startbutton")
    ended = waitfor(page, CLOSED, "the show ends once its sound is interrupted", 60)
    if ended:
        check(ended["lost"] == "sound interrupted" and ended["exitstatus"] == 0 and 60 <= ended["flips"] < 600,
              "the program ended after %d frames (lost: %s, status %s)"
              % (ended["flips"], ended["lost"], ended["exitstatus"]))
        check("its sound was interrupted" in ended["ended"] and ended["active"] == "again",
              "the page says so beside \"play again\": %r" % ended["ended"])
    page.key(" ")
    state = waitfor(page, "const r = window.amberquillon; return r.runs === 2 && r.flips >= 120 && "
                    "r.firstsound !== null && r", "Space on \"play again\" plays with sound", 60)
    if state:
        check(state["lost"] is None, "the second run plays on (lost: %s)" % state["lost"])
    page.hide()
    waitfor(page, CLOSED, "hiding the tab ends the show", 30)
    page.show()
    show.violations()


def resampled(wav, rate, frames):
    """The capture's sound as the worklet plays it at rate: frame j at the
    capture's frame j * 44100 / rate, linearly between its two neighbours;
    from the first frame that is not silent, frames of them, in [-1, 1]."""
    n = len(wav) // 4
    samples = struct.unpack("<%dh" % (2 * n), wav[:4 * n])
    first = next(i for i in range(n) if samples[2 * i] or samples[2 * i + 1])
    out = []
    j = max(0, (first - 1) * rate // 44100 - 2)
    while len(out) < 2 * frames:
        f, rest = divmod(j * 44100, rate)
        j += 1
        if f + 1 >= n:
            break
        t = rest / rate
        value = [(samples[2 * f + c] + (samples[2 * f + 2 + c] - samples[2 * f + c]) * t) / 32768 for c in (0, 1)]
        if out or value[0] or value[1]:
            out.extend(value)
    return out


def checkrates(show):
    """Audio contexts that will not open at 44100 Hz (a hook forces the
    rate): what the worklet plays, recorded off its output, is the
    capture's sound resampled to the context's rate, at its pitch and speed."""
    page = show.page
    for rate in (48000, 22050):
        show.open("rate,record", query="&rate=%d" % rate)
        page.click("startbutton")
        got = waitfor(page, "const r = window.amberquillon; const g = window.aqrecorded(); return g && "
                      "{rate: g.rate, length: g.samples.length, state: r.state, sound: r.rate, "
                      "underruns: r.underruns}", "%d Hz: three seconds of the music recorded off the worklet"
                      % rate, 90)
        if got:
            # In pieces: WebKit's driver cannot take a megabyte at once.
            got["samples"] = "".join(page.js("return window.aqrecorded().samples.slice(arguments[0], arguments[1])",
                                             at, at + 262144) for at in range(0, got["length"], 262144))
            check(got["rate"] == rate and got["sound"] == rate and got["state"] == "running",
                  "%d Hz: the context opened at %s Hz, the page plays at %s" % (rate, got["rate"], got["sound"]))
            played = base64.b64decode(got["samples"])
            played = struct.unpack("<%df" % (len(played) // 4), played)
            expected = resampled(show.wav, rate, len(played) // 2)
            worst = max((abs(a - b) for a, b in zip(played, expected)), default=1)
            if got["underruns"] and not show.paced:
                note("%d Hz: %d gaps in the sound, so it is not compared" % (rate, got["underruns"]))
            else:
                # The two builds of the decoder differ by up to 1 LSB.
                check(len(played) == len(expected) and worst <= 1.001 / 32768,
                      "%d Hz: the worklet played the capture's sound resampled (%d frames from the music's "
                      "first, worst difference %.2f LSB)" % (rate, len(played) // 2, worst * 32768))
        page.hide()
        waitfor(page, CLOSED, "%d Hz: hiding the tab ends the show" % rate, 30)
        page.show()
        show.violations()


def checkfast(show):
    page = show.page
    show.open("screen144")
    check(page.js("return document.activeElement.id") == "startbutton",
          "the control has the keyboard's focus")
    page.key("Enter")
    waitfor(page, "return window.amberquillon.flips >= 10", "Enter starts the show on a 144 Hz screen", 60)
    # Load can only slow it down: the bound is the clock's, from above.
    flips, elapsed = page.jsasync("""
        const done = arguments[0], run = window.amberquillon;
        const flips = run.flips, start = performance.now();
        setTimeout(() => done([run.flips - flips, performance.now() - start]), 2000);""")
    check(0 < flips <= elapsed * 60 / 1000 + 2, "on a 144 Hz screen the show keeps its 60 Hz "
          "(%d flips in %.0f ms)" % (flips, elapsed))
    page.hide()
    waitfor(page, CLOSED, "hiding the tab ends the show", 30)
    page.show()


def checkslowgl(show):
    page = show.page
    show.open("slowgl")
    if page.js("return window.amberquillon.screen") != "webgl":
        note("this engine has no WebGL here: the fallback from it is not checked")
        return
    frames = (5, 100, 150)
    page.js(WATCH, list(frames))
    page.click("startbutton")
    state = waitfor(page, "return window.amberquillon.flips >= 160 && window.amberquillon",
                    "a run on a slow WebGL", 60)
    if state:
        check(state["screen"] == "2d", "a WebGL screen that costs 4 ms a frame gives way to a 2D canvas")
        show.sameframes(page.js("return window.aqseen.hashes"), frames, "frames 5, 100 and 150, "
                        "either side of the change,")
    page.hide()
    waitfor(page, CLOSED, "hiding the tab ends the show", 30)
    page.show()


def checknosound(show, hook, what):
    page = show.page
    show.open(hook)
    page.click("startbutton")
    box = waitfor(page, "return window.amberquillon.box", what + ": a message", 30)
    if box:
        shown = page.js("return document.getElementById('box').innerText")
        check(box == {"caption": ".amberquillon.ERROR", "text": "Sorry, this demo needs SOUND!"}
              and "Sorry, this demo needs SOUND!" in shown and ".amberquillon.ERROR" in shown,
              "%s: the page shows the program's message: %r" % (what, shown))
        page.click("boxok")
        ended = waitfor(page, CLOSED, what + ": the message's OK ends the program", 30)
        if ended:
            check(ended["flips"] == 0 and ended["exitstatus"] == 0,
                  "%s: no show without sound (%d frames, status %s, %d audio contexts open)"
                  % (what, ended["flips"], ended["exitstatus"], ended["contexts"]))
    show.violations()


def checkfailload(show):
    page = show.page
    show.open("failload")
    page.click("startbutton")
    ended = waitfor(page, CLOSED, "a failed load ends the start", 30)
    if ended:
        check("could not be loaded" in ended["ended"] and ended["contexts"] == 0,
              "a failed load says so (%r) and leaves no audio context open (%d)"
              % (ended["ended"], ended["contexts"]))
        check(ended["active"] == "again", "\"play again\" has the keyboard's focus")
    page.key(" ")
    # A second of the show: the hook's late exit has come by then.
    state = waitfor(page, "return (window.amberquillon.flips >= 60 || window.amberquillon.lost) && "
                    "window.amberquillon", "Space on \"play again\" loads the program again and plays", 60)
    if state:
        check(state["lost"] is None, "the second try is not ended as the first one's full screen goes "
              "(lost: %s)" % state["lost"])
        check(state["sound"], "the second try has sound")
        note("the second try %s full screen" % ("has" if state["fullscreen"] else "does not have"))
    page.hide()
    waitfor(page, CLOSED, "hiding the tab ends the show", 30)
    page.show()
    show.violations()


# A run that has failed and is over: the page says so beside "play again",
# and nothing of the run is left (audio contexts, full screen, listeners).
TORNDOWN = """
const r = window.amberquillon;
return r.state === 'ended' && r.contexts === 0 && window.aqopencontexts() === 0 &&
  !(document.fullscreenElement || document.webkitFullscreenElement) && {
    ended: document.getElementById('endedtext').textContent,
    again: !document.getElementById('ended').hidden,
    active: document.activeElement && document.activeElement.id,
    listeners: window.aqlisteners(), made: window.aqcontexts.length, flips: r.flips, box: r.box};
"""

# Each failure: its hooks, how the site is served, what the page must say,
# the frames it fails at (at least), and how many starts fail before one
# plays (None: every start fails, as its cause stays).
FAILURES = (
    ("instantiation refused", "failstart", None, "could not be started (WebAssembly.instantiate(): Out of memory", 0, 2),
    ("a trap mid-run", "trap", None, "stopped with an error (unreachable)", 60, 1),
    ("an abort mid-run", "abort", None, "stopped with an error", 60, 1),
    ("amberquillon.js missing", "", "nojs", "could not be loaded (amberquillon.js did not load)", 0, None),
    ("served without the wasm", "", "nowasm", "could not be loaded (amberquillon.wasm: the server answered 404)",
     0, None),
    ("the wasm truncated", "", "cutwasm", "could not be loaded (amberquillon.wasm is damaged", 0, None),
    # The reload that came half from the browser's cache: not "needs SOUND".
    ("the server gone, the page and program from the cache", "", "offline",
     "could not be loaded (the network failed: no worklet.js)", 0, None),
    ("the server gone, the page from the cache", "", "offlinewasm",
     "could not be loaded (the network failed: no amberquillon.wasm)", 0, None),
)


def checkfailures(show):
    """Every way a start or a run can fail ends in one teardown: its sound
    closed, its listeners gone, full screen left, and what happened said
    beside "play again", which the keys reach; no retry leaks."""
    global label
    page = show.page
    for what, hooks, fault, says, atflip, fails in FAILURES:
        label = what + ": "
        show.open(hooks, fault)
        before = page.js("return window.aqlisteners()")
        page.click("startbutton")
        # A cause that stays fails twice: the retry leaks nothing either.
        starts = fails if fails is not None else 2
        for n in range(1, starts + 1):
            ended = waitfor(page, TORNDOWN, "start %d ends, its sound closed and full screen left" % n, 60)
            if not ended:
                break
            check(says in ended["ended"] and ended["again"] and ended["active"] == "again",
                  "start %d says %r beside \"play again\", which has the focus" % (n, ended["ended"]))
            check(ended["flips"] >= atflip and ended["box"] is None,
                  "start %d failed at frame %d (at least %d), no message box" % (n, ended["flips"], atflip))
            # Leaving full screen listens for its end, up to a second.
            left = ended["listeners"]
            deadline = time.monotonic() + 10
            while left != before and time.monotonic() < deadline:
                time.sleep(0.2)
                left = page.js("return window.aqlisteners()")
            check(left == before, "start %d left no listener behind (%s, before %s)" % (n, left, before))
            check(ended["made"] <= n, "start %d: %d audio contexts made, all closed" % (n, ended["made"]))
            if n < starts or fails is not None:
                page.key(" ")
        if fails is not None:
            state = waitfor(page, "const r = window.amberquillon; return r.runs === %d && r.flips >= 60 && "
                            "r.firstsound !== null && r" % (fails + 1),
                            "Space on \"play again\" starts a run that plays with sound", 60)
            if state:
                check(state["contexts"] == 1 and page.js("return window.aqopencontexts()") == 1,
                      "one audio context open, the failed runs' all closed")
            page.hide()
            waitfor(page, CLOSED, "hiding the tab ends the show", 30)
            page.show()
        show.violations()
    label = "the wasm served as application/octet-stream: "
    show.open("", "textwasm")
    page.click("startbutton")
    waitfor(page, "const r = window.amberquillon; return r.flips >= 60 && r.firstsound !== null && r",
            "the show plays with sound, compiled from its bytes", 60)
    page.hide()
    waitfor(page, CLOSED, "hiding the tab ends the show", 30)
    page.show()
    label = ""


def checkphone(show, reference):
    for width, height, what in ((390, 844, "portrait"), (844, 390, "landscape")):
        global label
        label = "phone %s: " % what
        phone = engines.Chromium(mobile=(width, height))
        try:
            run = Show(phone, show.url, reference)
            run.expected = show.expected
            run.open("nofullscreen")
            panel = phone.js("""
                const b = document.getElementById('startbutton').getBoundingClientRect();
                const about = document.querySelector('.about').getBoundingClientRect();
                const size = parseFloat(getComputedStyle(document.getElementById('startbutton')).fontSize);
                return {button: [b.width, b.height], font: size, inner: [innerWidth, innerHeight],
                        ratio: devicePixelRatio, about: [about.left, about.right, about.bottom],
                        touch: navigator.maxTouchPoints};""")
            check(panel["inner"] == [width, height] and panel["ratio"] == 3 and panel["touch"] > 0,
                  "a %d x %d touch screen at 3 device pixels to the pixel (%s)" % (width, height, panel))
            check(panel["font"] >= 16 and panel["button"][1] >= 44 and panel["about"][0] >= 0
                  and panel["about"][1] <= width and panel["about"][2] <= height,
                  "the start panel is readable: %.0f px text, a %.0f x %.0f px control, "
                  "its line on the screen" % (panel["font"], panel["button"][0], panel["button"][1]))
            if height > width:
                home = phone.jsasync("""
                    const done = arguments[0];
                    const meta = (name) => (document.querySelector('meta[name="' + name + '"]') || {}).content;
                    const link = document.querySelector('link[rel="manifest"]');
                    fetch(link.href).then((r) => r.json()).then(async (m) => {
                      const icons = await Promise.all(m.icons.map((i) =>
                        fetch(new URL(i.src, link.href)).then((r) => r.ok && r.headers.get('content-type'))));
                      const touch = await fetch(document.querySelector('link[rel="apple-touch-icon"]').href);
                      done({display: m.display, name: m.name, icons, touch: touch.ok,
                            apple: meta('apple-mobile-web-app-capable'), mobile: meta('mobile-web-app-capable')});
                    }).catch((error) => done(String(error)));""")
                check(isinstance(home, dict) and home["display"] == "fullscreen" and home["name"]
                      and home["icons"] and all(t == "image/png" for t in home["icons"]) and home["touch"]
                      and home["apple"] == "yes" and home["mobile"] == "yes",
                      "a home-screen icon opens it full screen: manifest and Apple's tags (%s)" % home)
            hashes, times, sound, state = run.playthrough(lambda: phone.tap("startbutton"), "a tap",
                                                          until=1100, only=SAMPLED)
            check(state["sound"] and not state["fullscreen"], "a tap starts the show, with sound, in the page")
            run.sameframes(hashes, SAMPLED, "frames %s" % ",".join(map(str, SAMPLED)))
            run.keptup(state, sound, "a tap")
            size = phone.js("""const c = document.getElementById('screen').getBoundingClientRect();
                return [c.width, c.height, getComputedStyle(document.getElementById('screen')).imageRendering];""")
            check(size[2] in ("pixelated", "crisp-edges"), "the picture is scaled sharp (%s)" % size[2])
            if height > width:
                check(abs(size[0] - width) < 1, "the picture fills the width (%.1f of %d px)" % (size[0], width))
            else:
                check(abs(size[1] - height) < 1 or abs(size[0] - width) < 1,
                      "the picture fills the screen's height (%.1f x %.1f px)" % (size[0], size[1]))
            run.figures(state, times, "a tap")
            run.violations()
        finally:
            phone.quit()
    label = ""


def checkthrottle(show):
    global label
    page = show.page
    for rate in (4, 6):
        label = "CPU slowed %d times: " % rate
        show.open()
        page.cdp("Emulation.setCPUThrottlingRate", {"rate": rate})
        try:
            # How far a slowed page keeps up depends on the machine's load
            # too: its gaps are figures, not checks.
            hashes, times, sound, state = show.playthrough(lambda: page.click("startbutton"), "the show",
                                                           until=1100, only=SAMPLED, gaps=False)
        finally:
            page.cdp("Emulation.setCPUThrottlingRate", {"rate": 1})
        show.sameframes(hashes, SAMPLED, "frames %s" % ",".join(map(str, SAMPLED)))
        show.keptup(state, sound, "the show")
        show.figures(state, times, "the show")
    label = ""


SINGLE = "amberquillon.html"
# Playing: the show under way, with its sound begun.
PLAYING = ("const r = window.amberquillon; return r.state === 'running' && r.flips >= %d && "
           "r.firstsound !== null && r")


def playbriefly(page, start, what, flips=60):
    """Starts the show, lets it play that many frames with sound, hides the
    tab until it has ended and closed its sound. The state while it played."""
    start()
    state = waitfor(page, PLAYING % flips, what + ": it plays with sound", 60)
    if state:
        check(state["sound"] and state["box"] is None, "%s: it plays %d frames with sound" % (what, state["flips"]))
    page.hide()
    waitfor(page, CLOSED, what + ": hiding the tab ends the show", 30)
    page.show()
    waitfor(page, "return !document.hidden", what + ": the tab is back", 30)
    return state


def singlecopy(site, folder, hooks=("csp", "look")):
    """The single-file page alone in a folder, as a visitor's disk holds it,
    the checks' page scripts put in before its own, as the loopback server
    puts them in the site's page."""
    with open(os.path.join(site, SINGLE), encoding="utf-8") as f:
        page = f.read()
    scripts = ""
    for name in hooks:
        with open(os.path.join(loopback.HOOKS, name + ".js"), encoding="utf-8") as f:
            scripts += "<script>\n%s</script>\n" % f.read()
    at = page.index("<script")
    with open(os.path.join(folder, SINGLE), "w", encoding="utf-8") as f:
        f.write(page[:at] + scripts + page[at:])
    return os.path.join(folder, SINGLE)


def checksingle(show, site):
    """amberquillon.html carries the site's very program and worklet; opened
    from disk it plays the show as the site does, dump included; served, it
    asks for nothing but itself."""
    global label
    page = show.page
    with open(os.path.join(site, SINGLE), encoding="utf-8") as f:
        single = f.read()
    carried = {name: re.search(r'<script type="[^"]*" id="%s">\n?(.*?)</script>' % name, single, re.S)
               for name in ("aqprogram", "aqworklet")}
    with open(os.path.join(site, "amberquillon.wasm"), "rb") as f:
        wasm = f.read()
    with open(os.path.join(site, "worklet.js"), encoding="utf-8") as f:
        worklet = f.read()
    check(carried["aqprogram"] and base64.b64decode(carried["aqprogram"].group(1)) == wasm,
          "the single file carries the site's amberquillon.wasm, byte for byte")
    check(carried["aqworklet"] and carried["aqworklet"].group(1) == worklet,
          "the single file carries the site's worklet.js")
    # The capture's frames are decoded by a served page, and the site's dump
    # is what the single file's must show.
    frames = sorted(int(name[6:11]) for name in os.listdir(os.path.join(show.reference, "frames")))
    dump = tuple(range(DUMPFRAME, min(frames[-1], LASTPHASE + 100) + 1, 7))
    show.open()
    show.capture(SAMPLED)
    if show.sitehashes is None:
        show.sitehashes = show.playthrough(lambda: page.click("startbutton"), "the site", only=dump)[0]
    folder = tempfile.mkdtemp(prefix="aq-single.")
    try:
        path = singlecopy(site, folder)
        label = "single file from disk: "
        page.open("file://" + path)
        hashes, times, sound, state = show.playthrough(lambda: page.click("startbutton"), "the show",
                                                       only=SAMPLED + dump)
        check(state["sound"], "it has sound")
        show.sameframes(hashes, SAMPLED, "frames %s" % ",".join(map(str, SAMPLED)))
        wrong = [n for n in dump if hashes.get(str(n)) != show.sitehashes.get(str(n))]
        check(not wrong, "the dump shows the site's program: %d frames from %d, %d differ from the "
              "site's" % (len(dump), DUMPFRAME, len(wrong)))
        show.keptup(state, sound, "the show")
        show.figures(state, times, "the show")
        label = "single file served: "
        asked = []
        server = loopback.serve(folder, show.reference, asked=asked, policy=None)
        try:
            page.open("http://127.0.0.1:%d/%s" % (server.server_address[1], SINGLE))
            playbriefly(page, lambda: page.click("startbutton"), "the show")
            workers = page.jsasync("navigator.serviceWorker.getRegistrations()"
                                   ".then((r) => arguments[0](r.length), (e) => arguments[0](String(e)))")
            check(workers == 0, "it registers no service worker (%s)" % workers)
        finally:
            server.shutdown()
            server.server_close()
        check(asked == ["/" + SINGLE], "nothing fetched but the page itself (asked for %s)" % asked)
    finally:
        label = ""
        shutil.rmtree(folder, ignore_errors=True)


# The service worker and what it keeps: its state, the caches by name with
# the files in each, and the page's own release mark; once the page's
# condition holds.
KEPT = """
const done = arguments[0];
const state = (worker) => worker ? worker.state : 'none';
if (!(%s)) {
  navigator.serviceWorker.getRegistration().then((r) => done('not yet: the page ' + window.amberquillon.state +
    (navigator.serviceWorker.controller ? ', controlled' : ', not controlled') + '; workers: active ' +
    state(r && r.active) + ', waiting ' + state(r && r.waiting) + ', installing ' + state(r && r.installing)),
    (error) => done('not yet: ' + error));
} else navigator.serviceWorker.ready.then(async (registration) => {
  const kept = {};
  for (const name of await caches.keys())
    kept[name] = (await (await caches.open(name)).keys()).map((r) => new URL(r.url).pathname.split('/').pop()).sort();
  done({kept, controlled: !!navigator.serviceWorker.controller, active: registration.active.state,
        waiting: !!registration.waiting, release: window.aqrelease || null});
}).catch((error) => done(String(error)));
"""
UPDATE = """
const done = arguments[0];
navigator.serviceWorker.getRegistration().then((registration) => registration.update())
  .then(() => done(true), (error) => done(String(error)));
"""
# What the page fetches as it loads has come: the program, the manifest and
# the icon. (Chromium lists no entry for the worklet's file, which the page's
# sound context adds as it loads: that fetch starts before the program's and
# is a hundredth of its size.)
LOADED = """
const done = (name) => performance.getEntriesByType('resource').some((e) => e.name.endsWith('/' + name) && e.responseEnd > 0);
return document.readyState === 'complete' && window.amberquillon.state === 'ready' &&
  ['amberquillon.wasm', 'manifest.webmanifest', 'icon-192.png'].every(done);
"""
NEXTMARK = "\nwindow.aqrelease = 'next';\n"


def nextrelease(site, folder):
    """A copy of the site as its next release would be: page.js and the
    program changed (a custom section at the program's end, which the dump
    never reaches) and its service worker made again."""
    shutil.copytree(site, folder)
    with open(os.path.join(folder, "page.js"), "a", encoding="utf-8") as f:
        f.write(NEXTMARK)
    with open(os.path.join(folder, "amberquillon.wasm"), "ab") as f:
        name = b"aqnext"
        f.write(bytes([0, 1 + len(name) + 4, len(name)]) + name + b"next")
    tool = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "platform", "web")
    subprocess.run([sys.executable, os.path.join(tool, "serviceworker.py"), os.path.join(tool, "sw.js.in"),
                    folder, "next", os.path.join(folder, "sw.js")], check=True)
    return os.path.getsize(os.path.join(folder, "amberquillon.wasm"))


def settled(page, script, what, seconds=60):
    """waitfor, across the page's own reloads: a call that a reload cuts off
    is asked again."""
    deadline = time.monotonic() + seconds
    value = None
    while time.monotonic() < deadline:
        try:
            value = page.jsasync(script) if "arguments[0]" in script else page.js(script)
            if value and not isinstance(value, str):
                return value
        except Exception as error:  # the page went away under the call
            value = error
        time.sleep(0.3)
    check(False, "%s (still not after %d s; last: %s)" % (what, seconds, value))
    return None


def checkoffline(show, site):
    """Served on an origin of its own, in a folder: the first visit keeps
    the release's files; with the server gone a reload plays; a new release
    found during a run waits and the run goes on; the next load takes the
    new release whole and the old cache is gone."""
    global label
    page = show.page
    label = "offline: "
    folder = tempfile.mkdtemp(prefix="aq-offline.")
    # In a folder of a host's, as a portal keeps it: relative paths only.
    under = os.path.join("games", "amberquillon")
    first, second = os.path.join(folder, "first", under), os.path.join(folder, "next", under)
    shutil.copytree(site, first)
    nextwasm = nextrelease(site, second)
    server = loopback.serve(os.path.join(folder, "first"), show.reference)
    port = server.server_address[1]
    url = "http://127.0.0.1:%d/%s/index.html" % (port, under)
    kept = sorted(name for name in os.listdir(first) if name not in ("sw.js", SINGLE))
    try:
        page.open(url)
        visit = settled(page, KEPT % "true", "the first visit's service worker is active")
        if not visit:
            return
        names = list(visit["kept"])
        check(len(names) == 1 and visit["kept"][names[0]] == kept,
              "the first visit keeps the release's files in one cache (%s)" % visit["kept"])
        server.shutdown()
        server.server_close()
        server = None
        page.open(url)
        again = settled(page, KEPT % "true", "with the server gone, the page loads")
        if not again:
            return
        check(again["controlled"] and page.js("return window.amberquillon.state") == "ready",
              "with the server gone, a reload comes from the service worker")
        page.click("startbutton")
        playing = waitfor(page, PLAYING % 60, "with the server gone, the show plays with sound", 60)
        if not playing:
            return
        check(playing["sound"], "with the server gone, the show plays with sound")
        # The next release appears while the show runs.
        server = loopback.serve(os.path.join(folder, "next"), show.reference, port=port)
        page.js("window.aqsamepage = true")
        check(page.jsasync(UPDATE) is True, "the service worker's update is fetched")
        waiting = settled(page, "const d = arguments[0]; navigator.serviceWorker.getRegistration()"
                          ".then((r) => d(!!r.waiting && window.amberquillon.flips))", "the next release waits")
        if waiting:
            later = waitfor(page, "const r = window.amberquillon; return r.flips >= %d && r" % (waiting + 60),
                            "the run goes on", 30)
            check(later and later["state"] == "running" and later["lost"] is None
                  and page.js("return window.aqsamepage === true && !window.aqrelease"),
                  "a release found during a run waits: the run goes on, on the page it began")
        page.hide()
        waitfor(page, CLOSED, "hiding the tab ends the show", 30)
        page.show()
        # The same tab loads the page again. Chromium lets the waiting release
        # take over only once the old release's worker has stopped, which it
        # does to an idle one: here the checks stop it, once the page has
        # fetched what it loads and would start it again for.
        page.open(url)
        if hasattr(page, "stopworkers") and settled(page, LOADED, "the page loads again"):
            page.stopworkers()
        taken = settled(page, KEPT % "window.aqrelease", "the next load takes the next release")
        if taken:
            check(len(taken["kept"]) == 1 and list(taken["kept"]) != names and not taken["waiting"],
                  "the next release's cache replaces the first's whole (%s, was %s)" % (list(taken["kept"]), names))
            size = page.jsasync("fetch('amberquillon.wasm').then((r) => r.arrayBuffer())"
                                ".then((b) => arguments[0](b.byteLength), (e) => arguments[0](String(e)))")
            check(size == nextwasm, "its program is the next release's (%s bytes, the next's %d)" % (size, nextwasm))
            playbriefly(page, lambda: page.click("startbutton"), "the next release")
    finally:
        label = ""
        try:
            page.jsasync("""const done = arguments[0];
                navigator.serviceWorker.getRegistrations().then((all) => Promise.all(all.map((r) => r.unregister())))
                .then(() => caches.keys()).then((names) => Promise.all(names.map((n) => caches.delete(n))))
                .then(() => done(true), () => done(false));""")
        except Exception:
            pass
        if server:
            server.shutdown()
            server.server_close()
        shutil.rmtree(folder, ignore_errors=True)


# A portal's page holding the site in a frame of another origin.
PORTAL = """<!doctype html>
<html lang="en"><head><meta charset="utf-8"><title>a portal</title></head>
<body><p>A portal's page.</p>
<iframe id="show" src="%s" width="%d" height="%d"%s></iframe>
</body></html>
"""
# The largest 4:3 picture in each frame, at a whole multiple where that
# loses less than a sixth of its height.
FRAMES = (((800, 600), True, (800, 600)), ((640, 480), False, (640, 480)),
          ((800, 600), False, (800, 600)), ((360, 640), False, (360, 270)))
INFRAME = """
const c = document.getElementById('screen').getBoundingClientRect();
return {canvas: [c.width, c.height], rendering: getComputedStyle(document.getElementById('screen')).imageRendering,
        inner: [innerWidth, innerHeight], allowed: !!document.fullscreenEnabled,
        fullscreen: !!document.fullscreenElement, focus: document.hasFocus(),
        unhandled: window.aqunhandled.splice(0), violations: window.aqviolations.splice(0)};
"""


def checkframes(show):
    """The site in a portal's frame from another origin (another port): with
    full screen and autoplay allowed, as on its own; without, it plays in
    the frame, the picture scaled sharp to it, the sound started by the
    click, never a black frame or an unhandled rejection, the portal's page
    never navigated; keys reach it after a click into the frame."""
    global label
    page = show.page
    folder = tempfile.mkdtemp(prefix="aq-portal.")
    shown = (61, 100, 150)
    show.open()
    show.capture(shown)
    site = show.url + "?hook=csp,look,rejections"
    for n, ((width, height), allowed, picture) in enumerate(FRAMES):
        with open(os.path.join(folder, "portal%d.html" % n), "w", encoding="utf-8") as f:
            f.write(PORTAL % (site, width, height, ' allow="fullscreen; autoplay"' if allowed else ""))
    portal = loopback.serve(folder, show.reference, policy=None)
    try:
        for n, ((width, height), allowed, picture) in enumerate(FRAMES):
            label = "in a %d x %d frame%s: " % (width, height, " allowing full screen" if allowed else "")
            page.open("http://127.0.0.1:%d/portal%d.html" % (portal.server_address[1], n))
            page.js("window.aqportal = location.href")
            waitfor(page, "return document.getElementById('show').contentDocument === null",
                    "the frame is of another origin", 10)
            page.frame("show")
            waitfor(page, "return document.readyState === 'complete' && window.amberquillon", "the page loads", 30)
            page.js(WATCH, list(shown))
            before = page.js(INFRAME)
            check(before["inner"] == [width, height] and before["allowed"] == allowed,
                  "the frame is %s, full screen %sallowed in it" % (before["inner"],
                                                                   "" if before["allowed"] else "not "))
            if n == len(FRAMES) - 1:
                # A click into the frame, not on its control, then the key.
                page.click("flashwarning")
                if page.js("return document.hasFocus()"):
                    page.key("Enter")
                else:
                    note("this engine gives its frame no keyboard focus on a click (headless Firefox "
                         "gives its window none): the key in a frame is not checked")
                    page.click("startbutton")
            else:
                page.click("startbutton")
            state = waitfor(page, PLAYING % (shown[-1] + 1), "it plays with sound", 60)
            if state:
                seen = page.js(INFRAME)
                # Headless Firefox cannot enter full screen, framed or not.
                check(state["fullscreen"] == seen["fullscreen"]
                      and seen["fullscreen"] == (allowed and page.name != "firefox"),
                      "full screen: %s" % ("entered" if seen["fullscreen"] else "none"))
                if allowed and not seen["fullscreen"]:
                    note("this engine did not enter full screen in the frame (headless Firefox cannot)")
                if not seen["fullscreen"]:
                    check(seen["canvas"] == list(picture) and seen["rendering"] in ("pixelated", "crisp-edges"),
                          "the picture is %s, scaled sharp (%s)" % (seen["canvas"], seen["rendering"]))
                check(not seen["unhandled"] and not seen["violations"], "no unhandled rejection or error, "
                      "no policy violation (%s)" % (seen["unhandled"] + seen["violations"]))
                show.sameframes(page.js("return window.aqseen.hashes"), shown,
                                "frames %s" % ",".join(map(str, shown)))
                if seen["fullscreen"]:
                    page.js("document.exitFullscreen()")
                    left = waitfor(page, CLOSED, "leaving full screen ends the show", 30)
                    check(left and left["lost"] == "full screen left",
                          "leaving full screen ends the show, as on its own (%s)" % (left and left["lost"]))
                else:
                    page.hide()
                    waitfor(page, CLOSED, "hiding the tab ends the show", 30)
                    page.show()
            page.top()
            check(page.js("return window.aqportal === location.href"), "the portal's page was not navigated")
    finally:
        label = ""
        portal.shutdown()
        portal.server_close()
        shutil.rmtree(folder, ignore_errors=True)


def main():
    site, reference = sys.argv[1], sys.argv[2]
    engine = sys.argv[3] if len(sys.argv) > 3 else "chromium"
    checks = sys.argv[4:] or ["show", "fullscreen", "fast", "slowgl", "nosound", "stuck", "failload", "failures",
                              "sandbox", "drain", "rates", "interrupt", "restarts", "single", "offline", "frames"]
    served = {}
    server = loopback.serve(site, reference, served)
    url = "http://127.0.0.1:%d/index.html" % server.server_address[1]
    print("== %s: %s" % (engine, " ".join(checks)), flush=True)
    refused = loopback.escapes(server)
    check(not refused, "the loopback server serves nothing outside its folders%s"
          % (" (served %s)" % refused if refused else ""))
    page = engines.ENGINES[engine]()
    show = Show(page, url, reference)
    try:
        for name in checks:
            try:
                if name == "show":
                    checkshow(show)
                    sizes = {k: v for k, v in served.items() if not k.startswith(("/reference", "/aqtest"))}
                    note("downloaded for a visit: %s" % ", ".join("%s %d" % (k.lstrip("/"), v)
                                                                 for k, v in sorted(sizes.items())))
                elif name == "fullscreen":
                    checkfullscreen(show)
                elif name == "fast":
                    checkfast(show)
                elif name == "slowgl":
                    checkslowgl(show)
                elif name == "nosound":
                    checknosound(show, "nosound", "no Web Audio")
                elif name == "stuck":
                    checknosound(show, "stuckaudio", "an audio context that never starts")
                elif name == "failload":
                    checkfailload(show)
                elif name == "restarts":
                    checkrestarts(show)
                elif name == "failures":
                    checkfailures(show)
                elif name == "drain":
                    checkdrain(show)
                elif name == "sandbox":
                    checksandbox(show)
                elif name == "rates":
                    checkrates(show)
                elif name == "interrupt":
                    checkinterrupt(show)
                elif name == "single":
                    checksingle(show, site)
                elif name == "offline":
                    checkoffline(show, site)
                elif name == "frames":
                    checkframes(show)
                elif name == "phone":
                    checkphone(show, reference)
                elif name == "throttle":
                    checkthrottle(show)
                else:
                    check(False, "no check named %s" % name)
            except Exception as error:  # one check's fault leaves the others to run
                check(False, "%s: %s: %s" % (name, type(error).__name__, error))
                # ...on an engine of their own: this one may have stopped answering.
                page.quit()
                page = show.page = engines.ENGINES[engine]()
    finally:
        page.quit()
        server.shutdown()
    print("%s: %s" % (engine, "%d checks failed" % len(failures) if failures else "all checks passed"))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
