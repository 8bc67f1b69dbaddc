#!/usr/bin/env bash
# Installs every Debian package (12 or 13) that building, running and testing
# needs.
# Usage: tools/deps.sh [run|web|release|test]   (run: just what the show needs;
# web: what building and serving the web face needs; release: what
# tools/release.sh needs)
set -euo pipefail
want=${1:-test}
# The whole tree is configured, so the run needs the test and generator headers
# too; SDL's X11 message box draws with the core X fonts.
run_pkgs="cmake g++ make pkg-config libsdl2-dev libmpg123-dev libpng-dev libgtest-dev libfreetype-dev
  xfonts-base"
# The web face's build fetches and patches the decoder's source itself and
# serves the site with Python's own server.
web_pkgs="cmake make emscripten patch python3"
# The package's dependencies come from dpkg-shlibdeps (dpkg-dev), which CPack
# runs on the files that file(1) finds to be programs.
# The arm64 program cross-builds against arm64 development packages beside
# the native ones (multiarch); the icon tool it builds runs under qemu.
arm64_pkgs="g++-aarch64-linux-gnu qemu-user-static libsdl2-dev:arm64 libmpg123-dev:arm64 libpng-dev:arm64
  libgtest-dev:arm64 libfreetype-dev:arm64"
release_pkgs="$run_pkgs $web_pkgs git ffmpeg g++-mingw-w64-x86-64 g++-mingw-w64-i686 dpkg-dev file zip $arm64_pkgs"
# The 32-bit Wine gets OpenGL as the 64-bit one has it: without it, Wine 10's
# (Debian 13) 32-bit DirectDraw faults once the show flips.
test_pkgs="$release_pkgs chromium chromium-driver python3-selenium firefox-esr webkit2gtk-driver python3-websocket
  libbenchmark-dev lame libmp3lame-dev mpg123 sox
  fonts-dejavu-extra wine64 wine wine32:i386 libgl1:i386 libgl1-mesa-dri:i386 lintian unzip man-db
  xvfb xauth xdotool x11-utils imagemagick pulseaudio pulseaudio-utils openbox wmctrl clang @clang-rt
  weston zenity pipewire pipewire-pulse wireplumber pipewire-bin dbus-daemon
  valgrind python3 debootstrap"
case $want in
  run) pkgs=$run_pkgs ;;
  web) pkgs=$web_pkgs ;;
  release) pkgs=$release_pkgs ;;
  test) pkgs=$test_pkgs ;;
  *) echo "usage: tools/deps.sh [run|web|release|test]" >&2; exit 2 ;;
esac
# A name starting with @ stands for a package whose name depends on the
# release; resolve prints it (from dpkg, or from apt's lists when SOURCE is
# apt), or nothing while it is not known yet.
resolve() {
  local source=$1 dep=
  case $2 in
    # Clang's runtime (sanitizers, libFuzzer) comes per major version: the one
    # the installed clang is, else the one apt would install.
    @clang-rt)
      if installed clang; then
        dep=$(dpkg-query -W -f='${Depends}' clang)
      elif [ "$source" = apt ]; then
        dep=$(apt-cache depends clang 2>/dev/null | sed -n 's/^ *Depends: //p')
      fi
      dep=$(grep -o 'clang-[0-9][0-9]*' <<<"$dep" | head -n1)
      [ -n "$dep" ] && echo "libclang-rt-${dep#clang-}-dev" ;;
    *) echo "$2" ;;
  esac
}
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
# Fills missing; unknown counts the names not resolved.
scan() {
  missing=() unknown=0
  local p r
  for p in $pkgs; do
    r=$(resolve "$1" "$p") || true
    if [ -z "$r" ]; then unknown=$((unknown + 1)); continue; fi
    installed "$r" || missing+=("$r")
  done
}
scan dpkg
[ ${#missing[@]} -eq 0 ] && [ "$unknown" -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -ne 0 ] && sudo=sudo
# The 32-bit Windows program runs under the i386 build of Wine; the arm64
# program builds against arm64 libraries.
for arch in i386 arm64; do
  if [[ " $pkgs " == *:$arch* ]] && ! dpkg --print-foreign-architectures | grep -qx $arch; then
    $sudo dpkg --add-architecture $arch
  fi
done
$sudo apt-get update -qq
scan apt
if [ "$unknown" -ne 0 ]; then echo "deps.sh: $unknown package names not found in this release" >&2; exit 1; fi
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}" >&2
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
