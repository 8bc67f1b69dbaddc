#!/usr/bin/env bash
# The native program end to end on a private X server (:81, 1280x1024, where
# the picture is doubled between black bars) with openbox and a PulseAudio
# null sink:
#   - the show (on the test build of its face, which tells its counts):
#     black first, then from about 8 s the banner, the logo at the top right
#     and the dots; the sink's monitor records silence and then the music;
#     SIGTERM before the crash ends it with status 0 within 0.5 s;
#   - two more runs into the last phase: the two screens it flips between are
#     the same both times (the dump's image is steady);
#   - minimising the window loses the surface and ends the show (status 0),
#     which the test build's event log tells with the focus's new owner;
#   - closing it through the window manager ends it (status 0);
#   - the program as shipped says on stderr why it ended, each time;
#   - no sound server: "Sorry, this demo needs SOUND!" in a box, the program's
#     own file exec'd afresh in a group of its own, closed through the window
#     manager, or ended with SIGTERM or SIGINT within 0.5 s; SIGKILL of the
#     program leaves no box and no process of it behind; no display: "Sorry,
#     you need DirectX 5.0 or higher." on stderr, and why no box came up.
# Environment: AQ_BUILD_DIR (the native build, already built), AQ_KEEP=1 keeps
# the work directory with the screenshots and the recording.
set -uo pipefail
. "$(dirname "$0")/../lib/harness.sh"
. "$(dirname "$0")/../lib/sdlshow.sh"

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${AQ_BUILD_DIR:-$root/build}
shipped=$build/platform/sdl/amberquillon
testbuild=$build/tests/sdl/aq_sdlshow
program=$testbuild
display=:81
title=.amberquillon.

needtools Xvfb openbox xdotool wmctrl xprop import convert pulseaudio pactl parecord sox soxi
[ -x "$shipped" ] && [ -x "$testbuild" ] || die "no $shipped or $testbuild: build the native tree first"

workdir sdl
privatehome
export SDL_AUDIODRIVER=pulseaudio
unset SDL_VIDEODRIVER

# The show's window, once it is mapped.
findwindow() {
  local w
  for _ in $(seq 100); do
    w=$(timeout 2 xdotool search --onlyvisible --name "^$title\$" 2>/dev/null | head -1)
    [ -n "$w" ] && { echo "$w"; return 0; }
    sleep 0.1
  done
  return 1
}

freedisplay "$display"
startx "$display" 1280x1024x24
export DISPLAY=$display
startwm
startpulse ci_sink

# ---- the show -----------------------------------------------------------------

sdlshow

# ---- the last phase, twice ----------------------------------------------------

samepairs sdlfinalpair "$(at 0 90 560 290)"

# ---- losing the display, closing the window ---------------------------------

# saysend LOG WORDS...: the program's last words are "the show ended: WORDS".
saysend() {
  local log=$1
  shift
  if [ "$(grep '^amberquillon: the show ended: ' "$work/$log.log" | tail -1)" = "amberquillon: the show ended: $*" ]; then
    pass "$log: says \"the show ended: $*\""
  else
    fail "$log: does not say \"the show ended: $*\": $(tail -2 "$work/$log.log")"
  fi
}

echo "== minimised"
start minimise
findwindow >/dev/null || fail "minimise: no window"
sleep 1.5
# Looked up again: SDL 2.32 (Debian 13) maps its first window before it
# makes it afresh for the renderer.
window=$(findwindow)
if [ -n "$window" ]; then
  timeout 5 xdotool windowminimize "$window"
  waitexit "$show" 5
  status=$?
  if [ "$status" = 0 ]; then pass "minimised: the show ends, status 0"; else
    fail "minimised: status $status"; fi
  if grep -q '^amberquillon: event at .* s: window minimised$' "$work/minimise.log"; then
    pass "minimised: the event log: $(grep 'event at' "$work/minimise.log" | sed 's/^amberquillon: //' | paste -sd ';')"
  else
    fail "minimised: no event in the log: $(tail -3 "$work/minimise.log")"
  fi
  saysend minimise its window was minimised
fi
stoppid "$show"

program=$shipped
echo "== closed by the window manager"
start close
findwindow >/dev/null || fail "close: no window"
sleep 1.5
timeout 5 wmctrl -c "$title"
waitexit "$show" 5
status=$?
if [ "$status" = 0 ]; then pass "closed: status 0"; else fail "closed: status $status"; fi
saysend close its window was closed
stoppid "$show"

# ---- failure messages -------------------------------------------------------

# The managed windows titled $1, by their EWMH name: SDL's box types its
# WM_NAME "UTF-8", which xdotool cannot read and wmctrl -l of Debian 13
# crashes on.
titled() {
  local w
  for w in $(timeout 2 xprop -root _NET_CLIENT_LIST | sed -n 's/^.*# //p' | tr -d ,); do
    [ "$(timeout 2 xprop -id "$w" _NET_WM_NAME 2>/dev/null)" = "_NET_WM_NAME(UTF8_STRING) = \"$1\"" ] &&
      echo "$w"
  done
}

