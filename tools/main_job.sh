#!/usr/bin/env bash
# The main job of the README.
#   tools/main_job.sh wine   BUILD   Wine's own spooler: QVXPDAB.DLL installed with qvx-setup on printer
#                                    "QVX Demo" (3-second hold), samples/report.prn printed with qvx-print,
#                                    the notice read by the status monitor in a second process
#   tools/main_job.sh host   BUILD   the development spooler host under Wine: two copies, the job resumed
#                                    through the test spooler 1.5 s into the hold
#   tools/main_job.sh native BUILD   the host on the simulation; the client on a thread of the host
# Each ends by comparing what reached the printer with the document.
# QVX_MAIN_JOB_PRINTER and QVX_MAIN_JOB_OUT change the printer and the output folder.
set -euo pipefail
mode=${1:?wine, host or native}
build=$(cd "${2:?build folder}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
printer=${QVX_MAIN_JOB_PRINTER:-QVX Demo}
out=${QVX_MAIN_JOB_OUT:-$build/main-job}
cd "$root"
document=samples/report.prn
copies=2
mkdir -p "$out"
rm -f "$out/output.prn" "$out/expected.prn"

# One job on the printer: 3 s hold, resumed 1.5 s into it (as the status
# monitor's user would, once it has reported the job).
host_args=(--printer "$printer" --copies "$copies" --hold 3 --resume-after 1.5 --output "$out/output.prn" "$document")

label() { sed -u "s/^/  $1 | /"; }
# The module's calls as the bridge traces them, its last error shown only
# where a call failed (a call that succeeds leaves whatever came before).
module_calls() { sed -u -E 's/ -> TRUE, last error [0-9]+$/ -> TRUE/'; }
# What Wine's winspool.drv lacks, said as Wine's.
wine_gaps() {
  sed -u -E "s/^its datatypes: the spooler did not report them .*/its datatypes: not listed: Wine's winspool.drv has EnumPrintProcessorDatatypesW as a stub (Wine's gap; localspl asks the module itself when it runs a job)/"
}
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# The job through Wine's spooler. Wine's local provider runs the job inside
# qvx-print's EndDocPrinter, so the module prints in qvx-print's process;
# the spoolss bridge beside it forwards the module's spooler calls to Wine and
# traces them (the "module" lines).
real_spooler() {
  local bin=$build/bin/realspooler
  run=$root/cmake/wine-run.sh
  export WINEPREFIX=${WINEPREFIX:-$out/wineprefix}
  export WINEDLLOVERRIDES="mscoree,mshtml,explorer.exe=d;spoolss=n,b"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "  (creating the Wine prefix $WINEPREFIX, once)"
    "$run" --start
    trap '"$run" --stop' EXIT
  fi
  "$run" "$bin/qvx-setup.exe" install 2>&1 | label "setup  "
  # The printer's port is a local port naming the output file (removed
  # above: Wine's port writes over a file without shortening it).
  # The printer's driver data file is the kit's sample data module
  # (QVXHOLD.DLL), which takes the hold time from the printer's data value
  # QvxHoldSeconds.
  "$run" "$bin/qvx-test-printer.exe" add "$printer" --port "$(winpath "$out/output.prn")" --processor QVXPDAB \
    --data-module QVXHOLD.DLL 2>&1 | label "setup  "
  "$run" "$bin/qvx-setup.exe" use "$printer" --hold 3 2>&1 | tr -d '\r' | label "setup  "
  "$run" "$bin/qvx-setup.exe" status 2>&1 | tr -d '\r' | grep -E 'version:|printers that use it|datatypes' | wine_gaps |
    label "setup  "
  echo
  echo "  qvx-print sends the document through Wine's spooler; the status monitor reads the notice from a second process"
  echo
  "$run" "$bin/qvx-status-monitor.exe" --timeout 30 "$printer" > >(label "monitor") 2>&1 &
  local monitor=$!
  for _ in $(seq 300); do
    pgrep -f "qvx-status-monitor.exe.*$printer" >/dev/null && break
    sleep 0.1
  done
  sleep 0.3
  print_code=0
  exec 3>&1
  QVX_BRIDGE_TRACE=1 "$run" "$bin/qvx-print.exe" "$printer" "$document" \
    2> >(tee "$out/trace.txt" | module_calls | label "module " >&3) | label "print  " || print_code=$?
  monitor_code=0
  wait "$monitor" || monitor_code=$?
  sleep 0.1
  echo
  if grep -q 'SetJobW(job [0-9]*, JOB_CONTROL_PAUSE) -> TRUE' "$out/trace.txt" &&
    ! grep -q 'JOB_CONTROL_RESUME' "$out/trace.txt"; then
    echo "  Wine's gap: its spooler answered the module's SetJobW(JOB_CONTROL_PAUSE) with TRUE but never called"
    echo "  ControlPrintProcessor: the job was not seen as paused, so the hold ran out its 3 seconds instead"
    echo "  of being released, and no resume was due."
  fi
  copies=1
}

case "$mode" in
  wine)
    real_spooler
    host_code=$print_code
    ;;
  host)
    run=$root/cmake/wine-run.sh
    export WINEPREFIX=${WINEPREFIX:-$build/wineprefix}
    # Loading Wine's client print library otherwise starts a desktop process
    # whose start-up waits seconds for a service that never comes.
    export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml,explorer.exe=d}
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      echo "  (creating the Wine prefix $WINEPREFIX, once)"
      "$run" --start
      trap '"$run" --stop' EXIT
    fi
    echo "  the host runs the real QVXPDAB.DLL under Wine; the status monitor reads the notice from a second Wine process"
    echo
    "$run" "$build/bin/qvx-spooler-host.exe" "${host_args[@]}" > >(label "host   ") 2>&1 &
    host=$!
    monitor_code=0
    "$run" "$build/bin/qvx-status-monitor.exe" --timeout 10 "$printer" 2>&1 | label "monitor" || monitor_code=$?
    monitor_code=${PIPESTATUS[0]:-$monitor_code}
    host_code=0
    wait "$host" || host_code=$?
    ;;
  native)
    echo "  the host runs the module on the simulation; the status monitor reads the notice on a thread of the host"
    echo
    host_code=0
    "$build/bin/qvx-spooler-host" --monitor "${host_args[@]}" 2>&1 | label "host   " || true
    host_code=${PIPESTATUS[0]}
    monitor_code=0
    ;;
  *)
    echo "usage: $0 wine|host|native BUILD" >&2
    exit 2
    ;;
esac
sleep 0.1  # lets the labelled output drain
echo
for _ in $(seq "$copies"); do cat "$document"; done > "$out/expected.prn"
if [ "$host_code" -ne 0 ]; then
  echo "FAILED: $([ "$mode" = wine ] && echo qvx-print || echo the spooler host) ended with exit code $host_code" >&2
  exit 1
fi
if [ "$monitor_code" -ne 0 ]; then
  echo "FAILED: the status monitor ended with exit code $monitor_code" >&2
  exit 1
fi
if cmp -s "$out/expected.prn" "$out/output.prn"; then
  if [ "$copies" -eq 1 ]; then
    echo "OK: what reached the printer's port ($out/output.prn, $(wc -c <"$out/output.prn") bytes) is the document"
  else
    echo "OK: what reached the printer ($out/output.prn, $(wc -c <"$out/output.prn") bytes) is the document $copies times over"
  fi
else
  cmp "$out/expected.prn" "$out/output.prn" || true
  echo "FAILED: what reached the printer is not the document ($copies copies)" >&2
  exit 1
fi
