#!/usr/bin/env bash
# The capture's speed and peak memory over the whole show (default frames):
# to PNG + WAV, to WAV only, to the MP4 and to the lossless MKV, beside
# ffmpeg turning the same PNG frames into PNG frames again (decode and
# encode, its default threads and one thread), and to the upscaled MP4s in
# 1080p and 2160p frames and the 4:4:4 one, each beside the 640 x 480 MP4 of
# the same round (its time over theirs) and beside the peer: the pipeline
# people would use instead, the lossless MKV and then ffmpeg's
# nearest-neighbour upscale and pad with the same x264 settings and sound
# (the peer's time over the capture's, the capture's memory over the
# peer's). The runs take turns, round after round, so every figure comes
# from the same stretch of time: median wall time of AQ_RUNS rounds
# (default 3), CPU time, frames per second, times real time (the show at
# 60 Hz) and the peak memory of all the run's processes together
# (treepeak.py: their proportional set sizes summed), with the load average
# before and after. Then, where perf can record, where the 2160p time goes
# (CPU by program and library, and each ffmpeg's span), the peer's beside
# it. Then the MP4's quality: ffmpeg's psnr filter between the MP4 and the
# PNG frames, the mean of the frames (a frame decoded exactly counts as
# 99 dB) and the worst. AQ_BEFORE_DIR names another build (an earlier
# commit) whose capture takes its turns too (the MP4 at 640 x 480, 1080p and
# 2160p, against the peer too), for figures before and after. Prints tables; fails only when a command fails.
# Environment: AQ_BUILD_DIR (default build-load), AQ_BEFORE_DIR, AQ_RUNS,
# AQ_KEEP=1.
set -uo pipefail
. "$(dirname "$0")/../lib/harness.sh"

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${AQ_BUILD_DIR:-$root/build-load}
capture=$build/platform/capture/amberquillon-capture
before=${AQ_BEFORE_DIR:+$AQ_BEFORE_DIR/platform/capture/amberquillon-capture}
runs=${AQ_RUNS:-3}

needtools ffmpeg python3
[ -x "$capture" ] || die "no $capture: build amberquillon-capture first"
[ -z "$before" ] || [ -x "$before" ] || die "no $before"

workdir figures
treepeak=$root/tests/load/treepeak.py
loadbefore=$(cut -d' ' -f1-3 /proc/loadavg)

# The peer: OUT SCALE PAD.
cat >"$work/peer.sh" <<EOF
#!/bin/sh
set -e
"$capture" --video "\$1/show.mkv"
ffmpeg -nostdin -loglevel error -i "\$1/show.mkv" -vf "scale=\$2:flags=neighbor,pad=\$3" \\
  -c:v libx264 -preset superfast -tune psnr -crf 22 -profile:v high -g 30 -keyint_min 30 -sc_threshold 0 \\
  -flags +cgop -pix_fmt yuv420p -c:a aac -profile:a aac_low -b:a 384k -movflags +faststart "\$1/show.mp4"
rm "\$1/show.mkv"
EOF
chmod +x "$work/peer.sh"

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# The frames of each build (the dump shows each program's own image).
frames() {
  mkdir -p "$work/frames-$1"
  timeout 600 "$2" --png "$work/frames-$1" >/dev/null 2>&1 || die "$1: capture to PNG"
}
frames now "$capture"
[ -z "$before" ] || frames before "$before"
count=$(find "$work/frames-now" -name 'frame-*.png' | wc -l)
[ "$count" -gt 0 ] || die "no frames"

