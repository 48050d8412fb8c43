#!/usr/bin/env bash
# Tries the README's two commands on a fresh Debian 12 machine: makes a clean root from Debian's
# packages with mmdebstrap, puts a clean clone of this repository's HEAD into it, and runs
# `bash scripts/run-demo.sh` and then `bash scripts/test.sh` there, as root with CI=true, as a
# new user of the README would. Prints the time and the result of each; the logs and the demo's
# screenshot go to build-fresh-machine/.
#
#   bash scripts/fresh-machine.sh [--mirror URL] [--variant NAME] [--keep] [--demo-only]
#
# --mirror    the Debian archive the root's apt uses (default: this machine's first Debian
#             address, else http://deb.debian.org/debian)
# --variant   mmdebstrap's package set of the root (default minbase: essential, apt and the
#             required packages, as a container image of Debian has)
# --keep      keep the root afterwards (its path is printed)
# --demo-only run only run-demo.sh
#
# Needs root (mmdebstrap, chroot, mounts) and the network. The root's apt sources are made from
# the mirror's address as Debian 12 images have them (deb822, debian.sources, which mmdebstrap
# writes as 0000debian.sources), never copied from this machine; of this machine's settings it
# gets only its proxy (Acquire::*::Proxy) and its resolv.conf, since the README's commands
# install their packages with apt-get. Only committed work is tried. Exit status non-zero when a
# command failed.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
variant=minbase
mirror=""
keep=0
demo_only=0
while [ $# -gt 0 ]; do
  case "$1" in
  --mirror) mirror="$2"; shift 2 ;;
  --variant) variant="$2"; shift 2 ;;
  --keep) keep=1; shift ;;
  --demo-only) demo_only=1; shift ;;
  *) sed -n '2,23p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done
[ "$(id -u)" -eq 0 ] || { echo "scripts/fresh-machine.sh: run as root" >&2; exit 2; }
if ! command -v mmdebstrap >/dev/null 2>&1; then
  apt-get update
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends mmdebstrap
fi
[ -z "$(git -C "$repo" status --porcelain --untracked-files=no)" ] ||
  echo "note: uncommitted changes are not tried, only HEAD" >&2

logs="$repo/build-fresh-machine"
mkdir -p "$logs"
root="$(mktemp -d /var/tmp/velmora-fresh-XXXXXX)"
mounted=()

# Ends what still runs inside the root (an Xvfb, a bus), then unmounts, innermost first.
cleanup() {
  local pid left
  [ -n "${sources_dir:-}" ] && rm -rf "$sources_dir"
  for signal in TERM KILL; do
    left=0
    for pid in $(ls /proc | grep -E '^[0-9]+$'); do
      [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$root" ] || continue
      kill -s "$signal" "$pid" 2>/dev/null && left=1
    done
    [ "$left" -eq 0 ] && break
    sleep 2
  done
  local i
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do
    umount -R "${mounted[$i]}" 2>/dev/null || umount -lR "${mounted[$i]}" || true
  done
  if [ "$keep" -eq 1 ]; then
    echo "the root stays: $root"
  elif ! grep -q " $root/" /proc/self/mounts; then
    rm -rf --one-file-system "$root"
  else
    echo "still mounted below $root; not removed" >&2
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM HUP

# This machine's first Debian address: a deb entry of sources.list, *.list or *.sources that
# is not a security archive (that one carries only the security suites).
first_debian_address() {
  {
    sed -n 's/^[[:space:]]*deb[[:space:]]\+\(\[[^]]*\][[:space:]]\+\)\{0,1\}\([^[:space:]]\+\).*/\2/p' \
      /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null
    awk 'BEGIN { RS = "" } /(^|\n)Types:[^\n]*[ \t]deb([ \t\n]|$)/ {
        if (match($0, /(^|\n)URIs:[ \t]*[^ \t\n]+/)) {
          uri = substr($0, RSTART, RLENGTH); sub(/^\n?URIs:[ \t]*/, "", uri); print uri
        }
      }' /etc/apt/sources.list.d/*.sources 2>/dev/null
  } | grep -v -- '-security' | grep -m1 . || true
}
[ -n "$mirror" ] || mirror="$(first_debian_address)"
[ -n "$mirror" ] || mirror=http://deb.debian.org/debian
mirror="${mirror%/}"
case "$mirror" in
*/debian) security="${mirror%/debian}/debian-security" ;;
*) security=http://deb.debian.org/debian-security ;;
esac
# The root's sources, named as Debian 12 names them; mmdebstrap writes the first sources file it
# is given as /etc/apt/sources.list.d/0000NAME.
sources_dir="$(mktemp -d)"
cat >"$sources_dir/debian.sources" <<SOURCES
Types: deb
URIs: $mirror
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb
URIs: $security
Suites: bookworm-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SOURCES
# Of this machine's apt settings, only how it reaches the network.
aptopts=()
while IFS= read -r line; do
  aptopts+=("--aptopt=$line")
