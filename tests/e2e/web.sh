#!/usr/bin/env bash
# The web face end to end: builds the static site with emscripten, runs the
# face's own tests under node, captures the show as the reference, and lets
# three engines play the page from a loopback server under a strict CSP
# (tests/web/webcheck.py says what it checks): headless Chromium (and, in it,
# phones and a slowed CPU), headless Firefox ESR, and WebKitGTK's MiniBrowser
# on a private Xvfb (display :63) with openbox. Firefox and WebKit play into
# PipeWire's null sink.
# Environment: AQ_BUILD_DIR (the native build, already built; its capture is
# the reference), AQ_WEB_BUILD_DIR (default: AQ_BUILD_DIR with -web), AQ_KEEP=1.
set -uo pipefail
. "$(dirname "$0")/../lib/harness.sh"

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${AQ_BUILD_DIR:-$root/build}
web=${AQ_WEB_BUILD_DIR:-$build-web}
capture=$build/platform/capture/amberquillon-capture
# Debian's emscripten finds its node modules here; the node on PATH may not be Debian's.
export NODE_PATH=/usr/share/nodejs
needtools emcc cmake chromium chromedriver firefox-esr WebKitWebDriver Xvfb openbox wmctrl xdotool \
  pipewire wireplumber pipewire-pulse dbus-daemon pactl gzip /usr/bin/python3
[ -x "$capture" ] || die "no capture at $capture: build the native tree first"
workdir web
privatehome

echo "building the web face in $web"
cmake -S "$root" -B "$web" --toolchain /usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake \
  -DCMAKE_BUILD_TYPE=Release >"$work/build.log" 2>&1 &&
  cmake --build "$web" -j"$(nproc)" >>"$work/build.log" 2>&1 ||
  { tail -30 "$work/build.log"; die "the web face does not build"; }
ctest --test-dir "$web" --output-on-failure >"$work/ctest.log" 2>&1 && pass "the face's own tests under node" ||
  { cat "$work/ctest.log"; fail "the face's own tests under node"; }
total=0
totalgz=0
sizes=""
for file in index.html style.css page.js amberquillon.js amberquillon.wasm worklet.js sw.js manifest.webmanifest \
  icon-180.png icon-192.png icon-512.png; do
  [ -s "$web/site/$file" ] || { fail "the site has no $file"; continue; }
  raw=$(stat -c %s "$web/site/$file")
  gz=$(gzip -9c "$web/site/$file" | wc -c)
  sizes+=" $file $raw ($gz),"
  # A first visit fetches them all: the service worker keeps every one.
  total=$((total + raw))
  totalgz=$((totalgz + gz))
done
echo "site, bytes (gzip -9):${sizes%,}"
echo "a visit downloads $total bytes, $totalgz gzipped"
# The page for a visit from disk carries the program as base64, a third
# larger than its file: at most 1.4 times the whole site.
single=$(stat -c %s "$web/site/amberquillon.html" 2>/dev/null || echo 0)
if [ "$single" -gt 0 ] && [ $((single * 10)) -le $((total * 14)) ]; then
  pass "amberquillon.html: $single bytes ($(gzip -9c "$web/site/amberquillon.html" | wc -c) gzipped), \
$(awk "BEGIN { printf \"%.2f\", $single / $total }") times the site's $total"
else
  fail "amberquillon.html: $single bytes, the site's files $total (at most 1.4 times that)"
fi

mkdir -p "$work/reference"
"$capture" --png "$work/reference/frames" --wav "$work/reference/show.wav" >"$work/capture.log" 2>&1 ||
  { cat "$work/capture.log"; die "the capture fails"; }

# Firefox's and WebKit's sound needs a server to play to: PipeWire's null
# sink, as a desktop's. PulseAudio's sleeps up to two seconds while nothing
# plays, and a context that starts on it waits for its next wake-up.
startpipewire aq_web
check=("$root/tests/web/webcheck.py" "$web/site" "$work/reference")
# Debian's own python3: another one first on PATH may not have selenium.
/usr/bin/python3 "${check[@]}" chromium show fullscreen fast slowgl nosound stuck failload failures sandbox drain rates \
  interrupt single offline frames phone throttle ||
  fail "the page in Chromium"
/usr/bin/python3 "${check[@]}" firefox || fail "the page in Firefox"
freedisplay :63
startx :63 1024x768x24
export DISPLAY=:63
startwm
/usr/bin/python3 "${check[@]}" webkit || fail "the page in WebKitGTK"
finish
