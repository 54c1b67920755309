#!/usr/bin/env bash
# The real-spooler leg: QVXPDAB.DLL installed into Wine's own spooler with
# qvx-setup, printers defined on Wine's FILE: port, and jobs printed with
# qvx-print through the printing API, in a fresh Wine prefix of the leg's own.
#   tests/real_spooler/real_spooler_leg.sh BUILD   (BUILD: the windows preset's build folder)
# Wine's localspl runs each job inside the client's EndDocPrinter, so the
# module prints in qvx-print's process; the spoolss bridge beside the programs
# (spoolss.dll) forwards the module's spooler calls to Wine and, with
# QVX_BRIDGE_TRACE set, writes one line per call (and who made it) to stderr.
# Where Wine 8 lacks a step, the leg prints what Wine answered ("MISSING")
# instead of failing, so that a Wine that has the step turns it into a check.
set -uo pipefail
build=$(cd "${1:?build folder}" && pwd)
root=$(cd "$(dirname "$0")/../.." && pwd)
bin=$build/bin/realspooler
work=$build/test-dirs/real_spooler
run=$root/cmake/wine-run.sh

rm -rf "$work"
mkdir -p "$work/out"
export WINEPREFIX=$work/wineprefix
# The bridge beside the programs comes first; Wine's own spoolss stays
# loadable behind it (the bridge takes the impersonation pair from it).
export WINEDLLOVERRIDES="mscoree,mshtml,explorer.exe=d;spoolss=n,b"

# shellcheck source=leg_lib.sh
. "$root/tests/real_spooler/leg_lib.sh"
json_number() { grep -o "\"$1\":[0-9.]*" | head -n 1 | cut -d: -f2; }
# The seconds a step of qvx-print's JSON took.
step_seconds() { grep -o "{\"step\":\"$1\"[^}]*}" "$2" | json_number seconds; }
at_least() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a + 0 >= b + 0) }'; }
says() { printf '%s' "$1" | grep -q -- "$2"; }
# Waits (up to 30 s) until the status monitor of the printer runs, so that it
# polls for the pipe before the job starts.
wait_for_monitor() {
  for _ in $(seq 300); do
    pgrep -f "qvx-status-monitor.exe.*$1" >/dev/null && { sleep 0.3; return 0; }
    sleep 0.1
  done
}

echo "== a fresh Wine prefix: $WINEPREFIX"
wine_run --start
trap 'wine_run --stop' EXIT

setup() { wine_run "$bin/qvx-setup.exe" "$@"; }
test_printer() { wine_run "$bin/qvx-test-printer.exe" "$@"; }

# print NAME PRINTER DOCUMENT [qvx-print options]: one job, with the bridge's
# trace in NAME.trace, qvx-print's JSON in NAME.json and the port's output
# (FILE:, DOC_INFO_1.pOutputFile) in out/NAME.prn. Gives qvx-print's exit code.
print_job() {
  local name=$1 printer=$2 document=$3
  shift 3
  rm -f "$work/out/$name.prn"
  QVX_BRIDGE_TRACE=1 wine_run "$bin/qvx-print.exe" --json --output "$(winpath "$work/out/$name.prn")" "$@" \
    "$printer" "$(winpath "$document")" >"$work/$name.json" 2>"$work/$name.trace"
}

