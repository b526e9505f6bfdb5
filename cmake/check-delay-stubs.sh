#!/bin/sh
# Fails when a linked program lost the loader stub of a delay-imported function:
#   cmake/check-delay-stubs.sh <nm> <program.exe> <delay-import library>...
# ld drops an import member's jump stub when the function is called only through __imp_
# (a header that declares it dllimport); in a delay-import library that stub is what the
# IAT slot points to, and the call would jump to address 0. The dropped stub's symbol is
# left absolute, at 0.
set -eu
nm=$1 program=$2
shift 2
functions=$("$nm" -g --defined-only "$@" | awk '$2 == "T" { print $3 }')
lost=$("$nm" "$program" | awk '$2 == "A" { print $3 }' | grep -Fx -e "$functions" || true)
if [ -n "$lost" ]; then
  echo "check-delay-stubs: $(basename "$program") calls delay-loaded functions declared dllimport;" \
    "their stubs were dropped:" $lost >&2
  exit 1
fi
