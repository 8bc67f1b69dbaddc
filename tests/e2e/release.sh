#!/usr/bin/env bash
# The release as its users get it. tools/release.sh runs twice, into two
# directories of different names and depths with different umasks, and every
# file must come out byte for byte the same. Then the first one's files:
#   - the names: each artifact carries the CMake version; SHA256SUMS covers
#     them all and holds;
#   - the .deb: lintian finds no error; it depends on exactly the libraries
#     the program links (SDL2, libmpg123 and the C and C++ run times); its
#     icon is the logo; it recommends zenity (the box on Wayland); its man
#     page renders without warnings; the arm64 one holds the same files, an
#     aarch64 program, and depends on the same;
#   - the packaged program reads no variable of its own from the environment
#     and carries none of the test build's hooks;
#   - installed with apt-get on this machine: `amberquillon` from the PATH is
#     the package's, a steady image, and plays the show under Xvfb with sound
#     (the native end-to-end run's own checks, and its last phase twice, its
#     frames counted by tests/sdl/presentcount.cpp preloaded);
#     `apt-get remove` then leaves none of its files and no new file behind;
#   - the Windows zip: readme.txt with CRLF line ends, both programs with the
#     version in their version resource; unpacked to a path with a space in
#     it, each runs the show under Wine (the Wine end-to-end run's checks);
#   - the MP4s: ffprobe reads the show's 1185 frames of H.264 and as much AAC
#     sound as the capture's WAV holds, at 640 x 480 and in the 1080p frame;
#   - the web zip, when the release has one: the page, the program's .js
#     and .wasm, the sound worklet's .js, the service worker and the
#     single-file page; unpacked to a folder with a space in its name and
#     served, it plays the show in Chromium with the web face's end-to-end
#     checks against the release's capture (the single file from disk and
#     served, the site offline and in a portal's frame among them); the
#     release's amberquillon-VERSION.html is the zip's single file.
# apt-get runs as root, through sudo when the script is not. The package is
# removed on every exit, even a failed one.
# Environment: AQ_KEEP=1 keeps the work directory.
set -uo pipefail
. "$(dirname "$0")/../lib/harness.sh"
. "$(dirname "$0")/../lib/sdlshow.sh"
. "$(dirname "$0")/../lib/wineshow.sh"

root=$(cd "$(dirname "$0")/../.." && pwd)
# Every X display this script takes.
sdldisplay=:51
windisplay=:52
# The whole show in the capture: two seconds of the last phase at 60 Hz.
eval "$(python3 "$root/tests/lib/timeline.py")"
videoframes=$((phasestart[5] + 120))
videorate=60

needtools git cmake cpack zip unzip lintian ffprobe apt-get dpkg-deb sha256sum man python3 file \
  Xvfb openbox xdotool wmctrl import convert identify pulseaudio pactl parecord sox soxi \
  wine wineserver x86_64-w64-mingw32-objdump
[ "$(id -u)" = 0 ] || needtools sudo
asroot() { if [ "$(id -u)" = 0 ]; then "$@"; else sudo "$@"; fi; }
dpkg-query -W -f='${Status}' amberquillon 2>/dev/null | grep -q "ok installed" &&
  die "amberquillon is already installed here: remove it first"

workdir release
package=""  # set once the package may be on the machine
removepackage() {
  [ -n "$package" ] || return 0
  asroot env DEBIAN_FRONTEND=noninteractive apt-get remove -y -q -o DPkg::Lock::Timeout=300 amberquillon \
    >>"$work/apt.log" 2>&1
}
precleanup() {
  timeout 20 wineserver -k 2>/dev/null
  timeout 20 wineserver -w 2>/dev/null
  removepackage
}

# ---- two releases of one commit ----------------------------------------------

one=$work/one/dist
two=$work/second/release/of/it/dist
echo "== two releases of $(git -C "$root" rev-parse --short HEAD)"
AQ_DIST_DIR=$one AQ_RELEASE_BUILD_DIR=$work/one/build bash "$root/tools/release.sh" \
  >"$work/release1.log" 2>&1 || die "tools/release.sh: $(tail -20 "$work/release1.log")"
