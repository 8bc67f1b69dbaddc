#!/usr/bin/env bash
# Builds the web face (build-web/site/) and serves it on this machine only,
# printing the link to open. Installs whatever packages are missing first
# (apt-get, with sudo when not root). Ctrl-C stops the server.
# Environment: AQ_WEB_PORT (default 8640).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh web
port=${AQ_WEB_PORT:-8640}
# Debian's emscripten finds its node modules here; the node on PATH may not be Debian's.
export NODE_PATH=/usr/share/nodejs
cmake -S . -B build-web --toolchain /usr/share/emscripten/cmake/Modules/Platform/Emscripten.cmake \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-web -j"$(nproc)"
echo "the show: http://127.0.0.1:$port/  (Ctrl-C stops the server)" >&2
exec /usr/bin/python3 -m http.server --bind 127.0.0.1 --directory build-web/site "$port"
