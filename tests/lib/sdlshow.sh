# shellcheck shell=bash
# Sourced after harness.sh by the scripts that run the native program (the
# end-to-end run and the installed package's check): the show's own checks on
# a 1280x1024 screen, where the 640x480 picture is doubled between black bars
# 32 pixels high. The caller sets $program and starts the X server, openbox
# and a PulseAudio with the null sink ci_sink. The program tells its counts
# as the test build of its face does (tests/sdl/aq_sdlshow, or the packaged
# program with tests/sdl/presentcount.cpp preloaded): "counts at T s: N
# flips" every 60 flips, and its figures as it ends.

start() {  # start LOG [COMMAND...]: the program (or COMMAND) in the background, its PID in $show
  local log=$1
  shift
  [ $# -gt 0 ] || set -- "$program"
  "$@" >"$work/$log.log" 2>&1 &
  show=$!
  track "$show"
}

# at X Y W H: where a rectangle of the 640x480 picture is, doubled on screen.
at() { echo "$(($3 * 2))x$(($4 * 2))+$(($1 * 2))+$(($2 * 2 + 32))"; }

# pairsof PICTURE: the lit pairs on the bar of a screenshot.
pairsof() {
  convert "$1" -crop "$(at 0 470 640 1)" +repage -scale 640x1! -colorspace gray \
    -threshold 50% -format '%c' histogram:info: | awk '/gray\(255\)|white/ { print int($1 / 4) }'
}

# sdlshow: the show from the start: black first, then from about 8 s the
# banner, the logo at the top right and the dots; the sink's monitor records
# silence and then the music; SIGTERM before the crash ends it with status 0
# within 0.5 s, and the program says it was SIGTERM and who sent it; the
# software renderer is the one drawing.
sdlshow() {
  echo "== the show"
  record ci_sink

  start show
  started=$(now)
  # The first second is black: shot once the 60th frame is up (the banner
  # begins at the 62nd, and is still faint half a second later), as a busy
  # machine may take a second to put up the window at all.
  waitcount "$show" "$work/show.log" "^amberquillon: counts at .* 60 flips" 1 ||
    fail "no 60th flip: $(tail -3 "$work/show.log")"
  timeout 10 import -window root "$work/early.png" 2>/dev/null || fail "screenshot early"
  # The show's clock is its flips, which a busy machine slows down: the 4th
  # pair (frame 384, 6.4 s in at 60 Hz) is looked for once the program tells
  # its 480th flip (8 s at 60 Hz), never at a fixed time.
  waitcount "$show" "$work/show.log" "^amberquillon: counts at .* 480 flips" 1 ||
    fail "no 480th flip: $(tail -3 "$work/show.log")"
  for _ in 1 2 3 4 5; do
    timeout 10 import -window root "$work/eight.png" 2>/dev/null || { fail "screenshot eight"; break; }
    pairs=$(pairsof "$work/eight.png")
    [ "${pairs:-0}" -ge 4 ] && break
  done
  seen=$(($(now) - started))
  left=$((10000 - ($(now) - started)))
  [ "$left" -gt 0 ] && sleep "$(awk "BEGIN { print $left / 1000 }")"
  if kill -0 "$show" 2>/dev/null; then pass "the show runs after $(($(now) - started)) ms"; else
    fail "the show ended by itself: $(tail -3 "$work/show.log")"; fi
  killed=$(now)
  kill -TERM "$show"
  waitexit "$show" 5
  status=$?
  took=$(($(now) - killed))
  if [ "$status" = 0 ] && [ "$took" -le 500 ]; then pass "SIGTERM: status 0 after $took ms"; else
    fail "SIGTERM: status $status after $took ms"; fi
  if grep -q "^amberquillon: the show ended: SIGTERM from process $$ (" "$work/show.log"; then
    pass "SIGTERM: $(grep -m1 'the show ended' "$work/show.log")"
  else
    fail "SIGTERM: the program does not say it ended on SIGTERM from $$: $(tail -2 "$work/show.log")"
  fi
  sleep 0.3
  stoppid "$recorder"
  grep -hE '(audio|video):' "$work/show.log" | sed 's/^/   /'
  # Xvfb's GL is Mesa's CPU rasterizer, which costs a core where SDL's own
  # software renderer costs a quarter of one.
  if grep -q 'renderer software$' "$work/show.log"; then pass "the software renderer in place of CPU-drawn GL"; else
    fail "not the software renderer: $(grep -h 'video:' "$work/show.log")"; fi

  # The root is white: black means the show's window. At its 60th frame the
  # banner has at most begun to fade in.
  early=$work/early.png
  if fcmp "$(maxof "$early" 1280x32+0+0) == 0 && $(maxof "$early" 1280x960+0+32) < 0.3"; then
    pass "60th flip: black, the banner at most faint"
  else
    fail "60th flip: not the black start"
  fi
  eight=$work/eight.png
  bars=$(maxof "$eight" 1280x32+0+0)
  lowbar=$(maxof "$eight" 1280x32+0+992)
  rule=$(mean "$eight" "$(at 0 392 640 1)")
  text=$(mean "$eight" "$(at 228 402 186 46)")
  logo=$(mean "$eight" "$(at 560 0 80 80)")
  leftoflogo=$(maxof "$eight" "$(at 0 0 540 80)")
  dot=$(maxof "$eight" "$(at 0 470 2 2)")
  gap=$(maxof "$eight" "$(at 2 470 4 2)")
  echo "   at $seen ms: bars $bars/$lowbar rule $rule text $text logo $logo left $leftoflogo dot $dot gap $gap pairs ${pairs:-0}"
  if fcmp "$bars == 0 && $lowbar == 0"; then pass "$seen ms: black bars above and below"; else
    fail "$seen ms: bars not black"; fi
  if fcmp "$rule > 0.9 && $text > 0.05"; then pass "$seen ms: the banner"; else fail "$seen ms: no banner"; fi
  if fcmp "$logo > 0.05 && $leftoflogo == 0"; then pass "$seen ms: the logo at the top right"; else
    fail "$seen ms: no logo at the top right"; fi
  if fcmp "$dot > 0.9 && $gap == 0" && [ "${pairs:-0}" -ge 4 ]; then pass "$seen ms: $pairs dot pairs"; else
    fail "$seen ms: dots ($dot, $gap, ${pairs:-0} pairs)"; fi

  # The null sink takes its time over the first blocks, so the recording's
  # clock lags the screen's: look for the onset rather than at fixed times.
  recorded=$(soxi -D "$work/sound.wav" 2>/dev/null || echo 0)
  onset=$(soundonset "$recorded")
  lead=$(awk "BEGIN { print ($started - $recordstart) / 1000 }")
  if [ -z "$onset" ]; then
    fail "the recording ($recorded s) is silent throughout"
  else
    # The tenth before the onset may hold the first, soft samples.
    quiet=$(rms 0 "$(awk "BEGIN { print $onset - 0.1 }")")
    loud=$(rms "$onset" 1)
    echo "   sound: $recorded s recorded, onset at $onset s (the program started at $lead s), RMS $loud"
    # The 4th pair comes at frame 384, 6.4 s in; the sink may drop some of the
    # first silence, so ask for 3 s of it.
    if fcmp "$onset > $lead + 3 && $quiet == 0"; then pass "silence until after the 4th pair"; else
      fail "sound before the 4th pair: onset at $onset s, RMS $quiet before it"; fi
    if fcmp "$loud > 0.02"; then pass "the music plays (RMS $loud)"; else fail "no music after $onset s"; fi
  fi
}

# sdlfinalpair NAME: a run into the show's last phase; sets $pair to the two
# screens it flips between there. The last strip lands in frame 1063 and
# frame 1064 copies nothing, so from the 1065th flip on both buffers are
# final: the counts at 1080 flips come after it.
sdlfinalpair() {
  local status
  pair=""
  start "$1"
  if waitcount "$show" "$work/$1.log" "^amberquillon: counts at .* 1080 flips" 1; then
    pair=$(screenpair "$1" 40) || fail "$1: no steady pair of screens"
    kill -TERM "$show"
    waitexit "$show" 5
    status=$?
    [ "$status" = 0 ] || fail "$1: SIGTERM in the last phase: status $status"
  else
    fail "$1: the show did not reach its last phase: $(grep -v counts "$work/$1.log" | tail -2)"
  fi
  stoppid "$show"
}
