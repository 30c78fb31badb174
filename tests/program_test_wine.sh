#!/bin/sh
# The Windows executable under Wine: command lines as the Windows run time
# splits them, console bytes, browser choice in the Wine prefix and a
# failure report with its datagram. Runs inside private-network.sh.
# Usage: program_test_wine.sh WINE-RUN PROGRAM FAULTY-PROGRAM UDP-LISTEN RAW-LAUNCH
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/testlib.sh"
wine=$(absolute "$1")
exe=$(absolute "$2")
faulty=$(absolute "$3")
listen=$(absolute "$4")
launch=$(absolute "$5")
: "${KAV_WINEPREFIX:?the Wine prefix is set by CTest}"
drive_c=$KAV_WINEPREFIX/drive_c
work=$(mktemp -d)
browsers="$drive_c/Program Files (x86)"
trap 'rm -rf "$work" "$browsers/Microsoft/Edge" "$browsers/Microsoft/Edge Dev" "$browsers/Google/Chrome"' EXIT

windows_path() { echo "Z:$1" | tr / '\\'; }
exe_w=$(windows_path "$exe")

# run DIR COMMAND-LINE-ARGUMENTS: the program with this exact command line.
run() {
    (cd "$1" && KAV_RAW_COMMAND_LINE="\"$exe_w\" $2" "$wine" "$launch" >out.txt 2>err.txt)
}

# No arguments: usage, the three files, CR LF once.
mkdir "$work/a"
run "$work/a" ""
check "no arguments exits 0" [ $? -eq 0 ]
check "console lines end with CR LF once" crlf_only "$work/a/out.txt"
check "usage block" grep -q '^ Eg:-' "$work/a/out.txt"
check "fifteen console lines" [ "$(wc -l <"$work/a/out.txt")" -eq 15 ]
check "script has $SCRIPT_LINES lines" [ "$(wc -l <"$work/a/SendPageViaKAVIIMS.js")" -eq "$SCRIPT_LINES" ]
check "script lines end with CR LF" crlf_only "$work/a/SendPageViaKAVIIMS.js"
check "sample message" [ "$(wc -c <"$work/a/PagerMessage.json")" -eq 52 ]
check "log line" crlf_only "$work/a/D!Generate_SendPageViaKAVIIMS-KAVLib.Generate_SendPageViaKAVIIMS.txt"
check "no browser in a bare prefix" [ "$(line_of "$work/a/SendPageViaKAVIIMS.js" "$LINE_BROWSER")" = '        executablePath:"Unknown (Windows XP?)",' ]

# Command lines, split by the run time's rules (no escape character).
while IFS='|' read -r line pager msg srv usage; do
    dir=$(mktemp -d "$work/cl.XXXX")
    run "$dir" "$line"
    check "[$line] exits 0" [ $? -eq 0 ]
    check "[$line] pager" [ "$(grep '^ iPagerNo=' "$dir/out.txt" | tr -d '\r')" = " iPagerNo=$pager" ]
    if [ "$msg" != "*" ]; then
        check "[$line] message" [ "$(grep '^ sMsg=' "$dir/out.txt" | tr -d '\r')" = " sMsg=$msg" ]
    else
        check "[$line] default message" grep -q '^ sMsg=NODEJS TEST PAGE SENT FROM ' "$dir/out.txt"
    fi
    check "[$line] server" [ "$(grep '^ sSyslogSrv=' "$dir/out.txt" | tr -d '\r')" = " sSyslogSrv=$srv" ]
    if [ "$usage" = usage ]; then
        check "[$line] usage" grep -q '^ Eg:-' "$dir/out.txt"
    else
        check "[$line] no usage" [ -z "$(grep ' Eg:-' "$dir/out.txt" || true)" ]
    fi
done <<'CASES'
"" 123|123|*||no
"" "Hello there"|0|*||no
"" |501689|*||usage
" 42"|42|*||no
"42 "|0|*||no
$FFFFFFFF|-1|*||no
-2147483648 x|-2147483648|x||no
7 "Say "hi" now" srv|7|Say hi now|srv|no
7 "C:\Temp\" next|7|C:\Temp\|next|no
7 a""b c\"d|7|ab|c\d|no
7 two words here extra|7|two|words|no
CASES

