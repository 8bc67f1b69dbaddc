#!/usr/bin/env bash
# Checks the committed music against a fresh build of it.
# Usage: verify-music.sh regen|decode musicgen mp3repack
#   regen   the generator and encoder give the committed bytes again
#   decode  the repacked stream decodes to exactly the PCM of LAME's own
#           free-format output, and the committed one to 1778688 bytes
# Exits 77 (skipped) when a tool it needs is missing or LAME is not the
# version the committed stream was made with.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
music=$here/../../assets/music.mp3
mode=$1
export MUSICGEN=$2 MP3REPACK=$3

skip() { echo "SKIPPED: $*"; exit 77; }
command -v lame >/dev/null || skip "lame is not installed"
made_with=$(cat "$here/lame-version.txt")
have=$(lame --version | head -n 1)
if [ "$mode" = regen ] && [ "$have" != "$made_with" ]; then
  skip "installed '$have', the stream was made with '$made_with'"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$here/make-music.sh" "$work/music.mp3" "$work" 2>"$work/make.log" || { cat "$work/make.log"; exit 1; }

case $mode in
regen)
  cmp "$work/music.mp3" "$music"
  echo "regenerated stream is byte for byte the committed one"
  ;;
decode)
  command -v mpg123 >/dev/null || skip "mpg123 is not installed"
  # The generic decoder: the others may round some samples differently.
  dec() { mpg123 --cpu generic -q -s "$1" > "$2"; }
  dec "$work/music.mp3" "$work/repacked.pcm"
  dec "$work/lame.mp3" "$work/lame.pcm"
  dec "$music" "$work/committed.pcm"
  for f in repacked committed; do
    size=$(stat -c %s "$work/$f.pcm")
    [ "$size" -eq 1778688 ] || { echo "$f stream decodes to $size bytes, not 1778688"; exit 1; }
  done
  # LAME's stream has one more frame; the first 386 must decode alike.
  head -c 1778688 "$work/lame.pcm" | cmp - "$work/repacked.pcm"
  echo "repacked stream decodes to LAME's own PCM; both streams to 1778688 bytes"
  ;;
*) echo "unknown mode $mode"; exit 2 ;;
esac
