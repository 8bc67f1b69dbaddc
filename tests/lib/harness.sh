# shellcheck shell=bash
# Sourced by the end-to-end and load scripts: checks, a work directory that
# goes away at the end, and private X and sound servers stopped by their PIDs.
# A script may define precleanup, run first at the exit.

failures=0
pids=()  # every server and program started, stopped in reverse at the end
# A PID names a process only while it runs: once it has ended, the number is
# given to another, within minutes on a busy machine (pid_max is often 32768),
# and that one may be another script's. So each PID is kept with its start time.
declare -A pidstart=()

# pass WHAT: a check that held.
pass() { echo "ok: $*"; }
# fail WHAT: a check that did not; the script carries on and fails at finish.
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# die WHAT: nothing more can be checked.
die() { echo "FAIL: $*"; exit 1; }
# now: wall time in milliseconds.
now() { echo $(($(date +%s%N) / 1000000)); }
# fcmp EXPR: awk does the arithmetic on decimals, as in fcmp "1.5 > 0.2".
fcmp() { awk "BEGIN { exit !($1) }"; }

# needtools TOOL...: dies naming the first one missing.
needtools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || die "missing $tool (tools/deps.sh installs it)"
  done
}

# workdir NAME: a fresh $work under /tmp, removed at the exit unless AQ_KEEP=1.
workdir() {
  work=$(mktemp -d "/tmp/aq-$1.XXXXXX")
  trap cleanup EXIT
}

# privatehome: HOME and XDG_RUNTIME_DIR in $work, with no sound server spawned.
privatehome() {
  mkdir -p "$work/home/.config/pulse" "$work/run"
  chmod 700 "$work/run"
  echo "autospawn = no" >"$work/home/.config/pulse/client.conf"
  export HOME=$work/home XDG_RUNTIME_DIR=$work/run
  unset PULSE_SERVER PULSE_SINK WAYLAND_DISPLAY
}

# starttime PID: when PID started (clock ticks since boot), nothing once it is gone.
starttime() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 0
  # The name in parentheses may hold spaces: the fields after it.
  set -- ${stat##*) }
  echo "${20}"
}

# track PID...: processes for cleanup to stop.
track() {
  local pid
  for pid; do
    pids+=("$pid")
    pidstart[$pid]=$(starttime "$pid")
  done
}

# ours PID: PID is still the process that track was given (any PID not tracked is taken as given).
ours() {
  [ -z "${pidstart[$1]+set}" ] && return 0
  [ -n "${pidstart[$1]}" ] && [ "$(starttime "$1")" = "${pidstart[$1]}" ]
}

# stoppid PID: TERM, a grace period, then KILL; never a process that took over the number.
stoppid() {
  ours "$1" || return 0
  kill "$1" 2>/dev/null || return 0
  for _ in $(seq 30); do kill -0 "$1" 2>/dev/null && ours "$1" || return 0; sleep 0.1; done
  ours "$1" && kill -9 "$1" 2>/dev/null
  return 0
}

# cleanup: precleanup if defined, every PID in $pids, then $work.
cleanup() {
  declare -F precleanup >/dev/null && precleanup
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do stoppid "${pids[i]}"; done
  if [ "${AQ_KEEP:-0}" = 1 ]; then echo "kept $work"; else rm -rf "$work"; fi
}

# waitexit PID SECONDS: the process's exit status, or 124 after the time-out.
waitexit() {
  local i
  for ((i = 0; i < $2 * 100; i++)); do
    kill -0 "$1" 2>/dev/null || { wait "$1"; return $?; }
    sleep 0.01
  done
  return 124
}

# freedisplay DISPLAY: dies if a server of someone else's, or its lock, is there.
freedisplay() {
  if DISPLAY=$1 timeout 2 xdotool getdisplaygeometry >/dev/null 2>&1 || [ -e "/tmp/.X${1#:}-lock" ]; then
    die "display $1 is in use"
  fi
}

# startx DISPLAY GEOMETRY: an Xvfb, once it answers.
startx() {
  Xvfb "$1" -screen 0 "$2" -nolisten tcp -noreset -wr >"$work/xvfb$1.log" 2>&1 &
  local pid=$!
  track "$pid"
  for _ in $(seq 100); do
    # A server of someone else's on this display would answer too.
    kill -0 "$pid" 2>/dev/null || die "Xvfb $1 failed (display in use?): $(tail -2 "$work/xvfb$1.log")"
    DISPLAY=$1 timeout 2 xdotool getdisplaygeometry >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  die "Xvfb $1 did not come up"
}

