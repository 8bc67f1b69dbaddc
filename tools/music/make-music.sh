#!/usr/bin/env bash
# Makes the show's music stream: synthesize, encode, repack.
# Usage: tools/music/make-music.sh [out.mp3] [work-dir]
#   out.mp3  defaults to assets/music.mp3
#   work-dir keeps piece.raw (the PCM) and lame.mp3 (LAME's free-format
#            output); a temporary directory unless given
# MUSICGEN and MP3REPACK may name built tools; otherwise they are compiled here.
#
# The committed stream was made with "LAME 64bits version 3.100" (see
# lame-version.txt); another LAME version may encode other bytes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
out=${1:-$root/assets/music.mp3}
work=${2:-}
if [ -z "$work" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work"

if [ -z "${MUSICGEN:-}" ] || [ -z "${MP3REPACK:-}" ]; then
  for tool in musicgen mp3repack; do
    g++ -std=c++20 -O2 -Wall -Wextra -Werror -I"$root" -o "$work/$tool" \
      "$here/$tool.cpp" $([ $tool = mp3repack ] && echo "$here/mp3frames.cpp")
  done
  MUSICGEN=$work/musicgen
  MP3REPACK=$work/mp3repack
fi

frames=386   # 444672 samples
delay=1105   # LAME puts input sample i at decoded sample i + 1105
"$MUSICGEN" > "$work/piece.raw"
# Fed from sample 1105 on, the decode lines up with the piece and ends with
# it; the 911 silent samples that lead the fed part leave frame 0 empty.
tail -c +$((delay * 4 + 1)) "$work/piece.raw" > "$work/fed.raw"
# Free format at 127 kbit/s always fits the fixed 128 kbit/s frames; full
# mid/side so every frame but the silent first one is mid/side; -t: no Info frame.
lame --quiet -r -s 44.1 --bitwidth 16 --signed --little-endian --freeformat -b 127 --cbr -m f -t -q 2 \
  "$work/fed.raw" "$work/lame.mp3"
"$MP3REPACK" "$work/lame.mp3" $frames "$out"
