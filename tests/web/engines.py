"""The browser engines the web checks drive, each from Debian's packages (12
or 13), behind one small interface:

  open(url)             load a page and wait for it
  js(body, *args)       run a function body in the page; its JSON result
  jsasync(body, *args)  the same, the body calling arguments[last] when done
  click(id)             a real pointer click at the element's centre
  key(name)             a real key press ('Enter', ' ') to the focused element
  hide() / show()       the page's tab hidden from the visitor, and back
  frame(id) / top()     js, click and key go to the page in the top page's
                        frame of that id, and back to the top page (open()
                        goes back too)
  quit()

Chromium: chromium-driver and python3-selenium. Firefox ESR: no driver
binary, WebDriver BiDi on its own socket (python3-websocket). WebKitGTK:
WebKitWebDriver driving the MiniBrowser, on the X display in $DISPLAY.
Every driver is reached on 127.0.0.1 by number: a minimal system may have
no name "localhost".
"""
import collections
import glob
import json
import os
import shutil
import socket
import subprocess
import tempfile
import threading
import time

from selenium import webdriver
from selenium.webdriver.chrome.service import Service
from selenium.webdriver.common import utils
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.remote.remote_connection import RemoteConnection

# A driver call whose page has stopped answering fails its check instead of
# holding the whole run: no call the checks make takes a minute.
RemoteConnection.set_timeout(300)


def freeport():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def waitport(port, process, what, seconds=60):
    deadline = time.monotonic() + seconds
    while not utils.is_connectable(port, "127.0.0.1"):
        if process.poll() is not None or time.monotonic() > deadline:
            process.kill()
            raise RuntimeError("%s did not start (status %s)" % (what, process.poll()))
        time.sleep(0.05)


def stop(process):
    process.terminate()
    try:
        process.wait(30)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def asroot():
    return hasattr(os, "geteuid") and os.geteuid() == 0


CLICKPOINT = """
const r = document.getElementById(arguments[0]).getBoundingClientRect();
return [Math.round(r.left + r.width / 2), Math.round(r.top + r.height / 2)];
"""
# Where a frame's viewport starts in its page's: inside the frame's border.
FRAMEOFFSET = """
const f = document.getElementById(arguments[0]);
const r = f.getBoundingClientRect();
return [r.left + f.clientLeft, r.top + f.clientTop];
"""


class Selenium:
    """What Chromium and WebKitGTK share: a selenium session."""

    driver = None

    def open(self, url):
        self.driver.get(url)

    def js(self, body, *args):
        return self.driver.execute_script(body, *args)

    def jsasync(self, body, *args, seconds=120):
        self.driver.set_script_timeout(seconds)
        return self.driver.execute_async_script(body, *args)

    def click(self, element):
        self.driver.find_element(By.ID, element).click()

    def frame(self, element):
        self.driver.switch_to.default_content()
        self.driver.switch_to.frame(self.driver.find_element(By.ID, element))

    def top(self):
        self.driver.switch_to.default_content()

    def key(self, name):
        webdriver.ActionChains(self.driver).send_keys(
            {"Enter": Keys.ENTER, " ": Keys.SPACE}.get(name, name)).perform()

    def hide(self):
        self.driver.minimize_window()

    def show(self):
        self.driver.set_window_rect(width=1280, height=960)


class LoopbackService(Service):
    @property
    def service_url(self):
        return "http://127.0.0.1:%d" % self.port

    def is_connectable(self):
        return utils.is_connectable(self.port, "127.0.0.1")


