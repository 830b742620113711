#!/usr/bin/env bash
# Install the mail peer of the Postfix end-to-end test (tests/e2e/postfix_peer_e2e.py):
# Debian's postfix, set up as "Local only" without a question asked, the way
# the README's non-interactive commands install it.
#
# The test runs a private Postfix instance of its own (postfix -c DIR), so
# nothing of the machine's own mail set-up is changed here, and the package's
# service need not run. Postfix and Exim conflict: with exim4 installed, apt
# replaces it.
#
# Idempotent: with postfix installed it changes nothing. Needs root; exit
# code 77 when run by another user and postfix is missing, 1 when the
# installation fails.
set -euo pipefail

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -qx 'install ok installed'; }

if installed postfix; then
  exit 0
fi
if [ "$(id -u)" != 0 ]; then
  echo "setup-mail-peer: postfix is not installed, and only root can install it" >&2
  exit 77
fi

export DEBIAN_FRONTEND=noninteractive
domain=$(hostname -d 2>/dev/null || true)
[ -n "$domain" ] || domain=localdomain
debconf-set-selections <<EOF
postfix postfix/main_mailer_type select Local only
postfix postfix/mailname string $(hostname -s).$domain
EOF
apt-get update -qq
apt-get install -y -qq postfix

if ! installed postfix; then
  echo "setup-mail-peer: postfix could not be installed" >&2
  exit 1
fi
