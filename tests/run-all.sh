#!/usr/bin/env bash
# Install what the tests need (Debian, when run as root), build everything and
# run every test.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
packages=(build-essential cmake ninja-build libgtest-dev libgmock-dev libbenchmark-dev
          tmux python3 gzip ncompress crashmail man-db systemd)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq "${missing[@]}"
  else
    echo "missing packages (install them as root): ${missing[*]}" >&2
  fi
fi
# The peers of the end-to-end tests with real neighbours: INN and Taylor
# UUCP (inn2 needs a finishing step on a host without a domain name, see the
# script) and Postfix. Without root those tests are skipped.
for setup in setup-news-peers.sh setup-mail-peer.sh; do
  if [ "$(id -u)" = 0 ]; then
    "$top/tests/$setup"
  else
    "$top/tests/$setup" || true
  fi
done
build=${VESK_BUILD_DIR:-$top/build}
cmake -S "$top" -B "$build" -G Ninja
cmake --build "$build" -j"$(nproc)"
ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