(umask 077 && AQ_DIST_DIR=$two AQ_RELEASE_BUILD_DIR=$work/second/release/of/it/build \
  bash "$root/tools/release.sh") >"$work/release2.log" 2>&1 ||
  die "tools/release.sh, second time: $(tail -20 "$work/release2.log")"
files=$(cd "$one" && ls)
if [ "$files" = "$(cd "$two" && ls)" ]; then pass "both releases hold the same files:" $files; else
  fail "the releases hold different files: $files / $(cd "$two" && ls)"; fi
for f in $files; do
  if cmp -s "$one/$f" "$two/$f"; then pass "$f is the same in both ($(stat -c %s "$one/$f") bytes)"; else
    fail "$f differs between the releases"; fi
done

# ---- names and sums ----------------------------------------------------------

linux=$work/one/build/linux
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$linux/CMakeCache.txt")
[ -n "$version" ] || die "no project version in the release's CMake cache"
echo "   version $version"
deb=amberquillon_${version}_amd64.deb
armdeb=amberquillon_${version}_arm64.deb
winzip=amberquillon-$version-windows.zip
webzip=amberquillon-$version-web.zip
webfile=amberquillon-$version.html
video=amberquillon-$version.mp4
video1080=amberquillon-$version-1080p.mp4
expected="$deb $armdeb $winzip $video $video1080"
grep -q '"name": *"web"' "$root/CMakePresets.json" && command -v emcc >/dev/null && expected="$expected $webzip $webfile"
expected=$(echo $expected SHA256SUMS | tr ' ' '\n' | sort)
if [ "$files" = "$expected" ]; then pass "every artifact named with version $version"; else
  fail "artifacts: $(echo $files), expected $(echo $expected)"; fi
summed=$(awk '{ print $2 }' "$one/SHA256SUMS" | sort)
if [ "$summed" = "$(echo "$files" | grep -vx SHA256SUMS)" ] &&
   (cd "$one" && sha256sum --quiet -c SHA256SUMS); then
  pass "SHA256SUMS covers every artifact and holds"
else
  fail "SHA256SUMS: $(cat "$one/SHA256SUMS")"
fi

# ---- the package's contents ----------------------------------------------------

echo "== $deb"
if lintian --fail-on error "$one/$deb" >"$work/lintian.log" 2>&1; then
  pass "lintian: no errors ($(grep -c '^[WI]:' "$work/lintian.log") warnings and notes)"
else
  fail "lintian: $(grep '^E:' "$work/lintian.log")"
fi
sed -n 's/^/   /; /^   [EW]:/p' "$work/lintian.log"
depends=$(dpkg-deb -f "$one/$deb" Depends | tr ',' '\n' | awk '{ print $1 }' | sort | tr '\n' ' ')
# libmpg123's package as this release names it: Debian 13 renamed it for its
# 64-bit time_t (libmpg123-0t64).
mpg123package=$(dpkg-query -S libmpg123.so.0 2>/dev/null | sed -n 's/:.*//p' | sort -u | head -1)
if [ "$depends" = "libc6 libgcc-s1 ${mpg123package:-libmpg123-0} libsdl2-2.0-0 libstdc++6 " ]; then
  pass "depends on what the program links: $depends"
else
  fail "depends on: $depends"
fi
recommends=$(dpkg-deb -f "$one/$deb" Recommends)
if [ "$recommends" = zenity ]; then pass "recommends zenity, the message box on Wayland"; else
  fail "recommends: ${recommends:-nothing}"; fi
contents=$(dpkg-deb --fsys-tarfile "$one/$deb" | tar -t | grep -v '/$' | sort | tr '\n' ' ')
want="./usr/bin/amberquillon ./usr/share/applications/amberquillon.desktop ./usr/share/doc/amberquillon/changelog.gz ./usr/share/doc/amberquillon/copyright ./usr/share/icons/hicolor/96x96/apps/amberquillon.png ./usr/share/lintian/overrides/amberquillon ./usr/share/man/man6/amberquillon.6.gz "
if [ "$contents" = "$want" ]; then pass "the package's files: program, desktop entry, icon, man page, copyright, changelog"; else
  fail "the package's files: $contents"; fi
