#!/usr/bin/env bash
# The harness stops only the processes it started: a PID whose process has
# ended and whose number now belongs to another is left alone.
set -uo pipefail
. "$(dirname "$0")/../lib/harness.sh"
workdir stoppid

sleep 60 &
mine=$!
track "$mine"
ours "$mine" || fail "a tracked process that still runs is not taken as ours"
stoppid "$mine"
wait "$mine" 2>/dev/null
[ $? = 143 ] && pass "a tracked process is stopped" || fail "a tracked process was not stopped"

# The number taken over: the same PID, another start time, as after reuse.
sleep 60 &
other=$!
track "$other"
pidstart[$other]=$((pidstart[$other] - 1))
stoppid "$other"
if kill -0 "$other" 2>/dev/null; then pass "a process that took over a tracked PID is left alone"
else fail "a process that took over a tracked PID was killed"; fi
kill "$other"

# One that ended before it was tracked is never stopped by its number.
true &
gone=$!
wait "$gone"
track "$gone"
[ -z "${pidstart[$gone]}" ] && ! ours "$gone" && pass "a PID tracked after its end is never ours" ||
  fail "a PID tracked after its end is taken as ours"
finish
