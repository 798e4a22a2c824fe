#!/usr/bin/env bash
# Runs a Windows program under Debian's Wine 8, headless and without prompts:
#   wine-run.sh PREFIX PROGRAM.exe [ARGS...]
# PREFIX is the Wine prefix (a directory), made on first use. The build tree's tests use one
# inside the build directory (CMake's cross-compiling emulator).
set -euo pipefail
prefix=$1
shift

wine=/usr/lib/wine/wine64
export WINEPREFIX=$prefix WINEARCH=win64 WINEDEBUG=-all
# No Mono or Gecko: nothing here needs .NET or the HTML engine, and their installers would ask.
export WINEDLLOVERRIDES="mscoree,mshtml="
# Console programs only: Wine's null display driver, never an X server.
unset DISPLAY WAYLAND_DISPLAY

# First use makes the prefix (again when this recipe changes); the lock lets parallel test runs
# wait for one another. A program that crashes gets Wine's debugger, which would show its dialog
# on the null display and wait there for ever: it prints the backtrace and ends instead.
recipe="null display, no crash dialog"
mkdir -p "$(dirname "$prefix")"
{
  flock 9
  if [ "$(cat "$prefix/.vmcwm-ready" 2>/dev/null)" != "$recipe" ]; then
    /usr/lib/wine/wineserver -k 2>/dev/null || true
    rm -rf "$prefix"
    "$wine" wineboot --init </dev/null >/dev/null 2>&1
    "$wine" reg add 'HKCU\Software\Wine\Drivers' /v Graphics /d null /f </dev/null >/dev/null 2>&1
    "$wine" reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f </dev/null >/dev/null 2>&1
    /usr/lib/wine/wineserver -w
    echo "$recipe" >"$prefix/.vmcwm-ready"
  fi
} 9>"$prefix.lock"

# A server that stays a while after its last program: each test is its own Wine process, and
# starting a server for every one would cost a second or more each. It fails when one is already
# running. A new server's first program also starts Wine's background processes (services,
# device manager), which would inherit that program's output and keep it open as long as the
# server lives, so the reader (ctest) would wait for them: start them here, detached.
if /usr/lib/wine/wineserver -p15 </dev/null >/dev/null 2>&1; then
  "$wine" cmd.exe /c exit </dev/null >/dev/null 2>&1 || true
fi

# Windows programs end their lines with CR LF; the readers of this output (ctest, GoogleTest's
# test discovery) expect LF.
"$wine" "$@" | tr -d '\r'
exit "${PIPESTATUS[0]}"
