#!/usr/bin/env bash
# The arm64 program under user-mode emulation (qemu-user-static through
# binfmt_misc, registered here when it is not yet):
#   - cross-built with the arm64 preset, its unit and show tests pass under
#     CTest, which runs each through the emulator;
#   - its package installs with apt-get in a brand-new arm64 Debian root
#     (debootstrap of this machine's release, from the archive its apt uses);
#   - run from there on an X display (:54) with sound to a PulseAudio null
#     sink, its screens up to the dump are the x86-64 capture's frames, in
#     the capture's order, and the music it plays is the capture's within one
#     step (Debian's libmpg123 decodes with each CPU's own code, and arm64's
#     rounds a few samples the other way);
#   - two runs into the last phase: every strip the dump drew is the
#     program's own image, and both runs flip between the same two screens.
# Emulation is slow and its pace uneven, so the show is followed by its flip
# count, never by the clock: the packaged program tells nothing of itself, so
# the arm64 build of tests/sdl/presentcount.cpp is preloaded into it and says
# how many frames have reached SDL every 60.
# Runs as root, through sudo when it is not. Environment: AQ_BUILD_DIR (the
# native build, already built: its capture is the reference),
# AQ_ARM64_BUILD_DIR (default: AQ_BUILD_DIR with -arm64 appended), AQ_KEEP=1
# keeps the work directory with the root, the screenshots and the recording.
set -uo pipefail
# binfmt_misc and the chroot need root, as the release's apt-get does.
[ "$(id -u)" = 0 ] || exec sudo --preserve-env=AQ_BUILD_DIR,AQ_ARM64_BUILD_DIR,AQ_KEEP bash "$0" "$@"
. "$(dirname "$0")/../lib/harness.sh"
. "$(dirname "$0")/../lib/sdlshow.sh"

root=$(cd "$(dirname "$0")/../.." && pwd)
build=${AQ_BUILD_DIR:-$root/build}
arm=${AQ_ARM64_BUILD_DIR:-$build-arm64}
capture=$build/platform/capture/amberquillon-capture
check="python3 $root/tests/lib/armcheck.py"
display=:54
# The dump's first frame, and the bytes and strips it draws.
dumpframe=1029
dumpfirst=8192
dumpend=311296
striplength=16384

needtools cmake ctest cpack dpkg-deb file debootstrap unshare chroot qemu-aarch64-static python3 \
  Xvfb openbox xdotool wmctrl import convert pulseaudio pactl parecord soxi
[ -x "$capture" ] || die "no $capture: build the native tree first"
jobs=$(nproc)

# ---- arm64 programs run here ----------------------------------------------------

# What this script mounts, detached (lazily, even while a program still runs
# there) as it exits: the work directory goes next, and must never be
# removed through a mount of /dev; nor may a brand-new machine's root be
# left with a mount under its /proc.
mounted=()
precleanup() {
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -R -l "${mounted[i]}" 2>/dev/null; done
  for i in "${mounted[@]}"; do
    if mountpoint -q "$i"; then echo "$i is still mounted: $work is kept"; AQ_KEEP=1; fi
  done
}
binfmt=/proc/sys/fs/binfmt_misc
if [ ! -e "$binfmt/register" ]; then
  mount -t binfmt_misc binfmt_misc "$binfmt" || die "cannot mount $binfmt"
  mounted+=("$binfmt")
fi
if [ ! -e "$binfmt/qemu-aarch64" ]; then
  conf=/usr/lib/binfmt.d/qemu-aarch64.conf
  [ -f "$conf" ] || die "no $conf (qemu-user-static)"
  cat "$conf" >"$binfmt/register" || die "cannot register $conf"
fi
# F: the emulator is opened now, so programs in the root find it too.
grep -q '^flags: .*F' "$binfmt/qemu-aarch64" || die "qemu-aarch64 is registered without the F flag"

workdir arm64

# ---- the build and its tests ------------------------------------------------------

echo "== the arm64 build in $arm"
started=$(now)
if cmake -S "$root" --preset arm64 -B "$arm" >"$work/build.log" 2>&1 &&
   cmake --build "$arm" -j"$jobs" >>"$work/build.log" 2>&1; then
  pass "cross-built in $((($(now) - started) / 1000)) s"
else
  # With parallel jobs the first error is not at the end.
  die "the arm64 build: $(grep -m10 -i -B3 -A3 'error' "$work/build.log" || tail -20 "$work/build.log")"
fi
program=$arm/platform/sdl/amberquillon
kind=$(file -b "$program")
[[ $kind == *"ARM aarch64"* ]] || die "not an arm64 program: $kind"

echo "== CTest under the emulator"
started=$(now)
ctest --test-dir "$arm" -j"$jobs" --timeout 600 --output-on-failure >"$work/ctest.log" 2>&1
status=$?
summary=$(grep -E 'tests passed|tests failed' "$work/ctest.log")
if [ "$status" = 0 ]; then pass "$summary, in $((($(now) - started) / 1000)) s"; else
  fail "CTest on arm64: $summary"; grep -A1 'FAILED:' "$work/ctest.log" | sed 's/^/   /'; grep -E '^\s+[0-9]+ - ' "$work/ctest.log"; fi

