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
# ctest wrote (--output-junit), with their ctest run and status.
set -eu

mark() {
    mkdir -p "$1"
    case "$3" in
        start) date +%s >"$1/$2"; rm -f "$1/$2.end" ;;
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
}

command=${1:-}
[ $# -gt 0 ] && shift
case "$command" in
    mark) [ $# -eq 3 ] || [ $# -eq 4 ] || { echo "usage: test-times.sh mark FOLDER PART start|end" >&2; exit 2; }; mark "$@" ;;
    table) [ $# -ge 1 ] || { echo "usage: test-times.sh table FOLDER JUNIT..." >&2; exit 2; }; table "$@" ;;
    *) echo "usage: test-times.sh mark FOLDER PART start|end | table FOLDER JUNIT..." >&2; exit 2 ;;
esac
