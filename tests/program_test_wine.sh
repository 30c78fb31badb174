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
check "sixteen console lines" [ "$(wc -l <"$work/a/out.txt")" -eq 16 ]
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
check "accented message in the script as UTF-8" [ "$(line_of "$dir/SendPageViaKAVIIMS.js" "$LINE_MESSAGE")" = "              await typeField(frame2,\"#pager_comments\",d.toLocaleDateString()+\" \"+d.toLocaleTimeString()+\" $accented\");" ]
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
# Wine makes a program's sockets in its server: the listener's must be in
# this test's network namespace (tests/wine-session.sh), or the broadcast
# below would leave it.
check "the Windows listener's socket is in the test's own network namespace" \
    sh -c '[ "$KAV_TEST_PRIVATE_NETWORK" = 1 ] && ss -Hlun "sport = :514" | grep -q .'
KAV_FAULT=FileExists KAV_FAULT_MESSAGE="drive not ready" WINEDEBUG=-all "$wine" "$faulty" 1 m >out.txt
check "failure exits 0" [ $? -eq 0 ]
check "failure prints Failed" grep -q '^ Failed!' out.txt
wait "$listener"
check_failure_report

# Output files. A FIFO at an output name, with and without a reader: the run
# neither waits for it nor writes into it. At the script's or the sample's
# name the run fails and the report gives the system's reason; at the log's
# name the run is done without a log line.
log='D!Generate_SendPageViaKAVIIMS-KAVLib.Generate_SendPageViaKAVIIMS.txt'
while IFS='|' read -r name outcome; do
    for reader in "no reader" "a reader"; do
        dir=$(mktemp -d "$work/fifo.XXXX")
        mkfifo "$dir/$name"
        if [ "$reader" = "a reader" ]; then
            exec 3<>"$dir/$name"  # holds both ends open: a write would land here
        fi
        (cd "$dir" && timeout 60 "$wine" "$exe" 1 m >out.txt 2>err.txt)
        status=$?
        # What a run that went wrong printed, for whoever reads the failure.
        [ "$status" -eq 0 ] || { echo "FIFO at $name, $reader: exit status $status, and printed:"; cat "$dir/out.txt" "$dir/err.txt"; } >&2
        check "FIFO at $name, $reader: the run ends" [ "$status" -eq 0 ]
        check "FIFO at $name, $reader: $outcome" grep -q "^ $outcome!" "$dir/out.txt"
        check "FIFO at $name, $reader: still a FIFO" [ -p "$dir/$name" ]
        if [ "$reader" = "a reader" ]; then check_fifo_unwritten "FIFO at $name, $reader"; fi
        report=$(ls "$dir" | grep '^E!' || true)
        if [ "$outcome" = Failed ]; then
            check "FIFO at $name, $reader: the report gives a reason" \
                grep -q "^<e.Message>Could not write $name: ..*</e.Message>" "$dir/$report"
        else
            check "FIFO at $name, $reader: no report" [ -z "$report" ]
        fi
        check "FIFO at $name, $reader: no temporary file" [ -z "$(ls -A "$dir" | grep '\.tmp$' || true)" ]
    done
done <<CASES
SendPageViaKAVIIMS.js|Failed
PagerMessage.json|Failed
$log|Done
CASES

# A folder at the script's name: the report gives the system's reason.
mkdir "$work/dir" "$work/dir/SendPageViaKAVIIMS.js"
run "$work/dir" "1 m"
check "folder at the script's name: Failed" grep -q '^ Failed!' "$work/dir/out.txt"
report=$(ls "$work/dir" | grep '^E!' || true)
check "folder at the script's name: the reason" \
    grep -q '^<e.Message>Could not write SendPageViaKAVIIMS.js: ..*</e.Message>' "$work/dir/$report"
check "folder at the script's name: the folder stays" [ -d "$work/dir/SendPageViaKAVIIMS.js" ]

# A script left by an earlier run does not survive a failed run.
mkdir "$work/stale"
run "$work/stale" "1 previous"
check "stale script: the earlier run's script" [ -f "$work/stale/SendPageViaKAVIIMS.js" ]
(cd "$work/stale" && KAV_FAULT=FileExists "$wine" "$faulty" 2 m >out.txt 2>&1)
check "stale script: the failed run says so" grep -q '^ Failed!' "$work/stale/out.txt"
check "stale script: removed after the failure" [ ! -e "$work/stale/SendPageViaKAVIIMS.js" ]

