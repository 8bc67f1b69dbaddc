#!/usr/bin/env bash
# Memcheck over a capture of the whole show (both threads, through the dump
# into the final phase, default frames) to a WAV file: passes with no error
# and nothing definitely lost, and a WAV of the show's length. Takes about
# 5 s here. Environment: AQ_BUILD_DIR (a native build with the capture
# program, already built; default build-load), AQ_KEEP=1 keeps the work
# directory with valgrind's log.
set -uo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${AQ_BUILD_DIR:-$root/build-load}
capture=$build/platform/capture/amberquillon-capture

command -v valgrind >/dev/null || { echo "FAIL: missing valgrind (tools/deps.sh installs it)"; exit 1; }
[ -x "$capture" ] || { echo "FAIL: no $capture: build amberquillon-capture first"; exit 1; }

work=$(mktemp -d /tmp/aq-valgrind.XXXXXX)
cleanup() { if [ "${AQ_KEEP:-0}" = 1 ]; then echo "kept $work"; else rm -rf "$work"; fi; }
trap cleanup EXIT

# 99 tells valgrind's own verdict from the capture's exit statuses (0, 1, 2).
timeout 600 valgrind --tool=memcheck --error-exitcode=99 --leak-check=full \
  --errors-for-leak-kinds=definite --show-leak-kinds=definite --track-origins=yes \
  --log-file="$work/valgrind.log" "$capture" --wav "$work/show.wav" >"$work/capture.log" 2>&1
status=$?
grep -E 'ERROR SUMMARY|definitely lost|total heap usage' "$work/valgrind.log" | sed 's/^==[0-9]*== */   /'

failures=0
case $status in
  0) echo "ok: no memcheck errors, nothing definitely lost" ;;
  99) echo "FAIL: memcheck found errors or leaks:"; grep -A12 -E '^==[0-9]+== (Invalid|Conditional|Use of|Syscall|Mismatched|[0-9,]+ bytes in [0-9,]+ blocks are definitely)' "$work/valgrind.log" | head -80
    failures=1 ;;
  124) echo "FAIL: timed out"; failures=1 ;;
  *) echo "FAIL: the capture ended with status $status: $(tail -3 "$work/capture.log")"; failures=1 ;;
esac
# The whole show: 1185 frames at 60 Hz, 19.75 s, and the sound of every one.
bytes=$(($(stat -c %s "$work/show.wav" 2>/dev/null || echo 0) - 44))
if [ "$bytes" -ge $((1185 * 735 * 4)) ]; then echo "ok: $bytes bytes of sound"; else
  echo "FAIL: $bytes bytes of sound, short of the whole show"; failures=1; fi
[ "$failures" -eq 0 ] || { echo "AQ_KEEP=1 keeps $work"; exit 1; }
echo "all passed"
