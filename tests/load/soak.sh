#!/usr/bin/env bash
# The show held in its last phase for a minute of warm-up (four for the
# Windows programs) and then MINUTES more (default 1) on
# every face at once, each sampled once a second (tests/load/soakcheck.py
# says what, and the pass rules):
#   sdl     the native program on Xvfb :75 (640x480) with openbox and
#           PipeWire's null sink (through pipewire-pulse); the counts of the
#           test build of its face (tests/sdl/aq_sdlshow); sdl1 to sdl9 more
#           of it, on :91 to :99
#   web     the web face in headless Chromium; what window.amberquillon tells
#           (flips, missed ticks, blocks handed to the worklet, underruns,
#           catch-ups of the sound's clock), the page's heap, the renderer's CPU
#   wine    amberquillon.exe under Wine on Xvfb :76 (640x480x16), PipeWire's
#           null sink
#   wine32  amberquillon-win32.exe in a 32-bit prefix on Xvfb :77
# The Windows programs count nothing themselves: their flips and blocks are
# counted from Wine's trace of DirectDraw's Flip and waveOutWrite.
# AQ_SOAK_WEB59=1 also runs the web face on a screen refreshing at 59.94 Hz,
# for its figures (its flips follow that screen, so only the sound is checked).
# Environment: AQ_BUILD_DIR (native build, built), AQ_WEB_BUILD_DIR (default
# BUILD-web, with site/), AQ_WIN_BUILD_DIR / AQ_WIN32_BUILD_DIR (default
# build-win, build-win32 beside BUILD; tests/e2e/wine.sh builds them),
# AQ_SOAK_FACES (default "sdl web wine wine32"), AQ_KEEP=1 keeps the samples,
# AQ_SOAK_TIMING=figures prints the rules on time rather than holding them.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
. "$root/tests/lib/harness.sh"
. "$root/tests/lib/wineshow.sh"
build=${AQ_BUILD_DIR:-$root/build}

# ---- one face ---------------------------------------------------------------

# usage() of the sampler: RSS in kB and CPU seconds of PID.
usage() {
  local rss ticks
  rss=$(awk '/^VmRSS:/ { print $2 }' "/proc/$1/status" 2>/dev/null) || return 1
  ticks=$(awk '{ print $14 + $15 }' "/proc/$1/stat" 2>/dev/null) || return 1
  echo "$rss $(awk "BEGIN { print $ticks / $(getconf CLK_TCK) }")"
}

# The native program (on the test build of its face, which tells its counts
# and every event that can end a run) on DISPLAY: waits for its last phase,
# then one line a second.
soaksdl() {
  local display=$1 program=$build/tests/sdl/aq_sdlshow line sample end
  [ -x "$program" ] || die "no $program"
  privatehome
  export SDL_AUDIODRIVER=pulseaudio
  unset SDL_VIDEODRIVER
  freedisplay "$display"
  startx "$display" 640x480x24
  export DISPLAY=$display
  startwm
  # PipeWire's null sink keeps its clock's time. PulseAudio's takes the
  # show's 256-frame chunks 170 parts per million fast (it counts each in
  # whole microseconds, rounded down), a third of a second over half an
  # hour: the sink's error, which a card's crystal does not share.
  startpipewire ci_sink
  "$program" >"$work/sdl.log" 2>&1 &
  show=$!
  track "$show"
  # The last phase begins with the 1065th flip.
  waitcount "$show" "$work/sdl.log" "counts .* 1080 flips" 1 || die "sdl: no last phase: $(tail -3 "$work/sdl.log")"
  echo "t rss_kb cpu_s flips missed underruns sound_s" >"$work/samples"
  end=$(($(now) + warmup * 1000 + minutes * 60000))
  while [ "$(now)" -lt "$end" ]; do
    sleep 1
    kill -0 "$show" 2>/dev/null || die "sdl: the show ended: $(grep -v counts "$work/sdl.log" | tail -8)"
    sample=$(usage "$show") || continue
    line=$(grep 'counts at' "$work/sdl.log" | tail -1)
    # amberquillon: counts at T s: F flips, M missed, U underruns, B bytes played
    echo "$line" | awk -v u="$sample" '{ split(u, a, " "); gsub(":", "", $4)
      print $4, a[1], a[2], $6, $8, $10, $12 / 176400 }' >>"$work/samples"
  done
  kill -TERM "$show"
  waitexit "$show" 5
  local status=$?
  [ "$status" = 0 ] || fail "sdl: SIGTERM in the last phase: status $status"
  grep -hE '(audio|video):|event at|show ended' "$work/sdl.log" | sed 's/^/   sdl: /'
  python3 "$here/soakcheck.py" "$work/samples" sdl --rate 60 --warmup "$warmup" --timing "${AQ_SOAK_TIMING:-rules}" || fail "sdl: the soak"
}

