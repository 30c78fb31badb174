#!/bin/sh
# make run as a user types it: ARGS reaches the program as a shell splits it,
# with nothing expanded ($20, $HOME, backquotes, ; and & as typed); the
# deployment settings in force are shown; a setting that configure rejects
# does not stick. Nothing in the messages below could run as a command even
# if something expanded them: what stands in backquotes or after ; and & is a
# shell comment.
#   make_run_test.sh SOURCE_DIR WORK_DIR
set -eu
src=$1
work=$2
. "$src/tests/testlib.sh"
cr=$(printf '\r')

# Our own make, not the make test that runs us.
unset MAKEFLAGS MAKELEVEL MFLAGS MAKEOVERRIDES
mkdir -p "$work"
build=$work/build
out=$work/out
log=$work/make.log

make_run() {  # make_run MAKE-ARGUMENT...: make run in a fresh out/, output in $log
    rm -rf "$out"
    make -C "$src" --no-print-directory run PROGRAM_BUILD="$build" OUT="$out" "$@" >"$log" 2>&1
}

console_line() {  # console_line TEXT: the program printed the line TEXT
    grep -qxF -- "$1$cr" "$log"
}

script_has() {  # script_has TEXT: the generated script holds TEXT
    grep -qF -- "$1" "$out/SendPageViaKAVIIMS.js"
}

show_log() {
    echo "--- make run output:" >&2
    cat "$log" >&2
}

# ARGS, the pager number, message and syslog server that the program must
# echo, and the message as it stands in the script's string literal,
# separated by |.
while IFS="|" read -r args pager message server json; do
    if ! make_run ARGS="$args"; then
        show_log
        check "make run ARGS=$args" false
        continue
    fi
    check "pager number of $args" console_line " iPagerNo=$pager"
    check "message of $args" console_line " sMsg=$message"
    check "syslog server of $args" console_line " sSyslogSrv=$server"
    check "message in the script for $args" script_has "+\" $json\""
    check "done for $args" console_line " Done! Run:- node SendPageViaKAVIIMS.js"
done <<'CASES'
4711 "Bring $20 `#id` now; #meet & go to $HOME"|4711|Bring $20 `#id` now; #meet & go to $HOME||Bring $20 `#id` now; #meet & go to $HOME
4711 'Evacuate $HOME; #now & $20 "x"'|4711|Evacuate $HOME; #now & $20 "x"||Evacuate $HOME; #now & $20 \"x\"
$1F "say \"go\" 'now'" 127.0.0.1|31|say "go" 'now'|127.0.0.1|say \"go\" 'now'
7 stop;#now&later|7|stop;#now&later||stop;#now&later
-42 back\ slash\\x $(#x)|-42|back slash\x|$(#x)|back slash\\x
CASES

# No ARGS: the usage text and the default pager.
make_run || { show_log; check "make run without ARGS" false; }
check "usage text without ARGS" console_line " Param 1=Pager No,2=\"Message to be sent\" 3=\"syslog_srvr\""
check "default pager without ARGS" console_line " iPagerNo=501689"

# A quote left open: nothing runs.
if make_run ARGS='1 "left open'; then check "an open quote is refused" false; fi
check "an open quote is named" grep -q "ARGS cannot be split into words" "$log"
check "no script after an open quote" test ! -e "$out/SendPageViaKAVIIMS.js"

# The settings in force are shown and used.
make_run CMAKE_ARGS='-DKAV_LOGIN_NAME=desk.ops' ARGS='1 settings' || show_log
check "login name shown" grep -qx "  login name:        desk.ops" "$log"
check "password variable shown" grep -qx "  password variable: KAVIIMS_PASSWORD" "$log"
check "login name used" script_has '"desk.ops"'

# A rejected setting, then a plain make run: it works with the defaults.
if make_run CMAKE_ARGS='-DKAV_PORTAL_ADDRESS=https://x.example.net/' ARGS='1 rejected'; then
    check "an address with a trailing slash is refused" false
fi
check "the refusal says why" grep -q "must not end with a slash" "$log"
check "no script with a refused setting" test ! -e "$out/SendPageViaKAVIIMS.js"
make_run ARGS='2 plain' || { show_log; check "plain make run after a refused setting" false; }
check "plain run done" console_line " Done! Run:- node SendPageViaKAVIIMS.js"
check "default portal shown" grep -qx "  portal address:    https://kaviims.example.org (host kaviims.example.org)" "$log"
check "default login shown" grep -qx "  login name:        member@example.org" "$log"
check "default portal used" script_has '"https://kaviims.example.org'
check "earlier login not kept" sh -c '[ -e "$1" ] && ! grep -q "desk\.ops" "$1"' - "$out/SendPageViaKAVIIMS.js"

echo "make run: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
