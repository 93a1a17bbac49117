#!/bin/sh
# The binary needs glibc alone from the machine it runs on: libstdc++ and libgcc are inside it.
# glibc is libc.so.6 and its dynamic loader, which the static unwinder asks for _dl_find_object.
needed=$(readelf -d "$1" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
echo "NEEDED:" $needed
echo "$needed" | grep -qx 'libc.so.6' || exit 1
for library in $needed; do
  case "$library" in
    libc.so.6 | ld-linux-*.so.*) ;;
    *) echo "needs $library"; exit 1 ;;
  esac
done