# Runs at once in one folder: every run is done, every log line is kept, and
# the script is one run's whole script.
mkdir "$work/together"
pids=""
for i in 1 2 3 4 5 6 7 8; do
    (cd "$work/together" && "$wine" "$exe" "$i" "run $i" >"out.$i" 2>&1) &
    pids="$pids $!"
done
# shellcheck disable=SC2086
wait $pids
check "runs at once: every run Done" [ "$(cat "$work/together"/out.* | grep -c '^ Done!')" -eq 8 ]
check "runs at once: every log line kept" [ "$(wc -l <"$work/together/$log")" -eq 8 ]
check "runs at once: log lines end with CR LF" crlf_only "$work/together/$log"
check "runs at once: a whole script" [ "$(wc -l <"$work/together/SendPageViaKAVIIMS.js")" -eq "$SCRIPT_LINES" ]
check "runs at once: its lines end with CR LF" crlf_only "$work/together/SendPageViaKAVIIMS.js"
check "runs at once: no temporary file" [ -z "$(ls -A "$work/together" | grep '\.tmp$' || true)" ]

# Sixteen failing runs at once, the clock stopped so that all want one report
# name: sixteen reports, each announced by the name it was written to.
mkdir "$work/many"
(cd "$work/many" && exec "$wine" "$listen" 514 120 16 dgram) &
listener=$!
check "listener ready for sixteen" wait_for_file "$work/many/dgram.ready" 60
pids=""
i=1
while [ "$i" -le 16 ]; do
    (cd "$work/many" && KAV_FIXED_CLOCK=1 KAV_FAULT=FileExists KAV_FAULT_MESSAGE="drive not ready $i" \
        "$wine" "$faulty" "$i" m >"out.$i" 2>&1) &
    pids="$pids $!"
    i=$((i + 1))
done
# shellcheck disable=SC2086
wait $pids
wait "$listener"
ls "$work/many" | grep '^E!' | sort >"$work/written"
check "sixteen runs: sixteen reports" [ "$(grep -c . "$work/written")" -eq 16 ]
check "sixteen runs: one name with suffixes" \
    [ "$(grep -c '^E!Generate_SendPageViaKAVIIMS-20240305090741250\(-[0-9]*\)\{0,1\}\.xml$' "$work/written")" -eq 16 ]
messages=$(cd "$work/many" && cat $(cat "$work/written") | grep '^<e.Message>drive not ready' | sort -u | wc -l)
check "sixteen runs: one report per run" [ "$messages" -eq 16 ]
for d in "$work/many"/dgram.*; do
    [ "$d" = "$work/many/dgram.ready" ] && continue
    sed 's/.* File="\([^"]*\)".*/\1/' "$d"
    echo
done | sort >"$work/announced"
check "sixteen runs: the datagrams name the files written" cmp -s "$work/announced" "$work/written"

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
    [ "$(line_of "$work/long/SendPageViaKAVIIMS.js" "$LINE_MESSAGE")" = "              await typeField(frame2,\"#pager_comments\",d.toLocaleDateString()+\" \"+d.toLocaleTimeString()+\" $message\");" ]

# The clock. Every date and time that a run writes is the system's own: each
# field lies between the system's time read just before and just after the
# run (to the field's precision); Wine's clock is the machine's. The run is
# repeated when it straddles midnight. Wine's regional formats for the C
# locale are the United States' (M/d/yyyy, h:mm:ss AM).
mkdir "$work/clock"
for attempt in 1 2; do
    rm -f "$work/clock"/*
    before=$(now_digits)
    (LC_ALL=C && export LC_ALL && run "$work/clock" "")
    after=$(now_digits)
    [ "$(echo "$before" | cut -c1-8)" = "$(echo "$after" | cut -c1-8)" ] && break
done
cd "$work/clock"
created=$(line_of SendPageViaKAVIIMS.js 2 | sed -n 's|^  Created at \([0-9]*\)/\([0-9]*\)/\([0-9]\{4\}\) \([0-9]*\):\([0-9][0-9]\):\([0-9][0-9]\) \([AP]M\) by .*|\3 \1 \2 \4 \5 \6 \7|p' |
    awk '{ h = $4 % 12; if ($7 == "PM") h += 12; printf "%s%02d%02d%02d%s%s", $1, $2, $3, h, $5, $6 }')
check_between "script header: the date and time of the run" "$created"
paged=$(grep '^ sMsg=' out.txt | tr -d '\r' | sed -n 's/.* AT \([0-9][0-9]\):\([0-9][0-9]\):\([0-9][0-9]\)$/\1\2\3/p')
check_between_time "default page text: the time of the run" "$paged"
typed=$(line_of SendPageViaKAVIIMS.js "$LINE_MESSAGE" | sed -n 's/.* AT \([0-9][0-9]\):\([0-9][0-9]\):\([0-9][0-9]\)");$/\1\2\3/p')
check "the script pages the text shown" [ "$typed" = "$paged" ]
logged=$(line_of 'D!Generate_SendPageViaKAVIIMS-KAVLib.Generate_SendPageViaKAVIIMS.txt' 1 |
    sed -n 's/^\([0-9][0-9]\):\([0-9][0-9]\):\([0-9][0-9]\)\.\([0-9][0-9][0-9]\) LogRec.Trace=900 .*/\1\2\3\4/p')
