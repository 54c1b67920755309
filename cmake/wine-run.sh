#!/usr/bin/env bash
# Emulator for the Windows build: runs a program under Wine in the prefix that
# WINEPREFIX names (defaulting to one beside the program's build folder).
#   wine-run.sh --start   create the prefix and start a persistent wineserver
#   wine-run.sh --stop    stop that wineserver
#   wine-run.sh prog.exe [args]   (with the test spooler: WINEDLLOVERRIDES gains spoolss=n)
set -euo pipefail
wine=""
for c in /usr/lib/wine/wine64 "$(command -v wine64 || true)" "$(command -v wine || true)"; do
  if [ -n "$c" ] && [ -x "$c" ]; then wine=$c; break; fi
done
server=""
for c in /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver "$(command -v wineserver || true)"; do
  if [ -n "$c" ] && [ -x "$c" ]; then server=$c; break; fi
done
if [ -z "$wine" ] || [ -z "$server" ]; then
  echo "wine-run: wine64 is not installed (Debian package wine64)" >&2
  exit 1
fi
if [ -z "${WINEPREFIX:-}" ]; then
  prog=${1:-}
  [ "$prog" = --start ] || [ "$prog" = --stop ] && prog=$PWD/x
  WINEPREFIX=$(cd "$(dirname "$prog")/.." && pwd)/wineprefix
fi
export WINEPREFIX WINEDEBUG=${WINEDEBUG:--all} WINEARCH=win64
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml="}
case "${1:-}" in
  --start)
    mkdir -p "$WINEPREFIX"
    "$server" -k 2>/dev/null || true
    "$server" -p </dev/null >/dev/null 2>&1
    "$wine" wineboot -i </dev/null >/dev/null 2>&1 || true
    exit 0
    ;;
  --stop)
    "$server" -k 2>/dev/null || true
    exit 0
    ;;
esac
# Programs take the spooler's functions from the test spooler that lies beside
# them (a spoolss.dll of our own) rather than from Wine's.
case ";$WINEDLLOVERRIDES;" in
  *";spoolss="*) ;;
  *) WINEDLLOVERRIDES="$WINEDLLOVERRIDES;spoolss=n" ;;
esac
# Loading Wine's winspool.drv may start explorer.exe /desktop, which then waits
# about 10 s for a service that never comes: tests need no desktop.
case ";$WINEDLLOVERRIDES;" in
  *"explorer.exe="*) ;;
  *) WINEDLLOVERRIDES="$WINEDLLOVERRIDES;explorer.exe=d" ;;
esac
exec "$wine" "$@"