# The message reaches the script with its quotes and backslashes intact.
dir=$(mktemp -d "$work/q.XXXX")
run "$dir" '9 "back\slash \\double" server\one'
check "backslashes reach the script" grep -q '+" back\\\\slash \\\\\\\\double");' "$dir/SendPageViaKAVIIMS.js"
check "server with a backslash" grep -q '^var syslogSrvr="server\\\\one";' "$dir/SendPageViaKAVIIMS.js"

# A message with accents reaches the script and the console as UTF-8: the
# program's manifest makes its code page UTF-8. The fault-injection build has
# no manifest and shows what happens without it.
accented='Café é — ü'
dir=$(mktemp -d "$work/u.XXXX")
run "$dir" "11 \"$accented\""
check "accented message echoed as UTF-8" [ "$(grep '^ sMsg=' "$dir/out.txt" | tr -d '\r')" = " sMsg=$accented" ]
check "accented message in the script as UTF-8" [ "$(line_of "$dir/SendPageViaKAVIIMS.js" "$LINE_MESSAGE")" = "              await frame2.type(\"#pager_comments\",d.toLocaleDateString()+\" \"+d.toLocaleTimeString()+\" $accented\");" ]
dir=$(mktemp -d "$work/u.XXXX")
(cd "$dir" && KAV_RAW_COMMAND_LINE="\"$(windows_path "$faulty")\" 11 \"$accented\"" "$wine" "$launch" >out.txt 2>&1)
check "without the manifest the bytes are the ANSI code page's" [ "$(grep -a '^ sMsg=' "$dir/out.txt" | tr -d '\r')" != " sMsg=$accented" ]

# Browser choice in the prefix.
browser_row() {
    dir=$(mktemp -d "$work/b.XXXX")
    run "$dir" "1"
    line_of "$dir/SendPageViaKAVIIMS.js" "$LINE_BROWSER"
}
mkdir -p "$browsers/Google/Chrome/Application"
: >"$browsers/Google/Chrome/Application/chrome.exe"
check "Chrome found" [ "$(browser_row)" = '        executablePath:"C:\\Program Files (x86)\\Google\\Chrome\\Application\\chrome.exe",' ]
mkdir -p "$browsers/Microsoft/Edge Dev/Application"
: >"$browsers/Microsoft/Edge Dev/Application/msedge.exe"
check "Edge Dev before Chrome" [ "$(browser_row)" = '        executablePath:"C:\\Program Files (x86)\\Microsoft\\Edge Dev\\Application\\msedge.exe",' ]
mkdir -p "$browsers/Microsoft/Edge/Application/msedge.exe"
check "a folder at the Edge path is passed over" [ "$(browser_row)" = '        executablePath:"C:\\Program Files (x86)\\Microsoft\\Edge Dev\\Application\\msedge.exe",' ]
rmdir "$browsers/Microsoft/Edge/Application/msedge.exe"
: >"$browsers/Microsoft/Edge/Application/msedge.exe"
check "Edge first" [ "$(browser_row)" = '        executablePath:"C:\\Program Files (x86)\\Microsoft\\Edge\\Application\\msedge.exe",' ]

# A failure through the executable: report file and datagram.
mkdir "$work/f" && cd "$work/f"
"$wine" "$listen" 514 60 1 dgram &
listener=$!
check "listener ready" wait_for_file dgram.ready 60
KAV_FAULT=FileExists KAV_FAULT_MESSAGE="drive not ready" WINEDEBUG=-all "$wine" "$faulty" 1 m >out.txt
check "failure exits 0" [ $? -eq 0 ]
check "failure prints Failed" grep -q '^ Failed!' out.txt
wait "$listener"
check_failure_report

# The longest command line Windows takes (32 767 characters with the
# terminating NUL), almost all of it one message.
mkdir "$work/long"
prefix="\"$exe_w\" 42 \""
length=$((32766 - ${#prefix} - 1))
message=$(head -c "$length" /dev/zero | tr '\0' 'x')
run "$work/long" "42 \"$message\""
check "longest command line exits 0" [ $? -eq 0 ]
check "longest command line: Done" grep -q '^ Done!' "$work/long/out.txt"
check "longest command line: message in the script" \
    [ "$(line_of "$work/long/SendPageViaKAVIIMS.js" "$LINE_MESSAGE")" = "              await frame2.type(\"#pager_comments\",d.toLocaleDateString()+\" \"+d.toLocaleTimeString()+\" $message\");" ]

summary
