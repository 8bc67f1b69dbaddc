#!/usr/bin/env bash
# bench/webfirstflip.py in the three engines, with the sound server and the
# X display (:63) they need, as tests/e2e/web.sh sets them up.
# Usage: bench/webfirstflip.sh SITE [PEER_SITE] [--rounds N]
set -uo pipefail
. "$(dirname "$0")/../tests/lib/harness.sh"
root=$(cd "$(dirname "$0")/.." && pwd)
needtools chromium chromedriver firefox-esr WebKitWebDriver Xvfb openbox pulseaudio pactl /usr/bin/python3
workdir webbench
privatehome
startpulse aq_webbench
freedisplay :63
startx :63 1024x768x24
export DISPLAY=:63
startwm
/usr/bin/python3 "$root/bench/webfirstflip.py" "$@"
finish