# startwm: openbox on $DISPLAY, once it answers.
startwm() {
  openbox >"$work/openbox.log" 2>&1 &
  track $!
  for _ in $(seq 100); do timeout 2 wmctrl -m >/dev/null 2>&1 && break; sleep 0.1; done
  timeout 2 wmctrl -m >/dev/null 2>&1 || die "openbox did not come up"
}

# startpulse SINK: a PulseAudio with a null sink SINK as its default.
startpulse() {
  pulseaudio --daemonize=no --exit-idle-time=-1 --system=false -n --load=module-native-protocol-unix \
    --load="module-null-sink sink_name=$1" >"$work/pulse.log" 2>&1 &
  track $!
  for _ in $(seq 100); do timeout 2 pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  timeout 10 pactl set-default-sink "$1" || die "no PulseAudio: $(tail -5 "$work/pulse.log")"
}

# startpipewire SINK: PipeWire at the show's rate with a null sink SINK on
# its own clock as the default, WirePlumber to link the streams, and its
# PulseAudio server; a session bus for WirePlumber. Wants privatehome.
startpipewire() {
  mkdir -p "$work/home/.config/pipewire/pipewire.conf.d"
  cat >"$work/home/.config/pipewire/pipewire.conf.d/ci.conf" <<EOF
context.properties = { default.clock.rate = 44100 default.clock.allowed-rates = [ 44100 ] }
context.objects = [
  { factory = adapter
    args = { factory.name = support.null-audio-sink node.name = $1 media.class = Audio/Sink
             audio.position = [ FL FR ] audio.rate = 44100 object.linger = true } }
]
EOF
  export XDG_CONFIG_HOME=$work/home/.config
  # WirePlumber will not start without a session bus.
  dbus-daemon --session --nofork --address="unix:path=$XDG_RUNTIME_DIR/bus" >"$work/dbus.log" 2>&1 &
  track $!
  export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus
  for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/bus" ] && break; sleep 0.1; done
  pipewire >"$work/pipewire.log" 2>&1 &
  track $!
  for _ in $(seq 100); do [ -S "$XDG_RUNTIME_DIR/pipewire-0" ] && break; sleep 0.1; done
  wireplumber >"$work/wireplumber.log" 2>&1 &
  track $!
  # Its directory made first: pipewire-pulse stats, then makes it, and fails
  # when pactl's first try has made it in between.
  mkdir -m 700 -p "$XDG_RUNTIME_DIR/pulse"
  pipewire-pulse >"$work/pipewire-pulse.log" 2>&1 &
  track $!
  for _ in $(seq 100); do timeout 2 pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  # A default sink is kept in WirePlumber's "default" metadata: until
  # pipewire-pulse has bound it, setting one is "Not supported". On a busy
  # machine that comes well after pactl's first answer.
  local said
  for _ in $(seq 300); do
    said=$(timeout 10 pactl set-default-sink "$1" 2>&1) &&
      [ "$(timeout 10 pactl get-default-sink)" = "$1" ] && return 0
    case $said in *"Not supported"*|"") sleep 0.1 ;; *) break ;; esac
  done
  die "no pipewire-pulse default sink: ${said:-its default stayed $(pactl get-default-sink 2>&1)}; $(tail -3 "$work/pipewire-pulse.log") $(tail -3 "$work/wireplumber.log")"
}

# record SINK: SINK's monitor into $work/sound.wav; sets $recorder and
# $recordstart, the moment of the recording's first sample. A new monitor
# delivers nothing for its first seconds (and the sink plays slow until it
# does): return only once sound is being written past the WAV header.
record() {
  parecord --latency-msec=20 --device="$1.monitor" --file-format=wav "$work/sound.wav" &
  recording "the recording of $1 did not start"
}

# recording WHY [LOG]: the recorder just started in the background ($!) into
# $work/sound.wav becomes $recorder; returns once it writes past the WAV
# header, with $recordstart set; dies with WHY (and its LOG) if it never does.
recording() {
  local size
  recorder=$!
  track "$recorder"
  for _ in $(seq 200); do
    size=$(stat -c %s "$work/sound.wav" 2>/dev/null || echo 0)
    [ "$size" -gt 44 ] && break
    sleep 0.05
  done
  [ "$size" -gt 44 ] || die "$1${2:+: $(cat "$2" 2>/dev/null)}"
  # Less what is already there, at 44100 Hz, 16 bits, stereo.
  recordstart=$(($(now) - (size - 44) * 1000 / 176400))
}

