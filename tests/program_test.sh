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
check "sixteen console lines" [ "$(wc -l <out.txt)" -eq 16 ]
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

# --probe [SYSLOG-SERVER]: the probe's script beside the page's, which stays
# as it was; no sample message; its own console lines and log line. More
# than a syslog server writes nothing.
cp SendPageViaKAVIIMS.js page-before.js
rm PagerMessage.json
"$exe" --probe 10.0.0.9 >probe.txt 2>err.txt
check "probe exits 0" [ $? -eq 0 ]
check "probe's console" same_bytes probe.txt "$(sed -n 1p out2.txt | tr -d '\r')\r\n Probe: the portal's sign-in and paging board; nothing is typed, nothing is saved\r\n sSyslogSrv=10.0.0.9\r\n\r\n Done! Run:- node ProbeKAVIIMS.js\r\n"
check "probe's script written" grep -q '^var syslogSrvr="10.0.0.9";' ProbeKAVIIMS.js
check "probe's script lines end with CR LF" crlf_only ProbeKAVIIMS.js
check "probe's script clicks no save" [ -z "$(grep 'click("#mySaveButton"' ProbeKAVIIMS.js || true)" ]
check "page's script untouched by the probe" cmp -s SendPageViaKAVIIMS.js page-before.js
check "probe writes no sample message" [ ! -f PagerMessage.json ]
check "probe's log line" grep -q ' ProbeKAVIIMS.js created' "$log"
check "probe: nothing on standard error" [ ! -s err.txt ]
rm ProbeKAVIIMS.js
"$exe" --probe 10.0.0.9 extra >probe2.txt
check "probe with two arguments exits 0" [ $? -eq 0 ]
check "probe with two arguments fails" [ "$(tail -n 2 probe2.txt | tr -d '\r')" = "$(printf ' --probe takes at most a syslog server\n Failed!')" ]
check "probe with two arguments writes no script" [ ! -f ProbeKAVIIMS.js ]

# The locales the checks below run under, compiled with localedef into
# KAV_LOCALE_CACHE when the build names one (the plain and the sanitizer
# build's runs share it, under a lock, and compile each locale once), into the
# work folder otherwise. What another glibc's localedef compiled is thrown
# away; a locale is moved into place only once it is whole.
locales=${KAV_LOCALE_CACHE:-$work/locale}
mkdir -p "$locales"
(
    flock 9
    made_by=$(localedef --version | head -n 1)
    if [ "$(cat "$locales/.made-by" 2>/dev/null)" != "$made_by" ]; then
        find "$locales" -mindepth 1 -maxdepth 1 ! -name .lock -exec rm -rf {} +
        printf '%s\n' "$made_by" >"$locales/.made-by"
    fi
    for l in de_DE.UTF-8 ja_JP.UTF-8 ko_KR.UTF-8 ja_JP.EUC-JP fi_FI.UTF-8 ko_KR.EUC-KR \
             fr_FR.ISO-8859-1 fr_FR.UTF-8 en_US.UTF-8; do
        [ -d "$locales/$l" ] && continue
        rm -rf "$locales/$l.part"
        # localedef warns (exit status 1) about some of these and still
        # writes them whole.
        localedef -i "${l%%.*}" -f "${l#*.}" "$locales/$l.part" 2>/dev/null
        [ -d "$locales/$l.part" ] && mv "$locales/$l.part" "$locales/$l"
    done
) 9>"$locales/.lock"

# The script's creation date is in the user's regional format: a German
# locale gives day.month.year with a four-digit year.
mkdir -p "$work/g" && cd "$work/g"
LOCPATH="$locales" LC_ALL=de_DE.UTF-8 "$exe" 1 m >out.txt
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
check "bounded reports after a failure" between_numbers "$reports" 1 3
check "bounded run still prints Failed" grep -q '^ Failed!' out.txt

# The clock. Every date and time that a run writes is the system's own: each
# field lies between the system's time read just before and just after the
# run (to the field's precision). The run is repeated when it straddles
# midnight, which the time-of-day fields cannot tell.
mkdir "$work/clock" && cd "$work/clock"
for attempt in 1 2; do
    rm -f ./*
    before=$(now_digits)
    LC_ALL=C "$exe" >out.txt
    after=$(now_digits)
    [ "$(echo "$before" | cut -c1-8)" = "$(echo "$after" | cut -c1-8)" ] && break
done
# "  Created at 12/17/26 14:05:09": the C locale's %x and %X.
created=$(line_of SendPageViaKAVIIMS.js 2 | sed -n 's|^  Created at \([0-9][0-9]\)/\([0-9][0-9]\)/\([0-9][0-9]\) \([0-9][0-9]\):\([0-9][0-9]\):\([0-9][0-9]\) by .*|20\3\1\2\4\5\6|p')
check "script header: a C-locale date and time" [ -n "$created" ]
check_between "script header: the date and time of the run" "$created"
paged=$(grep '^ sMsg=' out.txt | tr -d '\r' | sed -n 's/.* AT \([0-9][0-9]\):\([0-9][0-9]\):\([0-9][0-9]\)$/\1\2\3/p')
check_between_time "default page text: the time of the run" "$paged"
typed=$(line_of SendPageViaKAVIIMS.js "$LINE_MESSAGE" | sed -n 's/.* AT \([0-9][0-9]\):\([0-9][0-9]\):\([0-9][0-9]\)");$/\1\2\3/p')
check "the script pages the text shown" [ "$typed" = "$paged" ]
usage=$(grep 'TEST PAGE AT ' out.txt | sed -n 's/.*TEST PAGE AT \([0-9][0-9]\):\([0-9][0-9]\):\([0-9][0-9]\)".*/\1\2\3/p')
check_between_time "usage example: the time of the run" "$usage"
logged=$(line_of "$log" 1 | sed -n 's/^\([0-9][0-9]\):\([0-9][0-9]\):\([0-9][0-9]\)\.\([0-9][0-9][0-9]\) LogRec.Trace=900 .*/\1\2\3\4/p')
check_between_time "log line: the time of the run to the millisecond" "$logged"
for attempt in 1 2; do
    rm -f ./*
    before=$(now_digits)
    KAV_FAULT=FileExists LC_ALL=C "$faulty" 1 m >out.txt
    after=$(now_digits)
    [ "$(echo "$before" | cut -c1-8)" = "$(echo "$after" | cut -c1-8)" ] && break
done
report=$(ls | grep '^E!' || true)
check_report_clock "$report"
# The up-time in the report is the system's own (/proc/uptime), read within
# the run: in seconds, between the readings before and after.
up_before=$(cut -d. -f1 /proc/uptime)
KAV_FAULT=FileExists "$faulty" 1 m >out.txt
up_after=$(cut -d. -f1 /proc/uptime)
report=$(ls -t | grep '^E!' | head -1)
up=$(up_seconds "$(line_of "$report" 4 | sed 's/<[^>]*>//g')")
check "report up-time: the system's own (${up:-?} s within $up_before..$up_after s)" \
    between_numbers "$up" "$up_before" "$up_after"

# Past 2^32 ms (49.7 days) of up-time the report's up-time goes on counting:
# in a time namespace whose boot clock stands 60.02 days ahead, the report's
# up-time is the namespace's own.
if unshare --time --boottime 5185728 --monotonic 5185728 true 2>/dev/null; then
    mkdir "$work/uptime-60d" && cd "$work/uptime-60d"
    KAV_FAULT=FileExists unshare --time --boottime 5185728 --monotonic 5185728 sh -c \
        'cut -d. -f1 /proc/uptime >up.before && "$0" 1 m >out.txt; cut -d. -f1 /proc/uptime >up.after' "$faulty"
    check_report_60_days_up
else
    echo "no time namespaces here: the 60-day up-time is not checked" >&2
fi

# The time separator is taken from the locale only when it is one punctuation
# character; otherwise a colon. Under Japanese or Korean locales the hours
# are followed by a word, which must not end up between hours, minutes and
# seconds; under a locale in another character set the page text stays UTF-8.
while IFS='|' read -r locale charset separator; do
    mkdir "$work/sep-$locale.$charset" && cd "$work/sep-$locale.$charset"
    LOCPATH="$locales" LC_ALL="$locale.$charset" "$exe" 1 >out.txt
    shown=$(grep -a '^ sMsg=' out.txt | tr -d '\r' | sed 's/.* AT //')
    check "$locale.$charset: the page text's time [$shown] uses [$separator]" \
        sh -c "echo '$shown' | grep -q -x '[0-9][0-9]$separator[0-9][0-9]$separator[0-9][0-9]'"
    check "$locale.$charset: the script types that time" \
        sh -c "line_of() { sed -n \"\$2p\" \"\$1\" | tr -d '\r'; }; line_of SendPageViaKAVIIMS.js $LINE_MESSAGE | grep -q -F ' AT $shown\");'"
    check "$locale.$charset: the page text is UTF-8" \
        sh -c "sed -n ${LINE_MESSAGE}p SendPageViaKAVIIMS.js | iconv -f UTF-8 -t UTF-8 >/dev/null"
done <<'LOCALES'
ja_JP|UTF-8|:
ko_KR|UTF-8|:
ja_JP|EUC-JP|:
fi_FI|UTF-8|\.
de_DE|UTF-8|:
LOCALES

# Node reads the script as UTF-8, whatever the locale's character set: the
# message, the syslog server and the header's date are converted from it,
# and a byte that does not convert becomes U+FFFD (EF BF BD). Under C and
# POSIX, bytes above 127 have no character set to convert from: they are
# kept as they come. Under a UTF-8 locale nothing changes. The console shows
# the texts as typed, in the terminal's character set.
hex() { od -An -tx1 | tr -d ' \n'; }
# The bytes of a literal or an echo, in hexadecimal, without the line end.
paged_hex() { printf '%s' "$(line_of SendPageViaKAVIIMS.js "$LINE_MESSAGE" | sed 's/.*toLocaleTimeString()+" //; s/");$//')" | hex; }
server_hex() { printf '%s' "$(line_of SendPageViaKAVIIMS.js "$LINE_SERVER" | sed 's/^var syslogSrvr="//; s/";$//')" | hex; }
echoed_hex() { printf '%s' "$(grep -a '^ sMsg=' out.txt | tr -d '\r' | sed 's/^ sMsg=//')" | hex; }
# The header's date and time with every digit as 0: the format it was written in.
created_form() { line_of "$1" 2 | sed 's/^  Created at //; s/ by .*//; s/[0-9]/0/g'; }
utf8_valid() { iconv -f UTF-8 -t UTF-8 "$1" >/dev/null 2>&1; }
# The header's form under each UTF-8 locale, to hold the others against.
for l in ja_JP.UTF-8 ko_KR.UTF-8 fr_FR.UTF-8; do
    mkdir "$work/charset-form-$l" && cd "$work/charset-form-$l"
    LOCPATH="$locales" LC_ALL="$l" "$exe" 1 m >out.txt
    created_form SendPageViaKAVIIMS.js >"$work/form-${l%%.*}"
done
check "charset: the Japanese header's form has words [$(cat "$work/form-ja_JP")]" \
    grep -q "$(printf '\345\271\264')" "$work/form-ja_JP"
check "charset: the Korean header's form has words [$(cat "$work/form-ko_KR")]" \
    grep -q "$(printf '\353\205\204')" "$work/form-ko_KR"
# name | LC_ALL, LC_CTYPE+LC_TIME, or the locale variables set (VAR=value,...;
# the others unset) | message (printf) | paged bytes | server (printf) | its bytes
# | the header's form: as under that language's UTF-8 locale, C, or - (not checked)
while IFS='|' read -r name locale message paged server serverhex form; do
    mkdir "$work/charset-$name" && cd "$work/charset-$name"
    case $locale in
    # shellcheck disable=SC2046
    *=*) set -- env -u LC_ALL -u LC_CTYPE -u LC_TIME -u LANG $(printf '%s' "$locale" | tr ',' ' ') ;;
    *+*) set -- env -u LC_ALL LANG=C LC_CTYPE="${locale%+*}" LC_TIME="${locale#*+}" ;;
    *) set -- env LC_ALL="$locale" ;;
    esac
    # shellcheck disable=SC2059
    LOCPATH="$locales" "$@" "$exe" 1 "$(printf "$message")" "$(printf "$server")" >out.txt
    check "charset $name: Done" grep -q '^ Done!' out.txt
    check "charset $name: the message typed reaches the script as $paged [$(paged_hex)]" [ "$(paged_hex)" = "$paged" ]
    check "charset $name: the syslog server as $serverhex [$(server_hex)]" [ "$(server_hex)" = "$serverhex" ]
    # shellcheck disable=SC2059
    check "charset $name: the console shows the message as typed" [ "$(echoed_hex)" = "$(printf "$message" | hex)" ]
    if [ "$form" = C ]; then
        check "charset $name: the header's date as C writes it" [ "$(created_form SendPageViaKAVIIMS.js)" = "00/00/00 00:00:00" ]
    else
        check "charset $name: the script is UTF-8" utf8_valid SendPageViaKAVIIMS.js
    fi
    if [ "$form" != C ] && [ "$form" != - ]; then
        check "charset $name: the header's date [$(created_form SendPageViaKAVIIMS.js)] as under $form.UTF-8" \
            [ "$(created_form SendPageViaKAVIIMS.js)" = "$(cat "$work/form-$form")" ]
    fi
    check "charset $name: the sample message" same_bytes PagerMessage.json '[{"pagerNo":501689,"message":"KAVSRVC RESTART MSG"}]'
