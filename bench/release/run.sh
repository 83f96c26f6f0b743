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
wrappers=$(mktemp -d)
trap '/usr/lib/wine/wineserver -k 2>/dev/null || true; rm -rf "$wrappers"' EXIT
# One wineserver for all runs, so no run pays for starting it (one may run already).
/usr/lib/wine/wineserver -p >/dev/null 2>&1 </dev/null || true
printf '#!/bin/sh\nexec %s %s "$@"\n' "$wine" "$PWD/$dist/orvane-notepad-windows-amd64.exe" > "$wrappers/exe"
printf '#!/bin/sh\nexec qemu-aarch64 -L /usr/aarch64-linux-gnu %s "$@"\n' "$PWD/$dist/orvane-notepad-linux-arm64" > "$wrappers/arm64"
chmod +x "$wrappers/exe" "$wrappers/arm64"

port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
median() { bench/server/startup_time.py "$1" "$(port)" "$runs" | sed -n 's/^median //p'; }

printf '%-36s %12s %14s\n' file bytes start-up
printf '%-36s %12s %14s\n' orvane-notepad-linux-amd64 "$(stat -c %s $dist/orvane-notepad-linux-amd64)" "$(median "$dist/orvane-notepad-linux-amd64")"
printf '%-36s %12s %14s\n' "orvane-notepad-windows-amd64.exe" "$(stat -c %s $dist/orvane-notepad-windows-amd64.exe)" "$(median "$wrappers/exe") (Wine)"
printf '%-36s %12s %14s\n' orvane-notepad-linux-arm64 "$(stat -c %s $dist/orvane-notepad-linux-arm64)" "$(median "$wrappers/arm64") (qemu)"
# The floors: how long the emulation layer alone takes to start a program and
# see it end (Wine: its own hostname.exe; qemu: the ARM64 dynamic loader printing its version).
floor() { python3 - "$runs" "$@" <<'PY'
import statistics, subprocess, sys, time
runs, cmd = int(sys.argv[1]), sys.argv[2:]
times = []
for _ in range(runs):
    start = time.perf_counter()
    subprocess.run(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    times.append((time.perf_counter() - start) * 1000.0)
print(f"{statistics.median(times):.2f} ms")
PY
}
printf '%-36s %12s %14s\n' "floor: Wine runs hostname.exe" - "$(floor "$wine" hostname.exe)"
printf '%-36s %12s %14s\n' "floor: qemu runs the ARM64 loader" - "$(floor qemu-aarch64 /usr/aarch64-linux-gnu/lib/ld-linux-aarch64.so.1 --version)"
echo "load: $(cut -d' ' -f1-3 /proc/loadavg)"
