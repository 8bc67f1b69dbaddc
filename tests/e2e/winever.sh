#!/usr/bin/env bash
# Both Windows programs under the Windows versions people run them on, as
# Wine claims them (HKCU\Software\Wine "Version", which winecfg -v sets):
# amberquillon.exe as XP (x64), 7, 10 and 11, amberquillon-win32.exe as 98,
# XP and 10. tests/e2e/wine.sh and wine32.sh run every check under Wine's
# default version; here each version gets one show each, in one prefix per
# program with the version switched in the registry between runs:
#   - Wine reports the version to the program (`ver`);
#   - the show with sound, run on into its last phase (wineshow pair): its
#     steady pair of screens is the same under every version;
#   - no sound server: "Sorry, this demo needs SOUND!";
#   - on a 1024x768 screen: "Sorry, something in your system seems pretty
#     fucked up." (a server of its own: a wineserver keeps its first modes).
# Both programs at once, 64-bit on displays :95 and :96, 32-bit on :97 and :98.
# Environment: AQ_BUILD_DIR (the native build; the Windows ones beside it, as
# for wine.sh, built here if needed), AQ_WINVER_ARCH (x86_64 or i686: one of
# the two alone), AQ_KEEP=1 keeps the work directories.
set -uo pipefail
. "$(dirname "$0")/../lib/harness.sh"
. "$(dirname "$0")/../lib/wineshow.sh"

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${AQ_BUILD_DIR:-$root/build}
title=.amberquillon.ERROR

if [ -z "${AQ_WINVER_ARCH:-}" ]; then
  status=0
  AQ_WINVER_ARCH=x86_64 bash "$0" >"$build/winever-x86_64.log" 2>&1 &
  wide=$!
  AQ_WINVER_ARCH=i686 bash "$0" >"$build/winever-i686.log" 2>&1 &
  narrow=$!
  wait "$wide" || status=1
  wait "$narrow" || status=1
  cat "$build/winever-x86_64.log" "$build/winever-i686.log"
  exit "$status"
fi

winetarget "$AQ_WINVER_ARCH"
case $prefixarch in
  win64) showdisplay=:95 widedisplay=:96 versions="winxp64 win7 win10 win11" ;;
  win32) showdisplay=:97 widedisplay=:98 versions="win98 winxp win10" ;;
esac
winbuild=$(dirname "$build")/$builddir
needtools cmake wine wineserver Xvfb xdotool import convert pulseaudio pactl parecord sox soxi
crossbuild "$winbuild" "$winbuild/winever-build.log"
exe=$winbuild/platform/win32/$program
readbox=$winbuild/tests/win32/readbox.exe

workdir "winever-$AQ_WINVER_ARCH"
privatehome
export WINEPREFIX=$work/prefix WINEARCH=$prefixarch WINEDEBUG=-all

# claim VERSION: Wine tells programs they run on VERSION from now on. Wine
# 8.0 has no name for Windows 11 (its list ends with win10, as 10.0.18362);
# with no name set it takes the version from the system's own keys, as
# Windows keeps them, so 11 is 10.0 build 22000 there.
claim() {
  local key='HKLM\Software\Microsoft\Windows NT\CurrentVersion' ok=1
  if [ "$1" = win11 ]; then
    timeout 60 wine reg delete 'HKCU\Software\Wine' /v Version /f >/dev/null 2>&1
    timeout 60 wine reg delete "$key" /v CSDVersion /f >/dev/null 2>&1
    timeout 60 wine reg add "$key" /v CurrentVersion /d 10.0 /f >/dev/null 2>&1 &&
      timeout 60 wine reg add "$key" /v CurrentBuild /d 22000 /f >/dev/null 2>&1 &&
      timeout 60 wine reg add "$key" /v CurrentBuildNumber /d 22000 /f >/dev/null 2>&1 || ok=0
  else
    timeout 60 wine reg add 'HKCU\Software\Wine' /v Version /d "$1" /f >/dev/null 2>&1 || ok=0
  fi
  [ "$ok" = 1 ] || die "registry: $1"
  reported=$(timeout 60 wine cmd /c ver 2>/dev/null | tr -d '\r' | grep -m1 .)
  echo "== $program as $1: $reported"
}
# The version number `ver` must report for each. Wine's own Windows 10 is
# build 18362 in Wine 8 (Debian 12) and 19043 in Wine 10 (Debian 13).
winemajor=$(wine --version 2>/dev/null | sed -n 's/^wine-\([0-9]*\).*/\1/p')
[ -n "$winemajor" ] || die "wine --version says no version"
wanted() {
  case $1 in
    win98) echo "4.10" ;; winxp) echo "5.1" ;; winxp64) echo "5.2" ;; win7) echo "6.1" ;;
    win10) if [ "$winemajor" -ge 10 ]; then echo "10.0.19043"; else echo "10.0.18362"; fi ;;
    win11) echo "10.0.22000" ;;
  esac
}

echo "== fresh $prefixarch prefix"
startx "$showdisplay" 640x480x16
export DISPLAY=$showdisplay
freshprefix
startpulse ci_sink

declare -A pairs=()
for version in $versions; do
  claim "$version"
  if [[ $reported == *" $(wanted "$version")"* || $reported == *"[Version $(wanted "$version")"* ]]; then pass "$version: ver says \"$reported\""; else
    fail "$version: ver says \"$reported\", not version $(wanted "$version")"; fi
  PULSE_SERVER=unix:$work/no-such-server expectbox "$version-nosound" "Sorry, this demo needs SOUND!"
  record ci_sink
  wineshow pair
  pairs[$version]=$pair
  set -- $pair
  if [ $# = 2 ] && fcmp "$(mean "$work/show-$1.png" 560x290+0+90) > 0.05 && $(mean "$work/show-$2.png" 560x290+0+90) > 0.05"; then
    pass "$version: the last phase flips between two dump screens"
  else
    fail "$version: no pair of dump screens in the last phase ($pair)"
  fi
  mkdir -p "$work/$version"
  mv "$work"/show-*.png "$work/shots" "$work/shots.txt" "$work/sound.wav" "$work/$version/" 2>/dev/null
done
first=${versions%% *}
for version in $versions; do
  if [ "${pairs[$version]}" = "${pairs[$first]}" ]; then pass "$version: the same last phase as $first"; else
    fail "$version: last phase ${pairs[$version]}, $first's ${pairs[$first]}"; fi
done

echo "== a screen of 1024x768"
precleanup
startx "$widedisplay" 1024x768x16
export DISPLAY=$widedisplay
for version in $versions; do
  claim "$version"
  expectbox "$version-widescreen" "Sorry, something in your system seems pretty fucked up."
done

finish
