#!/bin/sh
# The Windows programs import nothing but KERNEL32.dll and msvcrt.dll: the
# C++ run-time, libgcc and winpthread are linked statically.
set -e
if [ "${CORVANE_CROSS:-0}" != 1 ] && [ "${CORVANE_CROSS:-}" != "true" ]; then
  echo "imports are checked by the Windows build"; exit 0
fi
for exe in "$HELLO" "$CORVANE_BINARY_DIR/tools/corvane-filt/corvane-filt.exe"; do
  [ -f "$exe" ] || { echo "missing $exe"; exit 1; }
  dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -u | tr '\n' ' ')
  [ "$dlls" = "KERNEL32.dll msvcrt.dll " ] || { echo "$exe imports: $dlls"; exit 1; }
  x86_64-w64-mingw32-objdump -f "$exe" | grep -q 'pei-x86-64' || { echo "$exe is not PE32+ x86-64"; exit 1; }
done
echo "imports: KERNEL32.dll and msvcrt.dll only"
