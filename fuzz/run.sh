#!/usr/bin/env bash
# Builds the fuzz targets with clang, libFuzzer, ASan and UBSan in their own
# build directory, writes the seed corpus, then runs each target for SECONDS.
# Usage: fuzz/run.sh SECONDS [TARGET...]   (AQ_FUZZ_DIR: the build directory)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${1:?usage: fuzz/run.sh SECONDS [TARGET...]}
shift
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(decoder header)
build=${AQ_FUZZ_DIR:-$root/build-fuzz}
CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DAQ_SANITIZE=address,undefined -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
cmake --build "$build" -j"$(nproc)" $(printf -- '--target aq_fuzz_%s ' "${targets[@]}") >/dev/null
python3 fuzz/seeds.py "$root" "$build/seeds"
status=0
for t in "${targets[@]}"; do
  corpus=$build/corpus/$t
  mkdir -p "$corpus" "$build/crashes/$t"
  echo "== fuzzing $t for ${seconds}s"
  # The corpus grows from run to run; the seeds come in fresh each time.
  if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
     "$build/fuzz/aq_fuzz_$t" "$corpus" "$build/seeds/$t" -max_total_time="$seconds" \
       -max_len=16384 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$build/crashes/$t/" 2>"$build/$t.log"; then
    grep -E '^#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|stat::peak_rss_mb' "$build/$t.log"
  else
    status=1
    tail -40 "$build/$t.log"
    echo "== $t: FAILED (artifacts in $build/crashes/$t)"
  fi
done
exit $status
