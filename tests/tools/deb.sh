#!/bin/sh
# Builds the .deb, installs it with dpkg, checks a protected fixture with the installed zoziri,
# and removes the package again, leaving the machine as it was. Needs root (skipped otherwise).
set -eu
build=$1
make_sample=$2
[ "$(id -u)" -eq 0 ] || { echo "not root: skipped"; exit 77; }
if dpkg-query -W -f='${Status}' zoziri 2>/dev/null | grep -q 'install ok installed'; then
  echo "a zoziri package is installed already: skipped, to leave it as it is"
  exit 77
fi
work=$(mktemp -d)
trap 'dpkg -r zoziri >/dev/null 2>&1 || true; rm -rf "$work"' EXIT
(cd "$build" && cpack -G DEB -B "$work" >/dev/null)
deb=$(ls "$work"/zoziri_*.deb)
dpkg-deb -f "$deb" Section | grep -qx utils
dpkg-deb -f "$deb" Depends | grep -q '^libc6 (>= '
dpkg -i "$deb" >/dev/null
"$make_sample" "$work/game.exe" 100000
status=0
setsid /usr/bin/zoziri "$work/game.exe" >"$work/out" 2>&1 || status=$?
grep -q "passed integrity check!" "$work/out" || { cat "$work/out"; exit 1; }
[ "$status" -eq 0 ]
[ -f /usr/share/man/man1/zoziri.1 ]
dpkg -r zoziri >/dev/null
! dpkg-query -W -f='${Status}' zoziri 2>/dev/null | grep -q 'install ok installed'
[ ! -e /usr/bin/zoziri ] && [ ! -e /usr/share/man/man1/zoziri.1 ]
