#!/usr/bin/env bash
# The native program on the desktops people run besides X11 with PulseAudio,
# one show each: weston (with a seat: nested in Xvfb :82, whose screen is its
# output, 1280x1024) and PipeWire with WirePlumber and a null sink on
# PipeWire's own clock, and ALSA's file plugin, which takes bytes unpaced.
#   - Wayland, sound through pipewire-pulse: the show's own checks (black,
#     the banner, the logo, the dots, silence then music, SIGTERM);
#   - Wayland, sound through ALSA's file plugin: into the last phase; from
#     3 s in the file grows no faster than real time; it holds the music;
#     its two screens are the X11 run's;
#   - X11 (Xvfb :83, openbox), sound through SDL's own PipeWire driver: into
#     the last phase; pw-record hears silence, then the music;
#   - Wayland: another window taking the focus ends the show, status 0;
#   - Wayland, no sound server at all: "Sorry, this demo needs SOUND!" in
#     zenity's box, which SIGTERM takes away with the program;
#   - Wayland: the compositor going away ends the show, status 0.
# Each recording is held against the capture's WAV: its loudness and its
# rough frequency over the music's first 2 s.
# Environment: AQ_BUILD_DIR (the native build, already built), AQ_KEEP=1.
set -uo pipefail
. "$(dirname "$0")/../lib/harness.sh"
. "$(dirname "$0")/../lib/sdlshow.sh"

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${AQ_BUILD_DIR:-$root/build}
# The test build of the face: the shipped sources, which also tell their counts.
binary=$build/tests/sdl/aq_sdlshow
capture=$build/platform/capture/amberquillon-capture

needtools Xvfb openbox weston dbus-daemon pipewire wireplumber pipewire-pulse pw-record zenity import convert \
  parecord pactl sox soxi
[ -x "$binary" ] || die "no $binary: build the native tree first"
[ -x "$capture" ] || die "no $capture: build the native tree first"

workdir desktops
privatehome
unset SDL_VIDEODRIVER SDL_AUDIODRIVER DISPLAY

# The capture's sound, the reference for every recording.
"$capture" --wav "$work/capture.wav" >"$work/capture.log" 2>&1 || die "capture: $(tail -2 "$work/capture.log")"

freedisplay :82
freedisplay :83
startx :82 1280x1024x24
DISPLAY=:82 weston --backend=x11-backend.so --use-pixman --socket=aq-wayland --width=1280 --height=1024 \
  --idle-time=0 >"$work/weston.log" 2>&1 &
weston=$!
track "$weston"
for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/aq-wayland" ] && break; sleep 0.1; done
[ -S "$XDG_RUNTIME_DIR/aq-wayland" ] || die "weston did not come up: $(tail -3 "$work/weston.log")"
# The bare desktop, once weston has faded it in: what the message box is
# found against. Below its panel, whose clock goes on.
panel=34
desktop=1280x$((1024 - panel))+0+$panel
settled=""
for i in $(seq 100); do
  DISPLAY=:82 timeout 10 import -window root "$work/desktop-$((i % 2)).png" 2>/dev/null
  [ "$i" -gt 1 ] && [ "$(compare -metric AE "$work/desktop-0.png[$desktop]" "$work/desktop-1.png[$desktop]" null: 2>&1)" = 0 ] &&
    { settled=1; break; }
  sleep 0.1
done
[ -n "$settled" ] || die "weston's desktop never settled"
mv "$work/desktop-$((i % 2)).png" "$work/desktop.png"
# The Wayland runs' program has no X display; the screenshots do.
cat >"$work/onwayland" <<EOF
#!/bin/sh
unset DISPLAY
export SDL_VIDEODRIVER=wayland WAYLAND_DISPLAY=aq-wayland
exec "$binary" "\$@"
EOF
chmod +x "$work/onwayland"

startpipewire ci_sink

export DISPLAY=:82

# pwrecord: the null sink as pw-record hears it, into $work/sound.wav; sets
# $recorder and $recordstart as record does.
pwrecord() {
  pw-record --target ci_sink -P '{ stream.capture.sink = true }' --rate 44100 --channels 2 --format s16 \
    "$work/sound.wav" 2>"$work/pw-record.log" &
  recording "pw-record did not start" "$work/pw-record.log"
}

