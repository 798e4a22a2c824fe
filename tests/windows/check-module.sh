#!/usr/bin/env bash
# Checks the Windows module file as MinGW's objdump reads it:
#   check-module.sh PATH-TO-THE-DLL
# - a PE32+ DLL for x86-64;
# - it exports GetPluginFactory, InitDll and ExitDll and nothing else, ordinals 1 to 3 in name order;
# - every DLL it imports is one Windows itself provides (Wine's build of Windows' DLLs is the
#   list), so no MinGW runtime (libstdc++, libgcc, winpthread) or zlib/libpng DLL is needed.
set -euo pipefail
dll=$1
objdump=x86_64-w64-mingw32-objdump
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

headers=$("$objdump" -p "$dll")

grep -q 'file format pei-x86-64' <<<"$headers" || fail "not a PE file for x86-64"
grep -Eq '^Magic[[:space:]]+020b[[:space:]]+\(PE32\+\)' <<<"$headers" || fail "not PE32+"
grep -Eq '^[[:space:]]+DLL$' <<<"$headers" || fail "not marked as a DLL"

# The export table: "[   0] ExitDll" lists each name with its index into the address table,
# which starts at the ordinal base.
exports=$(sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" | grep -E '^[[:space:]]+\[' || true)
base=$(awk '/^Ordinal Base/ { print $3 }' <<<"$headers")
count=$(awk '/Export Address Table[[:space:]]+[0-9a-f]+$/ { print $4; exit }' <<<"$headers")
listed=$(awk -v base="${base:-0}" '{ gsub(/[][]/, " "); print base + $1 ":" $2 }' <<<"$exports" | tr '\n' ' ')
echo "exports (ordinal:name): $listed"
[ "$listed" = "1:ExitDll 2:GetPluginFactory 3:InitDll " ] || fail "exports are '$listed', not 1:ExitDll 2:GetPluginFactory 3:InitDll"
[ "$count" = "00000003" ] || fail "the export address table has '$count' entries, not 3"

wine_dlls=$(ls -d /usr/lib/*/wine/x86_64-windows 2>/dev/null | head -n 1)
[ -n "$wine_dlls" ] || { echo "FAIL: Wine's Windows DLLs not found (package wine64)"; exit 1; }
imports=$(grep -E '^\s*DLL Name:' <<<"$headers" | awk '{ print $3 }')
echo "imports:" $imports
[ -n "$imports" ] || fail "no imports found"
for name in $imports; do
  lower=$(tr '[:upper:]' '[:lower:]' <<<"$name")
  # Wine carries a zlib1.dll of its own; Windows has none.
  if [[ "$lower" == zlib1.dll || "$lower" == lib* ]]; then
    fail "imports $name, a library DLL that is not part of Windows"
  elif [ ! -e "$wine_dlls/$lower" ]; then
    fail "imports $name, which Windows does not provide"
  fi
done

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed for $dll"
  exit 1
fi
echo "module checks passed: $dll"
