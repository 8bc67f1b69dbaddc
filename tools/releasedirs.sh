# shellcheck shell=bash
# Sourced by tools/release.sh: the directories it empties before a release.
# It empties only a directory it made itself, known by the mark it leaves in
# it, or one already empty: a mistyped AQ_DIST_DIR (".", "..", "/", $HOME, the
# checkout) must cost nothing.

releasemark=.amberquillon-release

# releasedirrefusal DIR: why DIR may not be emptied and reused, on stdout;
# nothing when it may (it is missing, empty, or carries the mark).
releasedirrefusal() {
  local dir=$1
  if [ -L "$dir" ]; then
    echo "$dir is a symbolic link"
  elif [ ! -e "$dir" ]; then
    return 0
  elif [ ! -d "$dir" ]; then
    echo "$dir is not a directory"
  elif [ -f "$dir/$releasemark" ] && [ ! -L "$dir/$releasemark" ]; then
    return 0
  elif [ -n "$(find "$dir" -mindepth 1 -maxdepth 1 -print -quit 2>/dev/null)" ]; then
    echo "$dir is not empty and was not made by tools/release.sh (it has no $releasemark)"
  elif [ ! -r "$dir" ]; then
    echo "$dir cannot be read"
  fi
}

# releasenamerefusal NAME: why a directory given by that name (as the caller
# wrote it, before realpath) may not be taken, on stdout; nothing when it may.
releasenamerefusal() {
  local name=$1
  # "link/" would be the directory it points to.
  while [ "${#name}" -gt 1 ] && [ "${name%/}" != "$name" ]; do name=${name%/}; done
  if [ "${name#-}" != "$name" ]; then
    echo "$name begins with a dash"
  elif [ -L "$name" ]; then
    echo "$name is a symbolic link"
  fi
}

# releasedirsapart DIST BUILD: fails, saying why on stderr, when the two
# resolved directories are one, or one holds the other: emptying one would
# empty the other, and the sums would take in the builds.
releasedirsapart() {
  local dist=$1 build=$2
  if [ "$dist" = "$build" ]; then
    echo "release: refusing $dist as both the release's and the build's directory; name two apart" >&2
  elif [ "${build#"${dist%/}"/}" != "$build" ]; then
    echo "release: refusing the build's directory $build inside the release's $dist; name two apart" >&2
  elif [ "${dist#"${build%/}"/}" != "$dist" ]; then
    echo "release: refusing the release's directory $dist inside the build's $build; name two apart" >&2
  else
    return 0
  fi
  return 1
}

# releasedirsusable DIR...: says why on stderr and fails unless every DIR may
# be emptied, so that nothing is removed unless all of them may be.
releasedirsusable() {
  local dir why ok=0
  for dir in "$@"; do
    why=$(releasedirrefusal "$dir")
    [ -z "$why" ] && continue
    echo "release: refusing to empty $dir: $why; remove it yourself, or name another" >&2
    ok=1
  done
  return "$ok"
}

# freshreleasedir DIR: DIR empty, but for the mark that it is ours to empty
# again next time; refuses (and fails) as releasedirsusable does.
freshreleasedir() {
  releasedirsusable "$1" || return 1
  if [ -d "$1" ]; then
    find "$1" -mindepth 1 -maxdepth 1 ! -name "$releasemark" -exec rm -rf -- {} +
  fi
  mkdir -p -- "$1" && echo "made by tools/release.sh, which empties this directory" >"$1/$releasemark"
}