unpacked=$work/unpacked
dpkg-deb -x "$one/$deb" "$unpacked"
# The show takes no input: no AQ_ name among its strings for getenv to read,
# and no symbol of the test build of its face (tests/sdl/CMakeLists.txt),
# neither exported by the packaged program nor named in the build it was
# stripped from.
shippedbin=$unpacked/usr/bin/amberquillon
unstripped=$linux/platform/sdl/amberquillon
ownvariables=$(strings -a "$shippedbin" | grep -o 'AQ_[A-Z0-9_]*' | sort -u | tr '\n' ' ')
testsymbols='\b(sdlholdwave|sdlwavedry|sdlsetclock|sdlflips|sdlmissedflips|sdlunderruns|sdlbytesplayed|sdlwindow|sdllogwindowevent|sdllogevent)\b'
hooks=$( (nm -D -C "$shippedbin"; nm -C "$unstripped"; strings -a "$shippedbin") 2>/dev/null | grep -oE "$testsymbols" |
  sort -u | tr '\n' ' ')
symbols=$(nm "$unstripped" 2>/dev/null | wc -l)
if [ -z "$ownvariables" ] && [ -z "$hooks" ] && [ "$symbols" -gt 100 ]; then
  pass "the packaged program: no AQ_ variable among its strings, none of its build's $symbols symbols a test hook"
else
  fail "the packaged program: variables '$ownvariables', hooks '$hooks', $symbols symbols in $unstripped"
fi
icon=$unpacked/usr/share/icons/hicolor/96x96/apps/amberquillon.png
# The logo, exactly, inside a transparent rim.
# ImageMagick 7 (Debian 13) adds the channels' count: "srgba 4.0".
iconformat=$(identify -format '%wx%h %[channels]' "$icon")
if [ "${iconformat% 4.0}" = "96x96 srgba" ] &&
   convert "$icon" -crop 80x80+8+8 -alpha off -colorspace gray -depth 8 gray:- | cmp -s - "$root/assets/logopic.raw" &&
   fcmp "$(convert "$icon" -alpha extract -format '%[fx:p{0,0}] %[fx:p{48,48}]' info: | awk '{ print ($1 == 0 && $2 == 1) }') == 1"; then
  pass "the icon is the logo, 96x96, transparent outside its disc"
else
  fail "the icon: $(identify "$icon")"
fi
manpage=$unpacked/usr/share/man/man6/amberquillon.6.gz
rendered=$(MANWIDTH=80 man --warnings -l "$manpage" 2>"$work/man.log")
if [ ! -s "$work/man.log" ] && [[ $rendered == *"amberquillon $version"* ]] && [[ $rendered == *SIGTERM* ]]; then
  pass "the man page renders without warnings, version $version"
else
  fail "the man page: $(head -3 "$work/man.log")"
fi

# ---- the arm64 package ---------------------------------------------------------

# The same files for the other architecture: an arm64 program, the same
# dependencies, found among the arm64 libraries. tests/e2e/arm64.sh installs
# and plays one in an arm64 root.
echo "== $armdeb"
if lintian --fail-on error "$one/$armdeb" >"$work/lintian-arm64.log" 2>&1; then
  pass "lintian: no errors ($(grep -c '^[WI]:' "$work/lintian-arm64.log") warnings and notes)"
else
  fail "lintian: $(grep '^E:' "$work/lintian-arm64.log")"
