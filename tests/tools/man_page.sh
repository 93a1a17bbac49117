#!/bin/sh
# The manual page renders with no warning from groff (-ww).
out=$(MANWIDTH=80 man --warnings=w -l "$1" 2>&1 >/dev/null)
[ -z "$out" ] || { echo "$out"; exit 1; }
MANWIDTH=80 man -l "$1" 2>/dev/null | grep -q "EXIT STATUS" || { echo "no EXIT STATUS section"; exit 1; }
