#!/bin/sh
# Runs a Windows program under wine64 as the tests need it; with no program, only makes Wine
# ready. A new prefix is set up once, under a lock, before anything runs in it, so that no test
# (or test listing) waits on Wine setting itself up. The Wine server is started detached and
# outlives the run by five minutes, so that the next program finds it running: a server started
# by a test would inherit that test's output pipe and hold it open.
set -eu
export WINEDEBUG="${WINEDEBUG:--all}"
prefix="${WINEPREFIX:-$HOME/.wine}"
# wineboot makes the system folder before it returns; the registry files come later.
ready="$prefix/drive_c/windows/system32"
if [ ! -d "$ready" ]; then
  exec 9>"/tmp/zoziri-wine-$(id -u).lock"
  flock 9
  if [ ! -d "$ready" ]; then
    setsid /usr/lib/wine/wineserver -p300 </dev/null >/dev/null 2>&1 9>&- || true
    /usr/lib/wine/wine64 wineboot -i </dev/null >/dev/null 2>&1 9>&-
  fi
  flock -u 9
fi
# Exits at once when the prefix has its server already.
setsid /usr/lib/wine/wineserver -p300 </dev/null >/dev/null 2>&1 || true
[ $# -eq 0 ] && exit 0
exec /usr/lib/wine/wine64 "$@"