# A held job: the status monitor reads the notice in a process of its own
# while qvx-print's EndDocPrinter runs the job through the module.
held_job() { # held_job NAME DOCUMENT [qvx-print options]
  local name=$1 document=$2 hold=$module_hold
  shift 2
  wine_run "$bin/qvx-status-monitor.exe" --json --timeout 60 "$module_printer" >"$work/$name.monitor" 2>&1 &
  local monitor=$!
  wait_for_monitor "$module_printer"
  print_job "$name" "$module_printer" "$document" "$@"
  local code=$?
  local monitor_code=0
  wait "$monitor" || monitor_code=$?
  local bytes job
  bytes=$(stat -c %s "$document")
  job=$(json_number jobId <"$work/$name.json")
  check "$name: qvx-print printed job ${job:-?} ($bytes bytes)" test "$code" -eq 0
  check "$name: what reached the port is the document byte for byte" cmp -s "$document" "$work/out/$name.prn"
  check "$name: QVXPDAB.DLL wrote it to the port (the bridge: $bytes bytes in its WritePrinter calls)" \
    grep -q "QVXPDAB.DLL: EndDocPrinter after 0 ReadPrinter (0 bytes), [0-9]* WritePrinter ($bytes bytes) -> TRUE" \
    "$work/$name.trace"
  check "$name: no other module called the spooler" test -z "$(grep -v '] QVXPDAB.DLL: ' "$work/$name.trace")"
  check "$name: the module paused job $job through the spooler (SetJobW JOB_CONTROL_PAUSE)" \
    grep -q "QVXPDAB.DLL: SetJobW(job $job, JOB_CONTROL_PAUSE) -> TRUE" "$work/$name.trace"
  check "$name: the status monitor read the 60-byte notice of job $job from a second process" \
    grep -q "\"jobId\":$job}" "$work/$name.monitor"
  [ "$monitor_code" -eq 0 ] || cat "$work/$name.monitor"
  local took
  took=$(step_seconds EndDocPrinter "$work/$name.json")
  check "$name: the hold lasted its time ($hold s): EndDocPrinter took ${took:-?} s" at_least "${took:-0}" "$hold"
  check "$name: and ended (EndDocPrinter within $hold s + 60 s)" at_least $((hold + 60)) "${took:-999}"
  if grep -q "QVXPDAB.DLL: SetJobW(job $job, JOB_CONTROL_RESUME)" "$work/$name.trace"; then
    pass "$name: the pause reached ControlPrintProcessor, and the module resumed the job when the hold ran out"
  else
    gap "$name: Wine answered SetJobW(JOB_CONTROL_PAUSE) with TRUE but never called ControlPrintProcessor;" \
      "the job never showed as paused, so the hold ran out its time and no resume was due"
  fi
}

echo
echo "== qvx-setup install"
setup --json status >"$work/status0.json"
check "status before install: QVXPDAB is not registered" grep -q '"registered":false' "$work/status0.json"
setup install >"$work/install1.txt" 2>&1
code=$?
check "install: exit 0 ($(head -n 1 "$work/install1.txt"))" test "$code" -eq 0
setup --json install >"$work/install2.json" 2>&1
check "install a second time: exit 0, already registered" grep -q '"ok":true.*"wasRegistered":true' \
  "$work/install2.json"
setup --json status >"$work/status1.json"
check "status: registered" grep -q '"registered":true' "$work/status1.json"
if grep -q '"datatypes":\["RAW","NT EMF 1.006","NT EMF 1.007","NT EMF 1.008","TEXT"\]' "$work/status1.json"; then
  pass "status: the spooler reports the module's five datatypes"
else
  gap "status: Wine answered EnumPrintProcessorDatatypesW with $(grep -o '"datatypes":[^,]*,"datatypesError":[0-9]*' \
    "$work/status1.json") (a stub in winspool.drv; localspl itself asks the module when it runs a job)"
fi
check "status: QVXPDAB.DLL ($(stat -c %s "$bin/QVXPDAB.DLL") bytes) is in the print processor directory" \
  grep -q "{\"name\":\"QVXPDAB.DLL\",\"bytes\":$(stat -c %s "$bin/QVXPDAB.DLL")}" "$work/status1.json"
# The installed module is the kit's: both carry the project's version.
check "status: installed version and the kit's are the project's ($QVX_PROJECT_VERSION)" \
  grep -q "\"installedVersion\":\"$QVX_PROJECT_VERSION\",\"kitVersion\":\"$QVX_PROJECT_VERSION\"" "$work/status1.json"

echo
echo "== printers"
test_printer processor "$(winpath "$bin/QVXDECOY.DLL")" QVXDECOY >/dev/null
code=$?
check "the decoy print processor QVXDECOY is registered" test "$code" -eq 0
module_printer="QvxLeg Module"
module_hold=2
decoy_printer="QvxLeg Decoy"
plain_printer="QvxLeg Plain"
# The held printers' data file is the kit's sample data module, which answers
# the hold time from the printer's QvxHoldSeconds.
test_printer add "$module_printer" --port FILE: --processor QVXDECOY --data-module QVXHOLD.DLL
code=$?
check "printer \"$module_printer\" (FILE:, driver data file: the sample data module QVXHOLD.DLL)" test "$code" -eq 0
test_printer add "$decoy_printer" --port FILE: --processor QVXDECOY --hold 1 >/dev/null
code=$?
check "printer \"$decoy_printer\" on the decoy print processor" test "$code" -eq 0
# An administrator's setting of the hold time: qvx-setup use PRINTER --hold
# SECONDS writes the printer data value QvxHoldSeconds, which the sample reads.
setup use "$module_printer" --hold "$module_hold" >"$work/use.txt" 2>&1
code=$?
check "use \"$module_printer\" --hold $module_hold: exit 0 ($(head -n 1 "$work/use.txt" | tr -d '\r'))" \
  sh -c "[ $code -eq 0 ] && grep -q 'hold time $module_hold s (QvxHoldSeconds)' '$work/use.txt'"