# mean PICTURE GEOMETRY: the mean gray, 0 (black) to 1 (white), of a crop.
mean() { convert "$1" -crop "$2" +repage -colorspace gray -format '%[fx:mean]' info:; }
# maxof PICTURE GEOMETRY: the brightest gray of a crop.
maxof() { convert "$1" -crop "$2" +repage -colorspace gray -format '%[fx:maxima]' info:; }

# waitcount PID FILE PATTERN N: until FILE (a trace the program writes as it
# goes) holds N lines with PATTERN; fails when PID ends first or after 3 minutes.
waitcount() {
  local i
  for ((i = 0; i < 1800; i++)); do
    [ "$(grep -c -- "$3" "$2" 2>/dev/null)" -ge "$4" ] && return 0
    kill -0 "$1" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# screenpair NAME MOST: screenshots of the root until two different screens
# have each been seen three times (the pair the show's last phase flips
# between), at most MOST of them. A shot taken while the window is being
# redrawn mixes the two and comes up once in a while: it is not counted.
# Prints the two pixel hashes, sorted, and keeps one picture of every screen
# seen as $work/NAME-HASH.png.
screenpair() {
  local name=$1 most=$2 i shot hash often
  local -A seen=()
  for ((i = 0; i < most; i++)); do
    shot=$work/$name-shot.png
    timeout 10 import -window root "$shot" 2>/dev/null || continue
    hash=$(convert "$shot" rgb:- | md5sum | cut -c1-16)
    [ -n "${seen[$hash]:-}" ] || cp "$shot" "$work/$name-$hash.png"
    seen[$hash]=$((${seen[$hash]:-0} + 1))
    often=()
    for hash in "${!seen[@]}"; do [ "${seen[$hash]}" -ge 3 ] && often+=("$hash"); done
    if [ "${#often[@]}" = 2 ]; then
      [ "${#seen[@]}" -gt 2 ] && echo "$name: $((${#seen[@]} - 2)) mixed shot(s) left out" >&2
      printf '%s\n' "${often[@]}" | sort | tr '\n' ' '
      return 0
    fi
  done
  echo "$name: no pair in $most shots (${#seen[@]} screens seen)" >&2
  return 1
}

# samepairs RUN MIDDLE: runs RUN NAME (sdlfinalpair or winefinalpair) twice
# and checks that both runs' last phase flips between the same two dump
# screens; MIDDLE is where the picture's middle lies on the screenshots.
samepairs() {
  local run=$1 middle=$2 first second
  echo "== the last phase, two runs"
  "$run" final1
  first=$pair
  "$run" final2
  second=$pair
  echo "   pairs: $first / $second"
  set -- $first
  [ $# = 2 ] || return 0
  # Both are dump screens: the middle of the picture is no longer black.
  if fcmp "$(mean "$work/final1-$1.png" "$middle") > 0.05 && $(mean "$work/final1-$2.png" "$middle") > 0.05"; then
    pass "the last phase flips between two dump screens"
  else
    fail "the last phase's screens are not the dump's"
  fi
  if [ "$first" = "$second" ]; then pass "the same two screens in both runs"; else
    fail "the last phase differs between runs: $first / $second"; fi
}

# rms FROM LENGTH: the RMS amplitude of the recording over those seconds.
rms() { sox "$work/sound.wav" -n trim "$1" "$2" stat 2>&1 | awk '/^RMS +amplitude/ { print $3 }'; }

# soundonset SECONDS: the first tenth of a second of sound in a recording of
# that length, or nothing when it is silent throughout.
soundonset() {
  local step t
  for step in $(seq 0 1 $(awk "BEGIN { print int(($1 - 0.1) * 10) }")); do
    t=$(awk "BEGIN { print $step / 10 }")
    if fcmp "$(rms "$t" 0.1) > 0.005"; then echo "$t"; return; fi
  done
}

# finish: exits 1 if any check failed.
finish() {
  [ "$failures" -eq 0 ] || { echo "$failures check(s) failed; AQ_KEEP=1 keeps $work"; exit 1; }
  echo "all passed"
}