done <<'CASES'
euc-jp|ja_JP.EUC-JP|\271\277\277\345\267\331\312\363|e6b4aae6b0b4e8ada6e5a0b1|srv|737276|ja_JP
euc-jp-undecodable|ja_JP.EUC-JP|A\377B\271|41efbfbd42efbfbd|\377|efbfbd|ja_JP
euc-kr|ko_KR.EUC-KR|\310\253\274\366|ed998dec8898|||ko_KR
latin-1|fr_FR.ISO-8859-1|Caf\351 \340 l'\351cluse|436166c3a920c3a0206c27c3a9636c757365|h\364te|68c3b47465|fr_FR
latin-1-typed-japanese-dates|fr_FR.ISO-8859-1+ja_JP.EUC-JP|Caf\351|436166c3a9|||ja_JP
c|C|Caf\351 \377|436166e920ff|h\364te|68f47465|C
posix|POSIX|Caf\351|436166e9|||C
utf-8|en_US.UTF-8|Caf\303\251 \346\264\252|436166c3a920e6b4aa|h\303\264te|68c3b47465|-
lang-alone-euc-jp|LANG=ja_JP.EUC-JP|\271\277\277\345\267\331\312\363|e6b4aae6b0b4e8ada6e5a0b1|srv|737276|ja_JP
lang-alone-utf-8|LANG=ja_JP.UTF-8|Caf\303\251 \346\264\252|436166c3a920e6b4aa|h\303\264te|68c3b47465|ja_JP
lc_ctype-over-lang|LANG=ja_JP.EUC-JP,LC_CTYPE=en_US.UTF-8|Caf\303\251 \346\264\252|436166c3a920e6b4aa|h\303\264te|68c3b47465|ja_JP
lc_time-apart|LANG=en_US.UTF-8,LC_TIME=ja_JP.EUC-JP|Caf\303\251 \346\264\252|436166c3a920e6b4aa|h\303\264te|68c3b47465|ja_JP
lc_time-apart-typed-euc-kr|LANG=ja_JP.EUC-JP,LC_CTYPE=ko_KR.EUC-KR,LC_TIME=ja_JP.EUC-JP|\310\253\274\366|ed998dec8898|||ja_JP
empty-lc_all|LC_ALL=,LANG=ko_KR.EUC-KR|\310\253\274\366|ed998dec8898|||ko_KR
lc_all-over-lc_ctype|LC_ALL=ja_JP.EUC-JP,LC_CTYPE=en_US.UTF-8|\271\277\277\345\267\331\312\363|e6b4aae6b0b4e8ada6e5a0b1|srv|737276|ja_JP
CASES

