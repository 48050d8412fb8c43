#!/usr/bin/env bash
# The path a vendor takes, end to end: velmora-pack writes a launcher from the Windows stub and a
# payload made here; tools that are not ours (wrestool and icotool of icoutils, objdump of
# mingw-w64, Python's pefile) read its resources, sections, version information and CheckSum;
# under Wine and Xvfb it unpacks the payload while it runs and removes it when closed. A second
# launcher carries a vendor's icon of several images drawn here: its icon group holds them all, as
# the .ico has them, and its window under Wine shows the 32 x 32 one. Then the
# launcher is signed with osslsigncode and a certificate made here by a test CA that openssl
# makes: osslsigncode verify accepts it when it trusts that CA (and only then), the signed
# launcher still unpacks under Wine, velmora-pack still reads it, and refuses a signed stub.
#
#   packed-launcher-wine.sh VELMORA_SETUP_STUB_EXE VELMORA_PACK WORK_DIR KEYBOARDWAIT_EXE
set -euo pipefail
stub="$(readlink -f "$1")"
pack="$(readlink -f "$2")"
keyboardwait="$(readlink -f "$4")"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
source "$root/tests/win32/wine-e2e.sh"
wine_e2e_begin "$3"
temp="$WINEPREFIX/drive_c/windows/temp"
unpacked="$temp/_velmora_tmp_"

# --- a payload of our own, packed with the vendor's version information ----------------------
tree="$work/tree"
mkdir -p "$tree/doc_en" "$tree/server/bin" "$tree/empty"
printf 'MZ not really an installer\n' >"$tree/setup.exe"
printf 'script %s\n' "$RANDOM$RANDOM" >"$tree/main.xnq"
head -c 70000 /dev/urandom >"$tree/server/bin/data.bin"
printf '%%PDF-1.4 guide\n' >"$tree/doc_en/Velmora - Install guide.pdf"
: >"$tree/server/empty.txt"
launcher="$work/packed.exe"
check "velmora-pack writes the launcher from the Windows stub" \
  "$pack" launcher --stub "$stub" --payload "$tree" --lang en --image "$root/res/background.jpg" \
  --icon "$root/res/icon.ico" --product-name "Docs Pro" --product-version "4.3.2.1 beta" \
  --company "Acme Test Ltd" -o "$launcher"
"$pack" archive "$tree" -o "$work/archive.bin" >/dev/null

# --- what tools that are not ours read in it ---------------------------------------------------
wrestool -l "$launcher" >"$work/resources.txt" 2>&1 || true
expect_resource() {
  grep -qF -- "$1" "$work/resources.txt" && pass "wrestool lists $1" ||
    fail "wrestool does not list $1: $(cat "$work/resources.txt")"
}
expect_resource "--type='FILES' --name=131 --language=0"
expect_resource "--type='FILES' --name=132 --language=0"
expect_resource "--type='IMG' --name=129 --language=0"
expect_resource "--type=14 --name=128 --language=0"
expect_resource "--type=5 --name=102"
expect_resource "--type=16 --name=1"
expect_resource "--type=24 --name=1"
# The stub's other resources are all there, as the stub has them.
wrestool -l "$stub" | grep -vE "type=(3|14) |'IMG'" | sed 's/ \[.*//' >"$work/stub-resources.txt"
missing=$(sed 's/ \[.*//' "$work/resources.txt" | grep -vxFf - "$work/stub-resources.txt" || true)
[ -z "$missing" ] && pass "every other resource of the stub is kept" || fail "lost: $missing"
wrestool -x --raw --type=FILES --name=131 "$launcher" >"$work/131.bin"
cmp -s "$work/131.bin" "$work/archive.bin" && pass "FILES 131 is the archive of the tree" ||
  fail "FILES 131 is not the archive of the tree"
[ "$(wrestool -x --raw --type=FILES --name=132 "$launcher")" = en ] && pass "FILES 132 is en" ||
  fail "FILES 132 is not en"