setup --json status >"$work/status2.json"
check "status: \"$module_printer\" uses QVXPDAB, \"$decoy_printer\" does not" \
  grep -q "\"printers\":\[\"$module_printer\"\]" "$work/status2.json"

echo
echo "== jobs through the module"
cp "$root/samples/report.prn" "$work/report.prn"
printf 'A' >"$work/one-byte.prn"
# Several MiB: the report over and over, then a tail that is not a whole copy.
for _ in $(seq 560); do cat "$root/samples/report.prn"; done >"$work/large.prn"
head -c 4099 /dev/urandom >>"$work/large.prn"
held_job report "$work/report.prn"
held_job one-byte "$work/one-byte.prn"
held_job large "$work/large.prn" --piece 100000

echo
echo "== a watch over several jobs"
# One status monitor watches the printer while three jobs are printed one
# after the other: it reports each job as its notice is read and tries to
# release it. The pause time-out is shorter than the hold, so its verdict on
# a job comes while that job is still held and the watch is back in time for
# the next job's notice.
watch_jobs=3
watch_pause_timeout=1
timeout -k 5 120 "$run" "$bin/qvx-status-monitor.exe" --watch --release --count "$watch_jobs" --json \
  --pause-timeout "$watch_pause_timeout" "$module_printer" >"$work/watch.jsonl" 2>"$work/watch.err" &
watch=$!
wait_for_monitor "$module_printer"
watch_codes=()
for n in $(seq "$watch_jobs"); do
  print_job "watch-$n" "$module_printer" "$work/report.prn"
  watch_codes+=($?)
done
# The watch ends by itself after its last job; the time-out above bounds it.
watch_code=0
wait "$watch" || watch_code=$?
# Exit 6 tells a script that a release did not succeed.
unreleased=$(grep -c '"release":"\(never_paused\|no_rights\|failed\)"' "$work/watch.jsonl")
check "the watch ended after $watch_jobs jobs (exit $watch_code; 6 when a release did not succeed: $unreleased did not)" \
  sh -c "[ $watch_code -eq \$([ $unreleased -gt 0 ] && echo 6 || echo 0) ]"
[ "$watch_code" -eq 0 ] || [ "$unreleased" -gt 0 ] || cat "$work/watch.err"
watch_lines=$(wc -l <"$work/watch.jsonl")
watch_reads=$(grep -c "^{\"printer\":\"$module_printer\",\"pipe\":" "$work/watch.jsonl")
check "the watch wrote one JSON line per job ($watch_lines lines, $watch_reads of them jobs read)" \
  test "$watch_lines" -eq "$watch_jobs" -a "$watch_reads" -eq "$watch_jobs"
# reads_job_after LINE JOB READ_AT PREVIOUS: the watch's line names JOB and
# was read after the line before it.
reads_job_after() { says "$1" "\"jobId\":$2," && [ -n "$3" ] && [[ $3 > $4 ]]; }
# The hold ran out its time, and ended.
lasted_hold() { at_least "$1" "$module_hold" && at_least $((module_hold + 60)) "$1"; }
previous=""
for n in $(seq "$watch_jobs"); do
  name=watch-$n
  job=$(json_number jobId <"$work/$name.json")
  took=$(step_seconds EndDocPrinter "$work/$name.json")
  check "$name: qvx-print printed job ${job:-?}, the document reached the port" \
    sh -c "[ ${watch_codes[$((n - 1))]} -eq 0 ] && cmp -s '$work/report.prn' '$work/out/$name.prn'"
  line=$(sed -n "${n}p" "$work/watch.jsonl")
  read_at=$(printf '%s' "$line" | grep -o '"readAt":"[0-9T:.-]*Z"' | cut -d'"' -f4)
  # Wine's localspl queues each job in its printing client's process, so
  # every qvx-print numbers its job 1: the order tells the jobs apart.
  check "$name: line $n of the watch reports job ${job:-?}, read at ${read_at:-?}" \
    reads_job_after "$line" "${job:-?}" "$read_at" "$previous"
  previous=$read_at
  release=$(printf '%s' "$line" | grep -o '"release":"[a-z_]*"' | cut -d'"' -f4)
  message=$(printf '%s' "$line" | grep -o '"releaseMessage":"[^"]*"' | cut -d'"' -f4)
  case "$release" in
    released)
      pass "$name: --release: job $job showed as paused and was released"
      check "$name: and its hold ended early (EndDocPrinter took ${took:-?} s, hold $module_hold s)" \
        at_least "$module_hold" "${took:-999}"
      ;;
    never_paused)
      check "$name: --release: job $job never showed as paused within its time-out ($message)" \
        says "$message" "never showed as paused within $((watch_pause_timeout * 1000)) ms"
      ;;
    *)
      gap "$name: --release: Wine answered \"${release:-no release}\": $message" \
        "(likely because localspl keeps the job in qvx-print's process, where every job is job 1, not where the status monitor asks)"
      ;;
  esac
  if [ "$release" != released ]; then
    check "$name: not released: the hold lasted its time ($module_hold s) and ended (EndDocPrinter took ${took:-?} s)" \
      lasted_hold "${took:-0}"
  fi
