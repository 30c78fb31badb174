#!/bin/sh
# What make test's time went to:
#
#   sh tools/test-times.sh mark FOLDER PART start|end [STATUS]   (from the Makefile)
#   sh tools/test-times.sh table FOLDER JUNIT...        (at the end)
#
# "mark" notes the wall clock at a part's start or end in FOLDER/PART, and at
# the end the part's exit status when it has one. The table shows every part
# marked in FOLDER with its wall time and "failed" when its status was not 0
# (a part that never ended says so), then the ten slowest tests of the JUnit files that
# ctest wrote (--output-junit), with their ctest run and status, and last
# the machine's processor time since the first mark: how much of it was
# busy (the run is bound by it when idle is near 0), how much of the busy
# time was the kernel's and how much at a lower priority. That line counts
# every process of the machine, and is left out where there is no
# /proc/stat (KAV_PROC_STAT names another file, for the tests).
set -eu
STAT=${KAV_PROC_STAT:-/proc/stat}

# The machine's processor time in clock ticks: user nice system idle iowait
# irq softirq steal ...
cpu_ticks() {
    sed -n 's/^cpu  *//p' "$STAT" 2>/dev/null | head -n 1
}

mark() {
    mkdir -p "$1"
    case "$3" in
        start)
            if [ ! -f "$1/.cpu" ]; then
                ticks=$(cpu_ticks || true)
                [ -z "$ticks" ] || echo "$ticks" >"$1/.cpu"
            fi
            date +%s >"$1/$2"; rm -f "$1/$2.end" ;;
        end) echo "$(date +%s) ${4:-0}" >"$1/$2.end" ;;
        *) echo "test-times: mark takes start or end, not $3" >&2; exit 2 ;;
    esac
}

# One "SECONDS NAME STATUS RUN" line per test case of a JUnit file.
cases() {
    run=$(basename "$(dirname "$1")")
    { tr '\n' ' ' <"$1"; echo; } | sed 's/<testcase /\n<testcase /g' | sed -n 's/^<testcase \([^>]*\)>.*/\1/p' |
        while IFS= read -r attributes; do
            name=$(printf '%s\n' "$attributes" | sed -n 's/.*\bname="\([^"]*\)".*/\1/p')
            time=$(printf '%s\n' "$attributes" | sed -n 's/.*\btime="\([^"]*\)".*/\1/p')
            status=$(printf '%s\n' "$attributes" | sed -n 's/.*\bstatus="\([^"]*\)".*/\1/p')
            case "$status" in
                run) status=passed ;;
                fail) status=FAILED ;;
                *) status=skipped ;;
            esac
            printf '%s %s %s %s\n' "${time:-0}" "$name" "$status" "$run"
        done
}

table() {
    folder=$1
    shift
    echo "# make test: wall time of each part"
    for start in "$folder"/*; do
        case "$start" in *.end) continue ;; esac
        # Parts that started in the same second: the one that ended first first.
        ended=99999999999
        [ -f "$start.end" ] && read -r ended _ <"$start.end"
        [ -f "$start" ] && echo "$(cat "$start") $ended $start"
    done | sort -k1,1n -k2,2n | while read -r begun _ start; do
        part=$(basename "$start")
        if [ -f "$start.end" ]; then
            read -r end status <"$start.end"
            result=""
            [ "$status" = 0 ] || result="  failed (exit status $status)"
            printf '#   %-20s %5d s%s\n' "$part" $((end - begun)) "$result"
        else
            printf '#   %-20s did not finish\n' "$part"
        fi
    done
    echo "# the ten slowest tests"
    for junit in "$@"; do
        [ -f "$junit" ] && cases "$junit"
    done | sort -k1,1 -g -r | head -n 10 | while read -r time name status run; do
        printf '#   %8.1f s  %-28s %s (%s)\n' "$time" "$name" "$status" "$run"
    done
    machine "$folder"
}

machine() {
    [ -f "$1/.cpu" ] || return 0
    now=$(cpu_ticks || true)
    [ -n "$now" ] || return 0
    hz=$(getconf CLK_TCK 2>/dev/null || echo 100)
    echo "$(cat "$1/.cpu") $now" | awk -v hz="$hz" '{
        n = NF / 2
        for (i = 1; i <= n; i++) d[i] = $(i + n) - $i
        busy = d[1] + d[2] + d[3] + d[6] + d[7] + d[8]
        idle = d[4] + d[5]
        if (busy <= 0) exit
        printf "# the machine since the first part: %d s of processor time busy, %d s idle (busy %d %%); of the busy time the kernel %d %%, a lower priority %d %%\n",
            busy / hz, idle / hz, 100 * busy / (busy + idle) + 0.5, 100 * (d[3] + d[6] + d[7]) / busy + 0.5, 100 * d[2] / busy + 0.5
    }'
}

command=${1:-}
[ $# -gt 0 ] && shift
case "$command" in
    mark) [ $# -eq 3 ] || [ $# -eq 4 ] || { echo "usage: test-times.sh mark FOLDER PART start|end" >&2; exit 2; }; mark "$@" ;;
    table) [ $# -ge 1 ] || { echo "usage: test-times.sh table FOLDER JUNIT..." >&2; exit 2; }; table "$@" ;;
    *) echo "usage: test-times.sh mark FOLDER PART start|end | table FOLDER JUNIT..." >&2; exit 2 ;;
esac