wrestool -x --raw --type=IMG --name=129 "$launcher" | cmp -s - "$root/res/background.jpg" &&
  pass "IMG 129 is the picture" || fail "IMG 129 is not the picture"
wrestool -x --type=14 --name=128 "$launcher" >"$work/icon.ico"
icotool -l "$work/icon.ico" >"$work/icon-in-launcher.txt" 2>&1 || true
icotool -l "$root/res/icon.ico" >"$work/icon-given.txt" 2>&1
cmp -s "$work/icon-in-launcher.txt" "$work/icon-given.txt" &&
  pass "the icon group holds the images of the .ico ($(wc -l <"$work/icon-given.txt"))" ||
  fail "icon group: $(cat "$work/icon-in-launcher.txt") / given: $(cat "$work/icon-given.txt")"
# The stub's icon came from the same .ico through windres: velmora-pack's group and images are
# the resource compiler's, byte for byte.
same_icon=1
for id in $(wrestool -l "$stub" | sed -n "s/^--type=3 --name=\([0-9]*\) .*/\1/p"); do
  cmp -s <(wrestool -x --raw --type=3 --name="$id" "$stub") \
    <(wrestool -x --raw --type=3 --name="$id" "$launcher") || same_icon=0
done
cmp -s <(wrestool -x --raw --type=14 --name=128 "$stub") \
  <(wrestool -x --raw --type=14 --name=128 "$launcher") || same_icon=0
[ "$same_icon" = 1 ] && pass "the icon group and its images are windres's for the same .ico" ||
  fail "the icon group or an image differs from windres's for the same .ico"

# --- a vendor's own icon of several images -----------------------------------------------------
# Sizes and depths as vendors' icons have them: 48 pixels of 32 bits, 16 of 8 bits with a
# palette, the window's 32 x 32 of 24 bits neither first nor last, and 256 pixels stored as PNG
# (last, where icotool -x expects it). Each size has its own colour, so that a copy scaled from
# another size is not taken for the 32 x 32 one.
vendor_icon="$work/vendor.ico"
vendor_images=(48:32:"#30a040" 16:8:"#8040a0" 32:24:"#2050c0" 256:32:"#c03030")
icotool_args=()
for image in "${vendor_images[@]}"; do
  IFS=: read -r size bits colour <<<"$image"
  png="$work/vendor-$size.png"
  convert -size "${size}x$size" xc:none +antialias -fill "$colour" \
    -draw "rectangle $((size / 8)),0 $((size - 1 - size / 8)),$((size - 1))" -fill "#f0c020" \
    -draw "rectangle $((size / 4)),$((size / 4)) $((size * 3 / 4)),$((size * 3 / 4))" "PNG32:$png"
  if [ "$size" = 256 ]; then
    icotool_args+=(--raw="$png")
  else
    icotool_args+=(-b "$bits" "$png")
  fi
done
icotool -c -o "$vendor_icon" "${icotool_args[@]}"
vendor_launcher="$work/vendor.exe"
check "velmora-pack writes a launcher with the vendor's icon of ${#vendor_images[@]} images" \
  "$pack" launcher --stub "$stub" --payload "$tree" --lang en --image "$root/res/background.jpg" \
  --icon "$vendor_icon" -o "$vendor_launcher"
wrestool -x --type=14 --name=128 "$vendor_launcher" >"$work/vendor-in-launcher.ico"
icotool -l "$work/vendor-in-launcher.ico" >"$work/vendor-listed.txt" 2>&1 || true
icotool -l "$vendor_icon" >"$work/vendor-given.txt" 2>&1
printf -- '--icon --index=%s --width=%s --height=%s --bit-depth=%s --palette-size=%s\n' \
  1 48 48 32 0 2 16 16 8 256 3 32 32 24 0 4 256 256 32 0 >"$work/vendor-drawn.txt"
cmp -s "$work/vendor-given.txt" "$work/vendor-drawn.txt" &&
  pass "the vendor's .ico holds the images drawn for it" ||
  fail "the vendor's .ico: $(cat "$work/vendor-given.txt")"
