#!/bin/sh
# Hostile input through the executable: whatever the arguments, the program
# ends normally, writes a script that Node can parse and whose literals read
# back as exactly the (trimmed) input, and touches nothing outside its
# working folder. Runs inside private-network.sh.
# Usage: hostile_test.sh PROGRAM
set -u
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)  # the program's folders, watched for changes
res=$(mktemp -d)   # the test's own files
trap 'chmod -R u+w "$work"; rm -rf "$work" "$res"' EXIT
chmod 755 "$work"
. "$here/testlib.sh"
exe=$(absolute "$1")

# Anything the program might write to a home or temporary folder lands in
# $work too, where the "nothing outside" check sees it.
mkdir "$work/home" "$work/tmp"
export HOME="$work/home" TMPDIR="$work/tmp" LC_ALL=C

literal() {  # literal SCRIPT LINE PREFIX SUFFIX: the bytes a literal stands for
    node "$here/script_literal.js" "$@"
}
message_prefix='              await typeField(frame2,"#pager_comments",d.toLocaleDateString()+" "+d.toLocaleTimeString()+" '
server_prefix='var syslogSrvr="'

# Files and folders changed under $work since the stamp, outside folder $1.
touched_outside() {
    find "$work" -mindepth 1 -newer "$res/stamp" ! -path "$1" ! -path "$1/*"
}

bytes() {  # bytes FORMAT: printf's output, trailing line breaks kept
    # shellcheck disable=SC2059
    _b=$(printf -- "$1"; printf x)
    printf '%s' "${_b%x}"
}

# All bytes from 1 to 255 as a printf format.
every_byte=$(i=1; while [ $i -le 255 ]; do printf '\\%03o' $i; i=$((i + 1)); done)

# name | pager argument | message | syslog server | pager in the script | message in the script
# (printf formats; "=" in the last column: the message as given)
cases=$(cat <<EOF
pager at the 32-bit maximum|2147483647|m||2147483647|=
pager past the maximum|2147483648|m||0|=
pager at the 32-bit minimum|-2147483648|m||-2147483648|=
pager past the minimum|-2147483649|m||0|=
pager of all ones in hex|\$FFFFFFFF|m||-1|=
pager with 0x prefix|0x7FFFFFFF|m||2147483647|=
pager of nine hex digits|\$123456789|m||0|=
pager with a leading blank|  -7|m||-7|=
pager with a blank after the sign|- 7|m||0|=
pager with two signs|+-7|m||0|=
pager with a trailing blank|7 |m||0|=
pager of twenty digits|99999999999999999999|m||0|=
every byte from 1 to 255|1|A${every_byte}Z||1|=
blanks and controls around the message|1|\t\n \001 Page me \r\n\t||1|Page me
line breaks and tabs inside|1|one\ntwo\r\nthree\tfour\rfive||1|=
invalid UTF-8|1|\377\376 \300\200 \355\240\200 \370\210\200\200\200 \342\202||1|=
UTF-8 text|1|Caf\303\251 \342\200\224 \360\237\232\250||1|=
quotes, backslashes and a closing script tag|1|\"\\\\\"\\\\\\\\'\`\${x}</script><!--||1|=
text that would end the statement|1|\");process.exit(1);(\"||1|=
server with quotes and backslashes|1|m|1.2.3.4\";process.exit(1);\"\\\\\\\\srv\\\\|1|=
server of every byte|1|m|A${every_byte}Z|1|=
EOF
)

