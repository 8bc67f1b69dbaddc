#!/usr/bin/env bash
# Builds the native program in Release (build-release/) and starts the show
# full screen. Installs whatever packages are missing first (apt-get, with
# sudo when not root). Any arguments go to the program, which ignores them.
set -euo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh run
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  cat >&2 <<'MSG'
There is no display here: the show needs a graphical desktop (X11 or Wayland).
Run this command again from a terminal inside your desktop session (or over
ssh -X from a machine that has one); the show then takes the whole screen.
MSG
  exit 1
fi
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-release -j"$(nproc)" --target amberquillon
echo "starting the show (about 20 s; it ends when you switch away or close it)" >&2
exec build-release/platform/sdl/amberquillon "$@"
