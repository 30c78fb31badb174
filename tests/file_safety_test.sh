#!/bin/sh
# The output files through the executable when runs overlap, crash, fill the
# disk or meet something odd at an output name: a replaced file holds its old
# content or the whole new one, every run's log line is kept, every report
# keeps a file of its own, and nothing at an output name holds a run up.
# Runs are held at a chosen system call with strace (SIGSTOP injected as the
# call is entered), so that the order of events is fixed, not timed.
# Runs inside private-network.sh, as root; makes its own mount namespace for
# a small tmpfs.
# Usage: file_safety_test.sh PROGRAM FAULTY-PROGRAM UDP-LISTEN
set -u
if [ "${KAV_TEST_PRIVATE_MOUNTS:-}" != 1 ]; then
    KAV_TEST_PRIVATE_MOUNTS=1 exec unshare --mount --propagation private -- sh "$0" "$@"
fi
here=$(cd "$(dirname "$0")" && pwd)
. "$here/testlib.sh"
exe=$(absolute "$1")
faulty=$(absolute "$2")
listen=$(absolute "$3")
work=$(mktemp -d)  # the program's folders
res=$(mktemp -d)   # the test's own files
trap 'cd /; umount "$work/full" 2>/dev/null; chmod -R u+w "$work"; rm -rf "$work" "$res"' EXIT
export LC_ALL=C
for tool in strace node timeout; do
    command -v "$tool" >/dev/null 2>&1 || { echo "file_safety_test.sh: $tool is needed" >&2; exit 1; }
done

script=SendPageViaKAVIIMS.js
log='D!Generate_SendPageViaKAVIIMS-KAVLib.Generate_SendPageViaKAVIIMS.txt'
long=$(head -c 60000 /dev/zero | tr '\0' 'L')

# A reference run: how many lines a whole script has.
mkdir "$res/ref" && (cd "$res/ref" && "$exe" 1 reference >/dev/null)
script_lines=$(wc -l <"$res/ref/$script")

whole_script() {  # whole_script FILE MESSAGE: the whole script of a run with MESSAGE
    [ -f "$1" ] && [ ! -L "$1" ] && [ "$(wc -l <"$1")" -eq "$script_lines" ] && crlf_only "$1" &&
        [ "$(grep -c -F "+\" $2\");" "$1")" -eq 1 ] && node --check "$1" 2>/dev/null
}

enter() {  # enter DIR: makes DIR if need be and works there; the test ends when it cannot
    mkdir -p "$1" && cd "$1" || exit 1
}

temporaries() {  # temporaries DIR: the temporary files left in DIR
    ls -A "$1" | grep '\.tmp$' || true
}

reports() {  # the exception reports in the current folder
    ls -A | grep '^E!Generate_SendPageViaKAVIIMS-[0-9]\{17\}\(-[0-9]*\)\{0,1\}\.xml$' || true
}

whole_report() {  # whole_report FILE MESSAGE: 17 CR LF lines with that e.Message
    [ -f "$1" ] && [ "$(wc -l <"$1")" -eq 17 ] && crlf_only "$1" && [ "$(line_of "$1" 17)" = "</xml>" ] &&
        [ "$(line_of "$1" 12)" = "<e.Message>$2</e.Message>" ]
}

# The program that find_call and start_held run.
program=$exe

# find_call SYSCALL PATTERN ARGS...: in a run with ARGS in a fresh folder,
# the first call of SYSCALL whose traced text matches PATTERN (grep -E):
# sets call_n (its count among the calls of SYSCALL, from 1) and call_nr (the
# system call's number).
find_call() {
    _syscall=$1 _pattern=$2
    shift 2
    _dir=$(mktemp -d "$res/trial.XXXX")
    (cd "$_dir" && strace -n -qq -o "$res/trial.trace" -e trace="$_syscall" "$program" "$@" >/dev/null 2>&1)
    sed 's/^\[ *\([0-9]*\)\] /\1 /' "$res/trial.trace" >"$res/trial.calls"
    call_n=$(cut -d' ' -f2- "$res/trial.calls" | grep -n -E "$_pattern" | head -1 | cut -d: -f1)
    call_nr=$(sed -n "${call_n:-1}p" "$res/trial.calls" | cut -d' ' -f1)
}

