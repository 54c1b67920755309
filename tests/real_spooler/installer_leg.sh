#!/usr/bin/env bash
# The installer leg: qvx-setup against Wine's own spooler. It checks what
# qvx-setup refuses to copy, an upgrade while the spooler has the module
# loaded (and which build printed each job), an install with the spooler
# stopped, the hold time `use` sets and its warnings, qvx-print's streaming
# and failures on a real spooler, uninstall's order and what status flags on
# the way.
#   tests/real_spooler/installer_leg.sh [--part PART] BUILD [PROGRAMS]
# BUILD: the windows preset's build folder (its fixtures, the bridge);
# PROGRAMS: the folder of qvx-setup.exe and QVXPDAB.DLL (and qvx-print.exe,
# qvx-status-monitor.exe, where there) to check (default BUILD/bin/realspooler;
# another build's folder shows how it fares).
# The leg is in parts, each in a fresh Wine prefix of its own (with its own
# wineserver) under BUILD/test-dirs/installer/PART, so that they can run at
# once; without --part every part runs, one after the other:
#   install    what install refuses, the first install and its job, the
#              restart through the service manager, no rights told from in use
#   upgrade    an upgrade while a job is held, the leftover removed
#   uninstall  an install with the spooler stopped, the hold time use sets,
#              qvx-print, uninstall during a held job and what status flags
# Most of the time is held jobs (10 s each): the parts balance them.
# Which build of the module printed a job: the spoolss bridge traces, once
# per module, the link stamp of the image it was loaded from; the changed
# modules are copies of QVXPDAB.DLL with another stamp, and nothing else.
set -uo pipefail
parts=(install upgrade uninstall)
part=""
if [ "${1:-}" = --part ]; then
  part=${2:?part name}
  shift 2
  case " ${parts[*]} " in
    *" $part "*) ;;
    *)
      echo "installer_leg.sh: no part \"$part\" (the parts: ${parts[*]})" >&2
      exit 2
      ;;
  esac
fi
if [ -z "$part" ]; then
  status=0
  for p in "${parts[@]}"; do
    bash "$0" --part "$p" "$@" || status=1
  done
  exit $status
fi

build=$(cd "${1:?build folder}" && pwd) || exit 2
root=$(cd "$(dirname "$0")/../.." && pwd)
fixtures=$build/bin/realspooler
programs=$(cd "${2:-$fixtures}" && pwd) || exit 2
stopped_dir=$build/bin/stopped-spooler
work=$build/test-dirs/installer/$part
# shellcheck source=leg_lib.sh
. "$root/tests/real_spooler/leg_lib.sh"

rm -rf "$work"
mkdir -p "$work/out" "$work/bin"
export WINEPREFIX=$work/wineprefix
export WINEDLLOVERRIDES="mscoree,mshtml,explorer.exe=d;spoolss=n,b"

says() { grep -q -- "$2" "$1"; }
# A step a part needs before its checks: its failure fails the part, so that
# no check is left to pass (or report MISSING) on a state it did not get.
given() { # given DESCRIPTION COMMAND...
  local what=$1
  shift
  "$@" >/dev/null 2>&1 || fail "$what (exit $?)"
}

