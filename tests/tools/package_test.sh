#!/usr/bin/env bash
# The Debian packages: cpack makes them from the build, `dpkg -x` installs them into a scratch
# root, and the installed velmora-pack alone, moved elsewhere and started through a link, packs
# and verifies a launcher with its installed stub. The tool's package must not need WebKitGTK;
# the stub's needs are the list in docs/velmora-pack.md.
#
#   package_test.sh CPACK CPACK_CONFIG JPEG ICO DOC INSTRUMENTED WINDOWS_STUB RELEASE_STUB
#
# INSTRUMENTED (ON in a sanitized build): the sanitizers' runtimes, and libraries that the linker
# keeps only for an instrumented program, are in the stub's Depends too.
# WINDOWS_STUB: the Windows stub the build installs with the tool, or "none": then the tool's
# package carries it, and the installed tool alone writes a Windows launcher with it.
# RELEASE_STUB: where the release stub is looked for (scripts/build-release-stub.sh). When it is
# there, the stub's package carries it and its Depends are exactly the documented list; without
# it, the package carries this build's stub, which needs the documented packages and may need
# this machine's C++ runtime, libdeflate and WebKitGTK besides.
set -euo pipefail
cpack=$1 config=$2 jpeg=$3 ico=$4 doc=$5 instrumented=$6 windows_stub=${7:-none}
release_stub=${8:-none}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/velmora-package-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Its own package folder, so that runs beside other builds share nothing.
if ! "$cpack" -G DEB --config "$config" -B "$scratch/debs" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log" >&2
  fail "cpack -G DEB"
fi
tool_deb=$(echo "$scratch"/debs/velmora-pack_*.deb)
stub_deb=$(echo "$scratch"/debs/velmora-setup-stub_*.deb)
[ -f "$tool_deb" ] && [ -f "$stub_deb" ] || fail "packages made: $(ls "$scratch/debs")"

# What each package holds: the tool's package no stub, the stub's package no tool.
contents() { dpkg-deb -c "$1" | awk '$1 !~ /^d/ {print $6}' | sort; }
expect_contents() {
  local deb=$1 expected=$2 actual
  actual=$(contents "$deb")
  [ "$actual" = "$expected" ] ||
    fail "$(basename "$deb") holds:"$'\n'"$actual"$'\n'"expected:"$'\n'"$expected"
}
windows_in_tool=""
[ "$windows_stub" != none ] && windows_in_tool=$'\n./usr/lib/velmora/velmora-setup-stub.exe'
expect_contents "$tool_deb" "./usr/bin/velmora-pack${windows_in_tool}
./usr/share/doc/velmora-pack/changelog.Debian.gz
./usr/share/doc/velmora-pack/copyright
./usr/share/doc/velmora-pack/licences/LiberationSans-OFL.txt
./usr/share/doc/velmora-pack/licences/README.md
./usr/share/doc/velmora-pack/resource-table.md
./usr/share/doc/velmora-pack/velmora-pack.md
./usr/share/lintian/overrides/velmora-pack
./usr/share/man/man1/velmora-pack.1.gz"
expect_contents "$stub_deb" "./usr/lib/velmora/velmora-setup-stub
./usr/share/doc/velmora-setup-stub/changelog.Debian.gz
./usr/share/doc/velmora-setup-stub/copyright
./usr/share/doc/velmora-setup-stub/licences/LiberationSans-OFL.txt
./usr/share/doc/velmora-setup-stub/licences/README.md
./usr/share/lintian/overrides/velmora-setup-stub"

# Debian's checks of a binary package: no error or warning (overrides carry their reasons).
if command -v lintian >/dev/null; then
  if ! lintian --fail-on error,warning "$tool_deb" "$stub_deb" >"$scratch/lintian.txt" 2>&1; then
    cat "$scratch/lintian.txt" >&2
    fail "lintian"
  fi
else
  echo "lintian is not installed: its checks are skipped" >&2
fi