# Each locale is loaded once a run, and a locale named for the typed texts
# and the regional formats alike is loaded once for both: the run's trace
# shows how often each category's file of the compiled locales was opened.
# Under a UTF-8 or the C locale no converter is opened either.
# name | the locale variables set (VAR=value,...; the others unset) | opens
# of LC_TIME | of LC_CTYPE | converter modules opened: none, or some
while IFS='|' read -r name variables time ctype converters; do
    mkdir "$work/loads-$name" && cd "$work/loads-$name"
    # LeakSanitizer, in a sanitizer build, cannot work under a tracer.
    # shellcheck disable=SC2046
    env -u LC_ALL -u LC_CTYPE -u LC_TIME -u LANG LOCPATH="$locales" $(printf '%s' "$variables" | tr ',' ' ') \
        ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0" \
        strace -f -qq -o trace.txt -e trace=open,openat "$exe" 1 "$(printf 'Caf\351')" >out.txt
    check "locale loads $name: Done" grep -q '^ Done!' out.txt
    opened() { grep -c "/$1\", [^=]*= [0-9]" trace.txt; }
    check "locale loads $name: LC_TIME opened $time times [$(opened LC_TIME)]" [ "$(opened LC_TIME)" -eq "$time" ]
    check "locale loads $name: LC_CTYPE opened $ctype times [$(opened LC_CTYPE)]" [ "$(opened LC_CTYPE)" -eq "$ctype" ]
    modules=$(grep -c '/gconv/[^/"]*\.so", [^=]*= [0-9]' trace.txt)
    if [ "$converters" = none ]; then
        check "locale loads $name: no converter module opened [$modules]" [ "$modules" -eq 0 ]
    else
        check "locale loads $name: converter modules opened [$modules]" [ "$modules" -gt 0 ]
    fi
