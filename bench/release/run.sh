#!/usr/bin/env bash
# Size and start-up time of the release files in dist/ (./release first):
# the Windows .exe under Wine beside the Linux x86-64 executable, and the
# ARM64 executable under qemu-user. Start-up is the time from starting the
# process to its first accepted connection (bench/server/startup_time.py,
# median of RUNS). Under Wine and qemu the figure includes the emulation
# layer's own start, so it is an upper bound for the real platform.
# Usage: bench/release/run.sh [RUNS]
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-15}
dist=dist
for f in orvane-notepad-linux-amd64 orvane-notepad-windows-amd64.exe orvane-notepad-linux-arm64; do
  [ -f "$dist/$f" ] || { echo "missing $dist/$f: run ./release first" >&2; exit 1; }
done
export WINEPREFIX=${WINEPREFIX:-$PWD/build/wine-prefix} WINEDEBUG=-all
wine=${ORVANE_WINE:-/usr/lib/wine/wine64}
[ -d "$WINEPREFIX" ] || "$wine" wineboot -i >/dev/null 2>&1
# One wineserver for all runs, so no run pays for starting it.
/usr/lib/wine/wineserver -p >/dev/null 2>&1 </dev/null
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$wrappers"' EXIT
wrappers=$(mktemp -d)
printf '#!/bin/sh\nexec %s %s "$@"\n' "$wine" "$PWD/$dist/orvane-notepad-windows-amd64.exe" > "$wrappers/exe"
printf '#!/bin/sh\nexec qemu-aarch64 -L /usr/aarch64-linux-gnu %s "$@"\n' "$PWD/$dist/orvane-notepad-linux-arm64" > "$wrappers/arm64"
chmod +x "$wrappers/exe" "$wrappers/arm64"

port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
median() { bench/server/startup_time.py "$1" "$(port)" "$runs" | sed -n 's/^median //p'; }

printf '%-36s %12s %14s\n' file bytes start-up
printf '%-36s %12s %14s\n' orvane-notepad-linux-amd64 "$(stat -c %s $dist/orvane-notepad-linux-amd64)" "$(median "$dist/orvane-notepad-linux-amd64")"
printf '%-36s %12s %14s\n' "orvane-notepad-windows-amd64.exe" "$(stat -c %s $dist/orvane-notepad-windows-amd64.exe)" "$(median "$wrappers/exe") (Wine)"
printf '%-36s %12s %14s\n' orvane-notepad-linux-arm64 "$(stat -c %s $dist/orvane-notepad-linux-arm64)" "$(median "$wrappers/arm64") (qemu)"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
