#!/bin/sh
# Runs a Windows program under wine64 as the tests need it; with no program, only makes Wine
# ready. A new prefix is set up once, under a lock, before anything runs in it, so that no test
# (or test listing) waits on Wine setting itself up. The Wine server is started detached and
# outlives the run by five minutes, so that the next program finds it running: a server started
# by a test would inherit that test's output pipe and hold it open. So would Wine's services
# (services.exe, winedevice.exe, ...), which the first program of a new server starts and which
# live as long as the server: wineboot starts them first, on /dev/null.
set -eu
export WINEDEBUG="${WINEDEBUG:--all}"
prefix="${WINEPREFIX:-$HOME/.wine}"
# wineboot makes the system folder before it returns; the registry files come later.
ready="$prefix/drive_c/windows/system32"
# One lock for each prefix: a program waits while its prefix is made ready, never on another's.
exec 9>"/tmp/zoziri-wine-$(id -u)-$(printf '%s' "$prefix" | cksum | cut -d ' ' -f 1).lock"
flock 9
if [ ! -d "$ready" ]; then
  setsid /usr/lib/wine/wineserver -p300 </dev/null >/dev/null 2>&1 9>&- || true
  /usr/lib/wine/wine64 wineboot -i </dev/null >/dev/null 2>&1 9>&-
fi
# Answers 0 only when it has started a new server; at once, 2, when the prefix has one.
if setsid /usr/lib/wine/wineserver -p300 </dev/null >/dev/null 2>&1 9>&-; then
  /usr/lib/wine/wine64 wineboot </dev/null >/dev/null 2>&1 9>&- || true
fi
flock -u 9
exec 9>&-
[ $# -eq 0 ] && exit 0
exec /usr/lib/wine/wine64 "$@"