# Dependencies, as package names without versions.
depends() {
  dpkg-deb -f "$1" Depends | tr ',' '\n' | sed 's/(.*)//; s/^ *//; s/ *$//' | grep . | sort
}
tool_depends=$(depends "$tool_deb")
stub_depends=$(depends "$stub_deb")
grep -qx libc6 <<<"$tool_depends" ||
  fail "velmora-pack Depends, not from dpkg-shlibdeps: $tool_depends"
if grep -E '^lib(webkit2gtk|javascriptcoregtk|gtk-|gdk-)' <<<"$tool_depends"; then
  fail "installing velmora-pack pulls in the window side"
fi
grep -qx 'libgtk-3-0' <<<"$stub_depends" ||
  fail "velmora-setup-stub Depends: $stub_depends"
# The engine is loaded at run time: recommended, never a dependency (but in a sanitized build,
# whose programs start with it: platform/gtk/CMakeLists.txt).
if [ "$instrumented" != ON ] && grep -E '^lib(webkit2gtk|javascriptcoregtk)' <<<"$stub_depends"; then
  fail "velmora-setup-stub depends on the web engine: $stub_depends"
fi
stub_recommends=$(dpkg-deb -f "$stub_deb" Recommends)
[ "$stub_recommends" = 'libwebkit2gtk-4.1-0 | libwebkit2gtk-4.0-37' ] ||
  fail "velmora-setup-stub Recommends: $stub_recommends"
documented_list() {
  sed -n "/^### $1/,/^#/p" "$doc" | sed -n 's/^- `\([^`]*\)`$/\1/p' | sort
}
tool_documented=$(documented_list 'What the tool needs')
if [ "$instrumented" != ON ] && [ "$tool_documented" != "$tool_depends" ]; then
  printf 'listed in %s:\n%s\nvelmora-pack Depends:\n%s\n' "$doc" "$tool_documented" \
    "$tool_depends" >&2
  fail "the tool's packages in $(basename "$doc") are not its Depends"
fi
documented=$(documented_list 'What a launcher needs on the user.s machine')
needed=$stub_depends
if [ -f "$release_stub" ]; then
  dpkg -x "$stub_deb" "$scratch/stub-only"
  cmp -s "$scratch/stub-only/usr/lib/velmora/velmora-setup-stub" "$release_stub" ||
    fail "the stub's package does not carry the release stub $release_stub"
else
  # This build's own stub: what it needs beyond the list is this machine's runtime, linked in
  # or loaded at run time by the release stub.
  needed=$(grep -vxE 'libgcc-s1|libstdc\+\+6|libdeflate0|lib(webkit2gtk|javascriptcoregtk)-4\.1-0' \
    <<<"$stub_depends")
fi
if [ "$instrumented" = ON ]; then
  needed=$(comm -12 <(echo "$documented") <(echo "$needed"))
fi
if [ "$documented" != "$needed" ]; then
  printf 'listed in %s:\n%s\nvelmora-setup-stub Depends:\n%s\n' "$doc" "$documented" \
    "$stub_depends" >&2
  fail "the end user's packages in $(basename "$doc") are not the stub's Depends"
fi

# A payload and the tool's other inputs, away from the build.
mkdir -p "$scratch/work/payload/doc_en" "$scratch/work/out"
printf 'installer' >"$scratch/work/payload/setup.exe"
printf 'guide' >"$scratch/work/payload/doc_en/guide.pdf"
cp "$jpeg" "$scratch/work/bg.jpg"
cp "$ico" "$scratch/work/icon.ico"
cd "$scratch/work"
# The build folder is nowhere in the environment of the installed tool.
run() { env -i PATH="$1:/usr/bin:/bin" HOME="$scratch/work" velmora-pack "${@:2}"; }
pack_args=(launcher --payload payload --lang en --image bg.jpg --icon icon.ico -o out/setup)