cmp -s "$work/vendor-listed.txt" "$work/vendor-given.txt" &&
  pass "the vendor's icon group holds its ${#vendor_images[@]} images" ||
  fail "vendor group: $(cat "$work/vendor-listed.txt") / .ico: $(cat "$work/vendor-given.txt")"
# wrestool writes the group as an .ico file; what it adds after the last image is its own.
cmp -s -n "$(stat -c %s "$vendor_icon")" "$work/vendor-in-launcher.ico" "$vendor_icon" &&
  pass "the vendor's icon group and images are the .ico's, byte for byte" ||
  fail "the vendor's icon group or an image differs from the .ico"

# .rsrc is still the last section, where the resource directory points.
i686-w64-mingw32-objdump -h "$launcher" |
  awk '$1 ~ /^[0-9]+$/ {name=$2; vma=$4} END {print name, vma}' >"$work/last-section.txt"
read -r last_name last_vma <"$work/last-section.txt"
[ "$last_name" = .rsrc ] && pass ".rsrc is the last section" ||
  fail "the last section is $last_name"
i686-w64-mingw32-objdump -p "$launcher" >"$work/headers.txt"
directory=$(sed -n 's/^Entry 2 \([0-9a-f]*\) .*/\1/p' "$work/headers.txt")
image_base=$(sed -n 's/^ImageBase\s*//p' "$work/headers.txt")
[ "$((16#$last_vma - 16#$image_base))" = "$((16#$directory))" ] &&
  pass "the resource directory is .rsrc" ||
  fail "resource directory at $directory, .rsrc at $last_vma"
grep -q DYNAMIC_BASE "$work/headers.txt" && pass "the launcher keeps ASLR (DYNAMIC_BASE)" ||
  fail "no DYNAMIC_BASE"
# pefile: the CheckSum is the one it computes, the version information is the vendor's.
cat >"$work/pe.py" <<'EOF'
import sys, pefile
pe = pefile.PE(sys.argv[1])
print("checksum", pe.OPTIONAL_HEADER.CheckSum == pe.generate_checksum() != 0)
print("image", pe.OPTIONAL_HEADER.SizeOfImage ==
      pe.sections[-1].VirtualAddress + pe.sections[-1].Misc_VirtualSize + 0xFFF & ~0xFFF)
fixed = pe.VS_FIXEDFILEINFO[0]
print("fixed", hex(fixed.FileVersionMS), hex(fixed.FileVersionLS), hex(fixed.ProductVersionMS),
      hex(fixed.ProductVersionLS))
for info in pe.FileInfo[0]:
    for table in getattr(info, "StringTable", []):
        for key in (b"CompanyName", b"ProductName", b"ProductVersion", b"FileVersion"):
            print(key.decode(), table.entries.get(key, b"").decode())
EOF
/usr/bin/python3 "$work/pe.py" "$launcher" >"$work/pe.txt" 2>&1 || true
expect_pe() {
  grep -qxF -- "$1" "$work/pe.txt" && pass "pefile: $1" ||
    fail "pefile: not '$1' in $(cat "$work/pe.txt")"
}
expect_pe "checksum True"
expect_pe "image True"
expect_pe "fixed 0x40003 0x20001 0x40003 0x20001"
expect_pe "CompanyName Acme Test Ltd"
expect_pe "ProductName Docs Pro"
expect_pe "ProductVersion 4.3.2.1 beta"
expect_pe "FileVersion 4.3.2.1 beta"

# --- under Wine: unpacked while it runs, removed when closed -----------------------------------
start_display
boot_prefix

# The tree as the launcher unpacks it: paths and contents, empty folders too.
describe() {
  (cd "$1" && find . -mindepth 1 | LC_ALL=C sort | while read -r p; do
    if [ -d "$p" ]; then echo "$p/"; else echo "$p $(sha256sum <"$p" | cut -c1-16)"; fi
  done)
}
describe "$tree" >"$work/tree.txt"

