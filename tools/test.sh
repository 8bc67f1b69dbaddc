#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test:
# the unit and show tests under CTest, then each end-to-end script.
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
passed=0
failed=0
ctest --test-dir "$build" --output-on-failure -j"$jobs" --timeout 600
if [ $? -eq 0 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
# The core's tests again under the sanitizers: both threads, through the crash.
for san in address,undefined thread; do
  dir="$build-san-${san%%,*}"
  echo "== core tests with -fsanitize=$san"
  if cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DAQ_SANITIZE="$san" >/dev/null &&
     cmake --build "$dir" -j"$jobs" --target aq_tests >/dev/null &&
     TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" ASAN_OPTIONS="detect_leaks=1" \
       UBSAN_OPTIONS="print_stacktrace=1" "$dir/tests/aq_tests" --gtest_brief=1; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1)); echo "== sanitizer $san: FAILED"
  fi
done
# Memcheck over a capture of the whole show.
echo "== tests/load/valgrind-capture.sh"
if AQ_BUILD_DIR="$build" bash tests/load/valgrind-capture.sh; then
  passed=$((passed + 1))
else
  failed=$((failed + 1)); echo "== valgrind: FAILED"
fi
# A short fuzz run of the decoder and the frame header (clang, ASan + UBSan).
echo "== fuzz/run.sh 25"
if AQ_FUZZ_DIR="$build-fuzz" bash fuzz/run.sh 25; then
  passed=$((passed + 1))
else
  failed=$((failed + 1)); echo "== fuzz: FAILED"
fi
for script in tests/e2e/*.sh; do
  [ -e "$script" ] || continue
  echo "== $script"
  if AQ_BUILD_DIR="$build" bash "$script"; then
    passed=$((passed + 1)); echo "== $script: passed"
  else
    failed=$((failed + 1)); echo "== $script: FAILED"
  fi
done
# Every face held a minute in its last phase, all at once (after the
# end-to-end scripts, which build the web face and the Windows programs).
# This machine's load is no test's to order: the rules on time are figures
# here, and held in the long run by hand (the soak's figures in
# docs/measurements.md).
echo "== tests/load/soak.sh 1"
if AQ_SOAK_TIMING=figures AQ_BUILD_DIR="$build" bash tests/load/soak.sh 1; then
  passed=$((passed + 1)); echo "== soak: passed"
else
  failed=$((failed + 1)); echo "== soak: FAILED"
fi
echo "suites: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
