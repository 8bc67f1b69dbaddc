#!/usr/bin/env bash
# The native program over the whole show while every core is busy: a private
# X server (:71 unless AQ_LOAD_DISPLAY says otherwise) of AQ_LOAD_SCREEN pixels
# with openbox, a PulseAudio null sink, and one busy loop per core (each ends
# by itself after the run's length plus a margin). The default screen is the
# show's own 640x480: on a larger one every frame is scaled up and copied
# through an X server that the loops starve, and some flips come late. The
# show is ended with SIGTERM once it is in its final phase, AQ_LOAD_SECONDS
# (default 21) after its start.
# Passes when the show got past the dump, the sound never ran dry (0
# underruns) and kept pace with the picture, no more than 1 % of the frames
# missed their tick, and the exit status is 0. Prints the figures, with the
# program's peak resident memory.
# Environment: AQ_BUILD_DIR (the native build, already built; default
# build-load), AQ_LOAD_DISPLAY, AQ_LOAD_SECONDS, AQ_LOAD_HOGS (default: one per
# core, 0 for a quiet run to compare with), AQ_KEEP=1 keeps the work directory.
set -uo pipefail
. "$(dirname "$0")/../lib/harness.sh"

root=$(cd "$(dirname "$0")/../.." && pwd)
eval "$(python3 "$root/tests/lib/timeline.py")"
build=${AQ_BUILD_DIR:-$root/build-load}
# The test build of the face tells the figures the shipped program keeps to itself.
program=$build/tests/sdl/aq_sdlshow
display=${AQ_LOAD_DISPLAY:-:71}
screen=${AQ_LOAD_SCREEN:-640x480}
seconds=${AQ_LOAD_SECONDS:-21}
hogs=${AQ_LOAD_HOGS:-$(nproc)}

needtools Xvfb openbox xdotool wmctrl import convert pulseaudio pactl parecord soxi /usr/bin/time
[ -x "$program" ] || die "no $program: build the native tree first"

workdir load
privatehome
export SDL_AUDIODRIVER=pulseaudio
unset SDL_VIDEODRIVER

freedisplay "$display"
startx "$display" "${screen}x24"
export DISPLAY=$display
startwm
startpulse load_sink
record load_sink

# The hogs run at the program's own priority and outlive the show.
hogpids=()
for ((i = 0; i < hogs; i++)); do
  timeout $((seconds + 20)) bash -c 'while :; do :; done' &
  hogpids+=($!)
  track $!
done
sleep 1
echo "== the show under $hogs busy loops on $(nproc) cores"

/usr/bin/time -v -o "$work/time.txt" timeout $((seconds + 30)) "$program" >"$work/show.log" 2>&1 &
timer=$!
track "$timer"
started=$(now)
# The show itself, under time and timeout: SIGTERM goes to it alone.
show=""
for _ in $(seq 100); do
  t=$(pgrep -P "$timer" | head -1)
  [ -n "$t" ] && show=$(pgrep -P "$t" | head -1)
  [ -n "$show" ] && break
  sleep 0.05
done
[ -n "$show" ] || die "the show did not start: $(tail -3 "$work/show.log")"

# No screenshot: reading the screen back stalls the X server for a tenth of
# a second under this load, which the flips would count against the show.
left=$((seconds * 1000 - ($(now) - started)))
[ "$left" -gt 0 ] && sleep "$(awk "BEGIN { print $left / 1000 }")"
kill -0 "$show" 2>/dev/null || fail "the show ended by itself: $(tail -3 "$work/show.log")"
busy=0
for p in "${hogpids[@]}"; do kill -0 "$p" 2>/dev/null && busy=$((busy + 1)); done
read -r load1 _ </proc/loadavg
ran=$(($(now) - started))
killed=$(now)
kill -TERM "$show"
waitexit "$timer" 10
status=$?
took=$(($(now) - killed))
for p in "${hogpids[@]}"; do stoppid "$p"; done
sleep 0.3
stoppid "$recorder"

grep -v '^amberquillon: counts at' "$work/show.log" | sed -n 's/^amberquillon: /   /p'
echo "   $busy of $hogs busy loops still running at the end; load average $load1"
if [ "$status" = 0 ] && [ "$took" -le 1000 ]; then pass "SIGTERM after $ran ms: status 0 after $took ms"; else
  fail "SIGTERM after $ran ms: status $status after $took ms"; fi
[ "$busy" = "$hogs" ] || fail "the busy loops ended before the show"

bytes=$(sed -n 's/.*audio: \([0-9]*\) bytes played, \([0-9]*\) underruns.*/\1/p' "$work/show.log")
underruns=$(sed -n 's/.*audio: \([0-9]*\) bytes played, \([0-9]*\) underruns.*/\2/p' "$work/show.log")
flips=$(sed -n 's/.*video: \([0-9]*\) flips, \([0-9]*\) missed ticks.*/\1/p' "$work/show.log")
missed=$(sed -n 's/.*video: \([0-9]*\) flips, \([0-9]*\) missed ticks.*/\2/p' "$work/show.log")
if [ -z "$underruns" ] || [ -z "$missed" ]; then
  fail "no statistics from the program: $(tail -3 "$work/show.log")"
else
  frames=$((flips + missed))
  share=$(awk "BEGIN { printf \"%.2f\", 100 * $missed / $frames }")
  playing=$(awk "BEGIN { printf \"%.2f\", $bytes / 176400 }")
  echo "   $frames frames: $flips shown, $missed missed ($share %); $playing s of sound played"
  if [ "$flips" -gt "${phasestart[5]}" ]; then pass "past the dump: $flips flips"; else
    fail "only $flips flips: the show had not reached its final phase"; fi
  if [ "$underruns" = 0 ]; then pass "no audio underruns"; else fail "$underruns audio underruns"; fi
  if [ $((missed * 100)) -le "$frames" ]; then pass "missed flips $share % <= 1 %"; else
    fail "missed flips $share % > 1 %"; fi
  # Both run on real time from the start; the first blocks play before the first flip.
  if fcmp "$playing - $frames / 60 > -0.5 && $playing - $frames / 60 < 1"; then
    pass "the sound kept pace with the frames"; else
    fail "$playing s of sound for $frames frames"; fi
fi
rss=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$work/time.txt")
echo "   peak resident memory: ${rss:-?} KB"

finish
