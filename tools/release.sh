#!/usr/bin/env bash
# Builds the release from the committed tree (HEAD, exported afresh) into
# dist/, every file named with the project's CMake version:
#   amberquillon_VERSION_amd64.deb     the Linux program (CPack)
#   amberquillon_VERSION_arm64.deb     the same cross-built for arm64
#   amberquillon-VERSION-windows.zip   the 64- and 32-bit programs, readme.txt
#   amberquillon-VERSION-web.zip       the web face's site, when it can be built
#   amberquillon-VERSION.html          the same show in one file, to open from disk
#   amberquillon-VERSION.mp4           the capture of the whole show
#   amberquillon-VERSION-1080p.mp4     the same upscaled in a 1920 x 1080 frame
#   SHA256SUMS
# The same commit gives the same bytes: everything is dated with the
# commit's time (SOURCE_DATE_EPOCH) and built in fresh directories.
# Environment: AQ_DIST_DIR (default dist/), AQ_RELEASE_BUILD_DIR (default
# build-dist/), relative to the current directory; both are emptied first,
# and each must be missing, empty, or one this script made.
set -euo pipefail
here=$(pwd)
cd "$(dirname "$0")/.."
root=$(pwd)
. tools/releasedirs.sh
# Before anything else: a refused directory should cost the caller no wait.
# The names as given first, before realpath follows a link or reads a dash
# as its option.
for given in "${AQ_DIST_DIR:-$root/dist}" "${AQ_RELEASE_BUILD_DIR:-$root/build-dist}"; do
  why=$(cd "$here" && releasenamerefusal "$given")
  [ -z "$why" ] || { echo "release: refusing the directory '$given': $why; name another" >&2; exit 1; }
done
out=$(cd "$here" && realpath -m -- "${AQ_DIST_DIR:-$root/dist}")
builds=$(cd "$here" && realpath -m -- "${AQ_RELEASE_BUILD_DIR:-$root/build-dist}")
jobs=$(nproc)
releasedirsapart "$out" "$builds" || exit 1
releasedirsusable "$out" "$builds" || exit 1
tools/deps.sh release

# Whatever the caller's settings, the files come out the same.
umask 022
export TZ=UTC LC_ALL=C
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct)
export SOURCE_DATE_EPOCH

step() { echo "== $*" >&2; }
quiet() {  # quiet LOG COMMAND...: COMMAND's output to LOG, shown if it fails
  local log=$1
  shift
  "$@" >>"$log" 2>&1 || { tail -40 "$log" >&2; echo "release: failed: $*" >&2; exit 1; }
}

# detzip ZIP DIR TOP: DIR/TOP and everything under it into ZIP, sorted, with
# the commit's time and plain modes on every entry and no extra fields, so
# the same files give the same bytes.
detzip() {
  local zip=$1 dir=$2 top=$3
  rm -f "$zip"
  find "$dir/$top" -type d -exec chmod 755 {} + -o -type f -exec chmod 644 {} +
  find "$dir/$top" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
  (cd "$dir" && find "$top" | sort | zip -X -q -9 "$zip" -@)
}

[ -z "$(git status --porcelain --untracked-files=no)" ] ||
  echo "release: note: uncommitted changes are not in the release; it builds HEAD" >&2
# The outer first, should one hold the other.
if [ "${#out}" -lt "${#builds}" ]; then
  freshreleasedir "$out" && freshreleasedir "$builds"
else
  freshreleasedir "$builds" && freshreleasedir "$out"
fi
src=$builds/src
step "exporting $(git rev-parse --short HEAD) into $src"
mkdir -p "$src"
git archive HEAD | tar -x -C "$src"

# ---- Linux: the program, the capture and the package --------------------------

step "linux"
linux=$builds/linux
quiet "$builds/linux.log" cmake -S "$src" -B "$linux" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON
quiet "$builds/linux.log" cmake --build "$linux" -j"$jobs" \
  --target amberquillon amberquillon-capture packagefiles
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$linux/CMakeCache.txt")
[ -n "$version" ] || { echo "release: no project version in the CMake cache" >&2; exit 1; }
step "version $version"
(cd "$linux" && quiet "$builds/linux.log" cpack -G DEB)
deb=amberquillon_${version}_amd64.deb
cp "$linux/package/$deb" "$out/$deb"

step "capture"
quiet "$builds/capture.log" "$linux/platform/capture/amberquillon-capture" \
  --video "$out/amberquillon-$version.mp4"
quiet "$builds/capture.log" "$linux/platform/capture/amberquillon-capture" --size 1920x1080 \
  --video "$out/amberquillon-$version-1080p.mp4"

# ---- arm64: the Linux program cross-built, and its package --------------------

step "arm64"
arm64=$builds/arm64
quiet "$builds/arm64.log" cmake -S "$src" --preset arm64 -B "$arm64" -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON
quiet "$builds/arm64.log" cmake --build "$arm64" -j"$jobs" --target amberquillon packagefiles
# dpkg-shlibdeps reads the program with the arm64 objdump and finds its
# libraries among the arm64 ones.
(cd "$arm64" && DEB_HOST_ARCH=arm64 quiet "$builds/arm64.log" cpack -G DEB)
cp "$arm64/package/amberquillon_${version}_arm64.deb" "$out/"

# ---- Windows: both programs and a readme in one zip ---------------------------

windows=$builds/windows/amberquillon-$version
mkdir -p "$windows"
for preset in windows windows32; do
  step "$preset"
  quiet "$builds/$preset.log" cmake -S "$src" --preset "$preset" -B "$builds/$preset"
  quiet "$builds/$preset.log" cmake --build "$builds/$preset" -j"$jobs" --target amberquillon
  cp "$builds/$preset"/platform/win32/amberquillon*.exe "$windows/"
done
# Windows' own line ends.
sed -e "s/@VERSION@/$version/g" -e 's/$/\r/' "$src/packaging/readme-windows.txt" >"$windows/readme.txt"
detzip "$out/amberquillon-$version-windows.zip" "$builds/windows" "amberquillon-$version"

# ---- web: the static site, once the tree has a web face ------------------------

if grep -q '"name": *"web"' "$src/CMakePresets.json" && command -v emcc >/dev/null; then
  step "web"
  # Debian's emcc finds its own node modules there.
  export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
  quiet "$builds/web.log" cmake -S "$src" --preset web -B "$builds/web"
  quiet "$builds/web.log" cmake --build "$builds/web" -j"$jobs"
  [ -f "$builds/web/site/index.html" ] || { echo "release: no site in $builds/web/site" >&2; exit 1; }
  site=$builds/website/amberquillon-$version-web
  mkdir -p "$(dirname "$site")"
  cp -r "$builds/web/site" "$site"
  detzip "$out/amberquillon-$version-web.zip" "$builds/website" "amberquillon-$version-web"
  cp "$builds/web/site/amberquillon.html" "$out/amberquillon-$version.html"
  chmod 644 "$out/amberquillon-$version.html"
  touch -d "@$SOURCE_DATE_EPOCH" "$out/amberquillon-$version.html"
else
  step "web: skipped (no web preset in CMakePresets.json, or no emcc)"
fi

(cd "$out" && sha256sum -- * >SHA256SUMS)  # the mark, a dot file, stays out
step "done: $out"
ls -l "$out" >&2
