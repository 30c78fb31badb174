# Shared by the shell tests: a counter of checks, a few byte-level checks and
# where things stand in the generated script (1-based), as in
# script_landmarks.h: from the generator's own templates, the single script
# being header, guards, start, launch, browser, signin, menu, board and end
# one after the other, and each inserted value's line found by its marker.
# The sourcing test names the tests folder as $here, or the source tree as
# $src; else it is the test's own folder.
_templates=
for _tests in "${here:-}" "${src:+$src/tests}" "$(dirname "$0")"; do
    [ -n "$_tests" ] && [ -d "$_tests/../generator/script" ] && { _templates=$(cd "$_tests/../generator/script" && pwd); break; }
done
[ -n "$_templates" ] || { echo "testlib.sh: no generator/script beside tests/" >&2; exit 1; }
_lines_before() {  # _lines_before SECTION: the single script's lines before that section
    _n=0
    for _s in header guards start launch browser signin menu board end; do
        [ "$_s" = "$1" ] && break
        _n=$((_n + $(wc -l <"$_templates/$_s.js.tmpl")))
    done
    echo "$_n"
}
_line_of() {  # _line_of SECTION TEXT: the script's line of the section's first line holding TEXT
    _at=$(grep -n -F -m 1 -- "$2" "$_templates/$1.js.tmpl" | cut -d: -f1)
    [ -n "$_at" ] || { echo "testlib.sh: no line of $1.js.tmpl holds $2" >&2; exit 1; }
    echo $(($(_lines_before "$1") + _at))
}
SCRIPT_LINES=$(_lines_before none)
LINE_DEBUG=$(_line_of header 'const kDebug=@@')           # const kDebug=...;
LINE_SERVER=$(_line_of header 'var syslogSrvr="@@')       # var syslogSrvr="...";
LINE_BROWSER=$(_line_of browser '@@BrowserPath@@')        # executablePath:"...",
LINE_PAGER_TYPE=$(_line_of board '@@PagerNoString@@')     # types the pager number
LINE_MESSAGE=$(_line_of board '@@Message@@')              # types the message
passed=0
failed=0

check() {  # check NAME COMMAND...: counts COMMAND's success
    _name=$1
    shift
    if "$@"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
        echo "FAILED: $_name" >&2
    fi
}

crlf_only() {  # every line of FILE ends with CR LF, the last one too
    [ -s "$1" ] &&
        [ "$(tr -d '\r' <"$1" | wc -l)" -eq "$(grep -c "$(printf '\r')\$" "$1")" ] &&
        [ "$(grep -c "$(printf '\r\r')" "$1")" -eq 0 ] &&
        [ "$(tail -c 2 "$1" | od -An -c | tr -d ' ')" = '\r\n' ]
}

line_of() {  # line_of FILE N: line N without its CR
    sed -n "$2p" "$1" | tr -d '\r'
}

same_bytes() {  # same_bytes FILE TEXT: FILE holds exactly TEXT (printf format)
    # shellcheck disable=SC2059
    printf "$2" | cmp -s - "$1"
}

wait_for_file() {  # wait_for_file FILE SECONDS
    _i=0
    while [ ! -e "$1" ] && [ "$_i" -lt $(($2 * 10)) ]; do
        sleep 0.1
        _i=$((_i + 1))
    done
    [ -e "$1" ]
}

absolute() {  # absolute PATH: the path from the root
    echo "$(cd "$(dirname "$1")" && pwd)/$(basename "$1")"
}

# check_failure_report: after a run of the fault-injection build with
# KAV_FAULT=FileExists and KAV_FAULT_MESSAGE="drive not ready" in the current
# folder, and a listener that kept the datagram in dgram.1: the one report
# file, its lines, and the datagram's exact bytes.
check_failure_report() {
    _report=$(ls | grep '^E!Generate_SendPageViaKAVIIMS-[0-9]\{17\}\.xml$' || true)
    check "one report file" [ "$(echo "$_report" | grep -c .)" -eq 1 ]
    check "report lines end with CR LF" crlf_only "$_report"
    check "report has 17 lines" [ "$(wc -l <"$_report")" -eq 17 ]
    check "report names the generator" [ "$(line_of "$_report" 7)" = "<Function>KAVLib.Generate_SendPageViaKAVIIMS</Function>" ]
    check "report trace 200" [ "$(line_of "$_report" 9)" = "<Trace>200</Trace>" ]
    check "report class" [ "$(line_of "$_report" 11)" = "<ClassName>InjectedFault</ClassName>" ]
    check "report message" [ "$(line_of "$_report" 12)" = "<e.Message>drive not ready</e.Message>" ]
    _host=$(line_of "$_report" 10 | sed 's/<HostName>\(.*\)<\/HostName>/\1/')
    check "datagram bytes" same_bytes dgram.1 "<0>Generate_SendPageViaKAVIIMS:00001 EXCEPTION:Func=KAVLib.Generate_SendPageViaKAVIIMS Trace=200 File=\"$_report\" SelfNameGenerate_SendPageViaKAVIIMS Version=2022.8.16.1833 H=$_host (ID=00001)"
}