(cd "$arm" && DEB_HOST_ARCH=arm64 cpack -G DEB) >"$work/cpack.log" 2>&1 || die "cpack: $(tail -5 "$work/cpack.log")"
deb=$(ls "$arm"/package/amberquillon_*_arm64.deb 2>/dev/null | head -1)
[ -f "$deb" ] || die "no arm64 package in $arm/package"

# ---- a brand-new arm64 Debian -------------------------------------------------------

# The main archive this machine's apt fetches from (deb822 or one-line sources).
archive=$({
  sed -n 's/^[[:space:]]*URIs:[[:space:]]*//p' /etc/apt/sources.list.d/*.sources 2>/dev/null
  sed -n 's/^[[:space:]]*deb[[:space:]]\+\(\[[^]]*\][[:space:]]*\)\?\([^[:space:]]\+\).*/\2/p' \
    /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null
} | tr ' ' '\n' | grep -E '^https?://' | grep -vE 'security|updates' | head -1)
[ -n "$archive" ] || die "no http(s) archive in this machine's apt sources"
suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
armroot=$work/root
echo "== debootstrap --arch=arm64 $suite"
started=$(now)
debootstrap --arch=arm64 --variant=minbase "$suite" "$armroot" "$archive" >"$work/debootstrap.log" 2>&1 ||
  die "debootstrap: $(tail -5 "$work/debootstrap.log")"
pass "an arm64 $suite root in $((($(now) - started) / 1000)) s, $(du -sm "$armroot/var/cache/apt/archives" | cut -f1) MB of packages fetched"

# $inroot COMMAND...: COMMAND in the root, with /dev, /proc and the X
# server's sockets mounted there. Where it can, each command gets a mount
# namespace of its own, so nothing stays mounted once it ends; it becomes
# the command's process: its PID is the command's. Inside a chroot (a
# brand-new machine's root) "/" is no mount point and its propagation cannot
# be made private: there the mounts are made once, here, and taken away as
# the script exits.
inroot=$work/inroot
mkdir -p /tmp/.X11-unix "$armroot/tmp/.X11-unix"
if unshare --mount --propagation private true 2>/dev/null; then
  cat >"$inroot" <<EOF
#!/bin/sh
exec unshare --mount --propagation private -- sh -c \
  'mount --rbind /dev "\$0/dev" && mount -t proc proc "\$0/proc" &&
   mount --bind /tmp/.X11-unix "\$0/tmp/.X11-unix" && exec chroot "\$0" "\$@"' "$armroot" "\$@"
EOF
else
  for m in dev proc tmp/.X11-unix; do
    case $m in
      dev) mount --rbind /dev "$armroot/dev" && mount --make-rslave "$armroot/dev" ;;
      proc) mount -t proc proc "$armroot/proc" ;;
      *) mount --bind "/$m" "$armroot/$m" ;;
    esac || die "cannot mount /$m in the root"
    mounted+=("$armroot/$m")
  done
  cat >"$inroot" <<EOF
#!/bin/sh
exec chroot "$armroot" "\$@"
EOF
fi
chmod 755 "$inroot"

echo "== apt-get install ./$(basename "$deb") in the root"
cp "$deb" "$armroot/tmp/"
started=$(now)
mkdir -p /tmp/.X11-unix
if "$inroot" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
     "/tmp/$(basename "$deb")" >"$work/apt.log" 2>&1 &&
   [ "$("$inroot" dpkg-query -W -f='${Status} ${Architecture}' amberquillon)" = "install ok installed arm64" ]; then
  pass "installed with its dependencies in $((($(now) - started) / 1000)) s: $(grep -E '^[0-9]+ upgraded' "$work/apt.log")"
else
  die "apt-get install in the root: $(tail -5 "$work/apt.log")"
fi

# ---- the show in the root --------------------------------------------------------------

echo "== the x86-64 capture, the reference"
"$capture" --png "$work/frames" --wav "$work/capture.wav" >"$work/capture.log" 2>&1 ||
  die "the capture: $(tail -3 "$work/capture.log")"
# Raw, as the checks read them: the frames before the dump.
for ((n = 0; n < dumpframe; n++)); do printf '%s/frame-%05d\n' "$work/frames" "$n"; done |
  xargs -P "$jobs" -I{} convert {}.png rgb:{}.rgb

privatehome
export SDL_AUDIODRIVER=pulseaudio
unset SDL_VIDEODRIVER
freedisplay "$display"
startx "$display" 1280x1024x24
export DISPLAY=$display
startwm
# The sound server's socket where the root sees it.
mkdir -p "$armroot/run/aq"
chmod 700 "$armroot/run/aq"
XDG_RUNTIME_DIR=$armroot/run/aq startpulse ci_sink
export XDG_RUNTIME_DIR=$armroot/run/aq
# What the program inside the root runs with.
program=$work/amberquillon
cat >"$program" <<EOF
#!/bin/sh
exec "$inroot" env HOME=/root XDG_RUNTIME_DIR=/run/aq PULSE_SERVER=unix:/run/aq/pulse/native \
  LD_PRELOAD=/usr/local/lib/libaq_presentcount.so /usr/bin/amberquillon