fi
armdepends=$(dpkg-deb -f "$one/$armdeb" Depends | tr ',' '\n' | awk '{ print $1 }' | sort | tr '\n' ' ')
armcontents=$(dpkg-deb --fsys-tarfile "$one/$armdeb" | tar -t | grep -v '/$' | sort | tr '\n' ' ')
armprogram=$(dpkg-deb --fsys-tarfile "$one/$armdeb" | tar -xO ./usr/bin/amberquillon | file -b -)
if [ "$(dpkg-deb -f "$one/$armdeb" Architecture)" = arm64 ] && [ "$armdepends" = "$depends" ] &&
   [ "$armcontents" = "$want" ] && [[ $armprogram == *"ARM aarch64"* ]]; then
  pass "arm64: an aarch64 program, the same files and dependencies: $armdepends"
else
  fail "arm64: $(dpkg-deb -f "$one/$armdeb" Architecture), depends on $armdepends, holds $armcontents, program: $armprogram"
fi

# ---- installed on this machine --------------------------------------------------

echo "== apt-get install ./$deb"
# Every file where a package or its triggers write, to see what the package
# leaves behind (/usr/local is pip's and npm's, which others may use meanwhile).
snapshot() { find /usr /etc /opt -xdev -path /usr/local -prune -o -not -type d -print 2>/dev/null | sort; }
snapshot >"$work/before.txt"
package=amberquillon
(cd "$one" && asroot env DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o DPkg::Lock::Timeout=300 "./$deb") \
  >"$work/apt.log" 2>&1 || die "apt-get install: $(tail -5 "$work/apt.log")"
echo "   apt-get: $(grep -E '^[0-9]+ upgraded' "$work/apt.log")"
program=$(command -v amberquillon)
if [ "$program" = /usr/bin/amberquillon ] && [ "$(dpkg-query -W -f='${Version}' amberquillon)" = "$version" ] &&
   [ "$(dpkg -S /usr/bin/amberquillon 2>/dev/null)" = "amberquillon: /usr/bin/amberquillon" ]; then
  pass "amberquillon $version installed, $program on the PATH"
else
  fail "after the install the PATH gives '$program'"
fi
imagecheck=$linux/tests/image/aq_imagecheck
cmake --build "$linux" --target aq_imagecheck >"$work/imagecheck-build.log" 2>&1 || die "building aq_imagecheck"
if "$imagecheck" "$program" >"$work/imagecheck.log" 2>&1; then pass "$(cat "$work/imagecheck.log")"; else
  fail "$(cat "$work/imagecheck.log")"; fi

# The packaged program counts nothing for others to see: its frames are
# counted as they reach SDL.
cmake --build "$linux" --target aq_presentcount >"$work/presentcount-build.log" 2>&1 || die "building aq_presentcount"
privatehome
export SDL_AUDIODRIVER=pulseaudio
unset SDL_VIDEODRIVER
freedisplay "$sdldisplay"
startx "$sdldisplay" 1280x1024x24
export DISPLAY=$sdldisplay
startwm
startpulse ci_sink
export LD_PRELOAD=$linux/tests/sdl/libaq_presentcount.so
sdlshow
samepairs sdlfinalpair "$(at 0 90 560 290)"
unset LD_PRELOAD

echo "== apt-get remove amberquillon"
owned=$(dpkg-query -L amberquillon | sort)
removepackage || fail "apt-get remove: $(tail -5 "$work/apt.log")"
package=""
left=""
while read -r path; do
  [ -f "$path" ] || [ -L "$path" ] && left="$left $path"
done <<<"$owned"
if [ -z "$left" ] && ! dpkg-query -W -f='${Status}' amberquillon 2>/dev/null | grep -q installed; then
  pass "removed: none of its $(echo "$owned" | wc -l) paths' files are left"
else
  fail "left after the removal:$left"
fi
snapshot >"$work/after.txt"
# Another installation on this machine meanwhile is not ours: only files that
# no package owns count.
stray=""
while read -r path; do
  [ -n "$path" ] && ! dpkg -S "$path" >/dev/null 2>&1 && stray="$stray $path"
done < <(comm -13 "$work/before.txt" "$work/after.txt")
if [ -z "$stray" ]; then pass "no new file is left behind in /usr, /etc or /opt"; else fail "new files left behind:$stray"; fi

# ---- the Windows zip ----------------------------------------------------------

