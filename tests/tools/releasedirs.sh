#!/usr/bin/env bash
# tools/release.sh empties only what it made: each directory a mistyped
# AQ_DIST_DIR or AQ_RELEASE_BUILD_DIR could name is refused, with the reason,
# and left as it was; a missing, empty or marked one is taken. The refusals
# are asked of the check alone, so that a fault here cannot empty them.
set -uo pipefail
. "$(dirname "$0")/../lib/harness.sh"
root=$(cd "$(dirname "$0")/../.." && pwd)
. "$root/tools/releasedirs.sh"
workdir releasedirs

cd "$root"
for dir in . .. / "$HOME" "$root" "$root/tools" "$root/README.md"; do
  why=$(releasedirrefusal "$(realpath -m "$dir")")
  if [ -n "$why" ]; then pass "refused $dir: $why"; else fail "$dir would be emptied"; fi
done
ln -s "$work" "$work/link"
why=$(releasedirrefusal "$work/link")
if [ -n "$why" ]; then pass "refused a link: $why"; else fail "a link would be followed"; fi

# The script itself refuses before it does anything else, and touches nothing.
mkdir -p "$work/theirs/sub" && echo keep >"$work/theirs/file"
took=$(now)
AQ_DIST_DIR=$work/theirs AQ_RELEASE_BUILD_DIR=$work/builds bash "$root/tools/release.sh" >"$work/out.log" 2>&1
status=$?
took=$(($(now) - took))
if [ "$status" != 0 ] && grep -q "refusing to empty $work/theirs: .*not made by tools/release.sh" "$work/out.log" &&
   [ "$(cat "$work/theirs/file")" = keep ] && [ -d "$work/theirs/sub" ] && [ ! -e "$work/builds" ]; then
  pass "release.sh refuses a folder of someone else's in $took ms: $(head -1 "$work/out.log")"
else
  fail "release.sh with a folder of someone else's: status $status: $(tail -3 "$work/out.log")"
fi
# Run from elsewhere, a relative name is the caller's, not the checkout's.
(cd "$work/theirs" && AQ_DIST_DIR=. AQ_RELEASE_BUILD_DIR=$work/builds bash "$root/tools/release.sh") >"$work/dot.log" 2>&1
if grep -q "refusing to empty $work/theirs:" "$work/dot.log" && [ -f "$work/theirs/file" ]; then
  pass "AQ_DIST_DIR=. is the caller's directory, refused"
else
  fail "AQ_DIST_DIR=. from $work/theirs: $(tail -2 "$work/dot.log")"
fi

# Names the script refuses before it resolves them or does any work: two
# directories that are one or where one holds the other (the sums would take
# in the build), a symbolic link (realpath would have followed it), a name
# beginning with a dash (realpath's option). Each refused at once, with
# nothing made.
mkdir -p "$work/pointed" "$work/caller"
ln -s "$work/pointed" "$work/caller/link"
while IFS='|' read -r dist build why; do
  rm -rf "$work/runs" && mkdir -p "$work/runs"
  took=$(now)
  (cd "$work/caller" && AQ_DIST_DIR=$dist AQ_RELEASE_BUILD_DIR=$build timeout 60 bash "$root/tools/release.sh") \
    >"$work/case.log" 2>&1
  status=$?
  took=$(($(now) - took))
  made=$(find "$work/runs" "$work/pointed" -mindepth 1 | head -3)
  if [ "$status" = 1 ] && grep -q -- "^release: refusing .*$why" "$work/case.log" && [ -z "$made" ] &&
     ! grep -q '^==' "$work/case.log"; then
    pass "dist $dist, build $build: refused in $took ms: $(head -1 "$work/case.log")"
  else
    fail "dist $dist, build $build: status $status, made '$made': $(head -3 "$work/case.log")"
  fi
done <<CASES
$work/runs/dist|$work/runs/dist/build|inside the release's
$work/runs/out/dist|$work/runs/out|inside the build's
$work/runs/same|$work/runs/same|as both
$work/runs/same/|$work/runs/same|as both
dist|.|inside the build's
link|$work/runs/build|is a symbolic link
link/|$work/runs/build|is a symbolic link
$work/runs/dist|link|is a symbolic link
-m|$work/runs/build|begins with a dash
$work/runs/dist|--help|begins with a dash
CASES

# What may be taken: missing, empty, or marked (emptied but for the mark).
mkdir "$work/empty"
mkdir -p "$work/ours"
freshreleasedir "$work/ours" && echo old >"$work/ours/old.zip" && mkdir "$work/ours/build"
for dir in "$work/missing/deep" "$work/empty" "$work/ours"; do
  if freshreleasedir "$dir" 2>"$work/err" && [ -z "$(ls -A "$dir" | grep -vx "$releasemark")" ] &&
     [ -z "$(releasedirrefusal "$dir")" ]; then
    pass "took ${dir#"$work"/}: empty but for its mark, and taken again next time"
  else
    fail "${dir#"$work"/}: not taken: $(cat "$work/err")"
  fi
done
finish
