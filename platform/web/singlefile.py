#!/usr/bin/python3
"""Writes amberquillon.html, the built site in one page for a visit from
disk, where a browser will not fetch a page's neighbours: the style, the
icons, the module's script and page.js inline, and the program and the
worklet in two inert data blocks that page.js reads instead of fetching
(the program as base64, decoded to the very bytes of amberquillon.wasm).
The same site gives the same bytes.

Usage: singlefile.py SITE OUTPUT
"""
import base64
import os
import re
import sys


def inline(text, closing, name):
    # Inside <script> or <style>, only the closing tag (or a comment opener,
    # which changes how a script's text is parsed) could end it early.
    if re.search(r"</%s|<!--" % closing, text, re.IGNORECASE):
        sys.exit("singlefile: %s holds '</%s' or '<!--' and cannot be inlined" % (name, closing))
    return text


def main():
    site, output = sys.argv[1], sys.argv[2]

    def read(name):
        with open(os.path.join(site, name), "rb") as f:
            return f.read()

    def text(name):
        return read(name).decode("utf-8")

    def datauri(name):
        return "data:image/png;base64," + base64.b64encode(read(name)).decode("ascii")

    page = text("index.html")
    program = base64.b64encode(read("amberquillon.wasm")).decode("ascii")
    worklet = inline(text("worklet.js"), "script", "worklet.js")
    swaps = [
        # No home-screen install from disk, so no manifest.
        ('<link rel="manifest" href="manifest.webmanifest">\n', ""),
        ('href="icon-192.png"', 'href="%s"' % datauri("icon-192.png")),
        ('href="icon-180.png"', 'href="%s"' % datauri("icon-180.png")),
        ('<link rel="stylesheet" href="style.css">',
         "<style>\n%s</style>" % inline(text("style.css"), "style", "style.css")),
        ('<script src="amberquillon.js"></script>',
         '<script type="application/octet-stream" id="aqprogram">%s</script>\n'
         '<script type="text/plain" id="aqworklet">\n%s</script>\n'
         "<script>\n%s</script>" % (program, worklet,
                                    inline(text("amberquillon.js"), "script", "amberquillon.js"))),
        ('<script src="page.js"></script>',
         "<script>\n%s</script>" % inline(text("page.js"), "script", "page.js")),
    ]
    bare = page
    for old, _ in swaps:
        if page.count(old) != 1:
            sys.exit("singlefile: index.html no longer has %r once" % old)
        bare = bare.replace(old, "")
    # Whatever index.html gains later must not name a file of the site.
    left = re.findall(r'(?:src|href)="([^"]*)"', bare)
    if left:
        sys.exit("singlefile: index.html names files it cannot carry: %s" % ", ".join(left))
    for old, new in swaps:
        page = page.replace(old, new)
    with open(output, "wb") as f:
        f.write(page.encode("utf-8"))


if __name__ == "__main__":
    main()
