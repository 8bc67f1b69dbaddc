# shellcheck shell=bash
# Sourced after harness.sh by the scripts that run a Windows program under
# Wine (the end-to-end runs and the release's zip): a fresh prefix and the
# show's own checks on a 640x480 screen. The caller sets WINEPREFIX,
# WINEARCH, DISPLAY and $exe (and $root, to build the program).

# Wine's processes first, while their X servers still run.
precleanup() {
  timeout 20 wineserver -k 2>/dev/null
  timeout 20 wineserver -w 2>/dev/null
}

# winetarget ARCH: what builds and runs the Windows program for x86_64 or
# i686: sets triple, toolchain, builddir, program and prefixarch.
winetarget() {
  case $1 in
    x86_64) triple=x86_64-w64-mingw32 toolchain=mingw-w64.cmake builddir=build-win
      program=amberquillon.exe prefixarch=win64 ;;
    i686) triple=i686-w64-mingw32 toolchain=mingw-w64-i686.cmake builddir=build-win32
      program=amberquillon-win32.exe prefixarch=win32 ;;
    *) die "the Windows program is built for x86_64 or i686, not $1" ;;
  esac
}

# crossbuild DIR LOG: the Windows program for $toolchain, Release, in DIR.
crossbuild() {
  mkdir -p "$1"
  cmake -S "$root" -B "$1" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$toolchain" \
    -DCMAKE_BUILD_TYPE=Release >"$2" 2>&1 || { tail -40 "$2"; die "configure"; }
  cmake --build "$1" -j"$(nproc)" >>"$2" 2>&1 || { tail -40 "$2"; die "build"; }
}

# freshprefix: a new prefix in $WINEPREFIX, ready to run programs.
freshprefix() {
  WINEDLLOVERRIDES="mscoree,mshtml=" timeout 120 wineboot -i >"$work/wineboot.log" 2>&1 ||
    die "wineboot failed: $(tail -5 "$work/wineboot.log")"
  timeout 60 wineserver -w
  # A crash ends the program (status 5) instead of opening a debugger that waits
  # forever; sound goes through PulseAudio alone, so a machine's own sound card
  # cannot stand in for the missing server.
  timeout 60 wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' \
    /v Debugger /d 'C:\windows\system32\nodebugger-here.exe' /f >/dev/null 2>&1 || die "registry"
  timeout 60 wine reg add 'HKCU\Software\Wine\Drivers' /v Audio /d pulse /f >/dev/null 2>&1 || die "registry"
}

# pixel PICTURE X Y: the gray of one pixel, 0 (black) to 1 (white).
pixel() { convert "$1" -colorspace gray -format "%[fx:p{$2,$3}]" info:; }

# What a screenshot shows. The root is white, so black means the show.
classify() {
  local shot=$1
  if fcmp "$(pixel "$shot" 5 5) > 0.5"; then echo none; return; fi
  local all middle logo rule text dot gap
  all=$(maxof "$shot" 640x480+0+0)
  if fcmp "$all == 0"; then echo black; return; fi
  middle=$(mean "$shot" 560x290+0+90)  # black until the dump
  if fcmp "$middle > 0.05"; then echo dump; return; fi
  logo=$(mean "$shot" 80x80+560+0)
  rule=$(pixel "$shot" 100 392)
  text=$(mean "$shot" 186x46+228+402)
  dot=$(maxof "$shot" 2x2+0+470)
  gap=$(maxof "$shot" 4x2+2+470)
  if fcmp "$logo > 0.05 && $dot == 1 && $gap == 0 && $rule == 1"; then echo logo; return; fi
  if fcmp "$rule > 0 && $text > 0"; then echo "banner $rule"; return; fi
  echo other
}