done <<'LOADS'
utf-8|LC_ALL=en_US.UTF-8|1|0|none
nothing-set||0|0|none
lang-utf-8|LANG=de_DE.UTF-8|1|0|none
c|LC_ALL=C|0|0|none
euc-jp|LC_ALL=ja_JP.EUC-JP|1|0|some
typed-apart|LANG=C,LC_CTYPE=fr_FR.ISO-8859-1,LC_TIME=ja_JP.EUC-JP|1|1|some
LOADS

# Under C and a UTF-8 locale the script is the same, byte for byte, but for
# the header's regional date.
for l in C en_US.UTF-8; do
    mkdir "$work/charset-same-$l" && cd "$work/charset-same-$l"
    LOCPATH="$locales" LC_ALL="$l" "$exe" 7 "$(printf 'Caf\303\251 \377')" >out.txt
    sed 2d SendPageViaKAVIIMS.js >"$work/charset-same-$l.js"
done
check "charset: C and UTF-8 locales write the same script" cmp -s "$work/charset-same-C.js" "$work/charset-same-en_US.UTF-8.js"

# A symbolic link at the log's name, dangling or to a file elsewhere, is not
# followed: the run is done, nothing is created or appended outside the
# folder, and the link stays as it was.
mkdir "$work/loglink" "$work/elsewhere" && cd "$work/loglink"
printf 'kept\n' >"$work/elsewhere/existing.txt"
for target in "$work/elsewhere/existing.txt" "$work/elsewhere/created.txt"; do
    rm -f "$log" && ln -s "$target" "$log"
    "$exe" 1 m >out.txt
    check "log link to $(basename "$target"): Done" grep -q '^ Done!' out.txt
    check "log link to $(basename "$target"): still the link" [ "$(readlink "$log")" = "$target" ]