case_number=0
run_case() {  # run_case NAME PAGER MESSAGE SERVER WANT-PAGER WANT-MESSAGE
    case_number=$((case_number + 1))
    dir="$work/case$case_number"
    mkdir "$dir" && cd "$dir" || return
    bytes "$3" >"$res/message"
    bytes "$4" >"$res/server"
    if [ "$6" = "=" ]; then cp "$res/message" "$res/want"; else bytes "$6" >"$res/want"; fi
    touch "$res/stamp"
    message=$(cat "$res/message"; printf x)
    "$exe" "$(bytes "$2")" "${message%x}" "$(cat "$res/server")" >"$res/out" 2>"$res/err"
    rc=$?
    check "$1: exit code 0" [ "$rc" -eq 0 ]
    check "$1: Done" grep -q '^ Done! Run:- node SendPageViaKAVIIMS.js' "$res/out"
    check "$1: nothing on standard error" [ ! -s "$res/err" ]
    check "$1: script of $SCRIPT_LINES lines" [ "$(wc -l <SendPageViaKAVIIMS.js)" -eq "$SCRIPT_LINES" ]
    check "$1: script lines end with CR LF" crlf_only SendPageViaKAVIIMS.js
    check "$1: Node parses the script" node --check SendPageViaKAVIIMS.js
    check "$1: pager number" [ "$(line_of SendPageViaKAVIIMS.js "$LINE_PAGER_TYPE")" = "              await typeField(frame2,\"#pager_id_to\",\"$5\");" ]
    literal SendPageViaKAVIIMS.js "$LINE_MESSAGE" "$message_prefix" '");' >"$res/got"
    check "$1: message reads back exactly" cmp -s "$res/got" "$res/want"
    literal SendPageViaKAVIIMS.js "$LINE_SERVER" "$server_prefix" '";' >"$res/got"
    check "$1: server reads back exactly" cmp -s "$res/got" "$res/server"
    check "$1: only the three files" [ "$(ls | wc -l)" -eq 3 ]
    check "$1: nothing outside the working folder" [ -z "$(touched_outside "$dir")" ]
}

while IFS='|' read -r name pager message server want_pager want_message; do
    run_case "$name" "$pager" "$message" "$server" "$want_pager" "$want_message"
done <<EOF
$cases
EOF

# The largest single argument the system passes (MAX_ARG_STRLEN less the
# terminating NUL), in a mix of bytes that must be escaped and bytes that
# must not.
largest=$(($(getconf PAGESIZE) * 32 - 1))
chunk='ab"c\\d\tef'
mkdir "$work/largest" && cd "$work/largest"
head -c "$largest" /dev/zero | tr '\0' 'x' >"$res/want"
message=$(cat "$res/want")
touch "$res/stamp"
"$exe" 42 "$message" >"$res/out" 2>"$res/err"
check "largest message: exit code 0" [ $? -eq 0 ]
check "largest message: Done" grep -q '^ Done!' "$res/out"
literal SendPageViaKAVIIMS.js "$LINE_MESSAGE" "$message_prefix" '");' >"$res/got"
check "largest message: reads back exactly" cmp -s "$res/got" "$res/want"
check "largest message: nothing outside" [ -z "$(touched_outside "$work/largest")" ]
# shellcheck disable=SC2059
message=$(i=0; while [ $i -lt $((largest / 10)) ]; do printf "$chunk"; i=$((i + 1)); done)
printf '%s' "$message" >"$res/want"
"$exe" 42 "$message" >"$res/out" 2>"$res/err"
check "largest escaped message: exit code 0" [ $? -eq 0 ]
check "largest escaped message: Node parses the script" node --check SendPageViaKAVIIMS.js
literal SendPageViaKAVIIMS.js "$LINE_MESSAGE" "$message_prefix" '");' >"$res/got"
check "largest escaped message: reads back exactly" cmp -s "$res/got" "$res/want"

# Folders the program cannot write to. A run there has failed: " Failed!",
# exit code 0, and nothing written anywhere. Root writes through permissions, so the read-only case runs as
# nobody when the tests run as root.
as_other() {
    if [ "$(id -u)" = 0 ]; then
        setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"
    else
        "$@"
    fi
}
unwritable_case() {  # unwritable_case NAME: runs in the current folder
    touch "$res/stamp"
    as_other "$exe" 1 "Read-only page" >"$res/out" 2>"$res/err"
    check "$1: exit code 0" [ $? -eq 0 ]
    check "$1: Failed" grep -q '^ Failed!' "$res/out"
    check "$1: no Done" [ -z "$(grep 'Done!' "$res/out" || true)" ]
    check "$1: nothing on standard error" [ ! -s "$res/err" ]
    check "$1: nothing written anywhere" [ -z "$(touched_outside "$work/none")" ]
}

mkdir "$work/readonly" && chmod 555 "$work/readonly" && cd "$work/readonly"
unwritable_case "read-only working folder"
check "read-only working folder: still empty" [ -z "$(ls -A)" ]

mkdir "$work/removed" && chmod 777 "$work/removed" && cd "$work/removed" && rmdir "$work/removed"
unwritable_case "removed working folder"
check "removed working folder: not made again" [ ! -e "$work/removed" ]

summary