# The tool without its stub: a clear failure, status 1, nothing written.
dpkg -x "$tool_deb" "$scratch/tool-only"
status=0
run "$scratch/tool-only/usr/bin" "${pack_args[@]}" >"$scratch/out.txt" 2>"$scratch/err.txt" ||
  status=$?
[ "$status" -eq 1 ] || fail "launcher without a stub: exit status $status"
grep -q -- '--stub' "$scratch/err.txt" && grep -q 'velmora-setup-stub' "$scratch/err.txt" ||
  fail "launcher without a stub says: $(cat "$scratch/err.txt")"
[ -z "$(ls -A out)" ] || fail "launcher without a stub wrote: $(ls -A out)"

# A Windows launcher from the tool's package alone, with the Windows stub it carries; without
# one, the same clear failure.
windows_args=(launcher --payload payload --lang en --image bg.jpg --icon icon.ico -o out/setup.exe)
if [ "$windows_stub" != none ]; then
  installed_exe="$scratch/tool-only/usr/lib/velmora/velmora-setup-stub.exe"
  cmp -s "$installed_exe" "$windows_stub" || fail "the package's Windows stub is not the build's"
  run "$scratch/tool-only/usr/bin" "${windows_args[@]}" >/dev/null 2>"$scratch/err.txt" ||
    fail "launcher -o setup.exe with the installed Windows stub: $(cat "$scratch/err.txt")"
  run "$scratch/tool-only/usr/bin" verify out/setup.exe >"$scratch/verify.txt" 2>&1 &&
    grep -q 'sound Windows launcher' "$scratch/verify.txt" ||
    fail "verify out/setup.exe: $(cat "$scratch/verify.txt")"
  listed=$(run "$scratch/tool-only/usr/bin" list out/setup.exe | sed '$d' | awk '{print $1, $3}')
  [ "$listed" = $'file setup.exe\nfolder doc_en\nfile doc_en\\guide.pdf' ] ||
    fail "list out/setup.exe: $listed"
  rm out/setup.exe
else
  status=0
  run "$scratch/tool-only/usr/bin" "${windows_args[@]}" >/dev/null 2>"$scratch/err.txt" ||
    status=$?
  [ "$status" -eq 1 ] && grep -q 'no Windows launcher stub' "$scratch/err.txt" ||
    fail "launcher -o setup.exe without a Windows stub: status $status, $(cat "$scratch/err.txt")"
  [ -z "$(ls -A out)" ] || fail "launcher -o setup.exe without a stub wrote: $(ls -A out)"
fi

# Both packages, then the whole root moved elsewhere, and the tool started through a link in
# PATH: the stub is found from the tool's own file, not from the prefix, the link or the build.
dpkg -x "$tool_deb" "$scratch/root"
dpkg -x "$stub_deb" "$scratch/root"
mv "$scratch/root" "$scratch/moved"
mkdir "$scratch/bin"
ln -s "$scratch/moved/usr/bin/velmora-pack" "$scratch/bin/velmora-pack"
run "$scratch/bin" "${pack_args[@]}" >/dev/null || fail "launcher with the installed stub"
run "$scratch/bin" verify out/setup >"$scratch/verify.txt" 2>&1 &&
  grep -q 'sound launcher (4 resources)' "$scratch/verify.txt" ||
  fail "verify: $(cat "$scratch/verify.txt")"
stub="$scratch/moved/usr/lib/velmora/velmora-setup-stub"
cmp -s -n "$(stat -c %s "$stub")" "$stub" out/setup ||
  fail "the launcher does not start with the installed stub"
listed=$(run "$scratch/bin" list out/setup | sed '$d' | awk '{print $1, $3}')
[ "$listed" = $'file setup.exe\nfolder doc_en\nfile doc_en\\guide.pdf' ] || fail "list: $listed"

# The installed man page is the one man reads.
zcat "$scratch/moved/usr/share/man/man1/velmora-pack.1.gz" | grep -q '^\.SH NAME' || fail "man page"
echo "packages, installed layout and installed tool OK"