# likecapture FILE WHAT: FILE's first 2 s of music (or what there is) against the capture's,
# by loudness and rough frequency.
stat2() {  # stat2 FILE FROM LENGTH: "RMS FREQUENCY" of LENGTH s from FROM
  sox "$1" -n trim "$2" "$3" stat 2>&1 |
    awk '/^RMS +amplitude/ { r = $3 } /^Rough +frequency/ { f = $3 } END { print r, f }'
}
onsetof() {  # onsetof FILE: the first tenth of a second of sound
  local length step
  length=$(soxi -D "$1" 2>/dev/null || echo 0)
  for step in $(seq 0 1 $(awk "BEGIN { print int(($length - 0.1) * 10) }")); do
    if fcmp "$(sox "$1" -n trim "$(awk "BEGIN { print $step / 10 }")" 0.1 stat 2>&1 |
      awk '/^RMS +amplitude/ { print $3 }') > 0.005"; then
      awk "BEGIN { print $step / 10 }"
      return
    fi
  done
}
likecapture() {
  local onset got want length
  onset=$(onsetof "$1")
  [ -n "$onset" ] || { fail "$2: silent throughout"; return; }
  # A busy machine slows the show, and the recording may end sooner after
  # the onset: the same length of both, then, but at least a second.
  length=$(awk "BEGIN { l = $(soxi -D "$1") - $onset - 0.2; print l < 2 ? l : 2 }")
  fcmp "$length >= 1" || { fail "$2: only $length s of music recorded"; return; }
  got=$(stat2 "$1" "$onset" "$length")
  want=$(stat2 "$work/capture.wav" "$(onsetof "$work/capture.wav")" "$length")
  set -- "$2" $got $want
  echo "   $1 ($length s): RMS $2, frequency $3; the capture's: RMS $4, frequency $5"
  if fcmp "$2 > $4 * 0.9 && $2 < $4 * 1.1 && $3 > $5 * 0.9 && $3 < $5 * 1.1"; then
    pass "$1: the capture's music"
  else
    fail "$1: not the capture's music"
  fi
}

# ---- Wayland, pipewire-pulse ----------------------------------------------------

echo "== Wayland, pipewire-pulse"
program=$work/onwayland
export SDL_AUDIODRIVER=pulseaudio
sdlshow
likecapture "$work/sound.wav" "pipewire-pulse"

# ---- Wayland, ALSA's file plugin: into the last phase --------------------------

echo "== Wayland, ALSA's file plugin over null"
cat >"$HOME/.asoundrc" <<EOF
pcm.!default { type file slave.pcm null file "$work/alsa.raw" format raw }
EOF
export SDL_AUDIODRIVER=alsa
# ALSA's own configuration sends its default to a PulseAudio server it finds.
# What the file has grown by from 3 s in: before the first callback SDL's own
# thread writes silence unpaced for as long as the opening takes.
( sleep 3; echo "$(now) $(stat -c %s "$work/alsa.raw" 2>/dev/null || echo 0)" >"$work/alsa.at3" ) &
PULSE_SERVER=unix:$work/no-such-server sdlfinalpair wayland
alsaend=$(now)
waylandpair=$pair
rm -f "$HOME/.asoundrc"
size=$(stat -c %s "$work/alsa.raw" 2>/dev/null || echo 0)
read -r alsa3 size3 <"$work/alsa.at3"
grown=$((size - size3))
took=$((alsaend - alsa3))
echo "   alsa: $size bytes in all, $grown of them in the last $took ms"
# Real time, with the device's lead: under half a second, and a thousandth.
if [ "$size3" -gt 0 ] && fcmp "$grown <= ($took / 1000 * 1.001 + 0.6) * 176400"; then
  pass "ALSA's file plugin: $grown bytes in $took ms, no faster than real time"
else
  fail "ALSA's file plugin: $grown bytes in $took ms"
fi
sox -t raw -r 44100 -e signed -b 16 -c 2 -L "$work/alsa.raw" "$work/alsa.wav" 2>/dev/null
likecapture "$work/alsa.wav" "ALSA's file plugin"

# ---- X11, SDL's PipeWire driver: into the last phase --------------------------

echo "== X11, SDL's PipeWire driver"
startx :83 1280x1024x24
export DISPLAY=:83
startwm
program=$binary
export SDL_AUDIODRIVER=pipewire
pwrecord
sdlfinalpair x11
x11pair=$pair
stoppid "$recorder"
likecapture "$work/sound.wav" "SDL's PipeWire driver"
lead=$(awk "BEGIN { print ($started - $recordstart) / 1000 }")
onset=$(onsetof "$work/sound.wav")
if [ -n "$onset" ] && fcmp "$onset > $lead + 3"; then pass "SDL's PipeWire driver: silence, then the music at $onset s"; else
  fail "SDL's PipeWire driver: sound at ${onset:-none} s, the program started at $lead s"; fi
echo "   pairs: Wayland $waylandpair / X11 $x11pair"
if [ -n "$waylandpair" ] && [ "$waylandpair" = "$x11pair" ]; then
  pass "the last phase's two screens are the same on Wayland as on X11"
else
  fail "the last phase differs between Wayland and X11"
fi
export DISPLAY=:82
program=$work/onwayland
export SDL_AUDIODRIVER=pulseaudio

# ---- Wayland: focus lost -------------------------------------------------------

echo "== Wayland, another window takes the focus"
start focus
sleep 2
WAYLAND_DISPLAY=aq-wayland weston-simple-shm >"$work/other.log" 2>&1 &
other=$!
track "$other"
waitexit "$show" 5
status=$?
if [ "$status" = 0 ]; then pass "focus lost: the show ends, status 0"; else fail "focus lost: status $status"; fi
stoppid "$show"
stoppid "$other"

