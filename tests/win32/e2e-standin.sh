#!/usr/bin/env bash
# End to end under Wine and Xvfb, with the stand-in WebBrowser control (tests/win32/standin/) in
# place of Wine's: registered for the control's CLSID in a prefix of this test's own, it is what
# the unchanged launcher creates. Its script has it wait for the menu page, report every link's
# URL as status text (and the browser's server-not-found page), then click every link but EXIT,
# wait until the installers and document viewers that those clicks started have ended, and click
# EXIT. The test then reads the stand-in's log and the installers' records: each link did what
# the menu says, the launcher ended and removed everything it unpacked, and no object of the
# control was left alive.
#
#   e2e-standin.sh velmora-setup.exe velmora-standin.dll [setup.exe]
#
# setup.exe (the sample installer, build-win32/installer/setup.exe by default) also stands in
# for the PDF viewer: the prefix opens PDF files with a copy of it, which records what it was
# asked to open.
set -euo pipefail
exe="$(readlink -f "$1")"
dll="$(readlink -f "$2")"
recorder="$(readlink -f "${3:-$(dirname "$exe")/installer/setup.exe}")"
source "$(dirname "${BASH_SOURCE[0]}")/wine-e2e.sh"
wine_e2e_begin "$(dirname "$exe")/e2e-standin"
start_display
boot_prefix

# The stand-in, the viewer, the script, the log and the records in c:\velmora-standin.
here="$WINEPREFIX/drive_c/velmora-standin"
mkdir -p "$here"
cp "$dll" "$here/velmora-standin.dll"
cp "$recorder" "$here/viewer.exe"
winhere='C:\velmora-standin'
record="$winhere\\record.txt"
clsid='{8856F961-340A-11D0-A96B-00C04FD705A2}'
server_key="HKLM\\Software\\Classes\\CLSID\\$clsid\\InprocServer32"
wine reg add "$server_key" /ve /d "$winhere\\velmora-standin.dll" /f >/dev/null 2>&1
wine reg add "$server_key" /v ThreadingModel /d Apartment /f >/dev/null 2>&1
# Wine's own PDF handler would hand the file to this machine's desktop.
wine reg add 'HKLM\Software\Classes\pdffile\shell\open\command' /ve \
  /d "\"$winhere\\viewer.exe\" \"%1\"" /f >/dev/null 2>&1
wineserver --wait || true
registered() {
  wine reg query "$server_key" "$@" 2>/dev/null | tr -d '\r' | sed -n 's/.*REG_SZ *//p'
}
check "the stand-in is registered for the control's CLSID, apartment-threaded" \
  test "$(registered /ve) $(registered /v ThreadingModel)" = \
  "$winhere\\velmora-standin.dll Apartment"

status_dns='res://C:\WINDOWS\system32\shdoclc.dll/dnserror.htm#https://www.velmora.example/'
# One step a line, its fields separated by tabs (standin_script.cpp).
{
  printf 'await-text\t</html>\t60\n'
  printf 'links\n'
  printf 'hover-links\n'
  printf 'status\t%s\n' "$status_dns"
  printf 'click-links-except\t/exit\n'
  printf 'await-file\t%s\t%s\t60\n' "$record" 'main.xnq -server lang=en' \
    "$record" 'main.xnq -client localhost 2200 lang=en' \
    "$record" 'Velmora - Product info.pdf' "$record" 'Velmora - Install guide.pdf'
  printf 'await-no-process\t%s\t60\n' setup.exe viewer.exe
  printf 'click\t/exit\n'
} >"$here/script.txt"

(cd "$work" && exec env VELMORA_STANDIN_LOG="$winhere\\standin.log" \
  VELMORA_STANDIN_SCRIPT="$winhere\\script.txt" VELMORA_SETUP_RECORD="$record" \
  wine "$exe") >"$work/launcher.log" 2>&1 &
app_pid=$!
if wait_exit "$app_pid" 180; then
  status=0
  wait "$app_pid" || status=$?
  check "the launcher ends (EXIT), with status 0" test "$status" = 0
else
  fail "the launcher did not end within 180 seconds"
fi
end_programs