# start_held SYSCALL N OUT ARGS...: the program in the background, held by
# strace as it enters its N-th call of SYSCALL, before the call is made;
# $tracer is strace's pid, $held the program's.
start_held() {
    _syscall=$1 _n=$2 _out=$3
    shift 3
    strace -qq -o /dev/null -e trace="$_syscall" \
        -e inject="$_syscall:delay_enter=120000000:when=$_n" "$program" "$@" >"$_out" 2>&1 &
    tracer=$!
    held_out=$_out
    held=""
    # strace may start short-lived children of its own to probe the kernel:
    # the held program is the child that runs the program.
    _want=$(readlink -f "$program")
    _i=0
    while [ -z "$held" ] && [ "$_i" -lt 200 ]; do
        for _child in $( (cat "/proc/$tracer/task/$tracer/children") 2>/dev/null); do
            if [ "$(readlink -f "/proc/$_child/exe" 2>/dev/null)" = "$_want" ]; then
                held=$_child
            fi
        done
        [ -n "$held" ] || sleep 0.05
        _i=$((_i + 1))
    done
}

# wait_held NR: the held program stands still at the entry of system call
# NR (a passing stop lasts microseconds; the hold lasts until released).
wait_held() {
    _still=0
    _i=0
    while [ "$_still" -lt 3 ] && [ "$_i" -lt 200 ]; do
        if [ "$(cut -d' ' -f3 "/proc/$held/stat" 2>/dev/null)" = t ] &&
            [ "$(cut -d' ' -f1 "/proc/$held/syscall" 2>/dev/null)" = "$1" ]; then
            _still=$((_still + 1))
        else
            _still=0
        fi
        sleep 0.1
        _i=$((_i + 1))
    done
    if [ "$_still" -lt 3 ]; then
        echo "not held at system call $1: program [$held] state [$(cut -d' ' -f3 "/proc/$held/stat" 2>/dev/null)]" \
            "call [$(cut -d' ' -f1 "/proc/$held/syscall" 2>/dev/null)], strace [$tracer]; its output:" >&2
        cut -c1-200 "$held_out" | grep -v '^ sMsg=' | head -20 >&2
        return 1
    fi
}

ended() {  # ended PID: the process has ended
    [ -z "$1" ] || [ ! -e "/proc/$1" ] || [ "$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null)" = Z ]
}

# Ends strace and waits (30 s at most) for the held program's end.
end_tracer_and_wait() {
    kill -KILL "$tracer" 2>/dev/null
    wait "$tracer" 2>/dev/null
    _i=0
    while ! ended "$held" && [ "$_i" -lt 600 ]; do
        sleep 0.05
        _i=$((_i + 1))
    done
}

# release: ends strace, which lets the held program make its call and go on,
# and waits for the program's end.
release() {
    end_tracer_and_wait
}

# crash: kills the held program where it stands. The kill waits in the
# program while strace holds it; once strace has gone too, it ends the program
# before the call is made.
crash() {
    kill -KILL "$held" 2>/dev/null
    end_tracer_and_wait
}

wait_for_temporary() {  # wait_for_temporary SECONDS: a temporary file is in the current folder
    _i=0
    while [ -z "$(temporaries .)" ] && [ "$_i" -lt $(($1 * 20)) ]; do
        sleep 0.05
        _i=$((_i + 1))
    done
    [ -n "$(temporaries .)" ]
}

# 1. A run held inside its script write while a second run goes through
# whole: the folder always holds one run's whole script, and the held run's
# script wins when it ends last.
find_call write '^write\([0-9]+, "/\*' 2 "$long"
script_write=$call_n write_nr=$call_nr
check "the script's write is found in a trace" [ -n "$script_write" ]
check "the write's number is known" [ -n "$write_nr" ]
enter "$work/held"
"$exe" 1 "previous run" >/dev/null
start_held write "$script_write" "$res/a.out" 2 "$long"
check "held run: inside its script write" wait_held "$write_nr"
check "held run: its temporary file is there" [ -n "$(temporaries .)" ]
check "held run: the previous script is whole meanwhile" whole_script "$script" "previous run"
"$exe" 3 "second run" >"$res/b.out"
check "second run: Done" grep -q '^ Done!' "$res/b.out"
check "second run: its whole script while the other is held" whole_script "$script" "second run"
check "held run: still held after the second run" wait_held "$write_nr"
release
check "held run: Done" grep -q '^ Done!' "$res/a.out"
check "held run: its whole script, written last" whole_script "$script" "$long"
check "three log lines" [ "$(wc -l <"$log")" -eq 3 ]
check "no temporary file left" [ -z "$(temporaries .)" ]
check "no report" [ -z "$(reports)" ]

