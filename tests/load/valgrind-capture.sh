#!/usr/bin/env bash
# Memcheck over a capture of the whole show (both threads, through the dump
# into the final phase, default frames) to a WAV file: passes with no error
# and nothing definitely lost, and a WAV of the show's length. Takes about
# 5 s here. Environment: AQ_BUILD_DIR (a native build with the capture
# program, already built; default build-load), AQ_KEEP=1 keeps the work
# directory with valgrind's log.
set -uo pipefail
. "$(dirname "$0")/../lib/harness.sh"

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${AQ_BUILD_DIR:-$root/build-load}
capture=$build/platform/capture/amberquillon-capture

needtools valgrind
[ -x "$capture" ] || die "no $capture: build amberquillon-capture first"

workdir valgrind

# 99 tells valgrind's own verdict from the capture's exit statuses (0, 1, 2).
timeout 600 valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
  --errors-for-leak-kinds=definite --show-leak-kinds=definite --track-origins=yes \
  --log-file="$work/valgrind.log" "$capture" --wav "$work/show.wav" >"$work/capture.log" 2>&1
status=$?
grep -E 'ERROR SUMMARY|definitely lost|total heap usage' "$work/valgrind.log" | sed 's/^==[0-9]*== */   /'

case $status in
  0) pass "no memcheck errors, nothing definitely lost" ;;
  99) fail "memcheck found errors or leaks:"; grep -A12 -E '^==[0-9]+== (Invalid|Conditional|Use of|Syscall|Mismatched|[0-9,]+ bytes in [0-9,]+ blocks are definitely)' "$work/valgrind.log" | head -80 ;;
  124) fail "timed out" ;;
  *) fail "the capture ended with status $status: $(tail -3 "$work/capture.log")" ;;
esac
# The whole show: two seconds into the last phase at 60 Hz, and the sound of
# every frame (735 stereo 16-bit samples).
eval "$(python3 "$root/tests/lib/timeline.py")"
bytes=$(($(stat -c %s "$work/show.wav" 2>/dev/null || echo 0) - 44))
if [ "$bytes" -ge $(((phasestart[5] + 120) * 735 * 4)) ]; then pass "$bytes bytes of sound"; else
  fail "$bytes bytes of sound, short of the whole show"; fi
finish
