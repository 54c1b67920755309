#!/usr/bin/env bash
# ./dev's command words, help and job limits, on a copy of the script whose
# programs (cmake, cpack, dpkg, nproc, the main job) only record how they were
# called: nothing is built.
#   dev_commands.sh SOURCE_ROOT
set -euo pipefail
root=$(cd "${1:?source root}" && pwd)
fail() { echo "FAILED: $*" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/tree/tools" "$scratch/fake" "$scratch/tree/build/windows/package"
cp "$root/dev" "$scratch/tree/dev"
log=$scratch/calls
# wine64: ./dev takes Wine as there (the Windows legs of run).
for program in cmake cpack dpkg wine64; do
  printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$program" "$log" >"$scratch/fake/$program"
done
printf '#!/bin/sh\necho 3\n' >"$scratch/fake/nproc"
printf '#!/bin/sh\necho "main_job.sh $*" >>"%s"\n' "$log" >"$scratch/tree/tools/main_job.sh"
chmod +x "$scratch"/fake/* "$scratch/tree/tools/main_job.sh"
touch "$scratch/tree/build/windows/package/QVXPDAB-1.0.0-win64.zip"
dev() { PATH="$scratch/fake:$PATH" "$scratch/tree/dev" "$@"; }

# expect CODE ARGS...: the exit code, and the output for the checks below.
expect() {
  local want=$1 code=0
  shift
  : >"$log"
  dev "$@" >"$scratch/out" 2>"$scratch/err" || code=$?
  [ "$code" -eq "$want" ] || { cat "$scratch/out" "$scratch/err"; fail "./dev $*: exit $code, not $want"; }
}

for words in help --help -h; do
  expect 0 "$words"
  grep -q '^  ./dev run ' "$scratch/out" || fail "./dev $words prints no help"
done
for words in "bogus" "run bogus" "test now" "fuzz ten" "run wine more"; do
  # shellcheck disable=SC2086
  expect 2 $words
  [ "$(wc -l <"$scratch/err")" -eq 2 ] && grep -q '^hint: ./dev help' "$scratch/err" || fail "./dev $words: not one line and the hint"
  [ ! -s "$log" ] || fail "./dev $words ran something: $(cat "$log")"
done

expect 0 run
grep -q '^cmake --build --preset windows -j 3 --target qvx_real_spooler_folder$' "$log" || fail "./dev run: $(cat "$log")"
! grep -q 'preset linux' "$log" || fail "./dev run builds the native build it does not need"
grep -q '^main_job.sh wine build/windows$' "$log" || fail "./dev run ran no main job"
expect 0 run host
grep -q '^cmake --build --preset windows -j 3 --target qvx-spooler-host qvx-status-monitor$' "$log" ||
  fail "./dev run host: $(cat "$log")"
expect 0 run native
grep -q '^cmake --build --preset linux -j 3 --target qvx-spooler-host$' "$log" || fail "./dev run native: $(cat "$log")"
expect 0 package
grep -q '^cmake --build --preset windows -j 3$' "$log" || fail "./dev package: $(cat "$log")"
echo "OK: ./dev's words, help and job limits"