# check_fifo_unwritten NAME: the FIFO held open on descriptor 3 (read and
# write, as "a reader") got nothing from the program: a line written now is
# the first one read back. Closes descriptor 3.
check_fifo_unwritten() {
    echo END >&3
    read -r _first <&3
    exec 3<&-
    check "$1: nothing written into it" [ "$_first" = END ]
}

# The clock checks: a field of a run's output is a digit string (yyyymmdd...
# or hhnnss...) that must lie between the system's time read just before the
# run ($before) and just after it ($after), cut to the field's length.
now_digits() { date +%Y%m%d%H%M%S%3N; }  # yyyymmddhhnnsszzz
between() {  # between FIELD BEFORE AFTER: digit strings of one length, compared as text
    awk -v x="$1" -v b="$2" -v a="$3" 'BEGIN { exit !(length(x) == length(b) && (b "") <= (x "") && (x "") <= (a "")) }'
}
check_between() {  # check_between NAME FIELD-DIGITS: against $before and $after, cut to the field's length
    _n=${#2}
    [ "$_n" -gt 0 ] || { check "$1: found" false; return; }
    check "$1 ($2 within $(echo "$before" | cut -c1-"$_n")..$(echo "$after" | cut -c1-"$_n"))" \
        between "$2" "$(echo "$before" | cut -c1-"$_n")" "$(echo "$after" | cut -c1-"$_n")"
}
check_between_time() {  # check_between_time NAME HHNNSS[ZZZ]: a time of day, on the day of the run
    _n=${#2}
    [ "$_n" -gt 0 ] || { check "$1: found" false; return; }
    check "$1 ($2 within $(echo "$before" | cut -c9-$((8 + _n)))..$(echo "$after" | cut -c9-$((8 + _n))))" \
        between "$2" "$(echo "$before" | cut -c9-$((8 + _n)))" "$(echo "$after" | cut -c9-$((8 + _n)))"
}
check_report_clock() {  # check_report_clock REPORT: its name and <DateTime> are the time of the run
    _named=$(echo "$1" | sed -n 's/^E!Generate_SendPageViaKAVIIMS-\([0-9]\{17\}\)\.xml$/\1/p')
    check_between "report name: the date and time of the run" "$_named"
    _stamped=$(line_of "$1" 3 | sed -n 's/^<DateTime>\([0-9]\{4\}\)-\([0-9][0-9]\)-\([0-9][0-9]\) \([0-9][0-9]\):\([0-9][0-9]\):\([0-9][0-9]\)\.\([0-9]\{3\}\)<\/DateTime>$/\1\2\3\4\5\6\7/p')
    check_between "report DateTime: the date and time of the run" "$_stamped"
}
check_report_60_days_up() {  # the report in this folder, from a run with the boot clock 60 days on (up.before, up.after)
    _report=$(ls | grep '^E!' || true)
    _up=$(up_seconds "$(line_of "$_report" 4 | sed 's/<[^>]*>//g')")
    check "60 days up: the report's up-time (${_up:-?} s) is the system's own" \
        between_numbers "$_up" "$(cat up.before)" "$(cat up.after)"
    check "60 days up: past 8 weeks" grep -q '^<MachineUpTime>8w4d' "$_report"
}
between_numbers() {  # between_numbers X LOW HIGH: whole numbers, LOW <= X <= HIGH
    [ -n "$1" ] && [ "$1" -ge "$2" ] && [ "$1" -le "$3" ]
}

up_seconds() {  # up_seconds TEXT: seconds of an up-time text "1w2d03h04m05s"
    echo "$1" | sed -n 's/^\([0-9]*\)w\([0-9]*\)d\([0-9][0-9]\)h\([0-9][0-9]\)m\([0-9][0-9]\)s$/\1 \2 \3 \4 \5/p' |
        awk '{ print (($1 * 7 + $2) * 24 + $3) * 3600 + $4 * 60 + $5 }'
}

summary() {
    echo "$passed passed, $failed failed"
    [ "$failed" -eq 0 ]
}
