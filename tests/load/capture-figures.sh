#!/usr/bin/env bash
# The capture's speed and peak memory over the whole show (default frames),
# to PNG + WAV and to WAV only, beside ffmpeg turning the same PNG frames into
# PNG frames again (decode and encode, its default threads and one thread),
# all in this run: median wall time of AQ_RUNS runs (default 3), frames per
# second, times real time (the show at 60 Hz) and the peak resident memory
# from /usr/bin/time -v. Prints a table; fails only when a command fails.
# Environment: AQ_BUILD_DIR (default build-load), AQ_RUNS, AQ_KEEP=1.
set -uo pipefail
. "$(dirname "$0")/../lib/harness.sh"

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${AQ_BUILD_DIR:-$root/build-load}
capture=$build/platform/capture/amberquillon-capture
runs=${AQ_RUNS:-3}

needtools ffmpeg /usr/bin/time
[ -x "$capture" ] || die "no $capture: build amberquillon-capture first"

workdir figures

median() { cut -d' ' -f"$1" "$2" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# measure NAME COMMAND...: runs it $runs times under /usr/bin/time; appends
# "NAME kilobytes seconds" (the medians) to the results.
measure() {
  local name=$1 i
  shift
  : >"$work/$name.runs"
  for ((i = 0; i < runs; i++)); do
    rm -rf "$work/out" && mkdir "$work/out"
    if ! timeout 600 /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" >"$work/$name.log" 2>&1; then
      die "$name: $(tail -3 "$work/$name.log")"
    fi
    cat "$work/time.txt" >>"$work/$name.runs"
  done
  echo "$name $(median 2 "$work/$name.runs") $(median 1 "$work/$name.runs")" >>"$work/results"
}

# The frames for the peer, made once.
mkdir -p "$work/frames"
timeout 600 "$capture" --png "$work/frames" >/dev/null 2>&1 || die "capture to PNG"
frames=$(find "$work/frames" -name 'frame-*.png' | wc -l)
[ "$frames" -gt 0 ] || die "no frames"

: >"$work/results"
measure capture-png-wav "$capture" --png "$work/out" --wav "$work/out/show.wav"
measure capture-wav "$capture" --wav "$work/out/show.wav"
measure ffmpeg-png ffmpeg -nostdin -loglevel error -framerate 60 -i "$work/frames/frame-%05d.png" \
  -c:v png "$work/out/f-%05d.png"
measure ffmpeg-png-1thread ffmpeg -nostdin -loglevel error -threads 1 -framerate 60 \
  -i "$work/frames/frame-%05d.png" -threads 1 -c:v png "$work/out/f-%05d.png"

show=$(awk -v f="$frames" 'BEGIN { print f / 60 }')
echo "$frames frames (the show: $show s at 60 Hz), median of $runs runs, $(nproc) cores"
printf '%-20s %9s %10s %12s %10s\n' run seconds frames/s 'x real time' 'peak RSS'
while read -r name kb seconds; do
  awk -v n="$name" -v s="$seconds" -v kb="$kb" -v f="$frames" -v t="$show" 'BEGIN {
    printf "%-20s %9.2f %10.0f %12.1f %7.1f MB\n", n, s, f / s, t / s, kb / 1024 }'
done <"$work/results"
