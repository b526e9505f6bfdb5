#!/bin/sh
# Fails when a Windows executable imports a DLL that is not one of the system's KnownDLLs:
#   tests/windows/dll_imports.sh <objdump> <program.exe>
# The loader looks for any other DLL in the program's own folder first, where a file
# dropped beside an installer in a download folder would run with its rights. Those DLLs
# are delay-loaded from System32 instead (platform/win32/system_library.h), which the
# import table does not list.
set -eu
objdump=$1 program=$2
# KnownDLLs of Windows 7 to 11 (HKLM\System\CurrentControlSet\Control\Session Manager\
# KnownDLLs), and ntdll, which the kernel maps into every process.
allowed='advapi32 clbcatq combase comdlg32 coml2 difxapi gdi32 imagehlp imm32 kernel32 msctf msvcrt
  normaliz nsi ntdll ole32 oleaut32 psapi rpcrt4 sechost setupapi shcore shell32 shlwapi user32
  wldap32 ws2_32'
imports=$("$objdump" -p "$program" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sed 's/\.dll$//')
[ -n "$imports" ] || { echo "dll_imports: no import table in $program" >&2; exit 1; }
bad=
for dll in $imports; do
  case " $(echo $allowed) " in
    *" $dll "*) ;;
    *) bad="$bad $dll.dll" ;;
  esac
done
if [ -n "$bad" ]; then
  echo "dll_imports: $program imports DLLs that are not KnownDLLs:$bad" >&2
  exit 1
fi
echo "dll_imports: $(basename "$program") imports only KnownDLLs:" $imports
