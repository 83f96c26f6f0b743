#!/usr/bin/env bash
# Checks the release files that ./release put in dist/ (run as root: it adds a
# throwaway test CA to the system store for the duration of the update-check
# tests, and it chroots):
#   1. the server's HTTP-level tests against the Windows .exe under Wine. The
#      update-check tests trust their throwaway CA through the system store,
#      which Wine's crypt32 reads as its root store: no switch in the product;
#   2. the Linux ARM64 executable answers /api/status under qemu-user;
#   3. dpkg -i of the amd64 package in a clean Debian root (debootstrap), then
#      the installed orvane-notepad answers /api/status and shows its man page;
#   4. lintian on both packages reports no errors;
#   5. SHA256SUMS.txt matches the files.
# Usage: tools/release-check.sh   (or ./release check, which builds first)
set -uo pipefail
cd "$(dirname "$0")/.."
tools/deps.sh release-check || exit 1

version=$(sed -n 's/.*kInstalledVersion = "\([0-9.]*\)".*/\1/p' server/version.hpp)
status=0
summary=()
note() { summary+=("$1: $2"); [ "$2" = ok ] || [[ "$2" == ok* ]] || status=1; }

for f in orvane-notepad-windows-amd64.exe orvane-notepad-linux-amd64 orvane-notepad-linux-arm64 \
         "orvane-notepad_${version}_amd64.deb" "orvane-notepad_${version}_arm64.deb" SHA256SUMS.txt; do
  [ -f "dist/$f" ] || { echo "missing dist/$f: run ./release first" >&2; exit 1; }
done

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
expected_status='{"accounts":false,"advertising":"web-only-when-configured","app":"Orvane Notepad","notes":"browser-local-only","ok":true,"version":"'"$version"'"}'

# Starts "$@" with -open=false on a free port and waits (up to 60 s, for
# emulators on a busy machine) until /api/status answers; prints the body.
status_of() {
  local port; port=$(free_port)
  "$@" -open=false -port "$port" 2>/dev/null &
  local pid=$! body=""
  for _ in $(seq 1 300); do
    body=$(curl -sf "http://127.0.0.1:$port/api/status" 2>/dev/null) && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.2
  done
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  printf '%s' "$body"
}

echo "== 1. HTTP-level tests against the Windows build under Wine"
export WINEPREFIX="$PWD/build/wine-prefix" WINEDEBUG=-all
wine=${ORVANE_WINE:-/usr/lib/wine/wine64}
if [ ! -d "$WINEPREFIX" ]; then
  "$wine" wineboot -i >/dev/null 2>&1 || { echo "wineboot failed" >&2; exit 1; }
fi
# One persistent wineserver, started here with its own output: a wineserver
# started by a test's child process would hold that child's pipes open.
/usr/lib/wine/wineserver -p >/dev/null 2>&1 </dev/null || true
log=$(mktemp)
ORVANE_BIN="$PWD/dist/orvane-notepad-windows-amd64.exe" ORVANE_WINE="$wine" \
  node --test --test-reporter=spec --test-concurrency=1 tests/server/http/*.test.mjs 2>&1 | tee "$log"
rc=${PIPESTATUS[0]}
line=$(grep -E '^ℹ (tests|pass|fail|skipped) ' "$log" | tr '\n' ' ')
rm -f "$log"
/usr/lib/wine/wineserver -k 2>/dev/null
((rc)) && note "wine" "FAILED $line" || note "wine" "ok $line"

echo "== 2. Linux ARM64 executable under qemu-user"
body=$(status_of qemu-aarch64 -L /usr/aarch64-linux-gnu dist/orvane-notepad-linux-arm64)
echo "$body"
file dist/orvane-notepad-linux-arm64
[ "$body" = "$expected_status" ] && note "arm64 under qemu" ok || note "arm64 under qemu" "FAILED: $body"

echo "== 3. dpkg -i in a clean Debian root"
pristine=/tmp/orvane-clean-root-bookworm
if [ ! -x "$pristine/usr/bin/dpkg" ]; then
  rm -rf "$pristine"
  debootstrap --variant=minbase bookworm "$pristine" http://deb.debian.org/debian >/dev/null || {
    echo "debootstrap failed" >&2
    rm -rf "$pristine"
    exit 1
  }
fi
root=$(mktemp -d /tmp/orvane-root-XXXXXX)
cp -a "$pristine/." "$root/"
cp "dist/orvane-notepad_${version}_amd64.deb" "$root/tmp/"
if chroot "$root" dpkg -i "/tmp/orvane-notepad_${version}_amd64.deb"; then
  chroot "$root" dpkg -L orvane-notepad
  chroot "$root" sh -c 'command -v orvane-notepad'
  body=$(status_of chroot "$root" orvane-notepad)
  echo "$body"
  man_ok=no
  zcat "$root/usr/share/man/man1/orvane-notepad.1.gz" | grep -q '^\.TH ORVANE-NOTEPAD 1' && man_ok=yes
  if [ "$body" = "$expected_status" ] && [ "$man_ok" = yes ]; then note "dpkg -i in a clean root" ok
  else note "dpkg -i in a clean root" "FAILED: status '$body', man page $man_ok"; fi
else
  note "dpkg -i in a clean root" "FAILED: dpkg -i"
fi
rm -rf "$root"

echo "== 4. lintian"
for arch in amd64 arm64; do
  out=$(lintian --fail-on error --info "dist/orvane-notepad_${version}_${arch}.deb" 2>&1); rc=$?
  echo "-- $arch"; echo "${out:-(no tags)}"
  errors=$(grep -c '^E:' <<<"$out")
  ((rc == 0 && errors == 0)) && note "lintian $arch" "ok ($(grep -c '^[WIP]:' <<<"$out") warnings/notes)" || note "lintian $arch" "FAILED ($errors errors)"
done

echo "== 5. SHA256SUMS.txt"
(cd dist && sha256sum --check --strict SHA256SUMS.txt) && note "SHA256SUMS.txt" ok || note "SHA256SUMS.txt" FAILED

echo
echo "== summary"
printf '%s\n' "${summary[@]}"
exit $status