done < <(apt-config dump | grep -E '^Acquire::(http|https|ftp)::Proxy(::[^ ]+)? ' || true)

now() { date +%s.%N; }
seconds() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.0f", b - a }'; }

t0="$(now)"
mmdebstrap --variant="$variant" --mode=root "${aptopts[@]}" bookworm "$root" \
  "$sources_dir/debian.sources" >"$logs/mmdebstrap.log" 2>&1 ||
  { tail -30 "$logs/mmdebstrap.log" >&2; exit 1; }
t_root="$(seconds "$t0" "$(now)")"
cp -L /etc/resolv.conf "$root/etc/resolv.conf"

mount_in() { # mount_in TARGET mount-arguments...
  local target="$root$1"
  shift
  mkdir -p "$target"
  mount "$@" "$target"
  mounted+=("$target")
}
mount_in /proc -t proc proc
mount_in /sys -t sysfs sysfs
mount_in /dev --rbind /dev
mount --make-rslave "$root/dev"
# X servers listen on abstract sockets too, which the root shares with this machine while it
# shares its network: with this machine's socket folder in it, the demo's Xvfb sees which
# displays are taken.
mkdir -p /tmp/.X11-unix
mount_in /tmp/.X11-unix --bind /tmp/.X11-unix
x11_bind="$root/tmp/.X11-unix"

git clone -q --no-hardlinks "$repo" "$root/root/velmora"
git -C "$root/root/velmora" checkout -q --detach "$(git -C "$repo" rev-parse HEAD)"

status=0
run_in_root() { # run_in_root NAME COMMAND [PREFIX...]: times one README command, prints its result
  local name="$1" cmd="$2" t1 rc=0
  shift 2
  t1="$(now)"
  "$@" chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb CI=true \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    bash -c "cd /root/velmora && $cmd" >"$logs/$name.log" 2>&1 || rc=$?
  local took
  took="$(seconds "$t1" "$(now)")"
  if [ "$rc" -eq 0 ]; then
    printf '%-16s passed in %4d s (%d min)\n' "$cmd" "$took" $((took / 60))
  else
    printf '%-16s FAILED (status %d) after %d s; the end of %s:\n' "$cmd" "$rc" "$took" \
      "$logs/$name.log"
    tail -40 "$logs/$name.log"
    status=1
  fi
}

echo "clean Debian 12 root ($variant) made in $t_root s: $root; its apt sources:" \
  "$(cd "$root/etc/apt" && ls sources.list sources.list.d/* 2>/dev/null | tr '\n' ' ')"
run_in_root run-demo "bash scripts/run-demo.sh"
shot="$root/root/velmora/build/menu-screenshot.png"
[ -f "$shot" ] && cp "$shot" "$logs/menu-screenshot.png" &&
  echo "the demo's screenshot: $logs/menu-screenshot.png"
if [ "$demo_only" -eq 0 ]; then
  # The tests start many X servers on the fixed numbers their files name, which a busy machine
  # may all have taken. They need no network once the demo has installed every package, so
  # they run in a network of their own, where those numbers are free, with a socket folder of
  # their own.
  umount "$x11_bind" && unset 'mounted[-1]'
  # The fuzz build compiles libdeflate from Debian's source package, which is fetched with the
  # network, as the packages were.
  run_in_root fetch-sources "bash scripts/fetch-libdeflate-source.sh"
  run_in_root test "bash scripts/test.sh" unshare --net
fi
echo "packages installed in the root: $(chroot "$root" dpkg-query -W -f='.\n' | wc -l)"
exit "$status"
