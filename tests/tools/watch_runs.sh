#!/usr/bin/env bash
# The status monitor's watch as a program.
#   watch_runs.sh interrupt BIN [RUNNER]  an interrupt (SIGINT; under Wine a Ctrl-C) ends a watch cleanly
#   watch_runs.sh jobs BIN RUNNER         the host prints three held jobs in one process and the watch,
#                                         with --release, reports each from another
set -euo pipefail
mode=${1:?interrupt or jobs}
bin=${2:?folder of the programs}
runner=${3:-}
exe=""
[ -n "$runner" ] && exe=.exe
run() { if [ -n "$runner" ]; then "$runner" "$@"; else "$@"; fi; }
fail() { echo "FAILED: $*" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

case "$mode" in
  interrupt)
    code=0
    timeout --preserve-status -s INT 2 "${runner:-env}" "$bin/qvx-status-monitor$exe" --watch \
      "QvxTools nobody watched $$" >"$scratch/out" 2>"$scratch/err" || code=$?
    cat "$scratch/out" "$scratch/err"
    [ "$code" -eq 0 ] || fail "the interrupted watch ended with exit code $code"
    grep -q "interrupted; the watch ends after 0 jobs and 0 errors" "$scratch/err" || fail "no word of the interrupt"
    ;;
  jobs)
    printer="QvxTools watched jobs $$"
    document=$(cd "$(dirname "$0")/../.." && pwd)/samples/report.prn
    run "$bin/qvx-spooler-host$exe" --printer "$printer" --jobs 3 --hold 2 "$document" >"$scratch/host" 2>&1 &
    host=$!
    code=0
    timeout 60 "${runner:-env}" "$bin/qvx-status-monitor$exe" --watch --count 3 --release --pause-timeout 0.5 --json \
      "$printer" >"$scratch/out" 2>"$scratch/err" || code=$?
    host_code=0
    wait "$host" || host_code=$?
    cat "$scratch/out" "$scratch/err"
    # Wine's own spooler does not know the host's printer: no release
    # succeeds, and the exit code says so.
    [ "$code" -eq 6 ] || fail "the watch ended with exit code $code, not 6"
    grep -q "3 of 3 jobs were not released" "$scratch/err" || fail "no word of the releases that failed"
    [ "$host_code" -eq 0 ] || { cat "$scratch/host"; fail "the host ended with exit code $host_code"; }
    for id in 7 8 9; do
      grep -q "\"readAt\":\"[0-9T:.-]*Z\",\"jobId\":$id,\"release\":\"" "$scratch/out" || fail "job $id was not reported"
    done
    [ "$(wc -l <"$scratch/out")" -eq 3 ] || fail "not one line per job"
    ;;
  *)
    fail "unknown mode $mode"
    ;;
esac
echo "OK: $mode"