done
check "log link: the file it pointed to unchanged" same_bytes "$work/elsewhere/existing.txt" 'kept\n'
check "log link: no file created where it pointed" [ ! -e "$work/elsewhere/created.txt" ]
check "log link: no report" [ -z "$(ls | grep '^E!' || true)" ]

# Standard output on a non-blocking pipe that is full for a while, as some
# parents hand one down: the run waits until the pipe takes more and is done.
mkdir "$work/nonblocking" && cd "$work/nonblocking"
python3 "$here/tools/full_pipe.py" out.txt "$exe" 1 m 2>err.txt
check "full non-blocking pipe: exit code 0" [ $? -eq 0 ]
check "full non-blocking pipe: every line arrives" [ "$(wc -l <out.txt)" -eq 6 ]
check "full non-blocking pipe: whole lines" crlf_only out.txt
check "full non-blocking pipe: Done" grep -q '^ Done!' out.txt
check "full non-blocking pipe: nothing on standard error" [ ! -s err.txt ]

# The bell is sounded on the controlling terminal only by the foreground
# process group: a background run on a terminal with "stty tostop" is not
# stopped by the kernel, and finishes with its report and " Failed!".
for mode in foreground background; do
    mkdir "$work/tone-$mode" && cd "$work/tone-$mode"
    result=$(KAV_FAULT=FileExists python3 "$here/tools/on_terminal.py" "$mode" out.txt "$faulty" 1 m)
    check "tone, $mode run: not stopped, exit code 0 [$result]" [ "${result%% bell=*}" = "exit=0 stopped=0" ]
    check "tone, $mode run: Failed" grep -q '^ Failed!' out.txt
    check "tone, $mode run: a report" [ -n "$(ls | grep '^E!' || true)" ]
    if [ "$mode" = foreground ]; then
        check "tone, foreground run: the bell rang [$result]" [ "${result##* }" = bell=1 ]
    else
        check "tone, background run: no bell [$result]" [ "${result##* }" = bell=0 ]
    fi