done

echo
echo "== a maintenance job"
cp "$root/samples/maintenance.prn" "$work/maintenance.prn"
wine_run "$bin/qvx-status-monitor.exe" --json --timeout 3 "$module_printer" >"$work/maintenance.monitor" 2>&1 &
monitor=$!
print_job maintenance "$module_printer" "$work/maintenance.prn"
code=$?
check "maintenance: qvx-print printed it" test "$code" -eq 0
monitor_code=0
wait "$monitor" || monitor_code=$?
check "maintenance: what reached the port is the document" cmp -s "$work/maintenance.prn" "$work/out/maintenance.prn"
check "maintenance: QVXPDAB.DLL copied it" grep -q "QVXPDAB.DLL: EndDocPrinter after 0 ReadPrinter (0 bytes), [0-9]* WritePrinter ($(stat -c %s "$work/maintenance.prn") bytes)" \
  "$work/maintenance.trace"
check "maintenance: not held (no SetJobW)" test -z "$(grep SetJobW "$work/maintenance.trace")"
check "maintenance: no notice served (the status monitor found no server: exit 3)" test "$monitor_code" -eq 3

echo
echo "== a printer without a hold time"
# The same sample data module, no QvxHoldSeconds: the module asks it, gets
# no hold time, and prints the job at once.
unset_printer="QvxLeg Unset"
test_printer add "$unset_printer" --port FILE: --processor QVXPDAB --data-module QVXHOLD.DLL >/dev/null
wine_run "$bin/qvx-status-monitor.exe" --json --timeout 3 "$unset_printer" >"$work/unset.monitor" 2>&1 &
monitor=$!
print_job unset "$unset_printer" "$work/report.prn"
code=$?
monitor_code=0
wait "$monitor" || monitor_code=$?
check "no QvxHoldSeconds: qvx-print printed it, and what reached the port is the document" \
  sh -c "[ $code -eq 0 ] && cmp -s '$work/report.prn' '$work/out/unset.prn'"
check "no QvxHoldSeconds: QVXPDAB.DLL copied it" \
  grep -q "QVXPDAB.DLL: EndDocPrinter after 0 ReadPrinter (0 bytes), [0-9]* WritePrinter ($(stat -c %s "$work/report.prn") bytes) -> TRUE" \
  "$work/unset.trace"
check "no QvxHoldSeconds: not held (no SetJobW)" test -z "$(grep SetJobW "$work/unset.trace")"
check "no QvxHoldSeconds: no notice served (the status monitor found no server: exit $monitor_code)" \
  test "$monitor_code" -eq 3
test_printer remove "$unset_printer"

echo
echo "== datatypes"
print_job emf-1003 "$module_printer" "$work/report.prn" --datatype "NT EMF 1.003"
code=$?
check "\"NT EMF 1.003\" (not in the module's list): refused (qvx-print exit $code)" test "$code" -eq 1
check "\"NT EMF 1.003\": refused by the spooler: the module was never called" \
  test -z "$(grep 'QVXPDAB.DLL' "$work/emf-1003.trace")"
check "\"NT EMF 1.003\": nothing reached the port" test ! -s "$work/out/emf-1003.prn"
# Wine 8 takes the job and fails its EndDocPrinter (ERROR_INSUFFICIENT_BUFFER);
# Wine 10 refuses it at StartDocPrinterW (ERROR_INVALID_DATATYPE).
echo "        Wine: $(grep -o '{"step":"[A-Za-z]*","ok":false[^}]*}' "$work/emf-1003.json")"
print_job lower-raw "$module_printer" "$work/report.prn" --datatype raw
code=$?
echo "info    \"raw\": qvx-print exit $code, module calls: $(grep -c 'QVXPDAB.DLL' "$work/lower-raw.trace")" \
  "(Wine compares datatypes case-sensitively; the module would take \"raw\")"
