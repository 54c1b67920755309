#!/usr/bin/env bash
# Checks the Promela models exhaustively with spin and pan: the safety
# properties (assertions, no deadlock) and each LTL formula under weak
# fairness must hold; the recorded counterexamples (the code before its
# mends, and the properties the design does not give) must still be found,
# so that the model keeps the power to find them. Prints the states explored
# by each run; a violation fails the run and prints its trail.
#   model/check.sh [BUILD_DIR]   (default build/model)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build/model}
mkdir -p "$out"

# Each run stops after this many seconds; the whole set takes about a minute
# on one processor.
limit=120
failed=0

# run NAME MODEL CLAIM EXPECT [DEFINES...]
#   CLAIM   "safety" or the name of an ltl formula of the model
#   EXPECT  "holds", or a text of pan's report that the counterexample shows
run() {
  local name=$1 model=$2 claim=$3 expect=$4
  shift 4
  local dir="$out/$name"
  rm -rf "$dir"
  mkdir -p "$dir"
  cp "model/$model.pml" "$dir/"
  local cflags=(-O2 -w -DNFAIR=4) panflags=(-n -m100000)
  if [ "$claim" = safety ]; then
    cflags+=(-DNOCLAIM -DSAFETY)
  else
    panflags+=(-a -f -N "$claim")
  fi
  if ! (cd "$dir" && spin -a "$@" "$model.pml" >spin.log 2>&1 && gcc "${cflags[@]}" -o pan pan.c >>spin.log 2>&1); then
    echo "$name: the model does not build" >&2
    cat "$dir/spin.log" >&2
    failed=1
    return
  fi
  local status=0
  (cd "$dir" && timeout "$limit" ./pan "${panflags[@]}" >pan.log 2>&1) || status=$?
  local log="$dir/pan.log" errors states
  errors=$(sed -n 's/.*errors: \([0-9]*\).*/\1/p' "$log")
  states=$(sed -n 's/^ *\([0-9.e+]*\) states, stored\(.*\)$/\1 states stored\2/p' "$log")
  if [ "$status" -ne 0 ] || [ -z "$errors" ]; then
    echo "$name: pan did not finish (exit $status)" >&2
    tail -n 20 "$log" >&2
    failed=1
    return
  fi
  if grep -q 'search not completed\|max search depth too small' "$log"; then
    echo "$name: the search was cut short" >&2
    grep 'search not completed\|max search depth too small' "$log" >&2
    failed=1
    return
  fi
  if [ "$expect" = holds ]; then
    if [ "$errors" -eq 0 ]; then
      printf '%-50s %-24s holds      %s\n' "$name" "$claim" "$states"
    else
      printf '%-50s %-24s VIOLATED   %s\n' "$name" "$claim" "$states"
      grep -E '^pan:[0-9]+:' "$log" | head -n 1
      echo "trail:"
      (cd "$dir" && spin -t -p -g "$@" "$model.pml" 2>&1 | grep -vE "^\s*$" | head -n 400) || true
      failed=1
    fi
  else
    if [ "$errors" -ne 0 ] && grep -qF -- "$expect" "$log"; then
      printf '%-50s %-24s found      %s\n' "$name" "$claim" "$(grep -E '^pan:[0-9]+:' "$log" | head -n 1)"
    else
      printf '%-50s %-24s NOT FOUND  %s\n' "$name" "$claim" "$states"
      echo "expected: $expect"
      grep -E '^pan:[0-9]+:' "$log" | head -n 1 || true
      failed=1
    fi
  fi
}

echo "-- properties of the code (must hold)"
run job_control job_control safety holds
run job_control_no_event job_control safety holds -DEVENT_MISSING
for f in cancel_ends_waits hold_ends release_ends_copy_wait copy_wait_never_spins; do
  run "job_control_$f" job_control "$f" holds
  run "job_control_no_event_$f" job_control "$f" holds -DEVENT_MISSING
done
# The two waits as they were, the copy's going round after a signalled event:
# with the lock its turns end once a resume has cleared the bit.
run job_control_separate_waits job_control safety holds -DSEPARATE_WAITS
for f in cancel_ends_waits hold_ends release_ends_copy_wait copy_wait_never_spins; do
  run "job_control_separate_waits_$f" job_control "$f" holds -DSEPARATE_WAITS
done
run notify_server notify_server safety holds
for f in stop_ends_thread stop_releases; do
  run "notify_server_$f" notify_server "$f" holds
done

echo "-- recorded counterexamples (must be found)"
# The control steps without the lock: a pause inside a resume is lost.
run unlocked_lost_pause job_control safety 'assertion violated (paused||ev)' -DUNLOCKED -DONLY_LOST_PAUSE -DNO_CLOSE
# Two pauses and a resume interleaved: paused with the event signalled.
run unlocked_signalled_pause job_control safety 'assertion violated ( !(paused)|| !(ev))' \
  -DUNLOCKED -DONLY_SIGNALLED_PAUSE -DNO_CLOSE
# The code before both mends: the copy's wait spins.
run unmended_copy_wait_spins job_control copy_wait_never_spins 'acceptance cycle' \
  -DUNLOCKED -DSEPARATE_WAITS -DNO_CONSISTENCY -DNO_CLOSE
# The handle checked before the lock and the close without it: a command that
# waited for the lock acts on a record whose close has begun.
run unlocked_close job_control safety 'assertion violated  !(closeBegun)' -DUNLOCKED_CLOSE
# The first phase looking at the bits only: a pause and a resume between two
# of its looks leave the hold polling until its limit.
run unwatched_pause job_control safety 'assertion violated ((pollsAfterRelease<=1)&&(slicesAfterRelease<=1))' -DUNWATCHED_PAUSE
# Accepted by the design: a resume before the hold's pause has reached the job.
run accepted_early_resume job_control safety 'assertion violated  !(strictRelease)' -DEARLY_RESUME
# Accepted by the design: a resume or cancel as the hold's time runs out.
run accepted_late_release job_control safety 'assertion violated  !(strictRelease)' -DLATE_RELEASE
# One bounded wait for the server thread would free the record under it.
run bounded_end_wait notify_server safety 'assertion violated allocated' -DBOUNDED_END_WAIT

if [ "$failed" -ne 0 ]; then
  echo "model check failed" >&2
  exit 1
fi
echo "model check passed"
