#!/usr/bin/env bash
# The main job of the README: one RAW job through the print processor, held
# at its start on a printer with a 3-second hold, read by the status monitor
# and resumed, in two copies, ending with a check of what reached the printer.
#   tools/main_job.sh wine   BUILD   the real DLL under Wine; host and client in two processes
#   tools/main_job.sh native BUILD   the simulation; the client on a thread of the host
# QVX_MAIN_JOB_PRINTER and QVX_MAIN_JOB_OUT change the printer and the output folder.
set -euo pipefail
mode=${1:?wine or native}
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

case "$mode" in
  wine)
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
    echo "usage: $0 wine|native BUILD" >&2
    exit 2
    ;;
esac
sleep 0.1  # lets the labelled output drain
echo
for _ in $(seq "$copies"); do cat "$document"; done > "$out/expected.prn"
if [ "$host_code" -ne 0 ]; then
  echo "FAILED: the spooler host ended with exit code $host_code" >&2
  exit 1
fi
if [ "$monitor_code" -ne 0 ]; then
  echo "FAILED: the status monitor ended with exit code $monitor_code" >&2
  exit 1
fi
if cmp -s "$out/expected.prn" "$out/output.prn"; then
  echo "OK: what reached the printer ($out/output.prn, $(wc -c <"$out/output.prn") bytes) is the document $copies times over"
else
  cmp "$out/expected.prn" "$out/output.prn" || true
  echo "FAILED: what reached the printer is not the document $copies times over" >&2
  exit 1
fi