echo "== $winzip"
downloads="$work/My Downloads"
mkdir -p "$downloads"
unzip -q "$one/$winzip" -d "$downloads" || fail "unzip $winzip"
top=$downloads/amberquillon-$version
listed=$(cd "$downloads" && find . -type f | sort | tr '\n' ' ')
if [ "$listed" = "./amberquillon-$version/amberquillon-win32.exe ./amberquillon-$version/amberquillon.exe ./amberquillon-$version/readme.txt " ]; then
  pass "the zip holds amberquillon-$version/ with both programs and readme.txt"
else
  fail "the zip holds: $listed"
fi
readme=$top/readme.txt
lines=$(wc -l <"$readme")
crlf=$(grep -c $'\r$' "$readme")
if [ "$lines" -gt 10 ] && [ "$crlf" = "$lines" ] && [ "$(tail -c 2 "$readme" | od -An -c | tr -d ' ')" = '\r\n' ] &&
   grep -q DirectDraw "$readme" && grep -q 'sound device' "$readme" && grep -q '640 x 480 with 16-bit' "$readme" &&
   grep -q "amberquillon $version" "$readme"; then
  pass "readme.txt: $lines lines, all CRLF; what it is, what it needs, how it ends"
else
  fail "readme.txt: $crlf of $lines lines end in CRLF"
fi

# versioninfo EXE: the fixed file version and the product strings of its
# version resource, as "1.2.3 ProductName=... ProductVersion=...".
versioninfo() {
  python3 - "$1" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
at = data.find(struct.pack("<I", 0xFEEF04BD))
if at < 0:
    sys.exit("no version resource")
ms, ls = struct.unpack_from("<II", data, at + 8)
fields = {}
for key in ("ProductName", "ProductVersion", "FileVersion", "FileDescription"):
    name = (key + "\0").encode("utf-16-le")
    i = data.find(name, at)
    if i < 0:
        continue
    i += len(name)
    i += (4 - i % 4) % 4  # the value starts on a 32-bit boundary
    end = data.find(b"\0\0", i)
    while (end - i) % 2:
        end = data.find(b"\0\0", end + 1)
    fields[key] = data[i:end].decode("utf-16-le")
print("%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16),
      " ".join("%s=%s" % (k, fields.get(k, "")) for k in ("ProductName", "ProductVersion", "FileVersion")),
      "|", fields.get("FileDescription", ""))
PY
}
for programformat in amberquillon.exe:pei-x86-64 amberquillon-win32.exe:pei-i386; do
  exe=$top/${programformat%%:*}
  info=$(versioninfo "$exe" 2>&1)
  format=$(x86_64-w64-mingw32-objdump -f "$exe" 2>/dev/null | awk '/file format/ { print $NF }')
  if [ "$format" = "${programformat#*:}" ] &&
     [[ $info == "$version ProductName=amberquillon ProductVersion=$version FileVersion=$version | amberquillon, "* ]]; then
    pass "${programformat%%:*}: $format, version resource $info"
  else
    fail "${programformat%%:*}: $format, version resource '$info'"
  fi
done

echo "== the zip's programs under Wine, from \"$top\""
export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all
freedisplay "$windisplay"
startx "$windisplay" 640x480x16
export DISPLAY=$windisplay
freshprefix
for program in amberquillon.exe amberquillon-win32.exe; do
  echo "== $program"
  exe=$top/$program
  # A recording left from the run before would look like one begun already.
  rm -rf "$work/shots" "$work/shots.txt" "$work/sound.wav"
  record ci_sink
  wineshow
done

# ---- the video -----------------------------------------------------------------

# The sound goes on past the last picture with what the show had queued:
# as long as the capture's own WAV, less its lead before the first picture
# (a frame) and AAC's framing.
"$linux/platform/capture/amberquillon-capture" --wav "$work/capture.wav" >"$work/capture.log" 2>&1 ||
  fail "the release's capture --wav: $(tail -2 "$work/capture.log")"
