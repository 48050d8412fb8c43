# Clean Debian roots made with mmdebstrap from Debian's packages, for the scripts that build or
# try the launcher on other Debian releases. Sourced, not run:
#
#   source scripts/roots.sh
#   tarball=$(root_tarball bullseye PACKAGE...)   # made once, then taken from the cache
#   root=$(root_unpack "$tarball")                # a fresh root of it for this run
#   root_mount "$root"                            # /proc, and a /dev of its own
#   ... chroot "$root" ...
#   root_remove "$root"                           # ends what runs in it, unmounts, removes
#
# The cache (VELMORA_ROOTS_CACHE, default /var/cache/velmora-roots) holds one tarball per
# release and package list, so a second run installs nothing; VELMORA_ROOTS_REFRESH=1 makes
# them anew. Needs root (mmdebstrap --mode=root, chroot, mounts) and Debian's archive: this
# machine's (VELMORA_ROOTS_MIRROR names another), reached with its Acquire settings (proxy and
# the like).

roots_cache="${VELMORA_ROOTS_CACHE:-/var/cache/velmora-roots}"
# This machine's first Debian archive that is not the security one, as its apt sources name it
# (one-line or deb822 files).
roots_machine_mirror() {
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
roots_mirror="${VELMORA_ROOTS_MIRROR:-$(roots_machine_mirror)}"
roots_mirror="${roots_mirror:-http://deb.debian.org/debian}"
roots_mirror="${roots_mirror%/}"
case "$roots_mirror" in
*/debian) roots_security_default="${roots_mirror%/debian}/debian-security" ;;
*) roots_security_default=http://deb.debian.org/debian-security ;;
esac
roots_security="${VELMORA_ROOTS_SECURITY_MIRROR:-$roots_security_default}"
declare -A roots_mounted=()

roots_need_tools() {
  [ "$(id -u)" -eq 0 ] || { echo "${0##*/}: run as root (mmdebstrap, chroot, mounts)" >&2; return 2; }
  if ! command -v mmdebstrap >/dev/null 2>&1; then
    apt-get update
    DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends mmdebstrap
  fi
}

# root_tarball SUITE PACKAGE...: the path of a minbase root of SUITE with the packages (and what
# they depend on, without what they recommend), made now when the cache has none.
root_tarball() {
  local suite="$1"
  shift
  local list key tarball
  list="$(printf '%s\n' "$@" | sort -u | paste -sd, -)"
  key="$(printf '%s %s %s %s' "$suite" "$list" "$roots_mirror" "$roots_security" | sha256sum |
    cut -c1-12)"
  tarball="$roots_cache/$suite-$key.tar"
  [ "${VELMORA_ROOTS_REFRESH:-0}" = 1 ] && rm -f "$tarball"
  if [ ! -s "$tarball" ]; then
    mkdir -p "$roots_cache"
    local aptopts=() f
    for f in /etc/apt/apt.conf.d/*; do
      [ -f "$f" ] && grep -q 'Acquire::' "$f" && aptopts+=("--aptopt=$f")
    done
    # Written beside the cache's tarballs and moved into place whole: an interrupted run leaves
    # no tarball that a later run would take.
    local partial="$tarball.partial.$$"
    if ! mmdebstrap --variant=minbase --mode=root --format=tar --include="$list" "${aptopts[@]}" \
      --aptopt='APT::Install-Recommends "false"' "$suite" "$partial" \
      "deb $roots_mirror $suite main" "deb $roots_security $suite-security main" \
      >"$partial.log" 2>&1; then
      tail -30 "$partial.log" >&2
      rm -f "$partial"
      echo "mmdebstrap $suite failed; its log: $partial.log" >&2
      return 1
    fi
    mv "$partial" "$tarball"
    mv "$partial.log" "$tarball.log"
  fi
  echo "$tarball"
}

# root_unpack TARBALL: a fresh root of the tarball in a new folder; prints its path.
root_unpack() {
  local root
  root="$(mktemp -d /var/tmp/velmora-root-XXXXXX)"
  tar -C "$root" -xf "$1" || { rm -rf --one-file-system "$root"; return 1; }
  echo "$root"
}

# root_mount ROOT: what programs in the root need of a system: /proc, and a /dev of the root's
# own (a tmpfs with the usual nodes), so nothing in it touches this machine's devices.
root_mount() {
  local root="$1"
  mount -t proc proc "$root/proc"
  roots_mounted["$root/proc"]=1
  mount -t tmpfs -o mode=0755,nosuid tmpfs "$root/dev"
  roots_mounted["$root/dev"]=1
  local node
  for node in "null 1 3" "zero 1 5" "full 1 7" "random 1 8" "urandom 1 9" "tty 5 0"; do
    set -- $node
    mknod -m 0666 "$root/dev/$1" c "$2" "$3"
  done
  mkdir -m 1777 "$root/dev/shm"
  ln -s /proc/self/fd "$root/dev/fd"
  mkdir -p "$root/dev/pts"
  chmod 1777 "$root/tmp"
}

# root_bind ROOT FOLDER [ro]: this machine's FOLDER at the same place in the root.
root_bind() {
  local root="$1" folder="$2"
  mkdir -p "$root$folder"
  mount --bind "$folder" "$root$folder"
  [ "${3:-}" = ro ] && mount -o remount,bind,ro "$root$folder"
  roots_mounted["$root$folder"]=1
}

# root_remove ROOT: ends every process whose root it is, unmounts what was mounted in it and
# removes it. Never removes across a mount that is still there.
root_remove() {
  local root="$1" signal pid left mount
  [ -n "$root" ] && [ -d "$root" ] || return 0
  for signal in TERM KILL; do
    left=0
    for pid in $(ls /proc | grep -E '^[0-9]+$'); do
      [ "$(readlink "/proc/$pid/root" 2>/dev/null)" = "$root" ] || continue
      kill -s "$signal" "$pid" 2>/dev/null && left=1
    done
    [ "$left" -eq 0 ] && break
    sleep 1
  done
  for mount in $(printf '%s\n' "${!roots_mounted[@]}" | grep "^$root/" | sort -r); do
    umount "$mount" 2>/dev/null || umount -l "$mount" || true
    unset "roots_mounted[$mount]"
  done
  if grep -q " $root/" /proc/self/mounts; then
    echo "still mounted below $root; not removed" >&2
  else
    rm -rf --one-file-system "$root"
  fi
}