check_between_time "log line: the time of the run to the millisecond" "$logged"
for attempt in 1 2; do
    rm -f ./*
    before=$(now_digits)
    up_before=$(cut -d. -f1 /proc/uptime)
    KAV_FAULT=FileExists LC_ALL=C "$wine" "$faulty" 1 m >out.txt 2>&1
    up_after=$(cut -d. -f1 /proc/uptime)
    after=$(now_digits)
    [ "$(echo "$before" | cut -c1-8)" = "$(echo "$after" | cut -c1-8)" ] && break
done
report=$(ls | grep '^E!' || true)
check_report_clock "$report"
up=$(up_seconds "$(line_of "$report" 4 | sed 's/<[^>]*>//g')")
# Wine's tick count comes from a page that its server refreshes now and
# then, and lags the system's clock by up to a second on a busy machine.
check "report up-time: the system's own (${up:-?} s within $((up_before - 1))..$up_after s)" \
    between_numbers "$up" "$((up_before - 1))" "$up_after"

# Past 2^32 ms (49.7 days) of up-time the report's up-time goes on counting
# (GetTickCount64): in a time namespace whose boot clock stands 60.02 days
# ahead, the report's up-time is the namespace's own.
# Wine's tick count comes from its server, which must run in the namespace:
# the prefix's server is ended before, and started again afterwards for the
# checks that follow (tests/wine-session.sh).
stop_wineserver() {
    WINEPREFIX=$KAV_WINEPREFIX wineserver -k 2>/dev/null
    WINEPREFIX=$KAV_WINEPREFIX wineserver -w 2>/dev/null
}
if unshare --time --boottime 5185728 --monotonic 5185728 true 2>/dev/null; then
    mkdir "$work/uptime-60d" && cd "$work/uptime-60d"
    stop_wineserver
    KAV_FAULT=FileExists unshare --time --boottime 5185728 --monotonic 5185728 sh -c \
        'cut -d. -f1 /proc/uptime >up.before && "$0" "$1" 1 m >out.txt 2>&1; cut -d. -f1 /proc/uptime >up.after' \
        "$wine" "$faulty"
    sh "$here/wine-session.sh" --restart
    check_report_60_days_up
else
    echo "no time namespaces here: the 60-day up-time is not checked" >&2
fi

# A read-only script left by an earlier run is replaced by the next run, and
# removed after a failed one, as on POSIX systems (a read-only file refuses
# both on Windows unless its attribute is cleared).
mkdir "$work/readonly-script"
run "$work/readonly-script" "1 earlier"
chmod a-w "$work/readonly-script/SendPageViaKAVIIMS.js"
run "$work/readonly-script" "2 replacing"
check "read-only script: replaced" grep -q -F '+" replacing");' "$work/readonly-script/SendPageViaKAVIIMS.js"
chmod a-w "$work/readonly-script/SendPageViaKAVIIMS.js"
(cd "$work/readonly-script" && KAV_FAULT=FileExists "$wine" "$faulty" 3 m >out.txt 2>&1)
check "read-only script: the failed run says so" grep -q '^ Failed!' "$work/readonly-script/out.txt"
check "read-only script: removed after the failure" [ ! -e "$work/readonly-script/SendPageViaKAVIIMS.js" ]

summary