done

# A failed run in a read-only folder (as another user: root writes through
# permissions): no report could be written, so the datagram names no file;
# the earlier run's script could not be removed either, and the console says
# so before " Failed!".
as_other() {
    if [ "$(id -u)" = 0 ]; then
        setpriv --reuid=nobody --regid=nogroup --clear-groups -- "$@"
    else
        "$@"
    fi
}
mkdir "$work/readonly" && cd "$work/readonly"
"$exe" 1 "earlier run" >/dev/null
chmod 555 "$work/readonly"
mkdir "$work/readonly-dgram" && chmod 777 "$work/readonly-dgram"
(cd "$work/readonly-dgram" && "$listen" 514 10 1 dgram) &
listener=$!
wait_for_file "$work/readonly-dgram/dgram.ready" 5
as_other "$exe" 2 "this run" >"$work/readonly-dgram/out.txt"
wait "$listener"
out=$work/readonly-dgram/out.txt
check "read-only folder: Failed is the last line" [ "$(tail -n 1 "$out" | tr -d '\r')" = " Failed!" ]
check "read-only folder: the earlier script is still there" grep -q -F '+" earlier run");' SendPageViaKAVIIMS.js
check "read-only folder: the console says the earlier script is left" \
    grep -q -F ' SendPageViaKAVIIMS.js is an earlier run'"'"'s script and could not be removed: Permission denied' "$out"
check "read-only folder: no report" [ -z "$(ls | grep '^E!' || true)" ]
check "read-only folder: the datagram names no file" grep -q -F ' File="" SelfName' "$work/readonly-dgram/dgram.1"

