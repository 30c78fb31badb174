#!/bin/sh
# What make test's time went to:
#
#   sh tools/test-times.sh mark FOLDER PART start|end [STATUS]   (tools/make-test.sh)
#   sh tools/test-times.sh table FOLDER JUNIT...        (at the end)
#   sh tools/test-times.sh doc TABLE [DOCUMENT]          (docs/TESTING.md's figures)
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
#
# "doc" turns a table that make test printed (build/test-times.txt, whose
# first line make-test.sh writes: "# measured DATE on N processors, commit
# C") into one markdown table of figures, and writes it into DOCUMENT between
# the lines "<!-- figures: begin -->" and "<!-- figures: end -->" (without
# DOCUMENT, to standard output), so that the figures are never typed by hand.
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

# The markdown table of a table file, with the line that says where it came
# from.
markdown() {
    awk '
        function row(what, seconds, status) { printf "| %s | %s | %s |\n", what, seconds, status }
        /^# measured / { sub(/^# measured /, ""); measured = $0; next }
        /^# make test: wall time of each part$/ { section = "part"; next }
        /^# the ten slowest tests$/ { section = "test"; next }
        /^# the machine since the first part: / {
            line = $0; sub(/^# the machine since the first part: /, "", line)
            machine = line; next
        }
        section == "part" && /^#   / {
            name = $2
            if ($3 == "did") { rows[++n] = sprintf("| part `%s` | | did not finish |", name); next }
            status = "passed"
            if ($5 == "failed") { status = "failed"; for (i = 5; i <= NF; i++) if (i > 5) status = status " " $i }
            rows[++n] = sprintf("| part `%s` | %d | %s |", name, $3, status); next
        }
        section == "test" && /^#  *[0-9.]+ s  / {
            run = $NF; gsub(/[()]/, "", run)
            rows[++n] = sprintf("| test `%s` (%s) | %s | %s |", $4, run, $2, $5); next
        }
        END {
            if (!n) { print "test-times: no table in the file" > "/dev/stderr"; exit 2 }
            if (measured != "") printf "Measured %s (`tools/test-times.sh doc`).\n\n", measured
            print "| What | Seconds | Status |"
            print "|---|---:|---|"
            for (i = 1; i <= n; i++) print rows[i]
            if (machine != "") printf "\nThe machine over the run: %s.\n", machine
        }' "$1"
}

doc() {
    figures=$(markdown "$1") || exit 2
    if [ $# -lt 2 ]; then
        printf '%s\n' "$figures"
        return
    fi
    part=$(mktemp)
    printf '%s\n' "$figures" >"$part"
    status=0
    sh "$(dirname "$0")/doc-section.sh" "$2" figures "$part" || status=$?
    rm -f "$part"
    return $status
}

command=${1:-}
[ $# -gt 0 ] && shift
case "$command" in
    mark) [ $# -eq 3 ] || [ $# -eq 4 ] || { echo "usage: test-times.sh mark FOLDER PART start|end" >&2; exit 2; }; mark "$@" ;;
    table) [ $# -ge 1 ] || { echo "usage: test-times.sh table FOLDER JUNIT..." >&2; exit 2; }; table "$@" ;;
    doc) [ $# -eq 1 ] || [ $# -eq 2 ] || { echo "usage: test-times.sh doc TABLE [DOCUMENT]" >&2; exit 2; }; doc "$@" ;;
    *) echo "usage: test-times.sh mark FOLDER PART start|end | table FOLDER JUNIT... | doc TABLE [DOCUMENT]" >&2; exit 2 ;;
esac