# The box the show puts up, once it is mapped: its window id in $box.
waitbox() {
  box=""
  for _ in $(seq 100); do
    box=$(titled "${title}ERROR" | head -1)
    [ -n "$box" ] && return 0
    sleep 0.1
  done
  return 1
}

echo "== no sound server"
PULSE_SERVER=unix:$work/no-such-server start nosound
if waitbox; then
  sleep 1
  if kill -0 "$show" 2>/dev/null; then pass "no sound: a box came up and waits"; else
    fail "no sound: the program did not wait for its box"; fi
  timeout 5 wmctrl -ic "$box"
else
  fail "no sound: no box"
fi
waitexit "$show" 5
status=$?
if [ "$status" = 0 ] && grep -q 'Sorry, this demo needs SOUND!' "$work/nosound.log"; then
  pass "no sound: \"Sorry, this demo needs SOUND!\", status 0"
else
  fail "no sound: status $status: $(tail -2 "$work/nosound.log")"
fi
saysend nosound its message box was closed
stoppid "$show"

# The box is the program's own file started afresh (no fork of the threaded
# program that is not followed by exec), in a process group of its own with
# SDL's child. A signal while the box is up ends the program as the button
# would; SIGKILL of the program takes the whole group with it. A background
# job of a script starts with SIGINT ignored: give it back, as a terminal's
# foreground program has it.
boxgone() {  # boxgone GROUP: no box on screen and no process left in GROUP
  local left
  for _ in $(seq 20); do
    left=$(pgrep -g "$1")
    [ -z "$left" ] && [ -z "$(titled "${title}ERROR")" ] && return 0
    sleep 0.1
  done
  echo "   left: $(titled "${title}ERROR") ${left:+$(ps -o pid=,args= -p "$(echo $left | tr ' ' ,)")}"
  return 1
}
for sig in TERM INT KILL; do
  echo "== no sound server, SIG$sig while the box is up"
  PULSE_SERVER=unix:$work/no-such-server start "box$sig" env --default-signal=INT "$program"
  if waitbox; then
    sleep 0.5
    boxpid=$(pgrep -P "$show" -f -- '--amberquillon-box' | head -1)
    if [ -n "$boxpid" ] && [ "$(readlink "/proc/$boxpid/exe")" = "$(readlink -f "$program")" ] &&
       [ "$(ps -o pgid= -p "$boxpid" | tr -d ' ')" = "$boxpid" ]; then
      pass "SIG$sig at the box: the box is the program's file exec'd afresh, $(pgrep -g "$boxpid" | wc -l) processes in its own group"
    else
      fail "SIG$sig at the box: no exec'd box process: $(ps -o pid=,pgid=,args= --ppid "$show")"
      boxpid=$show
    fi
    signalled=$(now)
    kill -"$sig" "$show"
    waitexit "$show" 5
    status=$?
    took=$(($(now) - signalled))
    want=0
    [ "$sig" = KILL ] && want=137
    if [ "$status" = "$want" ] && [ "$took" -le 500 ]; then pass "SIG$sig at the box: status $status after $took ms"; else
      fail "SIG$sig at the box: status $status after $took ms"; fi
    if boxgone "$boxpid"; then pass "SIG$sig at the box: the box is gone with its processes"; else
      fail "SIG$sig at the box: the box or a process of it is left"; fi
    [ "$sig" = KILL ] || saysend "box$sig" "SIG$sig from process $$ (bash)"
  else
    fail "SIG$sig at the box: no box"
  fi
  stoppid "$show"
done

echo "== no display"
DISPLAY= start nodisplay
waitexit "$show" 10
status=$?
if [ "$status" = 0 ] && grep -q 'Sorry, you need DirectX 5.0 or higher.' "$work/nodisplay.log"; then
  pass "no display: \"Sorry, you need DirectX 5.0 or higher.\", status 0"
else
  fail "no display: status $status: $(tail -2 "$work/nodisplay.log")"
fi
# The box's process cannot show the box either, and says why.
if grep -q '^amberquillon: no message box: .' "$work/nodisplay.log"; then
  pass "no display: the box says why it cannot be shown: $(grep -m1 'no message box' "$work/nodisplay.log")"
else
  fail "no display: nothing says why there is no box: $(cat "$work/nodisplay.log")"
fi
# SDL's box falls back on zenity, which at times says it showed the box (or
# its user closed it) with no display to show it on: the program then says so.
if grep -qE '^amberquillon: the show ended: its message (could not be shown in a box|box was closed)$' "$work/nodisplay.log"; then
  pass "nodisplay: says $(grep -m1 'the show ended' "$work/nodisplay.log" | sed 's/^amberquillon: //')"
else
  fail "nodisplay: does not say why it ended: $(tail -2 "$work/nodisplay.log")"
fi
stoppid "$show"

finish
