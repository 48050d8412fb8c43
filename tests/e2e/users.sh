#!/usr/bin/env bash
# users.sh add|remove GROUP USER...: the local users of the tests that need a second user, all
# members of GROUP. Run once before and once after those tests (a CTest fixture). Without root
# it does nothing, and those tests skip.
set -euo pipefail
[ $# -ge 3 ] || { echo "usage: users.sh add|remove GROUP USER..." >&2; exit 2; }
action=$1 group=$2
shift 2
if [ "$(id -u)" != 0 ]; then
  echo "not root: no users made; the tests that need them skip"
  exit 0
fi
# Another program may hold the account files' lock for a moment (other build trees make their
# own users at the same time): a few tries.
retry() {
  local n
  for n in 1 2 3 4 5 6 7 8 9 10; do
    "$@" && return 0
    sleep 0.5
  done
  "$@"
}
case $action in
  add)
    getent group "$group" >/dev/null || retry groupadd "$group"
    for user in "$@"; do
      if ! getent passwd "$user" >/dev/null; then
        retry useradd --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin \
          --user-group --groups "$group" "$user"
      else
        retry usermod --append --groups "$group" "$user"
      fi
    done
    ;;
  remove)
    for user in "$@"; do
      # --force: a program a test left running as the user does not keep the user.
      if getent passwd "$user" >/dev/null; then retry userdel --force "$user"; fi
    done
    if getent group "$group" >/dev/null; then retry groupdel "$group"; fi
    ;;
  *)
    echo "usage: users.sh add|remove GROUP USER..." >&2
    exit 2
    ;;
esac