# A pager list (argument 1 with a comma): one script for every pager of the
# list, the list shown as used; a list that cannot be used writes nothing
# and says why before " Failed!". Each case runs in a folder where an
# earlier run left its files, which a refused list leaves as they were.
many() {  # many N FIRST: N pager numbers from FIRST on, joined by commas
    seq -s, "$2" $(($2 + $1 - 1))
}
mkdir "$work/list" && cd "$work/list"
"$exe" 99 "earlier run" >/dev/null
cp SendPageViaKAVIIMS.js "$work/earlier.js"
# argument 1 | " iPagerNo=" line | the reason, or "-" when usable
while IFS='|' read -r list shown reason; do
    case $list in
    @50) list=$(many 50 1) shown=$list ;;
    @51) list=$(many 51 1) shown=$list ;;
    @50+dup) list="$(many 50 1),1,50" shown=$(many 50 1) ;;
    esac
    logged_before=$(wc -l <"$log")
    "$exe" "$list" "call-out" 127.0.0.1 >out.txt 2>err.txt
    check "list [$list]: exit code 0" [ $? -eq 0 ]
    check "list [$list]: console lines end with CR LF" crlf_only out.txt
    check "list [$list]: shown as [$shown]" [ "$(line_of out.txt 2)" = " iPagerNo=$shown" ]
    check "list [$list]: nothing on standard error" [ ! -s err.txt ]
    if [ "$reason" = - ]; then
        check "list [$list]: Done" [ "$(line_of out.txt 6)" = " Done! Run:- node SendPageViaKAVIIMS.js" ]
        check "list [$list]: six lines" [ "$(wc -l <out.txt)" -eq 6 ]
        check "list [$list]: the list script" grep -q -F "const pagers=[\"$(echo "$shown" | sed 's/,/","/g')\"];" SendPageViaKAVIIMS.js
        check "list [$list]: script lines end with CR LF" crlf_only SendPageViaKAVIIMS.js
        check "list [$list]: the sample message" [ "$(wc -c <PagerMessage.json)" -eq 52 ]
        cp "$work/earlier.js" SendPageViaKAVIIMS.js
    else
        check "list [$list]: the reason [$(line_of out.txt 6)]" [ "$(line_of out.txt 6)" = " The pager list cannot be used: $reason" ]
        check "list [$list]: Failed is the last line" [ "$(tail -n 1 out.txt | tr -d '\r')" = " Failed!" ]
        check "list [$list]: seven lines" [ "$(wc -l <out.txt)" -eq 7 ]
        check "list [$list]: the earlier script stays as it was" cmp -s SendPageViaKAVIIMS.js "$work/earlier.js"
        check "list [$list]: no results file, no report" [ -z "$(ls | grep -e '^E!' -e PagerResults || true)" ]
    fi
    logged=$(($(wc -l <"$log") - logged_before))
    check "list [$list]: $logged log lines" [ "$logged" -eq "$([ "$reason" = - ] && echo 1 || echo 0)" ]
done <<'CASES'
501689,501690,4711|501689,501690,4711|-
007,7,0012,12,7|7,12|-
4711,4711|4711|-
2147483647,1|2147483647,1|-
@50|-|-
@50+dup|-|-
4711,,12|4711,,12|item 2 is empty
,4711|,4711|item 1 is empty
4711,|4711,|item 2 is empty
4711, 12|4711, 12|item 2 (" 12") is not decimal digits alone
4711,12a|4711,12a|item 2 ("12a") is not decimal digits alone
4711,-12|4711,-12|item 2 ("-12") is not decimal digits alone
4711,$FF|4711,$FF|item 2 ("$FF") is not decimal digits alone
4711,0|4711,0|item 2 ("0") is not a pager number from 1 to 2147483647
0000,1|0000,1|item 1 ("0000") is not a pager number from 1 to 2147483647
1,2147483648|1,2147483648|item 2 ("2147483648") is not a pager number from 1 to 2147483647
1,99999999999999999999999|1,99999999999999999999999|item 2 ("99999999999999999999999") is not a pager number from 1 to 2147483647
@51|-|it holds 51 pagers, more than 50
CASES

summary
