#!/bin/sh
# What the binary needs from the machine it runs on.
#   --glibc   glibc alone: libstdc++ and libgcc are inside it. glibc is libc.so.6 and its
#             dynamic loader, which the static unwinder asks for _dl_find_object.
#   --static  nothing at all: no NEEDED entry, no interpreter.
set -eu
mode=$1
binary=$2
needed=$(readelf -d "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "NEEDED:" $needed
case "$mode" in
  --static)
    [ -z "$needed" ] || exit 1
    if readelf -l "$binary" | grep -q 'INTERP'; then echo "has an interpreter"; exit 1; fi
    ;;
  --glibc)
    echo "$needed" | grep -qx 'libc.so.6' || exit 1
    for library in $needed; do
      case "$library" in
        libc.so.6 | ld-linux-*.so.*) ;;
        *) echo "needs $library"; exit 1 ;;
      esac
    done
    ;;
  *) echo "usage: needed.sh --glibc|--static BINARY"; exit 2 ;;
esac
