#!/usr/bin/env bash
# Builds that repeat: the native program and the capture (RelWithDebInfo, so
# with debug info), both Windows programs and the arm64 program (Release) are
# each built twice, into two directories of different names and depths, with
# a different SOURCE_DATE_EPOCH, and must come out byte for byte the same,
# with neither the source nor a build directory named inside.
# Environment: AQ_KEEP=1 keeps the work directory with the builds.
set -uo pipefail
. "$(dirname "$0")/../lib/harness.sh"

root=$(cd "$(dirname "$0")/../.." && pwd)
needtools cmake cmp grep x86_64-w64-mingw32-g++ i686-w64-mingw32-g++ aarch64-linux-gnu-g++
workdir samebuild

# name|configure arguments|targets|programs, relative to the build directory
builds=(
  "native|-DCMAKE_BUILD_TYPE=RelWithDebInfo|amberquillon amberquillon-capture|platform/sdl/amberquillon platform/capture/amberquillon-capture"
  "win64|-DCMAKE_BUILD_TYPE=Release --toolchain $root/cmake/mingw-w64.cmake|amberquillon|platform/win32/amberquillon.exe"
  "win32|-DCMAKE_BUILD_TYPE=Release --toolchain $root/cmake/mingw-w64-i686.cmake|amberquillon|platform/win32/amberquillon-win32.exe"
  "arm64|--preset arm64|amberquillon|platform/sdl/amberquillon"
)
jobs=$(( $(nproc) / ${#builds[@]} ))
[ "$jobs" -ge 1 ] || jobs=1

build() {  # build NAME DIR EPOCH: configure and build one of $builds
  local name=$1 dir=$2 epoch=$3 recipe args targets
  for recipe in "${builds[@]}"; do
    [ "${recipe%%|*}" = "$name" ] || continue
    IFS='|' read -r _ args targets _ <<<"$recipe"
    # shellcheck disable=SC2086
    SOURCE_DATE_EPOCH=$epoch cmake -S "$root" -B "$dir" $args >"$dir.log" 2>&1 &&
      SOURCE_DATE_EPOCH=$epoch cmake --build "$dir" -j"$jobs" --target $targets >>"$dir.log" 2>&1
  done
}

# The first build of each kind side by side, then the second: the two
# builds of one kind never run at once.
for round in 1 2; do
  started=()
  for recipe in "${builds[@]}"; do
    name=${recipe%%|*}
    if [ "$round" = 1 ]; then dir=$work/a/$name; epoch=1000000000; else
      dir=$work/second-build/of/$name; epoch=1700000000; fi
    mkdir -p "$(dirname "$dir")"
    build "$name" "$dir" "$epoch" &
    started+=("$!:$dir")
  done
  for job in "${started[@]}"; do
    wait "${job%%:*}" || die "build in ${job#*:} failed: $(tail -20 "${job#*:}.log")"
  done
done

for recipe in "${builds[@]}"; do
  IFS='|' read -r name _ _ programs <<<"$recipe"
  for program in $programs; do
    a=$work/a/$name/$program
    b=$work/second-build/of/$name/$program
    if cmp -s "$a" "$b"; then
      pass "$name: $(basename "$program") is the same in both builds ($(stat -c %s "$a") bytes)"
    else
      fail "$name: $(basename "$program") differs: $(cmp -l "$a" "$b" | wc -l) bytes"
    fi
    named=""
    for path in "$root" "$work"; do grep -qF -- "$path" "$a" && named="$named $path"; done
    if [ -z "$named" ]; then pass "$name: $(basename "$program") names no source or build directory"; else
      fail "$name: $(basename "$program") names$named"; fi
  done
done

finish
