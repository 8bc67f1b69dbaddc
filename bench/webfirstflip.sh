#!/usr/bin/env bash
# bench/webfirstflip.py in the three engines, with a sound server and the X
# display (:63) they need. The sound goes to PipeWire's null sink, as on
# Debian 13's desktop and in tests/e2e/web.sh; AQ_BENCH_SINK=pulse takes
# PulseAudio's instead. On that one Firefox reports a context 'running' 0.2
# to 1.8 s after its resume (the sink seems to sleep while nothing plays),
# where on PipeWire's, or on PulseAudio's with another stream playing, it
# takes about 20 ms.
# Usage: bench/webfirstflip.sh SITE [PEER_SITE] [--rounds N]
set -uo pipefail
. "$(dirname "$0")/../tests/lib/harness.sh"
root=$(cd "$(dirname "$0")/.." && pwd)
needtools chromium chromedriver firefox-esr WebKitWebDriver Xvfb openbox pactl /usr/bin/python3
workdir webbench
privatehome
if [ "${AQ_BENCH_SINK:-pipewire}" = pulse ]; then
  needtools pulseaudio
  startpulse aq_webbench
else
  needtools pipewire wireplumber pipewire-pulse dbus-daemon
  startpipewire aq_webbench
fi
freedisplay :63
startx :63 1024x768x24
export DISPLAY=:63
startwm
/usr/bin/python3 "$root/bench/webfirstflip.py" "$@"
finish
