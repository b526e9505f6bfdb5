#!/bin/sh
# Fails when a Windows executable lacks the mitigations the build turns on
# (cmake/WindowsHardening.cmake):
#   tests/windows/pe_hardening.sh <objdump> <program.exe>
# The header flags ASLR (DYNAMIC_BASE, with base relocations to move by), DEP (NX_COMPAT) and
# NO_SEH; no section both writable and executable; and, NO_SEH being a promise, no code that
# registers a frame-based SEH handler (a write to fs:[0]). With a symbol table (the build's
# own copy; the shipped file is stripped) also the stack protector's checks and
# _FORTIFY_SOURCE's checked calls.
set -eu
objdump=$1 program=$2
name=$(basename "$program")
fail() { echo "pe_hardening: $name: $*" >&2; exit 1; }

headers=$("$objdump" -p "$program")
flags=$(printf '%s\n' "$headers" | sed -n 's/^DllCharacteristics[[:space:]]*//p')
[ -n "$flags" ] || fail "no DllCharacteristics in the optional header"
for flag in DYNAMIC_BASE:0x40 NX_COMPAT:0x100 NO_SEH:0x400; do
  [ $((0x$flags & ${flag#*:})) != 0 ] || fail "DllCharacteristics 0x$flags lacks ${flag%%:*}"
done
sections=$("$objdump" -h "$program")
printf '%s\n' "$sections" | grep -q '^ *[0-9]* \.reloc ' || fail "no .reloc section: the image cannot move (ASLR)"
# objdump -h prints each section's flags on the line after it; CODE without READONLY is
# writable and executable.
wx=$(printf '%s\n' "$sections" | awk '/^ *[0-9]+ / { s = $2; next } /CODE/ && !/READONLY/ { print s }')
[ -z "$wx" ] || fail "sections both writable and executable:" $wx
code=$("$objdump" -d --no-show-raw-insn "$program")
seh=$(printf '%s\n' "$code" | grep -c ',%fs:0x0$' || true)
[ "$seh" = 0 ] || fail "NO_SEH is set, yet $seh instructions write fs:[0] (a frame-based SEH handler)"

checked="DYNAMIC_BASE NX_COMPAT NO_SEH, .reloc, no W+X section, no fs:[0] write"
if "$objdump" -t "$program" | grep -q '___stack_chk_guard'; then
  protected=$(printf '%s\n' "$code" | grep -c 'call .*<___stack_chk_fail>' || true)
  [ "$protected" -gt 0 ] || fail "no function checks the stack protector's guard"
  fortified=$("$objdump" -t "$program" | grep -c '___[a-z]*_chk$' || true)
  [ "$fortified" -gt 0 ] || fail "no _FORTIFY_SOURCE checked call"
  checked="$checked, $protected stack protector checks, $fortified checked C library calls"
elif "$objdump" -t "$program" | grep -q '^\[ *[0-9]*\]'; then
  fail "no stack protector (___stack_chk_guard) in the symbol table"
else
  checked="$checked (stripped: the stack protector is checked in the build's copy)"
fi
echo "pe_hardening: $name: $checked"