wavlength=$(soxi -D "$work/capture.wav" 2>/dev/null || echo 0)
length=$(awk "BEGIN { print $videoframes / $videorate }")
field() { echo "$1" | tr '|' '\n' | sed -n "s/^$2=//p"; }
for file in "$video 640x480 yuv420p" "$video1080 1920x1080 yuv420p"; do
  read -r name size pixfmt <<<"$file"
  echo "== $name"
  probe=$(ffprobe -v error -show_entries stream=codec_name,profile,width,height,pix_fmt,r_frame_rate,nb_frames,duration,sample_rate,channels \
    -of compact=p=0:nk=0 "$one/$name" 2>&1)
  echo "$probe" | sed 's/^/   /'
  vstream=$(echo "$probe" | grep '^codec_name=h264')
  astream=$(echo "$probe" | grep '^codec_name=aac')
  if [ -n "$vstream" ] && [ "$(field "$vstream" nb_frames)" = "$videoframes" ] &&
     [ "$(field "$vstream" width)x$(field "$vstream" height)" = "$size" ] &&
     [ "$(field "$vstream" pix_fmt)" = "$pixfmt" ] &&
     [ "$(field "$vstream" r_frame_rate)" = "$videorate/1" ] &&
     fcmp "$(field "$vstream" duration) == $length"; then
    pass "video: H.264 $(field "$vstream" profile), $size, $videoframes frames at $videorate fps, $length s"
  else
    fail "video stream: $vstream"
  fi
  if [ -n "$astream" ] && [ "$(field "$astream" sample_rate)" = 44100 ] && [ "$(field "$astream" channels)" = 2 ] &&
     fcmp "$(field "$astream" duration) > $wavlength - 0.05 && $(field "$astream" duration) <= $wavlength"; then
    pass "sound: AAC, 44100 Hz stereo, $(field "$astream" duration) s (the capture's WAV: $wavlength s)"
  else
    fail "sound stream: $astream; the capture's WAV: $wavlength s"
  fi
done

# ---- the web site ----------------------------------------------------------------

if [ -f "$one/$webzip" ]; then
  echo "== $webzip"
  site=$(unzip -Z1 "$one/$webzip" | sort | tr '\n' ' ')
  missing=""
  for f in index.html amberquillon.js amberquillon.wasm sw.js amberquillon.html; do
    [[ " $site " == *" amberquillon-$version-web/$f "* ]] || missing="$missing $f"
  done
  # The sound's worklet is a script of its own beside the program's.
  scripts=$(unzip -Z1 "$one/$webzip" | grep -c '\.js$')
  [ "$scripts" -ge 2 ] || missing="$missing the worklet's .js"
  if [ -z "$missing" ]; then pass "the web zip holds the site: $site"; else fail "the web zip lacks$missing: $site"; fi
  if unzip -p "$one/$webzip" "amberquillon-$version-web/amberquillon.html" | cmp -s - "$one/$webfile"; then
    pass "$webfile is the web zip's amberquillon.html"
  else
    fail "$webfile differs from the web zip's amberquillon.html"
  fi
  # Unpacked on a host as it is, the page plays the show in Chromium, checked
  # against the release's own capture (the web face's end-to-end checks: those
  # that read the zip's own files and their serving; the page's failure paths
  # are web.sh's, on the same files).
  needtools chromium chromedriver /usr/bin/python3
  host="$work/web host"
  mkdir -p "$host" "$work/reference"
  unzip -q "$one/$webzip" -d "$host"
  if "$linux/platform/capture/amberquillon-capture" --png "$work/reference/frames" \
       --wav "$work/reference/show.wav" >"$work/reference.log" 2>&1 &&
     /usr/bin/python3 "$root/tests/web/webcheck.py" "$host/amberquillon-$version-web" "$work/reference" chromium \
       show fullscreen fast slowgl nosound stuck failload restarts single offline; then
    pass "the unpacked web zip plays the show in Chromium"
  else
    fail "the unpacked web zip in Chromium"
  fi
else
  echo "== no web zip: the tree has no web face to build here"
fi

finish