EOF
chmod 755 "$program"

counted=$arm/tests/sdl/libaq_presentcount.so
[ -f "$counted" ] || die "no $counted in the arm64 build"
mkdir -p "$armroot/usr/local/lib"
cp "$counted" "$armroot/usr/local/lib/"
# flips LOG: the frames counted so far (a multiple of 60, at most 59 behind).
flips() {
  grep -o '^amberquillon: counts at [0-9.]* s: [0-9]* flips' "$work/$1.log" 2>/dev/null | tail -1 |
    awk '{ n = $(NF - 1) } END { print n + 0 }'
}
# waitflips LOG N: until at least N frames have been counted.
waitflips() { waitcount "$show" "$work/$1.log" '^amberquillon: counts at ' $((($2 + 59) / 60)); }

echo "== the show from the root"
record ci_sink
start show
# import keeps a screen of few colours at fewer bits (the black start as a
# 1-bit gray PNG, the banner's first steps as a 4-bit palette), and
# ImageMagick 7 (Debian 13) writes raw RGB at the picture's own depth: 8
# bits a sample, as the capture's frames are, asked for.
# Shots from the first screens to the dump's eve: each one must be a frame of
# the capture among those counted around it, and they come in its order (a
# later shot may show the same screen, where the show holds still).
last=-1
order=""
wrong=0
for target in 60 120 180 240 300 360 420 480 600 720 840 960; do
  waitflips show "$target" || { fail "the show stopped before flip $target"; break; }
  before=$(flips show)
  timeout 10 import -window root "$work/shot-$target.png" 2>/dev/null || { fail "screenshot at flip $target"; continue; }
  after=$(flips show)
  convert "$work/shot-$target.png" -crop 1280x960+0+32 +repage -sample 640x480 -depth 8 rgb:"$work/shot-$target.rgb"
  from=$((before > 3 ? before - 3 : 0))
  to=$((after + 63 < dumpframe - 1 ? after + 63 : dumpframe - 1))
  seen=$($check shot "$work/shot-$target.rgb" "$work/frames" "$from" "$to")
  if [ $? = 0 ]; then
    set -- $seen
    if [ "$2" -ge "$last" ]; then order="$order $2"; last=$2; else
      fail "flip $target: $seen, not after frame $last"; wrong=1; fi
  else
    fail "flips $before to $after: the screen is $seen of the capture"; wrong=1
  fi
done
[ -n "$order" ] && [ "$wrong" = 0 ] && pass "the screens are the capture's frames, in order:$order"
# The music up to the dump, which makes the sound stick: past frame 1029
# plus the pump's lead.
waitflips show $((dumpframe + 60)) ||
  fail "the show did not reach its dump: $(grep -v counts "$work/show.log" | tail -3)"
kill -TERM "$show"
waitexit "$show" 10
status=$?
[ "$status" = 0 ] || fail "SIGTERM: status $status"
sleep 0.5
stoppid "$recorder"
grep -hE '(audio|video):' "$work/show.log" | sed 's/^/   /'
# The capture's music from its first sample to the dump's frame (2940 bytes
# a frame), less a second for the sink's own late start.
onset=$(python3 -c "
import sys; sys.path.insert(0, '$root/tests/lib'); import armcheck
print(armcheck.firstsound(armcheck.wavdata('$work/capture.wav')))")
length=$(((dumpframe * 2940 - onset) / 4 * 4 - 176400))
music=$($check music "$work/sound.wav" "$work/capture.wav" "$length")
if [ $? = 0 ]; then pass "the music, $length bytes from its first sample, is the capture's within 1: $music"; else
  fail "the music against the capture's: $music"; fi

# ---- the dump, twice ------------------------------------------------------------------

samepairs sdlfinalpair "$(at 0 90 560 290)"
# The strips against the installed program's own file; the rest of each
# screen is still what it held before the dump.
installed=$armroot/usr/bin/amberquillon
screens=()
# $pair: the second run's two screens, kept as final2-HASH.png.
for hash in $pair; do
  convert "$work/final2-$hash.png" -crop 1280x960+0+32 +repage -sample 640x480 -depth 8 rgb:"$work/final2-$hash.rgb"
  screens+=("$work/final2-$hash.rgb")
done
[ "${#screens[@]}" = 2 ] || die "no pair of dump screens to read the strips from"
# Each of the two buffers still holds its own last frame before the dump.
before=$(printf '%s/frame-%05d.rgb,%s/frame-%05d.rgb' "$work/frames" $((dumpframe - 2)) "$work/frames" $((dumpframe - 1)))
strips=$($check strips "$dumpfirst" "$dumpend" "$striplength" "$before" "$installed" "${screens[@]}")
if [ $? = 0 ]; then pass "every strip the dump drew is the program's own image:"; else
  fail "the dump's strips (k: the program's, -: as before, ?: neither):"; fi
echo "$strips" | sed 's/^/   /'

finish
