#!/usr/bin/python3
"""Writes the site's service worker: sw.js.in with the release's name (the
version and a digest of its files, so a rebuild that changes any file is a
new release too) and the SHA-256 of every file it keeps: all the site's
files but itself and amberquillon.html, the page for a visit from disk,
which has no service worker. The same files give the same bytes.

Usage: serviceworker.py TEMPLATE SITE VERSION OUTPUT
"""
import hashlib
import json
import os
import sys

LEFT_OUT = {"sw.js", "amberquillon.html"}


def main():
    template, site, version, output = sys.argv[1:5]
    digests = {}
    for name in sorted(os.listdir(site)):
        path = os.path.join(site, name)
        if name in LEFT_OUT or name.startswith(".") or not os.path.isfile(path):
            continue
        with open(path, "rb") as f:
            digests[name] = hashlib.sha256(f.read()).hexdigest()
    if "index.html" not in digests:
        sys.exit("serviceworker: no index.html in " + site)
    whole = hashlib.sha256("".join("%s %s\n" % item for item in digests.items()).encode()).hexdigest()
    with open(template, encoding="utf-8") as f:
        text = f.read()
    for key, value in (("@RELEASE@", json.dumps("%s-%s" % (version, whole[:12]))),
                       ("@FILES@", json.dumps(digests, indent=2, sort_keys=True))):
        if text.count(key) != 1:
            sys.exit("serviceworker: %s is not once in %s" % (key, template))
        text = text.replace(key, value)
    with open(output, "w", encoding="utf-8") as f:
        f.write(text)


if __name__ == "__main__":
    main()
