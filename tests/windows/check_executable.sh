#!/usr/bin/env bash
# Reads a Windows executable's headers: x86-64, the expected subsystem, imports from DLLs that Windows
# itself ships and nothing else, and the icon, version and manifest resources.
#   check_executable.sh EXE gui|console
set -euo pipefail
exe="$1"
case "$2" in
  gui) subsystem="Windows GUI" ;;
  console) subsystem="Windows CUI" ;;
  *) echo "usage: $0 EXE gui|console" >&2; exit 2 ;;
esac
headers="$(x86_64-w64-mingw32-objdump -p "$exe")"
status=0
fail() { echo "$exe: $*" >&2; status=1; }

grep -q 'file format pei-x86-64' <<<"$headers" || fail "not an x86-64 executable"
grep -q "^Subsystem.*($subsystem)" <<<"$headers" || fail "subsystem is not $subsystem"

# Part of every Windows 10 and 11 installation; anything else (a MinGW runtime DLL, a library's DLL)
# would have to travel beside the executable.
system_dlls=" kernel32.dll user32.dll gdi32.dll shell32.dll ole32.dll oleaut32.dll advapi32.dll msvcrt.dll "
system_dlls+="ws2_32.dll crypt32.dll secur32.dll bcrypt.dll shlwapi.dll version.dll comctl32.dll comdlg32.dll "
system_dlls+="dwmapi.dll uxtheme.dll winhttp.dll shcore.dll "
imports="$(sed -n 's/^\s*DLL Name: //p' <<<"$headers")"
[ -n "$imports" ] || fail "imports nothing"
for dll in $imports; do
  [[ "$system_dlls" == *" ${dll,,} "* ]] || fail "imports $dll, which Windows does not ship"
done

# The resource directory's first level lists the types: 3 icon, 14 icon group, 16 version, 24 manifest.
types=" $(sed -nE 's/^[0-9a-f]+   Entry: ID: 0x0*([0-9a-f]+),.*/\1/p' <<<"$headers" | tr '\n' ' ')"
for type in 3:icon e:icon-group 10:version 18:manifest; do
  [[ "$types" == *" ${type%%:*} "* ]] || fail "has no ${type#*:} resource"
done

[ "$status" -eq 0 ] && echo "$exe: x86-64, $subsystem, imports only system DLLs ($(echo $imports)), has icon, version and manifest"
exit "$status"