print_job text "$module_printer" "$work/report.prn" --datatype TEXT
code=$?
# The open of a TEXT job makes a printer DC before any spooler call; once
# open, the job is held and then, with no companion module installed here,
# refused (only a companion prints TEXT).
if grep -q 'QVXPDAB.DLL' "$work/text.trace"; then
  check "TEXT: opened and held, then refused without a companion (qvx-print exit $code)" test "$code" -eq 1
  check "TEXT: nothing reached the port" test ! -s "$work/out/text.prn"
else
  gap "TEXT: qvx-print exit $code, Wine: $(grep -o '{"step":"EndDocPrinter"[^}]*}' "$work/text.json");" \
    "no module spooler call: CreateDCW fails for these printers, so OpenPrintProcessor cannot open a TEXT job"
fi
echo "info    job parameters: Wine 8 passes pParameters to OpenPrintProcessor as NULL, and SetJobW level 2," \
  "which would set them, ends localspl: COPIES= cannot be given here (copies come only from the DEVMODE)"

echo
echo "== the decoy print processor"
print_job decoy "$decoy_printer" "$work/report.prn"
code=$?
check "decoy: printed" test "$code" -eq 0
decoy_job=$(json_number jobId <"$work/decoy.json")
printf 'QVXDECOY: job %s, %s bytes read and not passed on\r\n' "$decoy_job" "$(stat -c %s "$work/report.prn")" \
  >"$work/decoy-expected.prn"
check "decoy: its output is the decoy's line, not the document" cmp -s "$work/decoy-expected.prn" \
  "$work/out/decoy.prn"
check "decoy: the bridge saw QVXDECOY.DLL print, and QVXPDAB.DLL not at all" \
  sh -c "grep -q 'QVXDECOY.DLL: EndDocPrinter after 0 ReadPrinter (0 bytes), 1 WritePrinter' '$work/decoy.trace' && ! grep -q QVXPDAB.DLL '$work/decoy.trace'"

echo
echo "== unuse and uninstall"
setup uninstall >"$work/uninstall1.txt" 2>&1
code=$?
check "uninstall while \"$module_printer\" uses QVXPDAB: refused (exit $code), naming it" \
  sh -c "[ $code -eq 5 ] && grep -q 'printers use QVXPDAB: \"$module_printer\"' '$work/uninstall1.txt'"
setup unuse "$module_printer" >"$work/unuse1.txt" 2>&1
code=$?
check "unuse \"$module_printer\": exit 0 ($(head -n 1 "$work/unuse1.txt"))" test "$code" -eq 0
print_job after-unuse "$module_printer" "$work/report.prn"
check "after unuse the printer prints through the decoy again" \
  sh -c "grep -q '^QVXDECOY: job' '$work/out/after-unuse.prn' && ! grep -q QVXPDAB.DLL '$work/after-unuse.trace'"
test_printer add "$plain_printer" --port FILE: --processor QVXPDAB --hold 0 >/dev/null
setup unuse "$plain_printer" >"$work/unuse2.txt" 2>&1
code=$?
check "unuse \"$plain_printer\" (defined with QVXPDAB): refused (exit $code), naming what to pass" \
  sh -c "[ $code -eq 5 ] && grep -q -- '--to PROCESSOR' '$work/unuse2.txt'"
setup unuse "$plain_printer" --to QVXDECOY >"$work/unuse3.txt" 2>&1
code=$?
check "unuse \"$plain_printer\" --to QVXDECOY: exit 0" test "$code" -eq 0
setup --json uninstall >"$work/uninstall2.json" 2>&1
code=$?
setup --json status >"$work/status3.json"
check "uninstall: QVXPDAB.DLL is gone from the print processor directory" \
  sh -c "grep -q '\"removed\":\[\"QVXPDAB.DLL\"\]' '$work/uninstall2.json' && ! grep -q '\"name\":\"QVXPDAB.DLL\"' '$work/status3.json'"
if [ "$code" -eq 0 ] && grep -q '"registered":false' "$work/status3.json"; then
  pass "uninstall: exit 0, the registration is gone"
elif [ "$code" -eq 1 ] && grep -q 'still lists QVXPDAB' "$work/uninstall2.json"; then
  gap "uninstall: Wine answered DeletePrintProcessorW with TRUE but EnumPrintProcessorsW still lists QVXPDAB" \
    "(qvx-setup exit 1 says so)"
else
  fail "uninstall: exit $code: $(cat "$work/uninstall2.json")"
fi

echo
summary "real-spooler leg"
