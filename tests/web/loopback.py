"""The web checks' loopback server: the site at /, a capture at /reference/,
the checks' own page scripts at /aqtest/. Every answer carries the strict
Content-Security-Policy the site must run under (unless asked to send none,
for the single-file page, which is not made for it). Asked for index.html with
?hook=NAME[,NAME], it adds those scripts (tests/web/hooks/NAME.js) before
the program's own, as a browser extension would: the site itself has no
switch for them. Under /fault/NAME/ it serves the site badly, one of
FAULTS. Paths that leave their folder are refused.
"""
import functools
import http.client
import http.server
import os
import threading
import urllib.parse

CSP = ("default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self'")
HOOKS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "hooks")
REFUSED = os.path.join(os.devnull, "refused")  # no such file: a 404
# A badly served site: for each fault, what happens to which files.
FAULTS = {
    "nowasm": {"amberquillon.wasm": "missing"},
    "textwasm": {"amberquillon.wasm": "wrongtype"},
    "cutwasm": {"amberquillon.wasm": "truncated"},
    "nojs": {"amberquillon.js": "missing"},
    # The server gone, the rest from the browser's cache.
    "offline": {"worklet.js": "unanswered"},
    "offlinewasm": {"amberquillon.wasm": "unanswered", "worklet.js": "unanswered"},
}


def inside(base, parts):
    """The file under base that the path's parts name, or None if they leave it."""
    base = os.path.realpath(base)
    path = os.path.realpath(os.path.join(base, *parts))
    return path if os.path.commonpath([base, path]) == base else None


class Handler(http.server.SimpleHTTPRequestHandler):
    site = ""
    reference = ""
    served = None  # path -> bytes sent, for the download figures
    asked = None  # every path asked for, found or not
    policy = CSP

    def end_headers(self):
        if self.policy:
            self.send_header("Content-Security-Policy", self.policy)
        self.send_header("Cache-Control", "no-cache")
        super().end_headers()

    def translate_path(self, path):
        url = urllib.parse.urlsplit(path)
        parts = [urllib.parse.unquote(p) for p in url.path.split("/") if p]
        # No file name holds a NUL; the path functions would raise on it.
        if any("\0" in p for p in parts):
            return REFUSED
        found = None
        for prefix, base in (("reference", self.reference), ("aqtest", HOOKS)):
            if parts[:1] == [prefix]:
                found = inside(base, parts[1:])
                break
        else:
            found = inside(self.site, parts)
        if not found:
            return REFUSED
        # realpath drops a trailing slash, by which the server tells a file
        # asked for as a folder (a 404) from the folder itself.
        return found + "/" if url.path.endswith("/") and not found.endswith("/") else found

    def do_GET(self):
        if self.asked is not None:
            self.asked.append(self.path)
        url = urllib.parse.urlsplit(self.path)
        if url.path.startswith("/fault/"):
            fault, _, rest = url.path[len("/fault/"):].partition("/")
            self.path = "/" + rest + ("?" + url.query if url.query else "")
            url = urllib.parse.urlsplit(self.path)
            if self.badly(FAULTS.get(fault, {}).get(rest)):
                return
        hooks = urllib.parse.parse_qs(url.query).get("hook")
        if url.path in ("/", "/index.html") and hooks:
            with open(os.path.join(self.site, "index.html"), "rb") as f:
                page = f.read()
            tags = b"".join(b'<script src="aqtest/%s.js"></script>\n' % name.encode()
                            for name in hooks[0].split(",") if name.isidentifier())
            page = page.replace(b'<script src="amberquillon.js">', tags + b'<script src="amberquillon.js">')
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(page)))
            self.end_headers()
            self.wfile.write(page)
            return
        super().do_GET()

    def badly(self, how):
        """Answers as the fault says; False to serve the file as it is."""
        if how is None:
            return False
        if how == "unanswered":
            self.close_connection = True
            return True
        if how == "missing":
            self.send_error(404)
            return True
        with open(self.translate_path(self.path), "rb") as f:
            data = f.read()
        if how == "truncated":
            data = data[:len(data) // 2]
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream" if how == "wrongtype" else "application/wasm")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)
        return True

    def copyfile(self, source, outputfile):
        before = source.tell()
        super().copyfile(source, outputfile)
        if self.served is not None:
            self.served[urllib.parse.urlsplit(self.path).path] = source.tell() - before

    def log_message(self, *args):
        pass


class Server(http.server.ThreadingHTTPServer):
    # A page opens many connections at once (a service worker filling its
    # cache while the checks fetch the capture's frames, each fetch a new
    # connection): the default backlog of 5 overflows on a busy machine, and
    # a connection the kernel then drops fails its fetch.
    request_queue_size = 128


def serve(site, reference, served=None, asked=None, policy=CSP, port=0):
    """Serves in a thread of its own on 127.0.0.1:port (any free one for 0);
    server.shutdown() and server.server_close() stop it and free the port."""
    handler = type("SiteHandler", (Handler,), {"site": os.path.realpath(site),
                                               "reference": os.path.realpath(reference),
                                               "served": served, "asked": asked, "policy": policy})
    handler.extensions_map = dict(Handler.extensions_map, **{".wasm": "application/wasm",
                                                             ".webmanifest": "application/manifest+json"})
    server = Server(("127.0.0.1", port), functools.partial(handler, directory=site))
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def escapes(server):
    """The paths out of its folders that the server answers (none, if sound):
    '..' plain and escaped, under each of its roots."""
    served = []
    for root in ("/", "/reference/", "/aqtest/"):
        for path in ("../../../../etc/passwd", "..%2f..%2f..%2f..%2fetc%2fpasswd", "%2e%2e/%2e%2e/etc/passwd"):
            connection = http.client.HTTPConnection("127.0.0.1", server.server_address[1], timeout=10)
            connection.request("GET", root + path)
            if connection.getresponse().status == 200:
                served.append(root + path)
            connection.close()
    return served