log="$work/standin.log"
tr -d '\r' <"$here/standin.log" >"$log" 2>/dev/null || : >"$log"
tr -d '\r' <"$here/record.txt" >"$work/record.txt" 2>/dev/null || : >"$work/record.txt"
has() { grep -qxF -- "$1" "$log"; }
count() { grep -cxF -- "$1" "$log" || true; }
count_start() { grep -c "^$1" "$log" || true; }

check "the launcher made its control from the stand-in" \
  has "call IClassFactory::CreateInstance IOleObject (class object #1)"
check "the blank page's navigation went ahead" has "  goes ahead: about:blank"
check "the menu page reached the document in one write, when the blank page had loaded" \
  test "$(count_start 'write ')" = 1
check "the script ran to its end" has "script: done"

site='https://www.velmora.example/'
mail='mailto:support@velmora.example'
for link in "/p1 about:/p1 target=" "/p2 about:/p2 target=" "/a1 about:/a1 target=" \
  "/a2 about:/a2 target=" "/exit about:/exit target=" "$site $site target=blank" \
  "$mail $mail target="; do
  check "the page has the link ${link%% *}" has "link $link"
done
check "the page has these seven links and no more" test "$(count_start 'link ')" = 7
for url in about:/p1 about:/p2 about:/a1 about:/a2 about:/exit "$site" "$mail"; do
  check "the status text shows $url" has "event StatusTextChange $url"
done
check "the server-not-found page's status text is taken" has "event StatusTextChange $status_dns"

for url in about:/p1 about:/p2 about:/a1 about:/a2 about:/exit; do
  check "$url is cancelled, once" test "$(count "  cancelled: $url")" = 1
done
check "the e-mail link is let through to the mail program" \
  bash -c "grep -qxF '  goes ahead: $mail' '$log' && grep -qxF 'mail program gets $mail' '$log'"
check "the web-site link asks for a new window and is left to the control" \
  bash -c "grep -qxF 'event NewWindow2' '$log' &&
           grep -qxF 'new window of the control'\''s own for $site' '$log'"
check "the web-site link raises no BeforeNavigate2 in the view" \
  test "$(count "event BeforeNavigate2 $site")" = 0

rec="$work/record.txt"
unpack='c:\windows\temp\_velmora_tmp_'
expect_record() { # the record file holds this line, letter case aside
  grep -qixF -- "$1" "$rec"
}
check "Install Server starts setup.exe -server in the unpack folder" \
  expect_record "command line: \"$unpack\\setup.exe\" main.xnq -server lang=en"
check "Install Client starts setup.exe -client in the unpack folder" \
  expect_record "command line: \"$unpack\\setup.exe\" main.xnq -client localhost 2200 lang=en"
check "both ran in the unpack folder" \
  test "$(grep -cixF "working directory: $unpack" "$rec" || true)" = 2
viewer="command line: \"$winhere\\viewer.exe\" \"$unpack\\doc_en\\Velmora - "
check "the product info opens in the PDF viewer" expect_record "${viewer}Product info.pdf\""
check "the install guide opens in the PDF viewer" expect_record "${viewer}Install guide.pdf\""
check "four programs were started, no more" test "$(grep -c '^command line: ' "$rec" || true)" = 4

check "the document was closed before the control was released" \
  bash -c "c=\$(grep -nxF 'call IHTMLDocument2::close (document #1)' '$log' | cut -d: -f1);
           r=\$(grep -nxF 'released control #1' '$log' | cut -d: -f1);
           [ -n \"\$c\" ] && [ -n \"\$r\" ] && [ \"\$c\" -lt \"\$r\" ]"
check "the stand-in noted nothing and no slot faulted" \
  test "$(grep -c '^note \|^fault ' "$log" || true)" = 0
check "no object of the control was left alive when the launcher ended" \
  has "unloaded; alive: 0 objects; references held on the host: 0; notes: 0"
unpacked="$WINEPREFIX/drive_c/windows/temp/_velmora_tmp_"
check "everything unpacked is removed" test ! -e "$unpacked"

if [ "$failures" -ne 0 ]; then
  echo "--- stand-in log ($log)"
  cat "$log"
  echo "--- records"
  cat "$rec"
  echo "--- launcher output"
  cat "$work/launcher.log"
fi
wine_e2e_summary e2e-standin