# 2. A run killed while held inside its write: as it writes, as it flushes and
# as it renames. The previous script stays as it was, byte for byte.
find_call fsync . 2 "$long"
fsync_nr=$call_nr
find_call rename,renameat,renameat2 'SendPageViaKAVIIMS\.js"' 2 "$long"
rename_nr=$call_nr
rename_call=$(sed -n "${call_n:-1}p" "$res/trial.calls" | sed 's/^[0-9]* \([a-z0-9]*\)(.*/\1/')
check "the flush is found in a trace" [ -n "$fsync_nr" ]
check "the rename is found in a trace" [ -n "$rename_nr" ]
for point in "write $script_write $write_nr" "fsync 1 $fsync_nr" "$rename_call 1 $rename_nr"; do
    # shellcheck disable=SC2086
    set -- $point
    if [ $# -ne 3 ]; then
        check "killed at [$point]: the call is known" false
        continue
    fi
    enter "$work/kill-$1"
    "$exe" 1 "previous run" >/dev/null
    cp "$script" "$res/previous.js"
    start_held "$1" "$2" "$res/a.out" 2 "$long"
    check "killed at $1: held there" wait_held "$3"
    crash
    check "killed at $1: the previous script unchanged" cmp -s "$script" "$res/previous.js"
    check "killed at $1: it is whole" whole_script "$script" "previous run"
    check "killed at $1: one log line" [ "$(wc -l <"$log")" -eq 1 ]
    "$exe" 4 "after the crash" >"$res/c.out"
    check "killed at $1: the next run is Done" grep -q '^ Done!' "$res/c.out"
    check "killed at $1: the next run's whole script" whole_script "$script" "after the crash"
done

# The system calls of a run in order: each new file is flushed before it is
# renamed over its name, and after the last rename the folder itself is
# opened and flushed.
enter "$work/order"
"$exe" 1 "previous run" >/dev/null
strace -qq -o "$res/order.trace" -e trace=openat,fsync,rename,renameat,renameat2 "$exe" 2 m >/dev/null
check "call order: both files flushed, renamed, then the folder flushed" awk '
    /openat\(.*"\.(SendPageViaKAVIIMS\.js|PagerMessage\.json)\.[0-9]+\.[0-9]+\.tmp"/ {
        fd = $NF; name = $0; sub(/.*"\./, "", name); sub(/\.[0-9]+\.[0-9]+\.tmp".*/, "", name); file[fd] = name }
    /^fsync\(/ { fd = $0; sub(/^fsync\(/, "", fd); sub(/\).*/, "", fd)
        if (fd in file && $NF == 0) flushed[file[fd]] = 1
        if (fd == folder && renamed == 2) folder_flushed = 1 }
    /^rename/ && /= 0$/ { for (n in flushed) if (index($0, "\"" n "\")")) { if (flushed[n]) renamed++ } folder_flushed = 0 }
    /openat\(AT_FDCWD, "\.", .*O_DIRECTORY/ { folder = $NF }
    END { exit !(renamed == 2 && folder_flushed) }' "$res/order.trace"

# 3. The log in a fresh folder: a run held as it opens the log while a second
# run creates it keeps both lines.
find_call openat 'D!Generate' 5 first
log_open=$call_n openat_nr=$call_nr
check "the log's open is found in a trace" [ -n "$log_open" ]
enter "$work/log"
start_held openat "$log_open" "$res/a.out" 5 first
check "first run: held as it opens its log" wait_held "$openat_nr"
check "first run: no log yet" [ ! -e "$log" ]
"$exe" 6 second >"$res/b.out"
check "second run: its log line" [ "$(wc -l <"$log")" -eq 1 ]
release
check "first run: Done" grep -q '^ Done!' "$res/a.out"
check "second run: Done" grep -q '^ Done!' "$res/b.out"
check "both log lines kept" [ "$(wc -l <"$log")" -eq 2 ]
check "log lines end with CR LF" crlf_only "$log"

# A failed run removes the script that it found, not one that another run
# has written whole while it was failing: the failing run is held as it
# creates its report while a second run goes through.
program=$faulty
export KAV_FAULT=FileExists KAV_FAULT_MESSAGE="drive not ready"
find_call openat 'E!Generate' 7 m
report_open=$call_n
check "the report's creation is found in a trace" [ -n "$report_open" ]
enter "$work/failing"
"$exe" 1 "previous run" >/dev/null
start_held openat "$report_open" "$res/a.out" 7 m
check "failing run: held as it creates its report" wait_held "$call_nr"
unset KAV_FAULT KAV_FAULT_MESSAGE
program=$exe
"$exe" 8 "written meanwhile" >"$res/b.out"
check "second run: Done" grep -q '^ Done!' "$res/b.out"
release
check "failing run: Failed" grep -q '^ Failed!' "$res/a.out"
check "failing run: the second run's script stays" whole_script "$script" "written meanwhile"
check "failing run: its report" [ "$(reports | grep -c .)" -eq 1 ]

# 4. A full disk: a small tmpfs. With room for a report but not for the
# script, and with no room at all.
mkdir "$work/full"
mount -t tmpfs -o size=128k,mode=755 tmpfs "$work/full"
check "a small tmpfs" mountpoint -q "$work/full"
enter "$work/full"
"$exe" 1 "previous run" >/dev/null
cp PagerMessage.json "$res/sample.json"
dd if=/dev/zero of=filler bs=4096 2>/dev/null
truncate -s -8192 filler
"$exe" 2 "$long" >"$res/out"
check "full disk: Failed" grep -q '^ Failed!' "$res/out"
check "full disk: no script left" [ ! -e "$script" ]
check "full disk: no temporary file" [ -z "$(temporaries .)" ]
check "full disk: one report" [ "$(reports | grep -c .)" -eq 1 ]
report=$(reports)
check "full disk: the report is whole and gives the reason" \
    whole_report "$report" "Could not write SendPageViaKAVIIMS.js: No space left on device"
check "full disk: the sample message untouched" cmp -s PagerMessage.json "$res/sample.json"
check "full disk: no log line" [ "$(wc -l <"$log")" -eq 1 ]
rm -f filler "$report"
"$exe" 1 "previous run" >/dev/null
dd if=/dev/zero of=filler bs=4096 2>/dev/null
"$exe" 2 "no room at all" >"$res/out"
check "no room: Failed" grep -q '^ Failed!' "$res/out"
check "no room: no script left" [ ! -e "$script" ]
check "no room: no empty or partial report" [ -z "$(ls -A | grep '^E!' || true)" ]
check "no room: no temporary file" [ -z "$(temporaries .)" ]
cd / && umount "$work/full"

# A file size limit (ulimit -f): the write fails with the system's reason
# instead of ending the run with a cut-off file.
enter "$work/limit"
"$exe" 1 "previous run" >/dev/null
# (The console goes through a pipe, which the limit does not cover.)
(ulimit -f 40 && "$exe" 2 "$long" 2>"$res/err"; echo $? >"$res/rc") | cat >"$res/out"
check "size limit: the run ends normally" [ "$(cat "$res/rc")" -eq 0 ]
check "size limit: Failed" grep -q '^ Failed!' "$res/out"
check "size limit: no script left" [ ! -e "$script" ]
check "size limit: no temporary file" [ -z "$(temporaries .)" ]
report=$(reports)
check "size limit: the report gives the reason" \
    whole_report "$report" "Could not write SendPageViaKAVIIMS.js: File too large"

# 5. A FIFO at each output name, with and without a reader: the run never
# waits for it and never writes into it. At the script's or the sample's name
# the run fails with the usual report; at the log's name it is done without a
# log line, as with any log that cannot be written.
while IFS='|' read -r name outcome; do
    for reader in "no reader" "a reader"; do
        dir=$(mktemp -d "$work/fifo.XXXX") && enter "$dir"
        mkfifo "$name"
        if [ "$reader" = "a reader" ]; then
            exec 3<>"$name"  # holds both ends open: a write would land here
        fi
        timeout 20 "$exe" 1 m >"$res/out" 2>"$res/err"
        rc=$?
        check "FIFO at $name, $reader: the run ends" [ "$rc" -eq 0 ]
        check "FIFO at $name, $reader: $outcome" grep -q "^ $outcome!" "$res/out"
        check "FIFO at $name, $reader: still a FIFO" [ -p "$name" ]
        if [ "$reader" = "a reader" ]; then check_fifo_unwritten "FIFO at $name, $reader"; fi
        if [ "$outcome" = Failed ]; then
            report=$(reports)
            check "FIFO at $name, $reader: the report gives the reason" \
                whole_report "$report" "Could not write $name: Not a regular file"
        else
            check "FIFO at $name, $reader: no report" [ -z "$(reports)" ]
            check "FIFO at $name, $reader: the script" whole_script "$script" m
        fi
        check "FIFO at $name, $reader: no temporary file" [ -z "$(temporaries .)" ]
    done
done <<EOF
$script|Failed
PagerMessage.json|Failed
$log|Done
EOF

# A FIFO at the report's name: the report goes to the next name.
enter "$work/fifo-report"
mkfifo 'E!Generate_SendPageViaKAVIIMS-20240305090741250.xml'
KAV_FIXED_CLOCK=1 KAV_FAULT=FileExists KAV_FAULT_MESSAGE="drive not ready" timeout 20 "$faulty" 1 m >"$res/out"
check "FIFO at the report's name: the run ends" [ $? -eq 0 ]
check "FIFO at the report's name: the next name" \
    whole_report 'E!Generate_SendPageViaKAVIIMS-20240305090741250-1.xml' "drive not ready"
check "FIFO at the report's name: still a FIFO" [ -p 'E!Generate_SendPageViaKAVIIMS-20240305090741250.xml' ]

# 6. Sixteen failing runs at once leave sixteen reports, each announced by
# its own file name; with the clock stopped every run wants the same name.
for clock in stopped running; do
    enter "$work/many-$clock"
    "$exe" 1 "previous run" >/dev/null
    "$listen" 514 30 16 dgram &
    listener=$!
    wait_for_file dgram.ready 10
    fixed=0
    [ "$clock" = stopped ] && fixed=1
    pids=""
    i=1
    while [ "$i" -le 16 ]; do
        KAV_FIXED_CLOCK=$fixed KAV_FAULT=FileExists KAV_FAULT_MESSAGE="drive not ready $i" \
            "$faulty" "$i" m >"out.$i" &
        pids="$pids $!"
        i=$((i + 1))
    done
    # shellcheck disable=SC2086
    wait $pids
    wait "$listener"
    check "16 runs, clock $clock: every run Failed" [ "$(cat out.* | grep -c '^ Failed!')" -eq 16 ]
    check "16 runs, clock $clock: 16 reports" [ "$(reports | grep -c .)" -eq 16 ]
    whole=0
    for report in $(reports); do
        i=$(line_of "$report" 12 | sed 's/.*drive not ready \([0-9]*\).*/\1/')
        whole_report "$report" "drive not ready $i" && whole=$((whole + 1))
    done
    check "16 runs, clock $clock: every report whole" [ "$whole" -eq 16 ]
    # shellcheck disable=SC2046
    messages=$(cat $(reports) | grep '^<e.Message>drive not ready' | sort -u | wc -l)
    check "16 runs, clock $clock: one report per run" [ "$messages" -eq 16 ]
    for d in dgram.*; do
        [ "$d" = dgram.ready ] && continue
        sed 's/.* File="\([^"]*\)".*/\1/' "$d"
        echo
    done | sort >"$res/announced"
    reports | sort >"$res/written"
    check "16 runs, clock $clock: 16 datagrams name the 16 files" cmp -s "$res/announced" "$res/written"
    check "16 runs, clock $clock: the previous script is gone" [ ! -e "$script" ]
done

summary
