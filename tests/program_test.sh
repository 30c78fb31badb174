#!/bin/sh
# The executable as an operator runs it: console bytes, files, exit codes.
# Runs inside private-network.sh. Usage: program_test.sh path/to/Generate_SendPageViaKAVIIMS
set -u
exe=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
passed=0
failed=0

check() {  # check NAME CONDITION...
    name=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAILED: $name" >&2
    fi
}

crlf_only() {  # every line of the file ends with CR LF
    [ "$(tr -d '\r' <"$1" | wc -l)" -eq "$(grep -c "$(printf '\r')\$" "$1")" ] &&
        [ "$(tail -c 2 "$1" | od -An -c | tr -d ' ')" = '\r\n' ]
}

# No arguments: the usage block, the three files, exit code 0.
mkdir "$work/a" && cd "$work/a"
LC_ALL=C "$exe" >out.txt 2>err.txt
check "no arguments exits 0" [ $? -eq 0 ]
check "console lines end with CR LF" crlf_only out.txt
check "usage block is printed" grep -q '^ Param 1=Pager No,2="Message to be sent" 3="syslog_srvr"' out.txt
check "outcome line" grep -q '^ Done! Run:- node SendPageViaKAVIIMS.js' out.txt
check "fifteen console lines" [ "$(wc -l <out.txt)" -eq 15 ]
check "script written" [ -f SendPageViaKAVIIMS.js ]
check "script has 387 lines" [ "$(wc -l <SendPageViaKAVIIMS.js)" -eq 387 ]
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
rc=$( ( "$exe" 1 2>err.txt; echo $? >rc.txt ) | true; cat rc.txt)
check "closed pipe exits 1" [ "$rc" = 1 ]
check "closed pipe is described" grep -q 'EInOutError' err.txt

# A working folder that cannot be written: " Done!" and exit 0, nothing written.
if [ "$(id -u)" != 0 ]; then
    mkdir "$work/d" && cd "$work/d" && chmod a-w .
    "$exe" 1 >../d-out.txt
    check "read-only folder still exits 0" [ $? -eq 0 ]
    check "read-only folder says Done" grep -q '^ Done!' ../d-out.txt
fi

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
