#!/usr/bin/env bash
# Installs the Debian packages of scripts/packages.txt that are missing.
set -euo pipefail
# Other builds on this machine may install at the same time: one installer at a time, and the
# package tools wait for each other's locks instead of failing.
if [ -z "${VELMORA_APT_LOCKED:-}" ] && command -v flock >/dev/null; then
  exec env VELMORA_APT_LOCKED=1 flock /tmp/velmora-apt.lock bash "${BASH_SOURCE[0]}" "$@"
fi
apt=(apt-get -o DPkg::Lock::Timeout=600)
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
mapfile -t wanted < <(grep -v '^\s*#' "$here/packages.txt" | sed '/^\s*$/d')
missing=()
for p in "${wanted[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo "${apt[@]}" update
DEBIAN_FRONTEND=noninteractive $sudo "${apt[@]}" install -y --no-install-recommends "${missing[@]}"
