#!/usr/bin/env bash
# need_hint.sh NEED_SH: the install command that scripts/need.sh's `need` names for a user
# without root works when pasted, and as root `need` installs the same packages itself.
#
# dpkg, dpkg-query, apt-get, id and sudo are stood in for on PATH by fakes that keep their state
# in a scratch folder and fail as the real ones fail: apt-get cannot locate a package of an
# architecture whose lists it has not read, and dpkg and apt-get refuse to change anything
# without root. Nothing of the machine's own package database is read or touched.
set -euo pipefail
need_sh=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bin"
fake() { cat >"$work/bin/$1" && chmod +x "$work/bin/$1"; }

fake id <<'EOF'
#!/bin/sh
[ "$1" = -u ] && echo "$FAKE_UID"
EOF
# Asks a password, so `sudo -n` fails; otherwise runs the command as root.
fake sudo <<'EOF'
#!/bin/sh
[ "$1" = -n ] && exit 1
FAKE_UID=0 exec "$@"
EOF
fake dpkg-query <<'EOF'
#!/bin/sh
for package; do :; done
grep -qxF "$package" "$FAKE_STATE/installed" || exit 1
printf 'install ok installed'
EOF
fake dpkg <<'EOF'
#!/bin/sh
case "$1" in
  --print-architecture) echo amd64 ;;
  --print-foreign-architectures) cat "$FAKE_STATE/foreign" ;;
  --add-architecture)
    [ "$FAKE_UID" -eq 0 ] || { echo "dpkg: error: requested operation requires superuser privilege" >&2; exit 2; }
    echo "$2" >>"$FAKE_STATE/foreign" ;;
  *) exit 2 ;;
esac
EOF
fake apt-get <<'EOF'
#!/bin/sh
[ "$FAKE_UID" -eq 0 ] || { echo "E: Could not open lock file - open (13: Permission denied)" >&2; exit 100; }
for word; do
  case "$word" in
    update) { echo amd64; cat "$FAKE_STATE/foreign"; } >"$FAKE_STATE/lists"; exit 0 ;;
    install | -*) ;;
    *:*) grep -qx "${word#*:}" "$FAKE_STATE/lists" ||
      { echo "E: Unable to locate package $word" >&2; exit 100; } ;;
  esac
done
for word; do
  case "$word" in install | -*) ;; *) echo "$word" >>"$FAKE_STATE/installed" ;; esac
done
EOF

# A machine without sudo, as a plain Debian is: the same fakes but sudo, su in its place, and of
# the system's own commands only those need.sh and the pasted line run.
mkdir "$work/nosudo"
for tool in "$work"/bin/*; do [ "${tool##*/}" = sudo ] || ln -s "$tool" "$work/nosudo/"; done
for tool in bash sh grep sed cat; do ln -s "$(command -v "$tool")" "$work/nosudo/"; done
printf '%s\n' '#!/bin/sh' '[ "$1" = -c ] || exit 1' 'FAKE_UID=0 exec sh -c "$2"' >"$work/nosudo/su"
chmod +x "$work/nosudo/su"

words() { echo "$1" | tr ' ' '\n' | sed '/^$/d'; }
# A fresh machine: INSTALLED installed, FOREIGN the architectures dpkg has, its lists read.
machine() {
  export FAKE_STATE="$work/state"
  rm -rf "$FAKE_STATE"
  mkdir "$FAKE_STATE"
  words "$1" >"$FAKE_STATE/installed"
  words "$2" >"$FAKE_STATE/foreign"
  { echo amd64; cat "$FAKE_STATE/foreign"; } >"$FAKE_STATE/lists"
}
fakes="$work/bin:$PATH"
in_fakes() { PATH="$fakes" "$@"; }
# shellcheck disable=SC2016  # expanded by the inner shell
run_need() { in_fakes bash -c 'source "$1" && shift && need "$@"' need "$need_sh" "$@"; }
all_installed() {
  for package; do grep -qxF "$package" "$FAKE_STATE/installed" || return 1; done
}

failed=0
fail() { echo "FAIL: $*"; failed=1; }

# user_hint EXPECTED PACKAGE...: for a user without root, need names EXPECTED, and the line
# pasted installs the packages; a first step left out, apt cannot locate a foreign one.
user_hint() {
  local expected=$1
  shift
  local asked="$*" status=0 said hint
  machine "$installed" "$foreign"
  said=$(run_need "$@" 2>&1) || status=$?
  hint=$(printf '%s\n' "$said" | sed -n 's/^install them with: //p')
  [ "$status" -eq 1 ] || fail "$asked: need answered $status, not 1, for a user without root"
  [ "$hint" = "$expected" ] || fail "$asked: named '$hint', not '$expected'"
  if in_fakes sh -c "$hint" >"$work/pasted" 2>&1 && all_installed "$@"; then :; else
    fail "$asked: pasting '$hint' did not install them: $(cat "$work/pasted")"
  fi
  local last=${hint##* && }
  if [ "$hint" != "$last" ] && [ "${hint#su }" = "$hint" ]; then
    machine "$installed" "$foreign"
    if in_fakes sh -c "$last" >/dev/null 2>&1; then
      fail "$asked: the install step alone installed a package of a missing architecture"
    fi
  fi
}

# installed | dpkg's foreign architectures | asked | the install command named
cases=(
  "cmake|-|cmake g++-aarch64-linux-gnu zlib1g-dev:arm64|sudo dpkg --add-architecture arm64 && sudo apt-get update && sudo apt-get install --no-install-recommends g++-aarch64-linux-gnu zlib1g-dev:arm64"
  "cmake|arm64|cmake g++-aarch64-linux-gnu zlib1g-dev:arm64|sudo apt-get install --no-install-recommends g++-aarch64-linux-gnu zlib1g-dev:arm64"
  "-|-|cmake valgrind|sudo apt-get install --no-install-recommends cmake valgrind"
  "-|-|zlib1g-dev:amd64|sudo apt-get install --no-install-recommends zlib1g-dev:amd64"
  "-|i386|zlib1g-dev:arm64 libc6:i386 libgcc-s1:armhf libstdc++6:arm64|sudo dpkg --add-architecture arm64 && sudo dpkg --add-architecture armhf && sudo apt-get update && sudo apt-get install --no-install-recommends zlib1g-dev:arm64 libc6:i386 libgcc-s1:armhf libstdc++6:arm64"
)
for row in "${cases[@]}"; do
  IFS='|' read -r installed foreign asked expected <<<"$row"
  [ "$installed" != - ] || installed=""
  [ "$foreign" != - ] || foreign=""
  # shellcheck disable=SC2086  # the lists are words
  set -- $asked

  export FAKE_UID=1000
  fakes="$work/bin:$PATH"
  user_hint "$expected" "$@"
  # Without sudo: the same steps, as one line that su runs as root.
  fakes="$work/nosudo"
  user_hint "su -c '${expected//sudo /}'" "$@"
  fakes="$work/bin:$PATH"

  export FAKE_UID=0
  machine "$installed" "$foreign"
  if run_need "$@" >"$work/root" 2>&1 && all_installed "$@"; then :; else
    fail "$asked: as root, need did not install them: $(cat "$work/root")"
  fi
  # Everything installed: nothing to say, nothing to do.
  status=0
  said=$(run_need "$@" 2>&1) || status=$?
  if [ "$status" -ne 0 ] || [ -n "$said" ]; then
    fail "$asked: with all installed: status $status, '$said'"
  fi
done
[ "$failed" -eq 0 ] && echo "need: ${#cases[@]} cases"
exit "$failed"
