#!/bin/sh
# The executable as an operator runs it: console bytes, files, exit codes.
# Runs inside private-network.sh.
# Usage: program_test.sh PROGRAM FAULTY-PROGRAM UDP-LISTEN
set -u
here=$(cd "$(dirname "$0")" && pwd)
. "$here/testlib.sh"
exe=$(absolute "$1")
faulty=$(absolute "$2")
listen=$(absolute "$3")
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT

# No arguments: the usage block, the three files, exit code 0.
mkdir "$work/a" && cd "$work/a"
LC_ALL=C "$exe" >out.txt 2>err.txt
check "no arguments exits 0" [ $? -eq 0 ]
check "console lines end with CR LF" crlf_only out.txt
check "usage block is printed" grep -q '^ Param 1=Pager No,2="Message to be sent" 3="syslog_srvr"' out.txt
check "outcome line" grep -q '^ Done! Run:- node SendPageViaKAVIIMS.js' out.txt
check "fifteen console lines" [ "$(wc -l <out.txt)" -eq 15 ]
check "script written" [ -f SendPageViaKAVIIMS.js ]
check "script has $SCRIPT_LINES lines" [ "$(wc -l <SendPageViaKAVIIMS.js)" -eq "$SCRIPT_LINES" ]
check "script lines end with CR LF" crlf_only SendPageViaKAVIIMS.js
check "sample message is 52 bytes" [ "$(wc -c <PagerMessage.json)" -eq 52 ]
check "nothing on standard error" [ ! -s err.txt ]
log='D!Generate_SendPageViaKAVIIMS-KAVLib.Generate_SendPageViaKAVIIMS.txt'
check "one log line" [ "$(wc -l <"$log")" -eq 1 ]
check "no exception report" [ -z "$(ls | grep '^E!' || true)" ]

# A second run with arguments: no usage, a second log line, the script replaced.
"$exe" 123 "Second run" 127.0.0.1 >out2.txt
check "second run exits 0" [ $? -eq 0 ]
check "second run prints no usage" [ "$(wc -l <out2.txt)" -eq 6 ]
check "two log lines" [ "$(wc -l <"$log")" -eq 2 ]
check "script of the second run" grep -q '"#pager_id_to","123");' SendPageViaKAVIIMS.js
check "debug on with a server" grep -q '^const kDebug=true;' SendPageViaKAVIIMS.js

# The script's creation date is in the user's regional format: a German
# locale, built here, gives day.month.year with a four-digit year.
mkdir -p "$work/locale" "$work/g" && cd "$work/g"
localedef -i de_DE -f UTF-8 "$work/locale/de_DE.UTF-8" 2>/dev/null
LOCPATH="$work/locale" LC_ALL=de_DE.UTF-8 "$exe" 1 m >out.txt
check "regional date from the locale" grep -q '^  Created at [0-9][0-9]\.[0-9][0-9]\.20[0-9][0-9] ' SendPageViaKAVIIMS.js

# An empty first argument is dropped and the rest move up.
mkdir "$work/b" && cd "$work/b"
"$exe" "" 77 >out.txt
check "empty argument dropped" grep -q '^ iPagerNo=77' out.txt
check "no usage after a dropped empty argument" [ -z "$(grep ' Eg:-' out.txt || true)" ]

# Standard output on a full device: exit code 1 and a description.
mkdir "$work/c" && cd "$work/c"
"$exe" 1 >/dev/full 2>err.txt
check "full console exits 1" [ $? -eq 1 ]
check "full console is described" grep -q 'EInOutError' err.txt

# Standard output on a closed pipe: exit code 1, not a silent SIGPIPE death.
# The program starts only once the reader has closed its end, so that no
# write can slip into the pipe before.
rm -f closed
rc=$( ( while [ ! -e closed ]; do sleep 0.05; done; "$exe" 1 2>err.txt; echo $? >rc.txt ) |
    { exec <&-; : >closed; }; cat rc.txt)
check "closed pipe exits 1" [ "$rc" = 1 ]
check "closed pipe is described" grep -q 'EInOutError' err.txt

# (A working folder that cannot be written: see hostile_test.sh.)

# A captured failure through the real executable: the report file, and its
# syslog line broadcast to port 514 and received in this namespace.
mkdir "$work/e" && cd "$work/e"
"$listen" 514 10 1 dgram &
listener=$!
wait_for_file dgram.ready 5
KAV_FAULT=FileExists KAV_FAULT_MESSAGE="drive not ready" "$faulty" 1 m >out.txt
check "failure still exits 0" [ $? -eq 0 ]
check "failure prints Failed" grep -q '^ Failed!' out.txt
wait "$listener"
check_failure_report
check "no script after the failure" [ ! -e SendPageViaKAVIIMS.js ]

# A UDP client that can never be created: a bounded number of reports, and
# the program still ends normally.
mkdir "$work/f" && cd "$work/f"
KAV_FAULT=UdpCreate KAV_FAULT_MESSAGE="Socket Error # 10013 Permission denied" "$faulty" 1 m >out.txt
check "endless UDP failure ends" [ $? -eq 0 ]
check "UDP failure alone is not a generator failure" grep -q '^ Done!' out.txt
check "no report without a first failure" [ -z "$(ls | grep '^E!' || true)" ]
KAV_FAULT=FileExists,UdpCreate "$faulty" 1 m >out.txt
reports=$(ls | grep -c '^E!')
check "bounded reports after a failure" [ "$reports" -ge 1 ] && [ "$reports" -le 3 ]
check "bounded run still prints Failed" grep -q '^ Failed!' out.txt

summary
