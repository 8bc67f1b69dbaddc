#!/usr/bin/env bash
# A Windows program end to end under Wine: cross-builds it with MinGW-w64,
# then runs it in a fresh prefix on private X and sound servers and checks
# what it shows, plays and says:
#   - its headers: system DLLs only, a GUI program, and a steady image for the
#     dump (aq_imagecheck from the native build);
#   - the decoder's guarantees with the ACM engine, against libmpg123's decode,
#     the reading of the PE image for the dump, and that image's bytes being
#     the file's own once loaded;
#   - the show on a 640x480x16 Xvfb with a PulseAudio null sink: black, the
#     banner, the logo with the dots, the dump, in that order on the
#     screenshots; silence and then the music in the recording;
#   - two more runs into the last phase: the two screens it flips between are
#     the same both times;
#   - no sound server: "Sorry, this demo needs SOUND!";
#   - a 1024x768 screen: "Sorry, something in your system seems pretty
#     fucked up."; each box read and closed by readbox.exe, exit status 0.
# AQ_WIN_ARCH picks the program: x86_64 (default) is amberquillon.exe in
# build-win, on displays :91 and :92; i686 is amberquillon-win32.exe in
# build-win32, in a 32-bit prefix, on displays :93 and :94.
# Environment: AQ_BUILD_DIR (the native build, for aq_imagecheck; the Windows
# one goes next to it unless AQ_WIN_BUILD_DIR says otherwise), AQ_KEEP=1 keeps
# the work directory with the screenshots and the recording.
set -uo pipefail
. "$(dirname "$0")/../lib/harness.sh"
. "$(dirname "$0")/../lib/wineshow.sh"

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${AQ_BUILD_DIR:-$root/build}
title=.amberquillon.ERROR
winetarget "${AQ_WIN_ARCH:-x86_64}"
case $prefixarch in
  win64) showdisplay=:91 widedisplay=:92 ;;
  win32) showdisplay=:93 widedisplay=:94 ;;
esac
winbuild=${AQ_WIN_BUILD_DIR:-$(dirname "$build")/$builddir}
imagecheck=$build/tests/image/aq_imagecheck

needtools cmake "$triple-g++" "$triple-objdump" wine wineserver Xvfb \
  xdotool import convert pulseaudio pactl parecord sox soxi mpg123
[ -x "$imagecheck" ] || die "no $imagecheck: build the native tree first"

echo "== cross-building into $winbuild"
crossbuild "$winbuild" "$winbuild/e2e-build.log"
exe=$winbuild/platform/win32/$program
readbox=$winbuild/tests/win32/readbox.exe
wintests=$winbuild/tests/win32/wintests.exe
echo "$program: $(stat -c %s "$exe") bytes"

# Only DLLs that every Windows has: the run time is linked in.
imports=$("$triple-objdump" -p "$exe" 2>/dev/null | awk '/DLL Name:/ { print toupper($3) }' | sort | tr '\n' ' ')
unexpected=$(for dll in $imports; do
  case $dll in KERNEL32.DLL | USER32.DLL | GDI32.DLL | DDRAW.DLL | WINMM.DLL | MSACM32.DLL | MSVCRT.DLL) ;;
  *) echo "$dll" ;; esac
done)
if [ -z "$unexpected" ] && [[ $imports == *DDRAW.DLL* ]] && [[ $imports == *WINMM.DLL* ]]; then
  pass "imports are system DLLs only: $imports"
else
  fail "imports: $imports"
fi
headers=$("$triple-objdump" -p "$exe")
if [[ $headers == *"(Windows GUI)"* ]]; then pass "GUI subsystem"; else fail "not a GUI program"; fi
if "$imagecheck" "$exe" >"$winbuild/imagecheck.log"; then pass "$(cat "$winbuild/imagecheck.log")"; else
  fail "$(cat "$winbuild/imagecheck.log")"; fi

# ---- private servers and prefix -------------------------------------------

workdir wine
privatehome
export WINEPREFIX=$work/prefix WINEARCH=$prefixarch WINEDEBUG=-all

echo "== fresh prefix"
startx "$showdisplay" 640x480x16
export DISPLAY=$showdisplay
freshprefix

echo "== Windows tests: the ACM decoder, the PE image"
timeout 60 mpg123 -q -s -O "$work/music.pcm" "$root/assets/music.mp3" || fail "reference decode"
if timeout 180 wine "$wintests" "Z:$work/music.pcm" 2>&1 | tr -d '\r' >"$work/wintests.log"; then
  pass "wintests: $(grep reference "$work/wintests.log")"
else
  cat "$work/wintests.log"
  fail "wintests"
fi

echo "== no sound server"
PULSE_SERVER=unix:$work/no-such-server expectbox nosound "Sorry, this demo needs SOUND!"

echo "== the show"
startpulse ci_sink
record ci_sink
wineshow

# ---- the last phase, twice ----------------------------------------------------

samepairs winefinalpair 560x290+0+90

echo "== a screen of 1024x768"
precleanup
startx "$widedisplay" 1024x768x16
DISPLAY=$widedisplay expectbox widescreen "Sorry, something in your system seems pretty fucked up."

finish
