#!/usr/bin/env bash
# Tries the default stub's launcher on the machines it is shipped to: clean roots of other
# Debian releases made with mmdebstrap (cached between runs, scripts/roots.sh), each with only
# the packages that docs/velmora-pack.md lists for a user's machine, and WebKitGTK where the row
# says so. In each, the demo launcher (packed by the installed velmora-pack with the stub it
# installs, the release stub when there is one) runs as a user of the root under an Xvfb of this
# machine, whose X socket is bound into the root; the screenshots and the OCR are this machine's
# too. A root passes when the menu shows (the background picture, and the seven link texts read
# back by OCR), its unpack folder is there, and after Escape the launcher ends with status 0 and
# the folder is gone. Prints one line per root and the time taken; logs and screenshots go to
# build-check-roots/.
#
#   bash scripts/check-roots.sh [--build DIR] [--only NAME]...
#
# --build  the build folder with velmora-pack and the demo payload (default: build)
# --only   only the named root(s): debian11-webkit40, debian11-gtk, debian12-gtk,
#          debian13-webkit41
#
# Needs root and Debian's archive the first time a root is made; Xvfb, xdotool, ImageMagick and
# tesseract (tesseract-ocr) here. Exit status non-zero when a root did not show the menu.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$repo/build"
only=()
while [ $# -gt 0 ]; do
  case "$1" in
  --build) build="$(cd "$2" && pwd)"; shift 2 ;;
  --only) only+=("$2"); shift 2 ;;
  *) sed -n '2,20p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done
source "$repo/scripts/roots.sh"
roots_need_tools
for tool in Xvfb xdotool import convert compare tesseract; do
  command -v "$tool" >/dev/null || { echo "$tool is missing (scripts/packages.txt)" >&2; exit 2; }
done

# name, release, what is installed beyond the documented packages, the engine library the
# launcher must load there ("-": none, so the menu is drawn natively)
rows=(
  "debian11-webkit40 bullseye libwebkit2gtk-4.0-37 libwebkit2gtk-4.0.so.37"
  "debian11-gtk bullseye - -"
  "debian12-gtk bookworm - -"
  "debian13-webkit41 trixie libwebkit2gtk-4.1-0 libwebkit2gtk-4.1.so.0"
)
doc="$repo/docs/velmora-pack.md"
# The packages of the user's machine, as the document lists them.
documented=($(sed -n '/^### What a launcher needs on the user.s machine/,/^#/p' "$doc" |
  sed -n 's/^- `\([^`]*\)`$/\1/p'))
