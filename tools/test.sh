#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test: the unit
# and show tests under CTest and the end-to-end scripts, in three lanes side
# by side (one below 8 cores), then the soak alone.
# tools/test.sh quick: the everyday loop, only the configure, the build and
# CTest without the capture's video encodes and the memory checker.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
tools/deps.sh test || exit 1
jobs=$(nproc)
build=${AQ_BUILD_DIR:-$root/build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null || exit 1
cmake --build "$build" -j"$jobs" || exit 1
if [ "${1:-}" = quick ]; then
  exec ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 600 \
    -E '^(capture\.(video|upscaled|quality)|memcheck\..*)$'
fi
# Every suite's output goes to a log of its own and is shown whole when the
# suite ends. The lanes share nothing: each end-to-end script has displays, a
# sound server, a Wine prefix and a /tmp folder of its own, its loopback ports
# are free ones, and it stops only the processes it started.
logs=$(mktemp -d /tmp/aq-test.XXXXXX)
trap 'rm -rf "$logs"' EXIT
# suite NAME COMMAND...: runs COMMAND, its status and wall time kept for the
# summary, its log printed as one block.
suite() {
  local name=$1 t0=$SECONDS status took
  shift
  if "$@" >"$logs/$name.log" 2>&1; then status=passed; else status=FAILED; fi
  took=$((SECONDS - t0))
  echo "$status $took" >"$logs/$name.status"
  {
    flock 9
    echo "== $name"
    cat "$logs/$name.log"
    echo "== $name: $status after $took s"
  } 9>"$logs/.print"
}
sanitized() {  # sanitized SAN: the core's tests built and run under -fsanitize=SAN
  local dir="$build-san-${1%%,*}"
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAQ_SANITIZE="$1" >/dev/null &&
    cmake --build "$dir" -j"$jobs" --target aq_tests >/dev/null &&
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ASAN_OPTIONS="detect_leaks=1" \
      UBSAN_OPTIONS="print_stacktrace=1" "$dir/tests/aq_tests" --gtest_brief=1
}
lanes=(
  # The core: its tests, under both sanitizers (both threads, through the
  # crash), under memcheck over a whole capture, and a short fuzz run of the
  # decoder and the frame header (clang, ASan + UBSan); then what builds most
  # and plays nothing in real time.
  "ctest san-address san-thread valgrind fuzz arm64 samebuild"
  # The longest, and the most held to real time: alone in its lane, beside
  # the builds of the first only at its start.
  "web"
  # Shows on X, Wayland and Wine, then the release, whose checks play the
  # packages. winever runs the programs that wine and wine32 build.
  "sdl sdldesktops wine wine32 winever release"
)
run() {
  case $1 in
    ctest) ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 600 ;;
    san-address) sanitized address,undefined ;;
    san-thread) sanitized thread ;;
    valgrind) AQ_BUILD_DIR="$build" bash tests/load/valgrind-capture.sh ;;
    fuzz) AQ_FUZZ_DIR="$build-fuzz" bash fuzz/run.sh 25 ;;
    *) AQ_BUILD_DIR="$build" bash "tests/e2e/$1.sh" ;;
  esac
}
# A new end-to-end script belongs to a lane: refuse to leave one out.
for script in tests/e2e/*.sh; do
  name=$(basename "$script" .sh)
  [[ " ${lanes[*]} " == *" $name "* ]] || { echo "tools/test.sh: $script is in no lane"; exit 1; }
done
# Below 8 cores the lanes starve one another: on 2 the web face's sound had
# gaps and a Windows show ran at a quarter of its pace beside the builds and
# the emulator. There every suite runs in one lane, in the same order.
if [ "$jobs" -lt 8 ]; then lanes=("${lanes[*]}"); fi
echo "== lanes: $(printf '[%s] ' "${lanes[@]}")"
pids=()
for lane in "${lanes[@]}"; do
  ( for name in $lane; do suite "$name" run "$name"; done ) &
  pids+=($!)
done
wait "${pids[@]}"
# Every face held a minute in its last phase, all at once, alone (after the
# end-to-end scripts, which build the web face and the Windows programs).
# This machine's load is no test's to order: the rules on time are figures
# here, and held in the long run by hand (the soak's figures in
# docs/measurements.md).
suite soak env AQ_SOAK_TIMING=figures AQ_BUILD_DIR="$build" bash tests/load/soak.sh 1
passed=0
failed=0
for f in "$logs"/*.status; do
  read -r status seconds <"$f"
  name=$(basename "$f" .status)
  printf '   %-12s %s after %s s\n' "$name" "$status" "$seconds"
  if [ "$status" = passed ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
done
echo "suites: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
