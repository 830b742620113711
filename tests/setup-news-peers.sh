#!/usr/bin/env bash
# Install the news peers of the INN end-to-end test (tests/e2e/inn_peer_e2e.py):
# Debian's inn2 (innd, rnews, batcher, ctlinnd) and uucp (Taylor uux and
# uucico), and finish inn2's set-up on a host without a domain name.
#
# inn2's post-installation script stops when the host's name has no domain
# ("hostname does not resolve or domain not set in inn.conf"), leaving the
# package unconfigured. The script then gives /etc/news/inn.conf a `domain`
# (the host's own, else "localdomain") where it is unset and a `pathhost` (the
# host's name in that domain) where it is unset or still the shipped
# placeholder "server.example.net", and runs `dpkg --configure -a`.
#
# Idempotent: with both packages installed and configured it changes
# nothing; values already set in inn.conf are kept. Needs root; exit code 77
# when run by another user and something is missing, 1 when the installation
# fails.
set -euo pipefail

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -qx 'install ok installed'; }

if installed inn2 && installed uucp; then
  exit 0
fi
if [ "$(id -u)" != 0 ]; then
  echo "setup-news-peers: inn2 and uucp are not both installed, and only root can install them" >&2
  exit 77
fi

export DEBIAN_FRONTEND=noninteractive
missing=()
for p in inn2 uucp; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q ' installed$\| unpacked$\| half-configured$' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq
  # inn2's post-installation script may fail here (no domain); finished below.
  apt-get install -y -qq "${missing[@]}" || true
fi

# set_inn_conf KEY VALUE [PLACEHOLDER] - give KEY the value VALUE in inn.conf
# unless it has one (other than PLACEHOLDER).
set_inn_conf() {
  local conf=/etc/news/inn.conf key=$1 value=$2 placeholder=${3:-}
  if grep -Eq "^${key}:[[:space:]]*[^[:space:]]" "$conf" &&
     { [ -z "$placeholder" ] || ! grep -Eq "^${key}:[[:space:]]*${placeholder}[[:space:]]*$" "$conf"; }; then
    return
  fi
  if grep -Eq "^#?[[:space:]]*${key}:" "$conf"; then
    sed -i -E "0,/^#?[[:space:]]*${key}:.*/s//${key}: ${value}/" "$conf"
  else
    printf '%s: %s\n' "$key" "$value" >>"$conf"
  fi
}

if ! installed inn2; then
  if [ ! -f /etc/news/inn.conf ]; then
    echo "setup-news-peers: inn2 was not unpacked (no /etc/news/inn.conf)" >&2
    exit 1
  fi
  domain=$(hostname -d 2>/dev/null || true)
  [ -n "$domain" ] || domain=localdomain
  set_inn_conf domain "$domain"
  set_inn_conf pathhost "$(hostname -s).$domain" 'server\.example\.net'
  dpkg --configure -a
fi

for p in inn2 uucp; do
  if ! installed "$p"; then
    echo "setup-news-peers: $p could not be installed" >&2
    exit 1
  fi
done
