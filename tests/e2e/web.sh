#!/usr/bin/env bash
# The web face end to end: builds the static site with emscripten, runs the
# face's own tests under node, captures the show as the reference, and lets
# headless Chromium play the page from a loopback server
# (tests/web/webcheck.py says what it checks).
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
needtools emcc cmake chromium chromedriver /usr/bin/python3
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
for file in index.html page.js worklet.js amberquillon.js amberquillon.wasm; do
  [ -s "$web/site/$file" ] || fail "the site has no $file"
done
echo "site: amberquillon.wasm $(stat -c %s "$web/site/amberquillon.wasm") bytes," \
  "amberquillon.js $(stat -c %s "$web/site/amberquillon.js") bytes"

mkdir -p "$work/reference"
"$capture" --png "$work/reference/frames" --wav "$work/reference/show.wav" >"$work/capture.log" 2>&1 ||
  { cat "$work/capture.log"; die "the capture fails"; }

# Debian's own python3: another one first on PATH may not have selenium.
/usr/bin/python3 "$root/tests/web/webcheck.py" "$web/site" "$work/reference" || fail "the page in Chromium"
finish