class Chromium(Selenium):
    """Headless Chromium, started here and reached through its debugging port;
    mobile=(width, height) emulates a phone: touch only, device pixel ratio 3."""

    name = "chromium"

    def __init__(self, mobile=None):
        self.profile = tempfile.mkdtemp(prefix="aq-chromium.")
        port = freeport()
        flags = ["--headless=new", "--window-size=1280,960", "--disable-background-timer-throttling", "--mute-audio",
                 "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync",
                 # WebGL on the CPU where there is no GPU, as on a CI machine.
                 "--use-angle=swiftshader", "--enable-unsafe-swiftshader",
                 "--remote-debugging-address=127.0.0.1", "--remote-debugging-port=%d" % port,
                 "--user-data-dir=" + self.profile]
        if asroot():
            flags.append("--no-sandbox")
        self.process = subprocess.Popen(
            [os.environ.get("AQ_CHROMIUM", shutil.which("chromium") or "/usr/bin/chromium")] + flags
            + ["about:blank"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        waitport(port, self.process, "Chromium")
        options = webdriver.ChromeOptions()
        options.debugger_address = "127.0.0.1:%d" % port
        driver = os.environ.get("AQ_CHROMEDRIVER", shutil.which("chromedriver") or "/usr/bin/chromedriver")
        try:
            self.driver = webdriver.Chrome(service=LoopbackService(driver), options=options)
        except Exception:
            self.process.kill()
            raise
        if mobile:
            w, h = mobile
            self.cdp("Emulation.setDeviceMetricsOverride",
                     {"width": w, "height": h, "deviceScaleFactor": 3, "mobile": True,
                      "screenOrientation": {"type": "portraitPrimary" if h > w else "landscapePrimary",
                                            "angle": 0 if h > w else 90}})
            self.cdp("Emulation.setTouchEmulationEnabled", {"enabled": True, "maxTouchPoints": 5})
            self.cdp("Emulation.setEmitTouchEventsForMouse", {"enabled": False})

    def cdp(self, command, params):
        return self.driver.execute_cdp_cmd(command, params)

    def stopworkers(self):
        """Stops the service workers, as Chromium stops one left idle for 30 s:
        one the driver is attached to never idles."""
        self.cdp("ServiceWorker.enable", {})
        self.cdp("ServiceWorker.stopAllWorkers", {})

    def tap(self, element):
        """A finger's tap: touch events only, no mouse."""
        x, y = self.js(CLICKPOINT, element)
        for kind, points in (("touchStart", [{"x": x, "y": y}]), ("touchEnd", [])):
            self.cdp("Input.dispatchTouchEvent", {"type": kind, "touchPoints": points})

    def quit(self):
        try:
            self.driver.quit()
        finally:
            stop(self.process)
            shutil.rmtree(self.profile, ignore_errors=True)


def minibrowser():
    found = glob.glob("/usr/lib/*/webkit2gtk-4.1/MiniBrowser")
    return os.environ.get("AQ_MINIBROWSER", found[0] if found else "MiniBrowser")


class WebKit(Selenium):
    """WebKitGTK's MiniBrowser through WebKitWebDriver, on $DISPLAY; its sound
    goes to the PulseAudio server in $XDG_RUNTIME_DIR (GStreamer). Without a
    GPU its DMA-BUF renderer copies every frame in software (a page that only
    clears a WebGL canvas got 26 frames a second on Xvfb): the older renderer
    is taken, which gives 60. Even so it does not keep every tick with sound
    on a loaded machine, so its pacing and gaps are figures, not checks."""

    name = "webkit"
    paced = False

    def __init__(self):
        port = freeport()
        self.process = subprocess.Popen(
            [shutil.which("WebKitWebDriver") or "/usr/bin/WebKitWebDriver", "--port=%d" % port,
             "--host=127.0.0.1"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            env=dict(os.environ, WEBKIT_DISABLE_DMABUF_RENDERER="1"))
        waitport(port, self.process, "WebKitWebDriver")
        options = webdriver.WebKitGTKOptions()
        options.binary_location = minibrowser()
        options.add_argument("--automation")
        try:
            self.driver = webdriver.Remote(command_executor="http://127.0.0.1:%d" % port, options=options)
        except Exception:
            self.process.kill()
            raise
        self.driver.set_window_rect(width=1280, height=960)

    def quit(self):
        try:
            self.driver.quit()
        finally:
            stop(self.process)


def remote(value):
    """A Python value as BiDi's script.LocalValue."""
    if value is None:
        return {"type": "null"}
    if isinstance(value, bool):
        return {"type": "boolean", "value": value}
    if isinstance(value, (int, float)):
        return {"type": "number", "value": value}
    if isinstance(value, (list, tuple, range)):
        return {"type": "array", "value": [remote(v) for v in value]}
    return {"type": "string", "value": str(value)}


class Firefox:
    """Headless Firefox ESR over WebDriver BiDi."""

    name = "firefox"

    def __init__(self):
        import websocket  # python3-websocket
        self.profile = tempfile.mkdtemp(prefix="aq-firefox.")
        with open(os.path.join(self.profile, "user.js"), "w") as f:
            for pref, value in (("browser.shell.checkDefaultBrowser", False),
                                ("datareporting.policy.dataSubmissionEnabled", False),
                                ("toolkit.telemetry.reportingpolicy.firstRun", False),
                                ("browser.aboutwelcome.enabled", False),
                                ("app.update.disabledForTesting", True),
                                ("network.captive-portal-service.enabled", False),
                                ("dom.min_background_timeout_value", 4),
                                ("media.autoplay.block-webaudio", False)):
                f.write("user_pref(%s, %s);\n" % (json.dumps(pref), json.dumps(value)))
        port = freeport()
        self.process = subprocess.Popen(
            [os.environ.get("AQ_FIREFOX", shutil.which("firefox-esr") or "/usr/bin/firefox-esr"),
             "--headless", "--no-remote", "--profile", self.profile, "--window-size=1280,960",
             "--remote-debugging-port=%d" % port, "about:blank"],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        # It says where it listens once it does.
        line = ""
        deadline = time.monotonic() + 90
        for line in self.process.stderr:
            if "WebDriver BiDi listening on" in line or time.monotonic() > deadline:
                break
        if "WebDriver BiDi listening on" not in line:
            self.process.kill()
            raise RuntimeError("Firefox did not start (status %s)" % self.process.poll())
        # What it says last is kept for a call it never answers.
        self.said = collections.deque(maxlen=20)
        threading.Thread(target=lambda: self.said.extend(self.process.stderr), daemon=True).start()
        self.socket = websocket.create_connection("ws://127.0.0.1:%d/session" % port,
                                                  suppress_origin=True, timeout=300)
        self.silent = websocket.WebSocketTimeoutException
        self.ids = 0
        self.send("session.new", {"capabilities": {}})
        self.toplevel = self.context = self.send("browsingContext.getTree", {})["contexts"][0]["context"]
        self.offset = (0, 0)  # of the context's viewport in the top page's
        self.other = None

    def send(self, method, params):
        self.ids += 1
        self.socket.send(json.dumps({"id": self.ids, "method": method, "params": params}))
        while True:
            try:
                message = json.loads(self.socket.recv())
            except self.silent:
                raise RuntimeError("%s: Firefox did not answer in %d s; it said last:\n%s" % (
                    method, self.socket.gettimeout(), "".join(self.said)))
            if message.get("id") != self.ids:
                continue  # an event
            if message.get("type") == "error" or "error" in message:
                raise RuntimeError("%s: %s: %s" % (method, message.get("error"), message.get("message")))
            return message["result"]

    def open(self, url):
        self.top()
        self.send("browsingContext.navigate", {"context": self.context, "url": url, "wait": "complete"})

    def frame(self, element):
        """The frame's page; the top page has that one frame."""
        self.top()
        left, top = self.js(FRAMEOFFSET, element)
        tree = self.send("browsingContext.getTree", {"root": self.toplevel, "maxDepth": 1})
        children = tree["contexts"][0]["children"] or []
        if len(children) != 1:
            raise RuntimeError("the top page has %d frames, not one" % len(children))
        self.context = children[0]["context"]
        self.offset = (left, top)

    def top(self):
        self.context = self.toplevel
        self.offset = (0, 0)

    def call(self, declaration, args):
        result = self.send("script.callFunction", {
            "functionDeclaration": declaration, "awaitPromise": True,
            "target": {"context": self.context}, "resultOwnership": "none",
            "arguments": [remote(a) for a in args]})
        if result.get("type") == "exception":
            raise RuntimeError("in the page: %s" % result["exceptionDetails"].get("text"))
        return json.loads(result["result"]["value"])

    def js(self, body, *args):
        return self.call("(...a) => JSON.stringify((function () {%s}).apply(null, a) ?? null)" % body, args)

    def jsasync(self, body, *args, seconds=120):
        return self.call("(...a) => new Promise((done) => (function () {%s}).apply(null, [...a, done]))"
                         ".then((v) => JSON.stringify(v ?? null))" % body, args)

    # Input goes to the top page, at its viewport's points, as a visitor's does.
    def actions(self, source):
        self.send("input.performActions", {"context": self.toplevel, "actions": [source]})

    def click(self, element):
        x, y = self.js(CLICKPOINT, element)
        x, y = round(x + self.offset[0]), round(y + self.offset[1])
        self.actions({"type": "pointer", "id": "mouse", "parameters": {"pointerType": "mouse"},
                      "actions": [{"type": "pointerMove", "x": x, "y": y},
                                  {"type": "pointerDown", "button": 0},
                                  {"type": "pointerUp", "button": 0}]})

    def key(self, name):
        value = {"Enter": "\ue007", " ": " "}.get(name, name)
        self.actions({"type": "key", "id": "keyboard", "actions": [
            {"type": "keyDown", "value": value}, {"type": "keyUp", "value": value}]})

    # Another tab in front hides this one.
    def hide(self):
        self.other = self.send("browsingContext.create", {"type": "tab"})["context"]

    def show(self):
        if self.other:
            self.send("browsingContext.close", {"context": self.other})
            self.other = None
        self.send("browsingContext.activate", {"context": self.toplevel})

    def quit(self):
        try:
            # A browser that has stopped answering is not waited for again.
            self.socket.settimeout(10)
            self.send("session.end", {})
            self.socket.close()
        except Exception:
            pass
        stop(self.process)
        shutil.rmtree(self.profile, ignore_errors=True)


ENGINES = {"chromium": Chromium, "firefox": Firefox, "webkit": WebKit}