# The web face in headless Chromium.
soakweb() {
  local site=${AQ_WEB_BUILD_DIR:-$build-web}/site
  [ -f "$site/index.html" ] || die "no site in $site: tests/e2e/web.sh builds it"
  # Its memory is the page's heap, not Chromium's renderer (which grows by
  # 10 MB or so over the last phase's first minutes): the usual warm-up.
  privatehome
  # In the background and tracked, so that a stopped soak stops it too (and
  # it its browser).
  /usr/bin/python3 "$here/soakweb.py" "$site" "$((warmup / 60 + minutes))" "$work/samples" "${webrate:-}" \
    >"$work/web.log" 2>&1 &
  track $!
  wait $! || die "web: $(tail -5 "$work/web.log")"
  cat "$work/web.log"
  if [ -n "${webrate:-}" ]; then
    python3 "$here/soakcheck.py" "$work/samples" "web at $webrate Hz" --warmup "$warmup" --timing "${AQ_SOAK_TIMING:-rules}" || fail "web at $webrate Hz: the soak"
  else
    python3 "$here/soakcheck.py" "$work/samples" web --rate 60 --warmup "$warmup" --timing "${AQ_SOAK_TIMING:-rules}" || fail "web: the soak"
  fi
}

# A Windows program under Wine: Flip and waveOutWrite counted from Wine's
# trace as it is written (it is far too long to keep for a long run).
soakwine() {
  local arch=$1 display=$2 program=$3 winbuild=$4 exe sample line end
  [ -f "$winbuild/platform/win32/$program" ] || die "no $winbuild/platform/win32/$program: tests/e2e/wine.sh builds it"
  # Wine's own process grows over the last phase's first tens of thousands of
  # flips and then not at all: by about 8 MB in 64 bits (in three minutes at
  # 300 flips a second), by about 8 MB in 32 bits up to its 85,000th flip or
  # so (two minutes at 700 a second). Its warm-up is four minutes.
  warmup=240
  privatehome
  export WINEPREFIX=$work/prefix WINEARCH=$arch WINEDEBUG=-all
  # A copy of its own, so that its process is known by its path alone.
  exe=$work/$program
  cp "$winbuild/platform/win32/$program" "$exe"
  freedisplay "$display"
  startx "$display" 640x480x16
  export DISPLAY=$display
  freshprefix
  # PipeWire's null sink, as the native program's: PulseAudio's takes
  # Wine's blocks 170 parts per million fast too.
  startpipewire ci_sink
  WINEDEBUG=-all,trace+ddraw,trace+winmm wine "$exe" 2>&1 >/dev/null |
    awk -v out="$work/counts" '
      /ddraw_surface1_Flip/ { flips++; if (flips % 20 == 0) { print flips, bytes > out; fflush(out) } }
      /waveOutWrite dwBufferLength:/ { bytes += $NF }' &
  track $!
  local pid=""
  for _ in $(seq 1200); do
    # Wine's loader running the program, by the copy's own name (as its
    # Windows path in a 64-bit prefix, as the file's in a 32-bit one).
    pid=$(pgrep -f -- "$(basename "$work").$program" | while read -r p; do
      case $(readlink "/proc/$p/exe") in */wine*) echo "$p" ;; esac; done | head -1)
    [ -n "$pid" ] && break
    sleep 0.1
  done
  [ -n "$pid" ] || die "$program: its process did not come up"
  track "$pid"
  # The 1066th Flip call comes after the last strip: the last phase.
  for _ in $(seq 1800); do
    line=$(tail -1 "$work/counts" 2>/dev/null)
    [ "${line%% *}" -ge 1066 ] 2>/dev/null && break
    kill -0 "$pid" 2>/dev/null || die "$program: the show ended"
    sleep 0.1
  done
  echo "t rss_kb cpu_s flips missed underruns sound_s" >"$work/samples"
  end=$(($(now) + warmup * 1000 + minutes * 60000))
  while [ "$(now)" -lt "$end" ]; do
    sleep 1
    kill -0 "$pid" 2>/dev/null || die "$program: the show ended"
    sample=$(usage "$pid") || continue
    line=$(tail -1 "$work/counts")
    echo "$(($(now) - start)) $sample $line" |
      awk '{ print $1 / 1000, $2, $3, $4, 0, -1, $5 / 176400 }' >>"$work/samples"
  done
  stoppid "$pid"
  python3 "$here/soakcheck.py" "$work/samples" "$program" --warmup "$warmup" --timing "${AQ_SOAK_TIMING:-rules}" || fail "$program: the soak"
}

