#!/usr/bin/env bash
# Times, in one run, three decoders of the embedded music to 16-bit PCM
# thrown away: mpg123 -s, ffmpeg -f s16le and our own decoder (one process
# per decode, interleaved), then prints medians, x real time and ratios.
# Usage: bench/decode-vs-commands.sh [RUNS]   (AQ_BUILD_DIR: build with aq_decodeonce)
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-15}
build=${AQ_BUILD_DIR:-build-hard}
music=assets/music.mp3
ours=$build/bench/aq_decodeonce
[ -x "$ours" ] || { echo "build $ours first (cmake --build $build --target aq_decodeonce)" >&2; exit 1; }
# Every decoder must agree on the length before its speed means anything.
want=$(mpg123 -q -s "$music" | wc -c)
got=$("$ours")
[ "$got" = "$want" ] || { echo "ours decodes $got bytes, mpg123 $want" >&2; exit 1; }
seconds=$(awk -v b="$want" 'BEGIN { printf "%.4f", b / 176400 }')

declare -A cmd=(
  [mpg123]="mpg123 -q -s $music"
  [ffmpeg]="ffmpeg -v error -nostdin -i $music -f s16le -"
  [ours]="$ours"
)
names=(ours mpg123 ffmpeg)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for ((i = 0; i < runs; ++i)); do
  for n in "${names[@]}"; do
    t0=$(date +%s%N)
    ${cmd[$n]} >/dev/null
    t1=$(date +%s%N)
    echo $(((t1 - t0) / 1000)) >>"$tmp/$n"
  done
done
median() { sort -n "$1" | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
echo "music: $want bytes of PCM, ${seconds} s; $runs runs each, one process per decode"
printf '%-8s %12s %14s %14s\n' decoder "median ms" "x real time" "ours faster by"
ourtime=$(median "$tmp/ours")
for n in "${names[@]}"; do
  us=$(median "$tmp/$n")
  awk -v n="$n" -v us="$us" -v s="$seconds" -v o="$ourtime" \
    'BEGIN { printf "%-8s %12.2f %14.0f %13.2fx\n", n, us / 1000, s * 1e6 / us, us / o }'
done