run_launcher() { # run_launcher EXE NAME [CHECK]: CHECK WINDOW runs while the window is shown
  (cd "$work" && exec wine "$1") >"$work/$2.log" 2>&1 &
  app_pid=$!
  local win
  win=$(wait_window Setup 60)
  if [ -z "$win" ]; then
    fail "$2: no window titled Setup"
    return
  fi
  pass "$2: a window titled Setup"
  describe "$unpacked" >"$work/$2-unpacked.txt" 2>/dev/null || true
  cmp -s "$work/tree.txt" "$work/$2-unpacked.txt" &&
    pass "$2: the payload is unpacked in c:\\windows\\temp\\_velmora_tmp_ while it runs" ||
    fail "$2: unpacked: $(diff "$work/tree.txt" "$work/$2-unpacked.txt" | head -5 | tr '\n' ' ')"
  [ -z "${3:-}" ] || "$3" "$win"
  close_on_escape "$win" "$unpacked" "$2: "
  end_programs
}
run_launcher "$launcher" packed

# The window's icon (Wine's _NET_WM_ICON) is the vendor's 32 x 32 image, pixel for pixel: alpha
# from its mask, the colour where it is opaque.
icotool -x -w 32 -h 32 -b 24 -o "$work/vendor-32-given.png" "$vendor_icon"
convert "$work/vendor-32-given.png" -depth 8 "rgba:$work/vendor-32-given.rgba"
cat >"$work/wm_icon.py" <<'EOF'
import sys
text = open(sys.argv[1]).read()
values = [int(v, 0) for v in text.split("=", 1)[1].replace(",", " ").split()] if "=" in text else []
want = open(sys.argv[2], "rb").read()
i = 0
while i + 2 <= len(values) and values[i : i + 2] != [32, 32]:
    i += 2 + values[i] * values[i + 1]
shown = values[i + 2 : i + 2 + 32 * 32]
if len(shown) != 32 * 32 or len(want) != 32 * 32 * 4:
    sys.exit("no 32 x 32 icon among %s" % text[:200])
