# What the legs against Wine's own spooler share (sourced, not run): the
# tally of checks, Wine paths and the emulator. The sourcing leg sets root to
# the source tree first.

passed=0
failed=0
missing=0
pass() { passed=$((passed + 1)); echo "ok      $*"; }
fail() { failed=$((failed + 1)); echo "FAILED  $*"; }
# A step Wine lacks: printed with what Wine answered, so that a Wine that has
# the step turns it into a check.
gap() { missing=$((missing + 1)); echo "MISSING $*"; }
check() { # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}
# The tally's last line (the leg fails on any FAILED line); exit status 0
# when no check failed.
summary() { # summary NAME
  echo "$1: $passed checks passed, $failed failed, $missing steps Wine 8 lacks (reported above as MISSING)"
  [ "$failed" -eq 0 ]
}
winpath() { printf 'Z:%s' "${1//\//\\}"; }
wine_run() { "${root:?the leg sets root}/cmake/wine-run.sh" "$@"; }