# The programs under test beside the leg's fixtures, in one folder: the
# bridge and the data module fixture must lie beside qvx-print.
cp "$fixtures"/* "$work/bin/"
cp "$programs/qvx-setup.exe" "$programs/QVXPDAB.DLL" "$work/bin/"
for program in qvx-print.exe qvx-status-monitor.exe; do
  [ -f "$programs/$program" ] && cp "$programs/$program" "$work/bin/"
done
bin=$work/bin
setup() { wine_run "$bin/qvx-setup.exe" "$@"; }
test_printer() { wine_run "$bin/qvx-test-printer.exe" "$@"; }
dir=$WINEPREFIX/drive_c/windows/system32/spool/prtprocs/x64

# A copy of a PE file with another link stamp (IMAGE_FILE_HEADER.TimeDateStamp)
# or machine: the same code, told apart by the bridge's trace.
pe_patch() { # pe_patch FROM TO FIELD VALUE (FIELD: stamp or machine)
  python3 - "$@" <<'EOF'
import struct, sys
src, dst, field, value = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4], 0)
b = bytearray(open(src, 'rb').read())
nt = struct.unpack_from('<I', b, 0x3C)[0]
if field == 'stamp':
    struct.pack_into('<I', b, nt + 8, value)
else:
    struct.pack_into('<H', b, nt + 4, value)
open(dst, 'wb').write(b)
EOF
}
pe_stamp() { python3 -c "import struct,sys; b=open(sys.argv[1],'rb').read(); print('0x%08X' % struct.unpack_from('<I', b, struct.unpack_from('<I', b, 0x3C)[0] + 8)[0])" "$1"; }

# print NAME PRINTER DOCUMENT: one job, the bridge's trace in NAME.trace, the
# port's output in out/NAME.prn.
print_job() {
  rm -f "$work/out/$1.prn"
  QVX_BRIDGE_TRACE=1 wine_run "$bin/qvx-print.exe" --json --output "$(winpath "$work/out/$1.prn")" "$2" \
    "$(winpath "$3")" >"$work/$1.json" 2>"$work/$1.trace"
}
# The link stamp of the QVXPDAB.DLL that made the job's spooler calls.
printed_by() { grep -o 'QVXPDAB.DLL: image linked 0x[0-9A-F]*' "$work/$1.trace" | head -n 1 | awk '{print $4}'; }
# One job on the printer while a status monitor reads its notice.
monitored_job() {
  wine_run "$bin/qvx-status-monitor.exe" --timeout 60 "$printer" >/dev/null 2>&1 &
  local monitor=$!
  print_job "$1" "$printer" "$document"
  wait "$monitor"
}
# The document reached the port of job NAME, printed by the build with STAMP.
printed_as() { cmp -s "$document" "$work/out/$1.prn" && [ "$(printed_by "$1")" = "$2" ]; }
# Waits (up to 60 s) for the status monitor to read the notice of the held
# job on the printer: from then on the module is loaded.
await_notice() {
  wine_run "$bin/qvx-status-monitor.exe" --json --timeout 60 "$1" >"$work/$2.monitor" 2>&1
}

# The held printer every part prints on: the decoy print processor
# registered, the printer defined on it with the driver data module fixture
# answering a hold of 10 s.
printer="QvxInstaller Held"
held_printer() {
  given "the decoy print processor QVXDECOY registered" \
    test_printer processor "$(winpath "$bin/QVXDECOY.DLL")" QVXDECOY
  given "printer \"$printer\" defined" test_printer add "$printer" --port FILE: --processor QVXDECOY --hold 10
}
# A part's start: QVXPDAB installed and the held printer using it.
installed_and_used() {
  given "install" setup install
  held_printer
  given "use \"$printer\"" setup use "$printer"
}

# The parts' sections, in the order the leg runs them.

refused_installs() {
  echo
  echo "== what install refuses to copy"
  # refuses NAME CODE PATTERN ARGS...: exit CODE, one line and the hint, nothing copied.
  refuses() {
    local name=$1 code=$2 pattern=$3
    shift 3
    setup install "$@" >"$work/$name.out" 2>"$work/$name.err"
    local got=$?
    check "install $*: exit $got ($code), \"$pattern\"" \
      sh -c "[ $got -eq $code ] && grep -q -- '$pattern' '$work/$name.err' && [ \$(wc -l <'$work/$name.err') -eq 2 ] && grep -q '^hint: ' '$work/$name.err'"
    check "install $*: nothing copied" test ! -e "$dir/QVXPDAB.DLL" -a ! -e "$dir/QVXPPAB.DLL"
  }
  pe_patch "$bin/QVXPDAB.DLL" "$work/x86.dll" machine 0x14C
  refuses text 2 'not a Windows program file' --module "$(winpath "$root/README.md")"
  refuses program 2 'is a program, not a DLL' --module "$(winpath "$bin/qvx-print.exe")"
  refuses x86 2 'is a 32-bit (x86) image: the spooler of 64-bit Windows loads x64 DLLs only' \
    --module "$(winpath "$work/x86.dll")"
  refuses not-a-processor 2 'not a print processor: it lacks EnumPrintProcessorDatatypesW' \
    --module "$(winpath "$bin/QVXDATA.DLL")"
  refuses not-a-companion 2 'not a companion module: it exports none of PrintRawJob, PrintEMFJob, PrintTextJob' \
    --companion "$(winpath "$bin/QVXDATA.DLL")"
  refuses no-companion 2 'cannot find' --companion "$(winpath "$work/no such companion.dll")"
  refuses folder 2 'is a folder, not a DLL' --module "$(winpath "$work/out")"

  setup use "" >/dev/null 2>"$work/use-empty.err"
  code=$?
  check "use \"\": exit $code (2), a usage error in one line and the hint" \
    sh -c "[ $code -eq 2 ] && grep -q 'use takes a printer name, and \"\" names none' '$work/use-empty.err' && [ \$(wc -l <'$work/use-empty.err') -eq 2 ]"
}

first_install() {
  echo
  echo "== install, and a first job"
  stamp_a=$(pe_stamp "$bin/QVXPDAB.DLL")
  setup --json install >"$work/install.json" 2>&1
  check "install: exit 0, copied, registered ($(grep -o '"message":"[^"]*"' "$work/install.json"))" \
    says "$work/install.json" '"ok":true.*"path":"copied".*"registered":true,"wasRegistered":false'
  held_printer
  setup use "$printer" >"$work/use.out" 2>"$work/use.err"
  code=$?
  check "use \"$printer\": exit $code, no warning (its data module answers 10 s)" \
    sh -c "[ $code -eq 0 ] && [ ! -s '$work/use.err' ]"
  setup --json status >"$work/status1.json"
  check "status: the installed module's version beside the kit's, each a version or \"none\"" \
    says "$work/status1.json" '"installedVersion":"\(none\|[0-9]*\.[0-9]*\.[0-9]*\.[0-9]*\)","kitVersion":"\(none\|[0-9.]*\)"'
  setup status >"$work/status1.txt" 2>&1
  tr -d '\r' <"$work/status1.txt" >"$work/status1.lf"
  check "status: says so in one line ($(grep 'version:' "$work/status1.lf"))" \
    says "$work/status1.lf" '^QVXPDAB.DLL version: installed [0-9a-z.]*, this kit'"'"'s [0-9a-z.]*$'
  monitored_job first
  check "job 1 printed, by the installed build (image $(printed_by first), built $stamp_a)" printed_as first "$stamp_a"
}

upgrade_during_held_job() {
  echo
  echo "== an upgrade while a job is held"
  stamp_a=$(pe_stamp "$bin/QVXPDAB.DLL")
  stamp_b=0x5157580B
  pe_patch "$bin/QVXPDAB.DLL" "$work/changed-b.dll" stamp "$stamp_b"
  print_job held "$printer" "$document" &
  held=$!
  await_notice "$printer" held
  notice=$?
  setup --json install --module "$(winpath "$work/changed-b.dll")" >"$work/upgrade.json" 2>&1
  code=$?
  check "install of a changed module during the held job: exit $code, renamed aside (notice read: $notice)" \
    sh -c "[ $notice -eq 0 ] && [ $code -eq 0 ] && grep -q '\"how\":\"renamed_aside\",\"renamedTo\":\"QVXPDAB.DLL.[0-9A-F]*.old\"' '$work/upgrade.json' && grep -q '\"path\":\"renamed_aside\"' '$work/upgrade.json'"
  check "it says the new module takes effect when the spooler restarts, and how to restart it" \
    sh -c "grep -q 'the new module takes effect when the spooler restarts: restart it now with qvx-setup install --restart-spooler' '$work/upgrade.json'"
  setup --json status >"$work/status2.json" 2>&1
  check "status during the job: the renamed module is a leftover, flagged" \
    sh -c "grep -q '\"leftovers\":\[\"QVXPDAB.DLL.[0-9A-F]*.old\"\]' '$work/status2.json' && grep -q 'leftovers of an earlier upgrade' '$work/status2.json'"
  wait "$held"
  check "the held job printed, by the build that was loaded (image $(printed_by held), built $stamp_a)" \
    printed_as held "$stamp_a"
  monitored_job after
  check "the next job printed, by the new build (image $(printed_by after), changed $stamp_b)" printed_as after "$stamp_b"
  echo "        under Wine each job loads the module in its own client process: the next job takes the new file at"
  echo "        once; the spooler of Windows keeps the renamed one until it restarts"
  setup --json install --module "$(winpath "$work/changed-b.dll")" >"$work/again.json" 2>&1
  check "install again: the leftover, free now, is removed; the module is unchanged" \
    sh -c "grep -q '\"how\":\"unchanged\"' '$work/again.json' && grep -q '\"leftoversRemoved\":\[\"QVXPDAB.DLL.[0-9A-F]*.old\"\]' '$work/again.json' && ! ls '$dir' | grep -q '\.old$'"
}

# The restart through the service manager, during another held job.
restart_during_held_job() {
  echo
  echo "== an upgrade that restarts the spooler, while a job is held"
  pe_patch "$bin/QVXPDAB.DLL" "$work/changed-d.dll" stamp 0x5157580D
  # The job's files are restart-job.*: restart.json is qvx-setup's answer.
  print_job restart-job "$printer" "$document" &
  restart_job=$!
  await_notice "$printer" restart-job
  setup --json install --restart-spooler --module "$(winpath "$work/changed-d.dll")" >"$work/restart.json" 2>&1
  code=$?
  wait "$restart_job"
  if [ "$code" -eq 0 ] && grep -q '"restarted":true' "$work/restart.json"; then
    pass "install --restart-spooler: the spooler was restarted through the service manager"
  else
    check "install --restart-spooler: the new module is in place, and it says the restart failed and where" \
      sh -c "[ $code -ne 0 ] && grep -q 'the new module is in place, but the spooler was not restarted: ' '$work/restart.json' && cmp -s '$work/changed-d.dll' '$dir/QVXPDAB.DLL'"
    gap "install --restart-spooler: Wine's service manager answered $(grep -o 'not restarted: [^"]*' "$work/restart.json")" \
      "(Wine's spoolsv never reports itself running; its spooler lives in each client process anyway)"
  fi
}

# After restart_during_held_job: the module in place is changed-d.dll.
no_rights() {
  echo
  echo "== no rights, told from in use"
  pe_patch "$bin/QVXPDAB.DLL" "$work/changed-c.dll" stamp 0x5157580C
  # An immutable file refuses its write, delete and rename alike, as a folder
  # without the rights does; a loaded module refuses only the first two.
  if chattr +i "$dir/QVXPDAB.DLL" 2>/dev/null; then
    setup --json install --module "$(winpath "$work/changed-c.dll")" >"$work/norights-install.json" 2>&1
    code=$?
    check "install over a file that may not be renamed either: exit $code (3), no rights, the file unchanged" \
      sh -c "[ $code -eq 3 ] && grep -q 'nor rename it aside (error 5 (ERROR_ACCESS_DENIED)): no rights: run qvx-setup as an administrator' '$work/norights-install.json' && cmp -s '$work/changed-d.dll' '$dir/QVXPDAB.DLL'"
    setup unuse "$printer" >/dev/null 2>&1
    setup --json uninstall >"$work/norights-uninstall.json" 2>&1
    code=$?
    setup --json status >"$work/norights-status.json" 2>&1
    check "uninstall then: exit $code (3), no rights, the file and the registration still there for the next run" \
      sh -c "[ $code -eq 3 ] && grep -q 'no rights' '$work/norights-uninstall.json' && [ -e '$dir/QVXPDAB.DLL' ] && grep -q '\"registered\":true' '$work/norights-status.json'"
    chattr -i "$dir/QVXPDAB.DLL"
    setup use "$printer" >/dev/null 2>&1
  else
    gap "no rights: this file system cannot make a file immutable (chattr +i), so the case is not shown"
  fi
}

install_with_spooler_stopped() {
  echo
  echo "== an install with the spooler stopped"
  stamp_c=0x5157580C
  pe_patch "$bin/QVXPDAB.DLL" "$work/changed-c.dll" stamp "$stamp_c"
  stopped() { WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winspool.drv=n" wine_run "$stopped_dir/qvx-setup.exe" "$@"; }
  if [ "$programs" != "$fixtures" ]; then
    stopped() { WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winspool.drv=n" wine_run "$work/stopped/qvx-setup.exe" "$@"; }
    mkdir -p "$work/stopped" && cp "$stopped_dir/winspool.drv" "$programs/qvx-setup.exe" "$work/stopped/"
  fi
  stopped --json install --module "$(winpath "$work/changed-c.dll")" >"$work/stopped.json" 2>&1
  code=$?
  check "install with the spooler stopped (every spooler call: error 1722): exit $code, the stopped path" \
    sh -c "[ $code -eq 0 ] && grep -q '\"path\":\"spooler_stopped\"' '$work/stopped.json'"
  check "into the platform's print processor directory for Windows x64, the stored registration kept" \
    sh -c "grep -q 'C:\\\\\\\\windows\\\\\\\\system32\\\\\\\\spool\\\\\\\\prtprocs\\\\\\\\x64' '$work/stopped.json' && grep -q 'the registration the spooler stored stays (QVXPDAB, QVXPDAB.DLL)' '$work/stopped.json' && cmp -s '$work/changed-c.dll' '$dir/QVXPDAB.DLL'"
  stopped --json status >"$work/status-stopped.json" 2>&1
  check "status with the spooler stopped: registered, as the registry has it, and the directory's files" \
    sh -c "grep -q '\"registered\":true,\"spoolerRunning\":false' '$work/status-stopped.json' && grep -q '\"name\":\"QVXPDAB.DLL\"' '$work/status-stopped.json'"
  stopped use "$printer" >"$work/stopped-use.txt" 2>&1
  code=$?
  check "use with the spooler stopped: exit $code (1), \"the spooler is not running: start it\"" \
    sh -c "[ $code -eq 1 ] && grep -q 'the spooler is not running: start it (net start spooler)' '$work/stopped-use.txt'"
  monitored_job started
  check "with the spooler back, a job prints through that module (image $(printed_by started), changed $stamp_c)" \
    printed_as started "$stamp_c"
}

unheld="QvxInstaller Unheld"
hold_time_use_sets() {
  echo
  echo "== the hold time that use sets"
  # reg's whole answer stays in reg.out, so that a failed read says why.
  hold_value() {
    wine_run reg query "HKLM\\System\\CurrentControlSet\\Control\\Print\\Printers\\$printer\\PrinterDriverData" \
      /v QvxHoldSeconds >"$work/reg.out" 2>&1
    echo "reg exit $?" >>"$work/reg.out"
    grep -o 'REG_DWORD *0x[0-9a-f]*' "$work/reg.out" | awk '{print $2}'
  }
  setup --json use "$printer" --hold 7 >"$work/hold7.json" 2>&1
  value=$(hold_value)
  check "use --hold 7: QvxHoldSeconds is 0x7 (REG_DWORD) in the printer's data (${value:-not read: $(tr '\r\n' '  ' <"$work/reg.out")})" \
    sh -c "grep -q '\"ok\":true.*\"holdSeconds\":7' '$work/hold7.json' && [ '$value' = 0x7 ]"
  check "use --hold 7 on a driver whose data module takes its time elsewhere (the fixture's 10 s): warned" \
    says "$work/hold7.json" 'answers a hold time of 10 s, not the 7 s just set: it does not take the hold time from QvxHoldSeconds'
  setup --json use "$printer" --hold 0 >"$work/hold0.json" 2>&1
  value=$(hold_value)
  check "use --hold 0: the hold time removed (QvxHoldSeconds ${value:-gone})" \
    sh -c "grep -q '\"ok\":true.*\"holdSeconds\":0' '$work/hold0.json' && { [ -z '$value' ] || [ '$value' = 0x0 ]; }"
  [ "$value" = 0x0 ] && gap "use --hold 0: Wine's DeletePrinterDataExW answers ERROR_INVALID_PARAMETER (and DeletePrinterDataW" \
    "ends the process), so qvx-setup sets QvxHoldSeconds to 0, which means the same"
  setup use "$printer" --hold x >/dev/null 2>"$work/holdx.err"
  code=$?
  check "use --hold x: exit $code (2), one line and the hint" \
    sh -c "[ $code -eq 2 ] && grep -q 'hold takes whole seconds' '$work/holdx.err' && [ \$(wc -l <'$work/holdx.err') -eq 2 ]"
  test_printer add "$unheld" --port FILE: --processor QVXDECOY --hold 0 >/dev/null
  setup use "$unheld" >"$work/unheld.out" 2>"$work/unheld.err"
  code=$?
  check "use on a printer whose data module answers 0 s: exit $code (0), warned that its jobs are never held" \
    sh -c "[ $code -eq 0 ] && grep -q 'QVXPDAB will print the jobs of printer \"$unheld\" without holding them: its driver.s data file .*QVXDATA.DLL answers a hold time of 0 seconds' '$work/unheld.err' && grep -q 'set a hold time with qvx-setup use \"$unheld\" --hold SECONDS' '$work/unheld.err'"
  data_file=$WINEPREFIX/drive_c/windows/system32/spool/drivers/x64/3/QVXDATA.DLL
  mv "$data_file" "$work/QVXDATA.DLL.kept"
  setup use "$unheld" >/dev/null 2>"$work/nodata.err"
  cp "$bin/QVXDECOY.DLL" "$data_file"
  setup use "$unheld" >/dev/null 2>"$work/noentry.err"
  mv "$work/QVXDATA.DLL.kept" "$data_file"
  check "use on a printer whose driver's data file does not export KVD_Access2RootDataBase: warned" \
    says "$work/noentry.err" 'QVXDATA.DLL does not export KVD_Access2RootDataBase, so no status monitor is told of a job before it prints'
  check "use on a printer whose driver's data file cannot be loaded: warned, with what to do" \
    sh -c "grep -q 'QVXDATA.DLL cannot be loaded (error 126 (ERROR_MOD_NOT_FOUND))' '$work/nodata.err' && grep -q 'give the printer a driver whose data file answers the hold time' '$work/nodata.err'"
  setup unuse "$unheld" >/dev/null 2>&1
}

# After hold_time_use_sets: printer "$unheld" is defined.
print_client() {
  echo
  echo "== qvx-print"
  # The document comes through a FIFO: a client that reads it whole first
  # starts nothing until the writer closes it.
  fifo=$work/stream.fifo
  rm -f "$fifo"
  mkfifo "$fifo"
  wine_run "$bin/qvx-print.exe" --output "$(winpath "$work/out/stream.prn")" "$unheld" "$(winpath "$fifo")" \
    >"$work/stream.out" 2>&1 &
  streaming=$!
  exec 7>"$fifo"
  head -c 100000 /dev/zero >&7
  started=no
  for _ in $(seq 600); do
    grep -q 'StartDocPrinterW: job' "$work/stream.out" && { started=yes; break; }
    sleep 0.1
  done
  head -c 100000 /dev/zero >&7
  exec 7>&-
  wait "$streaming"
  code=$?
  check "qvx-print streams: the job started while the document was still being written (started: $started)" \
    sh -c "[ $started = yes ] && [ $code -eq 0 ] && grep -q 'WritePrinter: 200000 bytes in [0-9]* calls (reading the file: [0-9.]* s) ok' '$work/stream.out'"
  wine_run "$bin/qvx-print.exe" "QvxInstaller nobody" "$(winpath "$document")" >"$work/unknown.out" 2>"$work/unknown.err"
  code=$?
  cat "$work/unknown.out" "$work/unknown.err" >"$work/unknown.all"
  check "qvx-print on an unknown printer: exit $code (1), its error once, with a hint" \
    sh -c "[ $code -eq 1 ] && [ \$(grep -c 1801 '$work/unknown.all') -eq 1 ] && grep -q 'there is no printer \"QvxInstaller nobody\" (the printers: .*\"$printer\"' '$work/unknown.err'"
  wine_run "$bin/qvx-print.exe" --datatype "NT EMF 1.003" --output "$(winpath "$work/out/emf.prn")" "$printer" \
    "$(winpath "$document")" >"$work/emf.out" 2>"$work/emf.err"
  code=$?
  check "qvx-print with a datatype QVXPDAB does not take: exit $code (1), the datatype named with the printer's processor" \
    sh -c "[ $code -eq 1 ] && grep -q 'the printer prints through QVXPDAB, and the spooler does not say which datatypes that takes (EnumPrintProcessorDatatypesW failed without an error code): a datatype it does not take, here \"NT EMF 1.003\", ends this way' '$work/emf.err'"
  gap "qvx-print: Wine's winspool.drv does not list a print processor's datatypes (EnumPrintProcessorDatatypesW is a stub)," \
    "so qvx-print cannot name the ones QVXPDAB takes here: $(tr -d '\r' <"$work/emf.err")"
}

uninstall_during_held_job() {
  echo
  echo "== uninstall"
  setup uninstall >"$work/uninstall-refused.txt" 2>&1
  code=$?
  check "uninstall while \"$printer\" uses QVXPDAB: refused (exit $code)" test "$code" -eq 5
  # A job the module holds while its printer is given back: the module stays
  # loaded through the uninstall.
  wine_run "$bin/qvx-status-monitor.exe" --timeout 60 "$printer" >"$work/last.monitor" 2>&1 &
  monitor=$!
  print_job last "$printer" "$document" &
  last=$!
  # Steps the checks below stand on: the job is held, the printer given back.
  wait "$monitor" || fail "the status monitor read no notice of the held job (exit $?: $(tr -d '\r' <"$work/last.monitor"))"
  setup unuse "$printer" >"$work/unuse-held.txt" 2>&1 ||
    fail "unuse \"$printer\" during the held job (exit $?: $(tr -d '\r' <"$work/unuse-held.txt"))"
  setup --json uninstall >"$work/uninstall.json" 2>&1
  code=$?
  sed 's/^/        /' "$work/uninstall.json"
  check "uninstall during a held job (the module loaded): the module is gone from the directory" \
    sh -c "[ ! -e '$dir/QVXPDAB.DLL' ] && grep -q '\"removed\":\[\"QVXPDAB.DLL\"\]\|renamed aside' '$work/uninstall.json'"
  wait "$last"
  check "the held job printed all the same" cmp -s "$document" "$work/out/last.prn"
  setup --json status >"$work/status3.json" 2>&1
  if grep -q '"registered":true' "$work/status3.json"; then
    gap "uninstall: Wine answered DeletePrintProcessorW with TRUE but the registration stays (qvx-setup exit $code says so)"
    check "status flags the registration without its file" \
      says "$work/status3.json" 'QVXPDAB is registered, but QVXPDAB.DLL is not in the directory'
  else
    check "uninstall: exit 0, the registration is gone" test "$code" -eq 0
  fi
  setup uninstall >/dev/null 2>&1
  check "no leftovers once the job is done and uninstall has run again" sh -c "! ls '$dir' | grep -q '\.old$'"
  companion=$build/bin/companion/full/QVXPPAB.DLL
  setup --json install --companion "$(winpath "$companion")" >"$work/with-companion.json" 2>&1
  check "install --companion: QVXPPAB.DLL copied beside the module" \
    sh -c "grep -q '\"file\":\"QVXPPAB.DLL\",\"how\":\"copied\"' '$work/with-companion.json' && cmp -s '$companion' '$dir/QVXPPAB.DLL'"
  setup --json uninstall >"$work/uninstall2.json" 2>&1
  check "uninstall without --companion removes the companion too" \
    sh -c "grep -q '\"removed\":\[\"QVXPDAB.DLL\",\"QVXPPAB.DLL\"\]' '$work/uninstall2.json' && [ ! -e '$dir/QVXPPAB.DLL' ]"
  cp "$companion" "$dir/QVXPPAB.DLL"
  setup --json status >"$work/status4.json" 2>&1
  check "status flags a companion without its module" \
    says "$work/status4.json" 'the companion QVXPPAB.DLL is there without QVXPDAB.DLL'
  setup uninstall >/dev/null 2>&1
  check "uninstall removes that companion" test ! -e "$dir/QVXPPAB.DLL"
}

# A part that passes gives back its prefix (some 700 MB of Wine's DLLs);
# one that fails keeps it beside its output.
finish() {
  chattr -i "$dir"/* 2>/dev/null
  wine_run --stop
  [ "$failed" -eq 0 ] && rm -rf "$WINEPREFIX"
}

echo "== part $part, in a fresh Wine prefix: $WINEPREFIX"
wine_run --start
# The no-rights case makes a file immutable (root is refused nothing else).
trap finish EXIT
document=$work/report.prn
cp "$root/samples/report.prn" "$document"

case $part in
  install)
    refused_installs
    first_install
    restart_during_held_job
    no_rights
    ;;
  upgrade)
    installed_and_used
    upgrade_during_held_job
    ;;
  uninstall)
    installed_and_used
    install_with_spooler_stopped
    hold_time_use_sets
    print_client
    uninstall_during_held_job
    ;;
esac

echo
summary "installer leg, part $part"