# The runs, one line each: a name, then the command. @OUT@ is the output
# directory, emptied before every run.
runlist() {
  echo "capture-png-wav $capture --png @OUT@ --wav @OUT@/show.wav"
  echo "capture-wav $capture --wav @OUT@/show.wav"
  echo "capture-mp4 $capture --video @OUT@/show.mp4"
  echo "capture-mp4-1080p $capture --size 1920x1080 --video @OUT@/show.mp4"
  echo "capture-mp4-2160p $capture --size 3840x2160 --video @OUT@/show.mp4"
  echo "peer-1080p $work/peer.sh @OUT@ 1280:960 1920:1080:320:60"
  echo "peer-2160p $work/peer.sh @OUT@ 2560:1920 3840:2160:640:120"
  echo "capture-mp4-444 $capture --size 1920x1080 --chroma 444 --video @OUT@/show.mp4"
  echo "capture-mkv $capture --video @OUT@/show.mkv"
  if [ -n "$before" ]; then
    echo "before-wav $before --wav @OUT@/show.wav"
    echo "before-mp4 $before --video @OUT@/show.mp4"
    echo "before-mp4-1080p $before --size 1920x1080 --video @OUT@/show.mp4"
    echo "before-mp4-2160p $before --size 3840x2160 --video @OUT@/show.mp4"
  fi
  echo "ffmpeg-png ffmpeg -nostdin -loglevel error -framerate 60 -i $work/frames-now/frame-%05d.png -c:v png @OUT@/f-%05d.png"
  echo "ffmpeg-png-1thread ffmpeg -nostdin -loglevel error -threads 1 -framerate 60 -i $work/frames-now/frame-%05d.png -threads 1 -c:v png @OUT@/f-%05d.png"
}

for ((i = 0; i < runs; i++)); do
  while read -r name command; do
    rm -rf "$work/out" && mkdir "$work/out"
    # shellcheck disable=SC2086  # the command's words, split on purpose
    if ! timeout 900 python3 "$treepeak" -o "$work/time.txt" ${command//@OUT@/$work/out} </dev/null >"$work/$name.log" 2>&1; then
      die "$name: $(tail -3 "$work/$name.log")"
    fi
    cat "$work/time.txt" >>"$work/$name.runs"
    # The MP4 of the last round stays for its quality.
    [ -f "$work/out/show.mp4" ] && mv "$work/out/show.mp4" "$work/$name.mp4"
  done < <(runlist)
done

show=$(awk -v f="$count" 'BEGIN { print f / 60 }')
echo "$count frames (the show: $show s at 60 Hz), median of $runs rounds, $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2- | sed 's/^ *//')"
echo "load average before: $loadbefore, after: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-20s %9s %9s %10s %12s %12s\n' run seconds 'CPU s' frames/s 'x real time' 'peak memory'
while read -r name _; do
  seconds=$(cut -d' ' -f1 "$work/$name.runs" | median)
  cpu=$(cut -d' ' -f2 "$work/$name.runs" | median)
  kb=$(cut -d' ' -f3 "$work/$name.runs" | median)
  awk -v n="$name" -v s="$seconds" -v c="$cpu" -v kb="$kb" -v f="$count" -v t="$show" 'BEGIN {
    printf "%-20s %9.2f %9.2f %10.0f %12.1f %9.1f MB\n", n, s, c, f / s, t / s, kb / 1024 }'
done < <(runlist)

# The upscaled MP4s against the peer, round by round: how many times faster
# (the peer's wall time over the capture's), the CPU time and the peak
# memory (the capture's over the peer's).
echo
printf '%-20s %19s %15s %18s\n' run 'x faster than peer' 'CPU vs peer' 'memory vs peer'
for build in capture ${before:+before}; do
  for size in 1080p 2160p; do
    rounds=$(paste -d' ' "$work/peer-$size.runs" "$work/$build-mp4-$size.runs")
    faster=$(awk '{ print $1 / $4 }' <<<"$rounds" | median)
    cpu=$(awk '{ print $5 / $2 }' <<<"$rounds" | median)
    memory=$(awk '{ print $6 / $3 }' <<<"$rounds" | median)
    printf '%-20s %19.2f %15.2f %18.2f\n' "$build-mp4-$size" "$faster" "$cpu" "$memory"
  done
done

# The upscaled runs' speed against the 640 x 480 MP4's, round by round.
echo
printf '%-20s %22s\n' run 'vs the 640x480 MP4'
for name in capture-mp4-1080p capture-mp4-2160p capture-mp4-444; do
  ratio=$(paste -d' ' "$work/capture-mp4.runs" "$work/$name.runs" | awk '{ print $1 / $4 }' | median)
  printf '%-20s %14.2f (median of %d rounds)\n' "$name" "$ratio" "$runs"
done

# Where the 2160p time goes, the peer's beside it, run after run: perf's
# samples of every process and thread (one a millisecond of CPU) as CPU
# seconds by program and library, and for each ffmpeg (found first in PATH
# through a wrapper that times it) when it started, its wall and CPU time
# and what it wrote.
if command -v perf >/dev/null && perf record -q -e cpu-clock -c 1000000 -o "$work/probe.perf" true >/dev/null 2>&1; then
  mkdir -p "$work/bin"
  cat >"$work/bin/ffmpeg" <<'EOF'
