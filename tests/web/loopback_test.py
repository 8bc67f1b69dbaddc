"""The web checks' loopback server on its own: what it answers for paths a
browser would not send, each on a connection that stays up to answer."""
import http.client
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import loopback  # noqa: E402

# (path, the statuses that pass)
CASES = [
    ("/", {200}),
    ("/index.html", {200}),
    ("/reference/frame.png", {200}),
    ("/aqtest/csp.js", {200}),
    ("/index.html/", {404}),
    ("/reference/frame.png/", {404}),
    ("/aqtest/csp.js/", {404}),
    ("/%00", {400, 404}),
    ("/index.html%00", {400, 404}),
    ("/index%00.html", {400, 404}),
    ("/reference/%00", {400, 404}),
    ("/aqtest/csp%00.js", {400, 404}),
    ("/../../etc/passwd", {404}),
]


def main():
    failures = 0
    with tempfile.TemporaryDirectory() as site, tempfile.TemporaryDirectory() as reference:
        with open(os.path.join(site, "index.html"), "w") as f:
            f.write('<script src="amberquillon.js"></script>\n')
        with open(os.path.join(reference, "frame.png"), "wb") as f:
            f.write(b"png")
        server = loopback.serve(site, reference)
        try:
            connection = http.client.HTTPConnection("127.0.0.1", server.server_address[1], timeout=10)
            for path, statuses in CASES:
                try:
                    connection.request("GET", path)
                    response = connection.getresponse()
                    response.read()
                    status = response.status
                except (OSError, http.client.HTTPException) as e:
                    status = "no answer (%s)" % type(e).__name__
                    connection.close()
                    connection = http.client.HTTPConnection("127.0.0.1", server.server_address[1], timeout=10)
                if status in statuses:
                    print("ok: %s: %s" % (path, status))
                else:
                    print("FAIL: %s: %s, wanted one of %s" % (path, status, sorted(statuses)))
                    failures += 1
            connection.close()
        finally:
            server.shutdown()
    print("all passed" if not failures else "%d check(s) failed" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