# ---- Wayland: no sound server ---------------------------------------------------

echo "== Wayland, no sound server"
# newbox NAME: a screenshot NAME of the screen now, and what it shows below
# weston's panel that the bare desktop's did not: "WxH+X+Y MEAN DARK", its
# rectangle, its mean gray and the share of its pixels that are dark (the
# text, the icon), or nothing.
newbox() {
  local geometry
  timeout 10 import -window root "$work/$1.png" 2>/dev/null
  geometry=$(convert "$work/desktop.png" "$work/$1.png" -crop "$desktop" +repage -compose difference -composite \
    -colorspace gray -threshold 5% -format '%@' info: 2>/dev/null)
  case $geometry in ''|0x0*|1x1*) return ;; esac
  set -- "$1" "${geometry%%+*}" "${geometry#*+}"
  geometry="$2+${3%%+*}+$((${3#*+} + panel))"
  echo "$geometry $(mean "$work/$1.png" "$geometry") $(convert "$work/$1.png" -crop "$geometry" +repage -colorspace gray \
    -threshold 40% -negate -format '%[fx:mean]' info:)"
}
# isbox "WxH+X+Y MEAN DARK": a message box's size, light, with dark marks on it.
isbox() {
  local size=${1%%+*}
  set -- "${size%x*}" "${size#*x}" $1
  fcmp "$1 >= 200 && $1 <= 1000 && $2 >= 100 && $2 <= 800 && $4 > 0.7 && $5 > 0.005 && $5 < 0.2"
}
# nobox NAME TRIES PAUSE: screenshots NAME until one shows nothing new, at
# most TRIES, PAUSE s apart; $box is what the last one showed.
nobox() {
  for _ in $(seq "$2"); do
    box=$(newbox "$1")
    [ -z "$box" ] && return
    sleep "$3"
  done
}
# Weston takes the earlier runs' windows away a frame or so after they end.
nobox nosound-before 100 0.1
[ -z "$box" ] || fail "no sound: still on the screen before the program: $box"
unset SDL_AUDIODRIVER
PULSE_SERVER=unix:$work/no-such-server PIPEWIRE_REMOTE=no-such-server start nosound env --default-signal=INT \
  "$program"
# The zenity that shows the box (SDL 2.32 first runs one for its version).
zenity=""
for _ in $(seq 100); do
  for candidate in $(pgrep -x zenity -s "$(ps -o sid= -p "$show" | tr -d ' ')"); do
    grep -qaz 'Sorry, this demo needs SOUND!' "/proc/$candidate/cmdline" 2>/dev/null && zenity=$candidate
  done
  [ -n "$zenity" ] && break
  sleep 0.1
done
if [ -n "$zenity" ]; then
  # Until zenity has drawn its window.
  box=""
  for _ in $(seq 40); do
    box=$(newbox nosound-box)
    [ -n "$box" ] && isbox "$box" && break
    kill -0 "$zenity" 2>/dev/null || break
    sleep 0.5
  done
  echo "   zenity $zenity, given the text; what it put on the screen: ${box:-nothing}"
  if [ -n "$box" ] && isbox "$box"; then pass "no sound: zenity shows \"Sorry, this demo needs SOUND!\""; else
    fail "no sound: no box on screen"; fi
  signalled=$(now)
  kill -TERM "$show"
  waitexit "$show" 5
  status=$?
  took=$(($(now) - signalled))
  for _ in $(seq 20); do kill -0 "$zenity" 2>/dev/null || break; sleep 0.1; done
  if [ "$status" = 0 ] && [ "$took" -le 500 ] && ! kill -0 "$zenity" 2>/dev/null; then
    pass "no sound: SIGTERM ends the program and the box, status 0 after $took ms"
  else
    fail "no sound: SIGTERM: status $status after $took ms"
  fi
  nobox nosound-after 20 0.25
  if [ -z "$box" ]; then pass "no sound: the box is gone from the screen"; else fail "no sound: still on the screen: $box"; fi
else
  fail "no sound: no zenity given the text: $(tail -3 "$work/nosound.log")"
fi
stoppid "$show"
grep -q 'Sorry, this demo needs SOUND!' "$work/nosound.log" || fail "no sound: nothing on stderr"

# ---- Wayland: the compositor goes away (last: it takes weston) ---------------

# weston has no way to close a client's window from outside; its going away
# closes them all, and SDL makes a quit of it as of a close.
echo "== Wayland, the compositor goes away"
export SDL_AUDIODRIVER=pulseaudio
start gone
sleep 2
kill -TERM "$weston"
waitexit "$show" 5
status=$?
if [ "$status" = 0 ]; then pass "the compositor gone: the show ends, status 0"; else
  fail "the compositor gone: status $status: $(tail -2 "$work/gone.log")"; fi
stoppid "$show"

finish