#!/bin/sh
start=$(date +%s.%N)
for last; do :; done
exec /usr/bin/time -a -o "$AQ_FFMPEG_LOG" -f "$start %e %U %S ${last##*/}" "$AQ_FFMPEG" "$@"
EOF
  chmod +x "$work/bin/ffmpeg"
  echo
  echo "CPU seconds by program and library, one run each (perf; load average $(cut -d' ' -f1-3 /proc/loadavg) before):"
  for name in capture-mp4-2160p peer-2160p ${before:+before-mp4-2160p}; do
    command=$(runlist | awk -v n="$name" '$1 == n { $1 = ""; print }')
    rm -rf "$work/out" && mkdir "$work/out" && rm -f "$work/ffmpeg.times"
    start=$(date +%s.%N)
    # shellcheck disable=SC2086  # the command's words, split on purpose
    if ! AQ_FFMPEG=$(command -v ffmpeg) AQ_FFMPEG_LOG=$work/ffmpeg.times PATH=$work/bin:$PATH \
      perf record -q -e cpu-clock -c 1000000 -o "$work/$name.perf" ${command//@OUT@/$work/out} \
      </dev/null >"$work/$name-perf.log" 2>&1; then
      die "$name under perf: $(tail -3 "$work/$name-perf.log")"
    fi
    awk -v n="$name" -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%s: %.2f s\n", n, e - s }'
    perf report -i "$work/$name.perf" --sort comm,dso --stdio -n -F sample,comm,dso 2>/dev/null |
      awk '!/^#/ && NF >= 3 && $1 >= 100 { printf "  %8.2f  %-16s %s\n", $1 / 1000, $2, $3 }'
    # Of the kernel's: the copies into and out of pipes (and files).
    perf report -i "$work/$name.perf" --sort comm,sym --stdio -n -F sample,comm,sym 2>/dev/null |
      awk '!/^#/ && $4 ~ /^_?_?copy_(to|from)_(iter|user)/ { s[$2] += $1 }
        END { for (c in s) printf "  %8.2f  %-16s [kernel], copies to and from user memory\n", s[c] / 1000, c }'
    [ ! -f "$work/ffmpeg.times" ] || sort -n "$work/ffmpeg.times" | awk -v s="$start" '{
        printf "  ffmpeg from %5.2f s: %5.2f s, %5.2f CPU s, %s\n", $1 - s, $2, $3 + $4, $5 }'
  done
else
  echo
  echo "(perf cannot record here: no breakdown of the 2160p time)"
fi

# psnr NAME FRAMES [UPSCALE]: mean and worst PSNR of $work/NAME.mp4 against
# the frames, upscaled by the filter UPSCALE when the video is.
psnr() {
  ffmpeg -nostdin -v error -i "$work/$1.mp4" -framerate 60 -i "$work/frames-$2/frame-%05d.png" \
    -lavfi "[1:v]${3:-null}[b];[0:v][b]psnr=stats_file=$work/$1.psnr" -f null - || die "$1: psnr"
  awk -v n="$1" -v size="$(stat -c %s "$work/$1.mp4")" '{
      for (i = 1; i <= NF; i++) if ($i ~ /^psnr_avg:/) {
        split($i, a, ":"); v = a[2] == "inf" ? 99 : a[2]; s += v; k++
        if (k == 1 || v < worst) { worst = v; at = substr($1, 3) - 1 }
      }
    } END { printf "%-20s %9.2f %9.2f %8s %8.1f MB\n", n, s / k, worst, at, size / 1e6 }' "$work/$1.psnr"
}
echo
printf '%-20s %9s %9s %8s %11s\n' video 'mean dB' 'worst dB' 'frame' size
psnr capture-mp4 now
psnr capture-mp4-1080p now scale=1280:960:flags=neighbor,pad=1920:1080:320:60
psnr capture-mp4-2160p now scale=2560:1920:flags=neighbor,pad=3840:2160:640:120
psnr peer-1080p now scale=1280:960:flags=neighbor,pad=1920:1080:320:60
psnr peer-2160p now scale=2560:1920:flags=neighbor,pad=3840:2160:640:120
psnr capture-mp4-444 now scale=1280:960:flags=neighbor,pad=1920:1080:320:60
[ -z "$before" ] || psnr before-mp4 before