[ ${#documented[@]} -gt 0 ] || { echo "no package list found in $doc" >&2; exit 1; }

logs="$repo/build-check-roots"
rm -rf "$logs"
mkdir -p "$logs"
scratch="$(mktemp -d /var/tmp/velmora-check-roots-XXXXXX)"
root=""
xvfb_pid=""
finish() {
  [ -n "$root" ] && root_remove "$root"
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$scratch"
}
trap finish EXIT
trap 'exit 130' INT TERM HUP

# The launcher as a vendor makes it: the installed tool with the stub it installs.
cmake --install "$build" --prefix "$scratch/usr" >"$logs/install.log" 2>&1 ||
  { cat "$logs/install.log" >&2; exit 1; }
grep -A3 'CMake Warning' "$logs/install.log" >&2 || true
payload="$(sed -n 's/^VELMORA_DEMO_PAYLOAD_DIR:INTERNAL=//p' "$build/CMakeCache.txt")"
"$scratch/usr/bin/velmora-pack" launcher --payload "$payload" --lang en \
  --image "$repo/res/background.jpg" --icon "$repo/res/icon.ico" -o "$scratch/velmora-setup" \
  >/dev/null
bash "$repo/scripts/check-release-stub.sh" "$scratch/usr/lib/velmora/velmora-setup-stub" \
  >"$logs/stub.txt" || true

# One display for every root: this machine's Xvfb, on the first free number.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$scratch/display" \
  >"$logs/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$scratch/display" ] && break; sleep 0.1; done
[ -s "$scratch/display" ] || { echo "Xvfb did not start: $(cat "$logs/xvfb.log")" >&2; exit 1; }
export DISPLAY=":$(cat "$scratch/display")"

labels=("Velmora Product Info" "Install Guide" "Install Velmora Server" "Install Velmora Client"
  "EXIT" "www.velmora.example" "support@velmora.example")
squeeze() { tr -cd '[:alnum:]\n' | tr '[:upper:]' '[:lower:]'; }

# menu_shows WINDOW NAME: the picture where the page has no text, and every label read by OCR.
menu_shows() {
  local window="$1" name="$2" x y w h region differing
  eval "$(xdotool getwindowgeometry --shell "$window" | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
  import -window root "$scratch/screen.png" 2>/dev/null || return 1
  convert "$scratch/screen.png" -crop "640x480+$X+$Y" +repage "$logs/$name.png"
  # Parts of the page without text: above the link table, and left of both tables.
  for region in 640x118+0+0 365x480+0+0; do
    convert "$logs/$name.png" -crop "$region" +repage "$scratch/a.png"
    convert "$repo/res/background.jpg" -crop "$region" +repage "$scratch/b.png"
    differing="$(compare -metric AE -fuzz 10% "$scratch/a.png" "$scratch/b.png" null: 2>&1 || true)"
    w="${region%%x*}"
    h="${region#*x}"
    h="${h%%+*}"
    [ "${differing%%.*}" -le $((w * h / 100)) ] 2>/dev/null || return 1
  done
  # The links stand on the picture's light right-hand part; larger, the OCR reads them surely.
  convert "$logs/$name.png" -crop 280x380+360+100 +repage -resize 300% -colorspace Gray \
    "$scratch/ocr.png"
  tesseract "$scratch/ocr.png" - 2>/dev/null | squeeze >"$logs/$name.ocr.txt"
  local label
  for label in "${labels[@]}"; do
    grep -qF "$(squeeze <<<"$label")" "$logs/$name.ocr.txt" || return 1
  done
}

# try_root NAME SUITE EXTRA ENGINE: the row's result on one line; status 1 when it failed.
try_root() {
  local name="$1" suite="$2" extra="$3" engine="$4" packages tarball t0 pid window="" rc=0 why=""
  local loaded
  packages=("${documented[@]}")
  [ "$extra" != - ] && packages+=("$extra")
  t0=$(date +%s)
  tarball="$(root_tarball "$suite" "${packages[@]}")" || { echo "$name: no root"; return 1; }
  root="$(root_unpack "$tarball")" || { root=""; echo "$name: cannot unpack $tarball"; return 1; }
  root_mount "$root" && root_bind "$root" /tmp/.X11-unix ro ||
    { echo "$name: cannot mount in $root"; return 1; }
  # A user of the root's own, with a private runtime folder, as a desktop session gives one.
  echo "velmora:x:4242:4242::/home/velmora:/bin/sh" >>"$root/etc/passwd"
  echo "velmora:x:4242:" >>"$root/etc/group"
  install -d -o 4242 -g 4242 -m 0700 "$root/home/velmora" "$root/run/user/4242"
  install -o 4242 -g 4242 -m 0755 "$scratch/velmora-setup" "$root/home/velmora/velmora-setup"
  chroot --userspec=4242:4242 "$root" /usr/bin/env -i HOME=/home/velmora USER=velmora \
    LOGNAME=velmora LANG=C.UTF-8 DISPLAY="$DISPLAY" XDG_RUNTIME_DIR=/run/user/4242 \
    PATH=/usr/local/bin:/usr/bin:/bin /home/velmora/velmora-setup >"$logs/$name.log" 2>&1 &
  pid=$!
  # Limits wide enough for a busy machine; each wait ends as soon as its condition holds.
  local deadline=$((SECONDS + 120))
  while [ "$SECONDS" -lt "$deadline" ]; do
    window="$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | head -1 || true)"
    [ -n "$window" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$window" ] && ! kill -0 "$pid" 2>/dev/null; then
    wait "$pid" || rc=$?
    why="ended with status $rc before a window: $(grep . "$logs/$name.log" | tail -1)"
  elif [ -z "$window" ]; then
    why="no window within 120 s"
  else
    local shown=0
    deadline=$((SECONDS + 180))
    while [ "$SECONDS" -lt "$deadline" ]; do
      menu_shows "$window" "$name" && { shown=1; break; }
      sleep 1
    done
    [ "$shown" -eq 1 ] || why="no menu within 180 s (picture or labels missing: $logs/$name.png)"
    [ -n "$why" ] || [ -f "$root/tmp/_velmora_tmp_/setup.exe" ] ||
      why="no unpack folder at /tmp/_velmora_tmp_"
    # Which engine the launcher took: the WebKitGTK the root has, or none where it has none.
    loaded="$(grep -oE 'libwebkit2gtk-4\.[01]\.so\.[0-9]+' "/proc/$pid/maps" 2>/dev/null |
      head -1 || true)"
    [ -n "$why" ] || [ "${loaded:--}" = "$engine" ] ||
      why="WebKitGTK loaded: ${loaded:-none}; expected: $engine (- for none)"
    timeout 30 xdotool windowfocus --sync "$window" key Escape 2>/dev/null || true
  fi
  local ended=0
  [ -n "$window" ] || kill "$pid" 2>/dev/null || true
  deadline=$((SECONDS + 60))
  while [ "$SECONDS" -lt "$deadline" ]; do
    kill -0 "$pid" 2>/dev/null || { ended=1; break; }
    sleep 0.1
  done
  if [ -z "$window" ]; then
    wait "$pid" 2>/dev/null || true
  elif [ "$ended" -eq 1 ]; then
    wait "$pid" || rc=$?
    [ -n "$why" ] || [ "$rc" -eq 0 ] || why="exit status $rc after Escape"
    [ -n "$why" ] || [ ! -e "$root/tmp/_velmora_tmp_" ] || why="the unpack folder is left"
  else
    [ -n "$why" ] || why="still running 60 s after Escape"
  fi
  root_remove "$root"
  root=""
  local took=$(($(date +%s) - t0))
  if [ -n "$why" ]; then
    printf '%-18s FAILED after %3d s: %s (log: %s)\n' "$name" "$took" "$why" "$logs/$name.log"
    return 1
  fi
  local drawn="no WebKitGTK: the native menu"
  [ "$engine" != - ] && drawn="$extra loaded"
  printf '%-18s the menu (%s), folder removed after Escape; %3d s\n' "$name" "$drawn" "$took"
}

echo "stub: $(sed -n 2,3p "$logs/stub.txt" | sed 's/^ *//' | paste -sd';' -)"
status=0
t_all=$(date +%s)
for row in "${rows[@]}"; do
  set -- $row
  if [ ${#only[@]} -gt 0 ] && ! printf '%s\n' "${only[@]}" | grep -qx "$1"; then
    continue
  fi
  try_root "$1" "$2" "$3" "$4" || status=1
done
echo "roots checked in $(($(date +%s) - t_all)) s"
exit "$status"