for n, value in enumerate(shown):
    r, g, b, a = want[4 * n : 4 * n + 4]
    if value >> 24 != a or (a and (value & 0xFFFFFF) != (r << 16 | g << 8 | b)):
        sys.exit("pixel %d, %d is %08x, not %02x%02x%02x%02x"
                 % (n % 32, n // 32, value, a, r, g, b))
EOF
check_vendor_icon() { # the property is set once the window has its icon: a bounded wait for it
  local i
  for i in $(seq 100); do
    xprop -id "$1" -notype -f _NET_WM_ICON 32c ' = $0+\n' _NET_WM_ICON >"$work/wm-icon.txt" \
      2>&1 || true
    /usr/bin/python3 "$work/wm_icon.py" "$work/wm-icon.txt" "$work/vendor-32-given.rgba" \
      >"$work/wm-icon.log" 2>&1 && break
    [ "$i" = 100 ] || sleep 0.1
  done
  [ -s "$work/wm-icon.log" ] && fail "vendor: window icon: $(head -c 300 "$work/wm-icon.log")" ||
    pass "vendor: the window's icon is the vendor's 32 x 32 image, pixel for pixel"
}
run_launcher "$vendor_launcher" vendor check_vendor_icon

# --- names beyond ASCII ---------------------------------------------------------------------
# The manifest's UTF-8 code page makes the ANSI calls take the names as they are: under code page
# 1252 (Wine's for an English locale) they are unpacked under their exact names and removed.
# Wine keeps code page 932 (Japanese) for the ANSI calls even so: that is Wine's limit.
acp=$(wine reg query 'HKLM\System\CurrentControlSet\Control\Nls\CodePage' /v ACP 2>/dev/null |
  tr -d '\r' | awk '$1 == "ACP" {print $3}')
[ "$acp" = 1252 ] && pass "Wine's ANSI code page is 1252" || fail "Wine's ANSI code page is '$acp'"
names_tree="$work/names-tree"
names_tree_folder="$names_tree/$(printf 'a\xc3\x96')"
mkdir -p "$names_tree_folder"
printf 'MZ not really an installer\n' >"$names_tree/setup.exe"
printf 'comma below\n' >"$names_tree/$(printf '\xc8\x98tefan \xc8\x9bar\xc4\x83.txt')"
printf 'umlaut\n' >"$names_tree_folder/$(printf 'a\xc3\x96')"
printf 'kana\n' >"$names_tree_folder/$(printf '\xe3\x81\x8b\xe3\x81\xaa.txt')"
names_launcher="$work/names.exe"
"$pack" launcher --stub "$stub" --payload "$names_tree" --lang en \
  --image "$root/res/background.jpg" --icon "$root/res/icon.ico" -o "$names_launcher" \
  >"$work/names-pack.log" 2>&1 && status=0 || status=$?
warnings=$(grep -c 'warning: .*the name is not ASCII' "$work/names-pack.log" || true)
[ "$status" = 0 ] && [ "$warnings" = 4 ] &&
  pass "velmora-pack writes it and warns of the 4 names that are not ASCII" ||
  fail "names: status $status, $(cat "$work/names-pack.log")"
describe "$names_tree" >"$work/tree.txt"
run_launcher "$names_launcher" names
describe "$tree" >"$work/tree.txt"

# --- signed after packing ----------------------------------------------------------------------
pki="$work/pki"
mkdir -p "$pki"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$pki/ca.key" -out "$pki/ca.pem" -days 2 \
  -subj "/CN=Velmora Test CA" -addext "basicConstraints=critical,CA:TRUE" \
  -addext "keyUsage=critical,keyCertSign,cRLSign" >/dev/null 2>&1
openssl req -newkey rsa:2048 -nodes -keyout "$pki/signer.key" -out "$pki/signer.csr" \
  -subj "/CN=Velmora Test Signer" >/dev/null 2>&1
printf '%s\n' "basicConstraints=CA:FALSE" "keyUsage=critical,digitalSignature" \
  "extendedKeyUsage=codeSigning" >"$pki/signer.ext"
openssl x509 -req -in "$pki/signer.csr" -CA "$pki/ca.pem" -CAkey "$pki/ca.key" -set_serial 2 \
  -days 2 -extfile "$pki/signer.ext" -out "$pki/signer.pem" >/dev/null 2>&1
signed="$work/signed.exe"
check "osslsigncode signs the launcher" osslsigncode sign -certs "$pki/signer.pem" \
  -key "$pki/signer.key" -n "Docs Pro setup" -in "$launcher" -out "$signed"
check "osslsigncode verify accepts it, trusting the test CA" \
  osslsigncode verify -CAfile "$pki/ca.pem" -in "$signed"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$pki/other.key" -out "$pki/other.pem" -days 2 \
  -subj "/CN=Another CA" -addext "basicConstraints=critical,CA:TRUE" >/dev/null 2>&1
if osslsigncode verify -CAfile "$pki/other.pem" -in "$signed" >"$work/untrusted.log" 2>&1; then
  fail "osslsigncode verify accepts it trusting another CA"
else
  pass "and refuses it trusting another CA only"
fi
check "velmora-pack still reads the signed launcher's archive" "$pack" verify "$signed"
run_launcher "$signed" signed

osslsigncode sign -certs "$pki/signer.pem" -key "$pki/signer.key" -in "$stub" \
  -out "$work/signed-stub.exe" >/dev/null
status=0
"$pack" launcher --stub "$work/signed-stub.exe" --payload "$tree" --lang en \
  --image "$root/res/background.jpg" --icon "$root/res/icon.ico" -o "$work/from-signed.exe" \
  >"$work/from-signed.log" 2>&1 || status=$?
[ "$status" = 1 ] && grep -q 'sign after packing' "$work/from-signed.log" &&
  [ ! -e "$work/from-signed.exe" ] &&
  pass "velmora-pack refuses a signed stub (sign after packing), writing nothing" ||
  fail "a signed stub: status $status, $(cat "$work/from-signed.log")"

wine_e2e_summary "packed launcher"
