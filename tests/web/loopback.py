"""The web checks' loopback server: the site at /, a capture at /reference/,
the checks' own page scripts at /aqtest/. Every answer carries the strict
Content-Security-Policy the site must run under (unless asked to send none,
for the single-file page, which is not made for it). Asked for index.html with
?hook=NAME[,NAME], it adds those scripts (tests/web/hooks/NAME.js) before
the program's own, as a browser extension would: the site itself has no
switch for them. Paths that leave their folder are refused.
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
        for prefix, base in (("reference", self.reference), ("aqtest", HOOKS)):
            if parts[:1] == [prefix]:
                found = inside(base, parts[1:])
                return found if found else REFUSED
        found = inside(self.site, parts)
        return found if found else REFUSED

    def do_GET(self):
        if self.asked is not None:
            self.asked.append(self.path)
        url = urllib.parse.urlsplit(self.path)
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

    def copyfile(self, source, outputfile):
        before = source.tell()
        super().copyfile(source, outputfile)
        if self.served is not None:
            self.served[urllib.parse.urlsplit(self.path).path] = source.tell() - before

    def log_message(self, *args):
        pass


def serve(site, reference, served=None, asked=None, policy=CSP, port=0):
    """Serves in a thread of its own on 127.0.0.1:port (any free one for 0);
    server.shutdown() and server.server_close() stop it and free the port."""
    handler = type("SiteHandler", (Handler,), {"site": os.path.realpath(site),
                                               "reference": os.path.realpath(reference),
                                               "served": served, "asked": asked, "policy": policy})
    handler.extensions_map = dict(Handler.extensions_map, **{".wasm": "application/wasm",
                                                             ".webmanifest": "application/manifest+json"})
    server = http.server.ThreadingHTTPServer(("127.0.0.1", port),
                                             functools.partial(handler, directory=site))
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