# expectbox WHAT MESSAGE: a box comes up, $readbox reads and closes it (the
# caller sets $title), the program ends with 0.
expectbox() {
  local what=$1 message=$2 pid text status
  wine "$exe" >"$work/$what.log" 2>&1 &
  pid=$!
  track "$pid"
  text=$(timeout 60 wine "$readbox" "$title" 40 | tr -d '\r')
  status=0
  waitexit "$pid" 30 || status=$?
  if [ "$text" = "$message" ]; then pass "$what: box says \"$text\""; else
    fail "$what: box said \"$text\", wanted \"$message\""; fi
  if [ "$status" = 0 ]; then pass "$what: exit status 0"; else fail "$what: exit status $status"; fi
  stoppid "$pid"
}

# wineshow [pair]: $exe's show, screenshots as fast as they come and the
# sink's recording (the caller starts the sink and record first): black, the
# banner fading in, the logo with the dots, the dump, in that order; the dump
# spares the top rows; silence and then the music, which carries on without a
# gap. With pair, the same run goes on into the last phase and sets $pair to
# the two screens it flips between there (as winefinalpair does).
wineshow() {
  local debug=-all
  [ "${1:-}" = pair ] && debug=-all,trace+ddraw
  mkdir -p "$work/shots"
  WINEDEBUG=$debug wine "$exe" >"$work/show.log" 2>&1 &
  show=$!
  track "$show"
  exestart=$(now)
  # Shots as fast as they come, since the show's pace is unknown here; a look
  # now and then tells when the dump has been reached. On two cores shared
  # with the other lanes the show has run at a quarter of its pace (its
  # music 35 s in, the dump past 45 s): the time limit is for a show that
  # never gets there.
  shots=0
  times=()
  dumpseen=""
  while :; do
    elapsed=$(($(now) - exestart))
    kill -0 "$show" 2>/dev/null || break
    [ -n "$dumpseen" ] && [ "$elapsed" -gt 12000 ] && break
    [ "$elapsed" -gt 180000 ] && break
    shot=$work/shots/$(printf %03d $shots).png
    timeout 10 import -window root "$shot" 2>/dev/null || continue
    times+=("$elapsed")
    shots=$((shots + 1))
    if [ -z "$dumpseen" ] && [ $((shots % 8)) = 0 ] && [ "$(classify "$shot")" = dump ]; then
      dumpseen=1
    fi
  done
  if kill -0 "$show" 2>/dev/null; then
    pass "the show still runs after $(($(now) - exestart)) ms (it never ends by itself here)"
  else
    wait "$show"
    fail "the show ended by itself, status $?: $(tail -3 "$work/show.log")"
  fi
  if [ "${1:-}" = pair ]; then
    pair=""
    if waitcount "$show" "$work/show.log" ddraw_surface1_Flip 1066; then
      pair=$(screenpair show 40) || fail "no steady pair of screens in the last phase"
    else
      fail "the show did not reach its last phase"
    fi
  fi
  stoppid "$show"
  sleep 0.3
  stoppid "$recorder"
  recordend=$(now)

  declare -A firstseen=()
  dimmest=1
  for ((i = 0; i < shots; i++)); do
    kind=$(classify "$work/shots/$(printf %03d $i).png")
    echo "$i ${times[i]} $kind" >>"$work/shots.txt"
    if [[ $kind == banner* ]]; then
      fcmp "${kind#banner } < $dimmest" && dimmest=${kind#banner }
      kind=banner
    fi
    [ -z "${firstseen[$kind]:-}" ] && firstseen[$kind]=$i:${times[i]}
  done
  order=""
  for kind in black banner logo dump; do
    if [ -n "${firstseen[$kind]:-}" ]; then
      pass "screenshot ${firstseen[$kind]%%:*} at ${firstseen[$kind]#*:} ms shows the $kind"
      order="$order ${firstseen[$kind]%%:*}"
    else
      fail "no screenshot showed the $kind (see shots.txt)"
    fi
  done
  if [ "$(echo $order | tr ' ' '\n' | sort -n | tr '\n' ' ')" = "$(echo $order | tr ' ' '\n' | tr '\n' ' ')" ]; then
    pass "in the show's order ($shots screenshots)"
  else
    fail "out of order:$order"
  fi
  if fcmp "$dimmest < 0.9"; then pass "the banner fades in (its rule seen at $dimmest)"; else
    fail "the banner was never seen fading in"; fi
  if [ -n "${firstseen[dump]:-}" ]; then
    # The dump leaves the top 16384 bytes of the screen alone: the top left stays
    # black, the logo stays at the top right.
    last=$work/shots/$(printf %03d $((shots - 1))).png
    if fcmp "$(maxof "$last" 400x12+0+0) == 0 && $(mean "$last" 80x12+560+0) > 0.05"; then
      pass "the dump spares the top rows"
    else
      fail "the dump's top rows"
    fi
  fi

  # ---- the recording ----------------------------------------------------------

  recorded=$(soxi -D "$work/sound.wav" 2>/dev/null || echo 0)
  wall=$(awk "BEGIN { print ($recordend - $recordstart) / 1000 }")
  lead=$(awk "BEGIN { print ($exestart - $recordstart) / 1000 }")
  if fcmp "$recorded > 0.7 * $wall && $recorded < $wall + 1"; then
    pass "recorded $recorded s of $wall s"
  else
    fail "recorded $recorded s in $wall s"
  fi
  onset=$(soundonset "$recorded")
  if [ -z "$onset" ]; then
    fail "the recording is silent throughout"
  else
    # The recording may start late or drop a little under load: what it lacks
    # of the wall time is the slack of the comparisons with the screenshots.
    slack=$(awk "BEGIN { d = $wall - $recorded; print (d > 0 ? d : 0) }")
    # The piece fades in, so its first quiet bars count as sound only by their
    # samples: demand exact zeros for the first half second, then the onset.
    if fcmp "$onset >= 0.5" && fcmp "$(rms 0 0.5) == 0"; then
      pass "silence first: zeros, then sound from $onset s"
    else
      fail "no silence before the music at $onset s"
    fi
    if [ -n "${firstseen[black]:-}" ] && fcmp "$onset + $slack + 0.5 > $lead + ${firstseen[black]#*:} / 1000"; then
      pass "the music comes after the black start"
    else
      fail "the music at $onset s (+$slack s) comes before the black start"
    fi
    if [ -n "${firstseen[dump]:-}" ] && fcmp "$onset < $lead + ${firstseen[dump]#*:} / 1000 + 0.5"; then
      pass "the music comes before the dump"
    else
      fail "the music at $onset s comes after the dump"
    fi
    loud=0 quiet=0
    for step in $(seq 1 16); do
      at=$(awk "BEGIN { print $onset + $step * 0.25 }")
      fcmp "$at + 0.25 < $recorded" || break
      value=$(rms "$at" 0.25)
      if fcmp "$value > 0.01"; then loud=$((loud + 1)); else quiet=$((quiet + 1)); fi
    done
    total=$(rms "$onset" 4)
    if [ "$loud" -ge 12 ] && [ "$quiet" -eq 0 ] && fcmp "$total > 0.05"; then
      pass "the music carries on: RMS $total over 4 s, no gap in $loud quarter seconds"
    else
      fail "the music after $onset s: RMS $total, $loud loud and $quiet quiet quarter seconds"
    fi
  fi
}

# winefinalpair NAME: a run into the show's last phase; sets $pair to the two
# screens it flips between there. Wine's DirectDraw trace has a line for each
# Flip as it is called: at the 1066th (frame 1065's) the flip that ended
# frame 1064, after the last strip, is done and both buffers are final.
winefinalpair() {
  pair=""
  WINEDEBUG=-all,trace+ddraw wine "$exe" >"$work/$1.log" 2>&1 &
  show=$!
  track "$show"
  if waitcount "$show" "$work/$1.log" ddraw_surface1_Flip 1066; then
    pair=$(screenpair "$1" 40) || fail "$1: no steady pair of screens"
  else
    fail "$1: the show did not reach its last phase"
  fi
  stoppid "$show"
  rm -f "$work/$1.log"
}