if [ "${1:-}" = --face ]; then
  face=$2 minutes=$3
  # Memory may grow in the last phase's first minute (the first four under
  # Chromium and Wine): the soak holds it for MINUTES after that.
  warmup=60
  start=$(now)
  workdir "soak-$face"
  [ "${AQ_KEEP:-0}" = 1 ] || trap 'cp "$work/samples" "$keep" 2>/dev/null; cleanup' EXIT
  keep=${AQ_SOAK_OUT:-/dev/null}
  case $face in
    sdl) soaksdl :75 ;;
    sdl[1-9]) soaksdl ":9${face#sdl}" ;;
    web) soakweb ;;
    web59) webrate=59.94 soakweb ;;
    wine) soakwine win64 :76 amberquillon.exe "${AQ_WIN_BUILD_DIR:-$(dirname "$build")/build-win}" ;;
    wine32) soakwine win32 :77 amberquillon-win32.exe "${AQ_WIN32_BUILD_DIR:-$(dirname "$build")/build-win32}" ;;
    *) die "no face $face" ;;
  esac
  precleanup
  finish
  exit 0
fi

# ---- every face at once -------------------------------------------------------

minutes=${1:-1}
[[ $minutes =~ ^[1-9][0-9]*$ ]] || die "usage: soak.sh [MINUTES]"
faces=${AQ_SOAK_FACES:-sdl web wine wine32}
[ "${AQ_SOAK_WEB59:-0}" = 1 ] && faces="$faces web59"
out=${AQ_SOAK_DIR:-$(mktemp -d /tmp/aq-soak.XXXXXX)}
mkdir -p "$out"
echo "== the last phase held for $minutes minute(s): $faces (samples in $out)"
declare -A running=()
# Stopped, the soak stops the faces it has not yet waited for (their PIDs
# are still theirs until then), and each its own programs.
trap 'for face in "${!running[@]}"; do kill -TERM "${running[$face]}" 2>/dev/null; done; exit 143' TERM INT
for face in $faces; do
  AQ_SOAK_OUT=$out/$face.samples bash "$0" --face "$face" "$minutes" >"$out/$face.log" 2>&1 &
  running[$face]=$!
done
failed=0
for face in $faces; do
  if wait "${running[$face]}"; then status=passed; else status=FAILED; failed=$((failed + 1)); fi
  unset "running[$face]"
  echo "== $face: $status"
  sed 's/^/   /' "$out/$face.log"
done
[ "${AQ_SOAK_DIR:-}" ] || [ "$failed" -gt 0 ] || rm -rf "$out"
[ "$failed" -eq 0 ]
