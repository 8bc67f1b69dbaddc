#!/usr/bin/env bash
# The message box's private first argument, given by hand: the program says
# the argument is its own and exits with status 2, whatever follows it, and
# the caller's process group lives on. Only a box that leads a group of its
# own takes that group with it when no one waits for it.
# Usage: boxargs.sh PROGRAM
set -uo pipefail
. "$(dirname "$0")/../lib/harness.sh"
program=$1
[ -x "$program" ] || die "no $program"
workdir boxargs
# No display and no sound device: should the box or the show start after
# all, it ends at once.
run=(env -u DISPLAY -u WAYLAND_DISPLAY SDL_AUDIODRIVER=dummy timeout --foreground 20 "$program" --amberquillon-box)
# The same, leading a process group of its own.
leading=(env -u DISPLAY -u WAYLAND_DISPLAY SDL_AUDIODRIVER=dummy timeout --foreground 20 setsid "$program" --amberquillon-box)

# byhand NAME ARGS...: the program in a script's process group beside a
# sibling; the script notes the status and whether the sibling lived.
byhand() {
  local name=$1
  shift
  setsid bash -c 'sleep 30 & sibling=$!
    "$@" 2>"$0.err"; echo $? >"$0.status"
    kill -0 $sibling && echo lived >"$0.sibling"; kill $sibling' "$work/$name" "${run[@]}" "$@" </dev/null
}

message="^amberquillon: --amberquillon-box is the program's own, for its message box: "
while IFS='|' read -r name args; do
  byhand "$name" $args
  status=$(cat "$work/$name.status" 2>/dev/null || echo "none: the script was killed")
  if [ "$status" = 2 ] && grep -q "$message" "$work/$name.err" && [ -f "$work/$name.sibling" ]; then
    pass "--amberquillon-box $args: status 2, $(sed 's/^amberquillon: //' "$work/$name.err" | head -1); the group lives"
  else
    fail "--amberquillon-box $args: status $status, sibling ${status:+$(cat "$work/$name.sibling" 2>/dev/null || echo killed)}: $(head -2 "$work/$name.err" 2>/dev/null)"
  fi
done <<'CASES'
another|1 caption text
none|
toofew|1 caption
toomany|1 caption text more
letters|12x caption text
negative|-5 caption text
plus|+5 caption text
zero|0 caption text
huge|99999999999999999999 caption text
CASES

# The parent's own pid, as the program would pass it, but run by hand.
setsid bash -c '"$@" $$ caption text 2>"$0.err"; echo $? >"$0.status"' "$work/parent" "${run[@]}" </dev/null
if [ "$(cat "$work/parent.status" 2>/dev/null)" = 2 ] && grep -q "$message.*lead a process group" "$work/parent.err"; then
  pass "--amberquillon-box with its parent's pid, in the parent's group: refused"
else
  fail "--amberquillon-box with its parent's pid: status $(cat "$work/parent.status" 2>/dev/null): $(head -2 "$work/parent.err")"
fi

# Leading a group of its own with no one waiting for it (pid 1 is no
# parent of it), the box takes its own group, and only that, with it.
bash -c 'sleep 30 & sibling=$!
  "$@" 1 caption text 2>"$0.err"; echo $? >"$0.status"
  kill -0 $sibling && echo lived >"$0.sibling"; kill $sibling' "$work/leader" "${leading[@]}" </dev/null 2>"$work/leader.shell"
if [ "$(cat "$work/leader.status" 2>/dev/null)" = 137 ] && [ -f "$work/leader.sibling" ] && [ ! -s "$work/leader.err" ]; then
  pass "a box that leads its group and has no owner: its group killed (137), its caller's lives"
else
  fail "a box leading its group with no owner: status $(cat "$work/leader.status" 2>/dev/null), $(cat "$work/leader.err")"
fi
finish
