#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12, and only what is missing.
# Usage: tools/deps.sh build|test|bench|fuzz|release|release-check
set -euo pipefail

want=(g++ cmake make pkg-config libboost1.81-dev libcurl4-openssl-dev nlohmann-json3-dev ca-certificates)
case "${1:-build}" in
  build) ;;
  test) want+=(libgtest-dev libgmock-dev chromium openssl fonts-dejavu-core unzip libreoffice-writer-nogui nginx-light) ;;
  bench) want+=(libgtest-dev chromium openssl wrk nginx-light python3 curl procps) ;;
  fuzz) want+=(clang libclang-rt-14-dev) ;;
  # Cross compilers for the Windows x64 and Linux ARM64 downloads (./release).
  release) want+=(g++-mingw-w64-x86-64-posix g++-aarch64-linux-gnu) ;;
  # What tools/release-check.sh runs them with: Wine, qemu-user, a clean root, lintian.
  release-check) want+=(g++-mingw-w64-x86-64-posix g++-aarch64-linux-gnu wine64 qemu-user debootstrap lintian openssl curl) ;;
  *) echo "usage: $0 build|test|bench|fuzz|release|release-check" >&2; exit 2 ;;
esac

missing=()
for p in "${want[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}" >&2
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
